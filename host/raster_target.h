// A draw target that draws pixels with the pixel engine: copies are whole
// rectangles, tiles are drawn with nearest sampling.
#pragma once

#include "host/draw_target.h"

class RasterTarget : public DrawTarget {
 public:
  void Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) override;
  void Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) override;
};
