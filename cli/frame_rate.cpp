/*
 * Turns frame rates from text into exact fractions in lowest terms, and uses them to convert
 * seconds to frames and frames to audio samples. Option text and probed text share one parser and
 * the same limits, but a bad option throws a UserError while an unusable probe gives std::nullopt.
 */
#include "cli/frame_rate.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "cli/commands.h"

namespace {

// den must not be 0, since 0/0 would divide by a gcd of 0. 0/25 becomes 0/1, which the callers'
// range checks refuse.
FrameRate Reduced(int64_t num, int64_t den) {
  const int64_t g = std::gcd(num, den);
  return {num / g, den / g};
}

// Decimal rates near a 1001 rate (29.97 for 30000/1001) mean that rate.
std::optional<FrameRate> NtscRate(double fps) {
  const double base = std::round(fps * 1.001);
  // 29.97 gives base 30 and lies within 0.005 of 30000/1001. The second test keeps whole rates
  // whole: 5 is also that close to 5000/1001.
  if (base >= 2 && std::fabs(fps - base * 1000.0 / 1001.0) < 0.005 && std::fabs(fps - base) > 0.01) {
    return Reduced(static_cast<int64_t>(base) * 1000, 1001);
  }
  return std::nullopt;
}

bool ParseWhole(const std::string& text, int64_t* value) {
  // Ten digits at most keep whole * scale, up to about 10^16, within int64_t.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

std::optional<FrameRate> ParseRateText(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    int64_t num = 0, den = 0;
    if (!ParseWhole(text.substr(0, slash), &num) || !ParseWhole(text.substr(slash + 1), &den) || den == 0) {
      return std::nullopt;
    }
    return Reduced(num, den);
  }
  const size_t dot = text.find('.');
  int64_t whole = 0, fraction = 0, scale = 1;
  if (!ParseWhole(text.substr(0, dot), &whole)) return std::nullopt;
  if (dot != std::string::npos) {
    const std::string digits = text.substr(dot + 1);
    // An empty part is refused, so "25." and ".5" both fail.
    if (digits.size() > 6 || !ParseWhole(digits, &fraction)) return std::nullopt;
    for (size_t i = 0; i < digits.size(); ++i) scale *= 10;
  }
  const int64_t num = whole * scale + fraction;
  // Only decimals are snapped; a rate typed as a fraction stays exact.
  if (std::optional<FrameRate> ntsc = NtscRate(static_cast<double>(num) / static_cast<double>(scale))) return ntsc;
  return Reduced(num, scale);
}

}  // namespace

FrameRate ParseFrameRate(const std::string& text, const std::string& option) {
  const std::string expected = " (expected frames per second from 0.001 to 1000, such as 25, 29.97 or 30000/1001)";
  const std::optional<FrameRate> rate = ParseRateText(text);
  if (!rate) throw UserError(option + ": '" + text + "' is not a frame rate" + expected, 2);
  if (rate->fps() < 0.001 || rate->fps() > 1000) throw UserError(option + ": " + text + " is out of range" + expected, 2);
  return *rate;
}

std::string FrameRateText(FrameRate rate) {
  return rate.den == 1 ? std::to_string(rate.num) : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

std::optional<FrameRate> FrameRateFromProbe(const std::string& base, const std::string& average) {
  const std::optional<FrameRate> r = ParseRateText(base), avg = ParseRateText(average);
  auto sane = [](const std::optional<FrameRate>& x) { return x && x->fps() >= 0.001 && x->fps() <= 1000; };
  // The base rate wins if the average is unusable or within 1% of it, as with 30/1 and 2997/100.
  if (sane(r) && (!sane(avg) || std::fabs(r->fps() - avg->fps()) <= 0.01 * r->fps())) return r;
  if (!sane(avg)) return std::nullopt;
  // A variable rate's average is an odd fraction: the nearest 1001 rate or
  // thousandth of a frame per second says the same.
  if (std::optional<FrameRate> ntsc = NtscRate(avg->fps())) return ntsc;
  // 359/12 becomes 29917/1000.
  return Reduced(std::max<int64_t>(1, std::llround(avg->fps() * 1000)), 1000);
}

int64_t FramesIn(double seconds, FrameRate rate) {
  return static_cast<int64_t>(std::llround(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den)));
}

int64_t SampleAtFrame(int64_t frame, FrameRate rate, int64_t sampleRate) {
  // frame * sampleRate * den stays far below 2^63 for any timeline we make
  // (2e6 frames, 192 kHz, den 1001).
  const int64_t scaled = frame * sampleRate * rate.den;
  // Adding half the divisor rounds to nearest: frame 1 at 30000/1001 and 48000 Hz is 1601.6, so
  // 1602. Counting from frame 0 keeps rounding errors from adding up.
  return (scaled + rate.num / 2) / rate.num;
}
