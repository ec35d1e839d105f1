// Pictures of 16 bits a sample for the media code: RGBA, straight alpha,
// each sample a native uint16_t (0 to 65535), rows a stride apart in bytes,
// as raster::Image is for 8 bits. Deep files (16-bit PNG, 10- and 12-bit
// clips) are read into these, and 8-bit pictures widened exactly (v * 257),
// so that rounding back (DeepToByte) gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/image.h"

struct ConstDeepView {
  const uint16_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  const uint16_t* Row(int32_t y) const {
    return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) + y * stride);
  }
};

struct DeepView {
  uint16_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t stride = 0;  // bytes from one row to the next

  uint16_t* Row(int32_t y) const { return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(pixels) + y * stride); }
  operator ConstDeepView() const { return {pixels, width, height, stride}; }
};

class DeepImage {
 public:
  DeepImage() = default;
  DeepImage(int32_t width, int32_t height)
      : width_(width), height_(height), samples_(static_cast<size_t>(width) * height * 4, 0) {}

  DeepView view() { return {samples_.data(), width_, height_, static_cast<ptrdiff_t>(width_) * 8}; }
  ConstDeepView view() const { return {samples_.data(), width_, height_, static_cast<ptrdiff_t>(width_) * 8}; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool empty() const { return samples_.empty(); }
  std::vector<uint16_t>& channels() { return samples_; }
  const std::vector<uint16_t>& channels() const { return samples_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint16_t> samples_;
};

// A 16-bit sample rounded to 8 bits: the nearest of the 256 levels
// (v / 257, rounded), so a widened byte comes back as itself.
inline uint8_t DeepToByte(uint16_t v) { return static_cast<uint8_t>((static_cast<uint32_t>(v) + 128) / 257); }

// An 8-bit picture widened to 16 bits (each sample times 257), into a new image.
DeepImage WidenImage(const raster::ConstImageView& source);
// A 16-bit picture rounded to 8 bits (DeepToByte on every sample).
raster::Image NarrowImage(const ConstDeepView& source);
void NarrowInto(const ConstDeepView& source, const raster::ImageView& out);
