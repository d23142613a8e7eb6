#!/usr/bin/python3
"""End-to-end tests of framekeep.exe under Wine, with real media and Wine's own filters.

Run by CTest (tests/tools/CMakeLists.txt) inside the build's Wine environment:
    e2e.py --framekeep EXE --module AX --work DIR [unittest arguments, e.g. a TestCase name]

Stills are read back with Pillow, an independent reader, and compared with an independent
conversion of the source frame: ffmpeg extracts the raw frames; the YUY2 reference is a
floating-point BT.709 video-range conversion written here.
"""
import argparse
import itertools
import os
import shutil
import struct
import subprocess
import sys
import unittest

from PIL import Image

WINE = "/usr/lib/wine/wine64"
FRAMEKEEP = None
MODULE = None
WORK = None

# The exit codes framekeep documents.
OK, FAILURE, USAGE, NO_SOURCE, NO_FILTER, FORMAT, TIMEOUT, NOT_WRITABLE, STREAM_ENDED = range(9)

MEDIA_FRAMES = 6


def windows_path(path):
    """Wine maps drive Z: onto the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


def wine(*args, timeout=120):
    return subprocess.run([WINE, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def framekeep(*args, module=True):
    """Runs framekeep; by default with --module so that no registry state is involved."""
    if module and args and args[0] == "snap":
        args = ("snap", "--module", windows_path(MODULE), *args[1:])
    return wine(FRAMEKEEP, *args)


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args], check=True)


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


def yuy2_reference(frame, width, height):
    """BT.709 (Kr 0.2126, Kb 0.0722), video range, in floating point; top-down RGB tuples."""
    kr, kb = 0.2126, 0.0722
    kg = 1 - kr - kb
    def byte(value):
        return min(255, max(0, int(round(value * 255))))
    pixels = []
    stride = yuy2_row_bytes(width)
    for row in range(height):
        for x in range(width):
            pair = row * stride + 4 * (x // 2)
            y, cb, cr = frame[pair + 2 * (x % 2)], frame[pair + 1], frame[pair + 3]
            pb, pr = (cb - 128) / 224, (cr - 128) / 224
            luma = (y - 16) / 219
            pixels.append((byte(luma + 2 * (1 - kr) * pr),
                           byte(luma - 2 * kb * (1 - kb) / kg * pb - 2 * kr * (1 - kr) / kg * pr),
                           byte(luma + 2 * (1 - kb) * pb)))
    return pixels


def bgr24_reference(frame):
    return [(frame[i + 2], frame[i + 1], frame[i]) for i in range(0, len(frame), 3)]


def five_bits(pixels):
    """Pillow widens 5-bit channels to 8 bits (v * 255 // 31 in the version here); round back."""
    return [tuple(round(c * 31 / 255) for c in p) for p in pixels]


def largest_difference(a, b):
    return max(abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q))


def largest_difference_to_any(pixels, references):
    """Each pixel against the reference it is nearest to."""
    return max(min(max(abs(x - y) for x, y in zip(p, r[i])) for r in references) for i, p in enumerate(pixels))


def still_paths(test, result, count):
    """The files framekeep printed on stdout, as Linux paths, checked to exist."""
    test.assertEqual(result.returncode, OK, result.stderr)
    printed = [linux_path(line) for line in result.stdout.splitlines() if line.strip()]
    test.assertEqual(len(printed), count, result.stdout)
    for path in printed:
        test.assertTrue(os.path.isfile(path), path)
    return printed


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
        raw = self.path + ".raw"
        ffmpeg("-i", self.path, "-f", "rawvideo", "-pix_fmt", pix_fmt, raw)
        with open(raw, "rb") as f:
            data = f.read()
        size = self.height * (yuy2_row_bytes(self.width) if pix_fmt == "yuyv422" else 3 * self.width)
        assert len(data) == size * MEDIA_FRAMES, (self.path, len(data))
        self.frames = [data[i * size:(i + 1) * size] for i in range(MEDIA_FRAMES)]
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


def other_media():
    """Files that hold no video the filter can take."""
    folder = os.path.join(WORK, "media")
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "tone.wav")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", wav)
    text = os.path.join(folder, "notes.avi")
    with open(text, "w") as f:
        f.write("not a video\n" * 100)
    return wav, text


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


class ErrorsTest(unittest.TestCase):
    """Each failure gives its exit code and says what went wrong."""

    def test_error_table(self):
        folder = fresh_dir("errors")
        out = windows_path(os.path.join(folder, "e.bmp"))
        missing = windows_path(os.path.join(folder, "missing.avi"))
        yuy2 = windows_path(Clip.get("yuy2").path)
        wav, text = map(windows_path, other_media())
        cases = [
            # arguments, with --module?, exit code, message
            ([], True, USAGE, "no command"),
            (["photograph"], True, USAGE, "unknown command 'photograph'"),
            (["snap"], True, USAGE, "needs an output file"),
            (["snap", out, "--colour", "red"], True, USAGE, "unknown option '--colour'"),
            (["snap", out, "extra.bmp"], True, USAGE, "unexpected argument"),
            (["snap", out, "--count"], True, USAGE, "needs a value"),
            (["snap", out, "--count", "0"], True, USAGE, "bad count"),
            (["snap", out, "--count", "-3"], True, USAGE, "bad count"),
            (["snap", out, "--count", "2x"], True, USAGE, "bad count"),
            (["snap", out, "--format", "rgb32"], True, USAGE, "unknown format 'rgb32'"),
            (["snap", out, "--size", "640"], True, USAGE, "bad size"),
            (["snap", out, "--size", "0x480"], True, USAGE, "bad size"),
            (["snap", out, "--size", "99999x2"], True, USAGE, "bad size"),
            (["snap", out, "--size", "641x480"], True, USAGE, "even width"),
            (["snap", out, "--timeout", "0"], True, USAGE, "bad timeout"),
            (["snap", out, "--timeout", "soon"], True, USAGE, "bad timeout"),
            (["snap", out, "--source", "device:"], True, USAGE, "needs an index or a name"),
            (["devices", "extra"], True, USAGE, "takes no arguments"),
            (["snap", out, "--source", missing], True, NO_SOURCE, "no such file"),
            (["snap", out, "--source", windows_path(folder)], True, NO_SOURCE, "no such file"),
            (["snap", out, "--source", "device:0"], True, NO_SOURCE, "no such device: 0"),
            (["snap", out, "--source", "device:Front Camera"], True, NO_SOURCE, "no such device: Front Camera"),
            (["snap", out, "--module", missing], False, NO_FILTER, "cannot load the filter module"),
            (["snap", out, "--module", wav], False, NO_FILTER, "cannot load the filter module"),
            (["snap", out, "--source", wav], True, FORMAT, "format not accepted"),
            (["snap", out, "--source", text], True, FORMAT, "format not accepted"),
            (["snap", out, "--source", yuy2, "--size", "640x480"], True, FORMAT, "does not offer any format 640x480"),
            (["snap", out, "--count", "1000", "--size", "16x16", "--timeout", "0.3"], True, TIMEOUT, "timeout"),
            (["snap", out, "--source", yuy2, "--count", "50"], True, STREAM_ENDED, "stream ended with 5 of 50"),
            (["snap", windows_path(os.path.join(folder, "no-such-folder", "e.bmp"))], True, NOT_WRITABLE,
             "file not writable"),
            (["snap", "Z:\\" + "n" * 300 + ".bmp"], True, NOT_WRITABLE, "file not writable"),
        ]
        for args, with_module, code, message in cases:
            with self.subTest(" ".join(a[-40:] for a in args)):
                result = framekeep(*args, module=with_module)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                if code == USAGE:
                    self.assertIn("--help", result.stderr)

    def test_files_written_before_a_timeout_are_listed(self):
        folder = fresh_dir("timeout")
        out = os.path.join(folder, "t.bmp")
        result = framekeep("snap", windows_path(out), "--count", "100000", "--size", "16x16", "--timeout", "0.5")
        self.assertEqual(result.returncode, TIMEOUT, result.stderr)
        listed = [linux_path(line) for line in result.stdout.splitlines() if line.strip()]
        self.assertGreater(len(listed), 0)
        self.assertEqual(listed, [os.path.join(folder, f"t_{i}.bmp") for i in range(len(listed))])
        for path in listed:
            read_bitmap(self, path, 16, 16, 24)


class CommandsTest(unittest.TestCase):
    def test_help_explains_every_option_and_exit_code(self):
        result = framekeep("--help")
        self.assertEqual(result.returncode, OK, result.stderr)
        for word in ["snap", "devices", "--count", "--source", "--format", "--size", "--timeout", "--module",
                     "pattern", "device:N", "device:NAME", "yuy2", "rgb24", "rgb555"]:
            self.assertIn(word, result.stdout)
        for code in range(9):
            self.assertRegex(result.stdout, rf"\n  {code}  \w")

    def test_devices_without_cameras(self):
        result = framekeep("devices")
        self.assertEqual(result.returncode, OK, result.stderr)
        self.assertEqual(result.stdout.strip(), "no video capture devices")


class RegisteredFilterTest(unittest.TestCase):
    """Without --module: the filter as regsvr32 registered it in the build's prefix."""

    def regsvr32(self, *flags):
        return wine("regsvr32", "/s", *flags, windows_path(MODULE)).returncode

    def tearDown(self):
        self.regsvr32("/u")

    def test_register_use_unregister(self):
        folder = fresh_dir("registered")
        out = os.path.join(folder, "r.bmp")
        self.regsvr32("/u")
        result = framekeep("snap", windows_path(out), module=False)
        self.assertEqual(result.returncode, NO_FILTER, result.stderr)
        self.assertIn("filter not registered", result.stderr)

        self.assertEqual(self.regsvr32(), 0)
        result = framekeep("snap", windows_path(out), "--count", "2", "--format", "rgb24", module=False)
        for path in still_paths(self, result, 2):
            read_bitmap(self, path, 640, 480, 24)

        self.assertEqual(self.regsvr32("/u"), 0)
        result = framekeep("snap", windows_path(out), module=False)
        self.assertEqual(result.returncode, NO_FILTER, result.stderr)


def main():
    global FRAMEKEEP, MODULE, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--framekeep", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--work", required=True)
    args, rest = parser.parse_known_args()
    FRAMEKEEP, MODULE, WORK = args.framekeep, args.module, os.path.abspath(args.work)
    if "WINEPREFIX" not in os.environ:
        sys.exit("e2e.py runs inside the build's Wine environment (WINEPREFIX is not set)")
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
