// Images for the pixel engine: RGBA, four channels of 8 bits (ImageView,
// Image) or of 16 bits (ImageView16, Image16) per pixel, rows a stride
// apart, the stride in bytes at either depth. A view borrows memory (a
// const view only to read it); an Image owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace raster {

// A view of pixels whose channels are Channel (uint8_t or uint16_t).
template <typename Channel>
struct ConstImageViewOf {
  const Channel* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  const Channel* Row(int32_t y) const {
    return reinterpret_cast<const Channel*>(reinterpret_cast<const uint8_t*>(pixels) + y * stride);
  }
  const Channel* At(int32_t x, int32_t y) const { return Row(y) + 4 * static_cast<ptrdiff_t>(x); }
};

template <typename Channel>
struct ImageViewOf {
  Channel* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  Channel* Row(int32_t y) const { return reinterpret_cast<Channel*>(reinterpret_cast<uint8_t*>(pixels) + y * stride); }
  Channel* At(int32_t x, int32_t y) const { return Row(y) + 4 * static_cast<ptrdiff_t>(x); }
  // The same pixels, to read.
  operator ConstImageViewOf<Channel>() const { return {pixels, width, height, stride}; }
};

using ConstImageView = ConstImageViewOf<uint8_t>;
using ImageView = ImageViewOf<uint8_t>;
using ConstImageView16 = ConstImageViewOf<uint16_t>;
using ImageView16 = ImageViewOf<uint16_t>;

// width x height pixels, rows packed, every channel 0 at first.
template <typename Channel>
class ImageOf {
 public:
  ImageOf() = default;
  ImageOf(int32_t width, int32_t height)
      : width_(width), height_(height), bytes_(static_cast<size_t>(width) * height * 4, 0) {}

  ImageViewOf<Channel> view() { return {bytes_.data(), width_, height_, Stride()}; }
  ConstImageViewOf<Channel> view() const { return {bytes_.data(), width_, height_, Stride()}; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool empty() const { return bytes_.empty(); }
  // Every channel of every pixel, row after row (for Image, its bytes).
  const std::vector<Channel>& bytes() const { return bytes_; }
  std::vector<Channel>& bytes() { return bytes_; }
  const std::vector<Channel>& channels() const { return bytes_; }
  std::vector<Channel>& channels() { return bytes_; }

 private:
  ptrdiff_t Stride() const { return static_cast<ptrdiff_t>(width_) * 4 * static_cast<ptrdiff_t>(sizeof(Channel)); }
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<Channel> bytes_;
};

using Image = ImageOf<uint8_t>;
using Image16 = ImageOf<uint16_t>;

// A rectangle of pixels, right and bottom exclusive.
struct PixelRect {
  int32_t left, top, right, bottom;
};

// Copies the source rectangle of src into the destination rectangle of dst,
// top-left to top-left, clipped to both images and to the smaller of the
// two rectangles.
void CopyRect(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect);
void CopyRect(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect);

// Where that copy lands once clipped: destination columns [dx, dx + w) of
// rows [dy, dy + h) take the source from (sx, sy) on; w and h are 0 when
// nothing is copied. It depends on the images' sizes alone.
struct ClippedCopy {
  int32_t sx, sy, dx, dy, w, h;
};
ClippedCopy ClipCopy(int32_t srcWidth, int32_t srcHeight, PixelRect srcRect, int32_t dstWidth, int32_t dstHeight,
                     PixelRect dstRect);
template <typename Src, typename Dst>
ClippedCopy ClipCopy(const Src& src, PixelRect srcRect, const Dst& dst, PixelRect dstRect) {
  return ClipCopy(src.width, src.height, srcRect, dst.width, dst.height, dstRect);
}

// The part of that copy that lands in destination rows [rowBegin, rowEnd).
void CopyRectRows(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect,
                  int32_t rowBegin, int32_t rowEnd);
void CopyRectRows(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect,
                  int32_t rowBegin, int32_t rowEnd);

namespace detail {

// A view of either depth, as the parts of the engine that do not depend on
// it keep one (the geometry, the bands, copies): the same pixels, At giving
// a pixel's first byte, and the channels' size in bytes (1 or 2). Byte is
// uint8_t for a view to write, const uint8_t for one to read.
template <typename Byte>
struct AnyViewOf {
  Byte* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;
  int32_t channelBytes = 1;

  AnyViewOf() = default;
  template <typename Channel>
  AnyViewOf(const ImageViewOf<Channel>& v)  // NOLINT: every view is one
      : pixels(reinterpret_cast<Byte*>(v.pixels)), width(v.width), height(v.height), stride(v.stride),
        channelBytes(sizeof(Channel)) {}
  template <typename Channel>
  AnyViewOf(const ConstImageViewOf<Channel>& v)  // NOLINT: every view to read is one
      : pixels(reinterpret_cast<Byte*>(v.pixels)), width(v.width), height(v.height), stride(v.stride),
        channelBytes(sizeof(Channel)) {}
  // A view to write as one to read.
  template <typename B, typename = std::enable_if_t<std::is_same_v<Byte, const B>>>
  AnyViewOf(const AnyViewOf<B>& v)  // NOLINT: to read what may be written
      : pixels(v.pixels), width(v.width), height(v.height), stride(v.stride), channelBytes(v.channelBytes) {}

  ptrdiff_t PixelBytes() const { return 4 * static_cast<ptrdiff_t>(channelBytes); }
  Byte* Row(int32_t y) const { return pixels + y * stride; }
  Byte* At(int32_t x, int32_t y) const { return Row(y) + PixelBytes() * x; }
};
using AnyView = AnyViewOf<uint8_t>;
using AnyConstView = AnyViewOf<const uint8_t>;

// CopyRectRows of views of one depth.
void CopyRows(const AnyConstView& src, PixelRect srcRect, const AnyView& dst, PixelRect dstRect, int32_t rowBegin,
              int32_t rowEnd);

}  // namespace detail

// Whether two views (of either depth) may touch the same bytes.
bool Overlaps(const detail::AnyConstView& a, const detail::AnyConstView& b);

}  // namespace raster
