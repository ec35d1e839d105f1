// The nearest sampler, row by row, in integers. Whether a pixel is drawn is
// decided by exact edge functions of the 16.16 corners; its source position
// is the row's anchor stepped per column. The plain path tests every pixel
// of the bounding box; the fast path finds each triangle's span of the row
// (a guess from the edge's slope, corrected by the same exact test, so it
// holds exactly the pixels the plain path draws) and fills it in a tight
// loop, a row copy or the vector kernel.
#include <algorithm>
#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

// The centre of pixel column or row p in 16.16.
int64_t Centre(int64_t p) { return p * 65536 + 32768; }

// An edge's value along the centre line of one row: (b - a) x (p - a) at
// column x, exact. Corners are int32 and pixel indices too, so the products
// need more than 64 bits but fit 128.
class EdgeRow {
 public:
  EdgeRow(const NearestEdge& e, int32_t y) : e_(e), rowTerm_(__int128{e.dx} * (Centre(y) - e.ay)) {}
  __int128 Value(int64_t x) const { return rowTerm_ - __int128{e_.dy} * (Centre(x) - e_.ax); }
  bool Inside(int64_t x) const { return Value(x) >= 0; }

  // Narrows [lo, hi) to the columns inside this edge; false when none are.
  bool Narrow(int32_t y, int32_t& lo, int32_t& hi) const {
    if (e_.dy == 0) return rowTerm_ >= 0;
    // The edge meets the row's centre line near x = guess (in pixels);
    // from there the exact values decide, a column's value being the next
    // one's plus step.
    const double guess = (double(e_.ax - 32768) + e_.slope * double(Centre(y) - e_.ay)) / 65536.0;
    int32_t k = ClampToInt(guess + 1.0, lo, hi);
    __int128 at = Value(k);
    const int64_t step = e_.dy * 65536;
    if (e_.dy > 0) {
      // Inside is left of the crossing: find the first column not inside.
      while (k > lo && at + step < 0) --k, at += step;
      while (k < hi && at >= 0) ++k, at -= step;
      hi = k;
    } else {
      // Inside is right of it: find the first column inside.
      while (k < hi && at < 0) ++k, at -= step;
      while (k > lo && at + step >= 0) --k, at += step;
      lo = k;
    }
    return lo < hi;
  }

 private:
  const NearestEdge& e_;
  __int128 rowTerm_;
};

bool InsideTriangle(const NearestTriangle& t, int32_t x, int32_t y) {
  if (!t.drawn) return false;
  for (const NearestEdge& e : t.edges) {
    if (!EdgeRow(e, y).Inside(x)) return false;
  }
  return true;
}

// The columns [begin, end) of row y inside a triangle, within [x0, x1).
bool TriangleSpan(const NearestTriangle& t, int32_t y, int32_t x0, int32_t x1, int32_t& begin, int32_t& end) {
  if (!t.drawn) return false;
  begin = x0, end = x1;
  for (const NearestEdge& e : t.edges) {
    if (!EdgeRow(e, y).Narrow(y, begin, end)) return false;
  }
  return true;
}

Level SourceLevel(const PreparedDraw& d) {
  return {d.src.At(d.sLeft, d.sTop), d.src.stride, d.sRight - d.sLeft, d.sBottom - d.sTop};
}

// Columns [xBegin, xEnd) of row y through one map, whose anchor is u, v.
void DrawRun(const PreparedDraw& d, const SmoothMap& m, int64_t u, int64_t v, int32_t y, int32_t xBegin,
             int32_t xEnd, bool simd) {
  const int64_t k = int64_t{xBegin} - d.x0;
  NearestRun run{SourceLevel(d), u + k * m.stepU, v + k * m.stepV, m.stepU, m.stepV};
  uint8_t* out = d.dst.At(xBegin, y);
  const int32_t n = xEnd - xBegin;
  // Unscaled and level: one source row, copied where no pixel clamps.
  if (run.stepU == 65536 && run.stepV == 0) {
    const int64_t iu = run.u >> 16, iv = run.v >> 16;
    if (iu >= 0 && iu + n <= run.source.width && iv >= 0 && iv < run.source.height) {
      std::memcpy(out, NearestTexel(run.source, run.u, run.v), 4 * static_cast<size_t>(n));
      return;
    }
  }
  if (simd && NearestRunAvx2(run, out, n) == n) return;
  for (int32_t i = 0; i < n; ++i) std::memcpy(out + 4 * i, NearestTexel(run.source, run.u + i * run.stepU, run.v + i * run.stepV), 4);
}

}  // namespace

void DrawNearestRows(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, Paths paths) {
  const Level source = SourceLevel(d);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    int64_t u[2] = {0, 0}, v[2] = {0, 0};
    if (paths == Paths::kSimple) {
      for (int t = 0; t < 2; ++t) {
        if (d.halves[t].drawn) RowAnchor(d, d.maps[t], y, u[t], v[t]);
      }
      // Every pixel of the box: the first triangle holding its centre
      // gives its source pixel.
      for (int32_t x = d.x0; x < d.x1; ++x) {
        for (int t = 0; t < 2; ++t) {
          if (!InsideTriangle(d.halves[t], x, y)) continue;
          const SmoothMap& m = d.maps[t];
          const int64_t k = int64_t{x} - d.x0;
          std::memcpy(d.dst.At(x, y), NearestTexel(source, u[t] + k * m.stepU, v[t] + k * m.stepV), 4);
          break;
        }
      }
      continue;
    }
    const bool simd = paths == Paths::kSimd;
    int32_t b0 = 0, e0 = 0, b1 = 0, e1 = 0;
    const bool first = TriangleSpan(d.halves[0], y, d.x0, d.x1, b0, e0);
    const bool second = TriangleSpan(d.halves[1], y, d.x0, d.x1, b1, e1);
    if (second) {
      // The second triangle's span, less the first's.
      RowAnchor(d, d.maps[1], y, u[1], v[1]);
      if (!first || e1 <= b0 || e0 <= b1) {
        DrawRun(d, d.maps[1], u[1], v[1], y, b1, e1, simd);
      } else {
        if (b1 < b0) DrawRun(d, d.maps[1], u[1], v[1], y, b1, b0, simd);
        if (e0 < e1) DrawRun(d, d.maps[1], u[1], v[1], y, e0, e1, simd);
      }
    }
    if (first) {
      RowAnchor(d, d.maps[0], y, u[0], v[0]);
      DrawRun(d, d.maps[0], u[0], v[0], y, b0, e0, simd);
    }
  }
}

}  // namespace raster::detail
