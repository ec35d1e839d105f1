"""tarvo setup as a person uses it: in a real terminal, run by tmux detached,
driven by keys sent to it and checked by what the screen shows; and the
settings files it writes, as tarvo trace reads them.

Usage: setup_tmux_test.py TARVO_BINARY
"""
import os
import shlex
import subprocess
import sys
import tempfile
import time
import unittest

TARVO = None
TIMEOUT = 30  # seconds; generous for sanitizer builds, never reached when all is well


def settings_bytes(columns, rows, rate):
    return b"".join((v & 0xFFFF).to_bytes(2, "little") for v in (columns, rows, rate))


class Terminal:
    """tarvo setup in a detached tmux session of its own."""

    def __init__(self, folder, *args):
        self.socket = os.path.join(folder, "tmux.socket")
        self.status_file = os.path.join(folder, "status")
        command = "{} setup {}; echo $? > {}; sleep {}".format(
            shlex.quote(TARVO), " ".join(shlex.quote(a) for a in args), shlex.quote(self.status_file), TIMEOUT)
        self.tmux("new-session", "-d", "-s", "setup", "-x", "100", "-y", "30", "env TERM=screen " + command)

    def tmux(self, *args):
        # A server of our own, whether or not the tests themselves run in tmux.
        env = {k: v for k, v in os.environ.items() if k != "TMUX"}
        return subprocess.run(["tmux", "-S", self.socket, "-f", os.devnull, *args], check=True,
                              capture_output=True, text=True, timeout=TIMEOUT, env=env).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "setup", "--", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "setup")

    def wait_for(self, *texts):
        """Polls the screen until it shows every text; returns it."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            screen = self.screen()
            if all(t in screen for t in texts):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("the screen never showed {}:\n{}".format(texts, screen))
            time.sleep(0.05)

    def bell_rung(self):
        return self.tmux("display-message", "-p", "-t", "setup", "#{window_bell_flag}").strip() == "1"

    def exit_status(self):
        """Waits for tarvo setup to end; its exit status."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            if os.path.exists(self.status_file):
                with open(self.status_file) as f:
                    text = f.read()
                if text.endswith("\n"):
                    return int(text)
            if time.monotonic() > deadline:
                raise AssertionError("tarvo setup did not end; the screen:\n" + self.screen())
            time.sleep(0.05)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=TIMEOUT)


class InATerminal(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.folder.name, "tarvo.settings")
        self.terminal = None

    def tearDown(self):
        if self.terminal:
            self.terminal.close()
        self.folder.cleanup()

    def start(self):
        self.terminal = Terminal(self.folder.name, self.file)
        return self.terminal.wait_for("Tarvos", "Horizontal:", "Vertical:", "Rate(%):", "OK", "Cancel")

    def test_a_new_file_holds_the_rate_typed_and_confirmed(self):
        screen = self.start()
        self.assertIn("[4 ", screen)
        self.assertIn("[3 ", screen)
        self.assertIn("[100 ", screen)
        t = self.terminal
        t.keys("Tab", "Tab", "250")  # the Tab into the rate field selects its text
        t.wait_for("[250 ")
        t.keys("Tab", "Tab", "Enter")  # past Cancel to OK, and press it
        self.assertEqual(t.exit_status(), 0)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), bytes([0x04, 0x00, 0x03, 0x00, 0xFA, 0x00]))

    def test_forty_columns_are_corrected_with_the_bell_and_cancel_saves_nothing(self):
        self.start()
        t = self.terminal
        t.keys("40")
        t.wait_for("[40 ")
        self.assertFalse(t.bell_rung())
        t.keys("Enter")  # Enter in a field is OK
        t.wait_for("[32 ")
        self.assertTrue(t.bell_rung())
        t.keys("Tab", "Tab", "Tab", "Enter")  # the focus is back on the columns: on to Cancel
        self.assertEqual(t.exit_status(), 1)
        self.assertFalse(os.path.exists(self.file))

    def test_a_foreign_file_opens_and_esc_leaves_it_as_it_was(self):
        foreign = settings_bytes(-1, -32768, 32767)
        with open(self.file, "wb") as f:
            f.write(foreign)
        screen = self.start()
        self.assertIn("[65535", screen)  # columns and rows show unsigned
        self.assertIn("[32768", screen)
        self.assertIn("[32767", screen)  # the rate signed
        t = self.terminal
        t.keys("7")
        t.wait_for("[7 ")
        t.keys("Escape")  # the system menu's Close: ends as confirmed, stores nothing
        self.assertEqual(t.exit_status(), 0)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), foreign)

    def test_a_file_that_renders_refuse_is_corrected_by_ok(self):
        with open(self.file, "wb") as f:
            f.write(settings_bytes(32767, 0, -900))
        refused = run("trace", "--settings", self.file)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("holds 32767 columns, outside 1 to 32 ('tarvo setup {}' corrects it)".format(self.file),
                      refused.stderr)
        self.start()
        t = self.terminal
        # Each OK corrects the first value out of range, with the bell.
        t.keys("Enter")
        t.wait_for("[32 ")
        t.keys("Enter")
        t.wait_for("[1 ")
        t.keys("Enter")
        t.wait_for("[-500 ")
        t.keys("Enter")
        self.assertEqual(t.exit_status(), 0)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), settings_bytes(32, 1, -500))
        self.assertEqual(run("trace", "--settings", self.file).returncode, 0)

    def test_shift_tab_reaches_the_rate_and_an_existing_file_is_rewritten(self):
        with open(self.file, "wb") as f:
            f.write(settings_bytes(8, 6, 100))
        self.start()
        t = self.terminal
        t.keys("BTab", "BTab", "BTab")  # OK, Cancel, then the rate
        t.keys("-50")
        t.wait_for("[-50 ")
        t.keys("BSpace", "5", "Left", "Left", "Delete", "Enter")  # -55, then -5
        self.assertEqual(t.exit_status(), 0)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), settings_bytes(8, 6, -5))


def run(*args):
    # A session of its own: no controlling terminal for tarvo setup to open.
    return subprocess.run([TARVO, *args], capture_output=True, text=True, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL, start_new_session=True)


class WithoutATerminal(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.folder.name, "tarvo.settings")

    def tearDown(self):
        self.folder.cleanup()

    def test_setup_needs_a_terminal_and_says_so(self):
        r = run("setup", self.file)
        self.assertEqual(r.returncode, 1)
        self.assertIn("tarvo: error: tarvo setup shows its dialog on a terminal", r.stderr)
        self.assertFalse(os.path.exists(self.file))

    def test_a_folder_that_cannot_take_the_file_is_refused_before_the_dialog(self):
        r = run("setup", os.path.join(self.folder.name, "missing", "tarvo.settings"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot save settings in '{}': No such file or directory".format(
            os.path.join(self.folder.name, "missing")), r.stderr)

    def test_a_file_of_the_wrong_size_is_refused_and_left_untouched(self):
        for content in (b"", b"\x04\x00\x03\x00\x64", b"\x04\x00\x03\x00\x64\x00\x00"):
            with open(self.file, "wb") as f:
                f.write(content)
            for args in (["setup", self.file], ["trace", "--settings", self.file]):
                r = run(*args)
                self.assertEqual(r.returncode, 1, args)
                self.assertIn("is not a settings file: it holds {} bytes".format(len(content)), r.stderr)
                with open(self.file, "rb") as f:
                    self.assertEqual(f.read(), content)

    def test_trace_renders_with_the_files_settings_and_options_override_them(self):
        with open(self.file, "wb") as f:
            f.write(settings_bytes(8, 6, -100))
        cases = [
            (["--settings", self.file], ["--columns", "8", "--rows", "6", "--rate=-100"]),
            (["--settings", self.file, "--rate", "50"], ["--columns", "8", "--rows", "6", "--rate", "50"]),
        ]
        for given, same in cases:
            a = run("trace", "--part", "20", *given)
            b = run("trace", "--part", "20", *same)
            self.assertEqual(a.returncode, 0, a.stderr)
            self.assertEqual(a.stdout, b.stdout, given)
            self.assertEqual(len(a.stdout.splitlines()), 1 + 8 * 6)

    def test_trace_with_a_missing_settings_file_says_how_to_make_one(self):
        r = run("trace", "--settings", self.file)
        self.assertEqual(r.returncode, 1)
        self.assertIn("does not exist ('tarvo setup {}' creates it)".format(self.file), r.stderr)


if __name__ == "__main__":
    TARVO = os.path.abspath(sys.argv.pop(1))
    unittest.main()
