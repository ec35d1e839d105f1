// A small built-in bitmap font (5x7 glyphs, six pixels apart) for captions:
// digits, a-z (capitals drawn as small letters), space and . , = - : / % ( ).
// Other characters draw as '?'.
#pragma once

#include <cstdint>
#include <string>

#include "raster/image.h"

constexpr int32_t kGlyphHeight = 7;
constexpr int32_t kGlyphAdvance = 6;

// The width of text drawn with each font pixel a scale x scale square.
int32_t TextWidth(const std::string& text, int32_t scale);

// Draws text with its top-left corner at (x, y) in the colour rgba, clipped
// to the image and to maxWidth pixels from x.
void DrawText(const raster::ImageView& image, int32_t x, int32_t y, const std::string& text, int32_t scale,
              const uint8_t rgba[4], int32_t maxWidth);
