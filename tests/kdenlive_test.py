"""A Tarvo composition added in the real Kdenlive, then rendered by melt.

What a user does, on a headless X server (Xvfb) with a fresh home folder:
the build is installed into a temporary prefix (cmake --install), Kdenlive
is started with FREI0R_PATH and XDG_DATA_DIRS pointing there as README
says, and opens a project of two stills (image A on track V1, image B on
V2, overlapping). Driven by the mouse and keys (xdotool), it finds "Tarvo"
in the Compositions list, marks it a favourite, inserts it on clip B from
the clip's menu (Insert a composition... > Tarvo), and saves the project.
Kdenlive makes the composition from our description exactly as it does
when a user drops it, so the saved properties are what a user gets. The
saved project is then rendered by melt: the composition's first frame must
be image A, its middle frame the module's frame for that progress (4 x 3
tiles, rate 100), its last frame image B.

The composition panel is cropped from a screenshot into the output folder
(kdenlive-panel.png; README shows it). Everything runs under deadlines,
and Kdenlive, its D-Bus daemon and the X server are ended by their process
ids.

Usage: kdenlive_test.py BUILD_DIR TARVO_BINARY OUTPUT_DIR
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from png_files import png_bytes

BUILD_DIR = TARVO = OUTPUT = None
TOTAL = 65536  # the plug-in's fixed progress denominator
WIDTH, HEIGHT, FPS = 1280, 720, 25  # the stock atsc_720p_25 profile
CLIP = 150  # frames of each still; B starts at frame 50 on the track above A
B_START = 50
SCREEN = (1600, 1000)
PROJECT = "tarvo-test"

SESSION = {}  # what the one Kdenlive session left: saved project, log, frames


def run(args, env=None, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


def stills():
    """Images A and B: a checkerboard and a colour ramp, both of the profile's size."""
    a = bytearray()
    b = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            a += bytes((200, 60, 30) if (x // 80 + y // 80) % 2 else (40, 60, 30))
            b += bytes((30, x * 255 // WIDTH, y * 255 // HEIGHT))
    return bytes(a), bytes(b)


def producer(ident, bin_id, resource):
    return f"""
 <producer id="{ident}" in="0" out="{CLIP - 1}">
  <property name="length">{CLIP}</property>
  <property name="eof">pause</property>
  <property name="resource">{resource}</property>
  <property name="ttl">25</property>
  <property name="aspect_ratio">1</property>
  <property name="progressive">1</property>
  <property name="seekable">1</property>
  <property name="meta.media.width">{WIDTH}</property>
  <property name="meta.media.height">{HEIGHT}</property>
  <property name="mlt_service">qimage</property>
  <property name="kdenlive:duration">{CLIP}</property>
  <property name="kdenlive:folderid">-1</property>
  <property name="kdenlive:clip_type">2</property>
  <property name="kdenlive:id">{bin_id}</property>
 </producer>"""


def track_compositing(ident, b_track):
    # Kdenlive's own track compositing, as it saves it for each video track.
    return f"""
  <transition id="{ident}">
   <property name="a_track">0</property>
   <property name="b_track">{b_track}</property>
   <property name="compositing">0</property>
   <property name="distort">0</property>
   <property name="rotate_center">0</property>
   <property name="mlt_service">qtblend</property>
   <property name="kdenlive_id">qtblend</property>
   <property name="internal_added">237</property>
   <property name="always_active">1</property>
  </transition>"""


def video_track(index, start, clip, bin_id):
    """One video track: its two playlists in a tractor, one clip from `start`."""
    blank = f'<blank length="{start}"/>' if start else ""
    return f"""
 <playlist id="playlist{2 * index}">
  {blank}<entry producer="{clip}" in="0" out="{CLIP - 1}"><property name="kdenlive:id">{bin_id}</property></entry>
 </playlist>
 <playlist id="playlist{2 * index + 1}"/>
 <tractor id="tractor{index}" in="0" out="{start + CLIP - 1}">
  <track hide="audio" producer="playlist{2 * index}"/>
  <track hide="audio" producer="playlist{2 * index + 1}"/>
 </tractor>"""


def project_xml(root):
    """Two stills on two tracks, laid out as Kdenlive 22.12 saves a project."""
    return f"""<?xml version='1.0' encoding='utf-8'?>
<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0" root="{root}">
 <profile description="HD 720p 25 fps" width="{WIDTH}" height="{HEIGHT}" progressive="1"
  sample_aspect_num="1" sample_aspect_den="1" display_aspect_num="16" display_aspect_den="9"
  frame_rate_num="{FPS}" frame_rate_den="1" colorspace="709"/>{producer("producer0", 2, "a.png")}{producer("producer1", 3, "b.png")}
 <playlist id="main_bin">
  <property name="kdenlive:docproperties.activeTrack">2</property>
  <property name="kdenlive:docproperties.audioChannels">2</property>
  <property name="kdenlive:docproperties.compositing">1</property>
  <property name="kdenlive:docproperties.documentid">1700000000000</property>
  <property name="kdenlive:docproperties.kdenliveversion">22.12.3</property>
  <property name="kdenlive:docproperties.profile">atsc_720p_25</property>
  <property name="kdenlive:docproperties.version">1.04</property>
  <property name="xml_retain">1</property>
  <entry producer="producer0" in="0" out="{CLIP - 1}"/>
  <entry producer="producer1" in="0" out="{CLIP - 1}"/>
 </playlist>
 <producer id="black_track" in="0" out="14999">
  <property name="length">2147483647</property>
  <property name="eof">continue</property>
  <property name="resource">black</property>
  <property name="aspect_ratio">1</property>
  <property name="mlt_service">color</property>
  <property name="mlt_image_format">rgba</property>
  <property name="set.test_audio">0</property>
 </producer>{video_track(0, 0, "producer0", 2)}{video_track(1, B_START, "producer1", 3)}
 <tractor id="tractor2" in="0" out="14999">
  <track producer="black_track"/>
  <track producer="tractor0"/>
  <track producer="tractor1"/>{track_compositing("transition0", 1)}{track_compositing("transition1", 2)}
 </tractor>
</mlt>
"""


class Display:
    """Xvfb on a display number it picks itself, so parallel runs never meet."""

    def __init__(self, work):
        read, write = os.pipe()
        with open(os.path.join(work, "xvfb.log"), "w") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp",
                 "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=log)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            chunk = os.read(read, 16) if left > 0 and select.select([read], [], [], left)[0] else b""
            if not chunk:
                os.close(read)
                self.close()
                raise RuntimeError("Xvfb did not report its display; see " + os.path.join(work, "xvfb.log"))
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()

    def close(self):
        end(self.process.pid, self.process)


def end(pid, process=None):
    """Ends one process by its id, and reaps it when it is our child."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if process is not None:
        process.wait(timeout=30)


class Kdenlive:
    """One Kdenlive session: its own home, D-Bus session bus and log."""

    def __init__(self, work, display, prefix, project):
        self.work = work
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            # Kdenlive keeps a lock file in the temporary folder while it
            # starts; one left by a killed start makes the next start ask
            # whether to reset its configuration. A folder of our own keeps
            # that between this session and its own start.
            "TMPDIR": runtime,
            "DISPLAY": display,
            "LC_ALL": "C.UTF-8",
            # As README tells a prefix install: our folders first, the
            # system's after them.
            "FREI0R_PATH": os.path.join(prefix, "lib", "frei0r-1") + ":/usr/lib/frei0r-1",
            "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/local/share:/usr/share",
        }
        bus = run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"], env=self.env,
                  timeout=30)
        if bus.returncode != 0:
            raise RuntimeError("dbus-daemon failed: " + bus.stderr)
        address, pid = bus.stdout.split()[:2]
        self.bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.log_path = os.path.join(work, "kdenlive.log")
        try:
            with open(self.log_path, "w") as log:
                self.process = subprocess.Popen(["kdenlive", project], env=self.env, cwd=work,
                                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        except OSError:
            end(self.bus_pid)
            raise
        self.shots = 0

    def close(self):
        end(self.process.pid, self.process)
        end(self.bus_pid)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def xdo(self, *args):
        return run(["xdotool", *map(str, args)], env=self.env, timeout=30)

    def window(self, pattern):
        r = self.xdo("search", "--name", pattern)
        return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None

    def wait_for(self, what, test, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"Kdenlive exited (status {self.process.returncode}) while waiting for {what}; "
                                   f"see {self.log_path}")
            value = test()
            if value:
                return value
            time.sleep(0.5)
        self.screenshot("timeout")
        raise RuntimeError(f"no {what} after {seconds} s; see the screenshots and {self.log_path}")

    def screenshot(self, name, crop=None):
        """The screen (or a part: w, h, x, y) as a PNG in the output folder."""
        self.shots += 1
        path = os.path.join(OUTPUT, f"{self.shots:02d}-{name}.png") if crop is None else os.path.join(OUTPUT, name)
        filters = ["-vf", "crop={}:{}:{}:{}".format(*crop)] if crop else []
        run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", f"{SCREEN[0]}x{SCREEN[1]}",
             "-i", self.env["DISPLAY"], "-frames:v", "1", *filters, path], env=self.env, timeout=60)
        return path

    def click(self, x, y, button=1, pause=1.0):
        self.xdo("mousemove", x, y, "click", button)
        time.sleep(pause)

    def keys(self, *keys, pause=0.8):
        for key in keys:
            self.xdo("key", key)
            time.sleep(pause)

    def add_tarvo_to_clip_b(self, project):
        # The first start asks about what it misses (optional tools and
        # plug-ins) in a "Welcome" dialog before the main window shows.
        main = f"^{PROJECT} / "

        def ready():
            welcome = self.window("^Welcome to Kdenlive")
            if welcome:
                self.xdo("windowfocus", "--sync", welcome, "key", "Return")
            return self.window(main)

        window = self.wait_for("main window", ready, 120)
        time.sleep(3)  # the project's clips and thumbnails settle
        self.xdo("windowsize", "--sync", window, *SCREEN)
        time.sleep(2)
        self.screenshot("opened")
        # The positions below are those of Kdenlive 22.12's default layout in
        # a 1600 x 1000 window, as a fresh home folder gives it.
        self.click(132, 392)              # the "Compositions" tab
        self.click(219, 75, pause=0.5)    # its search field
        self.xdo("type", "--delay", "50", "tarvo")
        time.sleep(1.5)
        self.screenshot("compositions-list")
        self.click(46, 100, button=3)     # the one entry left, Tarvo
        self.click(104, 115, pause=2)     # its menu's "Add to favorites"
        # The clip's menu, retried: under load the timeline may take the first
        # click only as focus.
        parsed = 'END parsing of  "frei0r.tarvo"'
        for attempt in range(3):
            self.click(205, 553)              # clip B, near its start, on V2
            self.click(205, 553, button=3, pause=1.5)
            self.keys("Up", "Right")          # "Insert a composition..." and its favourites
            self.screenshot("insert-menu")
            self.keys("t", pause=1)           # Tarvo
            try:
                self.wait_for("Tarvo composition", lambda: parsed in self.log(), 15)
                break
            except RuntimeError:
                if attempt == 2:
                    raise
                self.keys("Escape", "Escape", "Escape")
        time.sleep(2)
        self.screenshot("added")
        self.screenshot("kdenlive-panel.png", crop=(394, 206, 1206, 412))
        before = os.stat(project).st_mtime_ns
        self.keys("ctrl+s", pause=0.5)
        self.wait_for("saved project", lambda: os.stat(project).st_mtime_ns != before, 30)
        time.sleep(1)  # a save is a write and a rename; let it finish


def keyframes(text, length):
    """[(frame, value)] of an MLT animation string, -1 counting from the end."""
    out = []
    for item in text.split(";"):
        position, value = item.split("=")
        position = position.rstrip("|!~$-abcdefghijklmnopqrstuvwxyzABCD") or position
        if ":" in position:
            h, m, s = position.split(":")
            frame = round((int(h) * 3600 + int(m) * 60 + float(s)) * FPS)
        else:
            frame = int(position)
        out.append((frame + length if frame < 0 else frame, float(value)))
    return out


def clock(text):
    """Frames of an MLT time: a frame count or hh:mm:ss.mmm."""
    if ":" not in text:
        return int(text)
    h, m, s = text.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * FPS)


def setUpModule():
    work = tempfile.mkdtemp(prefix="tarvo-kdenlive-")
    SESSION["work"] = work
    os.makedirs(OUTPUT, exist_ok=True)
    for name in os.listdir(OUTPUT):
        if name.endswith((".png", ".log", ".kdenlive")):
            os.remove(os.path.join(OUTPUT, name))
    prefix = os.path.join(work, "prefix")
    r = run(["cmake", "--install", BUILD_DIR, "--prefix", prefix])
    if r.returncode != 0:
        raise RuntimeError("cmake --install failed: " + r.stdout + r.stderr)
    media = os.path.join(work, "media")
    os.makedirs(media)
    a, b = stills()
    for name, pixels in (("a", a), ("b", b)):
        with open(os.path.join(media, name + ".png"), "wb") as f:
            f.write(png_bytes(WIDTH, HEIGHT, pixels, channels=3))
    SESSION["a"], SESSION["b"] = a, b
    project = os.path.join(media, PROJECT + ".kdenlive")
    with open(project, "w") as f:
        f.write(project_xml(media))

    display = Display(work)
    try:
        kdenlive = Kdenlive(work, display.name, prefix, project)
        try:
            kdenlive.add_tarvo_to_clip_b(project)
        finally:
            kdenlive.close()
            shutil.copy(kdenlive.log_path, os.path.join(OUTPUT, "kdenlive.log"))
            shutil.copy(project, os.path.join(OUTPUT, PROJECT + ".kdenlive"))
        SESSION["log"] = kdenlive.log()
        SESSION["project"] = project
        # melt reads the stills through MLT's Qt module, which needs an X
        # display too.
        SESSION["render_env"] = dict(kdenlive.env)
        SESSION["frames"] = render_frames(project, kdenlive.env)
    finally:
        display.close()


def tearDownModule():
    shutil.rmtree(SESSION["work"], ignore_errors=True)


def saved_tarvo(project):
    root = ElementTree.parse(project).getroot()
    found = [t for t in root.iter("transition")
             if any(p.get("name") == "mlt_service" and p.text == "frei0r.tarvo" for p in t.findall("property"))]
    return found


def render_frames(project, env):
    """melt's frames of the saved project around the composition, as RGB bytes."""
    found = saved_tarvo(project)
    if len(found) != 1:
        return None
    begin, finish = clock(found[0].get("in")), clock(found[0].get("out"))
    length = finish - begin + 1
    wanted = {"before": begin - 1, "first": begin, "middle": begin + length // 2, "last": finish,
              "after": finish + 1}
    frames = {}
    for name, frame in wanted.items():
        out = os.path.join(SESSION["work"], name + ".rgb")
        r = run(["melt", "-quiet", project, f"in={frame}", f"out={frame}", "-consumer", "avformat:" + out,
                 "f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgb24",
                 # Render every frame, however late: by default the consumer
                 # may skip a frame's picture when the machine is busy.
                 "real_time=-1"], env=env)
        if r.returncode != 0:
            raise RuntimeError(f"melt failed on frame {frame}: {r.stderr}")
        with open(out, "rb") as f:
            frames[name] = (frame, f.read())
    frames["span"] = (begin, length)
    return frames


def differing(x, y):
    return sum(1 for i in range(0, len(x), 3) if x[i:i + 3] != y[i:i + 3])


class SavedByKdenlive(unittest.TestCase):
    """The composition as Kdenlive made it from the description and saved it."""

    def tarvo(self):
        found = saved_tarvo(SESSION["project"])
        self.assertEqual(len(found), 1, "the saved project should hold one Tarvo composition; "
                                        f"see the screenshots in {OUTPUT}")
        return found[0], {p.get("name"): p.text for p in found[0].findall("property")}

    def test_composition_mixes_track_v1_under_clip_b_on_v2(self):
        transition, properties = self.tarvo()
        self.assertEqual((properties["a_track"], properties["b_track"]), ("1", "2"))
        self.assertEqual(clock(transition.get("in")), B_START)
        self.assertGreater(clock(transition.get("out")), B_START + 2)

    def test_settings_are_the_plug_ins_defaults_in_its_own_units(self):
        # Compared with what MLT reads from the plug-in itself, through the
        # mappings README gives: 1 + round(31 x value) tiles,
        # round(1000 x value) - 500 percent.
        r = run(["melt", "-query", "transition=frei0r.tarvo"], env=SESSION["render_env"])
        plugin = dict(re.findall(r"title: (\w+)\n(?:.*\n)*?\s+default: (\S+)", r.stdout))
        _, saved = self.tarvo()
        for name, setting, expected in (("columns", lambda v: 1 + int(31 * v + 0.5), 4),
                                        ("rows", lambda v: 1 + int(31 * v + 0.5), 3),
                                        ("rate", lambda v: int(1000 * v + 0.5) - 500, 100)):
            value = float(saved[name])
            self.assertTrue(0 <= value <= 1, f"{name} = {saved[name]} is not in the plug-in's 0 to 1")
            self.assertEqual(setting(value), setting(float(plugin[name])), name)
            self.assertEqual(setting(value), expected, name)
        self.assertEqual(saved["quality"], plugin["quality"])
        self.assertEqual(saved["alpha"], plugin["alpha"])

    def test_progress_runs_from_0_at_the_first_frame_to_1_at_the_last(self):
        transition, saved = self.tarvo()
        length = clock(transition.get("out")) - clock(transition.get("in")) + 1
        self.assertIn("=", saved["progress"], f"progress = {saved['progress']!r} is not animated")
        points = keyframes(saved["progress"], length)
        self.assertEqual((points[0], points[-1]), ((0, 0.0), (length - 1, 1.0)), saved["progress"])

    def test_kdenlive_read_six_parameters_without_complaint(self):
        block = re.search(r'XML parsing of\s+"frei0r\.tarvo".*?END parsing of\s+"frei0r\.tarvo"[^\n]*',
                          SESSION["log"], re.S)
        self.assertIsNotNone(block, "Kdenlive's log does not show it reading the description")
        self.assertNotIn("Unknown type", block.group(0))
        self.assertRegex(block.group(0), r"Number of found parameters 6\b")


class RenderedByMelt(unittest.TestCase):
    """The saved project as melt renders it."""

    def frame(self, name):
        frames = SESSION["frames"]
        self.assertIsNotNone(frames, "no Tarvo composition in the saved project to render")
        return frames[name][1]

    def test_first_frame_is_image_a_and_last_frame_is_image_b(self):
        a, b = SESSION["a"], SESSION["b"]
        self.assertEqual(self.frame("before"), a, "before the composition, V1 alone")
        self.assertEqual(differing(self.frame("first"), a), 0, "first frame of the composition")
        self.assertEqual(differing(self.frame("last"), b), 0, "last frame of the composition")
        self.assertEqual(self.frame("after"), b, "after the composition, V2 alone")

    def test_middle_frame_is_neither_image_but_the_modules_frame_with_4_by_3_tiles(self):
        middle = self.frame("middle")
        self.assertGreater(differing(middle, SESSION["a"]), WIDTH * HEIGHT // 20, "middle frame is image A")
        self.assertGreater(differing(middle, SESSION["b"]), WIDTH * HEIGHT // 20, "middle frame is image B")
        begin, length = SESSION["frames"]["span"]
        offset = SESSION["frames"]["middle"][0] - begin
        part = int(offset / (length - 1) * TOTAL + 0.5)
        media = os.path.join(SESSION["work"], "media")
        still = os.path.join(SESSION["work"], "still.png")
        r = run([TARVO, "still", os.path.join(media, "a.png"), os.path.join(media, "b.png"), "--part", str(part),
                 "--total", str(TOTAL), "--columns", "4", "--rows", "3", "--rate", "100", "-o", still, "-q"])
        self.assertEqual(r.returncode, 0, r.stderr)
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", still, "-f", "rawvideo", "-pix_fmt", "rgb24",
                              "-"], capture_output=True, timeout=60)
        self.assertEqual(raw.returncode, 0, raw.stderr)
        self.assertEqual(differing(middle, raw.stdout), 0, f"middle frame against tarvo still --part {part}")


if __name__ == "__main__":
    BUILD_DIR, TARVO, OUTPUT = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0], "-v"])
