// Inside the pixel engine: what the AVX2 kernels share. Included only by
// files whose functions carry the avx2 target attribute.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "raster/prepared_draw.h"

namespace raster::detail {

// Byte offsets of a level's pixels (of pixelBytes each) fit in 32-bit
// lanes.
inline bool OffsetsFit(const Level& lv, int64_t pixelBytes = 4) {
  return lv.stride >= 0 && (lv.height - 1) * lv.stride + int64_t{lv.width} * pixelBytes < (int64_t{1} << 31);
}

// Eight consecutive 16.16 positions of a run in 32-bit lanes, and the step
// to the next eight; exact when every position and step fits 32 bits.
struct LanePositions {
  __m256i u, v, stepU, stepV;
};
__attribute__((target("avx2"), always_inline)) inline LanePositions LanesOf(int64_t u, int64_t v, int64_t stepU,
                                                                            int64_t stepV) {
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return {_mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(u)),
                           _mm256_mullo_epi32(iota, _mm256_set1_epi32(static_cast<int32_t>(stepU)))),
          _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(v)),
                           _mm256_mullo_epi32(iota, _mm256_set1_epi32(static_cast<int32_t>(stepV)))),
          _mm256_set1_epi32(static_cast<int32_t>(8 * stepU)), _mm256_set1_epi32(static_cast<int32_t>(8 * stepV))};
}

}  // namespace raster::detail
