// The options that tarvo render, still, join and slideshow share: the
// inputs' fitting, the output size, the effect's settings, the drawing
// quality and what the tiles do to A's alpha, parsed into what the frame
// host takes.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/encoding.h"
#include "cli/fit_image.h"
#include "cli/output_files.h"
#include "host/frame_renderer.h"

struct EffectOptions {
  std::string size, fit = "cover", pad = "black";
  std::string columns, rows, rate, settingsFile;
  std::string quality = "smooth", threads = "0", alpha = "copy";
  std::string depth, light = "code";
  std::string module;
};

// Registers the shared options on a subcommand.
void AddEffectOptions(CLI::App& command, EffectOptions& options);

struct FrameSize {
  int32_t width = 0, height = 0;
};

// The effect's settings, the quality and the fitting, checked.
struct EffectChoice {
  std::optional<FrameSize> size;  // none: the size of image A
  FitMode fit = FitMode::kCover;
  PadColour pad = kOpaqueBlack;  // around a contained picture
  std::optional<EffectSettings> settings;  // none: the module's defaults
  RasterOptions raster;
  std::optional<int> depth;  // --depth 8 or 16; none: chosen from the inputs and the output (ChooseDepth)
  bool linearLight = false;  // --light linear: filtered and covered in linear light
  AlphaMode alpha = AlphaMode::kCopy;
  std::string module;
};

// The depth frames are drawn at: --depth when given, else 16 when an input
// has more than 8 bits a sample or the output stores more, else 8. Linear
// light is drawn at 16 bits whatever the depth the output is written at.
int ChooseDepth(const EffectChoice& choice, int inputBits, int outputBits);

// Depth and video: the bits a sample of the pixel format a video is
// written in, as the depth of the frames would choose it.
int VideoBits(const Encoding& encoding, VideoFormat format, int depth);
// --depth 16 into a video that cannot hold it (a GIF, an 8-bit pixel
// format) is refused with a UserError (status 2) that says what would do.
void CheckVideoDepth(const EffectChoice& choice, const Encoding& encoding, VideoFormat format);
// The frames handed to ffmpeg: 16 bits when they are drawn at 16 and the
// pixel format holds more than 8, else 8 (a 16-bit frame is then rounded
// to the nearest 8-bit value, once, by FrameSink or the caller).
int VideoFrameBits(const Encoding& encoding, VideoFormat format, int depth);

// The depths of a render or a join: what frames are drawn at and what
// each output takes. Where a 16-bit frame goes to an output of 8 bits, it
// is rounded to the nearest 8-bit value once, at the end (no dither:
// frames that are copies of A or B stay their bytes).
struct Depths {
  int written = 8;    // 8 or 16: the frames' depth (ChooseDepth)
  bool deep = false;  // drawn at 16 bits: written at 16, or in linear light
  int video = 8;      // the frames handed to ffmpeg: 16 when its pixel format holds more than 8 bits
  int raw = 8;        // bare frames: 16 only when --depth 16 asks (a reader is told the layout)
};

// --depth 16 asked for: the output must hold it (UserError, status 2,
// otherwise). Checked before any work.
void CheckDepthFits(const EffectChoice& choice, const OutputPlan& plan, const Encoding& encoding);
// inputBits: the most bits a sample of any input has.
Depths PlanDepths(const EffectChoice& choice, const OutputPlan& plan, const Encoding& encoding, int inputBits);

// Throws UserError for values out of range or a settings file that cannot
// be read.
EffectChoice ResolveEffectOptions(const EffectOptions& options);

// A frame of width x height: refused with a UserError when either side is
// 8192 pixels or more, which the effect's geometry cannot place. what names
// where the size came from.
void CheckFrameSize(int32_t width, int32_t height, const std::string& what, int status);

// The output size: the one asked for, else image A's (at pathA), fitted
// into 3840x2160 when larger; *note then says so, for the command to print
// once its inputs have been read.
FrameSize ChooseFrameSize(const EffectChoice& choice, int32_t widthA, int32_t heightA, const std::string& pathA,
                          std::string* note);

// The frame host on the module the options name.
std::unique_ptr<FrameRenderer> MakeFrameRenderer(const EffectChoice& choice);
