// The nearest sampler's fast rows, in integers: each triangle's span of the
// row, or for a strictly convex quad sampled through one map the quad's (a
// guess from each edge's slope, corrected by the exact edge test, so it
// holds exactly the pixels whose centres the plain path finds inside),
// filled by a row copy or a tight loop. The vector path
// (x86/nearest_avx2.cpp, wasm/kernels_simd128.cpp) fills the same spans
// with its kernel.
#include <algorithm>
#include <cstring>

#include "raster/nearest_rows.h"

namespace raster::detail {

void DrawNearestRowsSpans(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*) {
  DrawNearestRuns(d, rowBegin, rowEnd, [](const NearestRun&, uint8_t*, int32_t) { return false; });
}

}  // namespace raster::detail
