// Pictures of 16 bits a sample for the media code: RGBA, straight alpha,
// each sample a native uint16_t (0 to 65535), rows a stride apart in bytes.
// Deep files (16-bit PNG, 10- and 12-bit clips) are read into these, and
// 8-bit pictures widened exactly (v * 257), so that rounding back
// (DeepToByte) gives the same bytes.
#pragma once

#include <cstdint>

#include "raster/image.h"

// The engine's 16-bit images, under the names the media code uses.
using ConstDeepView = raster::ConstImageView16;
using DeepView = raster::ImageView16;
using DeepImage = raster::Image16;

// A 16-bit sample rounded to 8 bits: the nearest of the 256 levels
// (v / 257, rounded), so a widened byte comes back as itself.
inline uint8_t DeepToByte(uint16_t v) { return static_cast<uint8_t>((static_cast<uint32_t>(v) + 128) / 257); }

// An 8-bit picture widened to 16 bits (each sample times 257), into a new image.
DeepImage WidenImage(const raster::ConstImageView& source);
// A 16-bit picture rounded to 8 bits (DeepToByte on every sample).
raster::Image NarrowImage(const ConstDeepView& source);
void NarrowInto(const ConstDeepView& source, const raster::ImageView& out);
