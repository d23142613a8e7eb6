#!/usr/bin/python3
"""Opens the bitmaps that the capture test kept with Pillow, a reader that shares no code with
the filter, and checks each against the manifest the test wrote beside them: format, size,
mode and the pixels at the probes. YUY2 probes give the source sample; the expected colour is
worked out here from the BT.709 equations in floating point.

usage: check_bitmaps.py <folder with manifest.json>
"""
import json
import os
import sys

from PIL import Image

# Files the capture test must have kept: a manifest that lost one is a failure, not a pass.
REQUIRED = {
    "yuy2_640x480.bmp",
    "yuy2_322x2.bmp",
    "rgb555_320x240.bmp",
    "rgb24_320x240.bmp",
    "rgb24_topdown_5x6.bmp",
    "unknown_bitcount.bmp",
    "run_cap_1.bmp",
}


def bt709(y, cb, cr):
    """Video-range Y'CbCr to 8-bit R'G'B' (H.262 Table 6-9, matrix coefficients 1)."""
    kr, kb = 0.2125, 0.0721
    kg = 1.0 - kr - kb
    luma = (y - 16) * 255.0 / 219.0
    u = (cb - 128) * 255.0 / 224.0
    v = (cr - 128) * 255.0 / 224.0
    r = luma + 2 * (1 - kr) * v
    g = luma - 2 * (1 - kb) * kb / kg * u - 2 * (1 - kr) * kr / kg * v
    b = luma + 2 * (1 - kb) * u
    return tuple(min(255, max(0, round(c))) for c in (r, g, b))


def expected_colour(probe):
    if "yuv" in probe:
        return bt709(*probe["yuv"]), 2
    if "rgb555" in probe:
        # 5-bit fields; readers widen them slightly differently (v << 3, or v * 255 / 31).
        return tuple(round(c * 255 / 31) for c in probe["rgb555"]), 8
    return tuple(probe["rgb"]), 0


def check(folder, entry):
    problems = []
    path = os.path.join(folder, entry["name"])
    if os.path.getsize(path) != entry["file_bytes"]:
        problems.append(f"{os.path.getsize(path)} bytes, expected {entry['file_bytes']}")
    with Image.open(path) as image:
        if image.format != "BMP":
            problems.append(f"format {image.format}")
        if image.size != (entry["width"], entry["height"]):
            problems.append(f"size {image.size}, expected {(entry['width'], entry['height'])}")
        if image.info.get("compression", 0) != 0:
            problems.append(f"compression {image.info.get('compression')}")
        if not entry["pixels"]:
            # Headers alone: the reader must find the pixel data missing, not invent it.
            try:
                image.load()
                problems.append("pixels loaded from a file that has none")
            except OSError:
                pass
            return problems
        if image.mode != "RGB":
            problems.append(f"mode {image.mode}")
        rgb = image.convert("RGB")
        for probe in entry["probes"]:
            want, tolerance = expected_colour(probe)
            got = rgb.getpixel((probe["x"], probe["y"]))
            if any(abs(g - w) > tolerance for g, w in zip(got, want)):
                problems.append(f"pixel ({probe['x']}, {probe['y']}) is {got}, expected {want} +-{tolerance}")
    return problems


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "manifest.json")) as manifest:
        entries = json.load(manifest)
    failed = False
    missing = REQUIRED - {entry["name"] for entry in entries}
    if missing:
        print(f"not in the manifest: {sorted(missing)}")
        failed = True
    for entry in entries:
        problems = check(folder, entry)
        print(f"{entry['name']}: {'ok' if not problems else '; '.join(problems)}")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
