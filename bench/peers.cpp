/*
 * Draws the engine's tiles with pixman or OpenCV, so that their frames can be set against the
 * engine's. MapOf turns each tile into an inverse affine map and a bounding box, and the PeerFrame
 * constructor keeps these beside the tiles, together with pixman's image objects. DrawBand then
 * lays down its rows of A and draws the tiles over them in order, clipped to the band. The pixels
 * stay in the caller's images throughout, so those must outlive the PeerFrame.
 */
#include "bench/peers.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace bench {

const char* PeerName(Peer peer) {
  switch (peer) {
    case Peer::kPixmanBilinear: return "pixman-bilinear";
    case Peer::kPixmanNearest: return "pixman-nearest";
    case Peer::kOpenCvLinear: return "opencv-linear";
    case Peer::kOpenCvNearest: return "opencv-nearest";
  }
  return "?";
}

// Corners are 16.16 fixed point, so 65536 is one pixel. An empty side gives zero coefficients
// instead of a division by zero, and the tile then ends up not drawable.
TileMap MapOf(const Tile& t) {
  TileMap m{};
  const int32_t w = t.right - t.left, h = t.bottom - t.top;
  constexpr double kUnit = 65536.0;
  m.x0 = t.x[0] / kUnit;
  m.y0 = t.y[0] / kUnit;
  // Forward linear part: source offset (u, v) to destination offset.
  const double a = w > 0 ? (t.x[1] - t.x[0]) / kUnit / w : 0, b = h > 0 ? (t.x[3] - t.x[0]) / kUnit / h : 0;
  const double c = w > 0 ? (t.y[1] - t.y[0]) / kUnit / w : 0, d = h > 0 ? (t.y[3] - t.y[0]) / kUnit / h : 0;
  // The determinant is the factor by which the tile's area is scaled. At half size a = d = 0.5, so
  // det is 0.25 and ia = id = 2: one destination pixel steps over two source pixels. Near zero the
  // quad is flat and has no inverse.
  const double det = a * d - b * c;
  m.drawable = w > 0 && h > 0 && std::fabs(det) > 1e-9;
  if (m.drawable) {
    m.ia = d / det;
    m.ib = -b / det;
    m.ic = -c / det;
    m.id = a / det;
  }
  double minX = t.x[0], maxX = t.x[0], minY = t.y[0], maxY = t.y[0];
  for (int k = 1; k < 4; ++k) {
    minX = std::min<double>(minX, t.x[k]);
    maxX = std::max<double>(maxX, t.x[k]);
    minY = std::min<double>(minY, t.y[k]);
    maxY = std::max<double>(maxY, t.y[k]);
  }
  // Rounded outwards so that partly covered pixels stay in the box: corners from x = 10.25 to 20.5
  // give left 10 and right 21, with right exclusive.
  m.left = static_cast<int32_t>(std::floor(minX / kUnit));
  m.right = static_cast<int32_t>(std::ceil(maxX / kUnit));
  m.top = static_cast<int32_t>(std::floor(minY / kUnit));
  m.bottom = static_cast<int32_t>(std::ceil(maxY / kUnit));
  return m;
}

// Filled for the pixman peers only; for OpenCV both lists stay empty.
struct PeerFrame::State {
  // pixman: per band the destination and one source image per tile (null
  // for a tile that draws nothing), so bands never share an image object.
  std::vector<pixman_image_t*> destinations;
  std::vector<std::vector<pixman_image_t*>> sources;
};

namespace {

bool IsPixman(Peer peer) { return peer == Peer::kPixmanBilinear || peer == Peer::kPixmanNearest; }

// The source labelled a8r8g8b8: bytes R, G, B, A in memory read as one
// little-endian word put alpha on top, which is all OVER needs of opaque
// images; the colour channels are carried through unchanged.
pixman_image_t* PixmanView(const raster::ImageView& v, int32_t x, int32_t y, int32_t w, int32_t h) {
  // pixman works directly on the caller's pixels here, without a copy, so releasing the image
  // object leaves them alone.
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(v.At(x, y)),
                                  static_cast<int>(v.stride));
}

}  // namespace

PeerFrame::PeerFrame(Peer peer, const std::vector<Tile>& tiles, raster::ImageView a, raster::ImageView b,
                     raster::ImageView d, int bands)
    : peer_(peer), tiles_(tiles), a_(a), b_(b), d_(d), bands_(SplitRows(d.height, std::max(bands, 1))),
      state_(std::make_unique<State>()) {
  for (const Tile& t : tiles_) maps_.push_back(MapOf(t));
  // OpenCV needs nothing prepared beyond the maps; DrawBand makes its matrix headers itself.
  if (!IsPixman(peer_)) return;
  const pixman_filter_t filter = peer_ == Peer::kPixmanBilinear ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST;
  for (size_t band = 0; band < bands_.size(); ++band) {
    state_->destinations.push_back(PixmanView(d_, 0, 0, d_.width, d_.height));
    std::vector<pixman_image_t*> sources;
    for (size_t i = 0; i < tiles_.size(); ++i) {
      const Tile& t = tiles_[i];
      const TileMap& m = maps_[i];
      pixman_image_t* source = nullptr;
      // The source image points straight into B's rows, so a rectangle reaching outside B would
      // read beyond its pixels.
      const bool inside = t.left >= 0 && t.top >= 0 && t.right <= b_.width && t.bottom <= b_.height;
      if (m.drawable && inside) {
        // Destination pixel coordinates to tile coordinates.
        pixman_f_transform f{};
        // pixman asks for the source point of a destination point, so ia * (x - x0) + ib * (y -
        // y0) is multiplied out and the constant goes in the third column. An unscaled tile with
        // its corner at (100, 50) gets -100 and -50, which takes that corner to (0, 0).
        f.m[0][0] = m.ia;
        f.m[0][1] = m.ib;
        f.m[0][2] = -(m.ia * m.x0 + m.ib * m.y0);
        f.m[1][0] = m.ic;
        f.m[1][1] = m.id;
        f.m[1][2] = -(m.ic * m.x0 + m.id * m.y0);
        f.m[2][2] = 1;
        pixman_transform fixed;
        // Fails when a coefficient does not fit pixman's fixed point; the source then stays null
        // and the tile is not drawn.
        if (pixman_transform_from_pixman_f_transform(&fixed, &f)) {
          source = PixmanView(b_, t.left, t.top, t.right - t.left, t.bottom - t.top);
          pixman_image_set_transform(source, &fixed);
          pixman_image_set_filter(source, filter, nullptr, 0);
          // Samples beyond the tile count as transparent, so OVER lets what lies beneath show
          // through at its edges.
          pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
        }
      }
      // Null entries are kept too, because DrawBand looks sources up by tile index.
      sources.push_back(source);
    }
    state_->sources.push_back(std::move(sources));
  }
}

PeerFrame::~PeerFrame() {
  for (pixman_image_t* image : state_->destinations) pixman_image_unref(image);
  for (auto& band : state_->sources)
    for (pixman_image_t* image : band)
      if (image) pixman_image_unref(image);
}

void PeerFrame::Draw() {
  for (int i = 0; i < bands(); ++i) DrawBand(i);
}

void PeerFrame::DrawBand(int index) {
  const Band band = bands_[static_cast<size_t>(index)];
  const size_t rowBytes = static_cast<size_t>(d_.width) * 4;
  // Has to come before the tiles. It also wipes the last frame from these rows, so Draw can be
  // called again.
  for (int32_t y = band.top; y < band.bottom; ++y) std::memcpy(d_.Row(y), a_.Row(y), rowBytes);

  const cv::Mat b(b_.height, b_.width, CV_8UC4, b_.pixels, static_cast<size_t>(b_.stride));
  const cv::Mat d(d_.height, d_.width, CV_8UC4, d_.pixels, static_cast<size_t>(d_.stride));
  for (size_t i = 0; i < tiles_.size(); ++i) {
    const TileMap& m = maps_[i];
    // Cuts the box to the frame's columns and the band's rows. A box over rows 90 to 150 with
    // bands meeting at row 100 is drawn as 90 to 100 by one band and 100 to 150 by the next.
    const int32_t left = std::max(m.left, 0), right = std::min(m.right, d_.width);
    const int32_t top = std::max(m.top, band.top), bottom = std::min(m.bottom, band.bottom);
    if (!m.drawable || left >= right || top >= bottom) continue;
    if (IsPixman(peer_)) {
      pixman_image_t* source = state_->sources[static_cast<size_t>(index)][i];
      if (source) {
        // The source position is (left, top), not (0, 0), because the transform expects
        // destination coordinates.
        pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, state_->destinations[static_cast<size_t>(index)],
                                 left, top, 0, 0, left, top, right - left, bottom - top);
      }
      continue;
    }
    const Tile& t = tiles_[i];
    if (t.left < 0 || t.top < 0 || t.right > b_.width || t.bottom > b_.height) continue;
    // OpenCV puts pixel centres on whole numbers: destination pixel (i, j)
    // of the clipped box is the point (left + i + 0.5, top + j + 0.5), and
    // source point s is tile pixel index s - 0.5.
    const double dx = left + 0.5 - m.x0, dy = top + 0.5 - m.y0;
    // With an unscaled tile at x0 = left = 100, dx is 0.5 and the offset 0.5 - 0.5 = 0, so pixel 0
    // reads source pixel 0. At half size it is 2 * 0.5 - 0.5 = 0.5, midway between source pixels 0
    // and 1.
    const cv::Matx23d inverse(m.ia, m.ib, m.ia * dx + m.ib * dy - 0.5, m.ic, m.id, m.ic * dx + m.id * dy - 0.5);
    const cv::Mat source = b(cv::Rect(t.left, t.top, t.right - t.left, t.bottom - t.top));
    cv::Mat target = d(cv::Rect(left, top, right - left, bottom - top));
    const int interpolation = peer_ == Peer::kOpenCvLinear ? cv::INTER_LINEAR : cv::INTER_NEAREST;
    // WARP_INVERSE_MAP says the matrix already goes from destination to source; without it OpenCV
    // would invert it again. BORDER_TRANSPARENT leaves pixels alone whose source lies outside the
    // tile, which keeps A and earlier tiles around it.
    cv::warpAffine(source, target, inverse, target.size(), interpolation | cv::WARP_INVERSE_MAP,
                   cv::BORDER_TRANSPARENT);
  }
}

}  // namespace bench
