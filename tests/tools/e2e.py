#!/usr/bin/python3
"""End-to-end tests of framekeep.exe under Wine, with real media and Wine's own filters.

Run by CTest (tests/tools/CMakeLists.txt) inside the build's Wine environment:
    e2e.py --framekeep EXE --module AX --camera DLL --build DIR --work DIR --product-version X.Y.Z
           [--wine LOADER] [unittest arguments]

LOADER is the Wine loader of the build's bitness (wine64, or wine for the 32-bit build); regsvr32
runs through it too, so that each build registers in its own registry view.

Stills are read back with Pillow, an independent reader, and compared with an independent
decode of the source frame: ffmpeg extracts the raw frames; the YUY2 reference is a
floating-point conversion written here, in the colour space framekeep's auto gives an untagged
frame (up to 576 rows BT.601, taller BT.709, video range) unless a case names another.
"""
import argparse
import itertools
import math
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

from PIL import Image

WINE = "/usr/lib/wine/wine64"
PRODUCT_VERSION = None
FRAMEKEEP = None
MODULE = None
CAMERA = None
HOLDER = None
SLOW_MODULE = None
CRASH_MODULE = None
BUILD = None
WORK = None
LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "framekeep")

# The exit codes framekeep documents.
OK, FAILURE, USAGE, NO_SOURCE, NO_FILTER, FORMAT, TIMEOUT, NOT_WRITABLE, STREAM_ENDED, INTERRUPTED = range(10)

MEDIA_FRAMES = 6

FILTER_KEY = r"HKCR\CLSID\{2128095A-54AA-4CBC-939A-1BC98BABE228}\InprocServer32"


def windows_path(path):
    """Wine maps drive Z: onto the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


def wine(*args, timeout=120):
    # framekeep writes UTF-8 into a pipe.
    return subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                          errors="replace", timeout=timeout)


def framekeep(*args, module=True):
    """Runs framekeep; by default with --module so that no registry state is involved.

    framekeep says why whenever it fails. Exit 1 with nothing printed is Wine's loader failing to
    lay out a new process (its fixed areas taken by address-space randomisation) before any of
    framekeep's code ran: that run is started once more, and said so on the test's stderr."""
    if module and args and args[0].lower() == "snap":
        args = ("snap", "--module", windows_path(MODULE), *args[1:])
    result = wine(FRAMEKEEP, *args)
    if result.returncode == 1 and not result.stdout and not result.stderr:
        sys.stderr.write(f"framekeep exited 1 without a word (Wine did not start it): run again: {args}\n")
        result = wine(FRAMEKEEP, *args)
    return result


def regsvr32(path, *flags):
    return wine("regsvr32", "/s", *flags, windows_path(path)).returncode


def filter_registration():
    """The module path the filter is registered with in the prefix, or None."""
    result = wine("reg", "query", FILTER_KEY, "/ve")
    if result.returncode != 0:
        return None
    for line in result.stdout.splitlines():
        if "REG_SZ" in line:
            return line.split("REG_SZ", 1)[1].strip()
    return None


def restore_filter_registration(path):
    """Leaves the prefix as it was found: registered from path, or not at all."""
    if path:
        wine("regsvr32", "/s", path)
    else:
        regsvr32(MODULE, "/u")


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True)


def listed(result):
    """The files framekeep printed on stdout, as Linux paths."""
    return [linux_path(line) for line in result.stdout.splitlines() if line.strip()]


def pe_resources(path, resource_type):
    """The resources of one type in a PE file: {id: bytes}, read from its resource directory."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20b else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    section_table = optional + optional_size
    for i in range(sections):
        name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, section_table + 40 * i)
        if rva <= rsrc_rva < rva + max(vsize, raw_size):
            base = raw + rsrc_rva - rva
            delta = rva - raw
            break
    else:
        return {}

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for k in range(named + ids):
            ident, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * k)
            yield ident, target

    found = {}
    for ident, target in entries(0):
        if ident != resource_type:
            continue
        for name, languages in entries(target & 0x7fffffff):
            for _, leaf in entries(languages & 0x7fffffff):
                data_rva, size = struct.unpack_from("<II", data, base + leaf)
                found[name] = data[data_rva - delta:data_rva - delta + size]
    return found


def read_bitmap(test, path, width, height, bit_count):
    """Checks the headers against the file, then decodes it with Pillow: top-down RGB tuples."""
    with open(path, "rb") as f:
        data = f.read()
    test.assertGreaterEqual(len(data), 54, path)
    magic, file_size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    header_size, w, h, planes, bits, compression, image_size = struct.unpack_from("<IiiHHII", data, 14)
    row_bytes = (width * (bit_count // 8) + 3) & ~3
    test.assertEqual((magic, offset, header_size, planes, compression), (b"BM", 54, 40, 1, 0), path)
    test.assertEqual((w, abs(h), bits), (width, height, bit_count), path)
    test.assertEqual(image_size, row_bytes * height, path)
    test.assertEqual(file_size, len(data), path)
    test.assertEqual(len(data), 54 + image_size, path)
    with Image.open(path) as image:
        test.assertEqual(image.format, "BMP")
        test.assertEqual(image.size, (width, height))
        return list(image.convert("RGB").getdata())


def yuy2_row_bytes(width):
    """Rows of whole pixel pairs: an odd width ends in a pair whose second luma is padding."""
    return 4 * ((width + 1) // 2)


# Kr and Kb of each matrix, as the converter and the pattern source take them (image/Yuy2Constants.cpp:
# BT.709's are H.262's 0.2125 and 0.0721).
MATRICES = {"bt601": (0.299, 0.114), "bt709": (0.2125, 0.0721), "bt2020": (0.2627, 0.0593)}


def auto_matrix(height):
    """What framekeep's auto makes of an untagged frame: SD (up to 576 rows) BT.601, taller BT.709."""
    return "bt601" if abs(height) <= 576 else "bt709"


def yuy2_reference(frame, width, height, matrix=None, full=False):
    """The matrix (default: auto_matrix), video range or full, in floating point; top-down RGB tuples."""
    kr, kb = MATRICES[matrix or auto_matrix(height)]
    kg = 1 - kr - kb
    luma_scale, luma_offset, chroma_scale = (255, 0, 255) if full else (219, 16, 224)
    def byte(value):
        return min(255, max(0, int(round(value * 255))))
    pixels = []
    stride = yuy2_row_bytes(width)
    for row in range(height):
        for x in range(width):
            pair = row * stride + 4 * (x // 2)
            y, cb, cr = frame[pair + 2 * (x % 2)], frame[pair + 1], frame[pair + 3]
            pb, pr = (cb - 128) / chroma_scale, (cr - 128) / chroma_scale
            luma = (y - luma_offset) / luma_scale
            pixels.append((byte(luma + 2 * (1 - kr) * pr),
                           byte(luma - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr),
                           byte(luma + 2 * (1 - kb) * pb)))
    return pixels


def converter_constants(matrix, full):
    """The converter's 16.16 set for a matrix and range, by the rule image/Yuy2Constants.cpp states:
    luma, blue from Cb, green from Cb, green from Cr, red from Cr, and the offsets of blue, green, red."""
    kr, kb = MATRICES[matrix]
    kg = 1 - kr - kb
    luma_scale = 65536.0 if full else 65536.0 * 255 / 219
    chroma_scale = 65536.0 if full else 65536.0 * 255 / 224
    blue, red = chroma_scale * 2 * (1 - kb), chroma_scale * 2 * (1 - kr)
    luma = math.floor(luma_scale + 0.5)
    offset = (0 if full else 16) * luma - 32768
    # BT.709 limited keeps the filter's long-standing red offset, 18 below the rule's.
    red_offset = 1188158 if (matrix, full) == ("bt709", False) else offset
    return (luma, math.floor(blue + 0.5), math.floor(blue * kb / kg + 0.5), math.floor(red * kr / kg + 0.5),
            math.floor(red + 0.5), offset, offset, red_offset)


def yuy2_converted(frame, width, height, matrix, full):
    """What the converter makes of top-down YUY2 rows, to the bit: top-down RGB tuples."""
    luma, blue, green_cb, green_cr, red, blue_offset, green_offset, red_offset = converter_constants(matrix, full)
    def byte(value):
        return min(255, max(0, value >> 16))
    pixels = []
    stride = yuy2_row_bytes(width)
    for row in range(height):
        for x in range(width):
            pair = row * stride + 4 * (x // 2)
            y, u, v = luma * frame[pair + 2 * (x % 2)], frame[pair + 1] - 128, frame[pair + 3] - 128
            pixels.append((byte(y + red * v - red_offset), byte(y - green_cb * u - green_cr * v - green_offset),
                           byte(y + blue * u - blue_offset)))
    return pixels


def bgr24_reference(frame):
    return [(frame[i + 2], frame[i + 1], frame[i]) for i in range(0, len(frame), 3)]


def five_bits(pixels):
    """Pillow widens 5-bit channels to 8 bits (v * 255 // 31 in the version here); round back."""
    return [tuple(round(c * 31 / 255) for c in p) for p in pixels]


def five_bits_exact(pixels):
    """Each channel's top five bits."""
    return [tuple(c >> 3 for c in p) for p in pixels]


def mean_difference(a, b):
    return sum(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q)) / (3 * len(a))


def largest_difference(a, b):
    return max(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q))


def largest_difference_to_any(pixels, references):
    """Each pixel against the reference it is nearest to."""
    return max(min(max(abs(x - y) for x, y in zip(p, r[i])) for r in references) for i, p in enumerate(pixels))


def still_paths(test, result, count):
    """The files framekeep printed on stdout, as Linux paths, checked to exist."""
    test.assertEqual(result.returncode, OK, f"stderr: {result.stderr!r}; stdout: {result.stdout!r}")
    printed = listed(result)
    test.assertEqual(len(printed), count, result.stdout)
    for path in printed:
        test.assertTrue(os.path.isfile(path), path)
    return printed


def decode(path, pix_fmt, size, vf=None):
    """ffmpeg's decode of every frame of a file, as raw bytes in pix_fmt."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, *(["-vf", vf] if vf else []),
                          "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"], capture_output=True, check=True).stdout
    assert len(raw) % size == 0 and raw, (path, len(raw))
    return [raw[i:i + size] for i in range(0, len(raw), size)]


class Clip:
    """A small uncompressed AVI file made by ffmpeg, and its frames as raw bytes (top-down)."""

    # name: ffmpeg pixel format, width, height, extra ffmpeg filter
    KINDS = {
        "yuy2": ("yuyv422", 320, 240, None),
        "rgb24": ("bgr24", 320, 240, None),
        # The splitter dithers when it reduces RGB24 to RGB555: a channel goes to v >> 3 or one
        # above. Channels that are multiples of 8 convert exactly, so stills from this file can
        # be compared byte for byte.
        "rgb24-5bit": ("bgr24", 320, 240, "lutrgb=r=bitand(val\\,248):g=bitand(val\\,248):b=bitand(val\\,248)"),
        # 162 pixels: RGB24 rows of 486 bytes, padded to 488 in the file and in the bitmap.
        "yuy2-162": ("yuyv422", 162, 120, None),
        "rgb24-162": ("bgr24", 162, 120, None),
        # An odd width: ffmpeg and the splitter lay YUY2 out in rows of 644 bytes.
        "yuy2-321": ("yuyv422", 321, 241, None),
    }
    made = {}

    def __init__(self, name):
        pix_fmt, self.width, self.height, vf = self.KINDS[name]
        self.format = "yuy2" if pix_fmt == "yuyv422" else "rgb24"
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, name + ".avi")
        ffmpeg("-f", "lavfi", "-i", f"testsrc=size={self.width}x{self.height}:rate=10",
               "-frames:v", str(MEDIA_FRAMES), *(["-vf", vf] if vf else []),
               "-c:v", "rawvideo", "-pix_fmt", pix_fmt, self.path)
        size = self.height * (yuy2_row_bytes(self.width) if pix_fmt == "yuyv422" else 3 * self.width)
        self.frames = decode(self.path, pix_fmt, size)
        assert len(self.frames) == MEDIA_FRAMES, self.path
        # The checks can only tell frames apart if they differ.
        assert len(set(self.frames)) == MEDIA_FRAMES, self.path

    @classmethod
    def get(cls, name):
        if name not in cls.made:
            cls.made[name] = Clip(name)
        return cls.made[name]

    def references(self, index, bit_count):
        """The references a still may match, pixel by pixel. Wine's splitter copies 2 * width bytes
        of each YUY2 row and leaves the rest of the row 0: in an odd row that is the padding luma
        and the last pair's Cr, so its last pixel arrives with Cr 0 (measured under Wine 8)."""
        references = [self.reference(index, bit_count)]
        if self.format == "yuy2" and self.width % 2:
            stride = yuy2_row_bytes(self.width)
            frame = bytearray(self.frames[index])
            for row in range(self.height):
                frame[row * stride + 2 * self.width:(row + 1) * stride] = bytes(2)
            references.append(yuy2_reference(bytes(frame), self.width, self.height))
        return references

    def reference(self, index, bit_count):
        """Frame index as top-down RGB tuples (5 bits a channel for a 16-bit still)."""
        if self.format == "yuy2":
            return yuy2_reference(self.frames[index], self.width, self.height)
        pixels = bgr24_reference(self.frames[index])
        return [tuple(c >> 3 for c in p) for p in pixels] if bit_count == 16 else pixels


class CompressedClip:
    """A compressed file as people have them, made by ffmpeg, and ffmpeg's decode of its frames."""

    WIDTH, HEIGHT, RATE = 320, 240, 10
    LENGTH = ["-frames:v", str(MEDIA_FRAMES)]
    # name: file name, ffmpeg's encoding arguments
    KINDS = {
        "h264": ("h264.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
        "h264-rgb-lossless": ("h264-rgb.mp4", ["-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "bgr24"]),
        # BT.2020 SDR, 8-bit, tagged as a UHD master's downscale is (the splitter passes no tag on).
        "h264-bt2020": ("h264-bt2020.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt2020nc",
                                            "-color_primaries", "bt2020", "-color_trc", "bt709"]),
        "h264-bt2020-full": ("h264-bt2020-full.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
                                                      "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt709",
                                                      "-color_range", "pc"]),
        "hevc-bt2020": ("hevc-bt2020.mp4", ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-colorspace", "bt2020nc",
                                            "-color_primaries", "bt2020", "-color_trc", "bt709", "-x265-params",
                                            "log-level=error"]),
        "mjpeg": ("mjpeg.avi", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"]),
        # Tagged in the file only (the splitter passes no tag on): an SD H.264 tagged BT.709, as HD
        # downscales usually are; MPEG-2 tagged in its sequence display extension.
        "h264-709": ("h264-709.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                      "-color_primaries", "bt709", "-color_trc", "bt709"]),
        # The same in AVI, which has no avcC: the SPS is in the first frame.
        "h264-709-avi": ("h264-709.avi", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709",
                                          "-color_primaries", "bt709", "-color_trc", "bt709"]),
        "mpeg2-ps-709": ("mpeg2-709.mpg", ["-c:v", "mpeg2video", "-colorspace", "bt709", "-color_primaries", "bt709",
                                           "-color_trc", "bt709"]),
        # JPEG-coded video in the containers other than AVI.
        "mjpeg-mkv": ("mjpeg.mkv", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"]),
        "mjpeg-mov": ("mjpeg.mov", ["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"]),
        # MPEG-2 as DVDs and broadcasts carry it, each with ffmpeg's defaults for its container.
        "mpeg2-ps": ("mpeg2.mpg", ["-c:v", "mpeg2video"]),
        "mpeg2-ts": ("mpeg2.ts", ["-c:v", "mpeg2video"]),
        # RGB-coded video: its decoders put out RGB (Wine's splitter offers YUY2 first).
        "cinepak": ("cinepak.avi", ["-c:v", "cinepak"]),
        "msvideo1": ("msvideo1.avi", ["-c:v", "msvideo1"]),
    }
    # Rate and frames where the default (10 fps, MEDIA_FRAMES) does not fit: MPEG-2 has no 10 fps,
    # and Wine's MPEG-PS path drops the last frames of a clip of a few frames (a 10-frame clip at
    # 25 fps gave none), so its clips are 2 s long.
    TIMING = {"mpeg2-ps": (25, ["-frames:v", "50"]), "mpeg2-ps-709": (25, ["-frames:v", "50"]),
              "mpeg2-ts": (25, ["-frames:v", "50"])}
    # How ffmpeg turns the decoded frames into the reference: in a colour space named (video range,
    # or JFIF's full-range BT.601), whatever the file says, or by the file's own colour description
    # (ffmpeg's default: untagged is BT.601 at any size), as the splitter does when it converts to
    # RGB itself.
    REFERENCES = {"bt601": "scale=in_color_matrix=bt601:in_range=tv", "bt709": "scale=in_color_matrix=bt709:in_range=tv",
                  "jfif": "scale=in_color_matrix=bt601:in_range=pc", "bt2020": "scale=in_color_matrix=bt2020:in_range=tv",
                  "bt2020-full": "scale=in_color_matrix=bt2020:in_range=pc",
                  "bt709-full": "scale=in_color_matrix=bt709:in_range=pc", "decoder": None}
    made = {}

    def __init__(self, name):
        file_name, encoding = self.KINDS[name]
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, file_name)
        rate, length = self.TIMING.get(name, (self.RATE, self.LENGTH))
        ffmpeg("-f", "lavfi", "-i", f"testsrc=size={self.WIDTH}x{self.HEIGHT}:rate={rate}", *length,
               *encoding, self.path)
        self.references = {}

    @classmethod
    def get(cls, name):
        if name not in cls.made:
            cls.made[name] = cls(name)
        return cls.made[name]

    def frames(self, reference):
        if reference not in self.references:
            raw = decode(self.path, "bgr24", self.WIDTH * self.HEIGHT * 3, self.REFERENCES[reference])
            self.references[reference] = [bgr24_reference(f) for f in raw]
        return self.references[reference]


def other_media():
    """Files that hold no video the filter can take, as users have them."""
    folder = os.path.join(WORK, "media")
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "tone.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", wav)
    text = os.path.join(folder, "notes.avi")
    with open(text, "w") as f:
        f.write("not a video\n" * 100)
    # An AVI whose video is in a coding that no decoder knows: MPEG-4 under a made-up FOURCC.
    unknown = os.path.join(folder, "unknown-coding.avi")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "3", "-c:v", "mpeg4", unknown)
    with open(unknown, "rb") as f:
        data = f.read()
    assert data.count(b"FMP4") == 2, unknown
    with open(unknown, "wb") as f:
        f.write(data.replace(b"FMP4", b"QQQQ"))
    return wav, text, unknown


def bad_files():
    """The four faults a user meets: a text file renamed .mp4, an MP4 cut in half (its index is at
    the end), an audio-only MP4 and an empty file."""
    folder = os.path.join(WORK, "media")
    os.makedirs(folder, exist_ok=True)
    renamed = os.path.join(folder, "renamed.mp4")
    with open(renamed, "w") as f:
        f.write("not a video\n" * 100)
    whole = os.path.join(folder, "whole.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v", "20", "-c:v", "libx264",
           "-pix_fmt", "yuv420p", whole)
    cut = os.path.join(folder, "cut.mp4")
    with open(whole, "rb") as f:
        data = f.read()
    with open(cut, "wb") as f:
        f.write(data[:len(data) // 2])
    audio = os.path.join(folder, "audio.mp4")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", audio)
    empty = os.path.join(folder, "empty.mp4")
    open(empty, "w").close()
    return renamed, cut, audio, empty


class FileStillsTest(unittest.TestCase):
    """Wine's file source and splitter play ffmpeg's AVI files into the filter."""

    # name, clip, --format, count, bit count of the stills, tolerance per channel
    CASES = [
        ("yuy2 run", "yuy2", None, 3, 24, 1),
        ("yuy2 single", "yuy2", None, 1, 24, 1),
        ("yuy2 to the end", "yuy2", None, MEDIA_FRAMES, 24, 1),
        ("yuy2 162 wide", "yuy2-162", None, 2, 24, 1),
        ("yuy2 321 wide, odd", "yuy2-321", None, 2, 24, 1),
        ("rgb24 run", "rgb24", None, 3, 24, 0),
        ("rgb24 asked for", "rgb24", "rgb24", 2, 24, 0),
        ("rgb24 padded rows", "rgb24-162", None, 2, 24, 0),
        ("rgb555 converted by the splitter", "rgb24-5bit", "rgb555", 3, 16, 0),
    ]

    def test_stills_match_their_source_frames(self):
        for name, clip_name, fmt, count, bits, tolerance in self.CASES:
            with self.subTest(name):
                clip = Clip.get(clip_name)
                folder = fresh_dir("file-" + name.replace(" ", "-"))
                out = os.path.join(folder, "still.bmp")
                args = ["snap", windows_path(out), "--source", windows_path(clip.path), "--count", str(count)]
                if fmt:
                    args += ["--format", fmt]
                result = framekeep(*args)
                # Frame 0 is stamped 0 and never taken: a file of N frames gives N-1 stills at most.
                taken = min(count, MEDIA_FRAMES - 1)
                if count > MEDIA_FRAMES - 1:
                    self.assertEqual(result.returncode, STREAM_ENDED, result.stderr)
                    self.assertIn("stream ended", result.stderr)
                    result.returncode = OK
                paths = still_paths(self, result, taken)
                expected = [out] if count == 1 else [os.path.join(folder, f"still_{i}.bmp") for i in range(taken)]
                self.assertEqual(paths, expected)
                for i, path in enumerate(paths):
                    pixels = read_bitmap(self, path, clip.width, clip.height, bits)
                    if bits == 16:
                        pixels = five_bits(pixels)
                    frame = i + 1
                    self.assertLessEqual(largest_difference_to_any(pixels, clip.references(frame, bits)), tolerance,
                                         f"{path}: frame {frame}")
                    # and not the frame before it
                    self.assertGreater(largest_difference(pixels, clip.reference(frame - 1, bits)), tolerance, path)


    # A JPEG of a 320x240 test card by Wine's encoder (libjpeg's quality-75 tables, 4:2:0; it
    # ignores --quality): measured a mean of 3.8 levels a channel from the bitmap (the largest
    # single difference 218, at the colour edges); the tool's own check allows 12.
    JPEG_MEAN_TOLERANCE = 5

    def test_png_exact_and_jpeg_near_the_bitmap(self):
        clip = Clip.get("rgb24")
        bitmaps = {}
        for ext, extra in [("bmp", []), ("png", []), ("jpg", ["--quality", "90"]), ("jpeg", [])]:
            with self.subTest(ext):
                folder = fresh_dir("output-" + ext)
                out = os.path.join(folder, "o." + ext)
                result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path), "--count", "3", *extra)
                paths = still_paths(self, result, 3)
                self.assertEqual(paths, [os.path.join(folder, f"o_{i}.{ext}") for i in range(3)])
                # The bitmaps went once encoded and verified: nothing else is left.
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in paths))
                for i, path in enumerate(paths):
                    with Image.open(path) as image:
                        self.assertEqual(image.format, {"bmp": "BMP", "png": "PNG"}.get(ext, "JPEG"), path)
                        self.assertEqual(image.size, (clip.width, clip.height))
                        pixels = list(image.convert("RGB").getdata())
                    if ext == "bmp":
                        bitmaps[i] = pixels
                    elif ext == "png":
                        self.assertEqual(pixels, bitmaps[i], f"{path}: not the bitmap's pixels")
                    else:
                        self.assertLessEqual(mean_difference(pixels, bitmaps[i]), self.JPEG_MEAN_TOLERANCE, path)
                        # and it is this still, not its neighbour
                        other = bitmaps[(i + 1) % 3]
                        self.assertGreater(mean_difference(pixels, other), mean_difference(pixels, bitmaps[i]), path)
        # A 16-bit still: its PNG holds the bitmap's 5 bits a channel (widened to 8 by WIC's rule,
        # which may differ from Pillow's in the low bits).
        clip555 = Clip.get("rgb24-5bit")
        stills = {}
        for ext in ("bmp", "png"):
            folder = fresh_dir("output-rgb555-" + ext)
            result = framekeep("snap", windows_path(os.path.join(folder, "f." + ext)), "--source",
                               windows_path(clip555.path), "--format", "rgb555", "--count", "2")
            stills[ext] = []
            for path in still_paths(self, result, 2):
                with Image.open(path) as image:
                    stills[ext].append(five_bits_exact(list(image.convert("RGB").getdata())))
        self.assertEqual(stills["png"], stills["bmp"])
        # One still: OUT exactly.
        folder = fresh_dir("output-single-png")
        out = os.path.join(folder, "one.png")
        result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path))
        self.assertEqual(still_paths(self, result, 1), [out])
        self.assertEqual(os.listdir(folder), ["one.png"])

    def test_png_and_jpeg_of_a_still_taller_than_a_strip(self):
        # The tool encodes and checks a still a strip of rows at a time (about 1 MiB: 273 rows of
        # 1280 pixels), so a 720-row still takes three strips, the last one short: each must land
        # where its rows are, the right way up, and the check must see the last.
        clip = HdClip.get("h264")
        pictures = {}
        for ext in ("bmp", "png", "jpg"):
            folder = fresh_dir("output-strips-" + ext)
            result = framekeep("snap", windows_path(os.path.join(folder, "h." + ext)), "--source",
                               windows_path(clip.path), "--count", "2")
            for i, path in enumerate(still_paths(self, result, 2)):
                with Image.open(path) as image:
                    self.assertEqual(image.size, (clip.WIDTH, clip.HEIGHT), path)
                    pictures[(ext, i)] = list(image.convert("RGB").getdata())
        for i in range(2):
            self.assertEqual(pictures[("png", i)], pictures[("bmp", i)], f"PNG still {i}: not the bitmap's pixels")
            self.assertLessEqual(mean_difference(pictures[("jpg", i)], pictures[("bmp", i)]), self.JPEG_MEAN_TOLERANCE)

    def test_a_long_png_run_is_listed_in_its_order_each_still_its_own_frame(self):
        # PNG stills are encoded on several threads while the run goes on, finishing in any
        # order: the list is still the run's, and each name holds its own frame, as the same run
        # kept as bitmaps does (testsrc: no two frames alike).
        path = os.path.join(WORK, "media", "long-160x120.mp4")
        if not os.path.isfile(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-frames:v", "310", "-c:v", "libx264",
                   "-pix_fmt", "yuv420p", path)
        pictures = {}
        for ext in ("bmp", "png"):
            folder = fresh_dir("output-long-" + ext)
            result = framekeep("snap", windows_path(os.path.join(folder, "l." + ext)), "--source", windows_path(path),
                               "--count", "300")
            self.assertEqual(listed(result), [os.path.join(folder, f"l_{i}.{ext}") for i in range(300)], result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), sorted(f"l_{i}.{ext}" for i in range(300)))
            for i in range(300):
                with Image.open(os.path.join(folder, f"l_{i}.{ext}")) as image:
                    pictures[(ext, i)] = image.convert("RGB").tobytes()
        for i in range(300):
            self.assertEqual(pictures[("png", i)], pictures[("bmp", i)], f"still {i}")
        self.assertEqual(len({pictures[("bmp", i)] for i in range(300)}), 300)

    def test_a_still_that_cannot_be_committed_leaves_nothing_of_its_own(self):
        clip = Clip.get("rgb24")
        folder = fresh_dir("output-encode-fails")
        out = os.path.join(folder, "k.png")
        os.makedirs(os.path.join(folder, "k_1.png"))  # a folder where still 1 is to go
        result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path), "--count", "3")
        self.assertEqual(result.returncode, NOT_WRITABLE, result.stderr)
        self.assertRegex(result.stderr, r"still failed: .*k_1\.png: a folder of that name is in the way")
        self.assertEqual(listed(result), [os.path.join(folder, "k_0.png"), os.path.join(folder, "k_2.png")])
        # Neither its bitmap nor its encoded file stays: only the folder, as it was.
        self.assertEqual(sorted(os.listdir(folder)), ["k_0.png", "k_1.png", "k_2.png"])
        self.assertEqual(os.listdir(os.path.join(folder, "k_1.png")), [])


class HdClip(CompressedClip):
    """An HD H.264 file (720 rows), untagged as ffmpeg makes it by default, and one whose VUI sets
    only the full-range flag."""

    WIDTH, HEIGHT = 1280, 720
    KINDS = {"h264": ("h264-720p.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
             "h264-full": ("h264-720p-full.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_range", "pc"])}
    made = {}


class TallClip(CompressedClip):
    """A phone's portrait video as stored upright, 1080x1920 (taller than any SD), tagged BT.601."""

    WIDTH, HEIGHT = 1080, 1920
    KINDS = {"h264-601": ("h264-1080x1920-601.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace",
                                                     "smpte170m", "-color_primaries", "smpte170m", "-color_trc",
                                                     "smpte170m"])}
    made = {}


def share_within(a, b, level):
    """The share of channel values of a that are within level of b's."""
    values = [abs(x - y) <= level for p, q in zip(a, b) for x, y in zip(p, q)]
    return sum(values) / len(values)


class CompressedFileTest(unittest.TestCase):
    """H.264 in MP4 and MJPEG in AVI, decoded by the system's own decoders (GStreamer under Wine).
    Untagged YUY2 is converted as players do (SD BT.601, HD BT.709), a JPEG-coded file as JFIF's
    full-range BT.601 (Wine's splitter hands its full-range values over as plain YUY2)."""

    # name, clip class and name, options, reference (see CompressedClip), tolerance per channel,
    # the level 99.5% of channel values are within (None: unchecked), the colour space stderr names. The tolerances are the decoders' chroma upsampling and
    # rounding, as measured here; the lossless RGB file reaches the filter untouched through
    # --format rgb24. MJPEG's chroma, sited as JPEG sites it, comes out up to 6 levels from
    # ffmpeg's upsampling at colour edges (in about 0.2% of values); 99.5% are within 3.
    CASES = [
        ("h264 mp4, SD: BT.601", CompressedClip, "h264", [], "bt601", 3, 3, "BT.601 limited range"),
        ("h264 mp4, SD, --matrix bt709", CompressedClip, "h264", ["--matrix", "bt709"], "bt709", 3, 3,
         "BT.709 limited range"),
        ("h264 mp4, HD: BT.709", HdClip, "h264", [], "bt709", 3, 3, "BT.709 limited range"),
        # Tagged in the file: its tag, wherever the splitter leaves it.
        ("h264 mp4, SD tagged BT.709", CompressedClip, "h264-709", [], "bt709", 3, 3,
         "BT.709 limited range (tagged in the file: H.264 VUI)"),
        ("h264 avi, SD tagged BT.709", CompressedClip, "h264-709-avi", [], "bt709", 3, 3,
         "BT.709 limited range (tagged in the file: H.264 VUI)"),
        ("mpeg-2 in mpeg-ps tagged BT.709", CompressedClip, "mpeg2-ps-709", [], "bt709", 5, None,
         "BT.709 limited range (tagged in the file: MPEG-2 sequence display extension)"),
        ("h264 mp4, 1080x1920 tagged BT.601", TallClip, "h264-601", [], "bt601", 3, 3,
         "BT.601 limited range (tagged in the file: H.264 VUI)"),
        ("h264 mp4, HD with the full-range flag", HdClip, "h264-full", [], "bt709-full", 3, 3,
         "BT.709 full range (matrix untagged in the file: by its height, 720 rows; range tagged in the file: "
         "H.264 VUI)"),
        ("h264 mp4 tagged BT.2020: auto", CompressedClip, "h264-bt2020", [], "bt2020", 3, 3,
         "BT.2020 limited range (tagged in the file: H.264 VUI)"),
        ("mjpeg mkv: full-range BT.601", CompressedClip, "mjpeg-mkv", [], "jfif", 6, 3, "BT.601 full range"),
        ("mjpeg mov: full-range BT.601", CompressedClip, "mjpeg-mov", [], "jfif", 6, 3, "BT.601 full range"),
        # One part set, the other the file's: each says its own reason.
        ("h264 mp4 tagged BT.2020, --matrix bt2020", CompressedClip, "h264-bt2020", ["--matrix", "bt2020"], "bt2020", 3,
         3, "BT.2020 limited range (matrix as set; range tagged in the file: H.264 VUI)\n"),
        ("h264 mp4 tagged BT.2020 full range, --matrix bt2020 --range full", CompressedClip, "h264-bt2020-full",
         ["--matrix", "bt2020", "--range", "full"], "bt2020-full", 3, 3, "BT.2020 full range"),
        ("hevc mp4 tagged BT.2020, --matrix bt2020", CompressedClip, "hevc-bt2020", ["--matrix", "bt2020"], "bt2020",
         3, 3, "BT.2020 limited range"),
        ("h264 mp4 as rgb24", CompressedClip, "h264", ["--format", "rgb24"], "decoder", 7, None, None),
        ("lossless rgb h264 mp4 as rgb24, exact", CompressedClip, "h264-rgb-lossless", ["--format", "rgb24"], "decoder",
         0, None, None),
        ("mjpeg avi: full-range BT.601", CompressedClip, "mjpeg", [], "jfif", 6, 3, "BT.601 full range"),
        ("mjpeg avi, --range limited --matrix bt709", CompressedClip, "mjpeg", ["--range", "limited", "--matrix", "bt709"],
         "bt709", 8, None, "BT.709 limited range"),
        ("mjpeg avi as rgb24", CompressedClip, "mjpeg", ["--format", "rgb24"], "decoder", 8, None, None),
        ("mpeg-2 in mpeg-ps (.mpg): BT.601", CompressedClip, "mpeg2-ps", [], "bt601", 5, None, "BT.601 limited range"),
        # By default, in RGB24: the decoder's own output, with no round trip through YUV.
        ("cinepak avi by default, exact", CompressedClip, "cinepak", [], "decoder", 0, None, None),
    ]
    COUNT = 3

    def test_stills_match_ffmpegs_decode_of_the_same_frames(self):
        for name, clip_class, clip_name, options, reference, tolerance, most, colour in self.CASES:
            with self.subTest(name):
                clip = clip_class.get(clip_name)
                folder = fresh_dir("compressed-" + name.replace(" ", "-").replace(",", "").replace(":", ""))
                out = os.path.join(folder, "c.bmp")
                args = ["snap", windows_path(out), "--source", windows_path(clip.path), "--count", str(self.COUNT)]
                result = framekeep(*args, *options)
                paths = still_paths(self, result, self.COUNT)
                self.assertEqual(paths, [os.path.join(folder, f"c_{i}.bmp") for i in range(self.COUNT)])
                if colour:
                    self.assertEqual(result.stderr.count("YUY2 converted as"), 1, result.stderr)
                    self.assertIn(f"YUY2 converted as {colour}", result.stderr)
                else:
                    self.assertNotIn("converted as", result.stderr)
                frames = clip.frames(reference)
                stills = [read_bitmap(self, p, clip.WIDTH, clip.HEIGHT, 24) for p in paths]
                # A file's first frame is taken only when it is stamped above 0 (an MP4's may be).
                first = 0 if largest_difference(stills[0], frames[0]) <= tolerance else 1
                for i, still in enumerate(stills):
                    frame = first + i
                    self.assertLessEqual(largest_difference(still, frames[frame]), tolerance, f"{paths[i]}: frame {frame}")
                    if most is not None:
                        self.assertGreaterEqual(share_within(still, frames[frame], most), 0.995, paths[i])
                    if frame > 0:
                        self.assertGreater(largest_difference(still, frames[frame - 1]), tolerance, paths[i])

    def test_the_other_colour_spaces_are_far_from_these_stills(self):
        """The references tell the colour spaces apart: a still in the wrong one is far off."""
        for clip_class, clip_name, options, wrong in [(CompressedClip, "h264", [], ["bt709", "jfif"]),
                                                      (HdClip, "h264", [], ["bt601"]),
                                                      (CompressedClip, "mjpeg", [], ["bt601", "bt709"]),
                                                      (CompressedClip, "h264-bt2020", ["--matrix", "bt2020"],
                                                       ["bt709", "bt601"]),
                                                      (CompressedClip, "h264-709", [], ["bt601"]),
                                                      (CompressedClip, "mpeg2-ps-709", [], ["bt601"]),
                                                      (TallClip, "h264-601", [], ["bt709"]),
                                                      (HdClip, "h264-full", [], ["bt709"]),
                                                      (CompressedClip, "mjpeg-mkv", [], ["bt601"]),
                                                      (CompressedClip, "mjpeg-mov", [], ["bt601"])]:
            with self.subTest(f"{clip_class.__name__} {clip_name}"):
                clip = clip_class.get(clip_name)
                folder = fresh_dir(f"compressed-wrong-{clip_class.__name__}-{clip_name}")
                out = os.path.join(folder, "w.bmp")
                result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path), "--delay", "0.2",
                                   *options)
                still = read_bitmap(self, still_paths(self, result, 1)[0], clip.WIDTH, clip.HEIGHT, 24)
                for reference in wrong:
                    frames = clip.frames(reference)
                    self.assertGreater(min(largest_difference(still, f) for f in frames), 15, reference)


    def test_rgb_coded_video_connects_in_rgb24_by_default(self):
        # Microsoft Video 1 is RGB555 inside: Wine's RGB24 output holds its 5 bits a channel, and
        # ffmpeg's decode widens them otherwise; both reduce to the same 5 bits. --format still
        # forces the connection (here the old YUY2 round trip, off by tens of levels).
        for name, clip_name, fmt, connection in [("msvideo1 by default", "msvideo1", None, "RGB24 320x240"),
                                                 ("cinepak forced to yuy2", "cinepak", "yuy2", "YUY2 320x240")]:
            with self.subTest(name):
                clip = CompressedClip.get(clip_name)
                folder = fresh_dir("rgb-coded-" + name.replace(" ", "-"))
                out = os.path.join(folder, "r.bmp")
                result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path), "--count", "2",
                                   *(["--format", fmt] if fmt else []))
                self.assertIn(f"-> FrameKeep, {connection}", result.stderr)
                paths = still_paths(self, result, 2)
                frames = clip.frames("decoder")
                for i, path in enumerate(paths):
                    still = read_bitmap(self, path, clip.WIDTH, clip.HEIGHT, 24)
                    if fmt:
                        self.assertGreater(largest_difference(still, frames[i + 1]), 8, path)
                    else:
                        self.assertEqual(five_bits_exact(still), five_bits_exact(frames[i + 1]), f"{path}: frame {i + 1}")

    def test_mpeg_ts_is_told_apart_from_a_broken_file(self):
        # Measured with Wine 8.0 and GStreamer 1.22 (plugins-bad installed): Wine's splitter hands
        # tsdemux buffers without byte offsets, and it finds no program; ffmpeg reads the file.
        # Until that changes the tool says it cannot read the file, and the launcher says why.
        clip = CompressedClip.get("mpeg2-ts")
        folder = fresh_dir("mpeg-ts")
        result = framekeep("snap", windows_path(os.path.join(folder, "t.bmp")), "--source", windows_path(clip.path),
                           "--timeout", "20")
        if result.returncode == OK:
            self.assertEqual(len(still_paths(self, result, 1)), 1)  # a Wine that reads MPEG-TS
            return
        # Now and then, on a loaded machine, Wine's splitter never answers once tsdemux has
        # failed: the run's timeout ends the building. Measured on 2 cores under load: the process
        # that ended itself now and then dies of SIGSEGV in Wine's teardown of the GStreamer
        # threads (-11), after the tool's line was written.
        if result.returncode == TIMEOUT or (result.returncode == -11 and "timed out" in result.stderr):
            self.assertIn("while building the graph", result.stderr)
            self.assertEqual(os.listdir(folder), [])
            return
        self.assertEqual(result.returncode, FORMAT, result.stderr)
        self.assertIn("is not a media file this system can read", result.stderr)
        self.assertEqual(os.listdir(folder), [])


def rotated_clip(rotate):
    """A phone-style clip: the SD H.264 file put into MP4 once more (-c copy) with ffmpeg's rotate tag,
    which its MP4 muxer writes as the track's display matrix (tkhd). Its path, and the turn players
    show it with, clockwise, as ffprobe reads the matrix (its rotation is counter-clockwise). The
    tag's sense has changed between ffmpeg versions (5.1's rotate=90 is shown 270 degrees clockwise),
    so the turn expected is the matrix's, not the tag's."""
    source = CompressedClip.get("h264").path
    path = os.path.join(os.path.dirname(source), f"rotate-{rotate}.mp4")
    if not os.path.exists(path):
        ffmpeg("-i", source, "-c", "copy", "-metadata:s:v", f"rotate={rotate}", path)
    shown = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream_side_data=rotation", "-of", "csv=p=0", path],
                           capture_output=True, text=True, check=True).stdout.split()
    return path, (-int(float(shown[0]))) % 360 if shown else 0


def matrix_clip(name, matrix):
    """The SD H.264 MP4 with its track's display matrix (tkhd, 16.16 a b u c d v, 2.30 w; x y)
    set as a camera or editor that mirrors would set it; ffmpeg writes no such matrix itself."""
    source = CompressedClip.get("h264").path
    path = os.path.join(os.path.dirname(source), f"matrix-{name}.mp4")
    with open(source, "rb") as f:
        data = bytearray(f.read())
    at = data.index(b"tkhd")
    assert data[at + 4] == 0, "a version 0 tkhd"
    # After its type: version and flags, four times and a duration, 8 reserved, layer, group,
    # volume and 2 reserved.
    matrix_at = at + 4 + 4 + 20 + 8 + 8
    data[matrix_at:matrix_at + 36] = struct.pack(">9i", *matrix)
    with open(path, "wb") as f:
        f.write(data)
    return path


def rotation_frames(path, width, height, autorotate):
    """ffmpeg's BT.601 decode of every frame, turned as it shows them (autorotate) or as coded."""
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", *([] if autorotate else ["-noautorotate"]),
                          "-i", path, "-vf", CompressedClip.REFERENCES["bt601"], "-f", "rawvideo", "-pix_fmt", "bgr24",
                          "-"], capture_output=True, check=True).stdout
    size = width * height * 3
    assert raw and len(raw) % size == 0, (path, len(raw), width, height)
    return [bgr24_reference(raw[i:i + size]) for i in range(0, len(raw), size)]


class RotationTest(unittest.TestCase):
    """A file whose display matrix turns its video (a phone's portrait clip is stored on its side):
    its stills are turned as ffmpeg's autorotate shows it, in every output format, with the
    bitmap's header to match; --no-autorotate keeps the coded frame. Wine's splitter passes no
    display matrix on: the tool reads it from the file."""

    WIDTH, HEIGHT = CompressedClip.WIDTH, CompressedClip.HEIGHT
    TOLERANCE, MOST = 3, 3  # as the SD H.264 colour rows: the decoders' chroma upsampling and rounding
    COUNT = 2

    def stills_against(self, path, ext, options, frames, width, height, named):
        folder = fresh_dir(f"rotation-{os.path.basename(path)}-{ext}-{len(options)}")
        out = os.path.join(folder, "r." + ext)
        result = framekeep("snap", windows_path(out), "--source", windows_path(path), "--count", str(self.COUNT),
                           *options)
        paths = still_paths(self, result, self.COUNT)
        stills = []
        for still_path in paths:
            if ext == "bmp":
                stills.append(read_bitmap(self, still_path, width, height, 24))  # its headers too
            else:
                with Image.open(still_path) as image:
                    self.assertEqual(image.size, (width, height), still_path)
                    stills.append(list(image.convert("RGB").getdata()))
        # A file's first frame is taken only when it is stamped above 0 (an MP4's may be).
        first = 0 if largest_difference(stills[0], frames[0]) <= self.TOLERANCE else 1
        for i, still in enumerate(stills):
            frame = frames[first + i]
            if ext == "jpg":
                self.assertLessEqual(mean_difference(still, frame), FileStillsTest.JPEG_MEAN_TOLERANCE, paths[i])
            else:
                self.assertLessEqual(largest_difference(still, frame), self.TOLERANCE, f"{paths[i]}: frame {first + i}")
                self.assertGreaterEqual(share_within(still, frame, self.MOST), 0.995, paths[i])
        # The turn is named once a run.
        if named:
            self.assertEqual(result.stderr.count(named), 1, result.stderr)
        else:
            self.assertNotIn("turned", result.stderr)
        return stills

    def test_stills_are_turned_as_ffmpeg_shows_the_file(self):
        for rotate in (90, 180, 270):
            path, clockwise = rotated_clip(rotate)
            self.assertIn(clockwise, (90, 180, 270), f"ffmpeg wrote no turn for rotate={rotate}")
            sideways = clockwise in (90, 270)
            width, height = (self.HEIGHT, self.WIDTH) if sideways else (self.WIDTH, self.HEIGHT)
            named = "stills turned 180 degrees" if clockwise == 180 else f"stills turned {clockwise} degrees clockwise"
            shown = rotation_frames(path, width, height, True)
            coded = rotation_frames(path, self.WIDTH, self.HEIGHT, False)
            bitmaps = None
            for ext in ("bmp", "png", "jpg"):
                with self.subTest(rotate=rotate, ext=ext):
                    stills = self.stills_against(path, ext, [], shown, width, height, named)
                    if ext == "bmp":
                        bitmaps = stills
                        if not sideways:  # the coded frame has the same size: the still is not it
                            self.assertGreater(min(largest_difference(stills[0], f) for f in coded), 30)
                    elif ext == "png" and bitmaps is not None:
                        self.assertEqual(stills, bitmaps, "the PNG holds the turned bitmap's pixels")
            with self.subTest(rotate=rotate, options="--no-autorotate"):
                self.stills_against(path, "bmp", ["--no-autorotate"], coded, self.WIDTH, self.HEIGHT,
                                    "stills not turned (--no-autorotate)")

    # name, display matrix, the filter ffmpeg's autorotate shows it with, the turn stderr names
    ONE, W, H = 0x10000, CompressedClip.WIDTH << 16, CompressedClip.HEIGHT << 16
    MIRRORS = [
        ("left to right", [-ONE, 0, 0, 0, ONE, 0, W, 0, 0x40000000], "hflip", "stills mirrored,"),
        ("upside down", [ONE, 0, 0, 0, -ONE, 0, 0, H, 0x40000000], "vflip", "stills mirrored and turned 180 degrees"),
        ("about the diagonal", [0, ONE, 0, ONE, 0, 0, 0, 0, 0x40000000], "transpose=cclock_flip",
         "stills mirrored and turned 270 degrees clockwise"),
    ]

    def test_a_mirroring_matrix_is_shown_as_ffmpeg_shows_it(self):
        for name, matrix, shown_by, named in self.MIRRORS:
            with self.subTest(name):
                path = matrix_clip(name.replace(" ", "-"), matrix)
                sideways = shown_by.startswith("transpose")
                width, height = (self.HEIGHT, self.WIDTH) if sideways else (self.WIDTH, self.HEIGHT)
                shown = rotation_frames(path, width, height, True)
                # ffmpeg's autorotate is that filter on the coded frame.
                raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-noautorotate", "-i", path, "-vf",
                                      f"{shown_by},{CompressedClip.REFERENCES['bt601']}", "-f", "rawvideo", "-pix_fmt",
                                      "bgr24", "-"], capture_output=True, check=True).stdout
                self.assertEqual(bgr24_reference(raw[:width * height * 3]), shown[0], shown_by)
                self.stills_against(path, "bmp", [], shown, width, height, named)

    def test_a_file_without_a_turn_is_written_as_coded(self):
        clip = CompressedClip.get("h264")
        self.stills_against(clip.path, "bmp", [], rotation_frames(clip.path, self.WIDTH, self.HEIGHT, True),
                            self.WIDTH, self.HEIGHT, None)


class LongClip(CompressedClip):
    """A minute of testsrc at 25 fps, 160x120, as ffmpeg encodes it by default (keyframes every
    10 s), and ffmpeg's frame at a position."""

    WIDTH, HEIGHT, RATE, SECONDS = 160, 120, 25, 60
    LENGTH = ["-t", str(SECONDS)]
    # name: file name, ffmpeg's encoding arguments
    KINDS = {
        # x264's default B-frames: the first frame is stamped two frames after 0.
        "h264": ("long-h264.mp4", ["-c:v", "libx264", "-pix_fmt", "yuv420p"]),
        "h264 -bf 0": ("long-h264-bf0.mp4", ["-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p"]),
        # Open GOPs: frames shown before a keyframe are decoded after it.
        "h265": ("long-h265.mp4", ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"]),
    }
    made = {}

    def __init__(self, name):
        super().__init__(name)
        self.raw = None

    def frame_at(self, seconds):
        """ffmpeg's decode of every frame (frame k shown at k / 25 s), which is what -ss after -i
        gives; -ss before -i seeks, and on the H.265 file loses the frame shown just before a
        keyframe (decoded after it) as a seek can."""
        if self.raw is None:
            self.raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", self.path, "-vf",
                                       CompressedClip.REFERENCES["bt601"], "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                                      capture_output=True, check=True).stdout
        size = self.WIDTH * self.HEIGHT * 3
        assert len(self.raw) == size * 25 * self.SECONDS, (self.path, len(self.raw))
        index = round(seconds * 25)
        return bgr24_reference(self.raw[index * size:(index + 1) * size])

    def forget_frames(self):
        self.raw = None


class PositionTest(unittest.TestCase):
    """--delay and --interval on a file are positions as a player shows them: counted from the first
    frame's presentation time, as ffmpeg's -ss counts, whatever the file stamps that frame; a far
    position is reached by seeking, and the still is the frame at it, not a neighbour."""

    # name, options, count, the positions (s) of the stills, in frames of 0.04 s
    CASES = [
        ("2 s: decoded up to", ["--delay", "2"], 1, [2.0]),
        ("between two frames: the later", ["--delay", "12.345"], 1, [12.36]),
        ("the frame before a keyframe", ["--delay", "19.96"], 1, [19.96]),
        ("a keyframe", ["--delay", "20"], 1, [20.0]),
        ("the last frame", ["--delay", "59.96"], 1, [59.96]),
        ("a run from a far position", ["--delay", "39.92"], 2, [39.92, 39.96]),
        # Still 0 is the second frame (the first is never taken), each later one 10 s on.
        ("intervals", ["--interval", "10"], 4, [0.04, 10.04, 20.04, 30.04]),
        ("intervals from a delay, to the last frame", ["--delay", "9.96", "--interval", "25"], 3,
         [9.96, 34.96, 59.96]),
        # --at: each listed position reached as --interval's are, decoding on or seeking.
        ("listed: near, far, a keyframe's both sides, the last frame", ["--at", "2,12.345,19.96,20,59.96"], 5,
         [2.0, 12.36, 19.96, 20.0, 59.96]),
        ("listed from position 0 (the second frame) to a far pair", ["--at=0,39.92,39.96"], 3, [0.04, 39.92, 39.96]),
    ]
    TOLERANCE = 5

    def test_stills_are_ffmpegs_frames_at_the_positions(self):
        for clip_name in LongClip.KINDS:
            clip = LongClip.get(clip_name)
            for name, options, count, positions in self.CASES:
                with self.subTest(f"{clip_name}: {name}"):
                    folder = fresh_dir("position-" + (clip_name + " " + name).replace(" ", "-").replace(":", ""))
                    out = os.path.join(folder, "p.bmp")
                    result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path),
                                       "--count", str(count), *options)
                    paths = still_paths(self, result, count)
                    for path, seconds in zip(paths, positions):
                        pixels = read_bitmap(self, path, clip.WIDTH, clip.HEIGHT, 24)
                        self.assertLessEqual(largest_difference(pixels, clip.frame_at(seconds)), self.TOLERANCE,
                                             f"{path}: the frame at {seconds} s")
                        for neighbour in (seconds - 0.04, seconds + 0.04):
                            if 0 <= neighbour < clip.SECONDS:
                                self.assertGreater(largest_difference(pixels, clip.frame_at(neighbour)),
                                                   self.TOLERANCE, f"{path}: the frame at {neighbour:.2f} s")
            clip.forget_frames()

    def test_ffmpegs_seek_gives_the_same_frames(self):
        """The reference holds for ffmpeg -ss as users type it (before -i), but where that seek loses
        the frame shown before an H.265 keyframe."""
        clip = LongClip.get("h264")
        for seconds, frame in [(5, 5.0), (12.345, 12.36), (19.96, 19.96), (59.96, 59.96)]:
            raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-ss", str(seconds), "-i", clip.path,
                                  "-frames:v", "1", "-vf", CompressedClip.REFERENCES["bt601"], "-f", "rawvideo",
                                  "-pix_fmt", "bgr24", "-"], capture_output=True, check=True).stdout
            self.assertLessEqual(largest_difference(bgr24_reference(raw), clip.frame_at(frame)), 0, seconds)
        clip.forget_frames()


class CutClip:
    """The common cut of a longer clip: `ffmpeg -ss 3.3 -i src.mp4 -c copy cut.mp4`, whose edit list
    starts 1.38 s into the keyframe at 2 s it copies from: between two frames, so the splitter
    delivers a frame the edit half hides. ffmpeg's decode of the cut (its frame k shown at k / 25 s)."""

    WIDTH, HEIGHT = 160, 120
    made = None

    def __init__(self):
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, "cut-source.mp4")
        ffmpeg("-f", "lavfi", "-i", f"testsrc=size={self.WIDTH}x{self.HEIGHT}:rate=25", "-t", "10", "-c:v", "libx264",
               "-g", "50", "-pix_fmt", "yuv420p", source)
        self.path = os.path.join(folder, "cut.mp4")
        ffmpeg("-ss", "3.3", "-i", source, "-c", "copy", self.path)
        self.raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", self.path, "-vf",
                                   CompressedClip.REFERENCES["bt601"], "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                                  capture_output=True, check=True).stdout

    @classmethod
    def get(cls):
        if cls.made is None:
            cls.made = CutClip()
        return cls.made

    def frame(self, index):
        size = self.WIDTH * self.HEIGHT * 3
        return bgr24_reference(self.raw[index * size:(index + 1) * size])

    def seek(self, seconds):
        """What `ffmpeg -ss SECONDS -i cut.mp4` gives first."""
        raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-ss", str(seconds), "-i", self.path,
                              "-frames:v", "1", "-vf", CompressedClip.REFERENCES["bt601"], "-f", "rawvideo",
                              "-pix_fmt", "bgr24", "-"], capture_output=True, check=True).stdout
        return bgr24_reference(raw)


class DeclarationTest(unittest.TestCase):
    """What the file itself declares, which Wine's splitter passes none of: the edit list's start, which
    of its video streams is which, the coding of a stream no decoder here takes."""

    TOLERANCE = 5

    def test_an_edit_list_cut_between_two_frames_counts_from_its_first_frame_shown(self):
        clip = CutClip.get()
        folder = fresh_dir("declared-cut")
        positions = [0.5, 1.01, 3.01, 5.01]
        out = os.path.join(folder, "e.bmp")
        result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path),
                           "--at", ",".join(str(p) for p in positions))
        paths = still_paths(self, result, len(positions))
        for path, seconds in zip(paths, positions):
            still = read_bitmap(self, path, clip.WIDTH, clip.HEIGHT, 24)
            self.assertLessEqual(largest_difference(still, clip.seek(seconds)), self.TOLERANCE, f"{path}: -ss {seconds}")
            # The frame before (one early, as before the edit was read) is far.
            index = round(seconds * 25 + 0.5)
            self.assertGreater(largest_difference(still, clip.frame(index - 1)), self.TOLERANCE, path)
        # The default still: ffmpeg's frame 1, the first shown never taken; the half-hidden frame never.
        default = os.path.join(folder, "d.bmp")
        result = framekeep("snap", windows_path(default), "--source", windows_path(clip.path))
        still = read_bitmap(self, still_paths(self, result, 1)[0], clip.WIDTH, clip.HEIGHT, 24)
        self.assertLessEqual(largest_difference(still, clip.frame(1)), self.TOLERANCE)
        self.assertGreater(largest_difference(still, clip.frame(0)), self.TOLERANCE)
        # --delay and --interval count the same way.
        run = os.path.join(folder, "i.bmp")
        result = framekeep("snap", windows_path(run), "--source", windows_path(clip.path), "--delay", "1.01",
                           "--interval", "2", "--count", "2")
        for path, seconds in zip(still_paths(self, result, 2), [1.01, 3.04]):
            still = read_bitmap(self, path, clip.WIDTH, clip.HEIGHT, 24)
            self.assertLessEqual(largest_difference(still, clip.seek(seconds)), self.TOLERANCE, f"{path}: -ss {seconds}")

    def two_streams(self):
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "two-streams.mkv")
        if not os.path.exists(path):
            ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i",
                   "testsrc2=size=320x240:rate=25", "-map", "0", "-map", "1", "-t", "2", "-c:v", "libx264",
                   "-pix_fmt", "yuv420p", path)
        return path

    def test_the_first_video_stream_every_run_and_stream_n(self):
        path = self.two_streams()
        folder = fresh_dir("declared-streams")
        out = os.path.join(folder, "s.bmp")
        # Wine's graph builder tried the splitter's pins in an order of its own (7 of 18 runs took
        # the second stream): the first now, every time.
        for run in range(10):
            result = framekeep("snap", windows_path(out), "--source", windows_path(path))
            self.assertEqual(result.returncode, OK, result.stderr)
            self.assertIn("-> FrameKeep, YUY2 640x360", result.stderr, f"run {run}")
        result = framekeep("snap", windows_path(out), "--source", windows_path(path), "--stream", "1")
        self.assertIn("-> FrameKeep, YUY2 320x240", result.stderr)
        still = read_bitmap(self, still_paths(self, result, 1)[0], 320, 240, 24)
        # ffmpeg's -map 0:v:1, its second frame (the first is never taken).
        raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:v:1", "-vf",
                              CompressedClip.REFERENCES["bt601"], "-frames:v", "2", "-f", "rawvideo", "-pix_fmt",
                              "bgr24", "-"], capture_output=True, check=True).stdout
        second = bgr24_reference(raw[320 * 240 * 3:])
        self.assertLessEqual(largest_difference(still, second), self.TOLERANCE)
        result = framekeep("snap", windows_path(out), "--source", windows_path(path), "--stream", "2")
        self.assertEqual(result.returncode, USAGE, result.stderr)
        self.assertIn("has 2 video streams (--stream 0 to 1)", result.stderr)
        result = framekeep("streams", windows_path(path))
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         ["0: H.264 (V_MPEG4/ISO/AVC) 640x360, limited range (Matroska Colour)",
                          "1: H.264 (V_MPEG4/ISO/AVC) 320x240, untagged"])

    def test_a_pq_or_hlg_transfer_is_named_as_not_tone_mapped(self):
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "hevc-hlg.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-frames:v", "10", "-c:v", "libx265", "-x265-params",
               "log-level=error", "-pix_fmt", "yuv420p10le", "-colorspace", "bt2020nc", "-color_primaries", "bt2020",
               "-color_trc", "arib-std-b67", path)
        out = os.path.join(fresh_dir("declared-hlg"), "h.bmp")
        result = framekeep("snap", windows_path(out), "--source", windows_path(path))
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertIn("YUY2 converted as BT.2020 limited range (tagged in the file: H.265 VUI)", result.stderr)
        self.assertIn("the file's transfer is HLG (H.265 VUI): the still is not tone-mapped", result.stderr)

    def test_a_coding_known_without_a_decoder_is_named(self):
        folder = os.path.join(WORK, "media")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "dnxhr.mov")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-frames:v", "3", "-c:v", "dnxhd", "-profile:v",
               "dnxhr_lb", "-pix_fmt", "yuv422p", path)
        out = os.path.join(fresh_dir("declared-dnxhr"), "n.bmp")
        result = framekeep("snap", windows_path(out), "--source", windows_path(path))
        if result.returncode == OK:
            self.assertEqual(len(still_paths(self, result, 1)), 1)  # a system with a DNxHR decoder
            return
        self.assertEqual(result.returncode, FORMAT, result.stderr)
        self.assertIn("holds DNxHR (AVdh) video: no decoder for it here", result.stderr)
        self.assertNotIn("not a media file", result.stderr)
        result = framekeep("streams", windows_path(path))
        self.assertEqual(result.stdout.strip(), "0: DNxHR (AVdh) 1280x720, untagged")


class ScheduleTest(unittest.TestCase):
    """--skip, --delay, --interval and --at choose the frames, counted in the file's own frames and time
    (10 frames a second, frame k stamped k/10 s; frame 0, stamped 0, is never taken)."""

    # name, options, count, exit code, the frames the stills show
    CASES = [
        ("skip 3", ["--skip", "3"], 2, OK, [3, 4]),
        ("skip 0 is no skip", ["--skip=0"], 1, OK, [1]),
        ("delay 0.25 s", ["--delay", "0.25"], 2, OK, [3, 4]),
        ("interval 0.2 s", ["--interval", "0.2"], 3, OK, [1, 3, 5]),
        ("interval after a skip", ["--interval", "0.15", "--skip", "2"], 2, OK, [2, 4]),
        ("skip into the end of the stream", ["--skip", "5"], 2, STREAM_ENDED, [5]),
        ("delay past the end: no still, no file", ["--delay", "9"], 2, STREAM_ENDED, []),
        ("interval past the end", ["--interval", "0.3"], 3, STREAM_ENDED, [1, 4]),
        ("listed positions", ["--at", "0.15,0.3"], 2, OK, [2, 3]),
        ("a listed position past the end", ["--at", "0.1,9"], 2, STREAM_ENDED, [1]),
        # --interval without --count: a still every so long until the stream ends.
        ("interval until the end", ["--interval", "0.2"], None, OK, [1, 3, 5]),
        ("interval until the end, the last one short of it", ["--interval", "0.3"], None, OK, [1, 4]),
        ("interval until the end, with a skip", ["--interval", "0.15", "--skip", "2"], None, OK, [2, 4, 5]),
        ("interval until the end that takes no still", ["--interval", "0.2", "--delay", "9"], None, STREAM_ENDED, []),
    ]

    def test_stills_come_from_the_frames_the_options_choose(self):
        clip = Clip.get("yuy2")
        for name, options, count, code, frames in self.CASES:
            with self.subTest(name):
                folder = fresh_dir("schedule-" + name.replace(" ", "-"))
                out = os.path.join(folder, "s.bmp")
                result = framekeep("snap", windows_path(out), "--source", windows_path(clip.path),
                                   *(["--count", str(count)] if count else []), *options)
                self.assertEqual(result.returncode, code, result.stderr)
                names = ["s.bmp"] if count == 1 else [f"s_{i}.bmp" for i in range(len(frames))]
                if count is None and code == OK:
                    self.assertIn(f"{len(frames)} stills written; the stream ended", result.stderr)
                self.assertEqual(listed(result), [os.path.join(folder, n) for n in names])
                # Nothing else in the folder: no empty trial file of a still that never came.
                self.assertEqual(sorted(os.listdir(folder)), sorted(names))
                for path, frame in zip(listed(result), frames):
                    pixels = read_bitmap(self, path, clip.width, clip.height, 24)
                    self.assertLessEqual(largest_difference(pixels, clip.reference(frame, 24)), 1, f"{path}: frame {frame}")


class PatternStillsTest(unittest.TestCase):
    """The built-in pattern source, in every format it sends."""

    def snap(self, name, *extra):
        folder = fresh_dir("pattern-" + name)
        out = os.path.join(folder, "pattern.bmp")
        return out, framekeep("snap", windows_path(out), *extra)

    def test_five_valid_different_stills_in_each_format(self):
        # format, size, bit count
        cases = [("yuy2", None, 24), ("rgb24", None, 24), ("rgb555", None, 16),
                 ("yuy2", "162x97", 24), ("rgb24", "161x97", 24), ("rgb555", "161x97", 16)]
        for fmt, size, bits in cases:
            with self.subTest(format=fmt, size=size):
                extra = ["--count", "5", "--format", fmt] + (["--size", size] if size else [])
                _, result = self.snap(f"{fmt}-{size}", *extra)
                width, height = map(int, (size or "640x480").split("x"))
                paths = still_paths(self, result, 5)
                # Nothing else: in particular no empty pattern.bmp from SetFileName's trial open.
                self.assertEqual(sorted(os.listdir(os.path.dirname(paths[0]))), [f"pattern_{i}.bmp" for i in range(5)])
                stills = [read_bitmap(self, p, width, height, bits) for p in paths]
                for a, b in itertools.combinations(range(5), 2):
                    self.assertNotEqual(stills[a], stills[b], f"stills {a} and {b} are the same")
                for still in stills:
                    self.assertGreater(len(set(still)), 8, "a still with almost no content")

    def test_every_format_shows_the_same_picture(self):
        # Frame k is drawn alike whatever the format; the bar edges fall between YUY2 pairs at
        # 640 wide, so converted YUY2 stays within rounding of the RGB24 frame.
        stills = {}
        for fmt in ("rgb24", "rgb555", "yuy2"):
            _, result = self.snap("same-" + fmt, "--count", "3", "--format", fmt)
            stills[fmt] = [read_bitmap(self, p, 640, 480, 16 if fmt == "rgb555" else 24)
                           for p in still_paths(self, result, 3)]
        for k in range(3):
            rgb = stills["rgb24"][k]
            self.assertEqual(five_bits(stills["rgb555"][k]), [tuple(c >> 3 for c in p) for p in rgb], f"still {k}")
            self.assertLessEqual(largest_difference(stills["yuy2"][k], rgb), 3, f"still {k}")

    def test_single_still_is_named_as_set(self):
        out, result = self.snap("single")
        self.assertEqual(still_paths(self, result, 1), [out])
        read_bitmap(self, out, 640, 480, 24)
        self.assertIn("1 of 1", result.stderr)

    def test_progress_counts_every_still(self):
        _, result = self.snap("progress", "--count", "4", "--size", "64x48")
        still_paths(self, result, 4)
        for k in range(1, 5):
            self.assertIn(f"{k} of 4", result.stderr)

    def test_keywords_and_options_in_any_case_and_with_equals(self):
        out, result = self.snap("keywords", "--COUNT=2", "--Source=PATTERN", "--format=RGB24", "--SIZE", "64X48")
        for path in still_paths(self, result, 2):
            read_bitmap(self, path, 64, 48, 24)
        result = framekeep("SNAP", windows_path(out.replace(".bmp", "-upper.BMP")), "--size", "64x48")
        read_bitmap(self, still_paths(self, result, 1)[0], 64, 48, 24)

    def test_paths_print_in_utf8(self):
        # Beyond the ANSI code page too: printed in it, 東京 would come out as ??.
        folder = fresh_dir("pattern-Zürich")
        out = os.path.join(folder, "Zürich 東京.bmp")
        result = framekeep("snap", windows_path(out), "--size", "64x48")
        self.assertEqual(still_paths(self, result, 1), [out])
        read_bitmap(self, out, 64, 48, 24)


def long_name(folder):
    """A name whose run's own names (.NAME.fkPPPPPPPP_N.bmp beside it, under which the filter writes)
    fit the filter's 260 characters with the terminator for _0 ... _9, and not from _10 on."""
    return "n" * (236 - len(windows_path(folder))) + ".bmp"


class FullDisk:
    """A 256 KiB tmpfs on the case's folder: room for four 160x120 RGB24 stills, part of a fifth."""

    def __init__(self, test, folder):
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0777", "framekeep-e2e", folder],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            test.skipTest(f"cannot mount a tmpfs (needs root): {mounted.stderr.strip()}")
        self.folder = folder

    def close(self):
        subprocess.run(["umount", self.folder], check=True)


class RunOutcomeTest(unittest.TestCase):
    """Success means the files are there: after the run every still is read back, and what the
    exit code and the list say matches the folder."""

    def make(self, folder, *names):
        for name in names:
            with open(os.path.join(folder, name), "w") as f:
                f.write("kept\n")

    # name, preparation of the folder, OUT (or a function of the folder), options, exit code,
    # numbers of the stills listed, {number: what stderr says of that still, LEAF standing for
    # its file name}, files of the folder afterwards (None: the stills listed and the ones named).
    # Stills are 64x48 YUY2.
    CASES = [
        ("a folder in the way of a still", lambda t, f: os.mkdir(os.path.join(f, "q_1.bmp")), "q.bmp",
         ["--count", "3"], NOT_WRITABLE, [0, 2], {1: r"LEAF: a folder of that name is in the way"}, None),
        ("a name too long for its run", None, long_name, ["--count", "12", "--size", "16x16"], NOT_WRITABLE,
         list(range(10)), {n: rf"number {n} of .*n\.bmp: its numbered name does not fit in 260 characters"
                           for n in (10, 11)}, [f"_{i}.bmp" for i in range(10)]),
        ("no-overwrite refuses before running", lambda t, f: t.make(f, "n.bmp"), "n.bmp", ["--no-overwrite"],
         NOT_WRITABLE, [], {}, ["n.bmp"]),
        ("no-overwrite finds any file of the run", lambda t, f: t.make(f, "n_12.bmp"), "n.bmp",
         ["--count", "20", "--no-overwrite"], NOT_WRITABLE, [], {}, ["n_12.bmp"]),
        ("no-overwrite ignores files of no run's name", lambda t, f: t.make(f, "n_3.bmp", "n_x.bmp", "n.bmp"), "n.bmp",
         ["--count", "3", "--no-overwrite"], OK, [0, 1, 2], {},
         ["n.bmp", "n_0.bmp", "n_1.bmp", "n_2.bmp", "n_3.bmp", "n_x.bmp"]),
        ("an existing still is replaced", lambda t, f: t.make(f, "r.bmp"), "r.bmp", [], OK, [0], {}, None),
        ("a timeout before any still leaves no file", None, "t.bmp", ["--count", "2", "--delay", "60", "--timeout", "0.5"],
         TIMEOUT, [], {}, []),
    ]

    def stills(self, folder, out, count, numbers):
        stem = out if count == 1 else out[:-4]
        return [os.path.join(folder, out if count == 1 else f"{stem}_{i}.bmp") for i in numbers]

    def test_exit_code_list_and_folder_agree(self):
        for name, prepare, out, options, code, good, bad, left in self.CASES:
            with self.subTest(name):
                folder = fresh_dir("outcome-" + name.replace(" ", "-"))
                if prepare:
                    prepare(self, folder)
                before = {}
                for n in os.listdir(folder):
                    if os.path.isfile(os.path.join(folder, n)):
                        with open(os.path.join(folder, n), "rb") as f:
                            before[n] = f.read()
                out_name = out(folder) if callable(out) else out
                count = int(options[options.index("--count") + 1]) if "--count" in options else 1
                size = [] if "--size" in options else ["--size", "64x48"]
                result = framekeep("snap", windows_path(os.path.join(folder, out_name)), *options, *size)
                self.assertEqual(result.returncode, code, result.stderr)
                width = 16 if "16x16" in options else 64
                self.assertEqual(listed(result), self.stills(folder, out_name, count, good))
                for path in listed(result):
                    read_bitmap(self, path, width, 16 if width == 16 else 48, 24)
                for number, words in bad.items():
                    leaf = os.path.basename(self.stills(folder, out_name, count, [number])[0])
                    self.assertRegex(result.stderr, "still failed: .*" + words.replace("LEAF", re.escape(leaf)))
                if left is None:
                    left = [os.path.basename(p) for p in self.stills(folder, out_name, count, good + list(bad))]
                elif left and left[0].startswith("_"):
                    left = [out_name[:-4] + suffix for suffix in left]
                self.assertEqual(sorted(os.listdir(folder)), sorted(left))
                # A refused run leaves what was there untouched.
                if code == NOT_WRITABLE and not good and not bad:
                    for n, data in before.items():
                        with open(os.path.join(folder, n), "rb") as f:
                            self.assertEqual(f.read(), data, n)

    def test_a_full_disk_fails_the_stills_it_cut(self):
        folder = fresh_dir("outcome-full-disk")
        disk = FullDisk(self, folder)
        try:
            result = framekeep("snap", windows_path(os.path.join(folder, "s.bmp")), "--count", "6",
                               "--format", "rgb24", "--size", "160x120")
            self.assertEqual(result.returncode, NOT_WRITABLE, result.stderr)
            good = listed(result)
            self.assertEqual(good, [os.path.join(folder, f"s_{i}.bmp") for i in range(4)])
            for path in good:
                read_bitmap(self, path, 160, 120, 24)
            # The filter's own error for each, from its still event. What s_5 holds depends on
            # whether s_4 had been discarded (its space freed) before s_5 was written.
            self.assertRegex(result.stderr, r"s_4\.bmp: cut short: 16384 of 57654 bytes; the filter: .*\(0x80070070\)")
            self.assertRegex(result.stderr,
                             r"s_5\.bmp: (empty|cut short: \d+ of 57654 bytes); the filter: .*\(0x80070070\)")
            self.assertIn("4 of 6 stills written; 2 failed", result.stderr)
        finally:
            disk.close()

    def hold(self, path, sharing):
        """Another program holding path open for reading (FileHolder), until release()."""
        holder = subprocess.Popen([WINE, HOLDER, windows_path(path), sharing], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = holder.stdout.readline()
        self.assertEqual(line.strip(), b"held", f"the holder did not hold {path}")
        return holder

    def release(self, holder):
        holder.stdin.close()
        holder.wait(timeout=30)

    # A file of the last run held open by another program when the next run starts: read
    # sharing only (an image viewer), and with delete sharing too (an indexer), for a run of
    # consecutive frames and for --interval.
    # name, sharing, options
    HELD = [
        ("a run, read sharing", "read", ["--count", "3"]),
        ("an interval run, read sharing", "read", ["--count", "3", "--interval", "0.05"]),
        ("a run, read and delete sharing", "read-delete", ["--count", "3"]),
        ("an interval run, read and delete sharing", "read-delete", ["--count", "3", "--interval", "0.05"]),
    ]

    def test_a_held_file_of_the_last_run_is_never_listed(self):
        for name, sharing, options in self.HELD:
            with self.subTest(name):
                folder = fresh_dir("outcome-held-" + name.replace(" ", "-").replace(",", ""))
                out = os.path.join(folder, "a.bmp")
                args = ["snap", windows_path(out), "--size", "64x48", *options]
                first = framekeep(*args)
                self.assertEqual(len(still_paths(self, first, 3)), 3)
                before = {}
                for n in os.listdir(folder):
                    with open(os.path.join(folder, n), "rb") as f:
                        before[n] = f.read()
                holder = self.hold(os.path.join(folder, "a_1.bmp"), sharing)
                try:
                    result = framekeep(*args)
                finally:
                    self.release(holder)
                self.assertEqual(result.returncode, NOT_WRITABLE, result.stderr)
                self.assertRegex(result.stderr, r"a_1\.bmp exists and cannot be replaced")
                # Refused before it wrote anything: nothing listed, the last run's files as they were.
                self.assertEqual(result.stdout, "")
                for n, data in before.items():
                    with open(os.path.join(folder, n), "rb") as f:
                        self.assertEqual(f.read(), data, n)

    def test_a_file_held_during_an_interval_run_fails_its_still(self):
        # The pattern plays in real time: still 1 is asked for 2 s after still 0, by which time
        # another program has made its file and holds it with read sharing only, so the still,
        # written under the run's own name, cannot be committed over it; the holder's file stays
        # as it was, and the others are written.
        folder = fresh_dir("outcome-held-during")
        out = os.path.join(folder, "i.bmp")
        process = subprocess.Popen([WINE, FRAMEKEEP, "snap", "--module", windows_path(MODULE), windows_path(out),
                                    "--size", "64x48", "--count", "3", "--interval", "2"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = b""
        while b"1 of 3" not in seen:
            ready, _, _ = select.select([process.stderr], [], [], 30)
            self.assertTrue(ready, seen)
            chunk = os.read(process.stderr.fileno(), 4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        holder = self.hold(os.path.join(folder, "i_1.bmp"), "read")
        with open(os.path.join(folder, "i_1.bmp"), "rb") as f:
            held = f.read()
        try:
            stdout, stderr = process.communicate(timeout=60)
        finally:
            self.release(holder)
        stderr = (seen + stderr).decode("utf-8", "replace")
        self.assertEqual(process.returncode, NOT_WRITABLE, stderr)
        self.assertRegex(stderr, r"still failed: .*i_1\.bmp: another program holds it open")
        with open(os.path.join(folder, "i_1.bmp"), "rb") as f:
            self.assertEqual(f.read(), held)
        paths = [linux_path(line) for line in stdout.decode("utf-8").splitlines() if line.strip()]
        self.assertEqual(paths, [os.path.join(folder, "i_0.bmp"), os.path.join(folder, "i_2.bmp")])
        self.assertEqual(sorted(os.listdir(folder)), ["i_0.bmp", "i_1.bmp", "i_2.bmp"])
        for path in paths:
            read_bitmap(self, path, 64, 48, 24)
        self.assertIn("2 of 3 stills written; 1 failed", stderr)

    # Ctrl-C as a terminal sends it: SIGINT to the Wine process, which Wine turns into the
    # console's CTRL_C_EVENT.
    # name, options, the stderr text to wait for before the signal, at least that many stills
    INTERRUPTS = [
        ("during a run", ["--count", "100000", "--size", "16x16"], "  3 of 100000", 3),
        ("before the first still", ["--count", "5", "--size", "16x16", "--delay", "60"], "-> FrameKeep", 0),
    ]

    def test_ctrl_c_stops_lists_and_exits_with_its_own_code(self):
        for name, options, wait_for, at_least in self.INTERRUPTS:
            with self.subTest(name):
                folder = fresh_dir("outcome-ctrl-c-" + name.replace(" ", "-"))
                out = os.path.join(folder, "c.bmp")
                process = subprocess.Popen([WINE, FRAMEKEEP, "snap", "--module", windows_path(MODULE), windows_path(out),
                                            "--timeout", "60", *options],
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                seen = b""
                while wait_for.encode() not in seen:
                    ready, _, _ = select.select([process.stderr], [], [], 30)
                    self.assertTrue(ready, f"no {wait_for!r} within 30 s: {seen!r}")
                    chunk = os.read(process.stderr.fileno(), 4096)
                    self.assertTrue(chunk, f"framekeep ended early: {seen!r}")
                    seen += chunk
                process.send_signal(signal.SIGINT)
                stdout, stderr = process.communicate(timeout=30)
                stderr = (seen + stderr).decode("utf-8", "replace")
                self.assertEqual(process.returncode, INTERRUPTED, stderr)
                self.assertIn("interrupted by Ctrl-C", stderr)
                paths = [linux_path(line) for line in stdout.decode("utf-8").splitlines() if line.strip()]
                self.assertGreaterEqual(len(paths), at_least)
                self.assertEqual(paths, [os.path.join(folder, f"c_{i}.bmp") for i in range(len(paths))])
                for path in paths:
                    read_bitmap(self, path, 16, 16, 24)
                # Nothing else: no still left half-written, no empty trial file.
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in paths))


class InterruptTest(unittest.TestCase):
    """Ctrl-C (SIGINT to the Wine process, which Wine turns into CTRL_C_EVENT) wherever framekeep is:
    honoured within about a second, exit 9, and what is listed is written; a second Ctrl-C ends it
    at once."""

    def start(self, *args):
        return subprocess.Popen([WINE, FRAMEKEEP, "snap", *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def wait_for(self, process, stream, text, seen):
        """Reads stream until text is in it; seen collects both streams' bytes."""
        while text not in seen[stream]:
            ready, _, _ = select.select([process.stdout, process.stderr], [], [], 60)
            self.assertTrue(ready, f"no {text!r} within 60 s: {seen!r}")
            for pipe in ready:
                chunk = os.read(pipe.fileno(), 65536)
                self.assertTrue(chunk, f"framekeep ended before {text!r}: {seen!r}")
                seen["out" if pipe is process.stdout else "err"] += chunk

    def finish(self, process, seen):
        stdout, stderr = process.communicate(timeout=60)
        return (process.returncode, (seen["out"] + stdout).decode("utf-8", "replace"),
                (seen["err"] + stderr).decode("utf-8", "replace"))

    # name, how many Ctrl-C, the words on stderr. The module takes a minute to serve its class
    # object, inside the graph's building.
    WHILE_BUILDING = [
        ("one Ctrl-C", 1, r"interrupted by Ctrl-C while building the graph: ended after 1 s"),
        ("a second Ctrl-C", 2, r"interrupted again by Ctrl-C: ended at once"),
    ]

    def test_ctrl_c_while_the_graph_is_built(self):
        for name, signals, words in self.WHILE_BUILDING:
            with self.subTest(name):
                folder = fresh_dir("interrupt-building-" + name.replace(" ", "-"))
                process = self.start(windows_path(os.path.join(folder, "b.bmp")), "--module", windows_path(SLOW_MODULE))
                seen = {"out": b"", "err": b""}
                self.wait_for(process, "err", b"slow module: serving the class object", seen)
                sent = time.monotonic()
                for _ in range(signals):
                    process.send_signal(signal.SIGINT)
                    time.sleep(0.1)
                code, out, err = self.finish(process, seen)
                # Well before the module's minute is up (a bound against a hang, not a speed target).
                self.assertLess(time.monotonic() - sent, 20, err)
                self.assertEqual(code, INTERRUPTED, err)
                self.assertRegex(err, words)
                self.assertEqual(out, "")
                self.assertEqual(os.listdir(folder), [])

    def test_a_graph_that_does_not_build_within_the_timeout_ends_the_run(self):
        # The same minute-long module, no Ctrl-C: the run's timeout bounds the building too.
        folder = fresh_dir("timeout-building")
        started = time.monotonic()
        result = subprocess.run([WINE, FRAMEKEEP, "snap", windows_path(os.path.join(folder, "b.bmp")), "--module",
                                 windows_path(SLOW_MODULE), "--timeout", "2"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=60)
        self.assertLess(time.monotonic() - started, 30, result.stderr)  # a bound against a hang
        self.assertEqual(result.returncode, TIMEOUT, result.stderr)
        # The user's timeout may be shorter than a graph needs: said so, not blamed on the system.
        self.assertIn("timed out after 2 s while building the graph (--timeout: ", result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(os.listdir(folder), [])

    def test_ctrl_c_while_the_stills_are_read_back(self):
        # Thousands of tiny stills from a file, each read back and committed as the filter
        # finishes it; the Ctrl-C comes with the first still listed, while others are finished
        # and waiting to be read back. What is listed is exactly what the folder holds: the rest
        # are rolled back, no name of the run's own is left.
        folder = fresh_dir("interrupt-read-back")
        clip = os.path.join(folder, "tiny.avi")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=4x2:rate=1000", "-frames:v", "30000", "-c:v", "rawvideo",
               "-pix_fmt", "yuyv422", clip)
        stills = os.path.join(folder, "stills")
        os.makedirs(stills)
        process = self.start("--module", windows_path(MODULE), windows_path(os.path.join(stills, "r.bmp")),
                             "--source", windows_path(clip), "--count", "1000000", "--timeout", "8")
        seen = {"out": b"", "err": b""}
        self.wait_for(process, "out", b"\n", seen)
        process.send_signal(signal.SIGINT)
        code, out, err = self.finish(process, seen)
        self.assertEqual(code, INTERRUPTED, err)
        self.assertRegex(err, r"interrupted by Ctrl-C: \d+ of 1000000 stills written")
        paths = [linux_path(line) for line in out.splitlines() if line.strip()]
        self.assertGreater(len(paths), 0)
        self.assertEqual(paths, [os.path.join(stills, f"r_{i}.bmp") for i in range(len(paths))])
        self.assertEqual(sorted(os.listdir(stills)), sorted(os.path.basename(p) for p in paths))
        for path in paths[:50] + paths[-50:]:
            read_bitmap(self, path, 4, 2, 24)

def folder_bytes(folder):
    """Every file of folder (its own names only), with its bytes; a folder as None."""
    contents = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            contents[name] = None
        else:
            with open(path, "rb") as f:
                contents[name] = f.read()
    return contents


def run_own(out_leaf):
    """The names a run of OUT writes under before it commits a still (a dot, OUT, fk, the pid in
    eight hex digits, the number, .bmp or .part)."""
    return re.compile(r"^\.%s\.fk[0-9a-f]{8}(_\d+)?\.(bmp|part)$" % re.escape(out_leaf))


class FolderChecks:
    """The folder before and after a run, compared byte for byte."""

    @staticmethod
    def user_files(folder, *names):
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(f"the user's {name}\n".encode())

    def check_listed(self, paths):
        for path in paths:
            # A still of hundreds of MB: its headers (read_bitmap's checks are the size's).
            if os.path.getsize(path) > 100 << 20:
                with open(path, "rb") as f:
                    head = f.read(54)
                self.assertEqual(head[:2], b"BM", path)
                self.assertEqual(struct.unpack_from("<I", head, 2)[0], os.path.getsize(path), path)
                continue
            with Image.open(path) as image:
                image.load()
                self.assertIn(image.format, ("BMP", "PNG", "JPEG"), path)

    def check_folder(self, before, after, paths, out_leaf, leftovers=False, removed=()):
        """What changed is what was listed (and removed, the leftovers named); with leftovers, the
        only other names are the run's own, which are then left out of the comparison."""
        own = run_own(out_leaf)
        left = sorted(n for n in after if own.match(n) and n not in before)
        if leftovers:
            after = {n: data for n, data in after.items() if n not in left}
        else:
            self.assertEqual(left, [], "names of the run's own left behind")
        changed = {n for n in set(before) | set(after) if before.get(n) != after.get(n)}
        self.assertEqual(changed, {os.path.basename(p) for p in paths} | set(removed))
        for name in removed:
            self.assertNotIn(name, after)
        self.check_listed(paths)
        return left


class TransactionTest(FolderChecks, unittest.TestCase):
    """However a run ends, every file under its names is either untouched or replaced whole by a
    still it listed, and nothing else in the folder changes: the folder is compared byte for byte
    before and after, and what changed is exactly what was listed. No name of the run's own is
    left, but by a kill, whose leftovers the next run of the same OUT removes."""

    def snap(self, folder, out_leaf, options, action=None, env=None):
        """Runs a snap of folder/out_leaf; action(process, seen) meets it while it runs. The exit
        code, the Linux paths listed and stderr."""
        args = ["snap", windows_path(os.path.join(folder, out_leaf)), *options]
        if "--module" not in options:
            args[1:1] = ["--module", windows_path(MODULE)]
        process = subprocess.Popen([WINE, FRAMEKEEP, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})))
        seen = {"out": b"", "err": b""}
        if action:
            action(self, process, seen, folder)
        stdout, stderr = process.communicate(timeout=180)
        out = (seen["out"] + stdout).decode("utf-8", "replace")
        err = (seen["err"] + stderr).decode("utf-8", "replace")
        if process.returncode == 1 and not out and not err:
            self.skipTest("Wine did not start framekeep (exit 1, nothing printed)")
        return process.returncode, [linux_path(line) for line in out.splitlines() if line.strip()], err

    def read(self, process, seen, stream, text, seconds=60):
        """Reads both pipes until text is on stream."""
        deadline = time.monotonic() + seconds
        while text not in seen[stream]:
            ready, _, _ = select.select([process.stdout, process.stderr], [], [], max(0.0, deadline - time.monotonic()))
            self.assertTrue(ready, f"no {text!r} within {seconds} s: {seen!r}")
            for pipe in ready:
                chunk = os.read(pipe.fileno(), 65536)
                self.assertTrue(chunk, f"framekeep ended before {text!r}: {seen!r}")
                seen["out" if pipe is process.stdout else "err"] += chunk

    @staticmethod
    def interrupt_on(stream, text, signals=1, kill=False):
        def action(test, process, seen, folder):
            test.read(process, seen, stream, text.encode())
            for _ in range(signals):
                process.send_signal(signal.SIGKILL if kill else signal.SIGINT)
                time.sleep(0.05)
        return action

    @staticmethod
    def interrupt_while_growing(leaf_pattern):
        """SIGINT once a file of the run's own whose name matches has some bytes, not all."""
        def action(test, process, seen, folder):
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                for name in os.listdir(folder):
                    if re.match(leaf_pattern, name):
                        try:
                            size = os.path.getsize(os.path.join(folder, name))
                        except OSError:
                            continue
                        if 0 < size < 805306422:
                            process.send_signal(signal.SIGINT)
                            return
                test.assertIsNone(process.poll(), "framekeep ended before the still was half-written")
                time.sleep(0.005)
            test.fail("the still never grew")
        return action

    def hold_file(self, sharing):
        def prepare(test, folder):
            holder = subprocess.Popen([WINE, HOLDER, windows_path(os.path.join(folder, "s_1.bmp")), sharing],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            test.assertEqual(holder.stdout.readline().strip(), b"held")

            def release():
                holder.stdin.close()
                holder.wait(timeout=30)
            test.addCleanup(release)
        return prepare

    @staticmethod
    def immutable(test, folder):
        path = os.path.join(folder, "s_1.bmp")
        made = subprocess.run(["chattr", "+i", path], capture_output=True, text=True)
        if made.returncode != 0:
            test.skipTest(f"cannot make a file immutable (chattr needs root and ext4): {made.stderr.strip()}")
        test.addCleanup(subprocess.run, ["chattr", "-i", path])

    # name, preparation (function of the test and the folder) and the user's files made first,
    # OUT, options, what meets the run while it goes, exit code, the stills listed (a list of
    # numbers, or at least that many from 0), the words on stderr.
    def cases(self):
        yuy2 = windows_path(Clip.get("yuy2").path)
        small = ["--size", "64x48"]
        three_png = ("s_0.png", "s_1.png", "s_2.png")
        three_bmp = ("s_0.bmp", "s_1.bmp", "s_2.bmp")
        return [
            ("done: every still replaced, a user's .part and .bmp untouched", None,
             three_png + ("s.png.part", "s_1.png.part", "s.png.bmp", "s.png_0.bmp"), "s.png", ["--count", "3", *small], None,
             OK, [0, 1, 2], r"3 of 3 stills written"),
            ("the stream ended before any still", None, ("s.bmp",), "s.bmp", ["--source", yuy2, "--delay", "5"], None,
             STREAM_ENDED, [], r"the stream ended with 0 of 1"),
            ("the stream ended part way", None, three_bmp, "s.bmp", ["--source", yuy2, "--count", "10"], None,
             STREAM_ENDED, [0, 1, 2, 3, 4], r"the stream ended with 5 of 10"),
            ("a timeout before any still", None, ("s.bmp",), "s.bmp", ["--delay", "5", "--timeout", "1", *small], None,
             TIMEOUT, [], r"timeout: 0 of 1"),
            ("a timeout part way", None, three_png, "s.png", ["--count", "3", "--interval", "2", "--timeout", "1.5", *small],
             None, TIMEOUT, [0], r"timeout: 1 of 3"),
            ("Ctrl-C while the graph is built", None, ("s.bmp",), "s.bmp", ["--module", windows_path(SLOW_MODULE)],
             self.interrupt_on("err", "slow module: serving the class object"), INTERRUPTED, [],
             r"interrupted by Ctrl-C while building the graph"),
            ("Ctrl-C while the graph runs", None, three_bmp, "s.bmp", ["--count", "100000", "--size", "16x16"],
             self.interrupt_on("err", "  3 of 100000"), INTERRUPTED, 3, r"interrupted by Ctrl-C: \d+ of 100000"),
            ("Ctrl-C while PNG stills are read back and encoded", None, three_png + ("s.png.part",), "s.png",
             ["--count", "1000", "--size", "1920x1080"], self.interrupt_on("out", "\n"), INTERRUPTED, 1,
             r"interrupted by Ctrl-C: \d+ of 1000"),
            ("held open with read sharing", self.hold_file("read"), three_bmp, "s.bmp", ["--count", "3", *small], None,
             NOT_WRITABLE, [], r"s_1\.bmp exists and cannot be replaced: another program holds it open"),
            ("held open with read and delete sharing", self.hold_file("read-delete"), three_bmp, "s.bmp",
             ["--count", "3", *small], None, NOT_WRITABLE, [],
             r"s_1\.bmp exists and cannot be replaced: another program holds it open"),
            ("read-only", lambda t, f: os.chmod(os.path.join(f, "s_1.bmp"), 0o444), three_bmp, "s.bmp",
             ["--count", "3", *small], None, NOT_WRITABLE, [], r"s_1\.bmp exists and cannot be replaced: it is read-only"),
            # The system finds a name without case in any script: the run's rename would replace it.
            ("read-only, OUT's letters in another case", lambda t, f: os.chmod(os.path.join(f, "Кадр_1.bmp"), 0o444),
             ("Кадр_0.bmp", "Кадр_1.bmp", "Кадр_2.bmp"), "кадр.bmp", ["--count", "3", *small], None, NOT_WRITABLE, [],
             r"Кадр_1\.bmp exists and cannot be replaced: it is read-only"),
            ("its deletion denied", self.immutable, three_bmp, "s.bmp", ["--count", "3", *small], None, NOT_WRITABLE,
             [0, 2], r"still failed: .*s_1\.bmp: access to it is denied"),
            ("a folder in the way", lambda t, f: os.mkdir(os.path.join(f, "s_1.png")), ("s_0.png", "s_2.png"), "s.png",
             ["--count", "3", *small], None, NOT_WRITABLE, [0, 2], r"still failed: .*s_1\.png: a folder of that name is in the way"),
            ("--no-overwrite", None, ("s_2.bmp",), "s.bmp", ["--count", "3", "--no-overwrite", *small], None, NOT_WRITABLE,
             [], r"not overwritten \(--no-overwrite\): .*s_2\.bmp exists"),
        ]

    def test_every_ending_leaves_the_users_files_whole(self):
        for name, prepare, users, out_leaf, options, action, code, good, words in self.cases():
            with self.subTest(name):
                folder = fresh_dir("transaction-" + re.sub(r"[^a-z0-9]+", "-", name.lower()))
                self.user_files(folder, *users)
                if prepare:
                    prepare(self, folder)
                before = folder_bytes(folder)
                result, paths, err = self.snap(folder, out_leaf, options, action)
                self.assertEqual(result, code, err)
                self.assertRegex(err, words)
                stem, extension = os.path.splitext(out_leaf)
                count = int(options[options.index("--count") + 1]) if "--count" in options else 1
                if isinstance(good, int):
                    self.assertGreaterEqual(len(paths), good, err)
                    good = list(range(len(paths)))
                names = [out_leaf if count == 1 else f"{stem}_{i}{extension}" for i in good]
                self.assertEqual(paths, [os.path.join(folder, n) for n in names], err)
                # The progress line counts the stills committed, in OUT's format, and no other.
                progress = [int(k) for k in re.findall(r"^\s+(\d+) of \d+$", err, re.M)]
                self.assertEqual(max(progress, default=0), len(paths), err)
                self.check_folder(before, folder_bytes(folder), paths, out_leaf)

    @staticmethod
    def crash_on(stream, text, trigger):
        """Makes the crash module's trigger file once text is on stream: the process crashes."""
        def action(test, process, seen, folder):
            test.read(process, seen, stream, text.encode())
            with open(trigger, "wb"):
                pass
        return action

    # A run ended with no chance to clean (a second Ctrl-C, a kill, a crash of the process), then
    # the next run of the same OUT: the first leaves the user's files untouched or replaced whole
    # by a still it listed, and nothing but names of its own; the second removes those. A crash
    # ends with exit 1 and says so, never 0.
    ABRUPT = [
        ("a second Ctrl-C", dict(signals=2), INTERRUPTED, None),
        ("a killed process", dict(kill=True), -signal.SIGKILL, None),
        ("a crash on a thread of a module", "crash", FAILURE, r"framekeep: crashed \(exception 0xC0000005 at "),
    ]

    def test_an_abrupt_end_leaves_only_run_own_names_which_the_next_run_removes(self):
        for name, how, code, words in self.ABRUPT:
            with self.subTest(name):
                folder = fresh_dir("transaction-abrupt-" + name.replace(" ", "-"))
                users = ("s_0.png", "s_1.png", "s_2.png", "s.png.part")
                self.user_files(folder, *users)
                # Lookalikes of the run's own names that are not: never removed.
                self.user_files(folder, ".s.png.fk12_0.bmp", ".t.png.fk0000abcd_0.bmp", "s_0.png.part")
                before = folder_bytes(folder)
                options, env = ["--count", "1000", "--size", "1920x1080"], None
                if how == "crash":
                    trigger = os.path.join(WORK, "crash-trigger")
                    if os.path.exists(trigger):
                        os.remove(trigger)
                    options += ["--module", windows_path(CRASH_MODULE)]
                    env = {"FRAMEKEEP_CRASH_FORWARD": windows_path(MODULE), "FRAMEKEEP_CRASH_TRIGGER": windows_path(trigger)}
                    action = self.crash_on("out", "\n", trigger)
                else:
                    action = self.interrupt_on("out", "\n", **how)
                result, paths, err = self.snap(folder, "s.png", options, action, env)
                self.assertEqual(result, code, err)
                if words:
                    self.assertRegex(err, words)
                self.check_folder(before, folder_bytes(folder), paths, "s.png", leftovers=True)
                again = folder_bytes(folder)
                left = sorted(n for n in again if run_own("s.png").match(n))
                result, rerun, err = self.snap(folder, "s.png", ["--count", "2", *["--size", "64x48"]])
                self.assertEqual(result, OK, err)
                self.check_folder(again, folder_bytes(folder), rerun, "s.png", removed=left)

    def test_two_runs_of_one_out_at_once_keep_each_others_names(self):
        # The second starts once the first has listed a still, while the first's bitmaps and
        # encodings wait under its own names: it must take none of them for a killed run's.
        folder = fresh_dir("transaction-two-runs-at-once")
        before = folder_bytes(folder)
        second = {}

        def beside(test, process, seen, folder):
            test.read(process, seen, "out", b"\n")
            second["result"] = test.snap(folder, "s.png", ["--count", "2", "--size", "64x48"])

        # One worker: the first run's stills wait to be encoded, a few under its names at any time.
        result, paths, err = self.snap(folder, "s.png", ["--count", "40", "--size", "1920x1080"], beside,
                                       {"FRAMEKEEP_STILL_WORKERS": "1"})
        self.assertEqual(result, OK, err)
        self.assertEqual(paths, [os.path.join(folder, f"s_{i}.png") for i in range(40)], err)
        result, beside_paths, beside_err = second["result"]
        self.assertEqual(result, OK, beside_err)
        self.assertEqual(beside_paths, [os.path.join(folder, f"s_{i}.png") for i in range(2)], beside_err)
        self.check_folder(before, folder_bytes(folder), paths, "s.png")

    # --interval without --count on the pattern (a live source): until --timeout (its planned end:
    # exit 0) or Ctrl-C (exit 9), each still listed as it is committed, while the run goes on.
    UNTIL_THE_END = [
        ("until --timeout", ["--timeout", "2"], None, OK, r"\d+ stills written in 2 s"),
        ("until Ctrl-C", [], "interrupt", INTERRUPTED, r"interrupted by Ctrl-C: \d+ stills written"),
    ]

    def test_interval_without_count_on_a_live_source(self):
        for name, options, how, code, words in self.UNTIL_THE_END:
            with self.subTest(name):
                folder = fresh_dir("transaction-interval-" + name.replace(" ", "-"))
                self.user_files(folder, "i_0.png", "i_1.png", "i_9.png")
                before = folder_bytes(folder)
                listed_early = []

                def action(test, process, seen, folder):
                    # Two stills listed while framekeep still runs.
                    test.read(process, seen, "out", b"\n", 30)
                    test.read(process, seen, "out", b"i_1.png", 30)
                    listed_early.append(process.poll() is None)
                    if how == "interrupt":
                        process.send_signal(signal.SIGINT)
                result, paths, err = self.snap(folder, "i.png", ["--interval", "0.4", "--size", "64x48", *options], action)
                self.assertEqual(result, code, err)
                self.assertRegex(err, words)
                self.assertEqual(listed_early, [True])
                self.assertGreaterEqual(len(paths), 2)
                self.assertEqual(paths, [os.path.join(folder, f"i_{i}.png") for i in range(len(paths))])
                self.assertNotIn("of", re.sub(r"framekeep: .*", "", err), "a progress line of N for a run without N")
                self.check_folder(before, folder_bytes(folder), paths, "i.png")

    def test_a_file_waits_for_its_stills_to_be_encoded(self):
        # A file decodes faster than its stills are encoded as PNG: its frames are held back while
        # 4 finished bitmaps wait besides those the pool's workers encode (one here), so the run's
        # own bitmaps on disk stay at most those and the one being written (without the hold:
        # dozens at once here, one a still of the run).
        folder = fresh_dir("transaction-backlog")
        clip = os.path.join(folder, "hd.avi")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-frames:v", "120", "-c:v", "rawvideo",
               "-pix_fmt", "yuyv422", clip)
        stills = os.path.join(folder, "stills")
        os.makedirs(stills)
        own = re.compile(r"^\.h\.png\.fk[0-9a-f]{8}_\d+\.bmp$")
        most = []

        def watch(test, process, seen, folder):
            while process.poll() is None:
                most.append(sum(1 for n in os.listdir(stills) if own.match(n)))
                time.sleep(0.01)
        os.environ["FRAMEKEEP_STILL_WORKERS"] = "1"
        try:
            result, paths, err = self.snap(stills, "h.png", ["--source", windows_path(clip), "--count", "100"], watch)
        finally:
            os.environ.pop("FRAMEKEEP_STILL_WORKERS", None)
        self.assertEqual(result, OK, err)
        self.assertEqual(len(paths), 100)
        self.assertLessEqual(max(most), 6, "bitmaps waiting at once")
        self.assertEqual(sorted(os.listdir(stills)), sorted(os.path.basename(p) for p in paths))

    def test_leftovers_of_a_killed_run_go_by_their_names_only(self):
        folder = fresh_dir("transaction-leftovers")
        self.user_files(folder, "s_0.bmp", ".s.bmp.fk0000abcd_0.bmp", ".s.bmp.fk0000abcd.part", ".S.BMP.FK0000ABCD_7.BMP",
                        ".s.bmp.fk12_0.bmp", ".s.bmp.fk0000abcd_0.png", ".t.bmp.fk0000abcd_0.bmp", "s.bmp.part",
                        ".s.bmp.fk0000abcd_0.bmp.keep")
        before = folder_bytes(folder)
        result, paths, err = self.snap(folder, "s.bmp", ["--count", "2", "--size", "64x48"])
        self.assertEqual(result, OK, err)
        self.check_folder(before, folder_bytes(folder), paths, "s.bmp",
                          removed=[".s.bmp.fk0000abcd_0.bmp", ".s.bmp.fk0000abcd.part", ".S.BMP.FK0000ABCD_7.BMP"])

    # 16384 x 16384 on the scalar kernel: 805 MB a still, written in 2 to 3 s here. Ctrl-C while
    # still 1 grows under its own name: still 0 was listed when it was committed; still 1 is
    # finished within the grace (5 s) and listed, or, with a grace of 0.3 s it outlasts, not
    # kept: its file goes once the filter lets go of it. The main thread is not held by the write
    # meanwhile (it reads the count without the filter's lock): held, it would see the
    # interrupt only once the still was finished, and commit it.
    LARGE = [
        ("finished within the grace", None, [0, 1], r"interrupted by Ctrl-C: 2 of 2 stills written"),
        ("outlasting the grace", "0.3", [0],
         r"c_1\.bmp was being written: discarded.*\n.*interrupted by Ctrl-C: 1 of 2 stills written \(number 1 was"),
    ]

    def test_a_large_still_interrupted_while_it_is_written(self):
        if not WINE.endswith("64"):
            # Measured: a 32-bit framekeep cannot hold a 16384 x 16384 frame; at 8192 x 8192 the
            # pattern takes about 25 s a frame and at 4096 x 4096 the write itself under 0.2 s.
            self.skipTest("the 64-bit build's case: no 32-bit size gives a write of a second in reasonable time")
        for name, grace, good, words in self.LARGE:
            with self.subTest(name):
                folder = fresh_dir("transaction-large-" + name.replace(" ", "-"))
                self.user_files(folder, "c_0.bmp", "c_1.bmp")
                before = folder_bytes(folder)
                os.environ["FRAMEKEEP_KERNEL"] = "scalar"
                if grace:
                    os.environ["FRAMEKEEP_INTERRUPT_GRACE"] = grace
                try:
                    result, paths, err = self.snap(folder, "c.bmp", ["--count", "2", "--size", "16384x16384",
                                                                     "--timeout", "120"],
                                                   self.interrupt_while_growing(r"^\.c\.bmp\.fk[0-9a-f]{8}_1\.bmp$"))
                finally:
                    os.environ.pop("FRAMEKEEP_KERNEL", None)
                    os.environ.pop("FRAMEKEEP_INTERRUPT_GRACE", None)
                self.assertEqual(result, INTERRUPTED, err)
                self.assertRegex(err, words)
                self.assertEqual(paths, [os.path.join(folder, f"c_{i}.bmp") for i in good], err)
                self.check_folder(before, folder_bytes(folder), paths, "c.bmp")
                for path in paths:
                    self.assertEqual(os.path.getsize(path), 805306422)
                # 1.6 GB a case: a passing case gives its disk back.
                shutil.rmtree(folder, ignore_errors=True)


class ErrorsTest(unittest.TestCase):
    """Each failure gives its exit code and says what went wrong."""

    def test_error_table(self):
        folder = fresh_dir("errors")
        out = windows_path(os.path.join(folder, "e.bmp"))
        missing = windows_path(os.path.join(folder, "missing.avi"))
        yuy2 = windows_path(Clip.get("yuy2").path)
        wav, text, unknown = map(windows_path, other_media())
        renamed, cut, audio, empty = map(windows_path, bad_files())
        os.makedirs(os.path.join(folder, "taken.bmp"), exist_ok=True)
        os.makedirs(os.path.join(folder, "taken.png"), exist_ok=True)
        cases = [
            # arguments, with --module?, exit code, message
            ([], True, USAGE, "no command"),
            (["photograph"], True, USAGE, "unknown command 'photograph'"),
            (["snap"], True, USAGE, "needs an output file"),
            (["snap", out, "--colour", "red"], True, USAGE, "unknown option '--colour'"),
            (["snap", out, "--matrix", "bt2100"], True, USAGE,
             "unknown matrix 'bt2100': use auto, bt601, bt709 or bt2020"),
            (["snap", out, "--range=tv"], True, USAGE, "unknown range 'tv': use auto, limited or full"),
            (["snap", out, "--matrix"], True, USAGE, "option --matrix needs a value"),
            (["snap", out, "--no-autorotate=yes"], True, USAGE, "option --no-autorotate takes no value"),
            (["snap", out, "extra.bmp"], True, USAGE, "unexpected argument"),
            (["snap", out, "--count"], True, USAGE, "needs a value"),
            (["snap", out, "--count", "0"], True, USAGE, "bad count"),
            (["snap", out, "--count=0"], True, USAGE, "bad count"),
            (["snap", out, "--count", "-3"], True, USAGE, "bad count"),
            (["snap", out, "--count", "2x"], True, USAGE, "bad count"),
            (["snap", out, "--format", "rgb32"], True, USAGE, "unknown format 'rgb32': use yuy2, rgb24, rgb555, mjpg or h264"),
            (["snap", out, "--format", "mjpg"], True, USAGE, "sets a capture device's compressed mode"),
            (["snap", out, "--pin", "still"], True, USAGE, "--pin chooses a pin of a capture device"),
            (["snap", out, "--source", "device:0", "--pin", "side"], True, USAGE, "unknown pin 'side'"),
            (["snap", out[:-4] + ".jpg", "--quality", "0"], True, USAGE, "bad quality"),
            (["snap", out[:-4] + ".jpg", "--quality", "101"], True, USAGE, "bad quality"),
            (["snap", out[:-4] + ".png", "--quality", "80"], True, USAGE, "--quality is for a JPEG output"),
            (["snap", out, "--size", "640"], True, USAGE, "bad size"),
            (["snap", out, "--size", "0x480"], True, USAGE, "bad size"),
            (["snap", out, "--size", "99999x2"], True, USAGE, "bad size"),
            (["snap", out, "--size", "641x480"], True, USAGE, "even width"),
            (["snap", out, "--timeout", "0"], True, USAGE, "bad timeout"),
            (["snap", out, "--timeout", "soon"], True, USAGE, "bad timeout"),
            (["snap", out, "--skip", "-1"], True, USAGE, "bad skip"),
            (["snap", out, "--delay", "-0.5"], True, USAGE, "bad delay"),
            (["snap", out, "--delay", "nan"], True, USAGE, "bad delay"),
            (["snap", out, "--interval", "0"], True, USAGE, "bad interval"),
            (["snap", out, "--at", ""], True, USAGE, "bad --at position ''"),
            (["snap", out, "--at", "1,,2"], True, USAGE, "bad --at position ''"),
            (["snap", out, "--at", "1,2,"], True, USAGE, "bad --at position ''"),
            (["snap", out, "--at", "1,-2"], True, USAGE, "bad --at position '-2'"),
            (["snap", out, "--at", "1, 2"], True, USAGE, "bad --at position ' 2'"),
            (["snap", out, "--at", "soon"], True, USAGE, "bad --at position 'soon'"),
            (["snap", out, "--at", "1e9"], True, USAGE, "bad --at position '1e9'"),
            (["snap", out, "--at", "3,1"], True, USAGE, "--at positions must ascend: '1'"),
            (["snap", out, "--at", "1,1"], True, USAGE, "--at positions must ascend: '1'"),
            (["snap", out, "--at", "1,2", "--count", "3"], True, USAGE, "--count 3 differs from the 2 --at positions"),
            (["snap", out, "--count=1", "--at", "1,2"], True, USAGE, "--count 1 differs from the 2 --at positions"),
            (["snap", out, "--at", "1,2", "--delay", "1"], True, USAGE, "--at lists the positions: it takes no --delay"),
            (["snap", out, "--interval", "1", "--at", "1,2"], True, USAGE, "it takes no --delay or --interval"),
            (["snap", out, "--no-overwrite=yes"], True, USAGE, "takes no value"),
            (["snap", out, "--source", "device:"], True, USAGE, "needs an index or a name"),
            (["snap", out[:-4]], True, USAGE, "does not end in NAME.bmp, NAME.png, NAME.jpg or NAME.jpeg"),
            (["snap", out[:-4] + ".gif"], True, USAGE, "does not end in NAME.bmp, NAME.png"),
            (["snap", out[:-5] + ".bmp"], True, USAGE, "does not end in NAME.bmp"),
            (["snap", out[:-5] + ".png"], True, USAGE, "does not end in NAME.bmp"),
            (["devices", "extra"], True, USAGE, "takes no arguments"),
            (["formats"], True, USAGE, "formats takes one device"),
            (["formats", "pattern"], True, USAGE, "formats lists a capture device"),
            (["snap", out, "--stream", "1"], True, USAGE, "--stream chooses a video stream of a file"),
            (["snap", out, "--source", yuy2, "--stream", "-1"], True, USAGE, "bad stream '-1'"),
            (["snap", out, "--source", yuy2, "--stream", "one"], True, USAGE, "bad stream 'one'"),
            (["snap", out, "--source", yuy2, "--stream", "1"], True, USAGE, r"has 1 video stream \(--stream 0\)"),
            (["streams"], True, USAGE, "streams takes one file"),
            (["streams", "device:0"], True, USAGE, "streams lists a file's video streams"),
            (["streams", missing], True, NO_SOURCE, "no such file"),
            (["streams", text], True, FORMAT, "are not of a container read here"),
            (["streams", cut], True, FORMAT, r"\(MP4/MOV\) are cut short or damaged"),
            (["snap", out, "--source", missing], True, NO_SOURCE, "no such file"),
            (["snap", out, "--source", windows_path(folder)], True, NO_SOURCE, r"not a file: .* is a folder"),
            (["snap", out, "--source", "device:0"], True, NO_SOURCE, "no such device: 0"),
            (["snap", out, "--source", "device:Front Camera"], True, NO_SOURCE, "no such device: Front Camera"),
            (["formats", "device:0"], True, NO_SOURCE, "no such device: 0"),
            (["snap", out, "--module", missing], False, NO_FILTER, "cannot load the filter module"),
            (["snap", out, "--module", wav], False, NO_FILTER, "cannot load the filter module"),
            # The four faults, each its own message; a coding the splitter hides is read from the file.
            (["snap", out, "--source", renamed], True, FORMAT, "renamed.mp4 is not a media file this system can read"),
            (["snap", out, "--source", cut], True, FORMAT, "cut.mp4 is not a media file this system can read, or it is cut short"),
            (["snap", out, "--source", audio], True, FORMAT, r"audio.mp4 has no video stream \(only 1 other stream"),
            (["snap", out, "--source", empty], True, FORMAT, r"empty.mp4 is empty \(0 bytes\)"),
            (["snap", out, "--source", wav], True, FORMAT, "tone.wav has no video stream"),
            (["snap", out, "--source", text], True, FORMAT, "notes.avi is not a media file"),
            (["snap", out, "--source", unknown], True, FORMAT,
             r"no decoder on this system turns the video of .*unknown-coding.avi \(QQQQ\) into YUY2, RGB24 or RGB555"),
            (["snap", out, "--source", yuy2, "--size", "640x480"], True, FORMAT, "does not offer any format 640x480"),
            (["snap", out, "--count", "1000", "--size", "16x16", "--timeout", "0.3"], True, TIMEOUT, "timeout"),
            (["snap", out, "--source", yuy2, "--count", "50"], True, STREAM_ENDED, "stream ended with 5 of 50"),
            (["snap", windows_path(os.path.join(folder, "no-such-folder", "e.bmp"))], True, NOT_WRITABLE,
             "file not writable"),
            (["snap", "Z:\\" + "n" * 300 + ".bmp"], True, NOT_WRITABLE, "file not writable"),
            (["snap", windows_path(os.path.join(folder, "taken.bmp"))], True, NOT_WRITABLE,
             r"file not writable: .*taken.bmp is a folder; name a file"),
            (["snap", windows_path(os.path.join(folder, "taken.png"))], True, NOT_WRITABLE,
             r"file not writable: .*taken.png is a folder; name a file"),
        ]
        for args, with_module, code, message in cases:
            with self.subTest(" ".join(a[-40:] for a in args)):
                result = framekeep(*args, module=with_module)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertRegex(result.stderr, message)
                self.assertNotRegex(result.stderr, r"%[0-9]", "a system message's insert left unfilled")
                # Which package is missing is the launcher's to say (it can ask dpkg), never a guess.
                self.assertNotIn("gstreamer1.0", result.stderr)
                if code == USAGE:
                    self.assertIn("--help", result.stderr)

    def test_a_relative_module_is_the_file_named_not_one_beside_the_program(self):
        # framekeep.exe in a folder of its own with a decoy BrFrameKeep.ax beside it (a module that
        # serves no FrameKeep filter); the real one in the current folder, named relatively.
        base = fresh_dir("module-decoy")
        app, here = os.path.join(base, "app"), os.path.join(base, "here")
        os.makedirs(app)
        os.makedirs(os.path.join(here, "sub"))
        shutil.copy(FRAMEKEEP, os.path.join(app, "framekeep.exe"))
        shutil.copy(CAMERA, os.path.join(app, "BrFrameKeep.ax"))
        shutil.copy(MODULE, os.path.join(here, "BrFrameKeep.ax"))
        shutil.copy(MODULE, os.path.join(here, "sub", "BrFrameKeep.ax"))
        for module in ("BrFrameKeep.ax", "sub\\BrFrameKeep.ax", ".\\sub\\..\\BrFrameKeep.ax"):
            with self.subTest(module):
                out = os.path.join(here, "m.bmp")
                result = subprocess.run([WINE, os.path.join(app, "framekeep.exe"), "snap", "m.bmp", "--size", "64x48",
                                         "--module", module], cwd=here, stdin=subprocess.DEVNULL, capture_output=True,
                                        encoding="utf-8", errors="replace", timeout=120)
                self.assertEqual(result.returncode, OK, result.stderr)
                self.assertEqual(result.stdout.split(), ["m.bmp"])
                read_bitmap(self, out, 64, 48, 24)
        # The decoy named by its full path is what is loaded, and refused.
        result = framekeep("snap", windows_path(os.path.join(here, "d.bmp")), "--module",
                           windows_path(os.path.join(app, "BrFrameKeep.ax")), module=False)
        self.assertEqual(result.returncode, NO_FILTER, result.stderr)
        self.assertIn("does not serve the FrameKeep filter", result.stderr)

    def test_files_written_before_a_timeout_are_listed(self):
        folder = fresh_dir("timeout")
        out = os.path.join(folder, "t.bmp")
        result = framekeep("snap", windows_path(out), "--count", "100000", "--size", "16x16", "--timeout", "0.5")
        self.assertEqual(result.returncode, TIMEOUT, result.stderr)
        paths = listed(result)
        self.assertGreater(len(paths), 0)
        self.assertEqual(paths, [os.path.join(folder, f"t_{i}.bmp") for i in range(len(paths))])
        for path in paths:
            read_bitmap(self, path, 16, 16, 24)


class CommandsTest(unittest.TestCase):
    def test_help_explains_every_option_and_exit_code(self):
        result = framekeep("--help")
        self.assertEqual(result.returncode, OK, result.stderr)
        for word in ["snap", "devices", "formats", "--count", "--source", "--format", "--size", "--skip", "--delay",
                     "--interval", "--at", "--timeout", "--no-overwrite", "--module", "pattern", "device:N", "device:NAME",
                     "yuy2", "rgb24", "rgb555", "is replaced whole", "Ctrl-C", "--pin", "capture", "preview", "still",
                     "--quality", "mjpg", "h264", "OUT.png", "--matrix", "--range", "bt601", "bt709", "bt2020",
                     "--no-autorotate", "limited", "full", "JPEG-coded", "streams FILE", "--stream", "what the file tags"]:
            self.assertIn(word, result.stdout)
        for code in range(10):
            self.assertRegex(result.stdout, rf"\n  {code}  \w")

    def test_version_names_the_product_version_and_bitness(self):
        result = framekeep("--version")
        self.assertEqual(result.returncode, OK, result.stderr)
        bits = 32 if os.path.basename(WINE) == "wine" else 64
        self.assertEqual(result.stdout.strip(), f"framekeep {PRODUCT_VERSION} ({bits}-bit)")

    def test_the_manifest_runs_it_as_invoker_on_the_systems_it_names(self):
        manifests = pe_resources(FRAMEKEEP, 24)
        # One, under the id the loader reads for a program (CREATEPROCESS_MANIFEST_RESOURCE_ID).
        self.assertEqual(sorted(manifests), [1])
        import xml.etree.ElementTree as tree
        root = tree.fromstring(manifests[1])
        v1, v3, compat = ("{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}",
                          "{urn:schemas-microsoft-com:compatibility.v1}")
        identity = root.find(v1 + "assemblyIdentity")
        bits = 32 if os.path.basename(WINE) == "wine" else 64
        self.assertEqual(identity.get("version"), PRODUCT_VERSION + ".0")
        self.assertEqual(identity.get("processorArchitecture"), "x86" if bits == 32 else "amd64")
        level = root.find(f"{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel")
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        systems = {s.get("Id").lower() for s in root.iter(compat + "supportedOS")}
        self.assertEqual(systems, {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                   "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"})
        # The program still starts with it: a manifest the loader refuses stops it before main.
        self.assertEqual(framekeep("--version").returncode, OK)

    def test_devices_without_cameras(self):
        result = framekeep("devices")
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertEqual(result.stdout.strip(), "no video capture devices")


class CameraTest(FolderChecks, unittest.TestCase):
    """A capture device: the test camera (the pattern source, with IAMStreamConfig), registered in
    the video input device category of the prefix for these cases and unregistered after them."""

    CODED = " (compressed: --format mjpg or h264 sets it, and a decoder of the system takes it)"
    FORMATS = ["0: YUY2 640x480, 200 fps", "1: YUY2 320x240, 200 fps", "2: RGB24 320x240 (bottom-up), 200 fps",
               "3: RGB555 160x120 (bottom-up), 200 fps", "4: YUY2 1280x720 (tagged BT.601 limited range), 200 fps",
               "5: YUY2 352x288 (tagged BT.709 full range), 200 fps", "6: MJPG 1280x720, 30 fps" + CODED,
               "7: MJPG 1920x1080, 30 fps" + CODED, "8: H264 1920x1080, 30 fps" + CODED,
               "still 0: YUY2 1280x960, 200 fps"]

    @classmethod
    def setUpClass(cls):
        regsvr32(CAMERA, "/u")
        assert regsvr32(CAMERA) == 0, "cannot register the test camera"

    @classmethod
    def tearDownClass(cls):
        regsvr32(CAMERA, "/u")
        # As it was found: no camera.
        assert framekeep("devices").stdout.strip() == "no video capture devices"

    def test_devices_and_formats_list_the_camera(self):
        result = framekeep("devices")
        self.assertEqual((result.returncode, result.stdout.splitlines()), (OK, ["0: FrameKeep Test Camera"]), result.stderr)
        for selector in ("device:0", "device:framekeep TEST camera", "DEVICE:0"):
            result = framekeep("formats", selector)
            self.assertEqual((result.returncode, result.stdout.splitlines()), (OK, self.FORMATS), result.stderr)

    # name, source, options, exit code, the connection stderr reports, still width, height, bits
    CASES = [
        ("the default format", "device:0", [], OK, "YUY2 640x480", 640, 480, 24),
        ("by name, rgb555 chosen", "device:FrameKeep Test Camera", ["--format", "rgb555"], OK,
         "RGB555 160x120", 160, 120, 16),
        ("format and size chosen", "device:0", ["--format", "rgb24", "--size", "320x240"], OK,
         "RGB24 320x240", 320, 240, 24),
        ("size alone: the first format of that size", "device:0", ["--size", "320x240"], OK, "YUY2 320x240", 320, 240, 24),
        ("after a delay and a skip", "device:0", ["--format", "rgb24", "--delay", "0.1", "--skip", "10"], OK,
         "RGB24 320x240", 320, 240, 24),
        ("a size it does not offer", "device:0", ["--size", "800x600"], FORMAT, None, 0, 0, 0),
        ("a format it does not offer at that size", "device:0", ["--size", "640x480", "--format", "rgb24"], FORMAT,
         None, 0, 0, 0),
    ]

    def test_a_graph_error_keeps_the_users_files(self):
        # The camera fails after 4 frames (FRAMEKEEP_TEST_CAMERA_FAIL_AFTER): the graph stops on
        # the error; the stills taken before it replaced the user's files, the rest are as they were.
        folder = fresh_dir("camera-graph-error")
        self.user_files(folder, *[f"g_{i}.bmp" for i in range(5)])
        before = folder_bytes(folder)
        os.environ["FRAMEKEEP_TEST_CAMERA_FAIL_AFTER"] = "4"
        try:
            result = framekeep("snap", windows_path(os.path.join(folder, "g.bmp")), "--source", "device:0", "--count", "5",
                               "--interval", "0.001", "--timeout", "30")
        finally:
            del os.environ["FRAMEKEEP_TEST_CAMERA_FAIL_AFTER"]
        self.assertEqual(result.returncode, FAILURE, result.stderr)
        self.assertRegex(result.stderr, r"the graph stopped on an error with \d of 5 stills written")
        paths = listed(result)
        self.assertEqual(paths, [os.path.join(folder, f"g_{i}.bmp") for i in range(len(paths))])
        self.assertLess(len(paths), 5)
        self.check_folder(before, folder_bytes(folder), paths, "g.bmp")

    def test_stills_from_the_camera_in_the_format_chosen(self):
        for name, source, options, code, connection, width, height, bits in self.CASES:
            with self.subTest(name):
                folder = fresh_dir("camera-" + name.replace(" ", "-").replace(",", ""))
                result = framekeep("snap", windows_path(os.path.join(folder, "cam.bmp")), "--source", source,
                                   "--count", "3", *options)
                self.assertEqual(result.returncode, code, result.stderr)
                if code != OK:
                    self.assertIn("does not offer", result.stderr)
                    self.assertEqual(os.listdir(folder), [])
                    continue
                self.assertIn(f"-> FrameKeep, {connection}", result.stderr)
                stills = [read_bitmap(self, p, width, height, bits) for p in still_paths(self, result, 3)]
                for a, b in itertools.combinations(range(3), 2):
                    self.assertNotEqual(stills[a], stills[b], f"{name}: stills {a} and {b} are the same")


    def test_pins_by_category(self):
        # --pin still: the camera's still pin sends a 1280x960 picture (larger than any capture
        # format) once per trigger, and nothing untriggered: each still is one trigger's frame.
        # After a skip the device is triggered again for each frame let pass.
        for count, extra in ((1, []), (3, []), (2, ["--skip", "2"])):
            with self.subTest(f"still pin, {count} {extra}"):
                folder = fresh_dir(f"camera-still-{count}-{len(extra)}")
                result = framekeep("snap", windows_path(os.path.join(folder, "s.png")), "--source", "device:0",
                                   "--pin", "still", "--count", str(count), "--timeout", "20", *extra)
                self.assertIn("-> FrameKeep, YUY2 1280x960", result.stderr)
                paths = still_paths(self, result, count)
                stills = []
                for path in paths:
                    with Image.open(path) as image:
                        self.assertEqual((image.format, image.size), ("PNG", (1280, 960)), path)
                        stills.append(list(image.getdata()))
                for a, b in itertools.combinations(range(count), 2):
                    self.assertNotEqual(stills[a], stills[b], f"stills {a} and {b} are the same")
        # --pin capture is the default, found by its category: the camera's first pin is its preview
        # pin, from which no still would ever come.
        folder = fresh_dir("camera-capture-pin")
        result = framekeep("snap", windows_path(os.path.join(folder, "c.bmp")), "--source", "device:0",
                           "--pin", "CAPTURE", "--size", "320x240")
        self.assertIn("-> FrameKeep, YUY2 320x240", result.stderr)
        read_bitmap(self, still_paths(self, result, 1)[0], 320, 240, 24)
        # --pin preview: its samples carry no time stamps, so the filter would never take one.
        folder = fresh_dir("camera-preview-pin")
        result = framekeep("snap", windows_path(os.path.join(folder, "p.bmp")), "--source", "device:0", "--pin", "preview")
        self.assertEqual(result.returncode, FORMAT, result.stderr)
        self.assertIn("preview pin of the device FrameKeep Test Camera sends samples without time stamps", result.stderr)
        self.assertIn("use --pin capture", result.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_a_switch_to_a_type_the_filter_refuses_ends_the_run_at_once(self):
        # The camera turns to RGB32 at its third frame (a type attached to that sample), as a driver
        # changing format would. The filter tells the graph; the run ends then, exit 5 naming the
        # type, well before its timeout; what was written before the switch is listed as usual.
        folder = fresh_dir("camera-switch-rgb32")
        os.environ["FRAMEKEEP_TEST_CAMERA_SWITCH"] = "RGB32"
        try:
            started = time.monotonic()
            result = framekeep("snap", windows_path(os.path.join(folder, "s.bmp")), "--source", "device:0",
                               "--size", "320x240", "--count", "10", "--timeout", "90")
            elapsed = time.monotonic() - started
        finally:
            del os.environ["FRAMEKEEP_TEST_CAMERA_SWITCH"]
        self.assertEqual(result.returncode, FORMAT, result.stderr)
        self.assertIn("the source sent RGB32 320x240 (bottom-up), a format the filter does not accept", result.stderr)
        self.assertLess(elapsed, 45, "the run waited for its timeout")
        written = listed(result)
        self.assertLessEqual(len(written), 2, result.stdout)
        for path in written:
            read_bitmap(self, path, 320, 240, 24)

    def test_mjpg_modes_are_chosen(self):
        # Wine 8 has no MJPEG (nor H.264) decoder filter for the graph to insert behind a capture
        # pin (its splitter decodes such files itself), so a chosen compressed mode goes as far as
        # being set: the message names the mode set, and one the camera lacks is refused as such.
        cases = [(["--format", "mjpg", "--size", "1920x1080"], "is set to its MJPG 1920x1080 mode"),
                 (["--format", "MJPEG", "--size", "1280x720"], "is set to its MJPG 1280x720 mode"),
                 (["--format", "mjpg"], "is set to its MJPG mode"),
                 (["--format", "mjpg", "--size", "640x480"], "does not offer MJPG 640x480"),
                 (["--format", "h264"], "is set to its H264 mode"),
                 (["--format", "h264", "--size", "1280x720"], "does not offer H264 1280x720")]
        for options, message in cases:
            with self.subTest(" ".join(options)):
                folder = fresh_dir("camera-mjpg-" + "-".join(options))
                result = framekeep("snap", windows_path(os.path.join(folder, "m.bmp")), "--source", "device:0",
                                   *options)
                if result.returncode == OK:  # a system with an MJPEG decoder filter
                    self.assertNotIn("does not offer", message)
                    continue
                self.assertEqual(result.returncode, FORMAT, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(os.listdir(folder), [])

    # The camera's formats that declare a colour space, each other than its height would give
    # untagged: size, matrix, full range, what stderr names.
    TAGGED = [("1280x720", "bt601", False, "BT.601 limited range"), ("352x288", "bt709", True, "BT.709 full range")]

    @staticmethod
    def pattern_rows(width, height, frame, matrix, full):
        """The camera's frame as its YUY2 holds it, a bar row and a ramp row: the pattern source's
        drawing (CPatternSource DrawFrame, PackFrame) in the colour space its format declares."""
        bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
                (0, 0, 0)]
        kr, kb = MATRICES[matrix]
        luma_scale, luma_offset, chroma_scale = (255, 0, 255) if full else (219, 16, 224)
        def clamp(value):
            return min(255, max(0, int(value + 0.5)))
        rows = [[bars[((x + frame * 4) % width) * 8 // width] for x in range(width)],
                [((x * 255 // max(1, width - 1) + frame * 8) & 0xff,) * 3 for x in range(width)]]
        packed = bytearray()
        for rgb in rows:
            for x in range(0, width - 1, 2):
                ys, cb, cr = [], 0, 0
                for r, g, b in (rgb[x], rgb[x + 1]):
                    r, g, b = r / 255.0, g / 255.0, b / 255.0
                    luma = kr * r + (1 - kr - kb) * g + kb * b
                    ys.append(luma_offset + luma_scale * luma)
                    cb += 0.5 * (128 + chroma_scale * (b - luma) / (2 * (1 - kb)))
                    cr += 0.5 * (128 + chroma_scale * (r - luma) / (2 * (1 - kr)))
                packed += bytes([clamp(ys[0]), clamp(cb), clamp(ys[1]), clamp(cr)])
        return bytes(packed)

    def test_a_tagged_format_is_converted_in_the_colour_space_it_declares(self):
        """Each still of a tagged format is the reference conversion, in the declared colour space,
        of one of the camera's frames; in any other colour space it is far from every frame."""
        for size, matrix, full, named in self.TAGGED:
            for options, expect_tag in [([], True), (["--matrix", "bt601" if matrix == "bt709" else "bt709",
                                                      "--range", "limited" if full else "full"], False)]:
                with self.subTest(size=size, options=options):
                    width, height = map(int, size.split("x"))
                    folder = fresh_dir(f"camera-tagged-{size}-{len(options)}")
                    result = framekeep("snap", windows_path(os.path.join(folder, "t.bmp")), "--source", "device:0",
                                       "--size", size, "--count", "2", *options)
                    self.assertIn(f"-> FrameKeep, YUY2 {size} (tagged ", result.stderr)
                    if expect_tag:
                        self.assertIn(f"YUY2 converted as {named} (as the stream declares)", result.stderr)
                    for path in still_paths(self, result, 2):
                        pixels = read_bitmap(self, path, width, height, 24)
                        # The first bar row and the last ramp row.
                        still = pixels[:width] + pixels[(height - 1) * width:]
                        packed = [self.pattern_rows(width, height, frame, matrix, full) for frame in range(0, 64)]
                        nearest = min(largest_difference(still, yuy2_reference(rows, width, 2, matrix, full))
                                      for rows in packed)
                        if expect_tag:
                            self.assertLessEqual(nearest, 1, path)
                            # To the bit: the camera packs with the converter's own weights, so a
                            # frame's conversion is this still (a second copy of BT.709's weights,
                            # 0.2126 and 0.0722, moves full-range chroma a level).
                            self.assertTrue(any(still == yuy2_converted(rows, width, 2, matrix, full) for rows in packed),
                                            f"{path}: no frame converts to it to the bit")
                        else:
                            self.assertGreater(nearest, 10, path)


class RegisteredFilterTest(unittest.TestCase):
    """Without --module: the filter as regsvr32 registered it in the build's prefix."""

    def setUp(self):
        self.found = filter_registration()

    def tearDown(self):
        restore_filter_registration(self.found)

    def test_register_use_unregister(self):
        folder = fresh_dir("registered")
        out = os.path.join(folder, "r.bmp")
        regsvr32(MODULE, "/u")
        result = framekeep("snap", windows_path(out), module=False)
        self.assertEqual(result.returncode, NO_FILTER, result.stderr)
        self.assertIn("filter not registered", result.stderr)

        self.assertEqual(regsvr32(MODULE), 0)
        result = framekeep("snap", windows_path(out), "--count", "2", "--format", "rgb24", module=False)
        for path in still_paths(self, result, 2):
            read_bitmap(self, path, 640, 480, 24)

        self.assertEqual(regsvr32(MODULE, "/u"), 0)
        result = framekeep("snap", windows_path(out), module=False)
        self.assertEqual(result.returncode, NO_FILTER, result.stderr)


class LauncherTest(unittest.TestCase):
    """scripts/framekeep: the built framekeep.exe in the build's prefix, with Linux paths both
    ways, the filter registered when it is not, and the system's noise kept off the terminal."""

    def setUp(self):
        self.found = filter_registration()
        self.env = dict(os.environ, FRAMEKEEP_BUILD=BUILD)

    def tearDown(self):
        restore_filter_registration(self.found)

    def launch(self, *args, cwd):
        return subprocess.run([LAUNCHER, *args], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, encoding="utf-8", errors="replace", timeout=120)

    def test_a_missing_package_is_named_only_where_dpkg_shows_it_missing(self):
        folder = fresh_dir("launcher-hints")
        _, _, unknown = other_media()
        ts = CompressedClip.get("mpeg2-ts").path
        # A program stream no splitter takes, for the demuxer's hint (a broken .mpg reads as one
        # whose demuxer is missing; the hint says which package, no more).
        broken_mpg = os.path.join(folder, "broken.mpg")
        with open(broken_mpg, "w") as f:
            f.write("not a video\n" * 100)
        bits = "i386" if os.path.basename(WINE) == "wine" else "amd64"
        # dpkg-query as on a machine without GStreamer's plugins for this bitness.
        stub = os.path.join(folder, "bin")
        os.makedirs(stub)
        with open(os.path.join(stub, "dpkg-query"), "w") as f:
            f.write("#!/bin/sh\necho 'dpkg-query: no packages found' >&2\nexit 1\n")
        os.chmod(os.path.join(stub, "dpkg-query"), 0o755)
        missing = dict(self.env, PATH=stub + ":" + os.environ.get("PATH", ""))
        out = os.path.join(folder, "h.bmp")
        for name, source, env, hint in [
                ("no decoder, libav installed", unknown, self.env, None),
                ("no decoder, libav missing", unknown, missing,
                 f"gstreamer1.0-libav is not installed for {bits}: apt-get install gstreamer1.0-libav"),
                ("MPEG-PS, plugins-bad missing", broken_mpg, missing, "gstreamer1.0-plugins-bad is not installed"),
                ("MPEG-PS, plugins-bad installed", broken_mpg, self.env, None),
                ("MPEG-TS, plugins-bad installed", ts, self.env, "Wine's splitter cannot read MPEG-TS here")]:
            with self.subTest(name):
                result = subprocess.run([LAUNCHER, "snap", out, "--module", MODULE, "--source", source], cwd=folder,
                                        env=env, stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8",
                                        errors="replace", timeout=120)
                if result.returncode == OK:  # a Wine that reads MPEG-TS
                    continue
                self.assertEqual(result.returncode, FORMAT, result.stderr)
                if hint:
                    self.assertIn(hint, result.stderr)
                else:
                    self.assertNotIn("apt-get", result.stderr)
                    self.assertNotIn("gstreamer1.0", result.stderr)

    def test_linux_paths_in_and_out_and_the_filter_registered(self):
        regsvr32(MODULE, "/u")
        folder = fresh_dir("launcher")
        clip = Clip.get("yuy2")
        # name, arguments (paths relative to the folder), the files listed
        cases = [
            ("the pattern", ["snap", "p.bmp", "--count", "2", "--size", "64x48"], ["p_0.bmp", "p_1.bmp"]),
            ("a file", ["snap", "sub/f.bmp", "--source", os.path.relpath(clip.path, folder)], ["sub/f.bmp"]),
            ("options with =", ["snap", "--source=" + clip.path, "e.bmp", "--count=2"], ["e_0.bmp", "e_1.bmp"]),
            # Words, a flag and a relative module before OUT: none of them taken for it.
            ("options before OUT", ["snap", "--matrix", "bt601", "--range", "limited", "--size", "64x48", "--count", "2",
                                    "--no-overwrite", "--module", os.path.relpath(MODULE, folder), "--interval", "0.01",
                                    "--timeout", "20", "--format", "yuy2", "--skip", "1", "m.png"], ["m_0.png", "m_1.png"]),
            ("a file before OUT", ["snap", "--source", os.path.relpath(clip.path, folder), "--at", "0.1,0.2",
                                   "a.jpg", "--quality", "80"], ["a_0.jpg", "a_1.jpg"]),
        ]
        os.makedirs(os.path.join(folder, "sub"))
        for name, args, names in cases:
            with self.subTest(name):
                result = self.launch(*args, cwd=folder)
                self.assertEqual(result.returncode, OK, result.stderr)
                self.assertEqual(result.stdout.splitlines(), [os.path.join(folder, n) for n in names])
                for n in names:
                    self.assertTrue(os.path.getsize(os.path.join(folder, n)) > 54, n)
                self.assertNotIn("Z:\\", result.stderr)
        self.assertIsNotNone(filter_registration(), "the launcher did not register the filter")

    def launcher(self):
        """scripts/framekeep as a module, its drives those of a prefix without extra letters."""
        import importlib.machinery
        import importlib.util
        loader = importlib.machinery.SourceFileLoader("framekeep_launcher", LAUNCHER)
        module = importlib.util.module_from_spec(importlib.util.spec_from_loader("framekeep_launcher", loader))
        loader.exec_module(module)
        module.DRIVES = [("Z", "/")]
        return module

    def test_options_and_paths_are_found_by_framekeeps_own_table(self):
        # The table comes from framekeep.exe itself: an option it takes is never missing here.
        listing = wine(FRAMEKEEP, "--options")
        self.assertEqual(listing.returncode, OK, listing.stderr)
        table = dict(line.split() for line in listing.stdout.splitlines())
        help_text = wine(FRAMEKEEP, "--help").stdout
        self.assertEqual(sorted(table), sorted(set(re.findall(r"^  (--[a-z-]+)", help_text, re.M)) - {"--help"}))
        launcher = self.launcher()
        cwd = os.getcwd()
        here = lambda name: "Z:" + os.path.join(cwd, name).replace("/", "\\")
        # A value for each kind: what the launcher gives framekeep for it.
        values = {"flag": None, "word": ("bt601", "bt601"), "path": ("m/x.ax", here("m/x.ax")),
                  "source": ("clips/a.mp4", here("clips/a.mp4"))}
        for option, kind in table.items():
            for before in (True, False):
                for equals in (False, True) if kind != "flag" else (False,):
                    with self.subTest(option=option, before=before, equals=equals):
                        given, passed = values[kind] or (None, None)
                        words = [option] if not given else [f"{option}={given}"] if equals else [option, given]
                        expected = [option] if not given else [f"{option}={passed}"] if equals else [option, passed]
                        args = ["snap", *words, "o.png"] if before else ["snap", "o.png", *words]
                        out = ["snap", *expected, here("o.png")] if before else ["snap", here("o.png"), *expected]
                        translated, pairs = launcher.translate_arguments(args, table)
                        self.assertEqual(translated, out)
                        # The run's names print back as Linux paths.
                        self.assertEqual(launcher.linux_text("framekeep: still failed: " + here("o_3.png") + ": x", pairs),
                                         "framekeep: still failed: " + os.path.join(cwd, "o_3.png") + ": x")
        # Left as they are: URLs, device and extended paths, UNC paths, Windows paths; keywords of --source.
        for source in ("http://example.com/clip.mp4", "rtsp://cam.local:554/s", "\\\\?\\C:\\v\\a.mp4",
                       "\\\\server\\share\\a.mp4", "C:\\v\\a.mp4", "pattern", "device:0", "device:USB Camera"):
            with self.subTest(source=source):
                translated, _ = launcher.translate_arguments(["snap", "--source", source, "\\\\?\\C:\\o.bmp"], table)
                self.assertEqual(translated, ["snap", "--source", source, "\\\\?\\C:\\o.bmp"])

    def test_a_url_is_passed_as_it_is(self):
        folder = fresh_dir("launcher-url")
        result = self.launch("snap", "u.bmp", "--source", "http://example.com/clip.mp4", cwd=folder)
        self.assertNotEqual(result.returncode, OK)
        self.assertIn("http://example.com/clip.mp4", result.stderr)
        self.assertNotIn(folder + "/http:", result.stderr)
        self.assertEqual(os.listdir(folder), [])

    def test_a_stamp_gone_stale_is_mended(self):
        # After one call the stamp says the module is registered and no Wine process asks the
        # registry again; unregistered behind the launcher's back, the next call still works:
        # framekeep's "not registered" is kept off, the filter registered and the run made again.
        folder = fresh_dir("launcher-stamp")
        first = self.launch("snap", "a.bmp", "--size", "64x48", cwd=folder)
        self.assertEqual(first.returncode, OK, first.stderr)
        self.assertTrue(os.path.isfile(os.path.join(BUILD, "wineprefix", "framekeep-launcher.json")))
        regsvr32(MODULE, "/u")
        result = self.launch("snap", "b.bmp", "--size", "64x48", cwd=folder)
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [os.path.join(folder, "b.bmp")])
        self.assertNotIn("not registered", result.stderr)
        self.assertIn("registering", result.stderr)
        self.assertIsNotNone(filter_registration())
        # A run that fails for itself is not made twice: its message shows, its exit code stays.
        result = self.launch("snap", "c.bmp", "--source", "no-such.avi", cwd=folder)
        self.assertEqual(result.returncode, NO_SOURCE, result.stderr)
        self.assertEqual(result.stderr.count("no such file"), 1, result.stderr)

    def test_system_noise_stays_off_and_messages_show_linux_paths(self):
        _, _, unknown = other_media()
        result = self.launch("snap", "x.bmp", "--source", unknown, cwd=WORK)
        self.assertEqual(result.returncode, FORMAT, result.stderr)
        self.assertIn(f"no decoder on this system turns the video of {unknown}", result.stderr)
        self.assertNotIn("GStreamer", result.stderr)
        self.assertEqual(result.stdout, "")

    def typed_ctrl_c(self, folder, args):
        """The launcher in a terminal of its own, Ctrl-C typed there: the terminal signals the
        whole foreground process group."""
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.execve(LAUNCHER, [LAUNCHER, *args], self.env)
        seen = b""
        try:
            deadline = time.monotonic() + 60
            sent = False
            while time.monotonic() < deadline:
                ready, _, _ = select.select([terminal], [], [], 1)
                if not ready:
                    continue
                try:
                    chunk = os.read(terminal, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
                if not sent and b"3 of 100000" in seen:
                    os.write(terminal, b"\x03")
                    sent = True
            _, status = os.waitpid(pid, 0)
        finally:
            os.close(terminal)
        text = seen.decode("utf-8", "replace").replace("\r", "\n")
        return os.waitstatus_to_exitcode(status), text, text

    def hung_up(self, folder, args):
        """The terminal going away: SIGHUP to the launcher's whole process group."""
        process = subprocess.Popen([LAUNCHER, *args], cwd=folder, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        seen = b""
        while b"3 of 100000" not in seen:
            ready, _, _ = select.select([process.stderr], [], [], 30)
            self.assertTrue(ready, seen)
            chunk = os.read(process.stderr.fileno(), 4096)
            self.assertTrue(chunk, seen)
            seen += chunk
        os.killpg(process.pid, signal.SIGHUP)
        stdout, stderr = process.communicate(timeout=30)
        return process.returncode, stdout.decode("utf-8"), (seen + stderr).decode("utf-8", "replace")

    def test_an_interrupt_ends_the_call_when_wine_is_stuck(self):
        # A framekeep that cannot act on the interrupt (its Wine process stopped here, as one that
        # hangs as it starts was seen to): the launcher ends it once it has said nothing for a
        # while after the interrupt, with exit 9, instead of waiting for ever.
        folder = fresh_dir("launcher-stuck")
        # The prefix started, the filter registered and the option table kept: the call's one
        # child is then framekeep's own Wine process.
        self.assertEqual(self.launch("snap", "w.bmp", "--module", MODULE, "--size", "16x16", cwd=folder).returncode, OK)
        os.remove(os.path.join(folder, "w.bmp"))
        process = subprocess.Popen([LAUNCHER, "snap", "c.bmp", "--module", MODULE, "--count", "3", "--interval", "1",
                                    "--size", "64x48"], cwd=folder, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child, deadline = None, time.monotonic() + 30
        while child is None and time.monotonic() < deadline:
            found = subprocess.run(["pgrep", "-P", str(process.pid)], capture_output=True, text=True).stdout.split()
            child = int(found[0]) if found else None
        self.assertIsNotNone(child, "framekeep never started")
        os.kill(child, signal.SIGSTOP)
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=90)
        err = err.decode("utf-8", "replace")
        self.assertLess(time.monotonic() - started, 45, err)  # a bound, not a hang
        self.assertEqual(process.returncode, INTERRUPTED, err)
        self.assertRegex(err, r"framekeep had not ended \d+ s after it \(Wine stuck\) and was stopped: nothing written")
        self.assertEqual(out, b"")
        self.assertFalse(os.path.exists(f"/proc/{child}"), "the stuck process lives on")
        own = run_own("c.bmp")
        self.assertEqual([n for n in os.listdir(folder) if not own.match(n)], [])

    def test_a_ctrl_c_at_any_moment_of_the_start_never_reads_as_success(self):
        # Sent while Python starts the launcher, while it asks Wine for the prefix, while Wine
        # loads framekeep.exe (which then ends with exit 0 and nothing said, its handler not yet
        # set) and once framekeep runs: each ends as interrupted, and the user's files are as
        # they were or replaced by a still listed.
        for delay in [i * 0.02 for i in range(1, 21)]:
            with self.subTest(delay=round(delay, 2)):
                folder = fresh_dir("launcher-early-ctrl-c")
                for i in range(3):
                    with open(os.path.join(folder, f"c_{i}.bmp"), "wb") as f:
                        f.write(b"user's %d" % i)
                before = folder_bytes(folder)
                process = subprocess.Popen([LAUNCHER, "snap", "c.bmp", "--module", MODULE, "--count", "3",
                                            "--interval", "1", "--size", "64x48"], cwd=folder, env=self.env,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(delay)
                process.send_signal(signal.SIGINT)
                out, err = process.communicate(timeout=60)
                err = err.decode("utf-8", "replace")
                self.assertIn(process.returncode, (INTERRUPTED, -signal.SIGINT), err)
                if process.returncode == INTERRUPTED:
                    self.assertIn("interrupted", err)
                listed = [line.strip() for line in out.decode("utf-8").splitlines() if line.strip()]
                after = folder_bytes(folder)
                self.assertEqual(sorted(after), sorted(before), err)
                changed = [os.path.join(folder, n) for n in sorted(after) if after[n] != before[n]]
                self.assertEqual(sorted(listed), changed, err)

    # name, how it is stopped, the words framekeep says
    STOPS = [("Ctrl-C typed in its terminal", typed_ctrl_c), ("its terminal hung up", hung_up)]

    def test_ctrl_c_and_hangup_stop_the_run_and_list_its_stills(self):
        for name, stop in self.STOPS:
            with self.subTest(name):
                folder = fresh_dir("launcher-" + name.replace(" ", "-"))
                code, out, err = stop(self, folder, ["snap", "c.bmp", "--count", "100000", "--size", "16x16"])
                self.assertEqual(code, INTERRUPTED, err)
                self.assertIn("interrupted by Ctrl-C", err)
                paths = [line.strip() for line in out.splitlines() if line.strip().startswith("/")]
                self.assertGreaterEqual(len(paths), 3, out)
                self.assertEqual(paths, [os.path.join(folder, f"c_{i}.bmp") for i in range(len(paths))])
                self.assertEqual(sorted(os.listdir(folder)), sorted(os.path.basename(p) for p in paths))


def main():
    global WINE, FRAMEKEEP, MODULE, CAMERA, HOLDER, SLOW_MODULE, CRASH_MODULE, BUILD, WORK, PRODUCT_VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--framekeep", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--camera", required=True)
    parser.add_argument("--holder", required=True)
    parser.add_argument("--slow-module", required=True)
    parser.add_argument("--crash-module", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    # The Wine loader of the programs' bitness.
    parser.add_argument("--wine", default=WINE)
    parser.add_argument("--product-version", required=True)
    args, rest = parser.parse_known_args()
    WINE = args.wine
    PRODUCT_VERSION = args.product_version
    FRAMEKEEP, MODULE, CAMERA, BUILD = args.framekeep, args.module, args.camera, args.build
    HOLDER, SLOW_MODULE, CRASH_MODULE = args.holder, args.slow_module, args.crash_module
    WORK = os.path.abspath(args.work)
    if "WINEPREFIX" not in os.environ:
        sys.exit("e2e.py runs inside the build's Wine environment (WINEPREFIX is not set)")
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
