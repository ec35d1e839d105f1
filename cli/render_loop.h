// The frame loop that tarvo render and tarvo demo share: each frame made,
// handed to every sink and forgotten, progress shown, Ctrl-C honoured at
// once (between frames, and inside any wait on a reader or FFmpeg).
#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <vector>

#include "cli/effect_options.h"
#include "cli/frame_maker.h"
#include "cli/frame_sinks.h"
#include "cli/progress.h"
#include "cli/transition_input.h"

using FrameSinks = std::vector<std::unique_ptr<FrameSink>>;

// Frame makers that draw several frames at once, each on its own thread
// with its own frame host (a host session serves the thread it runs on;
// the module, whose render requests keep no state, is shared). The thread
// budget is --threads (0: every core), shared between frames and the bands
// of each frame; the number of frames in flight is also held to a memory
// budget.
class FrameWorkers {
 public:
  // clipInputs: inputs whose frames change, so each frame in flight keeps
  // its own copies.
  // deep: frames of 16 bits a sample.
  FrameWorkers(const EffectChoice& choice, const FrameLook& look, int64_t frames, int32_t width, int32_t height,
               int clipInputs, bool deep = false);
  size_t size() const { return makers_.size(); }
  FrameMaker& maker(size_t k) { return *makers_[k]; }
  double Progress(int64_t i) const { return makers_.front()->Progress(i); }

 private:
  std::vector<std::unique_ptr<FrameRenderer>> renderers_;
  std::vector<std::unique_ptr<FrameMaker>> makers_;
};

// Renders frames 0 .. frames - 1 of width x height into every sink, then
// finishes the sinks. When stopped by a signal (an InterruptWatch must be
// alive) it throws UserError with status 128 + signal, saying what each
// sink left; unfinished sinks are removed before the exception leaves.
// deep: the inputs were prepared deep, and frames are drawn at 16 bits.
void RunRender(FrameWorkers& workers, TransitionInput& a, TransitionInput& b, int64_t frames, int32_t width,
               int32_t height, FrameSinks& sinks, Progress& progress, bool deep = false);

// Waits for every frame in flight, keeping the first failure in `failure`
// (unless it already holds one), and then throws it: no frame is left
// running against buffers the caller is about to reuse.
void WaitForFrames(std::vector<std::future<void>>& frames, std::exception_ptr failure = nullptr);

// "'out.mp4', 'sheet.png'": the sinks' names, for a summary.
std::string SinkNames(const FrameSinks& sinks);
