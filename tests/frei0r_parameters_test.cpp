// The frei0r parameters' mappings onto the module's request.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "contract/setting_ranges.h"
#include "frei0r/parameters.h"

namespace {

using namespace tarvo_frei0r;

// The part is the clamped progress times kTotal, rounded to the nearest whole number: one frame in
// 24 is 65536 / 24 = 2730.67 and gives 2731. The rows 0.4 / kTotal away from either end pin the
// same rounding, since they must land on 0 and on kTotal itself.
TEST(Frei0rParameters, ProgressBecomesPartOverAFixedTotal) {
  const std::pair<double, int32_t> cases[] = {
      {0.0, 0}, {1.0, kTotal}, {0.5, kTotal / 2}, {0.25, kTotal / 4}, {1 / 24.0, 2731}, {12 / 24.0, 32768},
      {1.0 - 0.4 / kTotal, kTotal}, {0.4 / kTotal, 0}, {-1.0, 0}, {7.0, kTotal}, {NAN, 0}};
  for (auto [progress, part] : cases) {
    Params params;
    // Clamping comes before the value is stored, so Part is handed a number from 0 to 1: -1.0 and
    // NAN arrive as 0, and 7.0 as 1.
    params.value[kProgress] = Clamp01(progress);
    EXPECT_EQ(Part(params), part) << "progress " << progress;
  }
}

// Columns and rows are round(value * 31) + 1 and the rate is round(value * 1000) - 500. The
// default 3 / 31.0 thus gives 3 + 1 = 4 columns, and a rate value of 0.1004 gives 100.4, rounded
// to 100, less 500 = -400.
TEST(Frei0rParameters, SettingsSpanTheDialogRanges) {
  struct Case {
    double columns, rows, rate;
    EffectSettings settings;
  };
  const Case cases[] = {
      {3 / 31.0, 2 / 31.0, 0.6, {4, 3, 100}},  // the defaults
      {0.0, 0.0, 0.0, {1, 1, -500}},
      {1.0, 1.0, 1.0, {32, 32, 500}},
      {0.4, 0.5, 0.4, {13, 17, -100}},         // 12.4 and 15.5 rounded
      {0.5 / 31, 1.49 / 31, 0.5, {2, 2, 0}},   // half way rounds up
      {-2.0, 9.0, 0.1004, {1, 32, -400}},      // clamped first
  };
  for (const Case& c : cases) {
    Params params;
    params.value[kColumns] = Clamp01(c.columns);
    params.value[kRows] = Clamp01(c.rows);
    params.value[kRate] = Clamp01(c.rate);
    const EffectSettings s = Settings(params);
    EXPECT_EQ(s.horizontal, c.settings.horizontal) << c.columns;
    EXPECT_EQ(s.vertical, c.settings.vertical) << c.rows;
    EXPECT_EQ(s.rate, c.settings.rate) << c.rate;
  }
}

TEST(Frei0rParameters, DefaultsAreTheModuleDefaults) {
  // A default Params holds fractions, so this also proves that the stored defaults survive the
  // mapping back to whole settings.
  const EffectSettings s = Settings(Params());
  EXPECT_EQ(s.horizontal, kDefaultHorizontal);
  EXPECT_EQ(s.vertical, kDefaultVertical);
  EXPECT_EQ(s.rate, kDefaultRate);
  EXPECT_EQ(Part(Params()), 0);
}

TEST(Frei0rParameters, AlphaIsCopyUnlessOverInAnyCase) {
  const std::pair<const char*, AlphaMode> cases[] = {{"copy", AlphaMode::kCopy}, {"over", AlphaMode::kOver},
                                                     {"Over", AlphaMode::kOver}, {"OVER", AlphaMode::kOver},
                                                     {"", AlphaMode::kCopy},     {"overlay", AlphaMode::kCopy},
                                                     {nullptr, AlphaMode::kCopy}};
  for (auto [text, alpha] : cases) {
    EXPECT_EQ(ParseAlpha(text), alpha) << (text == nullptr ? "(null)" : text);
    // The mode's own name must parse back to the same mode, whatever spelling or missing text led
    // to it.
    EXPECT_EQ(ParseAlpha(AlphaName(alpha)), alpha);
  }
  EXPECT_EQ(Params().alpha, AlphaMode::kCopy);  // today's look
  EXPECT_STREQ(Spec(kAlpha).name, "alpha");
}

// A host shows only the explanations, so they must give the ranges and
// defaults the module works with.
TEST(Frei0rParameters, ExplanationsGiveTheRangesAndDefaults) {
  // The expected phrases are built from the module's constants, so changing a limit or a default
  // without rewording the explanation fails here.
  auto range = [](int low, int high) { return std::to_string(low) + " to " + std::to_string(high); };
  auto fallback = [](int value) { return "default " + std::to_string(value); };
  const struct {
    int index;
    std::string range, fallback;
  } cases[] = {
      {kColumns, range(kMinHorizontal, kMaxHorizontal), fallback(kDefaultHorizontal)},
      {kRows, range(kMinVertical, kMaxVertical), fallback(kDefaultVertical)},
      {kRate, range(kMinRate, kMaxRate), fallback(kDefaultRate)},
  };
  for (const auto& c : cases) {
    const std::string explanation = Spec(c.index).explanation;
    EXPECT_NE(explanation.find(c.range), std::string::npos) << explanation;
    EXPECT_NE(explanation.find(c.fallback), std::string::npos) << explanation;
  }
}

}  // namespace
