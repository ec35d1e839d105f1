// An image the host keeps: its reference number, its Handle and
// ImageRecord in far memory, and its pixels.
#pragma once

#include <string>

#include "contract/records.h"
#include "raster/image.h"

struct HostImage {
  uint16_t ref = 0;
  std::string name;  // what the host calls it in messages and traces
  Handle handle = kNullFar;
  FarPtr record = kNullFar;  // the ImageRecord: handle dereferenced once
  RECT bounds{};
  // Pixels, width x height of the bounds; a view of memory the image owns
  // or of memory a front end lends. Empty for an image without pixels.
  // They are of one depth: 8 bits a channel (pixels) or 16 (pixels16), the
  // other view empty.
  raster::ImageView pixels;
  raster::ImageView16 pixels16;
  raster::Image owned;
};
