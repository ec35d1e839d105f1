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

void RasterTarget::FlushIfRead(const raster::ImageView& source, const raster::ImageView& dest) {
  // A call that reads what an earlier call writes waits for it; one that
  // reads its own destination runs alone, in order.
  if (pending_.Writes(source) || raster::Overlaps(source, dest)) Finish();
}

void RasterTarget::Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) {
  FlushIfRead(source.pixels, dest.pixels);
  if (raster::Overlaps(source.pixels, dest.pixels)) {
    raster::CopyRect(source.pixels, InImage(sourceRect, source), dest.pixels, InImage(destRect, dest));
    return;
  }
  pending_.Copy(source.pixels, InImage(sourceRect, source), dest.pixels, InImage(destRect, dest));
}

void RasterTarget::Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) {
  // Tiles are placed from the images' first pixel, as the grid spans 0 to
  // the width and height.
  raster::FixedCorner corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = {quad.corner[i].h, quad.corner[i].v};
  const raster::PixelRect r{rect.left, rect.top, rect.right, rect.bottom};
  FlushIfRead(source.pixels, dest.pixels);
  if (raster::Overlaps(source.pixels, dest.pixels)) {
    raster::DrawRectToQuad(source.pixels, r, dest.pixels, corners, options_.quality);
    return;
  }
  pending_.Draw(source.pixels, r, dest.pixels, corners, options_.quality);
}

void RasterTarget::Finish() { pending_.Run({options_.threads, options_.bandHeight}); }
