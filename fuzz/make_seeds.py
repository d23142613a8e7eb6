#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz/corpus/ (their layouts are in the targets' headers)."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


BT709_LIMITED, BT709_FULL, BT601_LIMITED, BT601_FULL, BT2020_LIMITED, BT2020_FULL = range(6)


def capture(kind, width, height, bits, length, sample=b"", colours=BT709_LIMITED):
    return struct.pack("<biiIiB", kind, width, height, bits, length, colours) + sample


YUY2_PIXELS = bytes([16, 128, 235, 128, 81, 90, 145, 240, 41, 240, 210, 110])  # black, white, red, blue

CAPTURE = {
    "yuy2_640x480": capture(0, 640, 480, 16, 614400, YUY2_PIXELS),
    "yuy2_322x2_padded": capture(0, 322, 2, 16, 1288, YUY2_PIXELS),
    "yuy2_3x2_odd_width": capture(0, 3, 2, 16, 16, YUY2_PIXELS),
    "yuy2_64x4_bt709_full": capture(0, 64, 4, 16, 512, YUY2_PIXELS, BT709_FULL),
    "yuy2_33x3_bt601_limited": capture(0, 33, 3, 16, 204, YUY2_PIXELS, BT601_LIMITED),
    "yuy2_640x8_bt601_full": capture(0, 640, 8, 16, 10240, YUY2_PIXELS, BT601_FULL),
    "yuy2_67x3_bt2020_limited": capture(0, 67, 3, 16, 408, YUY2_PIXELS, BT2020_LIMITED),
    "yuy2_128x2_bt2020_full": capture(0, 128, 2, 16, 512, YUY2_PIXELS, BT2020_FULL),
    "yuy2_321x241_odd_width": capture(0, 321, 241, 16, 155204, YUY2_PIXELS),
    "yuy2_top_down": capture(0, 8, -4, 16, 64, YUY2_PIXELS),
    "yuy2_short": capture(0, 640, 480, 16, 614399, YUY2_PIXELS),
    "yuy2_tallest": capture(0, 2, 536870905, 16, 0x7FFFFFFF),
    "rgb24_top_down": capture(2, 320, -240, 24, 230400, bytes(range(24))),
    "rgb555_320x240": capture(4, 320, 240, 16, 153600, bytes(range(16))),
    "rgb24_32_bits": capture(2, 320, 240, 32, 1, b"\x00"),
    "rgb555_huge": capture(4, 1 << 30, 2, 16, 0x7FFFFFFF),
    "planar_kind": capture(1, 640, 480, 12, 460800),
}

VIDEO, YUY2, RGB24, RGB555, VIDEOINFO, VIDEOINFO2, NULL, RGB32 = range(8)


def block(size, bitmap_header, width, height, bits):
    data = bytearray((0xA0 + i) & 0xFF for i in range(size))
    struct.pack_into("<ii", data, bitmap_header + 4, width, height)
    struct.pack_into("<H", data, bitmap_header + 14, bits)
    return bytes(data)


def tagged(data, range_, matrix):
    """A VIDEOINFOHEADER2 block whose control flags declare a colour space (bits as in dxva.h)."""
    data = bytearray(data)
    struct.pack_into("<I", data, 64, 0x80 | range_ << 12 | matrix << 15)
    return bytes(data)


def media(major, subtype, format_type, size, payload=b"", no_block=False):
    return bytes([major, subtype, format_type, 1 if no_block else 0]) + struct.pack("<I", size) + payload


MEDIA = {
    "yuy2_videoinfo": media(VIDEO, YUY2, VIDEOINFO, 88, block(88, 48, 640, 480, 16)),
    "rgb24_videoinfo2_top_down": media(VIDEO, RGB24, VIDEOINFO2, 112, block(112, 72, 640, -480, 24)),
    "rgb555_videoinfo": media(VIDEO, RGB555, VIDEOINFO, 88, block(88, 48, 320, 240, 16)),
    "videoinfo_one_short": media(VIDEO, YUY2, VIDEOINFO, 87, block(88, 48, 640, 480, 16)[:87]),
    "videoinfo2_one_short": media(VIDEO, RGB24, VIDEOINFO2, 111, block(112, 72, 640, 480, 24)[:111]),
    "no_block": media(VIDEO, YUY2, VIDEOINFO, 88, no_block=True),
    "rgb32": media(VIDEO, RGB32, VIDEOINFO, 88, block(88, 48, 640, 480, 32)),
    "yuy2_videoinfo2_bt601_full": media(VIDEO, YUY2, VIDEOINFO2, 112, tagged(block(112, 72, 720, 576, 16), 1, 2)),
    "yuy2_videoinfo2_bt709_limited": media(VIDEO, YUY2, VIDEOINFO2, 112,
                                           tagged(block(112, 72, 1920, 1080, 16), 2, 1)),
    "raw_guids": bytes([0xF0]) + bytes(range(16)) + bytes([YUY2, NULL, 0]) + struct.pack("<I", 4) + b"abcd",
}


def settings_record(matrix, range_, name, version=1):
    units = name.encode("utf-16-le")
    body = struct.pack("<iiH", matrix, range_, len(units) // 2) + units
    record = b"FKsr" + struct.pack("<HH", version, len(body)) + body
    return record + struct.pack("<I", zlib.crc32(record))


SETTINGS = {
    "no_name": settings_record(0, 0, ""),
    "name_auto": settings_record(1, 1, "C:\\shots\\cap.bmp"),
    "name_outside_code_page": settings_record(2, 3, "C:\\\u65e5\u672c\\\u043c.bmp"),
    "longest_name": settings_record(3, 2, "n" * 260),
    "newer_version": settings_record(1, 1, "a.bmp", version=2),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def declaration_seeds():
    """The small files ffmpeg made for the reader's tests (one or more per container), the first
    SPS of each H.264 and H.265 one on its own, for the parameter-set readers, and the first frame
    of each AVI (NAL units after start codes), for the byte-stream reader."""
    fixtures = os.path.join(HERE, "..", "tests", "core", "fixtures")
    seeds = {}
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".sh") or name.endswith(".py"):
            continue
        with open(os.path.join(fixtures, name), "rb") as f:
            data = f.read()
        seeds[name.replace(".", "_")] = data
        movi = data.find(b"movi")
        frame = data.find(b"00dc", movi) if movi >= 0 else -1
        if frame >= 0:
            length = struct.unpack("<I", data[frame + 4:frame + 8])[0]
            seeds[name.replace(".", "_") + "_frame"] = data[frame + 8:frame + 8 + length]
        for box, skip in ((b"avcC", 6), (b"hvcC", 0)):
            at = data.find(box)
            if at < 0:
                continue
            body = data[at + 4:]
            if box == b"avcC":
                length = struct.unpack(">H", body[skip:skip + 2])[0]
                seeds[name.replace(".", "_") + "_sps"] = body[skip + 2:skip + 2 + length]
            else:
                at, arrays = 23, body[22]
                for _ in range(arrays):
                    kind, count = body[at] & 0x3F, struct.unpack(">H", body[at + 1:at + 3])[0]
                    at += 3
                    for _ in range(count):
                        length = struct.unpack(">H", body[at:at + 2])[0]
                        if kind == 33:
                            seeds[name.replace(".", "_") + "_sps"] = body[at + 2:at + 2 + length]
                        at += 2 + length
    return seeds


write("fuzz_capture", CAPTURE)
write("fuzz_media_type", MEDIA)
write("fuzz_file_declaration", declaration_seeds())
write("fuzz_settings_record", SETTINGS)
