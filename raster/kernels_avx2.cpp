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

constexpr int64_t kLaneLimit = int64_t{1} << 30;

bool FitsLanes(int64_t v) { return v > -kLaneLimit && v < kLaneLimit; }

// Byte offsets of a level's pixels fit in 32-bit lanes.
bool OffsetsFit(const Level& lv) {
  return lv.stride >= 0 && (lv.height - 1) * lv.stride + int64_t{lv.width} * 4 < (int64_t{1} << 31);
}

struct Channels {
  __m256i v[4];  // 32-bit channel values of pixels (0|4), (1|5), (2|6), (3|7)
};

__attribute__((target("avx2"))) Channels Bilinear8(const Level& lv, __m256i u, __m256i v, int32_t shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  u = _mm256_sra_epi32(u, count), v = _mm256_sra_epi32(v, count);
  const __m256i bias = _mm256_set1_epi32(-32768 + 256);
  const __m256i u7 = _mm256_srai_epi32(_mm256_add_epi32(u, bias), 9);
  const __m256i v7 = _mm256_srai_epi32(_mm256_add_epi32(v, bias), 9);
  const __m256i mask7 = _mm256_set1_epi32(127), w128 = _mm256_set1_epi32(128), one = _mm256_set1_epi32(1);
  const __m256i fx = _mm256_and_si256(u7, mask7), fy = _mm256_and_si256(v7, mask7);
  const __m256i iu = _mm256_srai_epi32(u7, 7), iv = _mm256_srai_epi32(v7, 7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wMax = _mm256_set1_epi32(lv.width - 1), hMax = _mm256_set1_epi32(lv.height - 1);
  const __m256i x0 = _mm256_min_epi32(_mm256_max_epi32(iu, zero), wMax);
  const __m256i x1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iu, one), zero), wMax);
  const __m256i y0 = _mm256_min_epi32(_mm256_max_epi32(iv, zero), hMax);
  const __m256i y1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(iv, one), zero), hMax);
  const __m256i stride = _mm256_set1_epi32(static_cast<int32_t>(lv.stride));
  const __m256i row0 = _mm256_mullo_epi32(y0, stride), row1 = _mm256_mullo_epi32(y1, stride);
  const __m256i col0 = _mm256_slli_epi32(x0, 2), col1 = _mm256_slli_epi32(x1, 2);
  const int* base = reinterpret_cast<const int*>(lv.pixels);
  const __m256i p00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col0), 1);
  const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col1), 1);
  const __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col0), 1);
  const __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col1), 1);
  // Weight pairs (128 - f, f) as 16-bit halves of each lane.
  const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(w128, fx), _mm256_slli_epi32(fx, 16));
  const __m256i wy = _mm256_or_si256(_mm256_sub_epi32(w128, fy), _mm256_slli_epi32(fy, 16));
  const __m256i wxs[4] = {_mm256_shuffle_epi32(wx, 0x00), _mm256_shuffle_epi32(wx, 0x55),
                          _mm256_shuffle_epi32(wx, 0xAA), _mm256_shuffle_epi32(wx, 0xFF)};
  const __m256i wys[4] = {_mm256_shuffle_epi32(wy, 0x00), _mm256_shuffle_epi32(wy, 0x55),
                          _mm256_shuffle_epi32(wy, 0xAA), _mm256_shuffle_epi32(wy, 0xFF)};
  // Interleave left and right texels channel by channel, 16 bits each.
  const __m256i topLo = _mm256_unpacklo_epi8(p00, p10), topHi = _mm256_unpackhi_epi8(p00, p10);
  const __m256i botLo = _mm256_unpacklo_epi8(p01, p11), botHi = _mm256_unpackhi_epi8(p01, p11);
  const __m256i tops[4] = {_mm256_unpacklo_epi8(topLo, zero), _mm256_unpackhi_epi8(topLo, zero),
                           _mm256_unpacklo_epi8(topHi, zero), _mm256_unpackhi_epi8(topHi, zero)};
  const __m256i bots[4] = {_mm256_unpacklo_epi8(botLo, zero), _mm256_unpackhi_epi8(botLo, zero),
                           _mm256_unpacklo_epi8(botHi, zero), _mm256_unpackhi_epi8(botHi, zero)};
  Channels out;
  const __m256i round = _mm256_set1_epi32(8192);
  for (int k = 0; k < 4; ++k) {
    const __m256i top = _mm256_madd_epi16(tops[k], wxs[k]);
    const __m256i bottom = _mm256_madd_epi16(bots[k], wxs[k]);
    const __m256i pair = _mm256_or_si256(top, _mm256_slli_epi32(bottom, 16));
    out.v[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, wys[k]), round), 14);
  }
  return out;
}

__attribute__((target("avx2"))) void Store8(const Channels& c, uint8_t* out, int32_t n) {
  const __m256i lo = _mm256_packs_epi32(c.v[0], c.v[1]);
  const __m256i hi = _mm256_packs_epi32(c.v[2], c.v[3]);
  const __m256i bytes = _mm256_packus_epi16(lo, hi);
  if (n >= 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  } else {
    alignas(32) uint8_t tmp[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), bytes);
    std::memcpy(out, tmp, 4 * static_cast<size_t>(n));
  }
}

}  // namespace

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

__attribute__((target("avx2"))) bool SmoothRunAvx2(const SmoothRun& run, uint8_t* out, int32_t n) {
  const int64_t padded = (n + 7) & ~7;
  const int64_t uLast = run.u + (padded - 1) * run.stepU, vLast = run.v + (padded - 1) * run.stepV;
  if (!FitsLanes(run.u) || !FitsLanes(run.v) || !FitsLanes(uLast) || !FitsLanes(vLast) ||
      !FitsLanes(8 * run.stepU) || !FitsLanes(8 * run.stepV)) {
    return false;
  }
  const Level& first = run.levels[run.level];
  const Level& second = run.levels[run.level + (run.blend ? 1 : 0)];
  if (!OffsetsFit(first) || !OffsetsFit(second)) return false;
  alignas(32) int32_t lanesU[8], lanesV[8];
  for (int k = 0; k < 8; ++k) {
    lanesU[k] = static_cast<int32_t>(run.u + k * run.stepU);
    lanesV[k] = static_cast<int32_t>(run.v + k * run.stepV);
  }
  __m256i u = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanesU));
  __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanesV));
  const __m256i stepU = _mm256_set1_epi32(static_cast<int32_t>(8 * run.stepU));
  const __m256i stepV = _mm256_set1_epi32(static_cast<int32_t>(8 * run.stepV));
  const __m256i weights = _mm256_set1_epi32((run.blend << 16) | (256 - run.blend));
  const __m256i round = _mm256_set1_epi32(128);
  for (int32_t i = 0; i < n; i += 8) {
    Channels c = Bilinear8(first, u, v, run.level);
    if (run.blend != 0) {
      const Channels d = Bilinear8(second, u, v, run.level + 1);
      for (int k = 0; k < 4; ++k) {
        const __m256i pair = _mm256_or_si256(c.v[k], _mm256_slli_epi32(d.v[k], 16));
        c.v[k] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pair, weights), round), 8);
      }
    }
    Store8(c, out + 4 * i, n - i);
    u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV);
  }
  return true;
}

__attribute__((target("avx2"))) void NearestRowAvx2(const PreparedDraw& d, int32_t y, int32_t xBegin, int32_t xEnd) {
  const Level source{d.src.pixels, d.src.stride, d.src.width, d.src.height};
  if (!OffsetsFit(source)) return NearestTail(d, y, xBegin, xEnd);
  const double py = y + 0.5;
  struct Lanes {
    bool valid;
    __m256d a0, b0, ax0, a1, b1, ax1, area2, s0x, s1x, s2x, s0y, s1y, s2y;
  } tri[2];
  for (int t = 0; t < 2; ++t) {
    const NearestTriangle& h = d.halves[t];
    Lanes& l = tri[t];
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
  const __m256d loX = _mm256_set1_pd(d.sLeft), hiX = _mm256_set1_pd(d.sRight - 1);
  const __m256d loY = _mm256_set1_pd(d.sTop), hiY = _mm256_set1_pd(d.sBottom - 1);
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i stride = _mm_set1_epi32(static_cast<int32_t>(d.src.stride));
  const int* base = reinterpret_cast<const int*>(d.src.pixels);
  int32_t x = xBegin;
  for (; x + 4 <= xEnd; x += 4) {
    const __m256d px = _mm256_add_pd(_mm256_setr_pd(x, x + 1, x + 2, x + 3), _mm256_set1_pd(0.5));
    __m256d taken = zero;  // lanes already drawn by the first triangle
    __m128i offsets = _mm_setzero_si128();
    for (const Lanes& l : tri) {
      if (!l.valid) continue;
      const __m256d w0 = _mm256_div_pd(_mm256_sub_pd(l.a0, _mm256_mul_pd(l.b0, _mm256_sub_pd(px, l.ax0))), l.area2);
      const __m256d w1 = _mm256_div_pd(_mm256_sub_pd(l.a1, _mm256_mul_pd(l.b1, _mm256_sub_pd(px, l.ax1))), l.area2);
      const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(one, w0), w1);
      const __m256d inside = _mm256_and_pd(
          _mm256_and_pd(_mm256_cmp_pd(w0, zero, _CMP_GE_OQ), _mm256_cmp_pd(w1, zero, _CMP_GE_OQ)),
          _mm256_cmp_pd(w2, zero, _CMP_GE_OQ));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_mask_i32gather_epi32(old, base, offsets, mask, 1));
  }
  NearestTail(d, y, x, xEnd);
}

}  // namespace raster::detail
