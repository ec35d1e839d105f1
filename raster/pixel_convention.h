// The pixel convention of the whole engine, in code: the units, centres,
// biases and roundings that the scalar code (plain, spans) and the vector
// kernels alike spell with these names, and the comment that says what
// they mean.
#pragma once

#include <cstdint>

namespace raster {

// The pixel convention of the whole engine (both samplers follow it):
//
// - Colour is premultiplied (raster/premultiplied.h converts at the
//   engine's edges): every mix below, of texels, levels and coverage,
//   treats the four channels alike, which is right only so.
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
//
// In numbers:
//
// 16.16 fixed point: one pixel (or texel) is kFixedOne; a pixel's centre
// lies kFixedHalf past its corner; the pixel holding a position is its
// floor, position >> kFixedShift.
constexpr int kFixedShift = 16;
constexpr int64_t kFixedOne = int64_t{1} << kFixedShift;
constexpr int64_t kFixedHalf = kFixedOne / 2;
// The 16.16 value of the centre of pixel column or row p.
constexpr int64_t PixelCentre(int64_t p) { return p * kFixedOne + kFixedHalf; }
// A 16.16 value as a position in pixels (exact).
constexpr double ToPixels(int64_t v) { return static_cast<double>(v) / static_cast<double>(kFixedOne); }

// Smooth coverage: n / kCoverageOne, the area rounded half up; the blend
// (sample * c + old * (kCoverageOne - c) + kCoverageHalf) >> kCoverageShift.
constexpr int kCoverageShift = 8;
constexpr int32_t kCoverageOne = 1 << kCoverageShift;
constexpr int32_t kCoverageHalf = kCoverageOne / 2;

// The footprint filter: the centre's phase within its texel in 1/kPhases
// (kPhaseShift bits of 16.16 dropped, rounded to nearest by half a phase),
// the first of its 4 x 4 taps at floor(centre - 1.5); both at once as
// (position + kFilterOriginBias) >> kPhaseShift, whose low 4 bits are the
// phase and the rest the first tap. Weights sum to kWeightOne; a channel is
// (sum + kWeightHalf) >> kWeightShift.
constexpr int kPhases = 16;
constexpr int kPhaseShift = kFixedShift - 4;
static_assert(kPhases == 1 << (kFixedShift - kPhaseShift), "a phase is what the shift drops");
constexpr int64_t kFilterOriginBias = -3 * kFixedHalf + (int64_t{1} << kPhaseShift) / 2;
constexpr int kWeightShift = 14;
constexpr int32_t kWeightOne = 1 << kWeightShift;
constexpr int32_t kWeightHalf = kWeightOne / 2;

// A reduced level's texel: the 2 x 2 box, (a + b + c + d + kBoxHalf) >> 2.
constexpr int32_t kBoxHalf = 2;

}  // namespace raster
