// A contact sheet: frames as thumbnails in a grid, each captioned.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/image.h"

struct SheetFrame {
  raster::Image image;
  int64_t index;
  double progress;
};

// A grid of the frames scaled to thumbWidth (keeping aspect), `columns` per
// row, each with a caption under it: "frame 12  t=0.40" drawn with a small
// built-in bitmap font, on a dark background.
raster::Image BuildContactSheet(const std::vector<SheetFrame>& frames, int32_t columns, int32_t thumbWidth);
