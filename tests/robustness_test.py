"""What must hold whatever the user does: nothing of theirs is lost, a signal
ends a run at once and leaves nothing half done, and every message reads
right. Each case says what the user sees (the message, the exit status) and
what is left on disk (inputs byte for byte, no partial files, no stale
frames).

Usage: robustness_test.py TARVO_BINARY
"""
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from png_files import png_bytes

TARVO = None
HAVE_FFMPEG = shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None
TIMEOUT = 10  # seconds: no case comes near it unless something blocks


def picture(width, height, seed):
    return bytes(v for y in range(height) for x in range(width)
                 for v in ((x * 7 + seed * 50) & 255, (y * 11 + seed * 90) & 255, (x + y + seed) & 255, 255))


# A stand-in ffmpeg or ffprobe that says its process id (in bin/pid, whole
# once it appears) and never reads or writes a byte.
STALLED = 'cd "$(dirname "$0")" && echo $$ > pid.new && mv pid.new pid\nexec sleep 60\n'


def dead_pid():
    """The process id of a process that has ended."""
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class Folder(unittest.TestCase):
    W, H = 32, 24

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-robust-")
        self.a = self.file("a.png", png_bytes(self.W, self.H, picture(self.W, self.H, 1)))
        self.b = self.file("b.png", png_bytes(self.W, self.H, picture(self.W, self.H, 2)))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def file(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def snapshot(self):
        """Every file under the folder with its bytes (links and FIFOs by kind)."""
        result = {}
        for root, dirs, names in os.walk(self.dir):
            for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, self.dir)
                try:
                    mode = os.lstat(full).st_mode
                    if stat.S_ISLNK(mode):
                        result[rel] = ("link", os.readlink(full))
                    elif stat.S_ISREG(mode):
                        with open(full, "rb") as f:
                            result[rel] = f.read()
                    else:
                        result[rel] = ("special", stat.S_IFMT(mode))
                except FileNotFoundError:
                    pass  # gone while we looked: a running tarvo's probe of a folder, or a partial file renamed
        return result

    def partials(self):
        return [name for name in self.snapshot() if ".part-" in name]

    def run_tarvo(self, *args, env=None, stdin=subprocess.DEVNULL):
        return subprocess.run([TARVO, *args], capture_output=True, timeout=TIMEOUT, env=env, stdin=stdin, cwd=self.dir)

    def assertOneLineError(self, r, status, *texts):
        err = r.stderr.decode(errors="replace")
        self.assertEqual(r.returncode, status, err)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("tarvo: error: "), err)
        for text in texts:
            self.assertIn(text, err)
        return err

    def fake_ffmpeg(self, script):
        """A folder holding an ffmpeg (and ffprobe) that runs script; PATH for it."""
        bin_dir = self.path("bin")
        os.makedirs(bin_dir, exist_ok=True)
        for tool in ("ffmpeg", "ffprobe"):
            with open(os.path.join(bin_dir, tool), "w") as f:
                f.write("#!/bin/sh\n" + script)
            os.chmod(os.path.join(bin_dir, tool), 0o755)
        return dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))


class NothingLost(Folder):
    """An output never replaces an input, nor an existing file unasked."""

    def test_an_output_that_is_an_input_is_refused_before_any_work(self):
        os.symlink("a.png", self.path("link.png"))
        self.file("f/0001.png", png_bytes(self.W, self.H, picture(self.W, self.H, 3)))
        still = ["still", "--part", "1", "--total", "2", "-y"]
        cases = [
            # (arguments, what the message says)
            (still + ["a.png", "b.png", "-o", "a.png"], "-o 'a.png' is the input image A"),
            (still + ["a.png", "b.png", "-o", "./b.png"], "-o './b.png' is 'b.png', the input image B"),
            (still + ["a.png", "b.png", "-o", "link.png"], "-o 'link.png' is 'a.png', the input image A"),
            (["render", "a.png", "b.png", "--frames", "2", "-y", "--sheet", "b.png"], "--sheet 'b.png' is the input image B"),
            (["render", "f/0001.png", "b.png", "--frames", "2", "-y", "-o", "f/%04d.png"], "its frame 'f/0001.png' is"),
        ]
        if HAVE_FFMPEG:
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=red:s=32x24:r=25",
                            "-frames:v", "12", "-pix_fmt", "yuv420p", self.path("clip.mp4")], check=True, timeout=60)
            cases.append((["render", "clip.mp4", "b.png", "-o", "clip.mp4", "--frames", "10", "-y"],
                          "-o 'clip.mp4' is the input image A"))
        for args, message in cases:
            before = self.snapshot()
            r = self.run_tarvo(*args)
            self.assertOneLineError(r, 1, message, "an output never replaces an input")
            self.assertEqual(self.snapshot(), before, args)
        # Nor does a stream a shell opened on an input (>> a.png).
        before = self.snapshot()
        with open(self.path("a.png"), "ab") as a:
            r = subprocess.run([TARVO, "render", "a.png", "b.png", "--frames", "2", "-o", "-"], stdout=a,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=self.dir, timeout=TIMEOUT)
        self.assertOneLineError(r, 1, "-o - (standard output) is 'a.png', the input image A")
        self.assertEqual(self.snapshot(), before)
        # Nor does one output replace another.
        before = self.snapshot()
        r = self.run_tarvo("render", "a.png", "b.png", "--frames", "2", "-y", "-o", "f/%04d.png", "--sheet", "f/0003.png")
        self.assertOneLineError(r, 1, "--sheet 'f/0003.png' is also written by -o 'f/%04d.png': name another file")
        self.assertEqual(self.snapshot(), before)

    def test_an_existing_output_is_replaced_only_when_the_user_says_so(self):
        out = self.file("out.y4m", b"keep me")
        render = ["render", "a.png", "b.png", "-q", "--frames", "2", "-o", "out.y4m"]
        cases = [
            # (extra arguments, exit status, message or None, whether out.y4m was replaced)
            ([], 1, "'out.y4m' already exists; give -y to overwrite", False),
            (["-n"], 1, "'out.y4m' already exists; -n never overwrites", False),
            (["-y", "-n"], 2, "give -y (overwrite) or -n (never overwrite), not both", False),
            (["--overwrite"], 0, None, True),
        ]
        for extra, status, message, replaced in cases:
            self.file("out.y4m", b"keep me")
            r = self.run_tarvo(*render, *extra)
            if message:
                self.assertOneLineError(r, status, message)
            else:
                self.assertEqual(r.returncode, status, r.stderr)
            with open(out, "rb") as f:
                self.assertEqual(f.read().startswith(b"YUV4MPEG2"), replaced, extra)
            self.assertEqual(self.partials(), [])
        # Streams are written as they are, exist or not.
        for stream in ("-", os.devnull):
            self.assertEqual(self.run_tarvo("render", "a.png", "b.png", "-q", "--frames", "2", "-o", stream).returncode, 0)

    def ask(self, answer):
        """tarvo still over an existing file, standard input a terminal answering answer."""
        self.file("s.png", b"keep me")
        leader, follower = pty.openpty()
        p = subprocess.Popen([TARVO, "still", "a.png", "b.png", "--part", "1", "--total", "2", "-q", "-o", "s.png"],
                             stdin=follower, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir)
        os.close(follower)
        time.sleep(0.2)
        if answer is None:
            os.write(leader, b"\x04")  # Ctrl-D: the end of input
        else:
            os.write(leader, answer)
        _, err = p.communicate(timeout=TIMEOUT)
        os.close(leader)
        with open(self.path("s.png"), "rb") as f:
            return p.returncode, err.decode(), f.read() != b"keep me"

    def test_on_a_terminal_the_user_is_asked(self):
        for answer, status, replaced in ((b"y\n", 0, True), (b"yes\n", 0, True), (b"n\n", 1, False),
                                         (b"\n", 1, False), (None, 1, False)):
            code, err, was_replaced = self.ask(answer)
            self.assertIn("tarvo: 's.png' already exists. Overwrite? [y/N] ", err, answer)
            self.assertEqual((code, was_replaced), (status, replaced), (answer, err))
            if status:
                self.assertIn("nothing was overwritten (-y overwrites without asking)", err)
            self.assertEqual(self.partials(), [])

    def test_a_sequence_over_a_longer_run_leaves_no_stale_frames(self):
        render = ["render", "a.png", "b.png", "-q", "-o", "seq/%04d.png"]
        self.assertEqual(self.run_tarvo(*render, "--frames", "5").returncode, 0)
        five = self.snapshot()
        r = self.run_tarvo(*render, "--frames", "3", "--rate", "50")
        self.assertOneLineError(r, 1, "'seq/%04d.png' has 5 frames ('seq/0000.png' to 'seq/0004.png') already; give -y")
        self.assertEqual(self.snapshot(), five)
        r = self.run_tarvo(*render, "--frames", "3", "--rate", "50", "-y")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.path("seq"))), ["0000.png", "0001.png", "0002.png"])
        self.assertNotEqual(self.snapshot()["seq/0002.png"], five["seq/0002.png"])
        # Names the pattern does not make stay: they are not frames of it.
        # 10000.png is frame 10000 of %04d, so it goes.
        for name in ("notes.txt", "12.png", "00001.png", "0001.png.bak", "x0001.png", "10000.png"):
            self.file("seq/" + name, b"mine")
        self.assertEqual(self.run_tarvo(*render, "--frames", "2", "-y").returncode, 0)
        self.assertEqual(sorted(os.listdir(self.path("seq"))),
                         sorted(["0000.png", "0001.png", "00001.png", "0001.png.bak", "12.png", "notes.txt", "x0001.png"]))

    def test_partial_files_of_runs_that_died_are_removed(self):
        gone, alive = dead_pid(), os.getpid()
        self.file("out.y4m.part-%d-0" % gone, b"half")
        self.file("out.y4m.part-%d-0" % alive, b"still being written")
        self.file("seq/0001.png.part-%d-7" % gone, b"half")
        self.file("other.y4m.part-%d-0" % gone, b"another output's")
        r = self.run_tarvo("render", "a.png", "b.png", "-q", "--frames", "2", "-o", "out.y4m")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.run_tarvo("render", "a.png", "b.png", "-q", "--frames", "2", "-o", "seq/%04d.png")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(self.partials()), sorted(["out.y4m.part-%d-0" % alive, "other.y4m.part-%d-0" % gone]))

    def test_a_failing_standard_output_is_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        for args in (["trace"], ["info"], ["render", "--help"]):
            with open("/dev/full", "wb") as full:
                r = subprocess.run([TARVO, *args], stdout=full, stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertOneLineError(r, 1, "cannot write to standard output: no space left on device")


class Signals(Folder):
    """Ctrl-C, SIGTERM and SIGHUP end a render within two seconds, whatever it waits on."""
    W, H = 320, 240  # a frame larger than a pipe's or a socket's buffer

    def start(self, output, env=None):
        return subprocess.Popen([TARVO, "render", "a.png", "b.png", "-q", "--frames", "100000", "-o", output],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.dir, env=env)

    def wait_until(self, condition):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            self.assertLess(time.monotonic(), deadline, "the render never got going")
            time.sleep(0.02)

    @staticmethod
    def waiting_in(p, kernel_function):
        """Whether process p is blocked in that kernel function (true when the system does not say)."""
        try:
            with open("/proc/%d/wchan" % p.pid) as f:
                where = f.read()
        except OSError:
            return True
        return where in (kernel_function, "0", "")

    @staticmethod
    def catches(p, sig):
        """Whether process p has its handler for sig in place (true when the system does not say)."""
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("SigCgt:"):
                        return bool(int(line.split()[1], 16) >> (sig - 1) & 1)
        except (OSError, ValueError):
            pass
        return True

    def stop(self, p, sig):
        """Sends sig; (exit status, seconds it took, standard error)."""
        # A slow start (a sanitized build on a busy machine) must not meet
        # the signal before the handler is there.
        self.wait_until(lambda: self.catches(p, sig))
        time.sleep(0.3)  # blocked by now, on whatever it is writing to
        sent = time.monotonic()
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            self.fail("still running %d s after signal %d" % (TIMEOUT, sig))
        return p.returncode, time.monotonic() - sent, err.decode()

    def check_stopped(self, sig, status, seconds, err, before, what):
        self.assertEqual(status, 128 + sig, (what, err))
        self.assertLess(seconds, 2.0, what)
        self.assertEqual(err.count("\n"), 1, (what, err))
        self.assertEqual(self.snapshot(), before, what)  # inputs as they were, nothing committed, nothing partial

    def test_a_stalled_ffmpeg_a_stalled_fifo_and_a_real_render(self):
        stub = self.fake_ffmpeg(STALLED)
        os.mkfifo(self.path("fifo"))
        before = self.snapshot()
        pid_file = self.path("bin/pid")
        real = "out.mp4" if HAVE_FFMPEG else "out.y4m"
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            # An ffmpeg that never reads its frames.
            p = self.start("out.mp4", env=stub)
            self.wait_until(lambda: os.path.exists(pid_file) and self.partials())
            status, seconds, err = self.stop(p, sig)
            with open(pid_file) as f:
                stub_pid = int(f.read())
            os.remove(pid_file)
            self.check_stopped(sig, status, seconds, err, before, ("stalled ffmpeg", sig))
            self.assertIn("'out.mp4' was not written", err)
            self.assertRaises(ProcessLookupError, os.kill, stub_pid, 0)  # the stub is ended, not orphaned

            # A FIFO nobody opens, then one whose reader never reads.
            p = self.start("fifo")
            self.wait_until(lambda: self.waiting_in(p, "wait_for_partner"))
            status, seconds, err = self.stop(p, sig)
            self.check_stopped(sig, status, seconds, err, before, ("fifo without a reader", sig))
            self.assertIn("nothing was written", err)
            # A FIFO whose reader never reads.
            reader = os.open(self.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
            try:
                p = self.start("fifo")
                self.wait_until(lambda: select.select([reader], [], [], 0)[0])
                status, seconds, err = self.stop(p, sig)
            finally:
                os.close(reader)
            self.check_stopped(sig, status, seconds, err, before, ("stalled fifo", sig))
            self.assertIn("'fifo' got 0 complete frames", err)

            # Standard output, a pipe nobody reads.
            p = self.start("-")
            self.wait_until(lambda: select.select([p.stdout], [], [], 0)[0])
            status, seconds, err = self.stop(p, sig)
            self.check_stopped(sig, status, seconds, err, before, ("stalled standard output", sig))

            # A render that is going well.
            p = self.start(real)
            self.wait_until(self.partials)
            status, seconds, err = self.stop(p, sig)
            self.check_stopped(sig, status, seconds, err, before, ("real render", sig))
            self.assertIn("'%s' was not written" % real, err)

    def test_before_the_first_frame_nothing_is_written(self):
        """A stalled ffprobe of a clip input, and a prompt nobody answers."""
        stub = self.fake_ffmpeg(STALLED)
        self.file("clip.mp4", b"not read by the stub")
        self.file("out.y4m", b"keep me")
        before = self.snapshot()
        p = subprocess.Popen([TARVO, "render", "clip.mp4", "b.png", "-q", "--frames", "2", "-o", "new.y4m"],
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.dir, env=stub)
        self.wait_until(lambda: os.path.exists(self.path("bin/pid")))
        status, seconds, err = self.stop(p, signal.SIGTERM)
        with open(self.path("bin/pid")) as f:
            self.assertRaises(ProcessLookupError, os.kill, int(f.read()), 0)  # ffprobe ended with it
        os.remove(self.path("bin/pid"))
        self.assertEqual((status, err.count("\n")), (143, 1), err)
        self.assertLess(seconds, 2.0)
        self.assertEqual(self.snapshot(), before)
        self.assertIn("stopped by SIGTERM; nothing was written", err)
        leader, follower = pty.openpty()
        p = subprocess.Popen([TARVO, "render", "a.png", "b.png", "-q", "--frames", "2", "-o", "out.y4m"],
                             stdin=follower, stderr=subprocess.PIPE, cwd=self.dir)
        os.close(follower)
        self.wait_until(lambda: select.select([p.stderr], [], [], 0)[0])  # the question is on the screen
        status, seconds, err = self.stop(p, signal.SIGINT)
        os.close(leader)
        self.assertEqual(status, 130, err)
        self.assertLess(seconds, 2.0)
        self.assertIn("tarvo: error: interrupted (Ctrl-C); nothing was written", err)
        self.assertEqual(self.snapshot(), before)

    def test_an_ffmpeg_slow_to_finish_commits_nothing(self):
        # It takes every frame, then never ends: the signal comes while the
        # render waits for it to finish the file.
        env = self.fake_ffmpeg('cat >/dev/null\ncd "$(dirname "$0")" && echo $$ > pid.new && mv pid.new pid\n'
                               'exec sleep 60\n')
        before = self.snapshot()
        p = subprocess.Popen([TARVO, "render", "a.png", "b.png", "-q", "--frames", "3", "-o", "out.mp4"],
                             stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=self.dir, env=env)
        self.wait_until(lambda: os.path.exists(self.path("bin/pid")))
        status, seconds, err = self.stop(p, signal.SIGINT)
        os.remove(self.path("bin/pid"))
        self.check_stopped(signal.SIGINT, status, seconds, err, before, "finishing")
        self.assertIn("interrupted (Ctrl-C) after 3 of 3 frames: 'out.mp4' was not written", err)

    def test_the_message_names_the_signal(self):
        for sig, text in ((signal.SIGINT, "interrupted (Ctrl-C) after"), (signal.SIGTERM, "stopped by SIGTERM after"),
                          (signal.SIGHUP, "stopped by SIGHUP (the terminal closed) after")):
            p = self.start("out.y4m")
            self.wait_until(self.partials)
            self.assertIn(text, self.stop(p, sig)[2])


class NothingBlocks(Folder):
    """A FIFO or a device where a file belongs is refused at once."""

    def test_pipes_and_devices_are_not_files(self):
        os.mkfifo(self.path("fifo"))
        cases = [
            (["render", "fifo", "b.png", "-o", "out.y4m"], "'fifo' (image A) is a FIFO (named pipe), not a regular file"),
            (["still", "a.png", "fifo", "--part", "1", "--total", "2", "-o", "s.png"], "'fifo' (image B) is a FIFO (named pipe)"),
            (["render", "a.png", "b.png", "-o", "out.y4m", "--settings", "fifo"], "'fifo' is not a settings file: it is a FIFO (named pipe)"),
            (["trace", "--settings", "fifo"], "'fifo' is not a settings file: it is a FIFO (named pipe)"),
            (["trace", "--settings", os.devnull], "is not a settings file: it is a character device"),
            (["render", os.devnull, "b.png", "-o", "out.y4m"], "(image A) is a character device, not a regular file"),
            (["setup", "fifo"], "'fifo' is not a settings file: it is a FIFO (named pipe)"),
        ]
        if os.path.exists("/dev/zero"):
            cases.append((["trace", "--settings", "/dev/zero"], "'/dev/zero' is not a settings file: it is a character device"))
        before = self.snapshot()
        for args, message in cases:
            r = self.run_tarvo(*args)  # the timeout fails the test if anything blocks
            self.assertOneLineError(r, 1, message)
            self.assertEqual(self.snapshot(), before, args)


class Messages(Folder):
    """Messages a user reads right the first time."""

    def test_one_line_each_saying_what_is_wrong(self):
        self.file("text.png", b"not a picture at all\n")
        self.file("empty.png", b"")
        self.file("new\nline\x7f.y4m", b"")
        big = self.file("big.png", png_bytes(9000, 6000, bytes(9000 * 6000), channels=1))
        cases = [
            # (arguments, exit status, what the message says, what it must not say)
            (["render", "a\x1b[31mb\nc.png", "b.png", "-o", "o.y4m"], 1, "'a\\x1b[31mb\\nc.png' (image A)", "\x1b"),
            (["render", "a.png", "b.png", "-o", "new\nline\x7f.y4m"], 1, "'new\\nline\\x7f.y4m' already exists", "\x7f"),
            (["render", "empty.png", "b.png", "-o", "o.y4m"], 1, "'empty.png' (image A) is empty (0 bytes)", None),
            (["render", "a.png", "b.png", "--size", "0x0", "-o", "o.y4m"], 2,
             "--size width: 0 is out of range (expected a whole number from 1 to 8191)", "1073741824"),
            (["render", big, "b.png", "-o", "o.y4m"], 1,
             ("9000x6000 is too large", "choose a smaller output with --size, such as --size 1920x1280"), None),
            (["render", "a.png", "b.png", "--blur", "8", "-o", "o.y4m"], 2,
             "--blur is not an option of tarvo render; did you mean --motion-blur?", None),
            (["render", "a.png", "b.png", "--colums", "8", "-o", "o.y4m"], 2, "did you mean --columns?", None),
            (["render", "a.png", "b.png", "-o", "f/%s.png"], 2, "one PNG file holds one frame", None),
        ]
        if HAVE_FFMPEG:
            cases.append((["render", "text.png", "b.png", "-o", "o.y4m"], 1,
                          "'text.png' (image A) is not a PNG or JPEG image, and FFmpeg cannot read it as a clip",
                          "has no video stream"))
        without_ffmpeg = dict(os.environ, PATH=self.path("no-programs-here"))
        before = self.snapshot()
        for args, status, message, absent in cases:
            err = self.assertOneLineError(self.run_tarvo(*args), status, *([message] if isinstance(message, str) else message))
            if absent:
                self.assertNotIn(absent, err, args)
            self.assertEqual(self.snapshot(), before, args)
        r = self.run_tarvo("render", "text.png", "b.png", "-o", "o.y4m", env=without_ffmpeg)
        self.assertOneLineError(r, 1, "'text.png' (image A) is not a PNG or JPEG image; to read it as a clip, "
                                      "install FFmpeg (the Debian package ffmpeg)")

    def test_a_percent_sign_alone_names_a_file(self):
        r = self.run_tarvo("render", "a.png", "b.png", "-q", "--frames", "2", "-o", "100%.y4m")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(self.path("100%.y4m")))
        if HAVE_FFMPEG:
            r = self.run_tarvo("render", "a.png", "b.png", "-q", "--frames", "2", "-o", "100%.mp4")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.isfile(self.path("100%.mp4")))

    def test_binary_frames_are_not_written_onto_a_terminal(self):
        leader, follower = pty.openpty()
        r = subprocess.run([TARVO, "render", "a.png", "b.png", "--frames", "2", "-o", "-"], stdout=follower,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=self.dir, timeout=TIMEOUT)
        os.close(follower)
        try:  # with the follower closed and nothing written, reading fails with EIO
            written = os.read(leader, 65536) if select.select([leader], [], [], 0.2)[0] else b""
        except OSError:
            written = b""
        os.close(leader)
        self.assertOneLineError(r, 1, "-o -: standard output is a terminal, and the frames are binary")
        self.assertEqual(written, b"")

    def test_a_reader_that_stops_early_is_said_plainly(self):
        p = subprocess.Popen([TARVO, "render", "a.png", "b.png", "-q", "--frames", "50", "-o", "-"], cwd=self.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.read(1000)  # as `| head -c 1000` does
        p.stdout.close()
        err = p.communicate(timeout=TIMEOUT)[1].decode()
        self.assertEqual(p.returncode, 1)
        self.assertRegex(err, r"^tarvo: error: the reader of standard output closed it after \d+ frames? had been "
                              r"sent; the output is incomplete\n$")

    def test_ffmpegs_last_line_is_kept_whole(self):
        # ffmpeg names its output file:NAME, here the partial file beside out.mp4.
        env = self.fake_ffmpeg('for last; do :; done\ncat >/dev/null\n'
                               'echo "[mp4 @ 0x55d0c0] Error writing trailer of $last: No space left on device" >&2\n'
                               'exit 1\n')
        r = self.run_tarvo("render", "a.png", "b.png", "--frames", "2", "-o", "out.mp4", env=env)
        self.assertOneLineError(r, 1, "ffmpeg failed on 'out.mp4' (exit status 1): "
                                      "Error writing trailer of 'out.mp4': No space left on device")
        self.assertEqual(self.partials(), [])


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
