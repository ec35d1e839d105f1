// The plain path: the reference the fast paths are held to, byte for byte.
// Every pixel of the draw's box on its own, each rule of the convention in
// draw_rect_to_quad.h written out as it reads, in code of its own: the
// exact centre test of nearest, the covered area of smooth as the quad
// clipped to the pixel's square, the filter's taps one by one. It shares
// with the fast paths only what a draw is prepared with (its maps, filter
// tables and levels), the mapped positions' definition (RowAnchor,
// FilterOrigin) and the blend (BlendPixel).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

// The quad's two triangles, as corner indices.
constexpr int kTriangle[2][3] = {{0, 1, 2}, {0, 2, 3}};

// (b - a) x (p - a), exactly.
__int128 Cross(const FixedCorner& a, const FixedCorner& b, int64_t px, int64_t py) {
  return __int128{int64_t{b.x} - a.x} * (py - a.y) - __int128{int64_t{b.y} - a.y} * (px - a.x);
}

// Whether the centre of pixel (x, y) lies inside triangle t of the quad or
// on its edge: each edge sees it on the side the triangle's area has, or on
// the edge. A flat triangle holds nothing.
bool CentreInside(const PreparedDraw& d, int t, int32_t x, int32_t y) {
  const FixedCorner& a = d.quad[kTriangle[t][0]];
  const FixedCorner& b = d.quad[kTriangle[t][1]];
  const FixedCorner& c = d.quad[kTriangle[t][2]];
  const __int128 area = Cross(a, b, c.x, c.y);
  if (area == 0) return false;
  const int64_t px = PixelCentre(x), py = PixelCentre(y);
  for (const __int128 side : {Cross(a, b, px, py), Cross(b, c, px, py), Cross(c, a, px, py)}) {
    if (side != 0 && (side > 0) != (area > 0)) return false;
  }
  return true;
}

// The 16.16 source position of pixel (x, y) through a map: the row's
// anchor stepped to column x.
void Position(const PreparedDraw& d, const TriangleMap& m, int32_t x, int32_t y, int64_t& u, int64_t& v) {
  RowAnchor(d, m, y, u, v);
  u += (int64_t{x} - d.x0) * m.stepU, v += (int64_t{x} - d.x0) * m.stepV;
}

// The part of polygon (xs, ys) of n corners on one side of a line of the
// square, by Sutherland-Hodgman: keeps the corners inside (on the line
// counts) and puts in where each edge crosses. axis 0 is x, 1 is y; the
// inside is coordinate >= bound, or <= bound when below.
int ClipSide(const double* xs, const double* ys, int n, int axis, double bound, bool below, double* outX,
             double* outY) {
  auto inside = [&](int i) {
    const double value = axis == 0 ? xs[i] : ys[i];
    return below ? value <= bound : value >= bound;
  };
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int prev = (i + n - 1) % n;
    const bool in = inside(i), prevIn = inside(prev);
    if (in != prevIn) {
      const double from = axis == 0 ? xs[prev] : ys[prev], to = axis == 0 ? xs[i] : ys[i];
      const double t = (bound - from) / (to - from);
      outX[count] = axis == 0 ? bound : xs[prev] + t * (xs[i] - xs[prev]);
      outY[count] = axis == 1 ? bound : ys[prev] + t * (ys[i] - ys[prev]);
      ++count;
    }
    if (in) outX[count] = xs[i], outY[count] = ys[i], ++count;
  }
  return count;
}

// The signed area of the polygon 0-1-2-3 inside the square of pixel
// (x, y): the polygon clipped to the square's four sides (clipping keeps
// the integral of the winding number inside, for any polygon), by the
// shoelace formula, measured from the square's corner.
double CoveredArea(const PreparedDraw& d, int32_t x, int32_t y) {
  // A quad clipped by four sides has at most eight corners.
  double xs[2][16], ys[2][16];
  int n = 4;
  for (int i = 0; i < 4; ++i) xs[0][i] = d.corner[i][0] - x, ys[0][i] = d.corner[i][1] - y;
  const struct {
    int axis;
    double bound;
    bool below;
  } sides[4] = {{0, 0.0, false}, {0, 1.0, true}, {1, 0.0, false}, {1, 1.0, true}};
  int at = 0;
  for (const auto& side : sides) {
    n = ClipSide(xs[at], ys[at], n, side.axis, side.bound, side.below, xs[at ^ 1], ys[at ^ 1]);
    at ^= 1;
  }
  double twice = 0.0;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    twice += xs[at][i] * ys[at][j] - xs[at][j] * ys[at][i];
  }
  return 0.5 * twice;
}

// A covered area as n / kCoverageOne: min(|area|, 1) rounded.
int32_t CoverageOf(double area) {
  const double a = std::min(std::fabs(area), 1.0);
  return static_cast<int32_t>(std::floor(a * kCoverageOne + 0.5));
}

// The map whose triangle holds the centre of pixel (x, y): the one on
// whose side of the diagonal 0-2 it lies (the first on the diagonal), or
// the other when that one is not valid; -1 when neither is.
int MapOf(const PreparedDraw& d, int32_t x, int32_t y) {
  const __int128 e =
      __int128{d.diagX} * (PixelCentre(y) - d.quad[0].y) - __int128{d.diagY} * (PixelCentre(x) - d.quad[0].x);
  const int side = e == 0 || (e > 0) == d.firstSidePositive ? 0 : 1;
  if (d.maps[side].valid) return side;
  return d.maps[1 - side].valid ? 1 - side : -1;
}

// The footprint filter at a position of level 0 (16.16): the 4 x 4 taps
// from floor(centre - 1.5) on the map's level, edges repeated, weighed by
// the table's weights for the centre's phase.
void Filtered(const PreparedDraw& d, const TriangleMap& m, int64_t u, int64_t v, uint8_t out[4]) {
  const Level& level = d.mip->levels[m.level];
  int32_t firstU, firstV, phaseU, phaseV;
  FilterOrigin(u >> m.level, firstU, phaseU);
  FilterOrigin(v >> m.level, firstV, phaseV);
  const int16_t* weights = m.filter->weights[phaseV * kPhases + phaseU];
  for (int ch = 0; ch < 4; ++ch) {
    int32_t sum = 0;
    for (int r = 0; r < 4; ++r) {
      const int32_t ty = std::clamp(firstV + r, 0, level.height - 1);
      for (int k = 0; k < 4; ++k) {
        const int32_t tx = std::clamp(firstU + k, 0, level.width - 1);
        sum += weights[4 * r + k] * level.pixels[ty * level.stride + 4 * tx + ch];
      }
    }
    out[ch] = static_cast<uint8_t>((sum + kWeightHalf) >> kWeightShift);
  }
}

}  // namespace

void DrawNearestRowsPlain(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*) {
  const uint8_t* source = d.src.At(d.sLeft, d.sTop);
  const int32_t width = d.sRight - d.sLeft, height = d.sBottom - d.sTop;
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    for (int32_t x = d.x0; x < d.x1; ++x) {
      // The first triangle holding the centre gives the source pixel: the
      // floor of the mapped centre, clamped into the source part.
      for (int t = 0; t < 2; ++t) {
        if (!d.maps[t].valid || !CentreInside(d, t, x, y)) continue;
        int64_t u, v;
        Position(d, d.maps[t], x, y, u, v);
        const int64_t tu = std::clamp<int64_t>(u >> kFixedShift, 0, width - 1);
        const int64_t tv = std::clamp<int64_t>(v >> kFixedShift, 0, height - 1);
        std::memcpy(d.dst.At(x, y), source + tv * d.src.stride + 4 * tu, 4);
        break;
      }
    }
  }
}

void DrawSmoothRowsPlain(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage* band) {
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    for (int32_t x = d.x0; x < d.x1; ++x) {
      const int32_t c = CoverageOf(CoveredArea(d, x, y));
      const int map = c == 0 ? -1 : MapOf(d, x, y);
      if (map < 0) continue;
      int64_t u, v;
      Position(d, d.maps[map], x, y, u, v);
      uint8_t sample[4];
      Filtered(d, d.maps[map], u, v, sample);
      uint8_t* pixel = d.dst.At(x, y);
      if (band != nullptr) {
        BlendPixel(sample, pixel, c, pixel, *band, band->States(y)[x]);
      } else {
        BlendPixel(sample, pixel, c, pixel);
      }
    }
  }
}

}  // namespace raster::detail
