#!/usr/bin/env python3
"""The WebAssembly tarvo (under node) against the native one, byte for byte.

Usage: compare_native.py NATIVE_TARVO WASM_TARVO [--requests N] [--seed S]

- Frames: `tarvo still` of both qualities over a table of settings, parts
  and sizes, from the same PNG inputs (opaque and with alpha): the pixels of
  the two PNGs must be the same bytes (the files differ: libpng natively,
  stb in WebAssembly, compress them differently).
- Traces: N seeded random render requests within and beyond the settings'
  ranges (sizes, progress, flags, settings blocks), run as one
  `tarvo trace --requests` by each: the outputs must be the same bytes.
  The native batch is also checked against the same requests run one by
  one, so that the batch itself changes nothing.
- What the WebAssembly build refuses, it refuses with one line: a JPEG.

Prints what it compared and exits 0, or prints the first difference (the
command lines to replay it) and exits 1.
"""

import argparse
import concurrent.futures
import os
import random
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import png_files  # noqa: E402


def run(argv, stdin=None):
    proc = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (shlex.join(argv), proc.returncode,
                                                     proc.stderr.decode(errors="replace").strip()))
    return proc.stdout


def picture(width, height, seed, alpha):
    """Smooth gradients with fine detail on top: edges and shrunk tiles
    both show in every frame."""
    rnd = random.Random(seed)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            r = (x * 255 // max(1, width - 1)) ^ (rnd.getrandbits(3) if (x + y) % 7 == 0 else 0)
            g = (y * 255 // max(1, height - 1))
            b = ((x // 5 + y // 5) % 2) * 200 + 20
            a = 255 if not alpha else (x * 7 + y * 3) % 256
            pixels += bytes((r, g, b, a))
    return png_files.png_bytes(width, height, bytes(pixels), 4)


# Settings as a user gives them (and none: the module's defaults), with the
# parts of a 60-frame transition to look at.
FRAME_SETTINGS = [
    ([], [0, 17, 30, 60]),
    (["--columns", "8", "--rows", "6"], [1, 29, 45, 59]),
    (["--columns", "1", "--rows", "1", "--rate", "50"], [5, 30, 55]),
    (["--columns", "32", "--rows", "32", "--rate=-100"], [10, 33, 58]),
    (["--columns", "5", "--rows", "3", "--rate", "500"], [2, 31, 60]),
    (["--columns", "3", "--rows", "7", "--rate=-500"], [7, 40, 52]),
    (["--columns", "6", "--rows", "4", "--alpha", "over"], [3, 30, 57]),
]
SIZES = [(320, 240), (257, 131)]


def frame_cases(inputs):
    cases = []
    for i, (settings, parts) in enumerate(FRAME_SETTINGS):
        width, height = SIZES[i % len(SIZES)]
        a, b = inputs[(width, height)]
        for quality in ("nearest", "smooth"):
            for part in parts:
                cases.append(([a, b, "--part", str(part), "--total", "60", "--quality", quality] + settings,
                              "%s-%d-%s-%d" % (quality, i, "x".join(map(str, (width, height))), part)))
    return cases


def compare_frame(native, wasm, folder, args, name):
    outputs = []
    for binary, tag in ((native, "native"), (wasm, "wasm")):
        out = os.path.join(folder, "%s-%s.png" % (name, tag))
        run([binary, "still"] + args + ["-o", out, "-q"])
        outputs.append(out)
    one, other = (png_files.decode_png(path) for path in outputs)
    if one != other:
        return "frame %s differs: %s still %s (and the same with %s)" % (
            name, native, shlex.join(args), wasm)
    return None


def random_request(rnd):
    """Options of one render request: mostly what users give, some far
    outside (any 16-bit setting, negative or huge progress)."""
    words = ["--width", str(rnd.choice([1, 2, 3, 17, 160, 320, 641, 1280, 1920, 8191, rnd.randint(1, 8191)])),
             "--height", str(rnd.choice([1, 2, 5, 120, 240, 479, 720, 1080, 8191, rnd.randint(1, 8191)]))]
    total = rnd.choice([1, 2, 24, 60, 61, 1000, rnd.randint(1, (1 << 31) - 1), rnd.randint(-5, 5)])
    part = rnd.choice([0, total, total // 2, rnd.randint(-2, max(2, total + 2)), rnd.randint(-(1 << 31), (1 << 31) - 1)])
    words += ["--part=%d" % part, "--total=%d" % total]
    if rnd.random() < 0.8:
        in_range = rnd.random() < 0.8
        columns = rnd.randint(1, 32) if in_range else rnd.randint(-32768, 65535)
        rows = rnd.randint(1, 32) if in_range else rnd.randint(-32768, 65535)
        rate = rnd.randint(-500, 500) if in_range else rnd.randint(-32768, 65535)
        words += ["--columns=%d" % columns, "--rows=%d" % rows, "--rate=%d" % rate]
    if rnd.random() < 0.3:
        words += ["--flags", "0x%04X" % rnd.choice([0x0100, 0x0200, 0x0400, 0x0800, 0x0B00, 0x0500, rnd.getrandbits(16)])]
    return words


def huge(words):
    """Requests whose grids are too large to trace quickly in bulk."""
    values = dict(w.split("=", 1) for w in words if w.startswith("--columns=") or w.startswith("--rows="))
    columns = abs(int(values.get("--columns", 4)))
    rows = abs(int(values.get("--rows", 3)))
    return columns * rows > 4096


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("native")
    parser.add_argument("wasm")
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvo-wasm-") as folder:
        inputs = {}
        for width, height in SIZES:
            pair = []
            for tag, seed, alpha in (("a", 1, False), ("b", 2, True)):
                path = os.path.join(folder, "%s-%dx%d.png" % (tag, width, height))
                with open(path, "wb") as f:
                    f.write(picture(width, height, seed, alpha))
                pair.append(path)
            inputs[(width, height)] = pair

        cases = frame_cases(inputs)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for result in pool.map(lambda c: compare_frame(args.native, args.wasm, folder, *c), cases):
                if result:
                    failures.append(result)
        print("frames: %d compared, %d differ" % (len(cases), len(failures)))

        rnd = random.Random(args.seed)
        requests = []
        while len(requests) < args.requests:
            words = random_request(rnd)
            if not huge(words):
                requests.append(words)
        batch = os.path.join(folder, "requests.txt")
        with open(batch, "w") as f:
            f.write("".join(" ".join(words) + "\n" for words in requests))
        native = run([args.native, "trace", "--requests", batch])
        wasm = run([args.wasm, "trace", "--requests", batch])
        if native != wasm:
            first = next(i for i, (x, y) in enumerate(zip(native.splitlines(), wasm.splitlines())) if x != y)
            lines = native.splitlines()
            request = max(i for i in range(first + 1) if lines[i].startswith(b'{"request":'))
            number = int(lines[request][len(b'{"request":'):-1])
            failures.append("trace of request %d differs at line %d: %s trace %s (native %s, wasm %s)" % (
                number, first + 1, args.wasm, " ".join(requests[number - 1]), lines[first].decode(),
                wasm.splitlines()[first].decode()))
        # The batch is the requests one by one (every step-th of them).
        step = max(1, len(requests) // 40)
        one_by_one = b"".join(b'{"request":%d}\n' % (i + 1) + run([args.native, "trace"] + requests[i])
                              for i in range(0, len(requests), step))
        picked = b"".join(b'{"request":' + part for i, part in enumerate(native.split(b'{"request":')[1:])
                          if i % step == 0)
        if picked != one_by_one:
            failures.append("native trace --requests differs from the same requests run one by one")
        print("traces: %d requests, %d lines, %s" % (len(requests), native.count(b"\n"),
                                                      "the same bytes" if native == wasm else "DIFFERENT"))

        jpeg = os.path.join(folder, "photo.jpg")
        with open(jpeg, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + bytes(64))
        proc = subprocess.run([args.wasm, "still", jpeg, jpeg, "--part", "1", "--total", "2", "-o",
                               os.path.join(folder, "never.png")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        message = proc.stderr.decode(errors="replace")
        if proc.returncode != 1 or "is a JPEG image, which this build of tarvo does not read" not in message \
                or message.count("\n") != 1 or os.path.exists(os.path.join(folder, "never.png")):
            failures.append("a JPEG given to the WebAssembly tarvo: exit %d, %r" % (proc.returncode, message))

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
