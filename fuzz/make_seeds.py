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
        # 16-bit samples, also read at 16 bits (the width's top bit).
        put(f"png16-{channels}", (0x8000 + 4, 3), png_bytes(9, 7, (pixels * 2)[:9 * 7 * channels * 2], channels, 16))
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


def provider_bytes(values):
    """The bytes from which libFuzzer's FuzzedDataProvider takes the given
    (value, low, high) integers in turn: from the end of the input, high
    byte first, as many bytes as the range needs."""
    taken = bytearray()
    for value, low, high in values:
        span, raw, sizes = high - low, value - low, []
        offset = 0
        while offset < 64 and (span >> offset) > 0:
            sizes.append(offset)
            offset += 8
        for shift in reversed(sizes):
            taken.append((raw >> shift) & 255)
    return bytes(reversed(taken))


def settings_seeds(folder):
    # As settings_fuzz takes them: columns, rows, rate; a block or not;
    # nearest or not; total, part; flags; width, height.
    for name, (columns, rows, rate, block, nearest, total, part, flags) in {
        "defaults": (4, 3, 100, 1, 0, 60, 30, 0),
        "no-block": (0, 0, 0, 0, 0, 60, 20, 0),
        "nearest-doubled": (8, 6, -100, 1, 1, 24, 11, 0x0400),
        "no-tiles": (0, 3, 100, 1, 0, 2, 1, 0),
        "last-frame": (32, 32, 500, 1, 0, 10, 10, 0x0100),
    }.items():
        write(folder, name, provider_bytes([
            (columns, -32768, 32767), (rows, -32768, 32767), (rate, -32768, 32767), (block, 0, 255), (nearest, 0, 255),
            (total, 1, 2**31 - 1), (part, 0, total), (flags, 0, 65535), (40, 1, 48), (30, 1, 48)]))


def main():
    build, seeds = sys.argv[1], sys.argv[2]
    shutil.rmtree(seeds, ignore_errors=True)
    image_seeds(os.path.join(seeds, "image_fuzz"))
    settings_seeds(os.path.join(seeds, "settings_fuzz"))
    os.makedirs(os.path.join(seeds, "module_info_fuzz"))
    shutil.copy(os.path.join(build, "fx-tarvo.info"), os.path.join(seeds, "module_info_fuzz", "fx-tarvo.info"))


if __name__ == "__main__":
    main()
