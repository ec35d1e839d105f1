// Transfer curves: how code values (what pictures store) relate to linear
// light. Drawing in linear light decodes each picture's colour samples to
// 16-bit linear values, draws there, and encodes the result back, so that
// a half-covered edge pixel has half the light, not half the code value.
// Alpha is a coverage, linear already: it is never decoded.
#pragma once

#include <cstdint>

#include "raster/image.h"

namespace raster {

enum class TransferCurve {
  kSrgb,     // IEC 61966-2-1: stills, unless tagged otherwise
  kBt709,    // ITU-R BT.709 (also BT.601 and BT.2020's, the same curve): clips
  kGamma22,  // a pure power of 2.2 (BT.470 M)
  kGamma28,  // a pure power of 2.8 (BT.470 B/G)
  kLinear,   // the code values are linear light (OpenEXR)
};

// "sRGB", "BT.709" ...: for messages.
const char* TransferCurveName(TransferCurve curve);

// 16-bit code values to 16-bit linear light, and back: each a table of
// 65536 entries, built once per curve on first use (safe from any thread).
class TransferTables {
 public:
  static const TransferTables& For(TransferCurve curve);

  uint16_t ToLinear(uint16_t code) const { return toLinear_[code]; }
  uint16_t ToCode(uint16_t linear) const { return toCode_[linear]; }
  // Straight to the nearest 8-bit code, rounded once.
  uint8_t ToByte(uint16_t linear) const { return toByte_[linear]; }

 private:
  explicit TransferTables(TransferCurve curve);
  uint16_t toLinear_[65536];
  uint16_t toCode_[65536];
  uint8_t toByte_[65536];
};

// The curve's value in linear light of a code in [0, 1], and its inverse.
double DecodeCurve(TransferCurve curve, double code);
double EncodeCurve(TransferCurve curve, double linear);

// Picture-wide conversions, on straight colour; the views have the same
// size; alpha is copied (widened from 8 bits by 257, or rounded to 8).
void DecodeToLinear(const ConstImageView16& codes, TransferCurve curve, const ImageView16& linear);
void DecodeToLinear(const ConstImageView& codes, TransferCurve curve, const ImageView16& linear);
void EncodeFromLinear(const ConstImageView16& linear, TransferCurve curve, const ImageView16& codes);
void EncodeFromLinear(const ConstImageView16& linear, TransferCurve curve, const ImageView& codes);

}  // namespace raster
