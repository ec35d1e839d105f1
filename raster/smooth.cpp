// The smooth sampler, row by row.
//
// Coverage: for each row, every edge of the polygon 0-1-2-3 that crosses
// the row leaves its signed area in a row of cells (the exact area between
// the edge and the row's right end, split among the cells it passes); the
// running sum of the cells from the left is then each pixel's covered area.
// Edges left of the destination are folded onto its left side, edges right
// of it dropped. Only the cells edges touched are summed (the others hold
// exact zeros), and the runs in between are drawn at one coverage: fully
// covered runs as row copies or through the path's run kernel. The spans
// path blends each edge pixel as it goes; the vector path samples a row's
// every pixel from its first edge to its last covered pixel in one pass,
// then blends the edge pixels. (The plain path, plain.cpp, is the
// reference both are held to.) The coverage is the same for both depths;
// what samples and blends is written once for both (P is Pixel8 or
// Pixel16).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

// Cells [first, last] that one edge piece wrote to.
struct Touched {
  int32_t first, last;
};

// The pieces of one row: an edge crossing a row is split at most twice
// (at the destination's sides), so a polygon of up to four corners leaves
// at most twelve.
constexpr int kMaxCorners = 4;
struct TouchedList {
  Touched items[3 * kMaxCorners];
  int32_t size = 0;
  Touched* begin() { return items; }
  Touched* end() { return items + size; }
};

class CoverageRow {
 public:
  CoverageRow(double* cells, int32_t width, TouchedList& touched) : cells_(cells), width_(width), touched_(touched) {
    touched_.size = 0;
  }

  // Adds the piece of an edge from (xa, ya) to (xb, yb) inside one row, x
  // relative to the first cell; dir is +1 for an edge going down.
  void AddPiece(double xa, double ya, double xb, double yb, double dir) {
    const double w = width_;
    if (xa >= 0.0 && xa <= w && xb >= 0.0 && xb <= w) {
      // Between the sides (as every piece of a quad inside the
      // destination is): nothing to split.
      Place(xa, xb, (yb - ya) * dir);
      return;
    }
    // Split where the piece crosses the left and right sides.
    double ts[4] = {0.0, 1.0, 1.0, 1.0};
    int n = 1;
    if (xa != xb) {
      const double lo = std::min(xa, xb), hi = std::max(xa, xb);
      for (double side : {0.0, w}) {
        // Only a piece reaching across the side can be cut by it.
        if (!(lo < side && side < hi)) continue;
        const double t = (side - xa) / (xb - xa);
        if (t > 0.0 && t < 1.0) ts[n++] = t;
      }
    }
    if (n == 3 && ts[2] < ts[1]) std::swap(ts[1], ts[2]);
    ts[n] = 1.0;
    for (int k = 0; k < n; ++k) {
      const double t0 = ts[k], t1 = ts[k + 1];
      if (!(t1 > t0)) continue;
      const double y0 = t0 == 0.0 ? ya : ya + (yb - ya) * t0;
      const double y1 = t1 == 1.0 ? yb : ya + (yb - ya) * t1;
      const double x0 = t0 == 0.0 ? xa : xa + (xb - xa) * t0;
      const double x1 = t1 == 1.0 ? xb : xa + (xb - xa) * t1;
      Place(x0, x1, (y1 - y0) * dir);
    }
  }

  TouchedList& touched() { return touched_; }

 private:
  // A piece between x0 and x1 that crosses neither side of the
  // destination (but for rounding at a split) spanning d of the row's
  // height: left of the destination all of it goes to its left side,
  // right of it nothing, inside it is deposited within the sides.
  void Place(double x0, double x1, double d) {
    const double w = width_;
    const double mid = 0.5 * (x0 + x1);
    if (mid <= 0.0) {
      Deposit(0.0, 0.0, d);
    } else if (mid < w) {
      Deposit(std::min(std::max(x0, 0.0), w), std::min(std::max(x1, 0.0), w), d);
    }
  }

  // A straight piece between x0 and x1 (both in [0, width]) spanning d of
  // the row's height.
  void Deposit(double x0, double x1, double d) {
    const double lo = std::min(x0, x1), hi = std::max(x0, x1);
    // floor and ceil; both ends lie in [0, width], so truncation is the
    // floor.
    const int32_t i0 = static_cast<int32_t>(lo);
    int32_t i1 = static_cast<int32_t>(hi);
    if (i1 < hi) ++i1;
    if (i1 <= i0 + 1) {
      const double xm = 0.5 * (x0 + x1) - i0;
      cells_[i0] += d - d * xm;
      cells_[i0 + 1] += d * xm;
      touched_.items[touched_.size++] = {i0, i0 + 1};
      return;
    }
    const double s = 1.0 / (hi - lo);
    const double f0 = lo - i0;
    const double a0 = 0.5 * s * (1.0 - f0) * (1.0 - f0);
    const double f1 = hi - i1 + 1.0;
    const double am = 0.5 * s * f1 * f1;
    cells_[i0] += d * a0;
    if (i1 == i0 + 2) {
      cells_[i0 + 1] += d * (1.0 - a0 - am);
    } else {
      const double a1 = s * (1.5 - f0);
      cells_[i0 + 1] += d * (a1 - a0);
      for (int32_t i = i0 + 2; i < i1 - 1; ++i) cells_[i] += d * s;
      const double a2 = a1 + (i1 - i0 - 3) * s;
      cells_[i1 - 1] += d * (1.0 - a2 - am);
    }
    cells_[i1] += d * am;
    touched_.items[touched_.size++] = {i0, i1};
  }

  double* cells_;
  int32_t width_;
  TouchedList& touched_;
};

// A covered area as n / 256: min(|sum|, 1) * 256 rounded, without
// branches (0 gives 0, 1 or more 256).
int32_t Coverage(double sum) {
  const double a = std::fabs(sum);
  return static_cast<int32_t>((a < 1.0 ? a : 1.0) * kCoverageOne + 0.5);
}

// One row of one draw: the cells, the row's sample positions at the
// anchor column, and the side of the diagonal each pixel centre lies on.
template <typename P>
class SmoothRow {
 public:
  using Channel = typename P::Channel;
  SmoothRow(const PreparedDraw& d, int32_t y, BandCoverage* coverage) : d_(d), y_(y) {
    if (coverage != nullptr) band_ = coverage, states_ = coverage->States(y);
    for (int k = 0; k < (d.oneMap ? 1 : 2); ++k) {
      if (d.maps[k].valid) RowAnchor(d, d.maps[k], y, u_[k], v_[k]);
    }
    if (!d.oneMap) rowTerm_ = __int128{d.diagX} * (PixelCentre(y) - d.quad[0].y);
  }

  // The map pixel x is sampled through: 0, 1, or -1 for none.
  int MapAt(int32_t x) const {
    if (d_.oneMap) return 0;
    const __int128 e = rowTerm_ - __int128{d_.diagY} * (PixelCentre(x) - d_.quad[0].x);
    const bool firstSide = e == 0 || (e > 0) == d_.firstSidePositive;
    if (d_.maps[firstSide ? 0 : 1].valid) return firstSide ? 0 : 1;
    return d_.maps[firstSide ? 1 : 0].valid ? (firstSide ? 1 : 0) : -1;
  }

  SmoothRun Run(int map, int32_t x) const {
    const TriangleMap& m = d_.maps[map];
    const int64_t k = int64_t{x} - d_.x0;
    return {&d_.mip->levels[static_cast<size_t>(m.level)],
            m.filter,
            m.level,
            u_[map] + k * m.stepU,
            v_[map] + k * m.stepV,
            m.stepU,
            m.stepV,
            m.aheadU,
            m.aheadV};
  }

  // One pixel at coverage c (1..256).
  void Pixel(int32_t x, int32_t c) const {
    const int map = MapAt(x);
    if (map < 0) return;
    const SmoothRun run = Run(map, x);
    Channel s[4];
    SmoothSample<P>(run, run.u, run.v, s);
    Channel* p = Destination(x);
    Blend(s, p, c, x, p);
  }

  // A sample over the old value of pixel x at coverage c (0 to 256): out
  // may be either.
  void Blend(const Channel* sample, const Channel* old, int32_t c, int32_t x, Channel* out) const {
    if (states_ == nullptr) return BlendPixel<P>(sample, old, c, out);
    BlendPixel<P>(sample, old, c, out, *band_, states_[x]);
  }

  // Pixels [xBegin, xEnd) wholly covered, in the band's coverage.
  void MarkCovered(int32_t xBegin, int32_t xEnd) const {
    if (states_ != nullptr && xBegin < xEnd) std::fill(states_ + xBegin, states_ + xEnd, BandCoverage::kWhole);
  }

  // The row's pixel x.
  Channel* Destination(int32_t x) const { return PixelAt<P>(d_.dst, x, y_); }

  // Fully covered pixels [xBegin, xEnd): their samples, and (when marked)
  // their coverage.
  void Opaque(int32_t xBegin, int32_t xEnd, bool mark = true) const {
    ForEachRun(xBegin, xEnd, [&](const SmoothRun& run, int32_t x, int32_t n) { OpaqueRun(run, x, n); });
    if (mark) MarkCovered(xBegin, xEnd);
  }

 private:
  // Calls f(run, x, n) for the pieces of [xBegin, xEnd) sampled through
  // one map each.
  template <typename F>
  void ForEachRun(int32_t xBegin, int32_t xEnd, F&& f) const {
    if (d_.oneMap) {
      if (xBegin < xEnd) f(Run(0, xBegin), xBegin, xEnd - xBegin);
      return;
    }
    while (xBegin < xEnd) {
      const int map = MapAt(xBegin);
      // The map changes at most once along a row: find the first column
      // that uses another one.
      int32_t lo = xBegin, hi = xEnd;
      if (MapAt(xEnd - 1) != map) {
        // MapAt(lo) is map and MapAt(hi) is not. The diagonal crosses the
        // row's centre line near `guess` (it is not horizontal, or the map
        // would not change): narrow the search there first.
        hi = xEnd - 1;
        const double guess = (static_cast<double>(rowTerm_) / static_cast<double>(d_.diagY) -
                              static_cast<double>(kFixedHalf) + d_.quad[0].x) /
                             static_cast<double>(kFixedOne);
        const int32_t g = ClampToInt(guess, lo, hi);
        if (g - 2 > lo && MapAt(g - 2) == map) lo = g - 2;
        if (g + 2 < hi && MapAt(g + 2) != map) hi = g + 2;
        while (hi - lo > 1) {
          const int32_t mid = lo + (hi - lo) / 2;
          (MapAt(mid) == map ? lo : hi) = mid;
        }
      }
      if (map >= 0) f(Run(map, xBegin), xBegin, hi - xBegin);
      xBegin = hi;
    }
  }

  void OpaqueRun(const SmoothRun& run, int32_t x, int32_t n) const {
    Channel* out = Destination(x);
    if (RowCopy(run, out, n) || d_.kernels->template Of<P>().smoothRun(run, out, n)) return;
    for (int32_t i = 0; i < n; ++i) SmoothSample<P>(run, run.u + i * run.stepU, run.v + i * run.stepV, out + 4 * i);
  }

  // An unscaled run whose positions fall on texel centres, with a filter
  // that takes the centre texel alone, is a copy.
  static bool RowCopy(const SmoothRun& run, Channel* out, int32_t n) {
    if (run.shift != 0 || run.stepU != kFixedOne || run.stepV != 0) return false;
    int32_t iu, iv, pu, pv;
    FilterOrigin(run.u, iu, pu), FilterOrigin(run.v, iv, pv);
    const int16_t* w = run.filter->weights[pv * kPhases + pu];
    for (int k = 0; k < 16; ++k) {
      if (w[k] != (k == 5 ? kWeightOne : 0)) return false;
    }
    const Level& lv = *run.level;
    ++iu, ++iv;  // the centre texel
    if (iu < 0 || int64_t{iu} + n > lv.width || iv < 0 || iv >= lv.height) return false;
    std::memmove(out, TexelAt<P>(lv, iu, iv), 4 * sizeof(Channel) * static_cast<size_t>(n));
    return true;
  }

  const PreparedDraw& d_;
  int32_t y_;
  int64_t u_[2] = {0, 0}, v_[2] = {0, 0};
  __int128 rowTerm_ = 0;  // the diagonal's term of the row, with two maps
  // The band's coverage and its states of the row, by column, if kept.
  BandCoverage* band_ = nullptr;
  uint16_t* states_ = nullptr;
};

// One edge of the polygon, from its top end to its bottom end.
struct Edge {
  double top[2], bottom[2];
  double dxdy;
  double dir;  // +1 for an edge going down
};

// The polygon's edges that are not horizontal; returns how many.
int EdgesOf(const double (*corner)[2], int n, Edge* edges) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double* a = corner[i];
    const double* b = corner[(i + 1) % n];
    if (a[1] == b[1]) continue;
    const bool down = a[1] < b[1];
    const double* top = down ? a : b;
    const double* bottom = down ? b : a;
    edges[count++] = {{top[0], top[1]},
                      {bottom[0], bottom[1]},
                      (bottom[0] - top[0]) / (bottom[1] - top[1]),
                      down ? 1.0 : -1.0};
  }
  return count;
}

// Adds every edge piece of row y to the cells, whose first is column
// `left`.
void AddEdges(const Edge* edges, int n, int32_t y, double left, CoverageRow& row) {
  const double rowTop = y, rowBottom = y + 1.0;
  for (int i = 0; i < n; ++i) {
    const Edge& e = edges[i];
    const double ya = std::max(rowTop, e.top[1]), yb = std::min(rowBottom, e.bottom[1]);
    if (!(ya < yb)) continue;
    const double xa = ya == e.top[1] ? e.top[0] : e.top[0] + (ya - e.top[1]) * e.dxdy;
    const double xb = yb == e.bottom[1] ? e.bottom[0] : e.top[0] + (yb - e.top[1]) * e.dxdy;
    row.AddPiece(xa - left, ya, xb - left, yb, e.dir);
  }
}

// A row on the vector path: every pixel from the first touched cell to the
// last covered one is sampled in one pass straight into the destination,
// after keeping the old values of those whose coverage is below 256; those
// are then blended with (or, at coverage 0, given back) their old values.
// The bytes are those of the pixel-by-pixel path.
template <typename P>
void VectorRow(const SmoothRow<P>& row, int32_t x0, int32_t width, double* cells, const TouchedList& touched,
               RowScratch& scratch) {
  using Channel = typename P::Channel;
  if (touched.size == 0) return;
  struct Segment {
    int32_t begin, end;  // pixels, relative to x0
  };
  // Merged touched ranges and the runs between them: at most 2 * 12 + 1.
  Segment partial[2 * 3 * kMaxCorners + 2];
  int32_t segments = 0;
  int32_t* coverage = scratch.coverage.data();  // of pixel start + i, where below 256
  const int32_t start = std::min(touched.items[0].first, width);
  int32_t next = start;
  double sum = 0.0;
  auto addPartial = [&](int32_t begin, int32_t end) {
    if (segments > 0 && partial[segments - 1].end == begin) {
      partial[segments - 1].end = end;
    } else {
      partial[segments++] = {begin, end};
    }
  };
  auto constantTo = [&](int32_t end) {
    end = std::min(end, width);
    if (next >= end) return;
    const int32_t c = Coverage(sum);
    if (c != kCoverageOne) {
      std::fill(coverage + (next - start), coverage + (end - start), c);
      addPartial(next, end);
    }
    next = end;
  };
  for (int32_t k = 0; k < touched.size;) {
    int32_t first = touched.items[k].first, last = touched.items[k].last;
    for (++k; k < touched.size && touched.items[k].first <= last + 1; ++k) last = std::max(last, touched.items[k].last);
    constantTo(first);
    const int32_t from = std::max(first, next), to = std::min(last + 1, width);
    for (int32_t i = from; i < to; ++i) coverage[i - start] = Coverage(sum += cells[i]);
    if (from < to) addPartial(from, to);
    for (int32_t i = std::max(first, next); i <= last; ++i) cells[i] = 0.0;
    next = std::max(next, to);
  }
  // Past the last edge the coverage stands to the row's end.
  if (Coverage(sum) != 0) constantTo(width);
  if (start >= next) return;
  Channel* old = reinterpret_cast<Channel*>(scratch.samples.data());  // of pixel start + i
  Channel* dst = row.Destination(x0);
  // Segments are a few pixels long: copied pixel by pixel.
  for (int32_t k = 0; k < segments; ++k) {
    for (int32_t i = partial[k].begin; i < partial[k].end; ++i) {
      std::memcpy(old + 4 * (i - start), dst + 4 * i, 4 * sizeof(Channel));
    }
  }
  row.Opaque(x0 + start, x0 + next, false);
  int32_t covered = start;  // the wholly covered pixels from here to the next segment are marked
  for (int32_t k = 0; k < segments; ++k) {
    row.MarkCovered(x0 + covered, x0 + partial[k].begin);
    for (int32_t i = partial[k].begin; i < partial[k].end; ++i) {
      Channel* pixel = dst + 4 * i;
      row.Blend(pixel, old + 4 * (i - start), coverage[i - start], x0 + i, pixel);
    }
    covered = partial[k].end;
  }
  row.MarkCovered(x0 + covered, x0 + next);
}
}  // namespace

void CellAreas(const double (*corner)[2], int n, int32_t rows, int32_t columns, double* areas) {
  n = std::min(n, kMaxCorners);
  // Small grids (the footprint filters' 4 x 4) use the stack.
  double local[64];
  std::vector<double> heap;
  const size_t count = static_cast<size_t>(columns) + 2;
  if (count > std::size(local)) heap.resize(count);
  double* cells = count > std::size(local) ? heap.data() : local;
  TouchedList touched;
  Edge edges[kMaxCorners];
  const int edgeCount = EdgesOf(corner, n, edges);
  for (int32_t y = 0; y < rows; ++y) {
    std::fill(cells, cells + count, 0.0);
    CoverageRow row(cells, columns, touched);
    AddEdges(edges, edgeCount, y, 0.0, row);
    double sum = 0.0;
    for (int32_t x = 0; x < columns; ++x) areas[y * columns + x] = std::fabs(sum += cells[static_cast<size_t>(x)]);
  }
}

template <typename P>
void BandCoverage::Compact() {
  // Into the second list, as the pixels name their records in another
  // order than they were made; its room is made once, as the first's.
  std::vector<EdgeRecordOf<P>>& from = Records<P>();
  std::vector<EdgeRecordOf<P>>& to = Lists<P>().compacted;
  if (to.size() < from.size()) to.resize(from.size());
  const size_t count = static_cast<size_t>(bottom - top) * static_cast<size_t>(width);
  int32_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint16_t& state = states[i];
    if (state == kUncovered || state == kWhole) continue;
    to[static_cast<size_t>(n)] = from[state - 1u];
    state = static_cast<uint16_t>(++n);
  }
  std::swap(from, to);
  used = n;
}
template void BandCoverage::Compact<Pixel8>();
template void BandCoverage::Compact<Pixel16>();

template <typename P>
void SmoothSample(const SmoothRun& run, int64_t u, int64_t v, typename P::Channel out[4]) {
  int32_t iu, iv, pu, pv;
  FilterOrigin(u >> run.shift, iu, pu), FilterOrigin(v >> run.shift, iv, pv);
  const Level& lv = *run.level;
  const int16_t* w = run.filter->weights[pv * kPhases + pu];
  int32_t columns[4];
  for (int k = 0; k < 4; ++k) columns[k] = 4 * std::clamp(iu + k, 0, lv.width - 1);
  int32_t sum[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r) {
    const typename P::Channel* row = TexelAt<P>(lv, 0, std::clamp(iv + r, 0, lv.height - 1));
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 4; ++c) sum[c] += row[columns[k] + c] * w[4 * r + k];
    }
  }
  for (int c = 0; c < 4; ++c) out[c] = static_cast<typename P::Channel>((sum[c] + kWeightHalf) >> kWeightShift);
}
template void SmoothSample<Pixel8>(const SmoothRun&, int64_t, int64_t, uint8_t[4]);
template void SmoothSample<Pixel16>(const SmoothRun&, int64_t, int64_t, uint16_t[4]);

namespace {

// The fast rows of a smooth draw: kVector samples each row in one pass
// (VectorRow), else edge pixels are blended as they come.
template <typename P, bool kVector>
void FastSmoothRows(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                    BandCoverage* bandCoverage) {
  const int32_t width = d.x1 - d.x0;
  scratch.Fit(width);
  double* cells = scratch.cells.data();
  TouchedList touchedCells;
  Edge edges[kMaxCorners];
  const int edgeCount = EdgesOf(d.corner, 4, edges);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    CoverageRow coverage(cells, width, touchedCells);
    AddEdges(edges, edgeCount, y, d.x0, coverage);
    const SmoothRow<P> row(d, y, bandCoverage);
    // Touched cells in order, merged; between them the coverage stands.
    TouchedList& touched = coverage.touched();
    // A few pieces: sorted by insertion.
    for (int32_t k = 1; k < touched.size; ++k) {
      const Touched t = touched.items[k];
      int32_t j = k;
      for (; j > 0 && touched.items[j - 1].first > t.first; --j) touched.items[j] = touched.items[j - 1];
      touched.items[j] = t;
    }
    if constexpr (kVector) {
      VectorRow(row, d.x0, width, cells, touched, scratch);
      continue;
    }
    double sum = 0.0;
    int32_t next = 0;  // first cell not yet summed
    auto runTo = [&](int32_t end) {
      end = std::min(end, width);
      if (next >= end) return;
      const int32_t c = Coverage(sum);
      if (c == kCoverageOne) {
        row.Opaque(d.x0 + next, d.x0 + end);
      } else if (c != 0) {
        for (int32_t i = next; i < end; ++i) row.Pixel(d.x0 + i, c);
      }
      next = end;
    };
    for (int32_t k = 0; k < touched.size;) {
      int32_t first = touched.items[k].first, last = touched.items[k].last;
      for (++k; k < touched.size && touched.items[k].first <= last + 1; ++k) last = std::max(last, touched.items[k].last);
      runTo(first);
      for (int32_t i = std::max(first, next); i <= last; ++i) {
        if (i < width) {
          sum += cells[i];
          const int32_t c = Coverage(sum);
          if (c != 0) row.Pixel(d.x0 + i, c);
        }
        cells[i] = 0.0;
      }
      next = std::max(next, last + 1);
    }
    runTo(width);
  }
}

}  // namespace

template <typename P>
void DrawSmoothRowsSpans(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                         BandCoverage* coverage) {
  FastSmoothRows<P, false>(d, rowBegin, rowEnd, scratch, coverage);
}

template <typename P>
void DrawSmoothRowsVector(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch,
                          BandCoverage* coverage) {
  FastSmoothRows<P, true>(d, rowBegin, rowEnd, scratch, coverage);
}

template void DrawSmoothRowsSpans<Pixel8>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);
template void DrawSmoothRowsSpans<Pixel16>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);
template void DrawSmoothRowsVector<Pixel8>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);
template void DrawSmoothRowsVector<Pixel16>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);

size_t MipBytes(PixelRect part, int32_t channelBytes) {
  size_t bytes = 0;
  if (part.left >= part.right || part.top >= part.bottom) return 0;
  for (int32_t w = part.right - part.left, h = part.bottom - part.top; w > 1 || h > 1;) {
    w = (w + 1) / 2, h = (h + 1) / 2;
    bytes += static_cast<size_t>(w) * h * 4 * static_cast<size_t>(channelBytes);
  }
  return bytes;
}

void LayOutMipChain(const PreparedDraw& draw, MipChain& chain) {
  Level& base = chain.levels[0];
  base.pixels = draw.src.At(draw.sLeft, draw.sTop);
  base.stride = draw.src.stride;
  base.width = draw.sRight - draw.sLeft, base.height = draw.sBottom - draw.sTop;
  chain.count = 1;
  chain.channelBytes = draw.src.channelBytes;
  uint8_t* at = chain.bytes;
  for (int32_t l = 1; l < draw.neededLevels; ++l) {
    const Level& prev = chain.levels[l - 1];
    Level& lv = chain.levels[chain.count++];
    lv.width = (prev.width + 1) / 2, lv.height = (prev.height + 1) / 2;
    lv.stride = static_cast<ptrdiff_t>(lv.width) * 4 * chain.channelBytes;
    lv.pixels = at;
    at += lv.stride * lv.height;
  }
}

namespace {

template <typename P>
void FillMipRowsOf(const MipChain& chain, int32_t top, int32_t bottom, const DepthKernels<P>& kernels) {
  using Channel = typename P::Channel;
  constexpr int32_t kMipAhead = 3;  // output rows ahead of which level 0 is fetched
  for (int32_t l = 1; l < chain.count; ++l) {
    const Level& prev = chain.levels[l - 1];
    const Level& lv = chain.levels[l];
    // Level l's rows from level 0's [top, bottom): top is a multiple of
    // 2^l, and bottom one too or level 0's end (then the rows reach the
    // level's end).
    const int32_t first = top >> l, end = std::min(lv.height, static_cast<int32_t>((int64_t{bottom} + (1 << l) - 1) >> l));
    for (int32_t y = first; y < end; ++y) {
      const Channel* r0 = TexelAt<P>(prev, 0, 2 * y);
      const Channel* r1 = TexelAt<P>(prev, 0, std::min(2 * y + 1, prev.height - 1));
      // The reduced levels lie in the chain's own bytes.
      Channel* out = reinterpret_cast<Channel*>(chain.bytes + (lv.pixels - chain.bytes) + y * lv.stride);
      // Level 0 is the source image, whose rows a tile's rectangle meets
      // in short pieces far apart: fetch those a few rows down, which the
      // processor would not see coming (at the start, all of those).
      if (l == 1) {
        const int32_t aheadEnd = std::min({2 * (y + kMipAhead + 1), 2 * end, prev.height});
        for (int32_t r = y == first ? 2 * y : 2 * (y + kMipAhead); r < aheadEnd; ++r) {
          const uint8_t* ahead = prev.pixels + r * prev.stride;
          for (int32_t b = 0; b < 4 * prev.width * chain.channelBytes; b += 64) __builtin_prefetch(ahead + b, 0, 3);
        }
      }
      const int32_t pairs = prev.width / 2;
      const int32_t done = kernels.mipRow(r0, r1, out, pairs);
      for (int32_t x = done; x < pairs; ++x) {
        for (int c = 0; c < 4; ++c) {
          out[4 * x + c] = static_cast<Channel>(
              (r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c] + kBoxHalf) >> 2);
        }
      }
      if (prev.width & 1) {  // the last column repeats
        const int32_t x = pairs;
        for (int c = 0; c < 4; ++c) {
          out[4 * x + c] = static_cast<Channel>((2 * r0[8 * x + c] + 2 * r1[8 * x + c] + kBoxHalf) >> 2);
        }
      }
    }
  }
}

}  // namespace

void FillMipRows(const MipChain& chain, int32_t top, int32_t bottom, const Kernels& kernels) {
  if (chain.channelBytes == 2) {
    FillMipRowsOf<Pixel16>(chain, top, bottom, kernels.sixteen);
  } else {
    FillMipRowsOf<Pixel8>(chain, top, bottom, kernels.eight);
  }
}

void BuildMipChain(PreparedDraw& draw, MipChain& chain) {
  LayOutMipChain(draw, chain);
  FillMipRows(chain, 0, chain.levels[0].height, *draw.kernels);
  draw.mip = &chain;
}

}  // namespace raster::detail
