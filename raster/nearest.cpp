// The nearest sampler, row by row: the plain loop over the bounding box,
// and a fast path that visits only a conservative span of each row and
// decides every pixel in it exactly as the plain loop does.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

double Cross(const double a[2], const double b[2], double px, double py) {
  return (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
}

void NearestPixel(const PreparedDraw& d, int32_t x, int32_t y) {
  const double px = x + 0.5, py = y + 0.5;
  for (const NearestTriangle& t : d.halves) {
    if (t.area2 == 0.0) continue;
    const double w0 = Cross(t.d[1], t.d[2], px, py) / t.area2;
    const double w1 = Cross(t.d[2], t.d[0], px, py) / t.area2;
    const double w2 = 1.0 - w0 - w1;
    if (!(w0 >= 0.0 && w1 >= 0.0 && w2 >= 0.0)) continue;
    const double sx = w0 * t.s[0][0] + w1 * t.s[1][0] + w2 * t.s[2][0];
    const double sy = w0 * t.s[0][1] + w1 * t.s[1][1] + w2 * t.s[2][1];
    const int32_t sxi = ClampToInt(std::floor(sx), d.sLeft, d.sRight - 1);
    const int32_t syi = ClampToInt(std::floor(sy), d.sTop, d.sBottom - 1);
    std::memcpy(d.dst.At(x, y), d.src.At(sxi, syi), 4);
    return;
  }
}

// The columns of row y whose centres may lie in either triangle: where the
// centre line crosses the triangles' edges, widened by two pixels so that
// rounding in the crossing points cannot lose a pixel.
bool RowSpan(const PreparedDraw& d, int32_t y, int32_t& xBegin, int32_t& xEnd) {
  const double py = y + 0.5;
  double lo = 0, hi = 0;
  bool any = false;
  for (const NearestTriangle& t : d.halves) {
    if (t.area2 == 0.0) continue;
    for (int k = 0; k < 3; ++k) {
      const double* a = t.d[k];
      const double* b = t.d[(k + 1) % 3];
      if (py < std::min(a[1], b[1]) || py > std::max(a[1], b[1])) continue;
      double xa, xb;
      if (a[1] == b[1]) {
        xa = a[0], xb = b[0];
      } else {
        xa = xb = a[0] + (py - a[1]) * ((b[0] - a[0]) / (b[1] - a[1]));
      }
      const double mn = std::min(xa, xb), mx = std::max(xa, xb);
      lo = any ? std::min(lo, mn) : mn, hi = any ? std::max(hi, mx) : mx;
      any = true;
    }
  }
  if (!any) return false;
  xBegin = ClampToInt(std::floor(lo - 0.5) - 2, d.x0, d.x1);
  xEnd = ClampToInt(std::ceil(hi - 0.5) + 3, d.x0, d.x1);
  return xBegin < xEnd;
}

}  // namespace

void DrawNearestRows(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, Paths paths) {
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    if (paths == Paths::kSimple) {
      for (int32_t x = d.x0; x < d.x1; ++x) NearestPixel(d, x, y);
      continue;
    }
    int32_t xBegin, xEnd;
    if (!RowSpan(d, y, xBegin, xEnd)) continue;
    if (paths == Paths::kSimd) {
      NearestRowAvx2(d, y, xBegin, xEnd);
    } else {
      for (int32_t x = xBegin; x < xEnd; ++x) NearestPixel(d, x, y);
    }
  }
}

// The vector kernel hands back the pixels it cannot do.
void NearestTail(const PreparedDraw& d, int32_t y, int32_t xBegin, int32_t xEnd) {
  for (int32_t x = xBegin; x < xEnd; ++x) NearestPixel(d, x, y);
}

}  // namespace raster::detail
