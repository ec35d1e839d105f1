#include "cli/demo_images.h"

raster::Image DemoImageA(int32_t width, int32_t height) { return raster::Image(width, height); }
raster::Image DemoImageB(int32_t width, int32_t height) { return raster::Image(width, height); }
