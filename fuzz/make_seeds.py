"""Writes the fuzz targets' seed inputs: small valid files of each kind, so
that a fixed number of runs is spent inside the parsers rather than in
finding their magic numbers.

Usage: make_seeds.py FUZZ_BUILD_DIR SEED_DIR
(FUZZ_BUILD_DIR holds fx-tarvo.info, the module information block)"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import jpeg_files  # noqa: E402
from png_files import png_bytes  # noqa: E402


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def image_seeds(folder):
    # Four bytes of output size (width - 1, height - 1, little-endian), then the file.
    def put(name, size, data):
        write(folder, name, struct.pack("<HH", size[0] - 1, size[1] - 1) + data)
    pixels = bytes((i * 37) & 255 for i in range(9 * 7 * 4))
    for channels in (1, 2, 3, 4):
        put(f"png-{channels}", (4, 3), png_bytes(9, 7, pixels[:9 * 7 * channels], channels))
    put("jpeg-baseline", (5, 4), jpeg_files.baseline(24, 16))
    put("jpeg-turned", (4, 5), jpeg_files.baseline(24, 16, orientation=6))
    put("jpeg-progressive", (3, 3), jpeg_files.progressive(24, 16, 2))
    # A colour JPEG as cameras write them (4:2:0), when FFmpeg is at hand.
    if shutil.which("ffmpeg"):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "colour.jpg")
            made = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24", "-frames:v", "1",
                                   "-pix_fmt", "yuvj420p", out], capture_output=True)
            if made.returncode == 0:
                with open(out, "rb") as f:
                    put("jpeg-colour", (16, 12), f.read())


def settings_seeds(folder):
    # columns, rows, rate; choices (bit 0: a block, bit 1: nearest); total,
    # part; flags; width - 1, height - 1.
    for name, (columns, rows, rate, choices, total, part, flags) in {
        "defaults": (4, 3, 100, 1, 60, 30, 0),
        "no-block": (0, 0, 0, 0, 60, 20, 0),
        "nearest-doubled": (8, 6, -100, 3, 24, 11, 0x0400),
        "no-tiles": (0, 3, 100, 1, 2, 1, 0),
        "last-frame": (32, 32, 500, 1, 10, 10, 0x0100),
    }.items():
        write(folder, name, struct.pack("<hhhBIIHBB", columns, rows, rate, choices, total - 1, part, flags, 39, 29))


def main():
    build, seeds = sys.argv[1], sys.argv[2]
    shutil.rmtree(seeds, ignore_errors=True)
    image_seeds(os.path.join(seeds, "image_fuzz"))
    settings_seeds(os.path.join(seeds, "settings_fuzz"))
    os.makedirs(os.path.join(seeds, "module_info_fuzz"))
    shutil.copy(os.path.join(build, "fx-tarvo.info"), os.path.join(seeds, "module_info_fuzz", "fx-tarvo.info"))


if __name__ == "__main__":
    main()
