"""Reference model of the Tarvo render request, in plain Python.

An independent second implementation of one render call: the render
prelude, the tile grid, the spiral placement of each tile and the quad
geometry beneath it.  It reproduces the integer and floating-point
behaviour of the plug-in bit for bit:

* coordinates and coordinate differences are signed 32-bit integers that
  wrap in two's complement;
* integer divisions truncate toward zero (never Python's floor division);
* rectangle fields are signed 16-bit values;
* floating arithmetic is IEEE double, evaluated in the plug-in's order;
* a double turns back into a coordinate by truncation toward zero,
  saturated to the 32-bit range, NaN giving 0.

`trace()` returns the events of one render request in the form the
`tarvo trace` command prints them, one JSON object per event.
"""

import math
from collections import namedtuple

K_TWO_PI = 6.2831852        # deliberately a little short of 2*pi
SPIN_FACTOR = -0.01         # percent -> factor of the spiral angle, reversed

DEFAULT_COLUMNS = 4
DEFAULT_ROWS = 3
DEFAULT_RATE = 100

FLAG_DOUBLE_H = 0x0400
FLAG_DOUBLE_V = 0x0B00

INT32_MIN = -0x80000000
INT32_MAX = 0x7FFFFFFF


# ---------------------------------------------------------------- integers

def int32(x):
    """Wrap an integer to signed 32 bits, two's complement."""
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x & 0x80000000 else x


def int16(x):
    """Wrap an integer to signed 16 bits (what a 16-bit field stores)."""
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def idiv(a, b):
    """Signed 32-bit division truncating toward zero."""
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return int32(q)


def trunc(x):
    """Double to signed 32-bit integer toward zero; saturating, NaN -> 0."""
    if x != x:
        return 0
    if x >= 2147483648.0:
        return INT32_MAX
    if x <= -2147483649.0:
        return INT32_MIN
    return int(x)           # int() truncates toward zero


def progress(part, total):
    """The progress fraction part / total as a double.

    A zero denominator (outside the host's contract) counts as no progress
    at all, so such a frame collapses every tile onto the frame centre
    instead of producing infinities.
    """
    if total == 0:
        return 0.0
    return float(part) / float(total)


# ---------------------------------------------------------- quad geometry
#
# A point is a [v, h] pair of 16.16 numbers, a quad a list of four points
# (top-left, top-right, bottom-right, bottom-left).

def quad_centroid(quad):
    """Mean of the four corners, 32-bit sums divided by 4 toward zero."""
    sv = 0
    sh = 0
    for v, h in quad:
        sv = int32(sv + v)
        sh = int32(sh + h)
    return [idiv(sv, 4), idiv(sh, 4)]


def vector_length(x, y):
    return math.sqrt(y * y + x * x)


def _acos(x):
    # libm answers NaN outside [-1, 1] where Python would raise.
    if x > 1.0 or x < -1.0 or x != x:
        return math.nan
    return math.acos(x)


def polar_angle(frm, to, double_h, double_v):
    """Bearing of `to` seen from `frm`: 0 up, growing clockwise."""
    dh = float(int32(to[1] - frm[1]))
    dv = float(int32(to[0] - frm[0]))
    if double_v:
        dv = 2.0 * dv
    if double_h:
        dh = 2.0 * dh
    r = vector_length(dh, dv)
    if r == 0.0:
        return 0.0
    a = _acos(-(dv / r))
    if dh < 0.0:
        return K_TWO_PI - a
    return a


def axis_scales(double_h, double_v):
    """Units per stretched pixel along h and v, as doubles."""
    return (float(idiv(65536, int(double_h) + 1)),
            float(idiv(65536, int(double_v) + 1)))


def rotate_quad(quad, angle, part, total, double_h, double_v):
    """Turn `quad` in place about its centroid by `angle`, scaled by t."""
    m = quad_centroid(quad)
    scale_h, scale_v = axis_scales(double_h, double_v)
    for p in quad:
        t = progress(part, total)
        x = float(int32(p[1] - m[1])) / scale_h
        y = float(int32(p[0] - m[0])) / scale_v
        r = t * vector_length(x, y)
        phi = polar_angle(m, p, double_h, double_v)
        alpha = phi + angle
        new_h = int32(m[1] + trunc(math.sin(alpha) * scale_h * r))
        new_v = int32(m[0] - trunc(math.cos(alpha) * scale_v * r))
        p[0] = new_v
        p[1] = new_h


Placement = namedtuple("Placement", "m t R phi polar_called N spin")


def place_tile(quad, centre, theta, rate, part, total, double_h, double_v):
    """Carry a tile's quad from its home place onto the spiral, in place.

    Returns the intermediate values of the placement for inspection.
    """
    m = quad_centroid(quad)
    scale_h, scale_v = axis_scales(double_h, double_v)
    t = progress(part, total)
    x = float(int32(m[1] - centre[1])) / scale_h
    y = float(int32(m[0] - centre[0])) / scale_v
    r = t * vector_length(x, y)
    polar_called = r > 0.0
    phi = polar_angle(centre, m, double_h, double_v) if polar_called else 0.0
    alpha = phi + theta
    n_h = int32(centre[1] + trunc(math.sin(alpha) * scale_h * r))
    n_v = int32(centre[0] - trunc(math.cos(alpha) * scale_v * r))
    spin = (float(rate) * theta) * SPIN_FACTOR
    rotate_quad(quad, spin, part, total, double_h, double_v)
    move_h = int32(n_h - m[1])
    move_v = int32(n_v - m[0])
    for p in quad:
        p[1] = int32(p[1] + move_h)
        p[0] = int32(p[0] + move_v)
    return Placement(m, t, r, phi, polar_called, [n_v, n_h], spin)


# -------------------------------------------------------------- tile grid

def spiral_angle(part, total):
    return progress(part, total) * K_TWO_PI


def frame_centre(width, height):
    """Frame centre as a 16.16 point, half pixels dropped."""
    return [int32(idiv(height, 2) * 65536), int32(idiv(width, 2) * 65536)]


def rect_quad(rect):
    """The quad of a rectangle's corners: TL, TR, BR, BL."""
    left, top, right, bottom = rect
    def fx(p):
        return int32(int16(p) << 16)
    return [[fx(top), fx(left)], [fx(top), fx(right)],
            [fx(bottom), fx(right)], [fx(bottom), fx(left)]]


def grid_rects(width, height, columns, rows):
    """Tile rectangles (left, top, right, bottom) in drawing order."""
    rects = []
    if columns <= 0:
        return rects
    for c in range(columns):
        left = int16(idiv(int32(c * width), columns))
        right = int16(idiv(int32((c + 1) * width), columns))
        if rows <= 0:
            continue
        for r in range(rows):
            top = int16(idiv(int32(r * height), rows))
            bottom = int16(idiv(int32((r + 1) * height), rows))
            rects.append((left, top, right, bottom))
    return rects


def draw_tile_grid(width, height, columns, rows, rate, part, total,
                   double_h, double_v):
    """Draw calls of one intermediate frame, as (rect, quad) pairs."""
    theta = spiral_angle(part, total)
    centre = frame_centre(width, height)
    calls = []
    for rect in grid_rects(width, height, columns, rows):
        quad = rect_quad(rect)
        place_tile(quad, list(centre), theta, rate, part, total,
                   double_h, double_v)
        calls.append((rect, quad))
    return calls


# ---------------------------------------------------------- render request

def axis_flags(flags):
    """(doubleH, doubleV) from the record's flag word; never both set."""
    double_h = bool(flags & FLAG_DOUBLE_H)
    double_v = bool(flags & FLAG_DOUBLE_V)
    if double_h and double_v:
        double_h = double_v = False
    return int(double_h), int(double_v)


def trace(width, height, part, total, settings=None, flags=0):
    """Events of one render request on a destination of width x height.

    `settings` is None for a record without a settings block, otherwise
    (horizontal, vertical, rate) as 16-bit values, read sign-extended.
    The destination, A and B all have the bounds (0, 0, width, height).
    """
    if settings is None:
        columns, rows, rate = DEFAULT_COLUMNS, DEFAULT_ROWS, DEFAULT_RATE
    else:
        columns, rows, rate = (int16(v) for v in settings)
    part = int32(part)
    total = int32(total)
    double_h, double_v = axis_flags(flags & 0xFFFF)

    bounds = (0, 0, int16(width), int16(height))
    w = int16(bounds[2] - bounds[0])
    h = int16(bounds[3] - bounds[1])

    if part == total and rate in (100, -100):
        return [{"copy": "B"}]
    if part == 0:
        return [{"copy": "A"}]
    events = [{"copy": "A"}]
    for rect, quad in draw_tile_grid(w, h, columns, rows, rate, part, total,
                                     double_h, double_v):
        events.append({"rect": list(rect),
                       "quad": [[v, hh] for v, hh in quad]})
    return events
