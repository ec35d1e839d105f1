// WebAssembly SIMD128 kernels: the same integer arithmetic as the scalar
// code, a pixel's sixteen taps or four positions at a time. Built with
// -msimd128 (this file alone); a program holding them runs only where the
// engine has SIMD128, as every current browser and node have, so they are
// the vector path of every WebAssembly build that has them (TARVO_WASM_SIMD).
#include <wasm_simd128.h>

#include <algorithm>
#include <cstring>

#include "raster/nearest_rows.h"
#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

// The bytes of four texels reordered so that each channel of texels 0 and
// 1, then of texels 2 and 3, lie side by side, as FootprintTable::lanes
// lays out their weights (and as the dot product takes them).
inline v128_t Paired(v128_t texels) {
  return wasm_i8x16_shuffle(texels, texels, 0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
}

// One pixel whose taps all lie inside the level, from its first tap row
// (iu, iv) and the weights of its phase, over kRows rows (3 where the
// table's weights lie on three rows, the fourth weighing nothing): per
// channel the sum of texel times weight over the taps, then
// (sum + kWeightHalf) >> kWeightShift, as SmoothSample. The sums are exact
// in 32 bits (weights sum to kWeightOne).
template <int kRows>
inline void SampleInside(const Level& lv, const int16_t (*lanes)[16], int32_t iu, int32_t iv, uint8_t* out) {
  const uint8_t* row = lv.pixels + iv * lv.stride + 4 * static_cast<ptrdiff_t>(iu);
  v128_t sum = wasm_i32x4_splat(0);
  for (int r = 0; r < kRows; ++r, row += lv.stride) {
    const v128_t texels = Paired(wasm_v128_load(row));
    const v128_t w01 = wasm_v128_load(lanes[r]), w23 = wasm_v128_load(lanes[r] + 8);
    sum = wasm_i32x4_add(sum, wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(texels), w01));
    sum = wasm_i32x4_add(sum, wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(texels), w23));
  }
  const v128_t value = wasm_i32x4_shr(wasm_i32x4_add(sum, wasm_i32x4_splat(kWeightHalf)), kWeightShift);
  const v128_t words = wasm_i16x8_narrow_i32x4(value, value);
  const uint32_t pixel = wasm_u32x4_extract_lane(wasm_u8x16_narrow_i16x8(words, words), 0);
  std::memcpy(out, &pixel, 4);
}

// A fully covered smooth run: pixels whose taps lie inside the level go
// through SampleInside, the others (taps clamped at an edge) through
// SmoothSample itself. Positions stay 64-bit, stepped exactly as the
// scalar run steps them.
bool SmoothRunSimd128(const SmoothRun& run, uint8_t* out, int32_t n) {
  const Level& lv = *run.level;
  const FootprintTable& filter = *run.filter;
  int64_t u = run.u, v = run.v;
  for (int32_t i = 0; i < n; ++i, u += run.stepU, v += run.stepV) {
    int32_t iu, iv, pu, pv;
    FilterOrigin(u >> run.shift, iu, pu), FilterOrigin(v >> run.shift, iv, pv);
    const int16_t(*lanes)[16] = filter.lanes[pv * kPhases + pu];
    if (iu < 0 || iu > lv.width - 4) {
      SmoothSample(run, u, v, out + 4 * i);
    } else if (filter.threeRows) {
      // Rows 1 to 3 from the lower phases on, else rows 0 to 2.
      const int32_t lower = pv >= filter.lowerFrom ? 1 : 0;
      if (iv + lower >= 0 && iv + lower <= lv.height - 3) {
        SampleInside<3>(lv, lanes + lower, iu, iv + lower, out + 4 * i);
      } else {
        SmoothSample(run, u, v, out + 4 * i);
      }
    } else if (iv >= 0 && iv <= lv.height - 4) {
      SampleInside<4>(lv, lanes, iu, iv, out + 4 * i);
    } else {
      SmoothSample(run, u, v, out + 4 * i);
    }
  }
  return true;
}

// Two reduced pixels from four of each of two rows: rows summed in 16
// bits, each pixel with its right neighbour, (sum + kBoxHalf) >> 2.
inline uint64_t MipPair(const uint8_t* a, const uint8_t* b) {
  const v128_t ra = wasm_v128_load(a), rb = wasm_v128_load(b);
  const v128_t lo = wasm_i16x8_add(wasm_u16x8_extend_low_u8x16(ra), wasm_u16x8_extend_low_u8x16(rb));    // 0 1
  const v128_t hi = wasm_i16x8_add(wasm_u16x8_extend_high_u8x16(ra), wasm_u16x8_extend_high_u8x16(rb));  // 2 3
  // Pixel 0 + 1 in the low half of the first, 2 + 3 in that of the second.
  const v128_t left = wasm_i64x2_shuffle(lo, hi, 0, 2), right = wasm_i64x2_shuffle(lo, hi, 1, 3);
  const v128_t sums = wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_add(left, right), wasm_i16x8_splat(kBoxHalf)), 2);
  return wasm_u64x2_extract_lane(wasm_u8x16_narrow_i16x8(sums, sums), 0);
}

int32_t MipRowSimd128(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t pairs) {
  int32_t x = 0;
  for (; x + 2 <= pairs; x += 2) {
    const uint64_t two = MipPair(r0 + 8 * x, r1 + 8 * x);
    std::memcpy(out + 4 * x, &two, 8);
  }
  return x;
}

// Writes the n pixels of a nearest run, exactly as NearestTexel does, four
// at a time: positions in 32-bit lanes, floored, clamped into the source
// part and turned into byte offsets, then four plain loads and stores.
// False when the positions or the source's byte offsets do not fit.
bool NearestRunSimd128(const NearestRun& run, uint8_t* out, int32_t n) {
  if (n <= 0) return true;
  const Level& lv = run.source;
  if (lv.stride < 0 || (lv.height - 1) * lv.stride + int64_t{lv.width} * 4 >= (int64_t{1} << 31)) return false;
  constexpr int64_t kLimit = int64_t{1} << 31;
  auto fits = [&](int64_t x) { return x > -kLimit && x < kLimit; };
  const int64_t last = n - 1;
  if (!fits(run.u) || !fits(run.v) || !fits(run.u + last * run.stepU) || !fits(run.v + last * run.stepV) ||
      !fits(4 * run.stepU) || !fits(4 * run.stepV)) {
    return false;
  }
  const auto u0 = static_cast<int32_t>(run.u), v0 = static_cast<int32_t>(run.v);
  const auto su = static_cast<int32_t>(run.stepU), sv = static_cast<int32_t>(run.stepV);
  // Every position of the run fits 32 bits and the run moves monotonically,
  // so 32-bit lane arithmetic is exact (lanes past the end are not used).
  v128_t u = wasm_i32x4_make(u0, u0 + su, u0 + 2 * su, u0 + 3 * su);
  v128_t v = wasm_i32x4_make(v0, v0 + sv, v0 + 2 * sv, v0 + 3 * sv);
  const v128_t stepU = wasm_i32x4_splat(4 * su), stepV = wasm_i32x4_splat(4 * sv);
  const v128_t zero = wasm_i32x4_splat(0), maxU = wasm_i32x4_splat(lv.width - 1), maxV = wasm_i32x4_splat(lv.height - 1);
  const v128_t stride = wasm_i32x4_splat(static_cast<int32_t>(lv.stride));
  const uint8_t* pixels = lv.pixels;
  for (int32_t i = 0; i < n; i += 4) {
    const v128_t iu = wasm_i32x4_min(wasm_i32x4_max(wasm_i32x4_shr(u, kFixedShift), zero), maxU);
    const v128_t iv = wasm_i32x4_min(wasm_i32x4_max(wasm_i32x4_shr(v, kFixedShift), zero), maxV);
    const v128_t at = wasm_i32x4_add(wasm_i32x4_mul(iv, stride), wasm_i32x4_shl(iu, 2));
    u = wasm_i32x4_add(u, stepU), v = wasm_i32x4_add(v, stepV);
    const uint32_t offsets[4] = {wasm_u32x4_extract_lane(at, 0), wasm_u32x4_extract_lane(at, 1),
                                 wasm_u32x4_extract_lane(at, 2), wasm_u32x4_extract_lane(at, 3)};
    const int32_t count = std::min<int32_t>(4, n - i);
    for (int32_t k = 0; k < count; ++k) std::memcpy(out + 4 * (i + k), pixels + offsets[k], 4);
  }
  return true;
}

void DrawNearestRowsSimd128(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*) {
  DrawNearestRuns(d, rowBegin, rowEnd, NearestRunSimd128);
}

void CopyBytes(uint8_t* dst, const uint8_t* src, size_t n) { std::memcpy(dst, src, n); }

}  // namespace

const Kernels* VectorKernels() {
  static const Kernels kernels{DrawNearestRowsSimd128, DrawSmoothRowsVector, SmoothRunSimd128, MipRowSimd128, CopyBytes};
  return &kernels;
}

}  // namespace raster::detail
