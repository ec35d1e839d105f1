"""Pictures with transparency through tarvo still and render, as a user
makes them: PNG files in straight alpha (and a clip with an alpha channel
through FFmpeg), frames out as PNG files.

The overlay is B, a red box on a wholly transparent ground whose sides fall
inside tiles of the 4 x 3 and 8 x 6 grids, so that the smooth filter mixes
red with transparent texels: the mixes must stay red (at less alpha), never
dark red. With --alpha over, B's tiles are composited over A as a
compositor would: the frame is the copy frame made over a transparent A,
put over A.

Usage: transparency_test.py TARVO_BINARY
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from png_files import decode_png, png_bytes, to_rgba

TARVO = None
HAVE_FFMPEG = shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None
W, H = 160, 90
BOX = (26, 17, 134, 73)  # left, top, right, bottom
RED = (255, 0, 0, 255)
LOOKS = [(quality, rate, grid) for quality in ("smooth", "nearest") for rate in ("100", "-100")
         for grid in (("4", "3"), ("8", "6"))]


def run(*args):
    return subprocess.run([TARVO, *args], capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


def flat(rgba):
    return bytes(rgba) * (W * H)


def box(ground=(0, 0, 0, 0)):
    pixels = bytearray(flat(ground))
    left, top, right, bottom = BOX
    for y in range(top, bottom):
        pixels[4 * (y * W + left):4 * (y * W + right)] = bytes(RED) * (right - left)
    return bytes(pixels)


def pixels_of(frame):
    return [frame[i:i + 4] for i in range(0, len(frame), 4)]


def is_red(p):
    return p[0] >= 254 and p[1] <= 1 and p[2] <= 1


def over(layer, under):
    """Straight-alpha layer over straight-alpha under, in reals: (r, g, b, a)."""
    la, ua = layer[3] / 255, under[3] / 255
    oa = la + ua * (1 - la)
    if oa == 0:
        return (0, 0, 0, 0)
    return tuple((layer[c] * la + under[c] * ua * (1 - la)) / oa for c in range(3)) + (255 * oa,)


class Transparency(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-transparency-test-")
        self.white = self.png("white.png", flat((255, 255, 255, 255)))
        self.clear = self.png("clear.png", flat((0, 0, 0, 0)))
        self.black = self.png("black.png", flat((0, 0, 0, 255)))
        self.blue = self.png("blue.png", flat((0, 0, 255, 160)))
        self.box = self.png("box.png", box())

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def png(self, name, rgba):
        with open(self.path(name), "wb") as f:
            f.write(png_bytes(W, H, rgba))
        return self.path(name)

    def read(self, path):
        width, height, channels, pixels = decode_png(path)
        self.assertEqual((width, height), (W, H), path)
        return to_rgba(pixels, channels)

    def still(self, a, b, part, total, *options):
        out = self.path("still.png")
        r = run("still", a, b, "--part", str(part), "--total", str(total), "-o", out, "-q", "-y", *options)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(out)

    def options(self, quality, rate, grid):
        return ["--quality", quality, "--rate=" + rate, "--columns", grid[0], "--rows", grid[1]]

    def test_tiles_of_a_transparent_b_show_red_and_no_dark_fringes(self):
        partial = 0
        for look in LOOKS:
            options = self.options(*look)
            for part in (5, 14):
                # Inside the tiles (where an opaque black B covers A
                # wholly), copy gives B's pixels alone; over a transparent
                # A, so does every pixel, the tiles' edges included.
                inside = pixels_of(self.still(self.white, self.black, part, 24, *options))
                copied = pixels_of(self.still(self.white, self.box, part, 24, *options))
                layer = pixels_of(self.still(self.clear, self.box, part, 24, *options))
                for i, (mask, p, l) in enumerate(zip(inside, copied, layer)):
                    if mask == bytes((0, 0, 0, 255)) and p[3] > 0:
                        self.assertTrue(is_red(p), (look, part, i, tuple(p)))
                        partial += p[3] < 255
                    if l[3] > 0:
                        self.assertTrue(is_red(l), (look, part, i, tuple(l)))
        self.assertGreater(partial, 100, "the frames should hold partly transparent red")

    def test_over_composites_the_copy_frame_over_a(self):
        for look in LOOKS:
            options = self.options(*look)
            layer = pixels_of(self.still(self.clear, self.box, 10, 24, *options))
            for a in (self.white, self.blue):
                under = pixels_of(self.read(a))
                frame = pixels_of(self.still(a, self.box, 10, 24, "--alpha", "over", *options))
                for i, (l, u, o) in enumerate(zip(layer, under, frame)):
                    expected = over(l, u)
                    self.assertLessEqual(max(abs(o[c] - expected[c]) for c in range(4)), 1.0,
                                         (look, a, i, tuple(o), expected))

    def test_render_over_starts_with_a_and_ends_with_b_over_a(self):
        cases = ((self.blue, self.box, box((0, 0, 255, 160))),  # B over a half transparent A
                 (self.white, self.box, box((255, 255, 255, 255))),
                 (self.blue, self.white, flat((255, 255, 255, 255))))  # an opaque B is itself
        for rate in ("100", "-100"):
            for k, (a, b, last) in enumerate(cases):
                out = self.path("over-%s-%d/%%d.png" % (rate, k))
                r = run("render", a, b, "--alpha", "over", "--rate=" + rate, "--frames", "4", "-o", out, "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read(out % 0), self.read(a), (rate, a, b))
                self.assertEqual(self.read(out % 3), last, (rate, a, b))

    def test_motion_blur_averages_transparent_tiles_without_darkening_them(self):
        out = self.path("blur/%d.png")
        r = run("render", self.clear, self.box, "--motion-blur", "6", "--frames", "5", "-o", out, "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        seen = 0
        for i in (1, 2, 3):
            for p in pixels_of(self.read(out % i)):
                if p[3] > 0:
                    self.assertTrue(is_red(p), (i, tuple(p)))
                    seen += 1
        self.assertGreater(seen, 1000)

    @unittest.skipUnless(HAVE_FFMPEG, "FFmpeg is not installed")
    def test_a_clip_with_an_alpha_channel_is_taken_as_straight_alpha(self):
        for i in range(5):
            self.png("clip-%d.png" % i, box())
        clip = self.path("box.mkv")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-framerate", "25", "-i", self.path("clip-%d.png"),
                        "-c:v", "png", clip], check=True, timeout=60)
        out = self.path("clip/%d.png")
        r = run("render", self.clear, clip, "--frames", "5", "-o", out, "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        partial = 0
        for i in (1, 3):
            for p in pixels_of(self.read(out % i)):
                if p[3] > 0:
                    self.assertTrue(is_red(p), (i, tuple(p)))
                    partial += p[3] < 255
        self.assertGreater(partial, 100)
        self.assertEqual(self.read(out % 4), box())

    def test_alpha_modes_are_checked(self):
        r = run("still", self.white, self.box, "--part", "1", "--total", "2", "-o", self.path("x.png"),
                "--alpha", "under")
        self.assertEqual(r.returncode, 2)
        self.assertIn("--alpha: 'under' is not an alpha mode (expected copy or over)", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("x.png")))
        for command in ("render", "still", "join", "slideshow"):
            r = run(command, "--help")
            self.assertIn("--alpha", r.stdout.decode(), command)


if __name__ == "__main__":
    TARVO = sys.argv.pop(1)
    unittest.main(argv=[sys.argv[0], "-v"])
