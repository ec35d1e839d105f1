"""Worked values the reference model must reproduce exactly.

Run with:  python3 -m unittest test_model   (from this folder), or
           python3 path/to/test_model.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tarvo_model as tm  # noqa: E402

PX = 65536
CENTRE_640x480 = [15728640, 20971520]


def quad_of(rect):
    return tm.rect_quad(rect)


class QuadGeometry(unittest.TestCase):

    def test_centroid(self):
        cases = [
            # quad, centroid; -5 / 4 truncates to -1, not -2
            ([[-5, 0], [0, 0], [0, 0], [0, 0]], [-1, 0]),
            (quad_of((0, 0, 4, 2)), [65536, 131072]),
        ]
        for quad, want in cases:
            with self.subTest(quad=quad):
                self.assertEqual(tm.quad_centroid(quad), want)

    def test_rect_quad_corner_order(self):
        self.assertEqual(quad_of((0, 0, 4, 2)),
                         [[0, 0], [0, 262144], [131072, 262144], [131072, 0]])

    def test_polar_angle(self):
        origin = [0, 0]
        cases = [
            # to, doubleH, doubleV, bearing
            ([-PX, 0], 0, 0, 0.0),
            ([0, PX], 0, 0, 1.5707963267948966),
            ([PX, 0], 0, 0, 3.141592653589793),
            ([0, -PX], 0, 0, 4.712388873205104),
            ([PX, PX], 0, 0, 2.356194490192345),
            ([-PX, -PX], 0, 0, 5.497787036602552),
            ([0, 0], 0, 0, 0.0),
            ([PX, PX], 0, 1, 2.677945044588987),
            ([PX, PX], 1, 0, 2.0344439357957027),
        ]
        for to, dh, dv, want in cases:
            with self.subTest(to=to, doubleH=dh, doubleV=dv):
                self.assertEqual(tm.polar_angle(origin, to, dh, dv), want)

    def test_rotate_quad(self):
        centroid = [65536, 131072]
        cases = [
            # angle, part, total, corners afterwards
            (0.3, 1, 2, [[14865, 78147], [53599, 203364],
                         [116207, 183997], [77473, 58780]]),
            # left-hand corners come back one unit off: the bearing is
            # measured back from the short two-pi, then truncated
            (0.0, 1, 1, [[1, 0], [0, 262144], [131072, 262144], [131072, 1]]),
            (0.3, 0, 2, [centroid] * 4),
            (2.9, 0, 7, [centroid] * 4),
        ]
        for angle, part, total, want in cases:
            with self.subTest(angle=angle, part=part, total=total):
                quad = quad_of((0, 0, 4, 2))
                tm.rotate_quad(quad, angle, part, total, 0, 0)
                self.assertEqual(quad, want)

    def test_rotate_quad_of_a_point_is_unchanged(self):
        quad = [[70000, -3000] for _ in range(4)]
        tm.rotate_quad(quad, 1.25, 3, 4, 0, 0)
        self.assertEqual(quad, [[70000, -3000]] * 4)


class TilePlacement(unittest.TestCase):

    def place(self, rect, centre, part, total, rate, dh=0, dv=0):
        quad = quad_of(rect)
        theta = tm.spiral_angle(part, total)
        info = tm.place_tile(quad, list(centre), theta, rate, part, total,
                             dh, dv)
        return info, quad

    def test_half_way_frame(self):
        info, quad = self.place((0, 0, 160, 160), CENTRE_640x480, 30, 60, 100)
        self.assertEqual(info.m, [5242880, 5242880])
        self.assertEqual(info.R, 144.22205101855957)
        self.assertEqual(info.phi, 5.300391476752671)
        self.assertEqual(info.N, [20971518, 28835840])
        self.assertEqual(info.spin, -3.1415926)
        self.assertEqual(quad, [[23592957, 31457280], [23592957, 26214400],
                                [18350078, 26214401], [18350078, 31457279]])

    def test_placements(self):
        cases = [
            # rect, centre, part, total, rate, doubleH, doubleV, N, quad
            ("last frame at rate 50", (0, 0, 160, 160), CENTRE_640x480,
             60, 60, 50, 0, 0, [5242884, 5242878],
             [[10485763, 10485758], [10485763, -2], [4, -1],
              [4, 10485757]]),
            ("rate -100, top-left tile", (0, 0, 160, 160), CENTRE_640x480,
             45, 60, -100, 0, 0, None,
             [[31457281, 9175044], [23592962, 9175043],
              [23592961, 17039362], [31457280, 17039363]]),
            ("rate -100, its right neighbour", (160, 0, 320, 160),
             CENTRE_640x480, 45, 60, -100, 0, 0, None,
             [[23592961, 9175042], [15728642, 9175041],
              [15728641, 17039360], [23592960, 17039361]]),
            ("part 0 collapses onto the centre", (0, 0, 160, 160),
             CENTRE_640x480, 0, 60, 100, 0, 0, CENTRE_640x480,
             [CENTRE_640x480] * 4),
            ("doubled vertical axis", (0, 0, 160, 80), [7864320, 20971520],
             45, 60, -100, 0, 1, [13762560, 13107203],
             [[15728640, 9175044], [11796481, 9175043],
              [11796480, 17039362], [15728639, 17039363]]),
            ("same without doubling", (0, 0, 160, 80), [7864320, 20971520],
             45, 60, -100, 0, 0, [19660800, 17039363], None),
        ]
        for (name, rect, centre, part, total, rate, dh, dv,
             want_n, want_quad) in cases:
            with self.subTest(name):
                info, quad = self.place(rect, centre, part, total, rate,
                                        dh, dv)
                if want_n is not None:
                    self.assertEqual(info.N, want_n)
                if want_quad is not None:
                    self.assertEqual(quad, want_quad)

    def test_three_quarter_spiral_angle(self):
        self.assertEqual(tm.spiral_angle(45, 60), 4.7123889000000005)

    def test_doubling_changes_tile_shape(self):
        # In the image the doubled axis is squeezed: 120 x 60 with doubleV,
        # 60 x 120 without, both squares in their stretched space.
        _, squeezed = self.place((0, 0, 160, 80), [7864320, 20971520],
                                 45, 60, -100, 0, 1)
        _, plain = self.place((0, 0, 160, 80), [7864320, 20971520],
                              45, 60, -100, 0, 0)
        def extent(quad):
            vs = [p[0] for p in quad]
            hs = [p[1] for p in quad]
            return (round((max(hs) - min(hs)) / PX),
                    round((max(vs) - min(vs)) / PX))
        self.assertEqual(extent(squeezed), (120, 60))
        self.assertEqual(extent(plain), (60, 120))

    def test_tile_on_the_centre_only_shrinks_and_spins(self):
        info, quad = self.place((240, 160, 400, 320), CENTRE_640x480,
                                30, 60, 100)
        self.assertEqual(info.R, 0.0)
        self.assertFalse(info.polar_called)
        self.assertEqual(info.N, CENTRE_640x480)
        # no move: the quad is just the home quad spun and shrunk in place
        spun = quad_of((240, 160, 400, 320))
        tm.rotate_quad(spun, info.spin, 30, 60, 0, 0)
        self.assertEqual(quad, spun)


class TileGrid(unittest.TestCase):

    def test_default_grid_320x240(self):
        self.assertEqual(tm.grid_rects(320, 240, 4, 3), [
            (0, 0, 80, 80), (0, 80, 80, 160), (0, 160, 80, 240),
            (80, 0, 160, 80), (80, 80, 160, 160), (80, 160, 160, 240),
            (160, 0, 240, 80), (160, 80, 240, 160), (160, 160, 240, 240),
            (240, 0, 320, 80), (240, 80, 320, 160), (240, 160, 320, 240)])
        self.assertEqual(tm.frame_centre(320, 240), [120 * PX, 160 * PX])
        self.assertEqual(quad_of((0, 0, 80, 80)),
                         [[0, 0], [0, 80 * PX], [80 * PX, 80 * PX],
                          [80 * PX, 0]])

    def test_edges(self):
        cases = [
            # width, height, columns, rows, column spans, row spans
            (100, 7, 3, 3, [(0, 33), (33, 66), (66, 100)],
             [(0, 2), (2, 4), (4, 7)]),
            (2, 1, 4, 1, [(0, 0), (0, 1), (1, 1), (1, 2)], [(0, 1)]),
            (321, 241, 1, 1, [(0, 321)], [(0, 241)]),
        ]
        for w, h, cols, rows, want_cols, want_rows in cases:
            with self.subTest(w=w, h=h, cols=cols, rows=rows):
                rects = tm.grid_rects(w, h, cols, rows)
                self.assertEqual(len(rects), cols * rows)
                self.assertEqual([(r[0], r[2]) for r in rects[::rows]],
                                 want_cols)
                self.assertEqual([(r[1], r[3]) for r in rects[:rows]],
                                 want_rows)

    def test_odd_size_centre_drops_half_pixel(self):
        self.assertEqual(tm.frame_centre(321, 241), [120 * PX, 160 * PX])

    def test_spiral_angle(self):
        self.assertEqual(tm.spiral_angle(30, 60), 3.1415926)
        self.assertEqual(tm.spiral_angle(60, 60), 6.2831852)


class RenderRequest(unittest.TestCase):

    def test_prelude_and_tile_counts(self):
        cases = [
            # name, args of trace, first event, number of tiles
            ("first frame", (640, 480, 0, 60, None, 0), "A", 0),
            ("last frame at 100", (640, 480, 60, 60, None, 0), "B", 0),
            ("last frame at -100", (640, 480, 60, 60, (4, 3, -100), 0),
             "B", 0),
            ("-100 stored as 0xFF9C", (640, 480, 9, 9, (4, 3, 0xFF9C), 0),
             "B", 0),
            ("part = total = 0, last-frame test first",
             (640, 480, 0, 0, None, 0), "B", 0),
            ("part = total = 0 at rate 50", (640, 480, 0, 0, (4, 3, 50), 0),
             "A", 0),
            ("last frame at 50 draws the grid",
             (640, 480, 60, 60, (4, 3, 50), 0), "A", 12),
            ("no columns", (640, 480, 1, 2, (0, 3, 100), 0), "A", 0),
            ("negative rows", (640, 480, 1, 2, (4, -2, 100), 0), "A", 0),
            ("40 columns, 1 row", (640, 480, 1, 2, (40, 1, 100), 0), "A", 40),
        ]
        for name, args, copy, tiles in cases:
            with self.subTest(name):
                events = tm.trace(*args)
                self.assertEqual(events[0], {"copy": copy})
                self.assertEqual(len(events) - 1, tiles)

    def test_axis_flags(self):
        cases = [(0x0000, (0, 0)), (0x0400, (1, 0)), (0x0100, (0, 1)),
                 (0x0200, (0, 1)), (0x0800, (0, 1)), (0x0C00, (0, 0)),
                 (0xF4FF, (1, 0)), (0xFFFF, (0, 0))]
        for flags, want in cases:
            with self.subTest(flags=hex(flags)):
                self.assertEqual(tm.axis_flags(flags), want)

    def test_half_way_trace_matches_placement(self):
        events = tm.trace(640, 480, 30, 60, None, 0)
        self.assertEqual(events[1]["rect"], [0, 0, 160, 160])
        self.assertEqual(events[1]["quad"],
                         [[23592957, 31457280], [23592957, 26214400],
                          [18350078, 26214401], [18350078, 31457279]])

    def test_zero_total_collapses_onto_centre(self):
        events = tm.trace(321, 241, 5, 0, (3, 2, 250), 0x0400)
        self.assertEqual(len(events), 7)
        for e in events[1:]:
            self.assertEqual(e["quad"], [[120 * PX, 160 * PX]] * 4)


class Arithmetic(unittest.TestCase):

    def test_integer_helpers(self):
        self.assertEqual(tm.idiv(-5, 4), -1)
        self.assertEqual(tm.idiv(5, -4), -1)
        self.assertEqual(tm.int32(0x7FFFFFFF + 1), -0x80000000)
        self.assertEqual(tm.int16(0xFFFF), -1)
        self.assertEqual(tm.trunc(-2.9), -2)
        self.assertEqual(tm.trunc(float("nan")), 0)
        self.assertEqual(tm.trunc(1e12), 0x7FFFFFFF)
        self.assertEqual(tm.trunc(-1e12), -0x80000000)


if __name__ == "__main__":
    unittest.main()
