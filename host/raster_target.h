// A draw target that draws pixels with the pixel engine: copies are whole
// rectangles, tiles are drawn with the chosen sampling. The calls of one
// render request are recorded and run together when it ends (Finish), in
// horizontal bands across threads. Images of 16 bits a channel
// (HostImage::pixels16) are drawn at 16 bits.
#pragma once

#include "host/draw_target.h"
#include "raster/draw_list.h"
#include "raster/draw_rect_to_quad.h"

struct RasterOptions {
  raster::Quality quality = raster::Quality::kSmooth;
  int threads = 0;     // threads for one frame; 0 uses every core
  int bandHeight = 0;  // rows per band; 0 picks one from the frame size
};

class RasterTarget : public DrawTarget {
 public:
  explicit RasterTarget(RasterOptions options = {}) : options_(options) {}
  void Copy(const HostImage& source, const HostImage& dest, const RECT& sourceRect, const RECT& destRect) override;
  void Draw(const HostImage& source, const HostImage& dest, const RECT& rect, const Quad& quad) override;
  void Finish() override;
  const RasterOptions& options() const { return options_; }

 private:
  // Runs what is recorded when the next call must not join it (see
  // DrawList::MustRunFirst) or reads its own destination; true in the last
  // case, where the call then runs alone, at once.
  template <typename Channel>
  bool RunPendingBefore(const raster::ImageViewOf<Channel>& source, const raster::ImageViewOf<Channel>& dest);
  // A copy and a draw at one depth.
  template <typename Channel>
  void CopyPixels(const raster::ImageViewOf<Channel>& source, raster::PixelRect from,
                  const raster::ImageViewOf<Channel>& dest, raster::PixelRect to);
  template <typename Channel>
  void DrawPixels(const raster::ImageViewOf<Channel>& source, raster::PixelRect rect,
                  const raster::ImageViewOf<Channel>& dest, const raster::FixedCorner corners[4]);

  RasterOptions options_;
  raster::DrawList pending_;
};
