#include "raster/premultiplied.h"

#include <array>
#include <cstring>

namespace raster {
namespace {

// round(x / 255) for x up to 255 * 255, as PremultiplyChannel<uint8_t>
// rounds, without a division.
inline uint8_t Div255(uint32_t x) {
  const uint32_t t = x + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Unpremultiplying at alpha a divides p * 255 + a / 2 (below 2^16) by a:
// as a multiplication by ceil(2^24 / a) and a shift, exact for every
// numerator below 2^16 and every a up to 2^8.
const std::array<uint32_t, 256>& Reciprocals() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> r{};
    for (uint32_t a = 1; a < 256; ++a) r[a] = ((uint32_t{1} << 24) + a - 1) / a;
    return r;
  }();
  return table;
}

}  // namespace

// Opaque and wholly transparent pixels, which most pictures are made of,
// take the short ways.
void PremultiplyRow(const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint32_t a = in[i + 3];
    if (a == 255) {
      if (out != in) std::memcpy(out + i, in + i, 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) out[i + c] = Div255(in[i + c] * a);
    out[i + 3] = static_cast<uint8_t>(a);
  }
}

// 16 bits: straight from the channel functions.
void PremultiplyRow(const uint16_t* in, uint16_t* out, size_t n) {
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint16_t a = in[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = PremultiplyChannel<uint16_t>(in[i + c], a);
    out[i + 3] = a;
  }
}

void UnpremultiplyRow(const uint8_t* in, uint8_t* out, size_t n) {
  const std::array<uint32_t, 256>& reciprocal = Reciprocals();
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint32_t a = in[i + 3];
    if (a == 255) {
      if (out != in) std::memcpy(out + i, in + i, 4);
      continue;
    }
    const uint64_t r = reciprocal[a];  // 0 at alpha 0, which gives colour 0
    for (int c = 0; c < 3; ++c) {
      const uint32_t v = static_cast<uint32_t>(((in[i + c] * 255u + a / 2) * r) >> 24);
      out[i + c] = static_cast<uint8_t>(v < 255 ? v : 255);
    }
    out[i + 3] = static_cast<uint8_t>(a);
  }
}

void UnpremultiplyRow(const uint16_t* in, uint16_t* out, size_t n) {
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint16_t a = in[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = UnpremultiplyChannel<uint16_t>(in[i + c], a);
    out[i + 3] = a;
  }
}

bool IsOpaqueRow(const uint8_t* row, size_t n) {
  // Pixels two to a word, ANDed in two chains: the alphas are all 255 when
  // the AND keeps every bit of them. A row is looked at whole (most are
  // opaque), at the speed of memory.
  uint64_t even = ~uint64_t{0}, odd = ~uint64_t{0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t first, second;
    std::memcpy(&first, row + 4 * i, 8);
    std::memcpy(&second, row + 4 * i + 8, 8);
    even &= first, odd &= second;
  }
  const uint64_t both = even & odd;
  uint32_t all = static_cast<uint32_t>(both) & static_cast<uint32_t>(both >> 32);
  for (; i < n; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, row + 4 * i, 4);
    all &= pixel;
  }
  uint32_t alphaBits;
  const uint8_t alphaOnly[4] = {0, 0, 0, 255};
  std::memcpy(&alphaBits, alphaOnly, 4);
  return (all & alphaBits) == alphaBits;
}

bool IsOpaqueRow(const uint16_t* row, size_t n) {
  uint16_t all = 0xFFFF;
  for (size_t i = 0; i < n; ++i) all = static_cast<uint16_t>(all & row[4 * i + 3]);
  return all == 0xFFFF;
}

void CompositeOverRow(const uint8_t* layer, const uint8_t* under, uint8_t* out, size_t n) {
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint32_t rest = 255u - layer[i + 3];
    if (rest == 0) {
      if (out != layer) std::memcpy(out + i, layer + i, 4);
      continue;
    }
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = layer[i + c] + uint32_t{Div255(under[i + c] * rest)};
      out[i + c] = static_cast<uint8_t>(v < 255 ? v : 255);
    }
  }
}

void CompositeOverRow(const uint16_t* layer, const uint16_t* under, uint16_t* out, size_t n) {
  for (size_t i = 0; i < 4 * n; i += 4) {
    const uint16_t rest = static_cast<uint16_t>(65535 - layer[i + 3]);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = uint32_t{layer[i + c]} + PremultiplyChannel<uint16_t>(under[i + c], rest);
      out[i + c] = static_cast<uint16_t>(v < 65535 ? v : 65535);
    }
  }
}

bool IsOpaque(const ConstImageView& image) {
  for (int32_t y = 0; y < image.height; ++y) {
    if (!IsOpaqueRow(image.Row(y), static_cast<size_t>(image.width))) return false;
  }
  return true;
}

void Premultiply(const ConstImageView& straight, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) PremultiplyRow(straight.Row(y), out.Row(y), static_cast<size_t>(out.width));
}

void Unpremultiply(const ConstImageView& premultiplied, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) {
    UnpremultiplyRow(premultiplied.Row(y), out.Row(y), static_cast<size_t>(out.width));
  }
}

void CompositeOver(const ConstImageView& layer, const ConstImageView& under, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) {
    CompositeOverRow(layer.Row(y), under.Row(y), out.Row(y), static_cast<size_t>(out.width));
  }
}

}  // namespace raster
