#include "host/raster_target.h"

#include "raster/draw_rect_to_quad.h"

namespace {

// Copy rectangles are in the image's bounds coordinates: the bounds'
// top-left is the image's first pixel.
raster::PixelRect InImage(const RECT& r, const HostImage& image) {
  return {int32_t{r.left} - image.bounds.left, int32_t{r.top} - image.bounds.top, int32_t{r.right} - image.bounds.left,
          int32_t{r.bottom} - image.bounds.top};
}

}  // namespace

bool RasterTarget::RunPendingBefore(const raster::ImageView& source, const raster::ImageView& dest) {
  const bool inPlace = raster::Overlaps(source, dest);
  if (inPlace || pending_.MustRunFirst(source, dest)) Finish();
  return inPlace;
}

void RasterTarget::Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) {
  const raster::PixelRect from = InImage(sourceRect, source), to = InImage(destRect, dest);
  if (RunPendingBefore(source.pixels, dest.pixels)) {
    raster::CopyRect(source.pixels, from, dest.pixels, to);
    return;
  }
  pending_.Copy(source.pixels, from, dest.pixels, to);
}

void RasterTarget::Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) {
  // Tiles are placed from the images' first pixel, as the grid spans 0 to
  // the width and height.
  raster::FixedCorner corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = {quad.corner[i].h, quad.corner[i].v};
  const raster::PixelRect r{rect.left, rect.top, rect.right, rect.bottom};
  if (RunPendingBefore(source.pixels, dest.pixels)) {
    raster::DrawRectToQuad(source.pixels, r, dest.pixels, corners, options_.quality);
    return;
  }
  pending_.Draw(source.pixels, r, dest.pixels, corners, options_.quality);
}

void RasterTarget::Finish() { pending_.Run({options_.threads, options_.bandHeight}); }
