// Two built-in pictures made in code, pleasant and easy to tell apart: a warm
// sunset landscape (A) and a cool geometric pattern (B), at any size.
#pragma once

#include <cstdint>

#include "raster/image.h"

raster::Image DemoImageA(int32_t width, int32_t height);
raster::Image DemoImageB(int32_t width, int32_t height);
