/*
 * Holds one constant table of parameter names, texts and defaults, and turns stored 0..1 values
 * into the whole numbers of a render request. A new Params takes its numbers from the table; Part
 * and Settings later clamp, scale and round them through one shared helper. The two text
 * parameters bypass the scaling and have a parser and a name function each.
 */
#include "frei0r/parameters.h"

#include <strings.h>

#include <cmath>

#include "contract/setting_ranges.h"

extern "C" {
#include <frei0r.h>
}

namespace tarvo_frei0r {

namespace {

// Columns and rows: 1 + round(31 x value), so 0..1 spans the dialog's 1 to
// 32. Rate: round(1000 x value) - 500, so 0..1 spans -500 to 500 percent.
constexpr int32_t kHorizontalSpan = kMaxHorizontal - kMinHorizontal;
constexpr int32_t kVerticalSpan = kMaxVertical - kMinVertical;
constexpr int32_t kRateSpan = kMaxRate - kMinRate;

// Entries must stand in ParamIndex order, since Spec and the Params constructor pick them by
// position.
const ParamSpec kSpecs[kParamCount] = {
    {"progress", F0R_PARAM_DOUBLE,
     "Progress of the transition: 0 shows image A, 1 shows image B (animate it, e.g. 0=0;-1=1)", 0.0},
    {"columns", F0R_PARAM_DOUBLE,
     "Tile columns (Horizontal): 1 + round(31 x value), 0..1 gives 1 to 32; default 4 (3/31)",
     (kDefaultHorizontal - kMinHorizontal) / static_cast<double>(kHorizontalSpan)},
    {"rows", F0R_PARAM_DOUBLE,
     "Tile rows (Vertical): 1 + round(31 x value), 0..1 gives 1 to 32; default 3 (2/31)",
     (kDefaultVertical - kMinVertical) / static_cast<double>(kVerticalSpan)},
    {"rate", F0R_PARAM_DOUBLE,
     "Spin rate (Rate %): round(1000 x value) - 500, 0..1 gives -500 to 500 percent; default 100 (0.6), "
     "0.4 gives -100",
     (kDefaultRate - kMinRate) / static_cast<double>(kRateSpan)},
    {"quality", F0R_PARAM_STRING, "Tile sampling: nearest (the original look) or smooth (default)", 0.0},
    {"alpha", F0R_PARAM_STRING,
     "What B's tiles do to image A: copy (default, the original look: their pixels replace A's, alpha "
     "included) or over (composited over A, for B with transparency such as an overlay)",
     0.0},
};

// Halves round up: 0.5 at scale 31 gives floor(15.5 + 0.5) = 16, hence 17 columns.
int32_t RoundScaled(double value01, int32_t scale) {
  // value01 is clamped, so the product lies in 0..scale.
  return static_cast<int32_t>(std::floor(Clamp01(value01) * scale + 0.5));
}

}  // namespace

// The index is not checked here; callers keep it within 0 to kParamCount - 1.
const ParamSpec& Spec(int index) { return kSpecs[index]; }

// Stops before kQuality, as value has room for the numeric parameters only.
Params::Params() {
  for (int i = 0; i < kQuality; ++i) value[i] = kSpecs[i].defaultValue;
}

double Clamp01(double value) {
  // NaN fails every comparison, so testing value <= 0.0 instead would let it through to become 1.0
  // below.
  if (!(value > 0.0)) return 0.0;  // NaN too
  return value < 1.0 ? value : 1.0;
}

int32_t Part(const Params& params) { return RoundScaled(params.value[kProgress], kTotal); }

EffectSettings Settings(const Params& params) {
  EffectSettings settings;
  settings.horizontal = static_cast<int16_t>(kMinHorizontal + RoundScaled(params.value[kColumns], kHorizontalSpan));
  settings.vertical = static_cast<int16_t>(kMinVertical + RoundScaled(params.value[kRows], kVerticalSpan));
  // The span is added to a negative minimum: 0.5 gives -500 + 500 = 0, no spin.
  settings.rate = static_cast<int16_t>(kMinRate + RoundScaled(params.value[kRate], kRateSpan));
  return settings;
}

raster::Quality ParseQuality(const char* text) {
  // The null test comes first because strcasecmp needs a real string.
  return text != nullptr && strcasecmp(text, "nearest") == 0 ? raster::Quality::kNearest : raster::Quality::kSmooth;
}

// Returns a literal, so the pointer outlives any later parameter change.
const char* QualityName(raster::Quality quality) {
  return quality == raster::Quality::kNearest ? "nearest" : "smooth";
}

AlphaMode ParseAlpha(const char* text) {
  return text != nullptr && strcasecmp(text, "over") == 0 ? AlphaMode::kOver : AlphaMode::kCopy;
}

const char* AlphaName(AlphaMode alpha) { return alpha == AlphaMode::kOver ? "over" : "copy"; }

}  // namespace tarvo_frei0r
