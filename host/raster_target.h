// A draw target that draws pixels with the pixel engine: copies are whole
// rectangles, tiles are drawn with the chosen sampling.
#pragma once

#include "host/draw_target.h"
#include "raster/draw_rect_to_quad.h"

struct RasterOptions {
  raster::Quality quality = raster::Quality::kSmooth;
  int threads = 0;  // threads for one frame; 0 uses every core
};

class RasterTarget : public DrawTarget {
 public:
  explicit RasterTarget(RasterOptions options = {}) : options_(options) {}
  void Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) override;
  void Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) override;
  const RasterOptions& options() const { return options_; }

 private:
  RasterOptions options_;
};
