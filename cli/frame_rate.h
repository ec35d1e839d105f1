// Frame rates as exact fractions, so a timeline at 30000/1001 frames per
// second puts frame k at k * 1001 / 30000 seconds with no drift, and the
// audio sample under a frame is found by integer arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FrameRate {
  int64_t num = 25, den = 1;
  double fps() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// "25", "12.5", "30000/1001" or "29.97" (decimals within 0.005 of a 1001
// rate, 23.976, 29.97, 59.94 and so on, stand for that rate exactly). Throws
// UserError (status 2) naming option for anything else or a rate outside
// 0.001 to 1000.
FrameRate ParseFrameRate(const std::string& text, const std::string& option);

// The rate as FFmpeg and people write it: "25", "25/2", "30000/1001".
std::string FrameRateText(FrameRate rate);

// A clip's rate from what ffprobe says ("30000/1001", "0/0"): the rate of
// its timestamps (r_frame_rate) when its average rate agrees, else the
// average; std::nullopt when neither is usable.
std::optional<FrameRate> FrameRateFromProbe(const std::string& base, const std::string& average);

// The number of frames that fill seconds at rate, rounded to nearest.
int64_t FramesIn(double seconds, FrameRate rate);

// The audio sample at which frame k starts, at sampleRate samples per
// second, rounded to nearest: the same rule everywhere, so sound and
// pictures meet at the same sample at every joint.
int64_t SampleAtFrame(int64_t frame, FrameRate rate, int64_t sampleRate);
