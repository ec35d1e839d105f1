// Draws a source rectangle onto a destination quad.
#pragma once

#include <cstdint>

#include "raster/image.h"
#include "raster/pixel_convention.h"

namespace raster {

// A quad corner in 16.16 fixed point: pixel coordinate p is p * 65536, x to
// the right, y downwards.
struct FixedCorner {
  int32_t x;
  int32_t y;
};

// Draws with nearest sampling, as the pixel convention (pixel_convention.h)
// says.
void DrawRectToQuadNearest(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4]);
void DrawRectToQuadNearest(const ConstImageView16& src, PixelRect rect, const ImageView16& dst,
                           const FixedCorner quad[4]);

// How tiles are sampled: nearest, the original's look, or smooth.
enum class Quality { kNearest, kSmooth };

// Draws with the chosen sampling, at either depth (source and destination
// of one).
void DrawRectToQuad(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality);
void DrawRectToQuad(const ConstImageView16& src, PixelRect rect, const ImageView16& dst, const FixedCorner quad[4],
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
