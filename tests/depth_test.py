"""tarvo render and still at 16 bits and in linear light, as a user runs
them: 16-bit PNGs in and out, 10-bit clips in and out through real FFmpeg,
--depth and its errors, --light linear's edges and endpoints.

Usage: depth_test.py TARVO_BINARY
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from png_files import decode_png16, png16_bytes, png_bytes

TARVO = None
HAVE_FFMPEG = shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None


def run(*args):
    return subprocess.run([TARVO, *args], capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


def gradient(width, height, seed):
    """Opaque 16-bit RGBA samples: red a ramp of `width` levels across, green
    a ramp down, blue a ramp the other way, with dark codes in the first
    columns (codes 1 to 300 do not survive a trip through 16-bit linear light)."""
    samples = []
    for y in range(height):
        for x in range(width):
            samples += [(x * 128 + seed * 7) % 65536, (y * 1500 + seed * 3000) % 65536, (x * 3 + 1 + seed) % 65536, 65535]
    return samples


def with_chunk(png, kind, data):
    """The PNG with a chunk added after its header (IHDR)."""
    chunk = struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return png[:33] + chunk + png[33:]


def srgb_encode(linear):
    return 12.92 * linear if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-depth-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def render(self, *args):
        r = run("render", "-q", *args)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r

    def frame(self, pattern, i):
        """(depth, RGBA samples) of frame i of a PNG sequence."""
        return self.picture(pattern % i)

    def picture(self, path):
        """(depth, RGBA samples) of a PNG."""
        width, height, channels, samples, depth = decode_png16(path)
        top = 255 if depth == 8 else 65535
        if channels == 3:
            samples = [v for p in range(width * height) for v in samples[3 * p:3 * p + 3] + [top]]
        return depth, samples


class SixteenBitPngs(TempDir):
    W, H = 384, 24

    def setUp(self):
        super().setUp()
        self.a = gradient(self.W, self.H, 0)
        self.b = [v if i % 4 == 3 else 65535 - v for i, v in enumerate(gradient(self.W, self.H, 5))]
        self.pa = self.write("a.png", png16_bytes(self.W, self.H, self.a))
        self.pb = self.write("b.png", png16_bytes(self.W, self.H, self.b))

    def test_endpoints_keep_all_sixteen_bits_and_middle_frames_more_than_256_levels(self):
        for light in ("code", "linear"):
            with self.subTest(light=light):
                out = self.path(light + "/%02d.png")
                self.render(self.pa, self.pb, "-o", out, "--frames", "5", "--light", light, "--rate", "100")
                depth, first = self.frame(out, 0)
                self.assertEqual(depth, 16)
                self.assertEqual(first, self.a)
                self.assertEqual(self.frame(out, 4)[1], self.b)
                _, middle = self.frame(out, 2)
                self.assertNotEqual(middle, self.a)
                self.assertGreater(len(set(middle[0::4])), 256)

    def test_depth_8_rounds_each_sample_once_to_the_nearest_byte(self):
        out = self.path("eight/%02d.png")
        self.render(self.pa, self.pb, "-o", out, "--frames", "3", "--depth", "8")
        depth, first = self.frame(out, 0)
        self.assertEqual(depth, 8)
        self.assertEqual(first, [(v + 128) // 257 for v in self.a])

    def test_still_is_16_bit_and_equals_the_rendered_frame(self):
        # In linear light, render decodes the stills once for all its frames
        # and still for its one.
        for light in ("code", "linear"):
            with self.subTest(light=light):
                out = self.path(light + "/%02d.png")
                self.render(self.pa, self.pb, "-o", out, "--frames", "5", "--rate", "37", "--light", light)
                still = self.path(light + ".png")
                r = run("still", self.pa, self.pb, "--part", "3", "--total", "4", "--rate", "37", "--light", light,
                        "-o", still)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertIn("16 bits", r.stderr.decode())
                self.assertEqual(decode_png16(still)[3], decode_png16(out % 3)[3])

    @unittest.skipUnless(HAVE_FFMPEG, "FFmpeg is not installed")
    def test_tiff_and_openexr_stills_out_and_back_in(self):
        # TIFF keeps all 16 bits; OpenEXR stores linear light as half floats
        # (11 significant bits), read back as sRGB codes.
        for name, tolerance in (("a.tiff", 0), ("a.exr", 40)):
            with self.subTest(name=name):
                out = self.path(name)
                r = run("still", self.pa, self.pb, "--part", "0", "--total", "2", "-o", out)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                back = self.path(name + ".png")
                r = run("still", out, self.pb, "--part", "0", "--total", "2", "-o", back)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                depth, samples = self.picture(back)
                self.assertEqual(depth, 16)
                self.assertLessEqual(max(abs(g - e) for g, e in zip(samples, self.a)), tolerance)

    def test_eight_bit_inputs_stay_8_bit_unless_asked(self):
        opaque = bytes(255 if i % 4 == 3 else i for i in range(32))
        a8 = self.write("a8.png", png_bytes(4, 2, opaque))
        b8 = self.write("b8.png", png_bytes(4, 2, bytes(range(100, 132))))
        self.render(a8, b8, "-o", self.path("d8/%d.png"), "--frames", "2")
        self.assertEqual(self.frame(self.path("d8/%d.png"), 0)[0], 8)
        self.render(a8, b8, "-o", self.path("d16/%d.png"), "--frames", "2", "--depth", "16")
        depth, first = self.frame(self.path("d16/%d.png"), 0)
        self.assertEqual(depth, 16)
        self.assertEqual(first, [v * 257 for v in opaque])


class Errors(TempDir):
    def test_a_depth_the_output_cannot_hold_is_refused_before_any_work(self):
        a = self.write("a.png", png_bytes(4, 2, bytes(32)))
        cases = [
            (["-o", self.path("o.gif"), "--depth", "16"], "a GIF holds 8 bits"),
            (["-o", self.path("o.y4m"), "--depth", "16"], "Y4M is written at 8 bits"),
            (["-o", self.path("o.mp4"), "--depth", "16"], "yuv420p holds 8 bits a sample"),
            (["-o", self.path("o.mp4"), "--depth", "16", "--pix-fmt", "yuv444p"], "yuv444p holds 8 bits a sample"),
            (["-o", self.path("o.mp4"), "--depth", "12"], "--depth: '12' is not a depth (expected 8 or 16)"),
            (["-o", self.path("o.mp4"), "--light", "gamma"], "--light: 'gamma' is not a choice"),
        ]
        cases += [(["join", "-o", self.path("o.gif"), "--depth", "16"], "a GIF holds 8 bits"),
                  (["join", "-o", self.path("o.mp4"), "--depth", "16"], "yuv420p holds 8 bits a sample")]
        for args, message in cases:
            with self.subTest(args=args[2:]):
                command = ["join", "--hold", "0.2"] if args[0] == "join" else ["render", "--frames", "2"]
                r = run(command[0], a, a, *command[1:], *args[args[0] == "join":])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(r.stderr.decode().count("\n"), 1)
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.png"])


class LinearLight(TempDir):
    W, H = 96, 64

    def test_a_half_covered_edge_has_half_the_light(self):
        black = self.write("black.png", png_bytes(self.W, self.H, bytes([0, 0, 0, 255]) * (self.W * self.H)))
        white = self.write("white.png", png_bytes(self.W, self.H, bytes([255] * 4) * (self.W * self.H)))
        frames = {}
        for light in ("code", "linear"):
            out = self.path(light + ".png")
            r = run("still", black, white, "--part", "13", "--total", "40", "--rate", "37", "--light", light, "-o", out)
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            frames[light] = decode_png16(out)[3]
        # In code values an edge pixel of coverage c is 255 c; in linear light
        # it is the sRGB code of c.
        edges = 0
        for coded, linear in zip(frames["code"], frames["linear"]):
            self.assertLessEqual(abs(linear - 255 * srgb_encode(coded / 255)), 1.5, (coded, linear))
            if 124 <= coded <= 132:  # about half covered
                edges += 1
                self.assertTrue(184 <= linear <= 192, (coded, linear))
        self.assertGreater(edges, 0, "no half-covered edge pixel in the frame")

    def test_a_picture_tagged_linear_or_gamma_22_is_decoded_by_its_tag(self):
        # gAMA 1.0: the codes are light already, so an edge of half cover is
        # code 128 again; gAMA 1/2.2: 255 * 0.5^(1/2.2) = 186; an sRGB chunk
        # rules over gAMA.
        def flat(rgba):
            return png_bytes(self.W, self.H, bytes(rgba) * (self.W * self.H))
        cases = [(b"gAMA", struct.pack(">I", 100000), lambda c: c),
                 (b"gAMA", struct.pack(">I", 45455), lambda c: 255 * (c / 255) ** (1 / 2.2)),
                 (b"sRGB", b"\0", lambda c: 255 * srgb_encode(c / 255))]
        for kind, data, expected in cases:
            with self.subTest(kind=kind, data=data):
                black = self.write("black.png", with_chunk(flat([0, 0, 0, 255]), kind, data))
                white = self.write("white.png", with_chunk(flat([255] * 4), kind, data))
                frames = {}
                for light in ("code", "linear"):
                    out = self.path(light + ".png")
                    r = run("still", black, white, "--part", "13", "--total", "40", "--rate", "37", "--light", light,
                            "-o", out, "-y")
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    frames[light] = decode_png16(out)[3]
                for coded, linear in zip(frames["code"], frames["linear"]):
                    self.assertLessEqual(abs(linear - expected(coded)), 1.5, (coded, linear))

    def test_endpoints_keep_transparent_16_bit_pictures_exactly(self):
        # Premultiplied colour cannot keep a faint pixel's colour; linear
        # light's first and last frames are the inputs themselves.
        w, h = 40, 20
        a = [v if i % 4 != 3 else (i * 97) % 65536 for i, v in enumerate(gradient(w, h, 1))]
        b = [v if i % 4 != 3 else (i * 31) % 65536 for i, v in enumerate(gradient(w, h, 4))]
        pa = self.write("ta.png", png16_bytes(w, h, a))
        pb = self.write("tb.png", png16_bytes(w, h, b))
        out = self.path("t/%d.png")
        self.render(pa, pb, "-o", out, "--frames", "3", "--light", "linear")
        self.assertEqual(self.frame(out, 0), (16, a))
        self.assertEqual(self.frame(out, 2), (16, b))

    def test_endpoints_are_the_inputs_at_8_bits(self):
        pixels = bytes(v for i in range(self.W * self.H) for v in (i % 7, (i * 3) % 256, 255 - i % 256, 255))
        a = self.write("a.png", png_bytes(self.W, self.H, pixels))
        b = self.write("b.png", png_bytes(self.W, self.H, pixels[::-1]))
        out = self.path("f/%d.png")
        self.render(a, b, "-o", out, "--frames", "3", "--light", "linear", "--motion-blur", "4")
        self.assertEqual(self.frame(out, 0)[1], list(pixels))
        self.assertEqual(self.frame(out, 0)[0], 8)
        self.assertEqual(self.frame(out, 2)[1], list(pixels[::-1]))


@unittest.skipUnless(HAVE_FFMPEG, "FFmpeg is not installed")
class TenBitClips(TempDir):
    def ffmpeg(self, *args):
        subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)

    def frames16(self, path, width, height):
        """The clip's frames as rgba64le samples, as FFmpeg decodes them."""
        raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba64le", "-"],
                             capture_output=True, check=True, timeout=120).stdout
        size = width * height * 4
        samples = struct.unpack(f"<{len(raw) // 2}H", raw)
        return [samples[i:i + size] for i in range(0, len(samples), size)]

    def pix_fmt(self, path):
        return subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=pix_fmt",
                               "-of", "csv=p=0", path], capture_output=True, text=True, check=True).stdout.strip()

    def test_prores_4444_and_10_bit_hevc_into_10_bit_video_keep_their_depth(self):
        w, h = 128, 64
        # A: a smooth ramp of about 900 levels across, ProRes 4444 with alpha;
        # B: 10-bit HEVC.
        a = self.path("a.mov")
        self.ffmpeg("-f", "lavfi", "-i", f"nullsrc=s={w}x{h}:r=10:d=1,geq=r='X*2':g='Y*8':b='512':a='1023',"
                    "format=gbrap10le", "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le", a)
        b = self.path("b.mkv")
        self.ffmpeg("-f", "lavfi", "-i", f"nullsrc=s={w}x{h}:r=10:d=1,geq=r='1023-X*4':g='Y*16':b='X*8',format=gbrp10le",
                    "-c:v", "libx265", "-pix_fmt", "yuv444p10le", "-x265-params", "log-level=error:lossless=1", b)
        for codec, pix_fmt in (("ffv1", "gbrp16le"), ("hevc", "yuv420p10le")):
            with self.subTest(codec=codec):
                out = self.path(f"out-{codec}.mkv")
                self.render(a, b, "-o", out, "--frames", "4", "--codec", codec)
                self.assertEqual(self.pix_fmt(out), pix_fmt)
                frames = self.frames16(out, w, h)
                self.assertEqual(len(frames), 4)
                # Against A's last frame and B's first, within the codec's loss.
                loss = 40 if codec == "ffv1" else 700
                for got, want in ((frames[0], self.frames16(a, w, h)[-1]), (frames[-1], self.frames16(b, w, h)[0])):
                    errors = [abs(g - e) for k, (g, e) in enumerate(zip(got, want)) if k % 4 != 3]
                    self.assertLess(sum(errors) / len(errors), loss)
                # More levels than 8 bits have: the red ramp of A is kept.
                self.assertGreater(len(set(v >> 6 for v in frames[0][0::4])), 200 if codec == "ffv1" else 150)
                if codec == "ffv1":
                    self.assertGreater(len(set(frames[0][0::4])), 256)

    def test_join_keeps_16_bits_from_a_still_and_a_clip(self):
        w, h = 64, 32
        samples = gradient(w, h, 2)
        still = self.write("a.png", png16_bytes(w, h, samples))
        clip = self.path("b.mov")
        self.ffmpeg("-f", "lavfi", "-i", f"testsrc2=s={w}x{h}:r=10:d=1,format=yuva444p10le", "-c:v", "prores_ks",
                    "-profile:v", "4", "-pix_fmt", "yuva444p10le", clip)
        out = self.path("joined.mkv")
        r = run("join", "-q", still, clip, "-o", out, "--hold", "0.5", "--frames", "2", "--codec", "ffv1", "--fps", "10")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(self.pix_fmt(out), "gbrp16le")
        frames = self.frames16(out, w, h)
        self.assertEqual(len(frames), 5 + 10 - 2)
        self.assertEqual([v for k, v in enumerate(frames[0]) if k % 4 != 3], [v for k, v in enumerate(samples) if k % 4 != 3])

    def test_prores_4444_output_keeps_alpha_at_10_bits(self):
        pixels = bytes(v for i in range(64 * 32) for v in (i % 256, 40, 200, 255 if i % 64 < 32 else 0))
        a = self.write("a.png", png_bytes(64, 32, pixels))
        out = self.path("out.mov")
        self.render(a, a, "-o", out, "--frames", "2", "--codec", "prores", "--pix-fmt", "yuva444p10le")
        self.assertIn(self.pix_fmt(out), ("yuva444p10le", "yuva444p12le"))
        first = self.frames16(out, 64, 32)[0]
        self.assertEqual(len(set(first[3::4])), 2)
        # Read back, opaque is 65535 (FFmpeg widens a YUVA clip's alpha by a
        # shift alone), and the 16-bit PNG keeps it.
        self.render(out, out, "-o", self.path("back/%d.png"), "--frames", "2")
        depth, back = self.frame(self.path("back/%d.png"), 0)
        self.assertEqual(depth, 16)
        self.assertEqual(sorted(set(back[3::4])), [0, 65535])


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
