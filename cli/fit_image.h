// Fitting an image to another size through a real resampler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/deep_image.h"
#include "raster/image.h"

enum class FitMode { kCover, kContain, kStretch };

// Parses "cover", "contain", "stretch"; std::nullopt for anything else.
std::optional<FitMode> ParseFitMode(const std::string& text);

// What contain fills around the picture with: straight RGBA.
using PadColour = std::array<uint8_t, 4>;
constexpr PadColour kOpaqueBlack = {0, 0, 0, 255};

// "black", "white", "transparent" or "#rrggbb"; std::nullopt for anything else.
std::optional<PadColour> ParsePadColour(const std::string& text);

// The image resampled to width x height (area average when shrinking,
// bilinear when growing; cover crops the centre, contain pads with pad).
// Returns a copy when the size already matches.
raster::Image FitImage(const raster::ImageView& source, int32_t width, int32_t height, FitMode mode,
                       const PadColour& pad = kOpaqueBlack);
// The same at 16 bits (the pad colour widened exactly).
DeepImage FitImage(const DeepView& source, int32_t width, int32_t height, FitMode mode,
                   const PadColour& pad = kOpaqueBlack);
