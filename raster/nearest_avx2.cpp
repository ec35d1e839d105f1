// The nearest sampler's AVX2 kernel: eight positions a step in 32-bit
// lanes, floored, clamped into the source part and turned into byte
// offsets, then eight plain loads and stores. It carries the target
// attribute and runs only after HasAvx2() said yes.
#include <immintrin.h>

#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

struct Bounds {
  __m256i zero, maxU, maxV, stride;
};

// The byte offsets of the source pixels of eight 16.16 positions u, v:
// floored and clamped into the source part.
__attribute__((target("avx2"), always_inline)) inline __m256i Offsets(__m256i u, __m256i v, const Bounds& b) {
  const __m256i iu = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(u, 16), b.zero), b.maxU);
  const __m256i iv = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(v, 16), b.zero), b.maxV);
  return _mm256_add_epi32(_mm256_mullo_epi32(iv, b.stride), _mm256_slli_epi32(iu, 2));
}

}  // namespace

__attribute__((target("avx2"))) int32_t NearestRunAvx2(const NearestRun& run, uint8_t* out, int32_t n) {
  if (n <= 0) return 0;
  const Level& lv = run.source;
  // Byte offsets in the source part, and every position of the run, fit
  // in 32-bit lanes (positions move monotonically, so the ends tell).
  if (lv.stride < 0 || (lv.height - 1) * lv.stride + int64_t{lv.width} * 4 >= (int64_t{1} << 31)) return 0;
  constexpr int64_t kLimit = int64_t{1} << 31;
  auto fits = [&](int64_t x) { return x > -kLimit && x < kLimit; };
  const int64_t last = n - 1;
  if (!fits(run.u) || !fits(run.v) || !fits(run.u + last * run.stepU) || !fits(run.v + last * run.stepV) ||
      !fits(8 * run.stepU) || !fits(8 * run.stepV)) {
    return 0;
  }
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i u = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(run.u)),
                               _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(run.stepU))));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(run.v)),
                               _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(run.stepV))));
  const __m256i stepU = _mm256_set1_epi32(static_cast<int32_t>(8 * run.stepU));
  const __m256i stepV = _mm256_set1_epi32(static_cast<int32_t>(8 * run.stepV));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxU = _mm256_set1_epi32(lv.width - 1), maxV = _mm256_set1_epi32(lv.height - 1);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(lv.stride));
  // Lanes past the end hold positions off the run, clamped like the rest;
  // they are not used.
  const Bounds bounds{zero, maxU, maxV, stride};
  for (int32_t i = 0; i < n; i += 8) {
    // Plain loads: this beats a gather on some processors.
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), Offsets(u, v, bounds));
    u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV);
    uint8_t* to = out + 4 * i;
    if (n - i >= 8) {
      for (int k = 0; k < 8; ++k) std::memcpy(to + 4 * k, lv.pixels + at[k], 4);
    } else {
      for (int k = 0; k < n - i; ++k) std::memcpy(to + 4 * k, lv.pixels + at[k], 4);
    }
  }
  return n;
}

}  // namespace raster::detail
