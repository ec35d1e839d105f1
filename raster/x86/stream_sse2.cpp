// SSE2 streaming stores: copies whose pixels nothing reads again soon, and
// recorded calls, written past the caches.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "raster/stores.h"
#include "raster/x86/x86.h"

namespace raster::detail {

// Copies n bytes (the two must not overlap), writing the whole cache lines
// of dst with streaming stores, so that they take no room in the caches
// and their lines are not first fetched from memory. The stores are
// fenced, so that they are seen before anything this thread writes next.
void StreamBytesSse2(uint8_t* dst, const uint8_t* src, size_t n) {
  const size_t head = std::min(n, (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63);
  std::memmove(dst, src, head);
  dst += head, src += head, n -= head;
  for (; n >= 64; n -= 64, dst += 64, src += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  std::memmove(dst, src, n);
  _mm_sfence();
}

void StoreLine(void* to, const void* from) {
  const __m128i* in = static_cast<const __m128i*>(from);
  __m128i* out = static_cast<__m128i*>(to);
  for (int k = 0; k < 4; ++k) _mm_stream_si128(out + k, _mm_loadu_si128(in + k));
}

void FenceLines() { _mm_sfence(); }

}  // namespace raster::detail
