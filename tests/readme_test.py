"""Every `tarvo` example in README runs as written: each command line of the
README's sh blocks that starts with `tarvo` is run by bash, in a folder of
small made-up inputs under the names the examples use, with the built
command first on the PATH (as an installed one would be).

Not run: `tarvo setup`, which needs a person at a terminal
(setup_in_a_terminal drives it in tmux). ffplay is a stand-in that reads the
stream it is given, so the machine needs no display.

Usage: readme_test.py TARVO_BINARY README
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TARVO = README = None


def examples(text):
    """The README's tarvo command lines, continuation lines joined."""
    found, block, pending = [], False, ""
    for line in text.splitlines():
        if line.startswith("```"):
            block = line.strip() == "```sh"
            continue
        if not block:
            continue
        pending += line.rstrip()
        if pending.endswith("\\"):
            pending = pending[:-1] + " "
            continue
        command = pending.split("  #")[0].strip()
        pending = ""
        if command.startswith("tarvo ") and "tarvo setup" not in command:
            found.append(command)
    return found


def ffmpeg(*args, cwd):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True, cwd=cwd, timeout=120)


class ReadmeExamples(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-readme-test-")
        d = self.dir
        subprocess.run([TARVO, "demo", "-q", "-o", "demo", "--size", "320x180"], check=True, cwd=d, timeout=120,
                       capture_output=True)
        for name in ("a", "b"):
            shutil.copy(os.path.join(d, "demo", name + ".png"), os.path.join(d, name + ".png"))
            ffmpeg("-i", name + ".png", name + ".jpg", cwd=d)
        shutil.copy(os.path.join(d, "a.png"), os.path.join(d, "intro.png"))
        shutil.copy(os.path.join(d, "b.png"), os.path.join(d, "outro.png"))
        for name, pattern, tone in (("clip1.mp4", "testsrc2", 440), ("clip2.mp4", "smptebars", 660)):
            ffmpeg("-f", "lavfi", "-i", "%s=s=320x180:r=25:d=3" % pattern, "-f", "lavfi", "-i",
                   "sine=f=%d:d=3" % tone, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", name, cwd=d)
        for name, pattern in (("graded-a.mov", "testsrc2"), ("graded-b.mov", "smptebars")):
            ffmpeg("-f", "lavfi", "-i", "%s=s=320x180:r=25:d=1,format=yuva444p10le" % pattern, "-c:v", "prores_ks",
                   "-profile:v", "4", "-pix_fmt", "yuva444p10le", name, cwd=d)
        os.mkdir(os.path.join(d, "holiday"))
        for k, colour in enumerate(("red", "green", "blue", "orange")):
            ffmpeg("-f", "lavfi", "-i", "color=c=%s:s=400x300" % colour, "-frames:v", "1",
                   os.path.join("holiday", "%d.jpg" % k), cwd=d)
        ffmpeg("-f", "lavfi", "-i", "sine=f=330:d=20", "-c:a", "libmp3lame", "music.mp3", cwd=d)
        with open(os.path.join(d, "tarvo.settings"), "wb") as f:
            f.write(struct.pack("<hhh", 6, 4, -100))
        stubs = os.path.join(d, "stubs")
        os.mkdir(stubs)
        with open(os.path.join(stubs, "ffplay"), "w") as f:
            f.write("#!/bin/sh\ncat >/dev/null\n")
        os.chmod(os.path.join(stubs, "ffplay"), 0o755)
        self.env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(TARVO), stubs, os.environ["PATH"]]))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_every_example_runs(self):
        with open(README) as f:
            commands = examples(f.read())
        self.assertGreater(len(commands), 10)
        for command in commands:
            r = subprocess.run(["bash", "-c", "set -o pipefail; " + command], cwd=self.dir, env=self.env,
                               capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 0, (command, r.stderr[-2000:]))


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    README = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
