// The libraries a host would otherwise draw tiles with, drawing the same
// frame as the engine: a copy of A, then every tile of B over it in order.
// A frame can be cut into horizontal bands, each band copying its rows of A
// and drawing every tile clipped to it, so the bands can run on threads.
#pragma once

#include <memory>
#include <vector>

#include "bench/workload.h"
#include "raster/image.h"

namespace bench {

enum class Peer {
  kPixmanBilinear,  // pixman, PIXMAN_FILTER_BILINEAR
  kPixmanNearest,   // pixman, PIXMAN_FILTER_NEAREST
  kOpenCvLinear,    // OpenCV warpAffine, INTER_LINEAR
  kOpenCvNearest,   // OpenCV warpAffine, INTER_NEAREST
};
const char* PeerName(Peer peer);

// The tile's rectangle-to-quad map as one affine map, from the corners
// 0 (top-left), 1 (top-right) and 3 (bottom-left), in pixel units: a
// destination point p comes from the source point inverse * (p - origin)
// + (left, top). Tiles are parallelograms up to the 16.16 rounding.
struct TileMap {
  bool drawable;                    // false for an empty rectangle or a flat quad
  double ia, ib, ic, id;            // inverse linear part: source = [ia ib; ic id] * (p - origin)
  double x0, y0;                    // corner 0 in pixels
  int32_t left, top, right, bottom;  // destination bounding box, whole pixels, unclipped
};
TileMap MapOf(const Tile& tile);

// One peer drawing frames from a, b into d, in bands bands. Everything a
// host would make once per image (library image objects, transforms) is made
// here; DrawBand does the per-frame work.
class PeerFrame {
 public:
  PeerFrame(Peer peer, const std::vector<Tile>& tiles, raster::ImageView a, raster::ImageView b,
            raster::ImageView d, int bands);
  ~PeerFrame();
  PeerFrame(const PeerFrame&) = delete;
  PeerFrame& operator=(const PeerFrame&) = delete;

  int bands() const { return static_cast<int>(bands_.size()); }
  // Copies band i of A into d and draws every tile clipped to it. Bands may
  // run at the same time on different threads.
  void DrawBand(int i);
  // The whole frame, band after band.
  void Draw();

 private:
  struct State;
  Peer peer_;
  std::vector<Tile> tiles_;
  std::vector<TileMap> maps_;
  raster::ImageView a_, b_, d_;
  std::vector<Band> bands_;
  std::unique_ptr<State> state_;
};

}  // namespace bench
