"""What tiny or strange inputs cost: each case runs the tarvo command under
an address-space limit of 1.5 GB and a timeout of 10 s, and checks that
neither is reached, what the user reads (one line, exit status) and that the
inputs are left as they were, with nothing else left beside them.

Usage: limits_test.py TARVO_BINARY [--no-address-limit]
(the address limit is left off for sanitizer builds, which reserve far more
address space than they use)
"""
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import jpeg_files
from png_files import png_bytes

TARVO = None
ADDRESS_LIMIT = 1536 << 20
TIME_LIMIT = 10


def png_claiming(width, height, idat=b""):
    """A PNG whose header claims width x height RGBA over whatever IDAT holds."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def blank_png(width, height):
    """A whole transparent RGBA PNG, its rows compressed as they are made."""
    packer, row = zlib.compressobj(9), bytes(1 + width * 4)
    idat = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    return png_claiming(width, height, idat)


def settings_bytes(columns, rows, rate):
    return struct.pack("<hhh", columns, rows, rate)


class Limits(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-limits-test-")
        self.inputs = {}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        self.inputs[name] = data
        return self.path(name)

    def fifo(self, name):
        os.mkfifo(self.path(name))
        return self.path(name)

    def run_bounded(self, *args, address_limit=None):
        address_limit = address_limit if ADDRESS_LIMIT and address_limit else ADDRESS_LIMIT

        def limit():
            if address_limit:
                resource.setrlimit(resource.RLIMIT_AS, (address_limit, address_limit))
        start = time.monotonic()
        try:
            r = subprocess.run([TARVO, *args], capture_output=True, text=True, timeout=TIME_LIMIT,
                               preexec_fn=limit, cwd=self.dir, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            self.fail(f"tarvo {' '.join(args)}: still running after {TIME_LIMIT} s")
        seconds = time.monotonic() - start
        # Out of address space shows as a failed allocation, never as a
        # sentence of ours.
        for sign in ("bad_alloc", "out of memory", "Insufficient memory", "Cannot allocate"):
            self.assertNotIn(sign, r.stderr, f"tarvo {' '.join(args)} ran out of memory")
        return r, seconds

    def check(self, cases):
        """cases: (what, arguments, exit status, phrase of the one line on
        standard error, or None for a run that succeeds)."""
        for what, args, status, phrase in cases:
            with self.subTest(what):
                r, _ = self.run_bounded(*args)
                self.assertEqual(r.returncode, status, r.stderr)
                if phrase is not None:
                    self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                    self.assertTrue(r.stderr.startswith("tarvo: error: "), r.stderr)
                    self.assertIn(phrase, r.stderr)
                for name, data in self.inputs.items():
                    with open(self.path(name), "rb") as f:
                        self.assertEqual(f.read(), data, f"{name} was changed")
                left = sorted(set(os.listdir(self.dir)) - set(self.inputs) - {"fifo", "out.png"})
                self.assertEqual(left, [], "left behind")
                if os.path.exists(self.path("out.png")):
                    os.remove(self.path("out.png"))

    def test_settings_outside_the_dialogs_ranges(self):
        a = self.make("a.png", png_bytes(8, 6, bytes(8 * 6 * 4)))
        self.make("huge.settings", settings_bytes(32767, 32767, 100))
        self.make("zero.settings", settings_bytes(4, 0, 100))
        self.make("rate.settings", settings_bytes(4, 3, -501))
        self.make("edge.settings", settings_bytes(32, 1, -500))
        still = ["still", a, a, "--part", "1", "--total", "2", "-o", "out.png", "-q"]
        fix = "('tarvo setup huge.settings' corrects it)"
        self.check([
            ("still, 32767 x 32767 tiles", [*still, "--settings", "huge.settings"], 1,
             "--settings: 'huge.settings' holds 32767 columns, outside 1 to 32 " + fix),
            ("render", ["render", a, a, "--frames", "2", "-o", "out.y4m", "-q", "--settings", "huge.settings"], 1,
             "holds 32767 columns, outside 1 to 32 " + fix),
            ("trace", ["trace", "--settings", "huge.settings"], 1, "holds 32767 columns, outside 1 to 32 " + fix),
            ("no rows", ["trace", "--settings", "zero.settings"], 1, "holds 0 rows, outside 1 to 32"),
            ("rate", ["trace", "--settings", "rate.settings"], 1, "holds rate -501, outside -500 to 500"),
            ("overridden values do not excuse the file", ["trace", "--settings", "huge.settings", "--columns", "4",
                                                          "--rows", "3"], 1, "holds 32767 columns"),
            ("the bounds themselves", [*still, "--settings", "edge.settings"], 0, None),
        ])

    def test_png_claims(self):
        a = self.make("a.png", png_bytes(64, 48, bytes(64 * 48 * 4)))
        wide = self.make("wide.png", png_claiming(2147483647, 1))
        self.assertEqual(len(self.inputs["wide.png"]), 57)
        self.make("square.png", png_claiming(16384, 16384, zlib.compress(bytes(1000))))
        self.make("long.png", png_claiming(65536, 1))
        still = ["still", a, "--part", "1", "--total", "2", "-o", "out.png", "-q"]
        self.check([
            ("2147483647 x 1 in 57 bytes", [*still, wide], 1,
             "'" + wide + "' claims a 2147483647x1 image; at most 268435456 pixels, 65535 on a side, are read"),
            ("16384 x 16384 in a few bytes", [*still, "square.png"], 1,
             "'square.png' claims a 16384x16384 image (1024 MB) from a 74 byte file, which cannot hold it"),
            ("as image A", ["still", "square.png", a, "--part", "1", "--total", "2", "-o", "out.png"], 1,
             "'square.png' claims a 16384x16384 image (1024 MB)"),
            ("one side too long", [*still, "long.png"], 1, "claims a 65536x1 image; at most"),
        ])

    def test_a_picture_larger_than_the_memory_left_is_named_with_its_size(self):
        if not ADDRESS_LIMIT:
            self.skipTest("a sanitizer build reserves more address space than any limit")
        a = self.make("a.png", png_bytes(64, 48, bytes(64 * 48 * 4)))
        self.make("big.png", blank_png(12000, 12000))
        r, _ = self.run_bounded("still", a, "big.png", "--part", "1", "--total", "2", "-o", "out.png",
                                address_limit=450 << 20)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "tarvo: error: not enough memory to read 'big.png': its picture, decoded at "
                                   "12000x12000, takes 550 MB\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.png", "big.png"])

    def test_jpeg_claims_and_scans(self):
        a = self.make("a.png", png_bytes(640, 480, bytes(640 * 480 * 4)))
        self.make("claim.jpg", jpeg_files.baseline(16384, 16384, data_bytes=1000)[:-2])
        self.make("turned.jpg", jpeg_files.baseline(16384, 16384, data_bytes=1000, orientation=6)[:-2])
        # Enough bytes for one bit a block, not for the two a baseline block takes.
        self.make("short.jpg", jpeg_files.baseline(16384, 16384, data_bytes=600000)[:-2])
        self.make("short-turned.jpg", jpeg_files.baseline(16384, 16384, data_bytes=600000, orientation=6)[:-2])
        self.make("whole.jpg", jpeg_files.baseline(16000, 11000))
        self.make("whole-turned.jpg", jpeg_files.baseline(16000, 11000, orientation=6))
        self.make("scans.jpg", jpeg_files.progressive(16000, 11000, 4000))
        self.make("few-scans.jpg", jpeg_files.progressive(4000, 3000, 12))
        self.make("held-whole.jpg", jpeg_files.progressive(16384, 16384, 1))
        self.make("huge.jpg", jpeg_files.baseline(20000, 20000, data_bytes=10))
        still = ["still", a, "--part", "1", "--total", "2", "-o", "out.png", "-q"]
        self.check([
            ("1 KB claiming 16384 x 16384", [*still, "claim.jpg"], 1,
             "'claim.jpg' claims a 16384x16384 image (1024 MB) from a 1138 byte file, which cannot hold it"),
            ("the same with an Exif turn", [*still, "turned.jpg"], 1, "'turned.jpg' claims a 16384x16384 image"),
            ("600 KB claiming 16384 x 16384, reduced to the output, then found short", [*still, "short.jpg"], 1,
             "'short.jpg' is truncated: the file ends after 600138 bytes, 9368 of 16384 rows of the 16384x16384 image"),
            ("the same turned while copied", [*still, "short-turned.jpg"], 1, "'short-turned.jpg' is truncated"),
            ("as image A it sets the output size, refused before decoding",
             ["still", "short.jpg", a, "--part", "1", "--total", "2", "-o", "out.png"], 1,
             "'short.jpg' (image A) gives the output size, but: 16384x16384 is too large"),
            ("a whole 16000 x 11000 picture is decoded at 1/8", [*still, "whole.jpg"], 0, None),
            ("turned while it is copied", [*still, "whole-turned.jpg"], 0, None),
            ("4000 empty scans", [*still, "scans.jpg"], 1,
             "'scans.jpg' is a progressive JPEG of more than 100 scans"),
            ("a dozen scans are read", [*still, "few-scans.jpg"], 0, None),
            ("a progressive picture too large to hold", [*still, "held-whole.jpg"], 1,
             "'held-whole.jpg': decoding its 16384x16384 picture needs more than the 512 MB a JPEG may use"),
            ("more pixels than any still", [*still, "huge.jpg"], 1,
             "'huge.jpg' claims a 20000x20000 image; at most 268435456 pixels"),
        ])

    def test_damaged_jpeg_data(self):
        a = self.make("a.png", png_bytes(64, 64, bytes(64 * 64 * 4)))
        self.make("cut.jpg", jpeg_files.baseline(64, 64, data_bytes=4))
        self.make("whole.jpg", jpeg_files.baseline(64, 64))
        whole = self.inputs["whole.jpg"]
        self.make("stray.jpg", whole[:-2] + bytes(16) + whole[-2:])
        still = ["still", a, "--part", "1", "--total", "2", "-o", "out.png", "-q"]
        self.check([
            ("entropy data stops early, then the end marker", [*still, "cut.jpg"], 1,
             "'cut.jpg' is damaged: Corrupt JPEG data: premature end of data segment"),
            ("the same picture whole", [*still, "whole.jpg"], 0, None),
            # libjpeg warns of bytes between the last row and the end marker,
            # as some cameras write them; no pixel is lost, so it is read.
            ("stray bytes after the last row", [*still, "stray.jpg"], 0, None),
        ])

    def test_files_that_are_not_regular_files(self):
        a = self.make("a.png", png_bytes(8, 6, bytes(8 * 6 * 4)))
        fifo = self.fifo("fifo")
        still = ["still", "--part", "1", "--total", "2", "-o", "out.png", "-q"]
        self.check([
            ("a FIFO as --settings", ["trace", "--settings", fifo], 1,
             "--settings: '" + fifo + "' is not a settings file: it is a FIFO (named pipe), not a regular file"),
            ("/dev/zero as --settings", ["trace", "--settings", "/dev/zero"], 1,
             "'/dev/zero' is not a settings file: it is a character device, not a regular file"),
            ("a FIFO as setup's file", ["setup", fifo], 1,
             "'" + fifo + "' is not a settings file: it is a FIFO (named pipe), not a regular file; it was left as it is"),
            ("/dev/zero as setup's file", ["setup", "/dev/zero"], 1, "it is a character device"),
            ("a FIFO as image A", [*still, fifo, a], 1,
             "'" + fifo + "' (image A) is a FIFO (named pipe), not a regular file: name an image or clip file"),
            ("/dev/zero as image B", [*still, a, "/dev/zero"], 1,
             "'/dev/zero' (image B) is a character device, not a regular file"),
            ("a FIFO as a clip for render", ["render", a, fifo, "--frames", "2", "-o", "out.y4m"], 1,
             "'" + fifo + "' (image B) is a FIFO (named pipe)"),
            ("a FIFO as the module", ["info", fifo], 1,
             "cannot open module '" + fifo + "': it is not a regular file (a FIFO, a device or a socket)"),
            ("/dev/zero as the module", [*still, a, a, "--module", "/dev/zero"], 1,
             "cannot open module '/dev/zero': it is not a regular file"),
        ])


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1] == "--no-address-limit":
        sys.argv.pop(1)
        ADDRESS_LIMIT = 0
    unittest.main(verbosity=1)
