// The frame loop that tarvo render and tarvo demo share: each frame made,
// handed to every sink and forgotten, progress shown, Ctrl-C honoured
// between frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cli/frame_maker.h"
#include "cli/frame_sinks.h"
#include "cli/progress.h"
#include "cli/transition_input.h"

using FrameSinks = std::vector<std::unique_ptr<FrameSink>>;

// Renders frames 0 .. frames - 1 of width x height into every sink, then
// finishes the sinks. When stopped by a signal (an InterruptWatch must be
// alive) it throws UserError with status 128 + signal, saying what each
// sink left; unfinished sinks are removed before the exception leaves.
void RunRender(FrameMaker& maker, TransitionInput& a, TransitionInput& b, int64_t frames, int32_t width,
               int32_t height, FrameSinks& sinks, Progress& progress);

// "'out.mp4', 'sheet.png'": the sinks' names, for a summary.
std::string SinkNames(const FrameSinks& sinks);
