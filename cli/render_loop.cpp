#include "cli/render_loop.h"

#include <signal.h>

#include <future>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/media_error.h"

namespace {

std::string SignalName(int signal) { return signal == SIGINT ? "interrupted (Ctrl-C)" : "stopped by a signal"; }

[[noreturn]] void ThrowStopped(FrameSinks& sinks, int64_t written, int64_t frames) {
  std::string message = SignalName(InterruptWatch::Caught()) + " after " + std::to_string(written) + " of " +
                        std::to_string(frames) + " frames";
  std::string sep = ": ";
  for (const auto& sink : sinks) {
    message += sep + sink->Unfinished(written);
    sep = "; ";
  }
  const int status = InterruptWatch::ExitStatus();
  sinks.clear();  // removes the partial files
  throw UserError(message, status);
}

}  // namespace

std::string SinkNames(const FrameSinks& sinks) {
  std::string names;
  for (const auto& sink : sinks) names += (names.empty() ? "" : ", ") + sink->Name();
  return names;
}

void RunRender(FrameMaker& maker, TransitionInput& a, TransitionInput& b, int64_t frames, int32_t width,
               int32_t height, FrameSinks& sinks, Progress& progress) {
  // Two frames in turn: while the sinks encode and write one on another
  // thread, the next is drawn.
  raster::Image buffers[2] = {raster::Image(width, height), raster::Image(width, height)};
  std::future<void> writing;
  int64_t written = 0;
  bool finished = false;
  try {
    for (int64_t i = 0; i < frames; ++i) {
      if (InterruptWatch::Caught() != 0) break;
      const raster::ImageView out = buffers[i % 2].view();
      maker.Make(i, a.Frame(i), b.Frame(i), out);
      if (writing.valid()) {
        writing.get();
        written = i;
        progress.Done(written);
      }
      writing = std::async(std::launch::async, [&sinks, i, out] {
        for (const auto& sink : sinks) sink->Write(i, out);
      });
    }
    if (writing.valid()) {
      writing.get();
      ++written;
      progress.Done(written);
    }
    if (InterruptWatch::Caught() == 0) {
      for (const auto& sink : sinks) sink->Finish();
      finished = true;
    }
  } catch (const std::exception&) {
    if (writing.valid()) writing.wait();
    progress.Clear();
    // A signal also reaches the encoders and decoders we run, which then
    // fail: the signal is what happened.
    if (InterruptWatch::Caught() == 0) {
      sinks.clear();
      throw;
    }
  }
  if (!finished) {
    progress.Clear();
    ThrowStopped(sinks, written, frames);
  }
}
