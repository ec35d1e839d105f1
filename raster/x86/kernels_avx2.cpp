// AVX2 kernels: the same integer and double arithmetic as the scalar code,
// eight or four pixels at a time, at either depth. Each function carries the target
// attribute, so the rest of the engine stays baseline x86-64 and these run
// only after HasAvx2() said yes.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "raster/prepared_draw.h"
#include "raster/x86/lanes_avx2.h"
#include "raster/x86/x86.h"

namespace raster::detail {
namespace {

// Four texels loaded from the nearest in-range start s, for taps from
// column s + shift: past either edge of the level the edge texel repeats.
// Row shift + 3 of the table rearranges the loaded bytes so.
alignas(16) constexpr int8_t kEdgeOrders[7][16] = {
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},          {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15}, {8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15},
    {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15}};

// The bytes of four texels reordered so that each channel of texels 0 and
// 1, then of texels 2 and 3, lie side by side, as the multiply-add takes
// them.
alignas(16) constexpr int8_t kPairs[16] = {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15};

// A row of four texels, loaded into both halves of a vector, becomes
// 16-bit channels in kPairs order (texels 0 and 1 in the low half, 2 and 3
// in the high half) by one in-lane shuffle: every other index has its top
// bit set, which gives a zero byte. Row o < 7 first rearranges the bytes
// as kEdgeOrders[o] does; row kInOrder keeps them as loaded.
constexpr int kInOrder = 7;
struct WideningOrders {
  alignas(32) int8_t order[8][32];
  constexpr WideningOrders() : order{} {
    for (int o = 0; o < 8; ++o) {
      for (int j = 0; j < 16; ++j) {
        order[o][2 * j] = o < kInOrder ? kEdgeOrders[o][kPairs[j]] : kPairs[j];
        order[o][2 * j + 1] = -128;
      }
    }
  }
};
constexpr WideningOrders kWideningOrders;

__attribute__((target("avx2"), always_inline)) inline __m256i WideningOrder(uint32_t o) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideningOrders.order[o]));
}

// Sixteen bytes at `at` as 16-bit channels, in the given order.
__attribute__((target("avx2"), always_inline)) inline __m256i WidenRow(const uint8_t* at, __m256i order) {
  return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))),
                             order);
}

// At 16 bits a row of four texels fills a vector as loaded (texels 0 and 1
// in the low half, 2 and 3 in the high half); taps past the level's edges
// take their texel by a permute of its two 32-bit words, as kEdgeOrders
// rearranges the 8-bit texels, then each half's channels of its two
// texels are put side by side by one in-lane shuffle. The multiply-add
// takes signed 16-bit lanes, so the channels go in less 32768 (the top bit
// flipped): the sums are then sum(w x t) - 32768 x 16384, every
// table's weights summing to kWeightOne, and kSignedBias puts it back.
struct WideOrders {
  alignas(32) int32_t order[8][8];
  constexpr WideOrders() : order{} {
    for (int o = 0; o < 8; ++o) {
      for (int j = 0; j < 4; ++j) {
        const int texel = o < kInOrder ? kEdgeOrders[o][4 * j] / 4 : j;
        order[o][2 * j] = 2 * texel, order[o][2 * j + 1] = 2 * texel + 1;
      }
    }
  }
};
constexpr WideOrders kWideOrders;
constexpr int32_t kSignedBias = 32768 * kWeightOne;

// Thirty-two bytes at `at` (four 16-bit texels) as signed channels in the
// multiply-add's order, texels rearranged by row o of kWideOrders.
template <bool kEdge>
__attribute__((target("avx2"), always_inline)) inline __m256i WidenRow16(const uint8_t* at, uint32_t o) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  __m256i texels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  if (kEdge) texels = _mm256_permutevar8x32_epi32(texels, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideOrders.order[o])));
  return _mm256_xor_si256(_mm256_shuffle_epi8(texels, pairs), _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
}

// The channel sums of one pixel from kRows widened rows of four texels
// (the filter's rows from `lanes` on; the others weigh nothing): channels
// 0 to 3 of texels 0 and 1 in the low half, of texels 2 and 3 in the high
// half.
template <int kRows>
__attribute__((target("avx2"), always_inline)) inline __m256i PairedSums(const __m256i* rows, const int16_t* lanes) {
  const __m256i* w = reinterpret_cast<const __m256i*>(lanes);
  __m256i sum = _mm256_madd_epi16(rows[0], _mm256_loadu_si256(w));
#pragma GCC unroll 4
  for (int r = 1; r < kRows; ++r) sum = _mm256_add_epi32(sum, _mm256_madd_epi16(rows[r], _mm256_loadu_si256(w + r)));
  return sum;
}

// A pixel from its sums: (sum + 8192) >> 14 per channel, stored.
template <typename P>
__attribute__((target("avx2"), always_inline)) inline void StorePixel(__m256i sum, typename P::Channel* out) {
  const __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  if constexpr (std::is_same_v<P, Pixel8>) {
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(total, _mm_set1_epi32(kWeightHalf)), kWeightShift);
    const int32_t pixel = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(value, value), value));
    std::memcpy(out, &pixel, 4);
  } else {
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(total, _mm_set1_epi32(kSignedBias + kWeightHalf)), kWeightShift);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(value, value));
  }
}

// Four pixels from their sums, stored side by side.
template <typename P>
__attribute__((target("avx2"), always_inline)) inline void StoreFour(__m256i a, __m256i b, __m256i c, __m256i d,
                                                                     typename P::Channel* out) {
  constexpr bool k16 = std::is_same_v<P, Pixel16>;
  const __m256i bias = _mm256_set1_epi32(k16 ? kSignedBias + kWeightHalf : kWeightHalf);
  // Each pixel's halves added in 128 bits, then [a | c] and [b | d]: an
  // extract and an insert cost a cycle or two on every AVX2 processor,
  // where a two-source lane permute costs several on some.
  auto halves = [](__m256i s) __attribute__((target("avx2"), always_inline)) {
    return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  };
  const __m256i ac = _mm256_inserti128_si256(_mm256_castsi128_si256(halves(a)), halves(c), 1);
  const __m256i bd = _mm256_inserti128_si256(_mm256_castsi128_si256(halves(b)), halves(d), 1);
  if constexpr (k16) {
    // a b | c d: the four pixels in order.
    const __m256i words = _mm256_packus_epi32(_mm256_srai_epi32(_mm256_add_epi32(ac, bias), kWeightShift),
                                              _mm256_srai_epi32(_mm256_add_epi32(bd, bias), kWeightShift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    return;
  }
  const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(ac, bias), kWeightShift),
                                           _mm256_srai_epi32(_mm256_add_epi32(bd, bias), kWeightShift));  // a b | c d
  const __m256i bytes = _mm256_packus_epi16(words, words);                                     // ab ab | cd cd
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
}

// Where one group of pixels finds its taps: each pixel's tap rows as byte
// offsets into the level (at its first loaded texel), its row of
// kWideningOrders, and its weights as a byte offset into the table.
// Every offset is at least 0: read as unsigned, they widen to addresses
// by a plain move.
struct GroupTaps {
  alignas(32) uint32_t rowAt[4][8];
  alignas(32) uint32_t order[8];
  alignas(32) uint32_t weights[8];
};

// The sums of pixel k of a group. kEdge: the rows are those of rowAt and
// need the order's shuffle; else rows follow rowAt[0] a stride apart, in
// memory order.
template <typename P, int kRows, bool kEdge>
__attribute__((target("avx2"), always_inline)) inline __m256i TapSums(const GroupTaps& taps, int k,
                                                                      const uint8_t* pixels, ptrdiff_t stride,
                                                                      const uint8_t* table) {
  __m256i rows[kRows];
  if constexpr (std::is_same_v<P, Pixel16>) {
#pragma GCC unroll 4
    for (int r = 0; r < kRows; ++r) {
      rows[r] = WidenRow16<kEdge>(kEdge ? pixels + taps.rowAt[r][k] : pixels + taps.rowAt[0][k] + r * stride,
                                  kEdge ? taps.order[k] : kInOrder);
    }
    return PairedSums<kRows>(rows, reinterpret_cast<const int16_t*>(table + taps.weights[k]));
  }
  const __m256i order = WideningOrder(kEdge ? taps.order[k] : kInOrder);
#pragma GCC unroll 4
  for (int r = 0; r < kRows; ++r) {
    rows[r] = WidenRow(kEdge ? pixels + taps.rowAt[r][k] : pixels + taps.rowAt[0][k] + r * stride, order);
  }
  return PairedSums<kRows>(rows, reinterpret_cast<const int16_t*>(table + taps.weights[k]));
}

// The count pixels of one group, four at a time.
template <typename P, int kRows, bool kEdge>
__attribute__((target("avx2"), always_inline)) inline void DrawGroup(const GroupTaps& taps, int32_t count,
                                                                     const SmoothRun& run, typename P::Channel* out) {
  // Locals, so that the stores (bytes may alias anything) do not make
  // them be read again.
  const uint8_t* const pixels = run.level->pixels;
  const ptrdiff_t stride = run.level->stride;
  const uint8_t* const table = reinterpret_cast<const uint8_t*>(run.filter->lanes);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    StoreFour<P>(TapSums<P, kRows, kEdge>(taps, k, pixels, stride, table),
                 TapSums<P, kRows, kEdge>(taps, k + 1, pixels, stride, table),
                 TapSums<P, kRows, kEdge>(taps, k + 2, pixels, stride, table),
                 TapSums<P, kRows, kEdge>(taps, k + 3, pixels, stride, table), out + 4 * k);
  }
  for (; k < count; ++k) StorePixel<P>(TapSums<P, kRows, kEdge>(taps, k, pixels, stride, table), out + 4 * k);
}

// One pixel of a run at (u, v) on its own, taps past the level's edges
// clamped: for what the run kernel cannot do in its lanes.
__attribute__((target("avx2"))) void SampleAlone(const SmoothRun& run, int64_t u, int64_t v, uint8_t out[4]) {
  int32_t iu, iv, pu, pv;
  FilterOrigin(u >> run.shift, iu, pu), FilterOrigin(v >> run.shift, iv, pv);
  const Level& lv = *run.level;
  __m256i rows[4];
  if (lv.width >= 4) {
    // Four texels from the nearest in-range start; taps past the edge
    // repeat it, by the shuffle.
    const int32_t start = std::clamp(iu, 0, lv.width - 4);
    const __m256i order = WideningOrder(std::clamp(iu - start, -3, 3) + 3);
    for (int r = 0; r < 4; ++r) {
      const uint8_t* row = lv.pixels + std::clamp(iv + r, 0, lv.height - 1) * lv.stride + 4 * static_cast<ptrdiff_t>(start);
      rows[r] = WidenRow(row, order);
    }
  } else {
    int32_t columns[4];
    for (int k = 0; k < 4; ++k) columns[k] = 4 * std::clamp(iu + k, 0, lv.width - 1);
    const __m256i order = WideningOrder(kInOrder);
    for (int r = 0; r < 4; ++r) {
      const uint8_t* row = lv.pixels + std::clamp(iv + r, 0, lv.height - 1) * lv.stride;
      uint8_t t[16];
      for (int k = 0; k < 4; ++k) std::memcpy(t + 4 * k, row + columns[k], 4);
      rows[r] = WidenRow(t, order);
    }
  }
  StorePixel<Pixel8>(PairedSums<4>(rows, run.filter->lanes[pv * kPhases + pu][0]), out);
}

// The same at 16 bits: the scalar sample (this is for what the lanes
// cannot do, a few pixels of a run at most).
void SampleAlone(const SmoothRun& run, int64_t u, int64_t v, uint16_t out[4]) { SmoothSample<Pixel16>(run, u, v, out); }

}  // namespace

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <typename P>
__attribute__((target("avx2"))) bool SmoothRunAvx2(const SmoothRun& run, typename P::Channel* out, int32_t n) {
  // Pixels of 4 bytes (8 at 16 bits): byte offsets are columns << kPixelShift.
  constexpr int kPixelShift = std::is_same_v<P, Pixel8> ? 2 : 3;
  // Positions in 32-bit lanes, stepped exactly: only while they fit.
  const int64_t padded = (n + 7) & ~7;
  const int64_t uLast = run.u + (padded - 1) * run.stepU, vLast = run.v + (padded - 1) * run.stepV;
  constexpr int64_t kLimit = int64_t{1} << 30;
  auto fits = [&](int64_t x) { return x > -kLimit && x < kLimit; };
  if (!fits(run.u) || !fits(run.v) || !fits(uLast) || !fits(vLast) || !fits(8 * run.stepU) || !fits(8 * run.stepV)) {
    return false;
  }
  const Level& lv = *run.level;
  // Byte offsets are kept in 32-bit lanes where they fit (else pixels are
  // sampled one by one); groups with taps past the level's edges clamp
  // them in the lanes too, where the level is wide enough for a
  // four-texel load.
  const bool offsetsFit = OffsetsFit(lv, int64_t{1} << kPixelShift);
  const bool clampInLanes = lv.width >= 4 && offsetsFit;
  const bool threeRows = run.filter->threeRows;
  const __m256i belowLower = _mm256_set1_epi32(run.filter->lowerFrom - 1);
  // Every position and step fits 32 bits, so 32-bit lane arithmetic is
  // exact.
  LanePositions lanes = LanesOf(run.u, run.v, run.stepU, run.stepV);
  __m256i& u = lanes.u;
  __m256i& v = lanes.v;
  const __m256i stepU = lanes.stepU, stepV = lanes.stepV;
  const __m128i shift = _mm_cvtsi32_si128(run.shift);
  const __m256i bias = _mm256_set1_epi32(static_cast<int32_t>(kFilterOriginBias)), mask = _mm256_set1_epi32(kPhases - 1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxU = _mm256_set1_epi32(lv.width - 4), maxV = _mm256_set1_epi32(lv.height - 4);
  const __m256i lastRow = _mm256_set1_epi32(lv.height - 1), stride = _mm256_set1_epi32(static_cast<int32_t>(lv.stride));
  // Fetching ahead: each group asks for the lines under the same pixels a
  // few rows down, at the byte offset of that step from its own taps (a
  // hint: the address need not lie in the level).
  const bool prefetch = offsetsFit && (run.aheadU != 0 || run.aheadV != 0);
  const uintptr_t aheadAt = reinterpret_cast<uintptr_t>(lv.pixels) +
                            static_cast<uintptr_t>((((run.aheadV >> run.shift) >> 16) + 1) * lv.stride +
                                                   (((run.aheadU >> run.shift) >> 16) + 1) * (int64_t{1} << kPixelShift));
  const __m256i three = _mm256_set1_epi32(3), minusThree = _mm256_set1_epi32(-3), one = _mm256_set1_epi32(1);
  // Runs at least this long are drawn with each group's taps worked out a
  // group ahead.
  constexpr int32_t kAheadFrom = 64;
  // A group's kind: how its taps are found.
  enum Kind { kAlone, kInside3, kInside4, kEdge3, kEdge4 };
  // Works out the taps of the group whose first pixel's positions u and v
  // hold, and steps u and v to the next group.
  auto prepare = [&](GroupTaps& taps) __attribute__((target("avx2"), always_inline)) -> Kind {
    // FilterOrigin for eight pixels.
    const __m256i pu = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sra_epi32(u, shift), bias), kPhaseShift);
    const __m256i pv = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sra_epi32(v, shift), bias), kPhaseShift);
    const __m256i iu = _mm256_srai_epi32(pu, kFixedShift - kPhaseShift), iv = _mm256_srai_epi32(pv, kFixedShift - kPhaseShift);
    const __m256i phase = _mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(pv, mask), 4), _mm256_and_si256(pu, mask));
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, iu), _mm256_cmpgt_epi32(iu, maxU)),
        _mm256_or_si256(_mm256_cmpgt_epi32(zero, iv), _mm256_cmpgt_epi32(iv, maxV)));
    u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV);
    const bool inside = _mm256_testz_si256(outside, outside);
    if (!offsetsFit || (!inside && !clampInLanes)) return kAlone;
    // With three rows, those from the second on at the lower vertical
    // phases.
    const __m256i lower = threeRows ? _mm256_srli_epi32(_mm256_cmpgt_epi32(_mm256_and_si256(pv, mask), belowLower), 31)
                                    : zero;
    const __m256i top = _mm256_add_epi32(iv, lower);
    _mm256_store_si256(reinterpret_cast<__m256i*>(taps.weights),
                       _mm256_add_epi32(_mm256_slli_epi32(phase, 7), _mm256_slli_epi32(lower, 5)));
    if (inside) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(taps.rowAt[0]),
                         _mm256_add_epi32(_mm256_mullo_epi32(top, stride), _mm256_slli_epi32(iu, kPixelShift)));
      return threeRows ? kInside3 : kInside4;
    }
    // As SampleAlone: four texels from the nearest in-range start,
    // rearranged where taps pass the edge; rows clamped one by one.
    const __m256i start = _mm256_min_epi32(_mm256_max_epi32(iu, zero), maxU);
    const __m256i order = _mm256_add_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(iu, start), minusThree), three), three);
    const __m256i column = _mm256_slli_epi32(start, kPixelShift);
    __m256i r = top;
    for (int k = 0; k < 4; ++k, r = _mm256_add_epi32(r, one)) {
      const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(r, zero), lastRow);
      _mm256_store_si256(reinterpret_cast<__m256i*>(taps.rowAt[k]),
                         _mm256_add_epi32(_mm256_mullo_epi32(clamped, stride), column));
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(taps.order), order);
    return threeRows ? kEdge3 : kEdge4;
  };
  auto draw = [&](Kind kind, const GroupTaps& t, int32_t i) __attribute__((target("avx2"), always_inline)) {
    const int32_t count = std::min<int32_t>(8, n - i);
    typename P::Channel* const group = out + 4 * i;
    if (prefetch && kind != kAlone) {
      const uint32_t* rows = kind == kEdge3 || kind == kEdge4 ? t.rowAt[1] : t.rowAt[0];
      for (int k = 0; k < 8; k += 2) _mm_prefetch(reinterpret_cast<const char*>(aheadAt + rows[k]), _MM_HINT_T0);
    }
    switch (kind) {
      case kAlone:
        for (int32_t k = 0; k < count; ++k) {
          SampleAlone(run, run.u + (i + k) * run.stepU, run.v + (i + k) * run.stepV, group + 4 * k);
        }
        break;
      case kInside3: DrawGroup<P, 3, false>(t, count, run, group); break;
      case kInside4: DrawGroup<P, 4, false>(t, count, run, group); break;
      case kEdge3: DrawGroup<P, 3, true>(t, count, run, group); break;
      case kEdge4: DrawGroup<P, 4, true>(t, count, run, group); break;
    }
  };
  GroupTaps taps[2];
  if (n < kAheadFrom) {
    for (int32_t i = 0; i < n; i += 8) draw(prepare(taps[0]), taps[0], i);
    return true;
  }
  // Long runs work out each group's taps a group ahead, so that the loads
  // of the group drawn do not wait on the arithmetic and stores that give
  // their addresses. (Short runs gain nothing by it: their time goes to
  // setting up.)
  Kind kind = prepare(taps[0]);
  for (int32_t i = 0, at = 0; i < n; i += 8, at ^= 1) {
    const Kind current = kind;
    if (i + 8 < n) kind = prepare(taps[at ^ 1]);
    draw(current, taps[at], i);
  }
  return true;
}

namespace {

// Four reduced pixels from eight of each of two rows, as 16-bit channels
// (pixels 0 1 | 2 3): each pixel's channels next to its neighbour's by a
// shuffle, then the pairs summed by a multiply-add with ones.
__attribute__((target("avx2"), always_inline)) inline __m256i MipQuad(const uint8_t* a, const uint8_t* b) {
  const __m256i neighbours = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i sa = _mm256_maddubs_epi16(_mm256_shuffle_epi8(ra, neighbours), ones);
  const __m256i sb = _mm256_maddubs_epi16(_mm256_shuffle_epi8(rb, neighbours), ones);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(sa, sb), _mm256_set1_epi16(kBoxHalf)), 2);
}

}  // namespace

__attribute__((target("avx2"))) int32_t MipRowAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t pairs) {
  // Eight source pixels (four pairs) a step: rows summed in 16 bits, then
  // each pixel with its right neighbour, (sum + 2) >> 2.
  const __m256i two = _mm256_set1_epi16(kBoxHalf);
  int32_t x = 0;
  // Eight pairs a step (MipQuad).
  for (; x + 8 <= pairs; x += 8) {
    const __m256i lo = MipQuad(r0 + 8 * x, r1 + 8 * x), hi = MipQuad(r0 + 8 * x + 32, r1 + 8 * x + 32);
    // 01 (lo) 01 (hi) | 23 (lo) 23 (hi) -> 01 23 of lo, then of hi
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), bytes);
  }
  for (; x + 4 <= pairs; x += 4) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 8 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 8 * x));
    const __m256i lo = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(a)),
                                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(b)));  // pixels 0 1 | 2 3
    const __m256i hi = _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(a, 1)),
                                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(b, 1)));  // 4 5 | 6 7
    const __m256i pl = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, 0x4E));  // 01 . | 23 .
    const __m256i ph = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, 0x4E));  // 45 . | 67 .
    __m256i sums = _mm256_unpacklo_epi64(pl, ph);                              // 01 45 | 23 67
    sums = _mm256_srli_epi16(_mm256_add_epi16(sums, two), 2);
    sums = _mm256_permute4x64_epi64(sums, 0xD8);  // 01 23 | 45 67
    const __m256i bytes = _mm256_packus_epi16(sums, sums);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x + 8), _mm256_extracti128_si256(bytes, 1));
  }
  return x;
}

template bool SmoothRunAvx2<Pixel8>(const SmoothRun&, uint8_t*, int32_t);
template bool SmoothRunAvx2<Pixel16>(const SmoothRun&, uint16_t*, int32_t);

namespace {

// Reduced 16-bit pixels from pairs of each of two rows, all within 128-bit
// lanes: each lane holds a pair (pixels 2k and 2k + 1, 64 bits each), whose
// channels an unpack with zeros puts in 32-bit lanes, the even pixel's by
// the low unpack and the odd one's by the high; the four summed, then
// (sum + 2) >> 2. A lane's result is that pair's reduced pixel.
__attribute__((target("avx2"), always_inline)) inline __m256i MipLanes16(__m256i a, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i top = _mm256_add_epi32(_mm256_unpacklo_epi16(a, zero), _mm256_unpackhi_epi16(a, zero));
  const __m256i bottom = _mm256_add_epi32(_mm256_unpacklo_epi16(b, zero), _mm256_unpackhi_epi16(b, zero));
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(top, bottom), _mm256_set1_epi32(kBoxHalf)), 2);
}

__attribute__((target("avx2"), always_inline)) inline __m256i Load256(const uint16_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
// One pair in the low lane, the high lane zero.
__attribute__((target("avx2"), always_inline)) inline __m256i Load128(const uint16_t* at) {
  return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

}  // namespace

__attribute__((target("avx2"))) int32_t MipRowAvx2(const uint16_t* r0, const uint16_t* r1, uint16_t* out,
                                                   int32_t pairs) {
  int32_t x = 0;
  // Four pairs a step: pairs 0 | 1 and 2 | 3, each pair's result in its
  // own lane; packed, 0 2 | 1 3, put in order by one permute.
  for (; x + 4 <= pairs; x += 4) {
    const __m256i first = MipLanes16(Load256(r0 + 8 * x), Load256(r1 + 8 * x));
    const __m256i second = MipLanes16(Load256(r0 + 8 * x + 16), Load256(r1 + 8 * x + 16));
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), words);
  }
  // The row's last pairs: two, then one.
  if (x + 2 <= pairs) {
    const __m256i sums = MipLanes16(Load256(r0 + 8 * x), Load256(r1 + 8 * x));  // pair 0 | pair 1
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), words);
    x += 2;
  }
  if (x < pairs) {
    const __m128i sums = _mm256_castsi256_si128(MipLanes16(Load128(r0 + 8 * x), Load128(r1 + 8 * x)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi32(sums, sums));
    ++x;
  }
  return x;
}

const Kernels* VectorKernels() {
  static const Kernels kernels{
      {DrawNearestRowsAvx2<Pixel8>, DrawSmoothRowsVector<Pixel8>, SmoothRunAvx2<Pixel8>, MipRowAvx2},
      {DrawNearestRowsAvx2<Pixel16>, DrawSmoothRowsVector<Pixel16>, SmoothRunAvx2<Pixel16>, MipRowAvx2},
      StreamBytesSse2};
  return HasAvx2() ? &kernels : nullptr;
}

}  // namespace raster::detail
