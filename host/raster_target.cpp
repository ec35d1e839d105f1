#include "host/raster_target.h"

#include "raster/draw_rect_to_quad.h"

namespace {

// Copy rectangles are in the image's bounds coordinates: the bounds'
// top-left is the image's first pixel.
raster::PixelRect InImage(const RECT& r, const HostImage& image) {
  return {int32_t{r.left} - image.bounds.left, int32_t{r.top} - image.bounds.top, int32_t{r.right} - image.bounds.left,
          int32_t{r.bottom} - image.bounds.top};
}

// Whether a call between two images draws 16-bit pixels: when either has
// them. The other then has them too, or it has none at that depth and the
// call draws nothing, as for an image without pixels.
bool Deep(const HostImage& source, const HostImage& dest) {
  return source.pixels16.pixels != nullptr || dest.pixels16.pixels != nullptr;
}

}  // namespace

template <typename Channel>
bool RasterTarget::RunPendingBefore(const raster::ImageViewOf<Channel>& source, const raster::ImageViewOf<Channel>& dest) {
  const bool inPlace = raster::Overlaps(source, dest);
  if (inPlace || pending_.MustRunFirst(source, dest)) Finish();
  return inPlace;
}

template <typename Channel>
void RasterTarget::CopyPixels(const raster::ImageViewOf<Channel>& source, raster::PixelRect from,
                              const raster::ImageViewOf<Channel>& dest, raster::PixelRect to) {
  if (RunPendingBefore(source, dest)) {
    raster::CopyRect(source, from, dest, to);
    return;
  }
  pending_.Copy(source, from, dest, to);
}

template <typename Channel>
void RasterTarget::DrawPixels(const raster::ImageViewOf<Channel>& source, raster::PixelRect rect,
                              const raster::ImageViewOf<Channel>& dest, const raster::FixedCorner corners[4]) {
  if (RunPendingBefore(source, dest)) {
    raster::DrawRectToQuad(source, rect, dest, corners, options_.quality);
    return;
  }
  pending_.Draw(source, rect, dest, corners, options_.quality);
}

void RasterTarget::Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) {
  const raster::PixelRect from = InImage(sourceRect, source), to = InImage(destRect, dest);
  if (Deep(source, dest)) {
    CopyPixels(source.pixels16, from, dest.pixels16, to);
  } else {
    CopyPixels(source.pixels, from, dest.pixels, to);
  }
}

void RasterTarget::Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) {
  // Tiles are placed from the images' first pixel, as the grid spans 0 to
  // the width and height.
  raster::FixedCorner corners[4];
  for (int i = 0; i < 4; ++i) corners[i] = {quad.corner[i].h, quad.corner[i].v};
  const raster::PixelRect r{rect.left, rect.top, rect.right, rect.bottom};
  if (Deep(source, dest)) {
    DrawPixels(source.pixels16, r, dest.pixels16, corners);
  } else {
    DrawPixels(source.pixels, r, dest.pixels, corners);
  }
}

void RasterTarget::Finish() { pending_.Run({options_.threads, options_.bandHeight}); }
