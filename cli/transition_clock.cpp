/*
 * Places a sample on the timeline as a part / total fraction. Requests spreads the blur sub-frames
 * around it, and each time goes through AtTime, which clamps, eases and rounds it. Nothing changes
 * after construction, so samples can be asked for in any order.
 */
#include "cli/transition_clock.h"

#include <algorithm>
#include <cmath>

std::optional<Easing> ParseEasing(const std::string& text) {
  if (text == "linear") return Easing::kLinear;
  if (text == "ease-in") return Easing::kEaseIn;
  if (text == "ease-out") return Easing::kEaseOut;
  if (text == "ease-in-out") return Easing::kEaseInOut;
  return std::nullopt;
}

double Ease(Easing easing, double p) {
  // Cubic curves: slow start, slow end, or both.
  switch (easing) {
    case Easing::kLinear:
      return p;
    case Easing::kEaseIn:
      return p * p * p;
    case Easing::kEaseOut: {
      const double q = 1.0 - p;
      return 1.0 - q * q * q;
    }
    case Easing::kEaseInOut: {
      // The halves meet at p = 0.5, where both give 0.5.
      if (p < 0.5) return 4.0 * p * p * p;
      const double q = 2.0 - 2.0 * p;
      return 1.0 - q * q * q / 2.0;
    }
  }
  return p;
}

// Out-of-range arguments are clamped, not refused; at least 2 samples keep the divisor, samples_ -
// 1, above zero.
TransitionClock::TransitionClock(int64_t samples, Easing easing, int32_t blur)
    : samples_(std::clamp<int64_t>(samples, 2, kMaxSamples)), easing_(easing), blur_(std::max(blur, 1)) {}

PartTotal TransitionClock::AtTime(double time) const {
  const int64_t last = samples_ - 1;
  const double whole = std::floor(time);
  // Whole linear times keep the small exact total: of 5 samples, time 2 is 2 / 4. Ease-in makes it
  // 0.125 * 4000, so 500 / 4000.
  if (easing_ == Easing::kLinear && whole == time) {
    return {static_cast<int32_t>(std::clamp<double>(time, 0, static_cast<double>(last))), static_cast<int32_t>(last)};
  }
  const int64_t fineTotal = last * kFineSteps;
  const double p = std::clamp(time / static_cast<double>(last), 0.0, 1.0);
  double part = std::nearbyint(Ease(easing_, p) * static_cast<double>(fineTotal));
  if (p == 0.0) part = 0;
  if (p == 1.0) part = static_cast<double>(fineTotal);
  part = std::clamp(part, 0.0, static_cast<double>(fineTotal));
  return {static_cast<int32_t>(part), static_cast<int32_t>(fineTotal)};
}

PartTotal TransitionClock::At(int64_t j) const { return AtTime(static_cast<double>(j)); }

std::vector<PartTotal> TransitionClock::Requests(int64_t j) const {
  const double centre = static_cast<double>(j);
  // For whole j this is 0.5 inside the timeline, 0 at either end and negative beyond, where At
  // clamps.
  const double half = std::min({0.5, centre, static_cast<double>(samples_ - 1) - centre});
  if (blur_ == 1 || half <= 0) return {At(j)};
  std::vector<PartTotal> requests;
  for (int32_t s = 0; s < blur_; ++s) {
    // Sub-frame centres of blur_ equal slices of [centre - half, centre + half].
    const double offset = half * ((2.0 * s + 1.0) / blur_ - 1.0);
    requests.push_back(AtTime(centre + offset));
  }
  return requests;
}
