// libFuzzer target for the pixel engine: random image sizes, strides,
// rectangles and quads, drawn nearest and smooth, at 8 and at 16 bits a
// channel, through the plain path and through every fast path: the
// portable one (spans) and, where the processor has them, the vector
// kernels. The fast paths must give the same bytes;
// nothing outside the destination may change; AddressSanitizer watches
// every read and write.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/draw_list.h"
#include "raster/draw_rect_to_quad.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof(T), size_ - at_);
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

// A coordinate: mostly near the image, sometimes anything at all.
int32_t Coordinate(Input& in, int32_t extent) {
  const uint8_t kind = in.Take<uint8_t>();
  const int32_t raw = in.Take<int32_t>();
  if (kind < 200) return static_cast<int32_t>((int64_t{raw} % (int64_t{extent + 8} * 65536)) - 4 * 65536);
  return raw;
}

template <typename Channel>
struct Canvas {
  // The view sits inside a buffer with a guard margin and a padded stride
  // (in channels; the view's in bytes).
  Canvas(int32_t width, int32_t height, int32_t pad, Channel fill)
      : stride((width + pad) * 4), bytes(static_cast<size_t>(stride) * (height + 2) + 8, fill) {
    view.pixels = bytes.data() + stride + 4;
    view.width = width, view.height = height, view.stride = stride * static_cast<ptrdiff_t>(sizeof(Channel));
  }
  ptrdiff_t stride;
  std::vector<Channel> bytes;
  raster::ImageViewOf<Channel> view;
};

// One input's draws at the depth of Channel (the guard fill is 0x5A in
// every byte).
template <typename Channel>
void Draws(Input& in, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t pad, raster::PixelRect rect,
           const raster::FixedCorner quad[4], raster::Quality quality) {
  using Canvas = ::Canvas<Channel>;
  const Channel guard = static_cast<Channel>(sizeof(Channel) == 1 ? 0x5A : 0x5A5A);
  Canvas src(sw, sh, pad, 0);
  for (size_t i = 0; i < src.bytes.size(); ++i) src.bytes[i] = static_cast<Channel>(i * 131 + 7);
  std::vector<Channel> first;
  for (raster::Paths paths : {raster::Paths::kSimple, raster::Paths::kSpans, raster::Paths::kSimd}) {
    raster::SetPaths(paths);
    Canvas dst(dw, dh, pad, guard);
    raster::DrawRectToQuad(src.view, rect, dst.view, quad, quality);
    // Outside the view, the buffer keeps its fill.
    for (size_t i = 0; i < dst.bytes.size(); ++i) {
      const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - (dst.view.pixels - dst.bytes.data());
      const bool inside = offset >= 0 && offset / dst.stride < dh && offset % dst.stride < dw * 4;
      if (!inside && dst.bytes[i] != guard) std::abort();
    }
    if (first.empty()) {
      first = dst.bytes;
    } else if (first != dst.bytes) {
      std::abort();  // a fast path drew different bytes
    }
  }
  // The same call deferred and banded gives the same bytes again.
  Canvas dst(dw, dh, pad, guard);
  raster::DrawList list;
  list.Draw(src.view, rect, dst.view, quad, quality);
  // Copies trimmed under every draw, however narrow.
  const raster::RunOptions options{1 + in.Take<uint8_t>() % 4, in.Take<uint8_t>() % 9, 0};
  list.Run(options);
  if (first != dst.bytes) std::abort();

  // A background copied, partly and shifted at times, then the tile and a
  // second one over it (that one also before the copy at times): the fast
  // paths leave out of the copy what the tiles replace, and must still give
  // the plain path's bytes.
  const uint8_t copyKind = in.Take<uint8_t>(), second = in.Take<uint8_t>();
  Canvas back(dw, dh, pad, 0);
  for (size_t i = 0; i < back.bytes.size(); ++i) back.bytes[i] = static_cast<Channel>(i * 71 + 3);
  raster::PixelRect from{0, 0, dw, dh}, to{0, 0, dw, dh};
  if (copyKind & 1) {
    const int32_t sx = copyKind >> 1 & 7, sy = copyKind >> 4 & 7;
    from = {sx - 3, sy - 3, dw - sx, dh};
    to = {3 - sy, sx, dw + 2, dh - sy};
  }
  // The second tile: turned and placed by the input, at sub-pixel
  // positions, large enough to hide much of the copy, and all that even
  // when the input runs out; corners turned round, or mirrored.
  const uint8_t angle = in.Take<uint8_t>(), place = in.Take<uint8_t>(), extent = in.Take<uint8_t>();
  const double turn = (angle + 11) * (6.283185307179586 / 256) + (second & 0x40 ? 1e-6 : 0.0);
  const double cx = (place & 15) * (dw + 8) / 16.0 - 4 + (1 + (extent & 3)) / 7.0;
  const double cy = (place >> 4) * (dh + 8) / 16.0 - 4 + (1 + (extent >> 2 & 3)) / 5.0;
  const double hw = 1 + (3 - (extent >> 4 & 3)) * dw / 6.0, hh = 1 + (3 - (extent >> 6)) * dh / 6.0;
  const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  raster::FixedCorner moved[4];
  for (int i = 0; i < 4; ++i) {
    const double* c = corners[(second & 4 ? 4 - i : i + second) % 4];
    moved[i] = {static_cast<int32_t>(std::lround((cx + c[0] * std::cos(turn) - c[1] * std::sin(turn)) * 65536)),
                static_cast<int32_t>(std::lround((cy + c[0] * std::sin(turn) + c[1] * std::cos(turn)) * 65536))};
  }
  const raster::PixelRect all{-(second >> 3 & 1), 0, sw + (second >> 4 & 1), sh};
  const bool secondFirst = second & 0x80;
  std::vector<Channel> plain;
  for (raster::Paths paths : {raster::Paths::kSimple, raster::Paths::kSpans, raster::Paths::kSimd}) {
    raster::SetPaths(paths);
    Canvas frame(dw, dh, pad, guard);
    raster::DrawList tiles;
    if (secondFirst) tiles.Draw(src.view, all, frame.view, moved, quality);
    tiles.Copy(back.view, from, frame.view, to);
    tiles.Draw(src.view, rect, frame.view, quad, quality);
    tiles.Draw(src.view, all, frame.view, moved, quality);
    tiles.Run(options);
    if (plain.empty()) {
      plain = frame.bytes;
    } else if (plain != frame.bytes) {
      std::abort();  // leaving pixels out of the copy changed the frame
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int32_t sw = 1 + in.Take<uint8_t>() % 48, sh = 1 + in.Take<uint8_t>() % 48;
  const int32_t dw = 1 + in.Take<uint8_t>() % 64, dh = 1 + in.Take<uint8_t>() % 64;
  const int32_t pad = in.Take<uint8_t>() % 3;
  raster::PixelRect rect;
  rect.left = in.Take<int8_t>(), rect.top = in.Take<int8_t>();
  rect.right = rect.left + in.Take<int8_t>(), rect.bottom = rect.top + in.Take<int8_t>();
  raster::FixedCorner quad[4];
  for (raster::FixedCorner& q : quad) q = {Coordinate(in, dw), Coordinate(in, dh)};
  // The quality, and the depth.
  const uint8_t kind = in.Take<uint8_t>();
  const raster::Quality quality = kind & 1 ? raster::Quality::kSmooth : raster::Quality::kNearest;
  if (kind & 2) {
    Draws<uint16_t>(in, sw, sh, dw, dh, pad, rect, quad, quality);
  } else {
    Draws<uint8_t>(in, sw, sh, dw, dh, pad, rect, quad, quality);
  }
  return 0;
}
