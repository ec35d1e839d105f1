// The plug-in's parameters as frei0r hosts see them, and how each maps onto
// the module's request: progress becomes part / total, the three settings
// become an EffectSettings block, quality chooses the engine's sampling,
// alpha what B's tiles do to A.
#pragma once

#include <cstdint>

#include "contract/records.h"
#include "host/frame_renderer.h"
#include "raster/draw_rect_to_quad.h"

namespace tarvo_frei0r {

enum ParamIndex { kProgress, kColumns, kRows, kRate, kQuality, kAlpha, kParamCount };

// progress p in 0..1 becomes part = round(p * kTotal) over kTotal. A power
// of two, so every progress with 16 fraction bits (0.5, 0.25, ...) is the
// same fraction as the module sees it; p = 1 gives part == total, the last
// frame, which at rates 100 and -100 is a plain copy of image B.
constexpr int32_t kTotal = 65536;

struct ParamSpec {
  const char* name;
  int type;  // F0R_PARAM_DOUBLE or F0R_PARAM_STRING
  const char* explanation;
  double defaultValue;  // for the doubles
};
const ParamSpec& Spec(int index);

// The parameter values as last set, each double clamped into 0..1.
struct Params {
  double value[kQuality] = {};
  raster::Quality quality = raster::Quality::kSmooth;
  AlphaMode alpha = AlphaMode::kCopy;

  Params();
};

// Out-of-range values are clamped into 0..1 (MLT passes keyframed values
// unchecked); NaN counts as 0.
double Clamp01(double value);

int32_t Part(const Params& params);
EffectSettings Settings(const Params& params);

// "nearest" or "smooth", any letter case; anything else is smooth.
raster::Quality ParseQuality(const char* text);
const char* QualityName(raster::Quality quality);

// "copy" or "over", any letter case; anything else is copy, the default.
AlphaMode ParseAlpha(const char* text);
const char* AlphaName(AlphaMode alpha);

}  // namespace tarvo_frei0r
