// Inside the nearest sampler: the exact edge tests and the row spans they
// give, shared by the scalar fast path (nearest.cpp) and the vector one
// (x86/nearest_avx2.cpp), which inlines them into its own code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {

// An edge's value along the centre line of one row: (b - a) x (p - a) at
// column x, exact. Corners are int32 and pixel indices too, so the products
// need more than 64 bits in general (Wide = __int128); for a quad that
// spans less than 2^29 / 65536 pixels each way they fit int64_t.
template <typename Wide>
class EdgeRow {
 public:
  EdgeRow(const NearestEdge& e, int32_t y) : e_(e), rowTerm_(Wide{e.dx} * (PixelCentre(y) - e.ay)) {}
  Wide Value(int64_t x) const { return rowTerm_ - Wide{e_.dy} * (PixelCentre(x) - e_.ax); }
  bool Inside(int64_t x) const { return Value(x) >= 0; }

  // Narrows [lo, hi) to the columns inside this edge; false when none are.
  bool Narrow(int32_t y, int32_t& lo, int32_t& hi) const {
    if (e_.dy == 0) return rowTerm_ >= 0;
    // The edge meets the row's centre line near x = guess (in pixels);
    // from there the exact values decide, a column's value being the next
    // one's plus step.
    const double guess = ToPixels(e_.ax - kFixedHalf) + e_.slope * ToPixels(PixelCentre(y) - e_.ay);
    int32_t k = ClampToInt(guess + 1.0, lo, hi);
    Wide at = Value(k);
    const int64_t step = e_.dy * kFixedOne;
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
  Wide rowTerm_;
};

// The columns [begin, end) of row y inside or on n edges, within [x0, x1).
template <typename Wide, int n>
bool EdgesSpan(const NearestEdge (&edges)[n], int32_t y, int32_t x0, int32_t x1, int32_t& begin, int32_t& end) {
  begin = x0, end = x1;
  for (const NearestEdge& e : edges) {
    if (!EdgeRow<Wide>(e, y).Narrow(y, begin, end)) return false;
  }
  return true;
}

// The same for a triangle; narrow: the quad spans less than 2^29 each way.
inline bool TriangleSpan(const NearestTriangle& t, int32_t y, int32_t x0, int32_t x1, int32_t& begin, int32_t& end) {
  if (!t.drawn) return false;
  return t.narrow ? EdgesSpan<int64_t>(t.edges, y, x0, x1, begin, end) : EdgesSpan<__int128>(t.edges, y, x0, x1, begin, end);
}

inline Level NearestSource(const PreparedDraw& d) {
  return {d.src.At(d.sLeft, d.sTop), d.src.stride, d.sRight - d.sLeft, d.sBottom - d.sTop};
}

// An unscaled, level run whose pixels all lie in one source row is a copy;
// false for any other.
inline bool NearestCopy(const NearestRun& run, uint8_t* out, int32_t n) {
  if (run.stepU != kFixedOne || run.stepV != 0) return false;
  const int64_t iu = run.u >> kFixedShift, iv = run.v >> kFixedShift;
  if (iu < 0 || iu + n > run.source.width || iv < 0 || iv >= run.source.height) return false;
  std::memcpy(out, NearestTexel(run.source, run.u, run.v), 4 * static_cast<size_t>(n));
  return true;
}

// A run pixel by pixel.
inline void NearestPlainRun(const NearestRun& run, uint8_t* out, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    std::memcpy(out + 4 * k, NearestTexel(run.source, run.u + k * run.stepU, run.v + k * run.stepV), 4);
  }
}

// The runs of one row the fast paths draw: the second triangle's span less
// the first's, then the first's, so that the first triangle wins where
// both hold a pixel; each pixel is drawn once. A strictly convex quad
// sampled through one map is a single span between its four edges.
struct NearestRowRuns {
  NearestRun runs[3];
  uint8_t* out[3];
  int32_t n[3];
  int count = 0;
};

__attribute__((always_inline)) inline void NearestRow(const PreparedDraw& d, const Level& source, int32_t y,
                                                      NearestRowRuns& row) {
  int32_t pieces[3][3];  // map, begin, end
  int count = 0;
  bool has[2] = {false, false};  // whose map a piece uses
  int32_t b[2] = {0, 0}, e[2] = {0, 0};
  if (d.whole.convex) {
    has[0] = d.halves[0].narrow ? EdgesSpan<int64_t>(d.whole.edges, y, d.x0, d.x1, b[0], e[0])
                                : EdgesSpan<__int128>(d.whole.edges, y, d.x0, d.x1, b[0], e[0]);
  } else {
    has[0] = TriangleSpan(d.halves[0], y, d.x0, d.x1, b[0], e[0]);
    has[1] = TriangleSpan(d.halves[1], y, d.x0, d.x1, b[1], e[1]);
    if (has[1]) {
      if (!has[0] || e[1] <= b[0] || e[0] <= b[1]) {
        pieces[count][0] = 1, pieces[count][1] = b[1], pieces[count++][2] = e[1];
      } else {
        if (b[1] < b[0]) pieces[count][0] = 1, pieces[count][1] = b[1], pieces[count++][2] = b[0];
        if (e[0] < e[1]) pieces[count][0] = 1, pieces[count][1] = e[0], pieces[count++][2] = e[1];
      }
    }
  }
  if (has[0]) pieces[count][0] = 0, pieces[count][1] = b[0], pieces[count++][2] = e[0];
  int64_t u[2] = {0, 0}, v[2] = {0, 0};
  for (int t = 0; t < 2; ++t) {
    if (has[t]) RowAnchor(d, d.maps[t], y, u[t], v[t]);
  }
  for (int i = 0; i < count; ++i) {
    const int t = pieces[i][0];
    const TriangleMap& m = d.maps[t];
    const int64_t k = int64_t{pieces[i][1]} - d.x0;
    row.runs[i] = {source, u[t] + k * m.stepU, v[t] + k * m.stepV, m.stepU, m.stepV, m.aheadU, m.aheadV};
    row.out[i] = d.dst.At(pieces[i][1], y);
    row.n[i] = pieces[i][2] - pieces[i][1];
  }
  row.count = count;
}

// The rows of a nearest draw: each run a row copy where it is one
// (NearestCopy), else drawn by `kernel` (a vector kernel, which returns
// false for a run it cannot draw), else pixel by pixel. (The AVX2 rows
// keep a copy of this loop: GCC inlines a function of the avx2 target only
// into functions of that target, which this template is not.)
template <typename Kernel>
__attribute__((always_inline)) inline void DrawNearestRuns(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd,
                                                           Kernel kernel) {
  const Level source = NearestSource(d);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    NearestRowRuns row;
    NearestRow(d, source, y, row);
    for (int i = 0; i < row.count; ++i) {
      const NearestRun& run = row.runs[i];
      if (NearestCopy(run, row.out[i], row.n[i]) || kernel(run, row.out[i], row.n[i])) continue;
      NearestPlainRun(run, row.out[i], row.n[i]);
    }
  }
}

}  // namespace raster::detail
