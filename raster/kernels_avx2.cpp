// AVX2 kernels: the same integer and double arithmetic as the scalar code,
// eight or four pixels at a time. Each function carries the target
// attribute, so the rest of the engine stays baseline x86-64 and these run
// only after HasAvx2() said yes.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "raster/prepared_draw.h"

namespace raster::detail {
namespace {

// Byte offsets of a level's pixels fit in 32-bit lanes.
bool OffsetsFit(const Level& lv) {
  // The sum is the offset just past the last row's last pixel, worked out in 64 bits. With a
  // stride of 131072 and a width of 32768, 16383 rows pass, while 16384 rows reach exactly 2^31
  // and fail.
  return lv.stride >= 0 && (lv.height - 1) * lv.stride + int64_t{lv.width} * 4 < (int64_t{1} << 31);
}

}  // namespace

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Filters pixel by pixel, the vector work being the 4 x 4 taps of one pixel. Each position is
// computed from the run's start, not accumulated. It returns true for every run, since pixels near
// an edge are handled here too.
__attribute__((target("avx2"))) bool SmoothRunAvx2(const SmoothRun& run, uint8_t* out, int32_t n) {
  const Level& lv = *run.level;
  // Texels 0 and 1, then 2 and 3, channel by channel.
  const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i round = _mm_set1_epi32(8192);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t u = run.u + i * run.stepU, v = run.v + i * run.stepV;
    int32_t iu, iv, pu, pv;
    FilterOrigin(u >> run.shift, iu, pu), FilterOrigin(v >> run.shift, iv, pv);
    // All 16 taps must lie inside the level, so the 16-byte loads below read exactly four texels a
    // row. A level under 4 texels wide or high takes this branch for every pixel.
    if (iu < 0 || iu > lv.width - 4 || iv < 0 || iv > lv.height - 4) {
      SmoothSample(run, u, v, out + 4 * i);  // taps clamp at the edges
      continue;
    }
    // One table per pair of phases, the vertical one choosing the group of 16: pv = 2, pu = 3
    // gives table 35.
    const int16_t(*lanes)[16] = run.filter->lanes[pv * kPhases + pu];
    const uint8_t* at = lv.pixels + iv * lv.stride + 4 * static_cast<ptrdiff_t>(iu);
    __m256i sum = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
      const __m128i texels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + r * lv.stride)), pairs);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[r]));
      // With equal channels of neighbouring texels side by side, madd adds two weighted texels per
      // channel: texels 0 and 1 in the low half, 2 and 3 in the high half. The weights must be
      // laid out in that order.
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_cvtepu8_epi16(texels), weights));
    }
    const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    // Adding half of 16384 rounds to nearest: a total of 24576, which is 1.5, becomes 32768 >> 14
    // = 2.
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(total, round), 14);
    // Both packs saturate, so a channel ends in 0 to 255.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), value);
    const int32_t pixel = _mm_cvtsi128_si32(bytes);
    std::memcpy(out + 4 * i, &pixel, 4);
  }
  return true;
}

// Weighs each pixel centre against the corners of both triangles, four columns at a time, then
// gathers source pixels for the covered lanes.
__attribute__((target("avx2"))) void NearestRowAvx2(const PreparedDraw& d, int32_t y, int32_t xBegin, int32_t xEnd) {
  const Level source{d.src.pixels, d.src.stride, d.src.width, d.src.height};
  // The gather takes signed 32-bit offsets, so a larger source goes wholly to the scalar code.
  if (!OffsetsFit(source)) return NearestTail(d, y, xBegin, xEnd);
  const double py = y + 0.5;
  struct Lanes {
    bool valid;
    __m256d a0, b0, ax0, a1, b1, ax1, area2, s0x, s1x, s2x, s0y, s1y, s2y;
  } tri[2];
  for (int t = 0; t < 2; ++t) {
    const NearestTriangle& h = d.halves[t];
    Lanes& l = tri[t];
    // A zero area would be a divisor below, so such a triangle is skipped.
    l.valid = h.area2 != 0.0;
    // Cross(a, b, p) = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)
    l.a0 = _mm256_set1_pd((h.d[2][0] - h.d[1][0]) * (py - h.d[1][1]));
    l.b0 = _mm256_set1_pd(h.d[2][1] - h.d[1][1]);
    l.ax0 = _mm256_set1_pd(h.d[1][0]);
    l.a1 = _mm256_set1_pd((h.d[0][0] - h.d[2][0]) * (py - h.d[2][1]));
    l.b1 = _mm256_set1_pd(h.d[0][1] - h.d[2][1]);
    l.ax1 = _mm256_set1_pd(h.d[2][0]);
    l.area2 = _mm256_set1_pd(h.area2);
    l.s0x = _mm256_set1_pd(h.s[0][0]), l.s1x = _mm256_set1_pd(h.s[1][0]), l.s2x = _mm256_set1_pd(h.s[2][0]);
    l.s0y = _mm256_set1_pd(h.s[0][1]), l.s1y = _mm256_set1_pd(h.s[1][1]), l.s2y = _mm256_set1_pd(h.s[2][1]);
  }
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
  // Right and bottom are exclusive: for sLeft 2 and sRight 10, columns clamp to 2 through 9.
  const __m256d loX = _mm256_set1_pd(d.sLeft), hiX = _mm256_set1_pd(d.sRight - 1);
  const __m256d loY = _mm256_set1_pd(d.sTop), hiY = _mm256_set1_pd(d.sBottom - 1);
  // Moves the low half of each 64-bit lane into the lower 128 bits, narrowing a double mask to
  // 32-bit lanes.
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i stride = _mm_set1_epi32(static_cast<int32_t>(d.src.stride));
  const int* base = reinterpret_cast<const int*>(d.src.pixels);
  int32_t x = xBegin;
  for (; x + 4 <= xEnd; x += 4) {
    const __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), _mm256_set1_pd(0.5));
    __m256d taken = zero;  // lanes already drawn by the first triangle
    __m128i offsets = _mm_setzero_si128();
    for (const Lanes& l : tri) {
      if (!l.valid || _mm256_movemask_pd(taken) == 0xF) continue;
      const __m256d w0 = _mm256_div_pd(_mm256_sub_pd(l.a0, _mm256_mul_pd(l.b0, _mm256_sub_pd(px, l.ax0))), l.area2);
      const __m256d w1 = _mm256_div_pd(_mm256_sub_pd(l.a1, _mm256_mul_pd(l.b1, _mm256_sub_pd(px, l.ax1))), l.area2);
      const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(one, w0), w1);
      // Zero counts as inside, so edge pixels are drawn; the ordered compares reject NaN weights.
      const __m256d inside = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(w0, zero, _CMP_GE_OQ), _mm256_cmp_pd(w1, zero, _CMP_GE_OQ)),
          _mm256_cmp_pd(w2, zero, _CMP_GE_OQ));
      // Lanes the first triangle took are left out, so it wins on the shared diagonal.
      const __m256d fresh = _mm256_andnot_pd(taken, inside);
      if (_mm256_movemask_pd(fresh) == 0) continue;
      __m256d sx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, l.s0x), _mm256_mul_pd(w1, l.s1x)),
                                 _mm256_mul_pd(w2, l.s2x));
      __m256d sy = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, l.s0y), _mm256_mul_pd(w1, l.s1y)),
                                 _mm256_mul_pd(w2, l.s2y));
      sx = _mm256_floor_pd(sx), sy = _mm256_floor_pd(sy);
      // NaN and values below the low end give the low end, values at or
      // above the high end the high end.
      sx = _mm256_blendv_pd(loX, sx, _mm256_cmp_pd(sx, loX, _CMP_GE_OQ));
      sx = _mm256_blendv_pd(sx, hiX, _mm256_cmp_pd(sx, hiX, _CMP_GE_OQ));
      sy = _mm256_blendv_pd(loY, sy, _mm256_cmp_pd(sy, loY, _CMP_GE_OQ));
      sy = _mm256_blendv_pd(sy, hiY, _mm256_cmp_pd(sy, hiY, _CMP_GE_OQ));
      const __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
      const __m128i off = _mm_add_epi32(_mm_mullo_epi32(iy, stride), _mm_slli_epi32(ix, 2));
      const __m128i freshMask =
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(fresh), pick));
      offsets = _mm_blendv_epi8(offsets, off, freshMask);
      taken = _mm256_or_pd(taken, fresh);
    }
    const __m128i mask = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(taken), pick));
    if (_mm_movemask_epi8(mask) == 0) continue;
    uint8_t* out = d.dst.At(x, y);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    // Uncovered lanes get their old pixel back, so all four columns are written, each below xEnd.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_mask_i32gather_epi32(old, base, offsets, mask, 1));
  }
  // Draws the last zero to three columns.
  NearestTail(d, y, x, xEnd);
}

}  // namespace raster::detail
