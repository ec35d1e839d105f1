/*
 * Renders a frame by scan conversion rather than by testing each point against each tile. Tiles
 * first become pairs of triangles with precomputed affine maps, which the threads then share
 * read-only while each renders its own interleaved rows. A row is cut into 16 subsample lines; on
 * each line a triangle gives one span of columns, and those not yet taken add their source texel
 * to a sum and a count per pixel. What the count leaves short of 256 is made up from the
 * underlying image. The frame comparison is independent of this and works from histograms of
 * absolute differences.
 */
#include "bench/reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace bench {

namespace {

constexpr int kSub = 16;  // subsamples per pixel each way
// Tile corners are divided by this to get pixels, so a stored 98304 is 1.5 pixels.
constexpr double kUnit = 65536.0;

// One triangle of a tile: the destination-to-source affine map and the
// barycentric test for being inside, both in pixel units.
struct Triangle {
  // The fields below are meaningful only when this is true, so Span tests it before reading them.
  bool valid = false;
  // Barycentric weights of corners 1 and 2: w = m * (p - p0).
  double m11, m12, m21, m22;
  double px, py;  // corner 0
  // Source corners for weights (1 - w1 - w2, w1, w2).
  double u0, v0, u1, v1, u2, v2;
  double minY, maxY;
  double xs[3], ys[3];
};

struct RefTile {
  int32_t left, top, right, bottom;  // source rectangle
  Triangle tri[2];
  double minX, maxX, minY, maxY;
};

Triangle MakeTriangle(double x0, double y0, double x1, double y1, double x2, double y2, double u0, double v0,
                      double u1, double v1, double u2, double v2) {
  Triangle t;
  const double ax = x1 - x0, ay = y1 - y0, bx = x2 - x0, by = y2 - y0;
  const double det = ax * by - bx * ay;
  // det is twice the signed area. Zero means the corners lie on one line and the map has no
  // inverse; either sign works, so the winding does not matter.
  if (det == 0) return t;
  t.valid = true;
  // The inverse of the matrix whose columns are the two edges from corner 0. For corners (0,0),
  // (4,0), (4,2) det is 8 and the rows are (0.25, -0.5) and (0, 0.5); point (3,1) then gets w1 =
  // 0.25 and w2 = 0.5, leaving 0.25 for corner 0.
  t.m11 = by / det;
  t.m12 = -bx / det;
  t.m21 = -ay / det;
  t.m22 = ax / det;
  t.px = x0;
  t.py = y0;
  t.u0 = u0, t.v0 = v0, t.u1 = u1, t.v1 = v1, t.u2 = u2, t.v2 = v2;
  t.minY = std::min({y0, y1, y2});
  t.maxY = std::max({y0, y1, y2});
  t.xs[0] = x0, t.xs[1] = x1, t.xs[2] = x2;
  t.ys[0] = y0, t.ys[1] = y1, t.ys[2] = y2;
  return t;
}

RefTile MakeRefTile(const Tile& s) {
  RefTile t{s.left, s.top, s.right, s.bottom, {}, 0, 0, 0, 0};
  double x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = s.x[k] / kUnit;
    y[k] = s.y[k] / kUnit;
  }
  const double l = s.left, tp = s.top, r = s.right, b = s.bottom;
  // An empty source rectangle leaves both triangles invalid, so Sample never gets a clamp range
  // whose upper end is below its lower end.
  if (s.right > s.left && s.bottom > s.top) {
    t.tri[0] = MakeTriangle(x[0], y[0], x[1], y[1], x[2], y[2], l, tp, r, tp, r, b);
    t.tri[1] = MakeTriangle(x[0], y[0], x[2], y[2], x[3], y[3], l, tp, r, b, l, b);
  }
  t.minX = *std::min_element(x, x + 4);
  t.maxX = *std::max_element(x, x + 4);
  t.minY = *std::min_element(y, y + 4);
  t.maxY = *std::max_element(y, y + 4);
  return t;
}

// The x range [lo, hi] where the horizontal line at y crosses the triangle;
// false when it misses.
bool Span(const Triangle& t, double y, double& lo, double& hi) {
  if (!t.valid || y < t.minY || y > t.maxY) return false;
  // Starts as an empty interval, so the result stays false if no edge meets the line.
  lo = INFINITY;
  hi = -INFINITY;
  for (int e = 0; e < 3; ++e) {
    const double xa = t.xs[e], ya = t.ys[e], xb = t.xs[(e + 1) % 3], yb = t.ys[(e + 1) % 3];
    // Both ends are inclusive, so a line through a corner meets two edges there; taking the
    // minimum and maximum makes the repeat harmless.
    if ((ya <= y && y <= yb) || (yb <= y && y <= ya)) {
      // A horizontal edge lying on the line adds both its ends, as the interpolation below would
      // divide by zero.
      if (ya == yb) {
        lo = std::min({lo, xa, xb});
        hi = std::max({hi, xa, xb});
      } else {
        const double x = xa + (xb - xa) * (y - ya) / (yb - ya);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  }
  return lo <= hi;
}

// The source texel whose square holds source point (u, v), clamped to the
// tile's rectangle: the tile as the continuous image of its texel squares,
// so 256 subsamples average it over the pixel's footprint.
template <typename Channel>
void Sample(const raster::ImageViewOf<Channel>& b, const RefTile& t, double u, double v, double* out) {
  // The clamp matters at the far edge: with right = 8, u = 8.0 floors to 8, one texel outside, and
  // is brought back to 7.
  const double fx = std::clamp(std::floor(u), static_cast<double>(t.left), static_cast<double>(t.right - 1));
  const double fy = std::clamp(std::floor(v), static_cast<double>(t.top), static_cast<double>(t.bottom - 1));
  const Channel* p = b.At(static_cast<int32_t>(fx), static_cast<int32_t>(fy));
  for (int c = 0; c < 3; ++c) out[c] += p[c];
}

// Renders rows firstRow, firstRow + step and so on. The scratch buffers belong to the call and the
// rows of different calls are disjoint, so calls with the same step and different first rows below
// it can run at once without locks.
template <typename Channel>
void RenderRows(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                const std::vector<RefTile>& tiles, const raster::ImageViewOf<Channel>& out, int32_t firstRow,
                int32_t step) {
  constexpr long kMax = (1L << (8 * sizeof(Channel))) - 1;
  const int32_t width = out.width;
  std::vector<uint8_t> filled(static_cast<size_t>(width) * kSub);
  std::vector<double> sum(static_cast<size_t>(width) * 3);
  std::vector<int> count(static_cast<size_t>(width));
  std::vector<const RefTile*> row;
  for (int32_t y = firstRow; y < out.height; y += step) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    row.clear();
    for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
      // A coarse test against the tile's bounding box, inclusive at the edges. It may keep a tile
      // that covers nothing here, as Span makes the exact decision.
      if (it->maxY >= y && it->minY <= y + 1 && it->maxX >= 0 && it->minX <= width) row.push_back(&*it);
    }
    for (int j = 0; j < kSub; ++j) {
      const double sy = y + (j + 0.5) / kSub;
      std::fill(filled.begin(), filled.end(), 0);
      // Latest tile first: a subsample it covers is decided.
      for (const RefTile* t : row) {
        for (const Triangle& tri : t->tri) {
          double lo, hi;
          if (!Span(tri, sy, lo, hi)) continue;
          // Subsample columns k with (k + 0.5) / kSub in [lo, hi].
          const double kLo = std::ceil(lo * kSub - 0.5), kHi = std::floor(hi * kSub - 0.5);
          // Limits are clamped while still double, because converting an out-of-range double to an
          // integer is undefined. A span from 1.0 to 2.0 gives columns 16 to 31, exactly the 16 of
          // pixel 1.
          const int64_t first = static_cast<int64_t>(std::max(kLo, 0.0));
          const int64_t last = static_cast<int64_t>(std::min(kHi, static_cast<double>(width) * kSub - 1));
          for (int64_t k = first; k <= last; ++k) {
            uint8_t& f = filled[static_cast<size_t>(k)];
            // Besides hiding earlier tiles, this stops a subsample on the diagonal shared by a
            // tile's two triangles from being counted twice, which would push the count past 256.
            if (f) continue;
            const double sx = (static_cast<double>(k) + 0.5) / kSub;
            const double dx = sx - tri.px, dy = sy - tri.py;
            const double w1 = tri.m11 * dx + tri.m12 * dy, w2 = tri.m21 * dx + tri.m22 * dy;
            const double w0 = 1 - w1 - w2;
            const double u = w0 * tri.u0 + w1 * tri.u1 + w2 * tri.u2;
            const double v = w0 * tri.v0 + w1 * tri.v1 + w2 * tri.v2;
            f = 1;
            const size_t px = static_cast<size_t>(k / kSub);
            Sample(b, *t, u, v, &sum[px * 3]);
            ++count[px];
          }
        }
      }
    }
    for (int32_t x = 0; x < width; ++x) {
      const Channel* under = a.At(x, y);
      Channel* p = out.At(x, y);
      // With 192 subsamples covered at level 200 and 64 uncovered over level 100, the pixel is
      // (38400 + 6400) / 256 = 175.
      const int uncovered = kSub * kSub - count[static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        const double value = (sum[static_cast<size_t>(x) * 3 + c] + uncovered * under[c]) / (kSub * kSub);
        p[c] = static_cast<Channel>(std::clamp(std::lround(value), 0L, kMax));
      }
      p[3] = static_cast<Channel>(kMax);
    }
  }
}

template <typename Channel>
void RenderAt(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
              const std::vector<Tile>& tiles, const raster::ImageViewOf<Channel>& out, int threads) {
  std::vector<RefTile> refTiles;
  for (const Tile& t : tiles) {
    // A tile whose source rectangle reaches outside b is dropped whole, since Sample clamps to the
    // rectangle and not to the image.
    if (t.left >= 0 && t.top >= 0 && t.right <= b.width && t.bottom <= b.height) refTiles.push_back(MakeRefTile(t));
  }
  const int n = std::max(threads, 1);
  std::vector<std::thread> pool;
  // i is captured by value because the loop goes on changing it; the rest is by reference, which
  // holds because the joins below come before refTiles goes away. The calling thread takes the
  // rows starting at 0.
  for (int i = 1; i < n; ++i) pool.emplace_back([&, i] { RenderRows(a, b, refTiles, out, i, n); });
  RenderRows(a, b, refTiles, out, 0, n);
  for (std::thread& t : pool) t.join();
}

template <typename Channel>
ErrorStats CompareAt(const raster::ImageViewOf<Channel>& frame, const raster::ImageViewOf<Channel>& reference) {
  constexpr int kLevels = 1 << (8 * sizeof(Channel));
  std::array<std::vector<uint64_t>, 3> histogram;
  for (auto& h : histogram) h.assign(kLevels, 0);
  for (int32_t y = 0; y < frame.height; ++y) {
    for (int32_t x = 0; x < frame.width; ++x) {
      const Channel* p = frame.At(x, y);
      const Channel* q = reference.At(x, y);
      // The operands are promoted to int, so the difference can be negative before abs, and the
      // result stays below kLevels. Both images are read over the size of frame, so reference must
      // be at least that large.
      for (int c = 0; c < 3; ++c) ++histogram[c][static_cast<size_t>(std::abs(p[c] - q[c]))];
    }
  }
  ErrorStats stats{};
  const uint64_t total = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
  for (int c = 0; c < 3; ++c) {
    uint64_t weighted = 0, seen = 0;
    for (int e = 0; e < kLevels; ++e) weighted += histogram[c][e] * static_cast<uint64_t>(e);
    stats.mean[c] = total ? static_cast<double>(weighted) / static_cast<double>(total) : 0;
    // The smallest error that at least 99.9 % of the samples stay within.
    const uint64_t needed = (total * 999 + 999) / 1000;
    // Needed is rounded up: 1000 samples need 999 within the error, so one may exceed it, while 10
    // samples need all 10. An empty frame needs 0 and stops at error 0.
    for (int e = 0; e < kLevels; ++e) {
      seen += histogram[c][e];
      if (seen >= needed) {
        stats.p999[c] = e;
        break;
      }
    }
  }
  return stats;
}

}  // namespace

void RenderReference(const raster::ImageView& a, const raster::ImageView& b, const std::vector<Tile>& tiles,
                     const raster::ImageView& out, int threads) {
  RenderAt(a, b, tiles, out, threads);
}

void RenderReference(const raster::ImageView16& a, const raster::ImageView16& b, const std::vector<Tile>& tiles,
                     const raster::ImageView16& out, int threads) {
  RenderAt(a, b, tiles, out, threads);
}

ErrorStats CompareFrames(const raster::ImageView& frame, const raster::ImageView& reference) {
  return CompareAt(frame, reference);
}

ErrorStats CompareFrames(const raster::ImageView16& frame, const raster::ImageView16& reference) {
  return CompareAt(frame, reference);
}

}  // namespace bench
