/*
 * Converts whole pictures between 8 and 16 bits a sample, row by row through the views, so that
 * strides may differ between source and result.
 */
#include "cli/deep_image.h"

DeepImage WidenImage(const raster::ConstImageView& source) {
  DeepImage image(source.width, source.height);
  const DeepView out = image.view();
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* in = source.Row(y);
    uint16_t* row = out.Row(y);
    // Multiplying by 257 repeats the byte in both halves: 0xAB becomes 0xABAB and 255 becomes
    // 65535.
    for (size_t i = 0; i < static_cast<size_t>(source.width) * 4; ++i) row[i] = static_cast<uint16_t>(in[i] * 257);
  }
  return image;
}

// The loops follow the source's size, so out must be at least as wide and as tall.
void NarrowInto(const ConstDeepView& source, const raster::ImageView& out) {
  for (int32_t y = 0; y < source.height; ++y) {
    const uint16_t* in = source.Row(y);
    uint8_t* row = out.Row(y);
    for (size_t i = 0; i < static_cast<size_t>(source.width) * 4; ++i) row[i] = DeepToByte(in[i]);
  }
}

raster::Image NarrowImage(const ConstDeepView& source) {
  raster::Image image(source.width, source.height);
  NarrowInto(source, image.view());
  return image;
}
