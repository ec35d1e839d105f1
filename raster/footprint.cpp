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

std::shared_ptr<const FootprintTable> Build(const std::array<int32_t, 4>& key) {
  auto table = std::make_shared<FootprintTable>();
  const double e1u = key[0] / 256.0, e1v = key[1] / 256.0, e2u = key[2] / 256.0, e2v = key[3] / 256.0;
  const double area = std::fabs(e1u * e2v - e2u * e1v);
  for (int pv = 0; pv < kPhases; ++pv) {
    for (int pu = 0; pu < kPhases; ++pu) {
      // The centre sits 1.5 + phase / kPhases texels from the first tap.
      const double cx = 1.5 + double(pu) / kPhases, cy = 1.5 + double(pv) / kPhases;
      const double corners[4][2] = {{cx - 0.5 * e1u - 0.5 * e2u, cy - 0.5 * e1v - 0.5 * e2v},
                                    {cx + 0.5 * e1u - 0.5 * e2u, cy + 0.5 * e1v - 0.5 * e2v},
                                    {cx + 0.5 * e1u + 0.5 * e2u, cy + 0.5 * e1v + 0.5 * e2v},
                                    {cx - 0.5 * e1u + 0.5 * e2u, cy - 0.5 * e1v + 0.5 * e2v}};
      double areas[16];
      CellAreas(corners, 4, 4, 4, areas);
      int16_t* w = table->weights[pv * kPhases + pu];
      int total = 0, largest = 0;
      for (int k = 0; k < 16; ++k) {
        const int value = static_cast<int>(std::floor(areas[k] / area * 16384.0 + 0.5));
        w[k] = static_cast<int16_t>(value);
        total += value;
        if (value > w[largest]) largest = k;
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
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  // Built outside the lock, so that tiles of different footprints build
  // at once; a table depends on its key alone, so a race only wastes work.
  std::shared_ptr<const FootprintTable> table = Build(key);
  std::lock_guard<std::mutex> lock(mutex);
  if (cache.size() >= 256) cache.clear();
  return cache.emplace(key, std::move(table)).first->second;
}

}  // namespace raster::detail
