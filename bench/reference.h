// A 16 x 16 supersampled render of one frame, the yardstick for how smooth
// a method's frame is, and the error of a frame against it.
#pragma once

#include <array>
#include <vector>

#include "bench/workload.h"
#include "raster/image.h"

namespace bench {

// Renders the frame: A, with every tile of b drawn over it in order, into
// out (same size as a). Each destination pixel gets 16 x 16 subsamples at
// the centres of a regular grid; a subsample inside a tile's quad (the
// triangles 0-1-2 and 0-2-3, each mapped affinely from the matching half of
// the rectangle) is mapped to the source and takes the texel whose square
// holds it, clamped to the tile's rectangle, so each pixel averages the
// tile's texel squares over its footprint, with hard tile edges. The last
// tile covering a subsample decides it; uncovered subsamples are A's pixel.
// The pixel is the mean of its 256 subsamples, rounded to the nearest
// level. Runs on up to threads threads; the result does not depend on how
// many. At 16 bits the same, rounded to the nearest of 65536 levels.
void RenderReference(const raster::ImageView& a, const raster::ImageView& b, const std::vector<Tile>& tiles,
                     const raster::ImageView& out, int threads);
void RenderReference(const raster::ImageView16& a, const raster::ImageView16& b, const std::vector<Tile>& tiles,
                     const raster::ImageView16& out, int threads);

// Absolute error of a frame against the reference, per channel R, G, B, in
// levels of the depth (of 255, or of 65535 at 16 bits).
struct ErrorStats {
  std::array<double, 3> mean;  // mean absolute error
  std::array<int, 3> p999;     // 99.9th percentile of the absolute error
};
ErrorStats CompareFrames(const raster::ImageView& frame, const raster::ImageView& reference);
ErrorStats CompareFrames(const raster::ImageView16& frame, const raster::ImageView16& reference);

}  // namespace bench
