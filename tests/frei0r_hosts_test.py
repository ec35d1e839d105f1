"""tarvo.so in the hosts people use: melt (MLT) and gst-launch-1.0 (GStreamer).

The plug-in is first installed from the build folder into a temporary
prefix (cmake --install), and the hosts load it from there, as users will.
Each host's frames are compared with `tarvo still` at the progress the
plug-in hands the module: progress p becomes part round(p * 65536) over
65536. Both sides run the same module on the same pixels, and the hosts move
8-bit RGB(A) without changing it (PNG in, RGBA through frei0r, PNG or raw
RGBA out), so frames must match exactly.

Usage: frei0r_hosts_test.py BUILD_DIR TARVO_BINARY
"""
import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from png_files import decode_png, png_bytes, to_rgb

BUILD_DIR = None
TARVO = None
PREFIX = None  # the temporary installation
PLUGIN_DIR = None
TOTAL = 65536  # the plug-in's fixed progress denominator
WIDTH, HEIGHT = 322, 242  # odd sizes, not multiples of 8: hosts pass them


def write_png(path, width, height, rgb):
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, rgb, channels=3))


def read_png_rgb(path):
    """(width, height, RGB bytes) of an 8-bit grey, RGB or RGBA PNG."""
    width, height, channels, pixels = decode_png(path)
    return width, height, to_rgb(pixels, channels)


# --- helpers ----------------------------------------------------------------

def run(args, env=None, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


def host_env(plugin_dir, work):
    env = dict(os.environ)
    env["FREI0R_PATH"] = plugin_dir  # replaces the hosts' default folders
    env["GST_REGISTRY"] = os.path.join(work, "gst-registry.bin")  # no stale registry from another build
    return env


def part_of(progress):
    return int(progress * TOTAL + 0.5)


class HostCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tarvo-frei0r-")
        self.work = self._tmp.name
        self.env = host_env(PLUGIN_DIR, self.work)

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.work, name)

    def still(self, a, b, part, options=()):
        out = self.path(f"still-{part}-{len(options)}.png")
        r = run([TARVO, "still", a, b, "--part", str(part), "--total", str(TOTAL), *options, "-o", out, "-q", "-y"])
        self.assertEqual(r.returncode, 0, f"tarvo still failed: {r.stderr}")
        return read_png_rgb(out)

    def assertSameFrame(self, got, expected, what):
        (gw, gh, g), (ew, eh, e) = got, expected
        self.assertEqual((gw, gh), (ew, eh), f"{what}: size")
        if g != e:
            differ = sum(1 for i in range(0, len(g), 3) if g[i:i + 3] != e[i:i + 3])
            worst = max(abs(x - y) for x, y in zip(g, e))
            self.fail(f"{what}: {differ} of {gw * gh} pixels differ from tarvo still, by up to {worst}")


def make_stills(case):
    """Two 322 x 242 PNG stills with no two neighbouring pixels alike."""
    a = bytes(v for y in range(HEIGHT) for x in range(WIDTH)
              for v in ((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255))
    b = bytes(v for y in range(HEIGHT) for x in range(WIDTH)
              for v in ((x * x + y) & 255, (255 - y) & 255, (x ^ y) & 255))
    paths = case.path("a.png"), case.path("b.png")
    write_png(paths[0], WIDTH, HEIGHT, a)
    write_png(paths[1], WIDTH, HEIGHT, b)
    return paths


def setUpModule():
    global PREFIX, PLUGIN_DIR, _prefix
    _prefix = tempfile.TemporaryDirectory(prefix="tarvo-install-")
    PREFIX = _prefix.name
    r = run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX])
    if r.returncode != 0:
        raise RuntimeError("cmake --install failed: " + r.stdout + r.stderr)
    PLUGIN_DIR = os.path.join(PREFIX, "lib", "frei0r-1")


def tearDownModule():
    _prefix.cleanup()


class Install(unittest.TestCase):
    def test_plugin_folder_holds_only_the_plugin_and_the_module_lies_beside_it(self):
        # Hosts try every .so in their folders; the libraries go next door.
        self.assertEqual(os.listdir(PLUGIN_DIR), ["tarvo.so"])
        beside = os.listdir(os.path.join(PREFIX, "lib", "tarvo"))
        for name in ("fx-tarvo.qvx", "libtarvo-host.so", "libtarvo-platform.so"):
            self.assertIn(name, beside)


class KdenliveDescription(unittest.TestCase):
    """The installed frei0r_tarvo.xml as Kdenlive 22.12 reads it (tests/kdenlive_test.py runs Kdenlive)."""

    def parameters(self):
        path = os.path.join(PREFIX, "share", "kdenlive", "transitions", "frei0r_tarvo.xml")
        root = ElementTree.parse(path).getroot()
        self.assertEqual((root.tag, root.get("tag"), root.get("id"), root.findtext("name")),
                         ("transition", "frei0r.tarvo", "frei0r.tarvo", "Tarvo"))
        # Kdenlive takes every <parameter> element anywhere in the file for
        # one to show, so there must be no other.
        self.assertEqual([child.tag for child in root], ["name", "description", "author"] + ["parameter"] * 6)
        return {p.get("name"): p for p in root.iter("parameter")}

    def test_names_every_parameter_of_the_plug_in(self):
        self.assertEqual(list(self.parameters()), ["progress", "columns", "rows", "rate", "quality", "alpha"])

    def test_lists_show_the_dialog_ranges_and_default_to_the_dialog_defaults(self):
        # Kdenlive shows a number as value x factor, with no offset, so the
        # settings are lists of plug-in values shown as the dialog's numbers.
        shown = self.parameters()

        def tiles(value):  # README's mappings
            return str(1 + int(31 * value + 0.5))

        def percent(value):
            return f"{int(1000 * value + 0.5) - 500} %"

        for name, label, entries, default, setting in (
                ("columns", "Horizontal", [str(n) for n in range(1, 33)], "4", tiles),
                ("rows", "Vertical", [str(n) for n in range(1, 33)], "3", tiles),
                ("rate", "Rate", [f"{n} %" for n in range(-500, 501)], "100 %", percent),
                ("quality", "Quality", ["Smooth", "Nearest"], "Smooth", None),
                ("alpha", "Alpha", ["Copy", "Over"], "Copy", None)):
            p = shown[name]
            values = p.get("paramlist").split(";")
            display = p.findtext("paramlistdisplay").split(",")
            self.assertEqual((p.get("type"), p.findtext("name"), display), ("list", label, entries), name)
            self.assertEqual(len(values), len(set(values)), name)
            self.assertIn(p.get("default"), values, f"{name}: the default must be one of the values")
            self.assertEqual(display[values.index(p.get("default"))], default, name)
            if setting:  # each value is what the plug-in turns into the entry shown
                self.assertEqual([setting(float(v)) for v in values], entries, name)

    def test_progress_runs_0_to_1_over_the_composition_unless_reversed(self):
        # A switch keeps its keyframes as written (an animated parameter's
        # default loses them); -1 is the composition's last frame.
        p = self.parameters()["progress"]
        self.assertEqual((p.get("type"), p.get("default"), p.get("min"), p.get("max")),
                         ("switch", "0=0;-1=1", "0=0;-1=1", "0=1;-1=0"))


class Melt(HostCase):
    def melt_services(self, plugin_dir):
        r = run(["melt", "-query", "transitions"], env=host_env(plugin_dir, self.work))
        self.assertEqual(r.returncode, 0, r.stderr)
        return [line.strip(" -") for line in r.stdout.splitlines()]

    def test_query_finds_the_plugin_and_misses_it_when_absent(self):
        # melt exits 0 and shows the top track when a transition is missing,
        # so every melt run here is preceded by this check.
        self.assertIn("frei0r.tarvo", self.melt_services(PLUGIN_DIR))
        empty = self.path("no-plugins")
        os.mkdir(empty)
        self.assertNotIn("frei0r.tarvo", self.melt_services(empty))

    def render(self, a, b, properties, consumer=()):
        self.assertIn("frei0r.tarvo", self.melt_services(PLUGIN_DIR), "melt does not find the plug-in")
        profile = self.path("profile")
        with open(profile, "w") as f:
            f.write(f"description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth={WIDTH}\nheight={HEIGHT}\n"
                    f"progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                    f"display_aspect_num={WIDTH}\ndisplay_aspect_den={HEIGHT}\ncolorspace=709\n")
        frames = tempfile.mkdtemp(prefix="frames-", dir=self.work)
        r = run(["melt", "-quiet", "-profile", profile, "pixbuf:" + a, "out=24", "-track", "pixbuf:" + b, "out=24",
                 "-transition", "frei0r.tarvo", "in=0", "out=24", "a_track=0", "b_track=1", *properties,
                 "-consumer", "avformat:" + os.path.join(frames, "%02d.png"), "vcodec=png",
                 "mlt_image_format=rgb", "start_number=0", "real_time=-1", *consumer], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(frames)), [f"{i:02d}.png" for i in range(25)], r.stderr)
        return lambda i: read_png_rgb(os.path.join(frames, f"{i:02d}.png"))

    def test_25_frames_match_tarvo_still(self):
        a, b = make_stills(self)
        frame = self.render(a, b, ['progress=0=0;-1=1'])
        self.assertEqual(frame(0), read_png_rgb(a))
        self.assertEqual(frame(24), read_png_rgb(b))
        for i in (0, 12, 24):
            self.assertSameFrame(frame(i), self.still(a, b, part_of(i / 24)), f"melt frame {i}")

    def test_four_threads_give_the_frames_of_one(self):
        # real_time=-4: four instances called from four threads at once.
        a, b = make_stills(self)
        one = self.render(a, b, ['progress=0=0;-1=1'])
        four = self.render(a, b, ['progress=0=0;-1=1'], ["real_time=-4"])
        for i in range(25):
            self.assertEqual(four(i), one(i), f"frame {i}")

    def test_parameters_map_onto_the_settings(self):
        # columns 0.25 -> 1 + round(7.75) = 9, rows 0.2 -> 1 + round(6.2) = 7,
        # rate 0.45 -> round(450) - 500 = -50; rate 3 is clamped to 1 (500).
        a, b = make_stills(self)
        frame = self.render(a, b, ['progress=0=0;-1=1', "columns=0.25", "rows=0.2", "rate=0.45",
                                   "quality=nearest"])
        options = ["--columns", "9", "--rows", "7", "--rate=-50", "--quality", "nearest"]
        for i in (7, 24):
            self.assertSameFrame(frame(i), self.still(a, b, part_of(i / 24), options), f"melt frame {i}")


class GStreamer(HostCase):
    CAPS = f"video/x-raw,format=RGBA,width={WIDTH},height={HEIGHT},framerate=25/1"

    def raw_frame(self, pipeline, name):
        out = self.path(name)
        r = run(["gst-launch-1.0", "-q", *pipeline.split(), "!", "filesink", "location=" + out], env=self.env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(out, "rb") as f:
            rgba = f.read()
        self.assertEqual(len(rgba), WIDTH * HEIGHT * 4, f"{name}: one RGBA frame")
        return WIDTH, HEIGHT, to_rgb(rgba, 4)

    def test_half_way_between_two_test_patterns_matches_tarvo_still(self):
        r = run(["gst-inspect-1.0", "frei0r-mixer-tarvo"], env=self.env)
        self.assertEqual(r.returncode, 0, "GStreamer does not find the plug-in: " + r.stdout + r.stderr)
        self.assertIn("progress", r.stdout)

        source = {"a": "videotestsrc pattern=colors num-buffers=1", "b": "videotestsrc pattern=pinwheel num-buffers=1"}
        inputs = []
        for name, src in source.items():
            _, _, rgb = self.raw_frame(f"{src} ! {self.CAPS}", name + ".rgba")
            inputs.append(self.path(name + ".png"))
            write_png(inputs[-1], WIDTH, HEIGHT, rgb)

        mixed = self.raw_frame(f"{source['a']} ! {self.CAPS} ! m.sink_0 {source['b']} ! {self.CAPS} ! m.sink_1 "
                               f"frei0r-mixer-tarvo name=m progress=0.5 ! {self.CAPS}", "mixed.rgba")
        self.assertSameFrame(mixed, self.still(*inputs, part_of(0.5)), "gst-launch frame")


if __name__ == "__main__":
    BUILD_DIR, TARVO = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
