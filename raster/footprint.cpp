// Footprint filters: the weights with which a pixel takes the 4 x 4 texels
// around its mapped centre, for each position of that centre within a
// texel. The weight of a texel is the share of the pixel's footprint (the
// parallelogram of the two source steps) that lies on the texel's square,
// so a filtered pixel is the area average of the source over the
// footprint, as if the pixel were supersampled without end.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

struct Point {
  double x, y;
};

// Area of the unit square at (cx, cy) inside the convex polygon p (corners
// in order, n of them).
double SquareInside(const Point* p, int n, double cx, double cy) {
  Point poly[12] = {{cx, cy}, {cx + 1, cy}, {cx + 1, cy + 1}, {cx, cy + 1}};
  int count = 4;
  double orientation = 0;
  for (int i = 0; i < n; ++i) orientation += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
  for (int i = 0; i < n && count > 0; ++i) {
    const Point a = p[i], b = p[(i + 1) % n];
    auto side = [&](Point q) { return ((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x)) * orientation; };
    Point out[12];
    int kept = 0;
    for (int k = 0; k < count; ++k) {
      const Point q = poly[k], r = poly[(k + 1) % count];
      const double sq = side(q), sr = side(r);
      if (sq >= 0) out[kept++] = q;
      if ((sq >= 0) != (sr >= 0) && kept < 12) {
        const double t = sq / (sq - sr);
        out[kept++] = {q.x + t * (r.x - q.x), q.y + t * (r.y - q.y)};
      }
    }
    std::copy(out, out + kept, poly);
    count = kept;
  }
  double area = 0;
  for (int k = 0; k < count; ++k) area += poly[k].x * poly[(k + 1) % count].y - poly[(k + 1) % count].x * poly[k].y;
  return std::fabs(area) * 0.5;
}

std::shared_ptr<const FootprintTable> Build(const std::array<int32_t, 4>& key) {
  auto table = std::make_shared<FootprintTable>();
  const Point e1{key[0] / 256.0, key[1] / 256.0}, e2{key[2] / 256.0, key[3] / 256.0};
  const double area = std::fabs(e1.x * e2.y - e2.x * e1.y);
  for (int pv = 0; pv < kPhases; ++pv) {
    for (int pu = 0; pu < kPhases; ++pu) {
      // The centre sits 1.5 + phase / kPhases texels from the first tap.
      const Point c{1.5 + double(pu) / kPhases, 1.5 + double(pv) / kPhases};
      const Point corners[4] = {{c.x - 0.5 * e1.x - 0.5 * e2.x, c.y - 0.5 * e1.y - 0.5 * e2.y},
                                {c.x + 0.5 * e1.x - 0.5 * e2.x, c.y + 0.5 * e1.y - 0.5 * e2.y},
                                {c.x + 0.5 * e1.x + 0.5 * e2.x, c.y + 0.5 * e1.y + 0.5 * e2.y},
                                {c.x - 0.5 * e1.x + 0.5 * e2.x, c.y - 0.5 * e1.y + 0.5 * e2.y}};
      int16_t* w = table->weights[pv * kPhases + pu];
      int total = 0, largest = 0;
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
          const int value = static_cast<int>(std::floor(SquareInside(corners, 4, k, r) / area * 16384.0 + 0.5));
          w[4 * r + k] = static_cast<int16_t>(value);
          total += value;
          if (value > w[largest]) largest = 4 * r + k;
        }
      }
      w[largest] = static_cast<int16_t>(w[largest] + 16384 - total);  // exact sum
      // The vector kernel's layout: per row, the pairs (k0, k1) four times,
      // then (k2, k3) four times.
      for (int r = 0; r < 4; ++r) {
        int16_t* lanes = table->lanes[pv * kPhases + pu][r];
        for (int c = 0; c < 4; ++c) {
          lanes[2 * c] = w[4 * r], lanes[2 * c + 1] = w[4 * r + 1];
          lanes[8 + 2 * c] = w[4 * r + 2], lanes[8 + 2 * c + 1] = w[4 * r + 3];
        }
      }
    }
  }
  return table;
}

}  // namespace

std::shared_ptr<const FootprintTable> Footprint(double dudx, double dvdx, double dudy, double dvdy) {
  // Steps shorter than a texel are widened to one, so that a tile at its
  // own size or larger is filtered like bilinear; footprints wider than
  // three texels are narrowed to fit the 4 x 4 taps.
  double e[2][2] = {{dudx, dvdx}, {dudy, dvdy}};
  for (int i = 0; i < 2; ++i) {
    const double length = std::hypot(e[i][0], e[i][1]);
    if (!(length >= 1.0)) {
      if (length > 0.0) {
        e[i][0] /= length, e[i][1] /= length;
      } else {
        e[i][0] = i == 0 ? 1.0 : 0.0, e[i][1] = i == 0 ? 0.0 : 1.0;
      }
    }
  }
  const double ext = std::max(std::fabs(e[0][0]) + std::fabs(e[1][0]), std::fabs(e[0][1]) + std::fabs(e[1][1]));
  const double shrink = ext > 3.0 ? 3.0 / ext : 1.0;
  std::array<int32_t, 4> key;
  for (int i = 0; i < 4; ++i) key[i] = static_cast<int32_t>(std::floor(e[i / 2][i % 2] * shrink * 256.0 + 0.5));
  // Keep the quantised footprint inside the taps and off a line.
  for (int i = 0; i < 4; ++i) key[i] = std::clamp(key[i], -768, 768);
  if (int64_t{key[0]} * key[3] - int64_t{key[1]} * key[2] == 0) key = {256, 0, 0, 256};
  while (std::abs(key[0]) + std::abs(key[2]) > 768 || std::abs(key[1]) + std::abs(key[3]) > 768) {
    for (int32_t& k : key) k = k * 15 / 16;
  }

  static std::mutex mutex;
  static std::map<std::array<int32_t, 4>, std::shared_ptr<const FootprintTable>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= 256) cache.clear();
  return cache[key] = Build(key);
}

}  // namespace raster::detail
