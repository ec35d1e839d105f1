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

#include "cli/fit_image.h"
#include "host/frame_renderer.h"

struct EffectOptions {
  std::string size, fit = "cover", pad = "black";
  std::string columns, rows, rate, settingsFile;
  std::string quality = "smooth", threads = "0", alpha = "copy";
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
  AlphaMode alpha = AlphaMode::kCopy;
  std::string module;
};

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
