// The nearest sampler, row by row, in integers. Whether a pixel is drawn is
// decided by exact edge functions of the 16.16 corners; its source position
// is the row's anchor stepped per column. The plain path tests every pixel
// of the bounding box; the fast paths find each triangle's span of the row,
// or for a strictly convex quad sampled through one map the quad's (a
// guess from each edge's slope, corrected by the same exact test, so it
// holds exactly the pixels the plain path draws), and fill it by a row
// copy, a tight loop or the vector kernel.
#include <algorithm>
#include <cstring>

#include "raster/nearest_rows.h"

namespace raster::detail {

void DrawNearestRows(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, Paths paths) {
  if (paths == Paths::kSimd) return DrawNearestRowsAvx2(d, rowBegin, rowEnd);
  const Level source = NearestSource(d);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    if (paths == Paths::kSimple) {
      // Every pixel of the box: the first triangle holding its centre
      // gives its source pixel.
      int64_t u[2] = {0, 0}, v[2] = {0, 0};
      for (int t = 0; t < 2; ++t) {
        if (d.halves[t].drawn) RowAnchor(d, d.maps[t], y, u[t], v[t]);
      }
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
    NearestRowRuns row;
    NearestRow(d, source, y, row);
    for (int i = 0; i < row.count; ++i) {
      const NearestRun& run = row.runs[i];
      if (NearestCopy(run, row.out[i], row.n[i])) continue;
      NearestPlainRun(run, row.out[i], row.n[i]);
    }
  }
}

}  // namespace raster::detail
