/*
 * Turns a running count of finished frames into a status line that overwrites itself, and then
 * into the closing summary. Done stores the count before deciding whether to draw, so Summary has
 * the right number even when no line was shown. drawn_ records whether a line is on the terminal;
 * Clear erases only then, so redirected output gets no control codes.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string Fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

Progress::Progress(int64_t total, bool quiet)
    : total_(total), quiet_(quiet), live_(!quiet && isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
  // Set back by one interval so that the first Done draws at once.
  lastDraw_ = start_ - kRedrawInterval;
}

double Progress::Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void Progress::Done(int64_t frames) {
  frames_ = frames;
  if (!live_) return;
  const Clock::time_point now = Clock::now();
  // The last frame passes inside the interval too, so the line ends at 60/60.
  if (now - lastDraw_ < kRedrawInterval && frames < total_) return;
  lastDraw_ = now;
  const double seconds = Seconds();
  const double fps = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
  std::string line = "\rframe " + std::to_string(frames) + "/" + std::to_string(total_);
  if (frames > 0 && fps > 0) {
    // With 48 frames left at 24.1 fps, 1.99 + 0.5 is cut to 2 s.
    line += "  " + Fixed1(fps) + " fps  " + std::to_string(static_cast<int64_t>(static_cast<double>(total_ - frames) / fps + 0.5)) + " s left";
  }
  // Erases the tail of a longer earlier line.
  line += "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (drawn_) std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

void Progress::Summary(const std::string& output) {
  Clear();
  if (quiet_) return;
  const double seconds = Seconds();
  const double fps = seconds > 0 ? static_cast<double>(frames_) / seconds : 0;
  std::fprintf(stderr, "rendered %lld frame%s in %s s (%s fps): %s\n", static_cast<long long>(frames_),
               frames_ == 1 ? "" : "s", Fixed1(seconds).c_str(), Fixed1(fps).c_str(), output.c_str());
}
