#include "fuzz/png_crc.h"

#include <zlib.h>

#include <cstring>

namespace {

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

void RepairPngCrcs(uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) return;
  // Each chunk: a 4-byte length, a 4-byte type, the data, a CRC of type and data.
  for (size_t at = sizeof kSignature; size - at >= 12;) {
    const uint32_t length = BigEndian(data + at);
    if (length > size - at - 12) return;
    const uLong crc = crc32(0, data + at + 4, length + 4);
    uint8_t* out = data + at + 8 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}
