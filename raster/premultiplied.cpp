#include "raster/premultiplied.h"

namespace raster {

bool IsOpaque(const ConstImageView& image) {
  for (int32_t y = 0; y < image.height; ++y) {
    if (!IsOpaqueRow(image.Row(y), static_cast<size_t>(image.width))) return false;
  }
  return true;
}

void Premultiply(const ConstImageView& straight, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) PremultiplyRow(straight.Row(y), out.Row(y), static_cast<size_t>(out.width));
}

void Unpremultiply(const ConstImageView& premultiplied, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) {
    UnpremultiplyRow(premultiplied.Row(y), out.Row(y), static_cast<size_t>(out.width));
  }
}

void CompositeOver(const ConstImageView& layer, const ConstImageView& under, const ImageView& out) {
  for (int32_t y = 0; y < out.height; ++y) {
    CompositeOverRow(layer.Row(y), under.Row(y), out.Row(y), static_cast<size_t>(out.width));
  }
}

}  // namespace raster
