// Draws a source rectangle onto a destination quad.
#pragma once

#include <cstdint>

#include "raster/image.h"

namespace raster {

// A quad corner in 16.16 fixed point: pixel coordinate p is p * 65536, x to
// the right, y downwards.
struct FixedCorner {
  int32_t x;
  int32_t y;
};

// The pixel convention of the whole engine (both samplers follow it):
//
// - Pixel (x, y) covers the square [x, x + 1) x [y, y + 1); its centre is
//   (x + 0.5, y + 0.5). A 16.16 value v is the position v / 65536 exactly.
// - The rectangle's top-left, top-right, bottom-right and bottom-left
//   corners go to quad corners 0 to 3. The quad is cut along its diagonal
//   0-2 into two triangles, (0, 1, 2) and (0, 2, 3), each mapped affinely
//   from the matching half of the rectangle, so any four points work,
//   parallelogram or not. A parallelogram is one map: when corner 3 lies
//   within 4 units of 16.16 (each way) of corner 0 + corner 2 - corner 1,
//   both triangles sample through the map of (0, 1, 2), which takes
//   corner 3 to within that much of the rectangle's.
// - Pixels outside the quad keep their value; nothing outside either image
//   is read or written; an empty rectangle, or one outside the source,
//   draws nothing. Source pixels are taken only from the part of the
//   rectangle inside the source image (edges are clamped there), never
//   from its neighbours.
//
// Nearest, exact in integers:
// - A destination pixel is drawn when its centre (x * 65536 + 32768,
//   y * 65536 + 32768) lies inside a triangle or on its edge, decided
//   exactly by the signs of the integer edge functions of the 16.16
//   corners; the first triangle wins on the shared diagonal. A triangle of
//   zero area in integers (or one whose map overflows doubles) draws
//   nothing.
// - Its source position is the triangle's affine inverse map in 16.16, as
//   the smooth sampler's (level 0): per row computed at the draw's first
//   column and stepped exactly per column. The source pixel is the floor
//   of it, clamped into the rectangle's part inside the source. The pixel
//   is replaced.
//
// Smooth:
// - Coverage is the exact area of the pixel square inside the polygon
//   0-1-2-3 (winding taken as its absolute value, at most 1), rounded to
//   n / 256. A pixel with coverage c / 256 becomes
//   (sample * c + old * (256 - c) + 128) >> 8 per channel, so a fully
//   covered pixel is replaced by its sample. That is a draw on its own, or
//   a pixel's first tile in a DrawList run; the tiles that follow on a
//   pixel partly covered share it by area instead (BandCoverage), so
//   tiles meeting edge to edge leave no seam.
// - The sample is taken at the mapped pixel centre, through the triangle on
//   whose side of the diagonal 0-2 the centre lies (the first on the
//   diagonal). Mapped positions are kept in 16.16; per row they are
//   computed at a fixed anchor column and stepped exactly in integers.
// - The footprint filter: the pixel's footprint in the source is the
//   parallelogram of the two source steps per destination pixel (each step
//   widened to at least one texel). Level L of the rectangle is its 2^L-fold
//   2 x 2 box reduction ((a + b + c + d + 2) >> 2, the last row and column
//   repeated when odd); the first level where the footprint spans at most
//   three texels each way is sampled (at the last level it is narrowed to
//   fit). The weight of each of the 4 x 4 texels from floor(centre - 1.5)
//   is the share of the footprint on the texel's square, for the centre
//   rounded to 1/16 texel, in 1/16384 with exact sums; taps outside the
//   level repeat its edge; a channel is (sum of weight * texel + 8192) >> 14.
//   Unscaled, at texel centres, this is a copy; at unit scale, bilinear.
//   Footprint steps are rounded to 1/256 texel, so neighbouring tiles share
//   one table of weights.
void DrawRectToQuadNearest(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4]);

// How tiles are sampled: nearest, the original's look, or smooth.
enum class Quality { kNearest, kSmooth };

// Draws with the chosen sampling.
void DrawRectToQuad(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality);

// Which code draws. Every choice gives the same bytes; only the speed
// differs. kSimple is the plain path, the reference: every pixel of the
// quad's bounding box on its own, in code of its own (plain.cpp); kSpans
// the portable fast path: exact row spans, interior runs and row copies;
// kSimd adds the vector kernels (x86/, AVX2 and SSE2) where the engine is
// built with them (x86-64, unless TARVO_PORTABLE=ON) and the processor has
// AVX2. A draw's path is chosen when it is prepared. The environment
// variable TARVO_RASTER_PATHS=simple|spans|simd picks the starting value;
// the default is the fastest there is.
enum class Paths { kSimple, kSpans, kSimd };
Paths CurrentPaths();
void SetPaths(Paths paths);  // clamps kSimd to what the processor supports

}  // namespace raster
