"""The tarvo command as a user runs it: its output, its errors and its help.

Usage: cli_test.py TARVO_BINARY
"""
import json
import subprocess
import sys
import unittest

TARVO = None


def run(*args, stdin=None):
    return subprocess.run([TARVO, *args], input=stdin, capture_output=True, text=True, timeout=60)


class Info(unittest.TestCase):
    def test_shows_names_exports_and_resources(self):
        r = run("info")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout
        for expected in [
            "module name  FX-TARVO",
            "description  fx-tarvo.qvx",
            "@1   WEP",
            "@2   XEFFECT",
            'type code "XFPS"',
            'name "Tarvo"',
            'description "Image B spins in from many tarvoing rectangles." (47 characters)',
            "bytes 00 00 00 00 0A 00 01 01",
            "bytes 00 00 02 00",
            'code "WI11"',
        ]:
            self.assertIn(expected, out)
        rows = [line.split() for line in out.splitlines() if line.startswith("  ") and "bytes" in line]
        self.assertEqual([(row[0], row[1], row[2], row[4]) for row in rows], [
            ("TYPE", "1000", "32", "0x1030"),
            ("TEXT", "1001", "64", "0x1030"),
            ("TEXT", "1000", "32", "0x1030"),
            ("FOPT", "1000", "32", "0x1030"),
            ("FXVS", "1000", "32", "0x1030"),
            ("FXDF", "32767", "32", "0x0030"),
            ("DIALOG", "1000", "224", "0x1030"),
        ])

    def test_a_missing_module_is_one_clear_line(self):
        r = run("info", "/nonexistent/fx-tarvo.qvx")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.count("\n"), 1)
        self.assertIn("tarvo: error: cannot open module '/nonexistent/fx-tarvo.qvx'", r.stderr)


class Trace(unittest.TestCase):
    def test_prints_the_copy_then_every_draw_call(self):
        r = run("trace")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual(lines[0], {"copy": "A"})
        self.assertEqual(len(lines), 13)
        self.assertEqual(lines[1], {"rect": [0, 0, 160, 160], "quad": [
            [23592957, 31457280], [23592957, 26214400], [18350078, 26214401], [18350078, 31457279]]})

    def test_endpoints(self):
        self.assertEqual(run("trace", "--part", "0").stdout, '{"copy":"A"}\n')
        self.assertEqual(run("trace", "--part", "60").stdout, '{"copy":"B"}\n')
        self.assertEqual(run("trace", "--part", "60", "--rate=-100").stdout, '{"copy":"B"}\n')
        self.assertEqual(len(run("trace", "--part", "60", "--rate", "50").stdout.splitlines()), 13)

    def test_bad_arguments_get_one_line_and_status_2(self):
        cases = [
            (["trace", "--width", "0"], "--width: 0 is out of range"),
            (["trace", "--width", "8192"], "--width: 8192 is out of range"),
            (["trace", "--height", "abc"], "--height: 'abc' is not a number"),
            (["trace", "--part", "2147483648"], "--part: 2147483648 is out of range"),
            (["trace", "--flags", "0x10000"], "--flags: 0x10000 is out of range"),
            (["trace", "--flags", "0xZZ"], "--flags: '0xZZ' is not a number"),
            (["trace", "--columns", "65536"], "--columns: 65536 is out of range"),
            (["trace", "--width"], "--width"),
            (["trace", "--bogus"], "--bogus"),
            (["frobnicate"], "frobnicate"),
            ([], "subcommand"),
        ]
        for args, message in cases:
            r = run(*args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertEqual(r.stdout, "", args)
            self.assertEqual(r.stderr.count("\n"), 1, (args, r.stderr))
            self.assertTrue(r.stderr.startswith("tarvo: error: "), (args, r.stderr))
            self.assertIn(message, r.stderr, args)

    def test_sixteen_bit_settings_and_hex_flags_are_accepted(self):
        for args in (["--columns", "65535"], ["--columns=-32768", "--rows", "1"], ["--flags", "0xFFFF"],
                     ["--flags", "3072"], ["--rate", "32767"]):
            r = run("trace", *args)
            self.assertEqual(r.returncode, 0, (args, r.stderr))
        # 65535 columns is -1 as a signed value: no tiles.
        self.assertEqual(run("trace", "--columns", "65535").stdout, '{"copy":"A"}\n')


    def test_requests_run_each_line_as_its_own_command_line(self):
        lines = ["--part 1 --total 2", "", "# a comment", "--part 60 --total 60 --rate 50 --columns 2 --rows 1",
                 "--width 17 --height 5 --part=-3 --total 4 --flags 0x0400"]
        r = run("trace", "--requests", "-", stdin="\n".join(lines) + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = ""
        for number, line in enumerate(lines, start=1):
            if line and not line.startswith("#"):
                alone = run("trace", *line.split())
                self.assertEqual(alone.returncode, 0, alone.stderr)
                expected += '{"request":%d}\n' % number + alone.stdout
        self.assertEqual(r.stdout, expected)

    def test_a_bad_request_line_is_one_line_naming_it(self):
        cases = [
            ("--part 1\n--part x\n", 2, "--requests standard input line 2: --part: 'x' is not a number"),
            ("--part 1 --bogus 3\n", 2, "--requests standard input line 1: "),
            ("--width 0\n", 2, "--requests standard input line 1: --width: 0 is out of range"),
        ]
        for text, status, message in cases:
            r = run("trace", "--requests", "-", stdin=text)
            self.assertEqual(r.returncode, status, (text, r.stderr))
            self.assertEqual(r.stderr.count("\n"), 1, (text, r.stderr))
            self.assertIn(message, r.stderr, text)
        # What came before the bad line is printed.
        self.assertTrue(run("trace", "--requests", "-", stdin="--part 1\n--part x\n").stdout.startswith(
            '{"request":1}\n{"copy":"A"}\n'))
        r = run("trace", "--requests", "/nonexistent/requests.txt")
        self.assertEqual(r.returncode, 1)
        self.assertIn("--requests: cannot read '/nonexistent/requests.txt'", r.stderr)
        r = run("trace", "--requests", "-", "--part", "3", stdin="")
        self.assertEqual(r.returncode, 2)
        self.assertIn("excludes", r.stderr)


class Help(unittest.TestCase):
    def test_help_teaches_with_examples(self):
        for args in (["--help"], ["trace", "--help"], ["info", "--help"]):
            r = run(*args)
            self.assertEqual(r.returncode, 0, args)
            self.assertIn("Examples:", r.stdout, args)


if __name__ == "__main__":
    TARVO = sys.argv.pop(1)
    unittest.main(verbosity=1)
