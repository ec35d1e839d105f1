// Turns a frame's place in the transition into the module's part / total,
// in this one place for the render command: easing, motion-blur sub-frames
// and fields all come down to a time on the transition's timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Easing { kLinear, kEaseIn, kEaseOut, kEaseInOut };

// Parses "linear", "ease-in", "ease-out", "ease-in-out".
std::optional<Easing> ParseEasing(const std::string& text);

// The eased progress for linear progress p in [0, 1]; 0 and 1 map to
// themselves exactly.
double Ease(Easing easing, double p);

struct PartTotal {
  int32_t part = 0;
  int32_t total = 1;
  double progress() const { return total == 0 ? 0.0 : static_cast<double>(part) / total; }
};

// A timeline of `samples` evenly spaced moments (frames, or fields when the
// output is interlaced), the first showing A and the last B.
class TransitionClock {
 public:
  // Time scale of the finer part / total that easing and sub-frames use.
  static constexpr int32_t kFineSteps = 1000;
  // The most samples whose finer total still fits in 32 bits.
  static constexpr int64_t kMaxSamples = 2'000'000;

  // samples >= 2, blur >= 1 sub-frames per sample.
  TransitionClock(int64_t samples, Easing easing, int32_t blur);

  // The requests whose renders are averaged for sample j. With no easing
  // and no blur, sample j is part j of total samples - 1, exactly. With
  // blur, the sub-frames are spread over one sample interval centred on j,
  // narrowed near the ends so the first and last samples stay exactly A
  // and B (their sub-frames coincide, and the one request is returned).
  std::vector<PartTotal> Requests(int64_t j) const;

  // The request at sample j itself (the centre of its sub-frames).
  PartTotal At(int64_t j) const;

 private:
  PartTotal AtTime(double time) const;

  int64_t samples_;
  Easing easing_;
  int32_t blur_;
};
