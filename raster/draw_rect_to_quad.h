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

// Nearest sampling. The rectangle's top-left, top-right, bottom-right and
// bottom-left corners go to corners 0 to 3. The quad is cut along its
// diagonal 0-2 into two triangles, each mapped affinely from the matching
// half of the rectangle, so any four points work, parallelogram or not.
//
// Pixel convention: pixel (x, y) covers [x, x + 1) x [y, y + 1) and its centre
// is (x + 0.5, y + 0.5). A destination pixel is drawn when its centre lies
// inside a triangle or on its edge (the first triangle wins on the shared
// diagonal) and takes the source pixel whose square holds the mapped centre,
// clamped into the rectangle. Pixels outside the quad keep their value;
// nothing outside either image is read or written; an empty rectangle, or
// one outside the source, draws nothing.
void DrawRectToQuadNearest(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4]);

// How tiles are sampled: nearest, the original's look, or smooth.
enum class Quality { kNearest, kSmooth };

// Draws with the chosen sampling. (The smooth sampler is still to come; it
// draws nearest for now.)
void DrawRectToQuad(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality);

}  // namespace raster
