"""tarvo join and tarvo slideshow as a user runs them, with real FFmpeg:
lengths to the frame, clips of other rates taken by time, sound in sync to
the sample across every joint, and the joints' pictures against tarvo still.

Usage: join_test.py TARVO_BINARY
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

from png_files import decode_png, png_bytes, to_rgba

TARVO = None
W, H = 160, 90


def run(*args):
    # Cases reuse output names: commands that write files replace them.
    replace = ["-y"] if args and args[0] in ("join", "slideshow", "render", "still") and "--help" not in args else []
    return subprocess.run([TARVO, *args, *replace], capture_output=True, timeout=180)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True, timeout=120)


def probe(path):
    """Each stream's fields, as ffprobe counts them by decoding."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,r_frame_rate,nb_read_frames,duration,sample_aspect_ratio",
                          "-of", "compact=p=0", path], capture_output=True, text=True, check=True, timeout=120).stdout
    streams = {}
    for line in out.strip().splitlines():
        fields = dict(item.split("=", 1) for item in line.split("|"))
        streams.setdefault(fields["codec_type"], fields)
    return streams


def samples(path):
    """The sound of a file, mono, 48 kHz, as floats."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ac", "1", "-ar", "48000",
                          "-"], capture_output=True, check=True, timeout=120).stdout
    return struct.unpack("<%df" % (len(raw) // 4), raw)


def clicks(sound, threshold=0.05):
    """Where each click starts, in samples: the first sample at half the
    click's peak (the peak itself moves inside a click that a fade scales)."""
    found, i = [], 0
    while i < len(sound):
        if abs(sound[i]) <= threshold:
            i += 1
            continue
        window = sound[i:i + 480]
        peak = max(abs(v) for v in window)
        onset = next(k for k, v in enumerate(window) if abs(v) >= peak / 2)
        found.append(i + onset)
        i += 480
    return found


def frames_rgb(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True, timeout=120).stdout
    size = W * H * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


class JoinTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-join-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def clip(self, name, rate, seconds, sound=None, extra=()):
        """A test-pattern clip; sound is an aevalsrc expression or None."""
        args = ["-f", "lavfi", "-i", "testsrc2=s=%dx%d:r=%s:d=%s" % (W, H, rate, seconds)]
        if sound:
            args += ["-f", "lavfi", "-i", "aevalsrc=%s:s=48000:d=%s" % (sound, seconds), "-c:a", "aac"]
        ffmpeg(*args, "-c:v", "libx264", "-pix_fmt", "yuv420p", *extra, self.path(name))
        return self.path(name)

    def still(self, name, rgb):
        with open(self.path(name), "wb") as f:
            f.write(png_bytes(W, H, bytes(rgb + (255,)) * (W * H)))
        return self.path(name)

    def join(self, *args):
        r = run("join", *args, "-q")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return r


class Lengths(JoinTest):
    def test_three_clips_of_different_rates_one_silent_one_anamorphic(self):
        # The first clip's pixels are 4:3 wide: the output keeps them.
        a = self.clip("a.mp4", "25", 2, "0.3*sin(2*PI*440*t)", ("-vf", "setsar=4/3"))
        b = self.clip("b.mkv", "50", 2)
        c = self.clip("c.mp4", "30000/1001", 3, "0.3*sin(2*PI*660*t)")
        out = self.path("out.mp4")
        # Frames at 25 fps: 50 + 50 + 75, less two transitions of 12 frames.
        self.join(a, b, c, "-o", out, "--duration", "0.48")
        streams = probe(out)
        self.assertEqual(streams["video"]["r_frame_rate"], "25/1")
        self.assertEqual(streams["video"]["sample_aspect_ratio"], "4:3")
        self.assertEqual(int(streams["video"]["nb_read_frames"]), 50 + 50 + 75 - 24)
        self.assertAlmostEqual(float(streams["audio"]["duration"]), 151 / 25, delta=0.025)

    def test_length_is_the_sum_less_the_overlaps(self):
        a = self.clip("a.mp4", "25", 1)
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        # A picture FFmpeg reads in a format of its own is a still too.
        bmp = self.path("green.bmp")
        ffmpeg("-f", "lavfi", "-i", "color=c=green:s=%dx%d" % (W, H), "-frames:v", "1", bmp)
        cases = [
            ([bmp, red, bmp], ["--hold", "1", "--frames", "5"], 75 - 10),
            # inputs, options, frames
            ([red, blue], ["--hold", "2", "--frames", "10"], 100 - 10),
            ([red, a, blue], ["--hold", "1", "--frames", "5"], 25 + 25 + 25 - 10),
            ([a, red], ["--hold", "0.5", "--duration", "0.2", "--fps", "50"], 50 + 25 - 10),
            ([a, a], ["--frames", "25"], 25),
            ([red, blue, red], ["--hold", "1", "--duration", "0.5", "--fps", "30000/1001"], 30 * 3 - 15 * 2),
        ]
        for inputs, options, frames in cases:
            out = self.path("out.mkv")
            self.join(*inputs, "-o", out, *options)
            streams = probe(out)
            self.assertEqual(int(streams["video"]["nb_read_frames"]), frames, options)
            self.assertNotIn("audio", streams, options)

    def test_clips_of_other_rates_play_at_their_speed(self):
        # The clips' own frame counters are burnt into their pictures. At 25
        # fps out, a 50 fps clip shows its frame 2k at its output frame k; a
        # clip at 25 fps for a second and 50 fps after (variable rate) shows
        # frame k, then 25 + 2 (k - 25).
        fifty = self.clip("fifty.mkv", "50", 2)
        varying = self.path("varying.mkv")
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=%dx%d:r=50:d=2" % (W, H), "-vf",
               "setpts='if(lt(N,25),N*2,25*2+(N-25))/(50*TB)'", "-fps_mode", "vfr", "-c:v", "libx264", varying)
        red = self.still("red.png", (200, 0, 0))
        for clip, shown in ((fifty, ((20, 40), (40, 80))), (varying, ((10, 10), (30, 35), (45, 65)))):
            out = self.path("out.mkv")
            self.join(red, clip, "-o", out, "--hold", "1", "--frames", "5", "--fps", "25")
            got = frames_rgb(out)
            for k, n in shown:
                reference = self.path("ref.png")
                ffmpeg("-i", clip, "-vf", "select=eq(n\\,%d)" % n, "-fps_mode", "passthrough", "-frames:v", "1",
                       reference)
                width, height, channels, pixels = decode_png(reference)
                expected = to_rgba(pixels, channels)
                frame = got[20 + k]  # the clip starts at output frame 25 - 5
                mean = sum(abs(frame[3 * i + c] - expected[4 * i + c]) for i in range(0, W * H, 7) for c in range(3))
                self.assertLess(mean / (3 * len(range(0, W * H, 7))), 4, (clip, k, n))

    def test_inputs_too_short_for_their_transitions_are_refused(self):
        a = self.clip("a.mp4", "25", 1)
        red = self.still("red.png", (200, 0, 0))
        r = run("join", red, a, red, "-o", self.path("out.mp4"), "--frames", "15")
        self.assertEqual(r.returncode, 1)
        self.assertIn("'%s' lasts 25 frames at 25 fps, fewer than its transitions' 30 (15 in, 15 out)" % a, r.stderr.decode())
        self.assertEqual(os.listdir(self.dir), ["a.mp4", "red.png"])

    def test_usage_errors(self):
        red = self.still("red.png", (200, 0, 0))
        cases = [
            (["join", red, "-o", "x.mp4"], "INPUTS: At least 2 required but received 1"),
            (["join", red, red, "-o", "x.mp4", "--mix"], "--mix mixes the --audio FILE"),
            (["join", red, red, "-o", "x.avi2"], "-o x.avi2: cannot tell the format"),
            (["join", red, red, "-o", "x.mp4", "--fps", "30000/0"], "--fps: '30000/0' is not a frame rate"),
            (["join", red, red, "-o", "x.mp4", "--columns", "4,99"], "--columns: 99 is out of range"),
            (["join", red, red, "-o", "x.mp4", "--frames", "4", "--duration", "1"], "give --frames or --duration"),
        ]
        for args, message in cases:
            r = run(*args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("tarvo: error: " + message, r.stderr.decode(), args)


class Rates(JoinTest):
    def test_fps_takes_whole_decimal_and_fraction_rates(self):
        red = self.still("red.png", (200, 0, 0))
        for text, header in (("25", b"F25:1"), ("12.5", b"F25:2"), ("29.97", b"F30000:1001"),
                             ("30000/1001", b"F30000:1001"), ("24000/1001", b"F24000:1001"), ("60/2", b"F30:1")):
            r = run("render", red, red, "-o", "-", "--frames", "2", "--fps", text, "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(header, r.stdout.split(b"\n", 1)[0], text)
        for text in ("0", "1001/0", "abc", "25/", "-5", "2000"):
            r = run("render", red, red, "-o", "-", "--frames", "2", "--fps", text)
            self.assertEqual(r.returncode, 2, text)
            self.assertIn(b"tarvo: error: --fps: ", r.stderr, text)

    def test_render_takes_a_clip_of_another_rate_by_time(self):
        # A at 25 fps, B at 50: B's first frames at 25 fps are its frames 0, 2, 4 ...
        a = self.clip("a.mp4", "25", 1)
        b = self.clip("b.mkv", "50", 1)
        out = self.path("out.mkv")
        r = run("render", a, b, "-o", out, "--frames", "10", "--rate", "100", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        last = frames_rgb(out)[-1]
        ffmpeg("-i", b, "-vf", "select=eq(n\\,18)", "-fps_mode", "passthrough", self.path("b18.png"))
        width, height, channels, pixels = decode_png(self.path("b18.png"))
        expected = to_rgba(pixels, channels)
        mean = sum(abs(last[3 * i + c] - expected[4 * i + c]) for i in range(W * H) for c in range(3)) / (3 * W * H)
        self.assertLess(mean, 4)


class Encoding(JoinTest):
    def stream(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,pix_fmt,width,height,color_space", "-of", "compact=p=0", path],
                             capture_output=True, text=True, check=True).stdout.strip()
        return dict(item.split("=", 1) for item in out.split("|"))

    def test_codecs_containers_and_pixel_formats(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        cases = [
            # output, options, codec, pixel format
            ("a.mov", [], "h264", "yuv420p"),
            ("a.avi", [], "h264", "yuv420p"),
            ("a.mp4", ["--codec", "hevc", "--crf", "30", "--preset", "ultrafast", "--pix-fmt", "yuv420p10le"], "hevc",
             "yuv420p10le"),
            ("a.webm", ["--codec", "av1", "--preset", "12"], "av1", "yuv420p"),
            ("a.webm", ["--pix-fmt", "yuv444p"], "vp9", "yuv444p"),
            ("a.mov", ["--codec", "prores"], "prores", "yuv422p10le"),
            ("a.mkv", ["--codec", "ffv1"], "ffv1", "bgr0"),  # planar RGB in, as FFmpeg reports it
        ]
        for name, options, codec, pix_fmt in cases:
            out = self.path(name)
            self.join(red, blue, "-o", out, "--hold", "0.2", "--frames", "2", *options)
            got = self.stream(out)
            self.assertEqual((got["codec_name"], got["pix_fmt"]), (codec, pix_fmt), (name, options))

    def test_lossless_ffv1_keeps_the_frames_exactly(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        out = self.path("out.mkv")
        self.join(red, blue, "-o", out, "--hold", "0.2", "--frames", "4", "--codec", "ffv1")
        frame = frames_rgb(out)[1 + 2]  # the joint starts at frame 1; its third frame is part 2 of 3
        r = run("still", red, blue, "--part", "2", "--total", "3", "-o", self.path("s.png"), "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        width, height, channels, pixels = decode_png(self.path("s.png"))
        rgba = to_rgba(pixels, channels)
        self.assertEqual(frame, b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4)))

    def test_odd_sizes_are_padded_or_cropped_and_said(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        for options, size, note in (([], "162x92", "padded to 162x92"), (["--odd", "crop"], "160x90", "cropped to 160x90"),
                                    (["--pix-fmt", "yuv444p"], "161x91", None)):
            out = self.path("out.mp4")
            r = run("join", red, blue, "-o", out, "--hold", "0.2", "--frames", "2", "--size", "161x91", *options)
            self.assertEqual(r.returncode, 0, r.stderr)
            got = self.stream(out)
            self.assertEqual("%sx%s" % (got["width"], got["height"]), size)
            if note:
                self.assertIn("out.mp4' (%s)" % note, r.stderr.decode())
            else:
                self.assertNotIn("(padded", r.stderr.decode())
            r = run("render", red, blue, "-o", out, "--frames", "2", "--size", "161x91", *options)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual("%sx%s" % tuple(self.stream(out)[k] for k in ("width", "height")), size)

    def test_mkv_and_webm_to_standard_output(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        for fmt, magic in (("mkv", b"\x1a\x45\xdf\xa3"), ("webm", b"\x1a\x45\xdf\xa3")):
            r = run("join", red, blue, "-o", "-", "--format", fmt, "--hold", "0.2", "--frames", "2", "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(r.stdout.startswith(magic), fmt)
            with open(self.path("s." + fmt), "wb") as f:
                f.write(r.stdout)
            self.assertEqual(len(frames_rgb(self.path("s." + fmt))), 8, fmt)
            r = run("render", red, blue, "-o", "-", "--format", fmt, "--frames", "3", "-q")
            self.assertTrue(r.stdout.startswith(magic), fmt)

    def test_encoding_errors(self):
        red = self.still("red.png", (200, 0, 0))
        cases = [
            (["--codec", "prores", "-o", "x.mp4"], "--codec prores cannot go in .mp4 (it goes in .mov or .mkv)"),
            (["--codec", "divx", "-o", "x.mp4"], "--codec: 'divx' is not a codec"),
            (["--crf", "70", "-o", "x.mp4"], "--crf: 70 is out of range (expected a whole number from 0 to 51)"),
            (["--crf", "10", "--codec", "ffv1", "-o", "x.mkv"], "--crf does not apply to ffv1"),
            (["--preset", "turbo", "-o", "x.mp4"], "--preset: 'turbo' is not a preset of h264"),
            (["--pix-fmt", "yuv444p10le", "--codec", "av1", "-o", "x.mkv"],
             "--pix-fmt: av1 takes yuv420p or yuv420p10le, not 'yuv444p10le'"),
            (["--odd", "trim", "-o", "x.mp4"], "--odd: 'trim' is not a choice (expected pad or crop)"),
            (["-o", "-"], "-o -: a stream takes mkv, webm or y4m (give --format"),
            (["--codec", "h264", "-o", "x.gif"], "--codec, --crf, --preset and --pix-fmt do not apply to GIF"),
            (["-o", "x.mp4", "--audio-out", "s.wav"], "--audio-out is for outputs without sound"),
            (["-o", "f/%05d.png", "--audio-out", "s.mp3"], "--audio-out s.mp3: the sound is written as WAV or FLAC"),
            (["-o", "one.png"], "-o one.png: one PNG file holds one frame"),
            (["-o", "f/%05d.jpg"], "-o f/%05d.jpg: frame files are PNG, so the pattern must end in .png"),
            (["-o", "x", "--format", "wmv"], "--format: 'wmv' is not a format"),
            (["-o", "x.mp4", "--fields", "both"], "--fields: 'both' is not a field order (expected tff or bff)"),
        ]
        for args, message in cases:
            r = run("join", red, red, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn("tarvo: error: " + message, r.stderr.decode(), args)
        self.assertFalse(os.path.exists("x.mp4"))
        self.assertFalse(os.path.exists("f"))


class Pictures(JoinTest):
    def test_bt601_clips_keep_their_colours(self):
        # A clip made with the BT.601 matrix, and tagged so, shows the same
        # red as a still of that red once joined into a BT.709 video.
        red = (200, 30, 30)
        self.still("red.png", red)
        clip = self.path("red601.mp4")
        ffmpeg("-loop", "1", "-i", self.path("red.png"), "-t", "1", "-r", "25", "-vf",
               "scale=out_color_matrix=bt601:out_range=tv,format=yuv420p", "-colorspace", "smpte170m",
               "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-c:v", "libx264", "-crf", "10", clip)
        out = self.path("out.mkv")
        self.join(clip, self.path("red.png"), "-o", out, "--hold", "1", "--frames", "2", "--codec", "ffv1")
        frames = frames_rgb(out)
        for k in (5, 40):
            centre = 3 * (W * H // 2 + W // 2)
            self.assertTrue(all(abs(p - q) <= 3 for p, q in zip(frames[k][centre:centre + 3], red)),
                            (k, frames[k][centre:centre + 3]))

    def test_a_turned_phone_clip_comes_out_upright(self):
        flat = self.clip("flat.mp4", "25", 1)
        turned = self.path("turned.mp4")
        ffmpeg("-i", flat, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned)
        out = self.path("out.mkv")
        self.join(turned, self.still("red.png", (200, 0, 0)), "-o", out, "--hold", "1", "--frames", "5",
                  "--codec", "ffv1")
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", out],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(size, "%d,%d" % (H, W))
        # Frame 3 as FFmpeg itself shows the clip, turned upright.
        ours = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", "select=eq(n\\,3)", "-frames:v", "1", "-f",
                               "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        theirs = subprocess.run(["ffmpeg", "-v", "error", "-i", turned, "-vf", "select=eq(n\\,3)", "-frames:v", "1",
                                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
        self.assertEqual(len(ours), len(theirs))
        self.assertLess(sum(abs(p - q) for p, q in zip(ours, theirs)) / len(ours), 3)

    def test_fields_mark_the_video_interlaced(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        for fields, order, name in (("tff", "tt", "a.mp4"), ("bff", "bb", "b.mkv")):
            out = self.path(name)
            r = run("render", red, blue, "-o", out, "--frames", "4", "--fields", fields)
            self.assertEqual(r.returncode, 0, r.stderr)
            # Each field's chroma is halved, so each field's height must be even.
            self.assertIn("(padded to 160x92)", r.stderr.decode())
            got = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=field_order", "-of", "csv=p=0", out],
                                 capture_output=True, text=True, check=True).stdout.strip()
            self.assertEqual(got, order, fields)


class Sequences(JoinTest):
    def test_png_frames_are_rgb_when_opaque_and_rgba_otherwise(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        clear = self.path("clear.png")
        with open(clear, "wb") as f:
            f.write(png_bytes(W, H, bytes((0, 200, 0, 100)) * (W * H)))
        for b, channels in ((blue, 3), (clear, 4)):
            folder = self.path("frames-%d" % channels)
            r = run("render", red, b, "-o", folder + "/", "--frames", "12", "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            names = sorted(os.listdir(folder))
            self.assertEqual(names, ["%04d.png" % i for i in range(12)])
            # The first frame is A, opaque either way; the last is B.
            self.assertEqual(decode_png(os.path.join(folder, names[0]))[2], 3)
            width, height, got, pixels = decode_png(os.path.join(folder, names[-1]))
            self.assertEqual(got, channels, b)
            r = run("still", red, b, "--part", "11", "--total", "11", "-o", self.path("s.png"), "-q")
            still_width, still_height, still_channels, still_pixels = decode_png(self.path("s.png"))
            self.assertEqual(to_rgba(pixels, got), to_rgba(still_pixels, still_channels))


class Padding(JoinTest):
    def test_contain_pads_with_the_colour_asked_for(self):
        tall = self.path("tall.png")
        with open(tall, "wb") as f:
            f.write(png_bytes(20, 60, bytes((0, 0, 200, 255)) * (20 * 60)))
        for pad, corner in (("black", (0, 0, 0, 255)), ("#30a0ff", (0x30, 0xa0, 0xff, 255)), ("white", (255, 255, 255, 255)),
                            ("transparent", (0, 0, 0, 0))):
            out = self.path("s.png")
            r = run("still", tall, tall, "--part", "1", "--total", "1", "--size", "%dx%d" % (W, H), "--fit", "contain",
                    "--pad", pad, "-o", out, "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            width, height, channels, pixels = decode_png(out)
            rgba = to_rgba(pixels, channels)
            self.assertEqual(tuple(rgba[0:4]), corner, pad)
            centre = 4 * (H // 2 * W + W // 2)
            self.assertEqual(tuple(rgba[centre:centre + 4]), (0, 0, 200, 255), pad)
        r = run("still", tall, tall, "--part", "1", "--total", "1", "--pad", "#12345", "-o", self.path("x.png"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("tarvo: error: --pad: '#12345' is not a colour (expected black, white, transparent or #rrggbb)",
                      r.stderr.decode())


class Sizes(JoinTest):
    def test_large_photos_are_fitted_into_4k_by_default(self):
        big = self.path("big.png")
        with open(big, "wb") as f:
            f.write(png_bytes(5000, 1000, bytes((90, 90, 90, 255)) * (5000 * 1000)))
        r = run("render", big, big, "-o", "-", "--frames", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"YUV4MPEG2 W3840 H768 "), r.stdout[:40])
        self.assertIn("tarvo: note: '%s' is 5000x1000; the output is 3840x768, fitted into 3840x2160 "
                      "(give --size for another)" % big, r.stderr.decode())
        r = run("render", big, big, "-o", "-", "--frames", "2", "--size", "5000x1000", "-q")
        self.assertTrue(r.stdout.startswith(b"YUV4MPEG2 W5000 H1000 "), r.stdout[:40])


class Stopping(JoinTest):
    def test_ctrl_c_leaves_no_half_written_video(self):
        import signal
        import time
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        out = self.path("long.mp4")
        child = subprocess.Popen([TARVO, "join", red, blue, "-o", out, "--hold", "600", "--size", "640x360"],
                                 stderr=subprocess.PIPE)
        time.sleep(1.5)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 130, err)
        self.assertRegex(err.decode(), r"tarvo: error: interrupted \(Ctrl-C\) after \d+ of 29975 frames: '%s' was not "
                                       r"written\n$" % out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["blue.png", "red.png"])


class Outputs(JoinTest):
    def test_no_output_over_an_input_and_existing_ones_only_with_y(self):
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        clip = self.clip("clip.mp4", "25", 1)
        bare = lambda *args: subprocess.run([TARVO, *args], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        r = bare("join", red, clip, "-o", clip, "--hold", "1", "--frames", "5")
        self.assertEqual(r.returncode, 1)
        self.assertIn("is the input number 2: an output never replaces an input", r.stderr.decode())
        out = self.path("out.mp4")
        with open(out, "wb") as f:
            f.write(b"keep me")
        r = bare("join", red, blue, "-o", out, "--hold", "1", "--frames", "5")
        self.assertEqual(r.returncode, 1)
        self.assertIn("already exists; give -y to overwrite", r.stderr.decode())
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        r = bare("join", red, blue, "-o", out, "--hold", "1", "--frames", "5", "-y", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(int(probe(out)["video"]["nb_read_frames"]), 45)


class Sound(JoinTest):
    def test_clicks_land_where_their_frames_land(self):
        # Clicks on the clip's first and last frames (20 ms into each), and
        # silence elsewhere; the still between two copies is silent. Under a
        # transition the click is faded, but it stays at its frame's sample.
        click = "if(between(t\\,0.02\\,0.021)+between(t\\,1.98\\,1.981)\\,0.9\\,0)"
        c = self.clip("click.mp4", "25", 2, click)
        blue = self.still("blue.png", (0, 0, 200))
        for rate in ("25", "30000/1001", "50"):
            out = self.path("out.mp4")
            self.join(c, blue, c, "-o", out, "--hold", "2", "--frames", "5", "--fps", rate)
            r = Fraction(rate)
            clip = round(2 * r)  # each input's frames at the output rate
            starts = [0, 2 * clip - 10]  # the two copies' first frames
            expected = [round((s / r + t) * 48000) for s in starts for t in (Fraction(2, 100), Fraction(198, 100))]
            found = clicks(samples(out))
            self.assertEqual(len(found), 4, (rate, found))
            for want, got in zip(expected, found):
                self.assertLessEqual(abs(want - got), 2, (rate, expected, found))
            streams = probe(out)
            self.assertAlmostEqual(float(streams["audio"]["duration"]),
                                   float(int(streams["video"]["nb_read_frames"]) / r), delta=0.025)

    def test_equal_power_crossfade(self):
        # Two steady tones crossfaded: the power through the joint stays that
        # of one tone (a linear crossfade would dip to half in the middle).
        a = self.clip("a.mp4", "25", 2, "0.5*sin(2*PI*440*t)")
        b = self.clip("b.mp4", "25", 2, "0.5*sin(2*PI*700*t)")
        out = self.path("out.mkv")
        self.join(a, b, "-o", out, "--frames", "25")
        sound = samples(out)
        steady = 0.5 ** 2 / 2
        for centre in (0.5, 1.25, 1.5, 1.75, 2.5):  # before, through and after the joint (1 s to 2 s)
            window = sound[int(centre * 48000) - 960:int(centre * 48000) + 960]
            power = sum(v * v for v in window) / len(window)
            self.assertAlmostEqual(power / steady, 1, delta=0.12, msg=centre)

    def test_music_replaces_or_mixes_and_fades_out(self):
        tone = self.clip("tone.mp4", "25", 2, "0.4*sin(2*PI*440*t)")
        music = self.path("music.wav")
        ffmpeg("-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*1000*t):s=44100:d=10", music)
        red = self.still("red.png", (200, 0, 0))
        out = self.path("out.mp4")
        self.join(tone, red, "-o", out, "--hold", "2", "--frames", "10", "--audio", music)
        sound = samples(out)
        self.assertAlmostEqual(len(sound) / 48000, 90 / 25, delta=0.03)
        # Only the music: 1000 Hz, no 440 Hz, at full level, then faded at the end.
        def level(t, freq):
            n = 4800
            window = sound[int(t * 48000):int(t * 48000) + n]
            import math
            re = sum(v * math.cos(2 * math.pi * freq * k / 48000) for k, v in enumerate(window))
            im = sum(v * math.sin(2 * math.pi * freq * k / 48000) for k, v in enumerate(window))
            return 2 * math.hypot(re, im) / n
        self.assertAlmostEqual(level(0.5, 1000), 0.4, delta=0.05)
        self.assertLess(level(0.5, 440), 0.02)
        self.assertLess(level(3.45, 1000), 0.1)
        self.join(tone, red, "-o", out, "--hold", "2", "--frames", "10", "--audio", music, "--mix")
        sound = samples(out)
        self.assertAlmostEqual(level(0.5, 1000), 0.4, delta=0.05)
        self.assertAlmostEqual(level(0.5, 440), 0.4, delta=0.05)


class Slideshow(JoinTest):
    def test_photos_of_other_shapes_with_music(self):
        wide = self.path("wide.png")
        with open(wide, "wb") as f:
            f.write(png_bytes(64, 16, bytes((200, 0, 0, 255)) * (64 * 16)))
        tall = self.path("tall.png")
        with open(tall, "wb") as f:
            f.write(png_bytes(20, 60, bytes((0, 0, 200, 255)) * (20 * 60)))
        music = self.path("music.wav")
        ffmpeg("-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*500*t):s=44100:d=20", music)
        out = self.path("show.mp4")
        r = run("slideshow", wide, tall, wide, "-o", out, "--size", "%dx%d" % (W, H), "--hold", "1.2",
                "--duration", "0.4", "--audio", music)
        self.assertEqual(r.returncode, 0, r.stderr)
        # 30 frames a photo at 25 fps, less two transitions of 10.
        streams = probe(out)
        self.assertEqual(int(streams["video"]["nb_read_frames"]), 70)
        self.assertAlmostEqual(float(streams["audio"]["duration"]), 70 / 25, delta=0.025)
        self.assertIn("show.mp4', 2.80 s at 25 fps, 3 inputs with sound", r.stderr.decode())
        frames = frames_rgb(out)
        # Cover: each photo fills the frame, corners included.
        for k, rgb in ((5, (200, 0, 0)), (35, (0, 0, 200)), (65, (200, 0, 0))):
            for at in (0, W - 1, (H - 1) * W, H * W - 1):
                pixel = frames[k][3 * at:3 * at + 3]
                self.assertTrue(all(abs(p - q) < 24 for p, q in zip(pixel, rgb)), (k, at, pixel))
        # The music fades out at the end.
        sound = samples(out)
        level = lambda t: max(abs(v) for v in sound[int(t * 48000):int(t * 48000) + 960])
        self.assertAlmostEqual(level(0.5), 0.4, delta=0.05)
        self.assertLess(level(2.75), 0.05)

    def test_default_size_is_full_hd(self):
        a, b = self.still("a.png", (10, 200, 10)), self.still("b.png", (200, 200, 10))
        out = self.path("show.mkv")
        r = run("slideshow", a, b, "-o", out, "--hold", "0.2", "--frames", "2", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        size = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", out],
                              capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(size, "1920,1080")


class Joints(JoinTest):
    def test_joint_frames_are_the_stills_of_the_transition(self):
        red, blue = self.still("red.png", (220, 30, 30)), self.still("blue.png", (30, 30, 220))
        ffmpeg("-loop", "1", "-i", self.path("red.png"), "-r", "25", "-t", "1", "-c:v", "libx264", "-crf", "0",
               "-pix_fmt", "yuv444p", self.path("red.mp4"))
        out = self.path("out.mkv")
        self.join(self.path("red.mp4"), blue, red, "-o", out, "--hold", "1", "--frames", "6",
                  "--columns", "2,5", "--rate", "100,-200")
        got = frames_rgb(out)
        self.assertEqual(len(got), 25 + 25 + 25 - 12)
        for joint, (first, columns, rate, a, b) in enumerate(((19, "2", "100", red, blue),
                                                              (38, "5", "-200", blue, red))):
            for j in range(6):
                still = self.path("still.png")
                r = run("still", a, b, "--part", str(j), "--total", "5", "--columns", columns, "--rate=" + rate,
                        "-o", still, "-q")
                self.assertEqual(r.returncode, 0, r.stderr)
                width, height, channels, pixels = decode_png(still)
                expected = to_rgba(pixels, channels)
                frame = got[first + j]
                diff = max(abs(frame[3 * i + c] - expected[4 * i + c]) for i in range(0, W * H, 3) for c in range(3))
                mean = sum(abs(frame[3 * i + c] - expected[4 * i + c]) for i in range(W * H) for c in range(3))
                self.assertLess(mean / (3 * W * H), 6, (joint, j))
                self.assertLess(diff, 160, (joint, j))


def png_rgb(path):
    width, height, channels, pixels = decode_png(path)
    rgba = to_rgba(pixels, channels)
    return width, height, b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4))


def mean_difference(p, q):
    return sum(abs(a - b) for a, b in zip(p, q)) / len(p)


class Graph(JoinTest):
    """A video's clip bodies are decoded by the encoding FFmpeg, and its stills
    held there; PNG frames are all made by tarvo. Both give the same pictures."""

    def test_video_frames_are_the_png_sequences_frames(self):
        click = "if(between(t\\,0.02\\,0.021)\\,0.9\\,0)"
        a = self.clip("a.mp4", "25", 2, click)
        b = self.clip("b.mkv", "50", 1.6, "0.3*sin(2*PI*440*t)")
        red = self.still("red.png", (200, 0, 0))
        small = self.path("small.mp4")  # another size: fitted by tarvo, frame by frame
        ffmpeg("-f", "lavfi", "-i", "testsrc2=s=96x64:r=25:d=1.2", "-c:v", "libx264", small)
        turned = self.path("turned.mp4")  # a phone clip, stored on its side
        ffmpeg("-i", a, "-c", "copy", "-metadata:s:v", "rotate=90", turned)
        wide = self.clip("wide.mp4", "25", 1, None, ("-vf", "setsar=4/3"))
        cases = [
            # inputs, options; the first input sets the size
            ([a, red, b, small, a], ["--hold", "0.8", "--frames", "5", "--fps", "25"]),
            ([red, a, a], ["--hold", "1", "--frames", "7", "--fit", "contain"]),
            ([turned, turned], ["--frames", "6"]),
            # Its pixels 4:3 wide, shown 214 wide: read in square pixels.
            ([wide, a, wide], ["--frames", "4", "--columns", "3,5", "--size", "214x90"]),
        ]
        for inputs, options in cases:
            folder = self.path("frames")
            shutil.rmtree(folder, ignore_errors=True)
            r = run("join", *inputs, "-o", folder + "/%05d.png", *options, "-q")
            self.assertEqual(r.returncode, 0, r.stderr)
            names = sorted(os.listdir(folder))
            frames = len(names)
            width, height, first = png_rgb(os.path.join(folder, names[0]))
            pngs = [png_rgb(os.path.join(folder, name))[2] for name in names]
            # Lossless RGB: every frame, bodies and transitions, to the byte.
            out = self.path("out.mkv")
            self.join(*inputs, "-o", out, "--codec", "ffv1", *options)
            raw = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", "scale=%d:%d" % (width, height), "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
            size = width * height * 3
            video = [raw[i:i + size] for i in range(0, len(raw), size)]
            self.assertEqual(len(video), frames, options)
            wrong = [k for k in range(frames) if video[k] != pngs[k]]
            self.assertEqual(wrong, [], options)
            # H.264: the same within the codec's loss, in a body and next to a transition.
            out = self.path("out.mp4")
            self.join(*inputs, "-o", out, *options)
            raw = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-vf", "scale=%d:%d" % (width, height), "-f",
                                  "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
            self.assertEqual(len(raw), frames * size, options)
            for k in (10, frames - 4 - int(options[options.index("--frames") + 1]), frames - 1):
                self.assertLess(mean_difference(raw[k * size:(k + 1) * size], pngs[k]), 6, (options, k))

    def test_held_stills_and_clip_bodies_keep_sound_and_length(self):
        # Long bodies made in FFmpeg's graph between short transitions: the
        # sound still lands on its frames (the clicks), and the video is as
        # long as the sound.
        click = "if(between(t\\,0.5\\,0.501)+between(t\\,2.5\\,2.501)\\,0.9\\,0)"
        c = self.clip("click.mp4", "25", 3, click)
        blue = self.still("blue.png", (0, 0, 200))
        out = self.path("out.mp4")
        self.join(blue, c, blue, c, "-o", out, "--hold", "2", "--frames", "3")
        streams = probe(out)
        self.assertEqual(int(streams["video"]["nb_read_frames"]), 50 + 75 + 50 + 75 - 9)
        starts = [50 - 3, 50 + 75 + 50 - 9]
        expected = [round((s / 25 + t) * 48000) for s in starts for t in (0.5, 2.5)]
        found = clicks(samples(out))
        self.assertEqual(len(found), 4, found)
        for want, got in zip(expected, found):
            self.assertLessEqual(abs(want - got), 2, (expected, found))
        # The still's frames stay the still through its hold.
        frames = frames_rgb(out)
        for k in (0, 25, 46, 60 + 75):
            pixel = frames[k][3 * 4000:3 * 4000 + 3]
            self.assertTrue(all(abs(p - q) < 16 for p, q in zip(pixel, (0, 0, 200))), (k, pixel))


class Fields(JoinTest):
    def test_join_and_slideshow_mark_interlaced_video(self):
        a = self.clip("a.mp4", "25", 1)
        red, blue = self.still("red.png", (200, 0, 0)), self.still("blue.png", (0, 0, 200))
        for command, inputs, fields, order, name in (("join", [a, blue], "tff", "tt", "t.mp4"),
                                                      ("slideshow", [red, blue], "bff", "bb", "b.mkv")):
            out = self.path(name)
            r = run(command, *inputs, "-o", out, "--hold", "0.4", "--frames", "4", "--fields", fields,
                    "--size", "%dx%d" % (W, H))
            self.assertEqual(r.returncode, 0, r.stderr)
            # Each field's chroma is halved, so each field's height must be even.
            self.assertIn("(padded to 160x92)", r.stderr.decode())
            got = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=field_order", "-of", "csv=p=0", out],
                                 capture_output=True, text=True, check=True).stdout.strip()
            self.assertEqual(got, order, command)
        # Y4M says the order in its header; each transition frame weaves two
        # fields drawn at different times, so its rows alternate.
        r = run("join", red, blue, "-o", "-", "--format", "y4m", "--hold", "0.4", "--frames", "4", "--fields", "bff")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b" Ib ", r.stdout.split(b"\n", 1)[0])


class FramesOut(JoinTest):
    def test_png_sequence_rules_and_sound_beside_it(self):
        click = "if(between(t\\,0.3\\,0.301)\\,0.9\\,0)"
        c = self.clip("click.mp4", "25", 1, click)
        red = self.still("red.png", (200, 0, 0))
        folder = self.path("frames")
        pattern = folder + "/%05d.png"
        r = run("join", red, c, "-o", pattern, "--hold", "1.2", "--frames", "5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["%05d.png" % i for i in range(50)])
        # The sound is not in PNG frames: said, and written beside them on request.
        self.assertIn("tarvo: note: PNG frames carry no sound, so the sound was left out (give --audio-out FILE.wav",
                      r.stderr.decode())
        bare = lambda *args: subprocess.run([TARVO, *args], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        r = bare("join", red, c, "-o", pattern, "--hold", "1.2", "--frames", "5")
        self.assertEqual(r.returncode, 1)
        self.assertIn("has 50 frames", r.stderr.decode())
        # A shorter run with -y leaves no frame of the longer one behind.
        wav = self.path("sound.wav")
        r = run("join", red, c, "-o", pattern, "--hold", "0.8", "--frames", "5", "--audio-out", wav)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["%05d.png" % i for i in range(40)])
        self.assertIn("sound in '%s'" % wav, r.stderr.decode())
        sound = samples(wav)
        self.assertEqual(len(sound), 40 * 48000 // 25)
        self.assertEqual(len(clicks(sound)), 1)
        self.assertLessEqual(abs(clicks(sound)[0] - round((15 / 25 + 0.3) * 48000)), 2)
        # Slideshows write frames too; silent ones write no sound file.
        r = run("slideshow", red, red, "-o", self.path("show") + "/", "--size", "64x36", "--hold", "0.2",
                "--frames", "2", "--audio-out", self.path("silent.wav"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(os.listdir(self.path("show"))), 8)
        self.assertIn("tarvo: note: the inputs have no sound, so '%s' was not written" % self.path("silent.wav"),
                      r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("silent.wav")))

    def test_y4m_to_a_file_and_to_standard_output(self):
        a = self.clip("a.mp4", "30000/1001", 1, "0.3*sin(2*PI*440*t)")
        blue = self.still("blue.png", (0, 0, 200))
        out = self.path("out.y4m")
        r = run("join", a, blue, "-o", out, "--hold", "1", "--frames", "6", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"YUV4MPEG2 W160 H90 F30000:1001 Ip "), data[:40])
        self.assertEqual(data.count(b"FRAME\n"), 30 + 30 - 6)
        r = run("slideshow", blue, blue, "-o", "-", "--format", "y4m", "--size", "64x36", "--hold", "0.2",
                "--frames", "2", "-q")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"YUV4MPEG2 W64 H36 F25:1 "))
        self.assertEqual(r.stdout.count(b"FRAME\n"), 8)


class Help(unittest.TestCase):
    def test_users_commands_first_and_defaults_in_words(self):
        text = run("--help").stdout.decode()
        commands = [line.split()[0] for line in text[text.index("Subcommands:"):text.index("Examples:")].splitlines()[1:]
                    if line.strip()]
        self.assertEqual(commands, ["join", "slideshow", "render", "still", "demo", "setup", "info", "trace"])
        import re
        for command in commands:
            r = run(command, "--help")
            self.assertEqual(r.returncode, 0, command)
            # "--fit MODE (... default cover)", never CLI11's "--fit MODE=cover".
            self.assertEqual(re.findall(r"^\s+-\S+ [A-Z]+=\S+", r.stdout.decode(), re.M), [], command)
            self.assertIn("Examples:", r.stdout.decode(), command)


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
