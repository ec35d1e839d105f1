// Fitting an image to another size through a real resampler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "raster/image.h"

enum class FitMode { kCover, kContain, kStretch };

// Parses "cover", "contain", "stretch"; std::nullopt for anything else.
std::optional<FitMode> ParseFitMode(const std::string& text);

// The image resampled to width x height (area average when shrinking,
// bilinear when growing; cover crops the centre, contain pads with opaque
// black). Returns a copy when the size already matches.
raster::Image FitImage(const raster::ImageView& source, int32_t width, int32_t height, FitMode mode);
