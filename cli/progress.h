// Progress of a render on standard error: "frame 12/60  24.1 fps  2 s left",
// redrawn at most four times a second, and only when standard error is a
// terminal; then one summary line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  // quiet: nothing at all, summary included.
  Progress(int64_t total, bool quiet);

  void Done(int64_t frames);  // frames finished so far
  // "rendered 60 frames in 2.4 s (25.0 fps): OUTPUT"
  void Summary(const std::string& output);
  // Clears the progress line before an error is printed.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  double Seconds() const;

  int64_t total_;
  bool quiet_, live_;
  bool drawn_ = false;
  int64_t frames_ = 0;
  Clock::time_point start_, lastDraw_;
};
