"""tarvo render, still and demo as a user runs them: frames, streams, videos
through real FFmpeg, contact sheets, and every error a user can cause.

Usage: render_test.py TARVO_BINARY
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from png_files import decode_png, png_bytes, to_rgba

TARVO = None
HAVE_FFMPEG = shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None
AS_ROOT = os.geteuid() == 0


def run(*args, env=None, cwd=None):
    # No terminal on standard input: an output that exists is refused, never asked about.
    return subprocess.run([TARVO, *args], capture_output=True, timeout=120, env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL)


def read_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGB or RGBA PNG."""
    width, height, channels, pixels = decode_png(path)
    return width, height, to_rgba(pixels, channels)


def picture(width, height, seed):
    """An opaque picture whose every pixel differs from its neighbours'."""
    return bytes(v for y in range(height) for x in range(width)
                 for v in ((x * 7 + seed * 50) & 255, (y * 11 + seed * 90) & 255, (x * y + seed * 30) & 255, 255))


def flat(width, height, rgb):
    return bytes(rgb + (255,)) * (width * height)


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-render-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_png(self, name, width, height, rgba):
        with open(self.path(name), "wb") as f:
            f.write(png_bytes(width, height, rgba))
        return self.path(name)

    def files(self):
        return sorted(os.path.relpath(os.path.join(root, f), self.dir)
                      for root, _, names in os.walk(self.dir) for f in names)


W, H = 48, 32


class Frames(TempDir):
    def setUp(self):
        super().setUp()
        self.a_pixels, self.b_pixels = picture(W, H, 1), picture(W, H, 2)
        self.a = self.write_png("a.png", W, H, self.a_pixels)
        self.b = self.write_png("b.png", W, H, self.b_pixels)

    def render(self, *args):
        r = run("render", self.a, self.b, "-q", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def still(self, part, total, *args):
        out = self.path("still-%d-%d.png" % (part, total))
        r = run("still", self.a, self.b, "--part", str(part), "--total", str(total), "-o", out, "-q", "-y", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return read_png(out)[2]

    def test_first_frame_is_a_last_is_b_middle_is_the_still(self):
        self.render("-o", self.path("out/%04d.png"), "--frames", "5")
        frames = [read_png(self.path("out/%04d.png" % i)) for i in range(5)]
        self.assertFalse(os.path.exists(self.path("out/0005.png")))
        self.assertEqual(frames[0], (W, H, self.a_pixels))
        self.assertEqual(frames[4], (W, H, self.b_pixels))
        self.assertEqual(frames[2][2], self.still(2, 4))
        self.assertNotEqual(frames[2][2], self.a_pixels)

    def test_rate_other_than_100_ends_with_turned_tiles(self):
        self.render("-o", self.path("seq") + "/", "--frames", "3", "--rate", "50")
        self.assertNotEqual(read_png(self.path("seq/0002.png"))[2], self.b_pixels)
        self.assertEqual(read_png(self.path("seq/0002.png"))[2], self.still(2, 2, "--rate", "50"))

    def test_easing_gives_finer_part_and_total_with_exact_ends(self):
        self.render("-o", self.path("e/%d.png"), "--frames", "5", "--easing", "ease-in")
        self.assertEqual(read_png(self.path("e/0.png"))[2], self.a_pixels)
        self.assertEqual(read_png(self.path("e/4.png"))[2], self.b_pixels)
        # Half way on the timeline, ease-in (cubic) is at 1/8: part 500 of 4000.
        self.assertEqual(read_png(self.path("e/2.png"))[2], self.still(500, 4000))

    def test_motion_blur_keeps_the_ends_and_blends_the_middle(self):
        self.render("-o", self.path("m/%02d.png"), "--frames", "5", "--motion-blur", "4")
        self.assertEqual(read_png(self.path("m/00.png"))[2], self.a_pixels)
        self.assertEqual(read_png(self.path("m/04.png"))[2], self.b_pixels)
        middle = read_png(self.path("m/02.png"))[2]
        self.assertNotEqual(middle, self.still(2, 4))
        # Every byte lies within the range of the four sub-frames it averages.
        subs = [self.still(part, 4000) for part in (1625, 1875, 2125, 2375)]
        for i in range(0, len(middle), 97):
            values = [s[i] for s in subs]
            self.assertTrue(min(values) <= middle[i] <= max(values), i)

    def test_fields_are_woven_from_half_height_renders(self):
        for order, first_rows, last_rows in (("tff", 0, 1), ("bff", 1, 0)):
            self.render("-o", self.path(order + "/%d.png"), "--frames", "3", "--fields", order)
            first = read_png(self.path(order + "/0.png"))[2]
            last = read_png(self.path(order + "/2.png"))[2]
            row = W * 4
            # The first field in time is A, the last field B, each on its own rows.
            for y in range(first_rows, H, 2):
                self.assertEqual(first[y * row:(y + 1) * row], self.a_pixels[y * row:(y + 1) * row], (order, y))
            for y in range(last_rows, H, 2):
                self.assertEqual(last[y * row:(y + 1) * row], self.b_pixels[y * row:(y + 1) * row], (order, y))
            self.assertNotEqual(first, self.a_pixels)

    def test_odd_sizes_keep_exact_ends(self):
        a = self.write_png("odd-a.png", 7, 5, picture(7, 5, 4))
        b = self.write_png("odd-b.png", 7, 5, picture(7, 5, 5))
        for extra in ([], ["--motion-blur", "3"], ["--easing", "ease-in-out", "--motion-blur", "2"]):
            r = run("render", a, b, "-q", "-y", "-o", self.path("odd/%d.png"), "--frames", "4", *extra)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read_png(self.path("odd/0.png")), read_png(a), extra)
            self.assertEqual(read_png(self.path("odd/3.png")), read_png(b), extra)
        r = run("render", a, b, "-q", "-o", "-", "--frames", "3", "--fields", "bff")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"YUV4MPEG2 W7 H5 F25:1 Ib"))
        self.assertEqual(len(r.stdout.split(b"FRAME\n")), 4)
        self.assertEqual(len(r.stdout.split(b"FRAME\n")[1]), 7 * 5 + 2 * 4 * 3)

    def test_progress_on_a_terminal(self):
        import pty
        leader, follower = pty.openpty()
        p = subprocess.Popen([TARVO, "render", self.a, self.b, "-o", "-", "--frames", "30"],
                             stdout=subprocess.DEVNULL, stderr=follower)
        os.close(follower)
        text = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        os.close(leader)
        self.assertEqual(p.wait(timeout=60), 0)
        text = text.decode()
        self.assertIn("\rframe ", text)
        self.assertIn("/30", text)
        self.assertRegex(text, r"rendered 30 frames in [0-9.]+ s \([0-9.]+ fps\): standard output\r?\n$")

    def test_frames_drawn_at_once_equal_frames_drawn_one_by_one(self):
        for extra in ([], ["--motion-blur", "3", "--easing", "ease-out"], ["--fields", "tff", "--rate=-150"]):
            streams = [self.render("-o", "-", "--format", "rgba", "--frames", "11", "--threads", threads, *extra).stdout
                       for threads in ("1", "3", "0")]
            self.assertEqual(len(streams[0]), 11 * W * H * 4)
            self.assertEqual(streams[1], streams[0], extra)
            self.assertEqual(streams[2], streams[0], extra)

    def test_other_sizes_are_fitted(self):
        small = self.write_png("small.png", 24, 16, picture(24, 16, 3))
        out = self.path("fit/%d.png")
        for mode in ("cover", "contain", "stretch"):
            r = run("render", self.a, small, "-q", "-y", "-o", out, "--frames", "2", "--fit", mode)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read_png(self.path("fit/1.png"))[:2], (W, H))
        r = run("render", self.a, self.b, "-q", "-y", "-o", out, "--frames", "2", "--size", "30x20")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(read_png(self.path("fit/0.png"))[:2], (30, 20))

    def test_y4m_on_standard_output(self):
        for chroma, plane in (("420", (W // 2) * (H // 2)), ("444", W * H)):
            r = self.render("-o", "-", "--frames", "4", "--fps", "30", "--chroma", chroma)
            header, _, rest = r.stdout.partition(b"\n")
            fields = header.split()
            self.assertEqual(fields[:4], [b"YUV4MPEG2", b"W%d" % W, b"H%d" % H, b"F30:1"])
            self.assertIn(b"XCOLORRANGE=LIMITED", fields)
            self.assertIn(b"C420jpeg" if chroma == "420" else b"C444", fields)
            frame = 6 + W * H + 2 * plane
            self.assertEqual(len(rest), 4 * frame)
            self.assertEqual(rest[:6], b"FRAME\n")
        self.assertEqual(r.stderr, b"")  # -q, and nothing of the stream on standard error

    def test_y4m_colours_are_bt709_limited_range(self):
        white = self.write_png("white.png", 4, 2, flat(4, 2, (255, 255, 255)))
        red = self.write_png("red.png", 4, 2, flat(4, 2, (255, 0, 0)))
        r = run("render", white, red, "-q", "-o", "-", "--frames", "2", "--chroma", "444")
        self.assertEqual(r.returncode, 0, r.stderr)
        frames = r.stdout.split(b"FRAME\n")[1:]
        self.assertEqual(frames[0], bytes([235] * 8 + [128] * 16))
        self.assertEqual(frames[1], bytes([63] * 8 + [102] * 8 + [240] * 8))

    def test_raw_rgba_stream_and_file_outputs(self):
        r = self.render("-o", "-", "--format", "rgba", "--frames", "3")
        self.assertEqual(r.stdout[:W * H * 4], self.a_pixels)
        self.assertEqual(r.stdout[-W * H * 4:], self.b_pixels)
        self.render("-o", self.path("t.y4m"), "--frames", "3")
        self.render("-o", self.path("t.rgba"), "--frames", "3")
        with open(self.path("t.rgba"), "rb") as f:
            self.assertEqual(f.read(), r.stdout)
        with open(self.path("t.y4m"), "rb") as f:
            self.assertTrue(f.read().startswith(b"YUV4MPEG2 W48 H32 F25:1 Ip"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.png", "b.png", "t.rgba", "t.y4m"])

    def test_contact_sheet_and_summary_line(self):
        r = run("render", self.a, self.b, "--frames", "9", "--sheet", self.path("sheet.png"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.decode().count("\n"), 1)
        self.assertRegex(r.stderr.decode(), r"^rendered 9 frames in [0-9.]+ s \([0-9.]+ fps\): '.*sheet.png'\n$")
        width, height, _ = read_png(self.path("sheet.png"))
        self.assertGreater(width, 4 * W)  # frames scaled to at most 320 wide, 4 to a row, captions under
        self.assertGreater(height, 3 * H)

    def test_length_from_duration(self):
        r = self.render("-o", "-", "--format", "rgba", "--duration", "0.5", "--fps", "10")
        self.assertEqual(len(r.stdout), 5 * W * H * 4)
        r = self.render("-o", "-", "--format", "rgba")  # one second at 25 fps
        self.assertEqual(len(r.stdout), 25 * W * H * 4)

    def test_settings_file(self):
        with open(self.path("s.tarvo"), "wb") as f:
            f.write(struct.pack("<hhh", 8, 6, 50))
        self.assertEqual(self.still(1, 3, "--settings", self.path("s.tarvo")),
                         self.still(1, 3, "--columns", "8", "--rows", "6", "--rate", "50"))
        self.assertNotEqual(self.still(1, 3, "--settings", self.path("s.tarvo")), self.still(1, 3))


@unittest.skipUnless(HAVE_FFMPEG, "FFmpeg is not installed")
class Video(TempDir):
    def make_clip(self, name, colour, frames):
        path = self.path(name)
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                        "color=c=%s:s=64x48:r=25" % colour, "-frames:v", str(frames), "-pix_fmt", "yuv420p",
                        "-c:v", "libx264", path], check=True, timeout=60)
        return path

    def decode(self, path):
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", path],
                               capture_output=True, text=True, check=True, timeout=60).stdout.strip().split(",")
        raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24",
                              "-"], capture_output=True, check=True, timeout=60).stdout
        width, height, count = map(int, probe)
        size = width * height * 3
        return width, height, count, [raw[i * size:(i + 1) * size] for i in range(len(raw) // size)]

    def assertNear(self, frame, rgb, tolerance=12):
        for i in range(0, len(frame), 3 * 97):
            for c in range(3):
                self.assertLessEqual(abs(frame[i + c] - rgb[c]), tolerance, (i, frame[i:i + 3], rgb))

    def test_two_clips_in_an_mp4_out(self):
        a = self.make_clip("a.mp4", "0xC02020", 20)
        b = self.make_clip("b.mp4", "0x2040C0", 15)
        out = self.path("out.mp4")
        r = run("render", a, b, "-o", out, "--frames", "12", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        width, height, count, frames = self.decode(out)
        self.assertEqual((width, height, count, len(frames)), (64, 48, 12, 12))
        self.assertNear(frames[0], (0xC0, 0x20, 0x20))
        self.assertNear(frames[-1], (0x20, 0x40, 0xC0))
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.mp4", "b.mp4", "out.mp4"])

    def test_a_still_and_a_clip_into_webm_gif_and_mkv(self):
        still = os.path.join(self.dir, "a.png")
        with open(still, "wb") as f:
            f.write(png_bytes(32, 24, flat(32, 24, (250, 250, 250))))
        b = self.make_clip("b.mp4", "black", 10)
        for name in ("out.webm", "out.gif", "out.mkv"):
            r = run("render", still, b, "-o", self.path(name), "--frames", "6", "-q")
            self.assertEqual(r.returncode, 0, (name, r.stderr))
            width, height, count, frames = self.decode(self.path(name))
            self.assertEqual((width, height, len(frames)), (32, 24, 6), name)
            self.assertNear(frames[0], (250, 250, 250), 16)
            self.assertNear(frames[-1], (0, 0, 0), 16)

    def test_a_clip_too_short_is_refused(self):
        a = self.make_clip("a.mp4", "red", 5)
        b = self.make_clip("b.mp4", "blue", 30)
        r = run("render", a, b, "-o", self.path("out.mp4"), "--frames", "10")
        self.assertEqual(r.returncode, 1)
        self.assertIn("tarvo: error: '%s' (clip A) has 5 frames, the transition needs 10" % a, r.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.mp4", "b.mp4"])


class Errors(TempDir):
    """Each error a user can cause: one line, its exit status, nothing left behind."""

    def setUp(self):
        super().setUp()
        self.a = self.write_png("a.png", W, H, picture(W, H, 1))
        self.b = self.write_png("b.png", W, H, picture(W, H, 2))
        self.before = None

    def check(self, args, status, message, env=None):
        before = self.files()
        r = run(*args, env=env)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, status, (args, err))
        self.assertEqual(r.stdout, b"", args)
        self.assertEqual(err.count("\n"), 1, (args, err))
        self.assertTrue(err.startswith("tarvo: error: "), (args, err))
        self.assertIn(message, err, args)
        self.assertEqual(self.files(), before, args)  # nothing written, nothing half-written
        return err

    def test_usage_errors_exit_with_status_2(self):
        a, b, out = self.a, self.b, self.path("out.mp4")
        cases = [
            (["--frames", "1"], "--frames: 1 is out of range (expected a whole number from 2"),
            (["--frames", "0"], "--frames: 0 is out of range"),
            (["--frames", "ten"], "--frames: 'ten' is not a number"),
            (["--frames", "5", "--duration", "1"], "give --frames or --duration, not both"),
            (["--duration", "0.01"], "--duration 0.01 at 25 fps makes 0 frame(s); a transition needs at least 2"),
            (["--fps", "0"], "--fps: 0 is out of range"),
            (["--size", "8192x100"], "8192x100 is too large: 8192 pixels or more either way"),
            (["--size", "100x9000"], "100x9000 is too large"),
            (["--size", "0x100"], "--size width: 0 is out of range"),
            (["--size", "big"], "--size: 'big' is not a size"),
            (["--columns", "0"], "--columns: 0 is out of range (expected a whole number from 1 to 32)"),
            (["--columns", "33"], "--columns: 33 is out of range"),
            (["--rows", "33"], "--rows: 33 is out of range (expected a whole number from 1 to 32)"),
            (["--rate", "501"], "--rate: 501 is out of range (expected a whole number from -500 to 500)"),
            (["--rate=-501"], "--rate: -501 is out of range"),
            (["--fit", "zoom"], "--fit: 'zoom' is not a fit mode (expected cover, contain or stretch)"),
            (["--quality", "best"], "--quality: 'best' is not a quality"),
            (["--threads", "-1"], "--threads: -1 is out of range"),
            (["--easing", "bounce"], "--easing: 'bounce' is not an easing"),
            (["--motion-blur", "0"], "--motion-blur: 0 is out of range (expected a whole number from 1 to 64)"),
            (["--fields", "top"], "--fields: 'top' is not a field order (expected tff or bff)"),
            (["--chroma", "422"], "--chroma: '422' is not a chroma layout"),
            (["--format", "wmv"], "--format: 'wmv' is not a format"),
            (["--sheet", self.path("sheet.jpg")], "a contact sheet is a PNG file"),
        ]
        for extra, message in cases:
            self.check(["render", a, b, "-o", out, *extra], 2, message)
        outputs = [
            (self.path("one.png"), "one PNG file holds one frame"),
            (self.path("out.xyz"), "cannot tell the format from the name"),
            (self.path("f/%d-%d.png"), "needs exactly one number field"),
            (self.path("f/%s.png"), "one PNG file holds one frame"),  # %s is no number field
            (self.path("f/%04d.jpg"), "the pattern must end in .png"),
            (self.path("f%d/x.png"), "the frame number must be in the file name"),
        ]
        for output, message in outputs:
            self.check(["render", a, b, "-o", output], 2, message)
        self.check(["render", a, b], 2, "no output: give -o OUT")
        self.check(["render", a, b, "-o", "-", "--format", "mp4"], 2, "standard output takes a stream")
        self.check(["render", a], 2, "B is required")
        still = ["still", a, b, "-o", self.path("s.png")]
        self.check(still + ["--part", "5", "--total", "4"], 2, "--part: 5 is out of range (expected a whole number from 0 to 4)")
        self.check(still + ["--part", "0", "--total", "0"], 2, "--total: 0 is out of range")
        self.check(["still", a, b, "--part", "1", "--total", "2", "-o", self.path("s.jpg")], 2, "must end in .png")
        self.check(["demo", "--size", "9000x10", "-o", self.path("d")], 2, "9000x10 is too large")

    def test_bad_inputs_exit_with_status_1(self):
        out = self.path("out/%04d.png")
        with open(self.a, "rb") as f:
            png = f.read()
        with open(self.path("truncated.png"), "wb") as f:
            f.write(png[:len(png) // 2])
        with open(self.path("corrupt.png"), "wb") as f:
            f.write(png[:60] + bytes(range(256)) * 4)
        with open(self.path("notes.txt"), "w") as f:
            f.write("not a picture\n")
        os.mkdir(self.path("folder"))
        cases = [
            (self.path("missing.png"), "cannot read '%s' (image A): No such file or directory" % self.path("missing.png")),
            (self.path("truncated.png"), self.path("truncated.png")),
            (self.path("corrupt.png"), self.path("corrupt.png")),
            (self.path("folder"), "is a folder, not an image or clip"),
        ]
        if HAVE_FFMPEG:
            cases.append((self.path("notes.txt"), self.path("notes.txt")))
        for source, message in cases:
            self.check(["render", source, self.b, "-o", out, "--frames", "3"], 1, message)
        self.check(["render", self.a, self.path("missing.png"), "-o", out], 1, "(image B): No such file")
        self.check(["still", self.path("missing.png"), self.b, "--part", "1", "--total", "2", "-o",
                    self.path("s.png")], 1, "cannot read")
        huge = self.write_png("huge.png", 8192, 1, flat(8192, 1, (1, 2, 3)))
        self.check(["render", huge, self.b, "-o", out], 1,
                   "'%s' (image A) gives the output size, but: 8192x1 is too large" % huge)
        os.remove(huge)
        self.check(["render", self.a, self.b, "-o", out, "--settings", self.path("none.tarvo")], 1,
                   "--settings: '%s' does not exist" % self.path("none.tarvo"))
        with open(self.path("bad.tarvo"), "wb") as f:
            f.write(b"\1\2\3")
        self.check(["render", self.a, self.b, "-o", out, "--settings", self.path("bad.tarvo")], 1, "bad.tarvo")

    def test_outputs_that_cannot_be_written(self):
        with open(self.path("file"), "w") as f:
            f.write("x")
        for output in ("file/out.mp4", "file/seq/%04d.png", "missing/out.mp4", "file/out.y4m"):
            self.check(["render", self.a, self.b, "-o", self.path(output), "--frames", "2"], 1, "cannot write")
        self.check(["render", self.a, self.b, "--sheet", self.path("file/s.png"), "--frames", "2"], 1, "cannot write")
        self.check(["still", self.a, self.b, "--part", "1", "--total", "2", "-o", self.path("no/s.png")], 1,
                   "cannot write to folder '%s'" % self.path("no"))
        if not AS_ROOT:
            os.mkdir(self.path("locked"), 0o555)
            self.check(["render", self.a, self.b, "-o", self.path("locked/out.mp4")], 1, "Permission denied")
        # A device is written as a stream, never replaced by a renamed file.
        self.check(["render", self.a, self.b, "-o", os.devnull, "--format", "mp4"], 1, "is not a regular file")
        r = run("render", self.a, self.b, "-o", os.devnull, "--frames", "2", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.devnull) and not os.path.isfile(os.devnull))

    def fake_tools(self, script):
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        for tool in ("ffmpeg", "ffprobe") if script else ():
            with open(os.path.join(bin_dir, tool), "w") as f:
                f.write(script)
            os.chmod(os.path.join(bin_dir, tool), 0o755)
        env = dict(os.environ, PATH=bin_dir)
        return env

    def test_ffmpeg_missing_names_the_package(self):
        env = self.fake_tools(None)
        self.check(["render", self.a, self.b, "-o", self.path("out.mp4"), "--frames", "2"], 1,
                   "install the Debian package ffmpeg", env=env)
        r = run("demo", "-q", "-o", self.path("demo"), "--size", "32x24", env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"FFmpeg is not installed; install the Debian package ffmpeg", r.stdout)
        self.assertFalse(os.path.exists(self.path("demo/tarvo.mp4")))

    def test_ffmpeg_failing_shows_what_it_said(self):
        env = self.fake_tools("#!/bin/sh\necho 'first line' >&2\necho 'Unknown encoder libx264' >&2\n"
                              "cat >/dev/null\nexit 1\n")
        err = self.check(["render", self.a, self.b, "-o", self.path("out.mp4"), "--frames", "3"], 1,
                         "Unknown encoder libx264", env=env)
        self.assertIn(self.path("out.mp4"), err)

    def test_ctrl_c_leaves_no_half_written_file(self):
        big = self.write_png("big.png", 640, 480, flat(640, 480, (10, 20, 30)))
        for name in ("out.y4m",) + (("out.mp4",) if HAVE_FFMPEG else ()):
            out = self.path(name)
            before = self.files()
            p = subprocess.Popen([TARVO, "render", big, self.b, "-o", out, "--frames", "100000", "-q"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.time() + 60
            # Once the partial file beside the output appears, frames are being written.
            while time.time() < deadline and len(os.listdir(self.dir)) == len(before):
                time.sleep(0.05)
            time.sleep(0.3)
            p.send_signal(signal.SIGINT)
            _, err = p.communicate(timeout=60)
            err = err.decode()
            self.assertEqual(p.returncode, 130, err)
            self.assertEqual(err.count("\n"), 1, err)
            self.assertRegex(err, r"^tarvo: error: interrupted \(Ctrl-C\) after \d+ of 100000 frames: '%s' was not "
                                  r"written\n$" % out)
            self.assertEqual(self.files(), before, name)

    def test_interrupted_sequence_keeps_only_whole_frames(self):
        p = subprocess.Popen([TARVO, "render", self.a, self.b, "-o", self.path("seq/%06d.png"), "--frames",
                              "100000", "-q"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 60
        while time.time() < deadline and len(os.listdir(self.path("seq")) if os.path.isdir(self.path("seq")) else []) < 3:
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn(b"complete frames were kept", err)
        names = sorted(os.listdir(self.path("seq")))
        self.assertEqual(names, ["%06d.png" % i for i in range(len(names))])
        # The message counts what is on disk, frames in flight at the signal included.
        self.assertIn(b"after %d of 100000 frames: %d complete frames were kept" % (len(names), len(names)), err)
        for name in names:
            self.assertEqual(read_png(self.path("seq/" + name))[:2], (W, H))


class Demo(TempDir):
    def test_demo_writes_and_prints_its_files(self):
        out = self.path("demo")
        r = run("demo", "-q", "-o", out, "--size", "96x54")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.decode()
        expected = ["a.png", "b.png", "sheet.png"] + ["frames/%04d.png" % i for i in range(48)]
        if HAVE_FFMPEG:
            expected += ["tarvo.mp4", "tarvo.gif"]
        for name in expected:
            self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
        for name in ("a.png", "b.png", "sheet.png", "frames/%04d.png") + (("tarvo.mp4", "tarvo.gif") if HAVE_FFMPEG else ()):
            self.assertIn(os.path.join(out, name), text)
        a, b = read_png(os.path.join(out, "a.png")), read_png(os.path.join(out, "b.png"))
        self.assertNotEqual(a[2], b[2])
        self.assertEqual(read_png(os.path.join(out, "frames/0000.png")), a)
        self.assertEqual(read_png(os.path.join(out, "frames/0047.png")), b)

    def test_demo_takes_a_settings_file(self):
        settings, out = self.path("half-turn.tarvo"), self.path("demo")
        with open(settings, "wb") as f:
            f.write(struct.pack("<hhh", 5, 2, 50))  # rate 50: the last frame is drawn, half turned
        r = run("demo", "-q", "-o", out, "--size", "40x30", "--settings", settings)
        self.assertEqual(r.returncode, 0, r.stderr)
        last = os.path.join(out, "frames/0047.png")
        self.assertNotEqual(read_png(last), read_png(os.path.join(out, "b.png")))
        still = self.path("still.png")
        self.assertEqual(run("still", os.path.join(out, "a.png"), os.path.join(out, "b.png"), "--part", "47",
                             "--total", "47", "--settings", settings, "-o", still).returncode, 0)
        self.assertEqual(read_png(last), read_png(still))


class Help(unittest.TestCase):
    def test_every_help_ends_with_examples(self):
        for args in (["--help"], ["render", "--help"], ["still", "--help"], ["demo", "--help"]):
            r = run(*args)
            self.assertEqual(r.returncode, 0, args)
            text = r.stdout.decode()
            self.assertIn("Examples:", text, args)
            # The examples come last; the top level adds one line pointing to the commands' help.
            tail = text[text.rindex("Examples:"):].strip().splitlines()[1:]
            if tail[-1].startswith("Run 'tarvo COMMAND --help'"):
                tail = tail[:-1]
            tail = [line for line in tail if line]
            self.assertTrue(tail and all(line.startswith("  ") for line in tail), (args, tail))
            self.assertTrue(all(line.strip().startswith("tarvo ") or line.startswith("      ") for line in tail),
                            (args, tail))


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
