// Still images in and out: PNG (libpng) and JPEG (libjpeg-turbo), as RGBA8.
#pragma once

#include <string>

#include "cli/media_error.h"
#include "raster/image.h"

// True when the file starts like a PNG or JPEG (magic bytes); false for
// anything else (e.g. a video).
bool IsStillImageFile(const std::string& path);

// PNG (8 or 16 bits, grey, grey+alpha, RGB, RGBA, palette, with or without
// tRNS) or JPEG, as RGBA8. 16-bit samples are rounded to 8 bits; images
// without alpha get 255. Throws MediaError.
raster::Image ReadImageFile(const std::string& path);

// Writes an RGBA PNG: to a new file beside path, then renamed over it, so path
// is never half written. Throws MediaError.
void WritePngFile(const std::string& path, const raster::ImageView& image);
