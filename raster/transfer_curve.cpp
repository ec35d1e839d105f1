/*
 * Converts four-channel images between curve-encoded samples and linear light through tables
 * computed once per curve. The two curve functions do the floating-point maths, the table
 * constructor samples them at all 65536 inputs, and the image functions fetch the tables for their
 * curve and walk the pixels with a shared loop. Alpha never goes through a curve: it is copied or
 * rescaled between 8 and 16 bits.
 */
#include "raster/transfer_curve.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace raster {

namespace {

// Sizes the per-curve arrays, which are indexed by the enumerator's value without a check, so it
// must exceed the largest one.
constexpr int kCurves = 5;

// BT.709's curve with the exact constants at which its two pieces meet
// (BT.2020 gives them); the rounded 1.099, 0.018 and 0.081 leave a step at
// the joint, and the curve would not be monotonic.
constexpr double kBt709Alpha = 1.09929682680944, kBt709Beta = 0.018053968510807;

// Clamps before scaling, so overshoot cannot wrap in the cast; a NaN becomes 0, since fmax returns
// its other operand.
uint16_t ToSample16(double v) { return static_cast<uint16_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535.0)); }

}  // namespace

const char* TransferCurveName(TransferCurve curve) {
  switch (curve) {
    case TransferCurve::kSrgb: return "sRGB";
    case TransferCurve::kBt709: return "BT.709";
    case TransferCurve::kGamma22: return "gamma 2.2";
    case TransferCurve::kGamma28: return "gamma 2.8";
    case TransferCurve::kLinear: return "linear";
  }
  return "sRGB";
}

// Expects v from 0 to 1: a negative v gives NaN in the pure power curves.
double DecodeCurve(TransferCurve curve, double v) {
  switch (curve) {
    case TransferCurve::kSrgb: return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    case TransferCurve::kBt709:
      return v < 4.5 * kBt709Beta ? v / 4.5 : std::pow((v + kBt709Alpha - 1) / kBt709Alpha, 1 / 0.45);
    case TransferCurve::kGamma22: return std::pow(v, 2.2);
    case TransferCurve::kGamma28: return std::pow(v, 2.8);
    case TransferCurve::kLinear: return v;
  }
  return v;
}

double EncodeCurve(TransferCurve curve, double l) {
  switch (curve) {
    case TransferCurve::kSrgb: return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
    case TransferCurve::kBt709: return l < kBt709Beta ? l * 4.5 : kBt709Alpha * std::pow(l, 0.45) - (kBt709Alpha - 1);
    case TransferCurve::kGamma22: return std::pow(l, 1 / 2.2);
    case TransferCurve::kGamma28: return std::pow(l, 1 / 2.8);
    case TransferCurve::kLinear: return l;
  }
  return l;
}

TransferTables::TransferTables(TransferCurve curve) {
  for (int v = 0; v < 65536; ++v) {
    // Dark codes can merge here: with sRGB, code 6 gives 6 / 12.92 = 0.46, stored as 0, while code
    // 7 gives 0.54, stored as 1.
    toLinear_[v] = ToSample16(DecodeCurve(curve, v / 65535.0));
    const double code = EncodeCurve(curve, v / 65535.0);
    toCode_[v] = ToSample16(code);
    // Rounded from the unrounded code, not from toCode_, so the value is rounded only once.
    toByte_[v] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(code, 0.0), 1.0) * 255.0));
  }
}

const TransferTables& TransferTables::For(TransferCurve curve) {
  static std::once_flag once[kCurves];
  static std::unique_ptr<TransferTables> tables[kCurves];
  const int k = static_cast<int>(curve);
  // Threads asking for the same curve wait until its tables are filled; other curves have their
  // own flag and are not held up.
  std::call_once(once[k], [&] { tables[k].reset(new TransferTables(curve)); });
  return *tables[k];
}

namespace {

// The source sets the size, so the destination must have at least as many rows and columns.
template <typename From, typename View, typename Colour, typename Alpha>
void Convert(const From& from, const View& to, Colour convert, Alpha alpha) {
  for (int32_t y = 0; y < from.height; ++y) {
    const auto* in = from.Row(y);
    auto* out = to.Row(y);
    for (int32_t x = 0; x < from.width; ++x, in += 4, out += 4) {
      out[0] = convert(in[0]);
      out[1] = convert(in[1]);
      out[2] = convert(in[2]);
      out[3] = alpha(in[3]);
    }
  }
}

}  // namespace

void DecodeToLinear(const ConstImageView16& codes, TransferCurve curve, const ImageView16& linear) {
  const TransferTables& t = TransferTables::For(curve);
  Convert(codes, linear, [&](uint16_t v) { return t.ToLinear(v); }, [](uint16_t a) { return a; });
}

void DecodeToLinear(const ConstImageView& codes, TransferCurve curve, const ImageView16& linear) {
  const TransferTables& t = TransferTables::For(curve);
  // 257 maps 0 to 255 exactly onto 0 to 65535 (255 * 257 = 65535), so 8-bit codes can share the
  // 16-bit table.
  Convert(codes, linear, [&](uint8_t v) { return t.ToLinear(static_cast<uint16_t>(v * 257)); },
          [](uint8_t a) { return static_cast<uint16_t>(a * 257); });
}

void EncodeFromLinear(const ConstImageView16& linear, TransferCurve curve, const ImageView16& codes) {
  const TransferTables& t = TransferTables::For(curve);
  Convert(linear, codes, [&](uint16_t v) { return t.ToCode(v); }, [](uint16_t a) { return a; });
}

void EncodeFromLinear(const ConstImageView16& linear, TransferCurve curve, const ImageView& codes) {
  const TransferTables& t = TransferTables::For(curve);
  // Alpha to the nearest of the 256 levels (v / 257, rounded).
  Convert(linear, codes, [&](uint16_t v) { return t.ToByte(v); },
          [](uint16_t a) { return static_cast<uint8_t>((static_cast<uint32_t>(a) + 128) / 257); });
}

}  // namespace raster
