#!/usr/bin/env python3
"""Compare `tarvo trace` with the reference model, event by event.

Usage: compare_trace.py TARVO_BINARY [--cases N] [--seed S]

Runs the binary once for each case of a fixed table of awkward requests and
for N seeded random requests within the data model, parses every line of
its output as JSON and compares it with tarvo_model.trace().  Stops at the
first difference, printing the command line, the event index and both
events, and exits 1; otherwise prints "N passed, 0 failed".
"""

import argparse
import json
import os
import random
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tarvo_model as tm  # noqa: E402

DEFAULTS = {"columns": 4, "rows": 3, "rate": 100}


class Case:
    """One render request: size, progress, optional settings, flags.

    `settings` maps any of "columns", "rows", "rate" to a value; None means
    no settings options at all (the record has no settings block).
    """

    def __init__(self, w, h, part, total, settings=None, flags=None):
        self.w, self.h, self.part, self.total = w, h, part, total
        self.settings = settings
        self.flags = flags

    def argv(self, binary):
        args = [binary, "trace"]
        args += option("width", self.w) + option("height", self.h)
        args += option("part", self.part) + option("total", self.total)
        if self.settings is not None:
            for key in ("columns", "rows", "rate"):
                if key in self.settings:
                    args += option(key, self.settings[key])
        if self.flags is not None:
            args += ["--flags", "0x%04X" % self.flags]
        return args

    def expected(self):
        block = None
        if self.settings is not None:
            full = dict(DEFAULTS, **self.settings)
            block = (full["columns"], full["rows"], full["rate"])
        return tm.trace(self.w, self.h, self.part, self.total, block,
                        self.flags or 0)


def option(name, value):
    """A numeric option; a negative value is joined with '=' so that the
    option parser does not take it for an option of its own."""
    if value < 0:
        return ["--%s=%d" % (name, value)]
    return ["--" + name, str(value)]


def S(columns=None, rows=None, rate=None):
    """A settings block holding only the values given."""
    out = {}
    if columns is not None:
        out["columns"] = columns
    if rows is not None:
        out["rows"] = rows
    if rate is not None:
        out["rate"] = rate
    return out


def fixed_cases():
    cases = [
        # worked frames
        Case(640, 480, 30, 60),
        Case(640, 480, 45, 60, S(rate=-100)),
        Case(640, 480, 60, 60, S(rate=50)),
        Case(640, 240, 45, 60, S(rate=-100), 0x0100),
        Case(640, 240, 45, 60, S(rate=-100)),
        Case(320, 240, 1, 3),
        Case(320, 240, 1, 3, S()),
        # prelude: first and last frames
        Case(640, 480, 0, 60),
        Case(640, 480, 0, 60, S(rate=130)),
        Case(640, 480, 60, 60),
        Case(640, 480, 60, 60, S(rate=100)),
        Case(640, 480, 60, 60, S(rate=-100)),
        Case(640, 480, 60, 60, S(rate=0xFF9C)),      # -100 as 16 bits
        Case(640, 480, 60, 60, S(rate=0)),
        Case(640, 480, 60, 60, S(rate=200)),
        Case(640, 480, 60, 60, S(rate=-500)),
        Case(640, 480, 0, 0),
        Case(640, 480, 0, 0, S(rate=-100)),
        Case(640, 480, 0, 0, S(rate=250)),
        Case(640, 480, -7, -7),
        Case(640, 480, -7, -7, S(rate=7)),
        # progress outside 0..1 and zero total
        Case(640, 480, 90, 60),
        Case(640, 480, 200, 60, S(rate=50)),
        Case(640, 480, -15, 60),
        Case(640, 480, 15, -60),
        Case(640, 480, -15, -60, S(rate=-500)),
        Case(640, 480, 5, 0),
        Case(640, 480, -5, 0, S(rate=500)),
        Case(321, 241, 1, 0, S(columns=5, rows=2), 0x0400),
        Case(64, 48, 1000, 1, S(columns=2, rows=2)),
        # sizes
        Case(321, 241, 17, 40),
        Case(321, 241, 17, 40, S(rate=130), 0x0800),
        Case(1, 1, 1, 2),
        Case(1, 1, 1, 2, S(columns=3, rows=3)),
        Case(8191, 8191, 1, 3),
        Case(8191, 8191, 2, 3, S(columns=40, rows=40, rate=500)),
        Case(8191, 8191, 119, 120, S(columns=1, rows=1, rate=-500), 0x0400),
        Case(8191, 1, 7, 9, S(columns=40, rows=3), 0x0200),
        Case(2, 2, 1, 4, S(columns=4, rows=1)),
        Case(2, 7, 3, 4, S(columns=4, rows=3, rate=250)),
        Case(100, 7, 1, 2, S(columns=3, rows=3)),
        Case(640, 480, 1, 2, S(columns=40, rows=1)),
        Case(640, 480, 1, 2, S(columns=40, rows=40, rate=-500)),
        # no tiles
        Case(640, 480, 1, 2, S(columns=0)),
        Case(640, 480, 1, 2, S(rows=0)),
        Case(640, 480, 1, 2, S(columns=-3)),
        Case(640, 480, 1, 2, S(rows=-1)),
        Case(640, 480, 1, 2, S(columns=-2, rows=-2)),
        Case(640, 480, 1, 2, S(columns=0xFFFF)),       # -1 as 16 bits
        # rates
        Case(640, 480, 13, 60, S(rate=0)),
        Case(640, 480, 13, 60, S(rate=50)),
        Case(640, 480, 13, 60, S(rate=-100)),
        Case(640, 480, 13, 60, S(rate=100)),
        Case(640, 480, 13, 60, S(rate=130)),
        Case(640, 480, 13, 60, S(rate=500)),
        Case(640, 480, 13, 60, S(rate=-500)),
        Case(640, 480, 13, 60, S(rate=250)),
        Case(640, 480, 13, 60, S(rate=32767)),
        Case(640, 480, 13, 60, S(rate=-32768)),
        Case(640, 480, 13, 60, S(rate=65535)),
        # settings given in part: the others take their defaults
        Case(640, 480, 13, 60, S(columns=7)),
        Case(640, 480, 13, 60, S(rows=5)),
        Case(640, 480, 13, 60, S(rate=75)),
        # flags
        Case(640, 480, 13, 60, None, 0x0000),
        Case(640, 480, 13, 60, None, 0x0400),
        Case(640, 480, 13, 60, None, 0x0100),
        Case(640, 480, 13, 60, None, 0x0200),
        Case(640, 480, 13, 60, None, 0x0800),
        Case(640, 480, 13, 60, None, 0x0C00),
        Case(640, 480, 13, 60, None, 0x0500),
        Case(640, 480, 13, 60, None, 0xF4FF),
        Case(640, 480, 13, 60, None, 0xFFFF),
        Case(640, 480, 13, 60, None, 0x10FF),
        Case(640, 480, 60, 60, S(rate=50), 0x0400),
        Case(640, 480, 60, 60, S(rate=50), 0x0800),
        Case(333, 777, 59, 60, S(columns=5, rows=9, rate=-130), 0x0400),
        Case(777, 333, 59, 60, S(columns=9, rows=5, rate=130), 0x0200),
    ]
    return cases


def random_cases(n, seed):
    rng = random.Random(seed)
    cases = []
    for _ in range(n):
        if rng.random() < 0.5:
            w, h = rng.randint(1, 8191), rng.randint(1, 8191)
        else:
            w, h = rng.randint(1, 700), rng.randint(1, 700)

        roll = rng.random()
        if roll < 0.05:
            total = 0
        else:
            total = rng.randint(1, 600)
            if rng.random() < 0.15:
                total = -total
        roll = rng.random()
        if roll < 0.1:
            part = total
        elif roll < 0.15:
            part = 0
        elif total == 0:
            part = rng.randint(-100, 100)
        else:
            lo, hi = sorted((-total // 2, 2 * total))
            part = rng.randint(lo, hi)

        settings = None
        if rng.random() < 0.85:
            settings = {}
            for key in ("columns", "rows"):
                if rng.random() < 0.9:
                    settings[key] = rng.randint(-3, 40)
            if rng.random() < 0.9:
                if rng.random() < 0.1:
                    settings["rate"] = rng.randint(-32768, 65535)
                elif rng.random() < 0.2:
                    settings["rate"] = rng.choice((100, -100, 0, 50, 500,
                                                   -500, 200, -300))
                else:
                    settings["rate"] = rng.randint(-600, 600)
            # keep frames with many tiles on large images rare
            if (settings.get("columns", 4) * settings.get("rows", 3) > 400
                    and rng.random() < 0.7):
                settings["rows"] = rng.randint(1, 8)

        flags = None
        roll = rng.random()
        if roll < 0.4:
            flags = rng.choice((0x0000, 0x0400, 0x0100, 0x0200, 0x0800,
                                0x0C00, 0x0600, 0x0B00, 0xFFFF))
        elif roll < 0.7:
            flags = rng.randint(0, 0xFFFF)
        cases.append(Case(w, h, part, total, settings, flags))
    return cases


def run_case(binary, case):
    """Returns None when the binary agrees, else a report string."""
    argv = case.argv(binary)
    command = " ".join(shlex.quote(a) for a in argv)
    want = case.expected()
    proc = subprocess.run(argv, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True)
    if proc.returncode != 0:
        return ("command: %s\nexit status %d\nstderr: %s"
                % (command, proc.returncode, proc.stderr.strip()))
    lines = proc.stdout.splitlines()
    while lines and not lines[-1].strip():
        lines.pop()
    for i in range(max(len(lines), len(want))):
        exp = want[i] if i < len(want) else "<no event>"
        if i < len(lines):
            try:
                got = json.loads(lines[i])
            except ValueError:
                got = "<not JSON: %r>" % lines[i]
        else:
            got = "<no event>"
        if got != exp:
            return ("command: %s\nfirst differing event: %d "
                    "(expected %d events, got %d)\nexpected: %s\ngot:      %s"
                    % (command, i, len(want), len(lines),
                       json.dumps(exp), json.dumps(got)))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binary", help="path of the tarvo command")
    parser.add_argument("--cases", type=int, default=300,
                        help="number of random cases (default 300)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the random cases (default 1)")
    args = parser.parse_args()

    cases = fixed_cases() + random_cases(args.cases, args.seed)
    for case in cases:
        report = run_case(args.binary, case)
        if report is not None:
            print(report)
            return 1
    print("%d passed, 0 failed" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
