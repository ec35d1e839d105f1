// Images for the pixel engine: 8-bit RGBA, rows a stride apart. A view
// borrows memory (a ConstImageView only to read it); an Image owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raster {

struct ConstImageView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  const uint8_t* Row(int32_t y) const { return pixels + y * stride; }
  const uint8_t* At(int32_t x, int32_t y) const { return Row(y) + 4 * static_cast<ptrdiff_t>(x); }
};

struct ImageView {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  uint8_t* Row(int32_t y) const { return pixels + y * stride; }
  uint8_t* At(int32_t x, int32_t y) const { return Row(y) + 4 * static_cast<ptrdiff_t>(x); }
  // The same pixels, to read.
  operator ConstImageView() const { return {pixels, width, height, stride}; }
};

class Image {
 public:
  Image() = default;
  Image(int32_t width, int32_t height)
      : width_(width), height_(height), bytes_(static_cast<size_t>(width) * height * 4, 0) {}

  ImageView view() { return {bytes_.data(), width_, height_, static_cast<ptrdiff_t>(width_) * 4}; }
  ConstImageView view() const { return {bytes_.data(), width_, height_, static_cast<ptrdiff_t>(width_) * 4}; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> bytes_;
};

// A rectangle of pixels, right and bottom exclusive.
struct PixelRect {
  int32_t left, top, right, bottom;
};

// Copies the source rectangle of src into the destination rectangle of dst,
// top-left to top-left, clipped to both images and to the smaller of the
// two rectangles.
void CopyRect(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect);

// Where that copy lands once clipped: destination columns [dx, dx + w) of
// rows [dy, dy + h) take the source from (sx, sy) on; w and h are 0 when
// nothing is copied.
struct ClippedCopy {
  int32_t sx, sy, dx, dy, w, h;
};
ClippedCopy ClipCopy(const ConstImageView& src, PixelRect srcRect, const ConstImageView& dst, PixelRect dstRect);

// The part of that copy that lands in destination rows [rowBegin, rowEnd).
void CopyRectRows(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect,
                  int32_t rowBegin, int32_t rowEnd);

// Whether two views may touch the same bytes.
bool Overlaps(const ConstImageView& a, const ConstImageView& b);

}  // namespace raster
