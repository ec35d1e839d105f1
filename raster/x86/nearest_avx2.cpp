// The nearest sampler's AVX2 kernel: eight positions a step in 32-bit
// lanes, floored, clamped into the source part and turned into byte
// offsets, then eight plain loads and stores of pixels of either depth. It
// carries the target attribute and runs only after HasAvx2() said yes.
#include <immintrin.h>

#include <cstring>

#include "raster/x86/lanes_avx2.h"
#include "raster/nearest_rows.h"
#include "raster/x86/x86.h"

namespace raster::detail {
namespace {

struct Bounds {
  __m256i zero, maxU, maxV, stride;
};

// The byte offsets of the source pixels of eight 16.16 positions u, v:
// floored and clamped into the source part; pixels are 1 << kPixelShift
// bytes.
template <int kPixelShift>
__attribute__((target("avx2"), always_inline)) inline __m256i Offsets(__m256i u, __m256i v, const Bounds& b) {
  const __m256i iu = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(u, kFixedShift), b.zero), b.maxU);
  const __m256i iv = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(v, kFixedShift), b.zero), b.maxV);
  return _mm256_add_epi32(_mm256_mullo_epi32(iv, b.stride), _mm256_slli_epi32(iu, kPixelShift));
}

// The eight lanes as four pairs, lane 2k in the low half of pair k: taken
// out through registers, since reading lanes back from a vector stored to
// memory stalls.
__attribute__((target("avx2"), always_inline)) inline void Pairs(__m256i lanes, uint64_t pairs[4]) {
  const __m128i lo = _mm256_castsi256_si128(lanes), hi = _mm256_extracti128_si256(lanes, 1);
  pairs[0] = static_cast<uint64_t>(_mm_cvtsi128_si64(lo)), pairs[1] = static_cast<uint64_t>(_mm_extract_epi64(lo, 1));
  pairs[2] = static_cast<uint64_t>(_mm_cvtsi128_si64(hi)), pairs[3] = static_cast<uint64_t>(_mm_extract_epi64(hi, 1));
}

// Writes the n pixels of a run, exactly as NearestTexel does, eight at a
// time; false when the positions or the source's byte offsets do not fit
// the vector lanes.
template <typename P>
__attribute__((target("avx2"), always_inline)) inline bool RunAvx2(const NearestRun& run, uint8_t* out, int32_t n) {
  constexpr int kPixelShift = sizeof(typename P::Channel) == 1 ? 2 : 3;
  constexpr size_t kBytes = size_t{1} << kPixelShift;
  if (n <= 0) return true;
  const Level& lv = run.source;
  // Byte offsets in the source part, and every position of the run, fit
  // in 32-bit lanes (positions move monotonically, so the ends tell).
  if (!OffsetsFit(lv, kBytes)) return false;
  constexpr int64_t kLimit = int64_t{1} << 31;
  auto fits = [&](int64_t x) { return x > -kLimit && x < kLimit; };
  const int64_t last = n - 1;
  if (!fits(run.u) || !fits(run.v) || !fits(run.u + last * run.stepU) || !fits(run.v + last * run.stepV) ||
      !fits(8 * run.stepU) || !fits(8 * run.stepV)) {
    return false;
  }
  LanePositions lanes = LanesOf(run.u, run.v, run.stepU, run.stepV);
  __m256i& u = lanes.u;
  __m256i& v = lanes.v;
  const __m256i stepU = lanes.stepU, stepV = lanes.stepV;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxU = _mm256_set1_epi32(lv.width - 1), maxV = _mm256_set1_epi32(lv.height - 1);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(lv.stride));
  // Lanes past the end hold positions off the run, clamped like the rest;
  // they are not used.
  const Bounds bounds{zero, maxU, maxV, stride};
  const uint8_t* pixels = lv.pixels;
  // Fetching ahead: the lines under the same pixels a few rows down, at
  // the byte offset of that step from each pixel's own (a hint: the
  // address need not lie in the source).
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(pixels) +
                          static_cast<uintptr_t>((run.aheadV >> 16) * lv.stride + (run.aheadU >> 16) * int64_t{kBytes});
  const bool prefetch = run.aheadU != 0 || run.aheadV != 0;
  for (int32_t i = 0; i < n; i += 8) {
    uint64_t at[4];
    Pairs(Offsets<kPixelShift>(u, v, bounds), at);
    if (prefetch) {
      for (uint64_t pair : at) _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<uint32_t>(pair)), _MM_HINT_T0);
    }
    u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV);
    uint8_t* to = out + kBytes * i;
    if (n - i >= 8) {
      for (int k = 0; k < 4; ++k) {
        std::memcpy(to + 2 * kBytes * k, pixels + static_cast<uint32_t>(at[k]), kBytes);
        std::memcpy(to + 2 * kBytes * k + kBytes, pixels + (at[k] >> 32), kBytes);
      }
    } else {
      for (int k = 0; k < n - i; ++k) {
        const uint64_t pair = at[k >> 1];
        std::memcpy(to + kBytes * k, pixels + (k & 1 ? pair >> 32 : static_cast<uint32_t>(pair)), kBytes);
      }
    }
  }
  return true;
}

}  // namespace

template <typename P>
__attribute__((target("avx2"))) void DrawNearestRowsAvx2(const PreparedDraw& d, int32_t rowBegin, int32_t rowEnd,
                                                         RowScratch&, BandCoverage*) {
  const Level source = NearestSource(d);
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    NearestRowRuns row;
    NearestRow(d, source, y, row);
    for (int i = 0; i < row.count; ++i) {
      const NearestRun& run = row.runs[i];
      if (NearestCopy<P>(run, row.out[i], row.n[i]) || RunAvx2<P>(run, row.out[i], row.n[i])) continue;
      NearestPlainRun<P>(run, row.out[i], row.n[i]);
    }
  }
}

template void DrawNearestRowsAvx2<Pixel8>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);
template void DrawNearestRowsAvx2<Pixel16>(const PreparedDraw&, int32_t, int32_t, RowScratch&, BandCoverage*);

}  // namespace raster::detail
