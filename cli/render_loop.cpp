#include "cli/render_loop.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <future>
#include <thread>
#include <stdexcept>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/media_error.h"
#include "platform/module_loader.h"
#include "raster/thread_pool.h"

namespace {

constexpr int64_t kMaxFramesInFlight = 4;
constexpr int64_t kMemoryBudget = int64_t{192} << 20;

// complete: how many sinks (from the first) had finished their files.
[[noreturn]] void ThrowStopped(FrameSinks& sinks, int64_t written, int64_t frames, size_t complete) {
  std::string message = SignalText(InterruptWatch::Caught()) + " after " + std::to_string(written) + " of " +
                        std::to_string(frames) + " frames";
  std::string sep = ": ";
  for (const auto& sink : sinks) {
    message += sep + (complete > 0 ? sink->Name() + " was written" : sink->Unfinished(written));
    complete -= complete > 0 ? 1 : 0;
    sep = "; ";
  }
  const int status = InterruptWatch::ExitStatus();
  sinks.clear();  // removes the partial files
  throw UserError(message, status);
}

}  // namespace

void WaitForFrames(std::vector<std::future<void>>& frames, std::exception_ptr failure) {
  for (auto& frame : frames) {
    try {
      frame.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::string SinkNames(const FrameSinks& sinks) {
  std::string names;
  for (const auto& sink : sinks) names += (names.empty() ? "" : ", ") + sink->Name();
  return names;
}

FrameWorkers::FrameWorkers(const EffectChoice& choice, const FrameLook& look, int64_t frames, int32_t width,
                           int32_t height, int clipInputs) {
  // The CPUs this process may use (affinity and quota), not the machine's.
  const int cores = raster::UsableCpus();
  const int budget = choice.raster.threads == 0 ? cores : choice.raster.threads;
  // Each frame in flight: two outputs (one drawn, one written), its inputs'
  // copies, and the sums of motion blur.
  const int64_t frameBytes = 4 * static_cast<int64_t>(width) * height;
  const int64_t slotBytes = frameBytes * (2 + clipInputs + (look.blur > 1 ? 5 : 0));
  const int64_t byMemory = std::max<int64_t>(1, kMemoryBudget / std::max<int64_t>(slotBytes, 1));
  const auto count = static_cast<int>(std::min<int64_t>({kMaxFramesInFlight, budget, byMemory, frames}));
  RasterOptions raster = choice.raster;
  raster.threads = std::max(1, budget / count);
  const std::shared_ptr<Module> module = Module::Load(choice.module);
  for (int k = 0; k < count; ++k) {
    renderers_.push_back(std::make_unique<FrameRenderer>(module, raster));
    makers_.push_back(std::make_unique<FrameMaker>(*renderers_.back(), look, frames, width, height));
  }
}

void RunRender(FrameWorkers& workers, TransitionInput& a, TransitionInput& b, int64_t frames, int32_t width,
               int32_t height, FrameSinks& sinks, Progress& progress) {
  // Frames are drawn a batch at a time, one per worker, into one of two
  // sets of slots; while the sinks write one batch on another thread, in
  // order, the next is drawn.
  struct Slot {
    raster::Image out, a, b;  // a and b: copies of clip frames only
  };
  const size_t batch = workers.size();
  std::vector<Slot> slots(2 * batch);
  for (Slot& slot : slots) {
    slot.out = raster::Image(width, height);
    if (a.isClip()) slot.a = raster::Image(width, height);
    if (b.isClip()) slot.b = raster::Image(width, height);
  }
  auto input = [](TransitionInput& source, int64_t i, raster::Image& copy) {
    const raster::ImageView frame = source.Frame(i);
    if (!source.isClip()) return frame;
    const raster::ImageView view = copy.view();
    for (int32_t y = 0; y < frame.height; ++y) std::memcpy(view.Row(y), frame.Row(y), 4 * static_cast<size_t>(frame.width));
    return view;
  };

  std::future<void> writing;
  int64_t written = 0, queued = 0;
  std::atomic<int64_t> delivered{0};  // frames every sink has taken, for the message when stopped
  bool finished = false;
  size_t complete = 0;  // sinks whose files are finished
  try {
    for (int64_t start = 0; start < frames; start += static_cast<int64_t>(batch)) {
      if (InterruptWatch::Caught() != 0) break;
      const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(batch), frames - start));
      Slot* set = slots.data() + ((start / static_cast<int64_t>(batch)) % 2) * batch;
      std::vector<std::future<void>> drawing;
      std::vector<raster::ImageView> as(count), bs(count);
      std::vector<char> opaqueAs(count), opaqueBs(count);
      for (size_t k = 0; k < count; ++k) {
        as[k] = input(a, start + static_cast<int64_t>(k), set[k].a);
        opaqueAs[k] = a.opaque();
        bs[k] = input(b, start + static_cast<int64_t>(k), set[k].b);
        opaqueBs[k] = b.opaque();
      }
      auto make = [&](size_t k) {
        workers.maker(k).Make(start + static_cast<int64_t>(k), as[k], bs[k], set[k].out.view(), opaqueAs[k] != 0,
                              opaqueBs[k] != 0);
      };
      for (size_t k = 1; k < count; ++k) drawing.push_back(std::async(std::launch::async, make, k));
      std::exception_ptr failure;
      try {
        make(0);
      } catch (...) {
        failure = std::current_exception();
      }
      WaitForFrames(drawing, failure);
      if (writing.valid()) {
        writing.get();
        written = queued;
        progress.Done(written);
      }
      queued = start + static_cast<int64_t>(count);
      writing = std::async(std::launch::async, [&sinks, &delivered, set, start, count] {
        for (size_t k = 0; k < count; ++k) {
          InterruptWatch::ThrowIfCaught();
          for (const auto& sink : sinks) sink->Write(start + static_cast<int64_t>(k), set[k].out.view());
          delivered = start + static_cast<int64_t>(k) + 1;
        }
      });
    }
    if (writing.valid()) {
      writing.get();
      written = queued;
      progress.Done(written);
    }
    if (InterruptWatch::Caught() == 0) {
      // A signal now still stops the sinks not yet finished.
      for (const auto& sink : sinks) {
        InterruptWatch::ThrowIfCaught();
        sink->Finish();
        ++complete;
      }
      finished = true;
    }
  } catch (const std::exception&) {
    if (writing.valid()) writing.wait();
    progress.Clear();
    // After a signal, whatever failed (a wait it cut short, an encoder
    // ended) failed because of it: the signal is what happened.
    if (InterruptWatch::Caught() == 0) {
      sinks.clear();
      throw;
    }
  }
  if (!finished) {
    progress.Clear();
    ThrowStopped(sinks, delivered, frames, complete);
  }
}
