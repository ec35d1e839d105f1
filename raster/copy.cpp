#include <algorithm>
#include <cstring>

#include "raster/image.h"

namespace raster {

void CopyRect(const ImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect) {
  // Work in 64 bits: rectangles may come from anywhere.
  int64_t sx = srcRect.left, sy = srcRect.top, dx = dstRect.left, dy = dstRect.top;
  int64_t w = std::min<int64_t>(int64_t{srcRect.right} - srcRect.left, int64_t{dstRect.right} - dstRect.left);
  int64_t h = std::min<int64_t>(int64_t{srcRect.bottom} - srcRect.top, int64_t{dstRect.bottom} - dstRect.top);
  // Clip the left and top edges of both images, then the right and bottom.
  const int64_t skipX = std::max<int64_t>({0, -sx, -dx});
  const int64_t skipY = std::max<int64_t>({0, -sy, -dy});
  sx += skipX, dx += skipX, w -= skipX;
  sy += skipY, dy += skipY, h -= skipY;
  w = std::min<int64_t>({w, src.width - sx, dst.width - dx});
  h = std::min<int64_t>({h, src.height - sy, dst.height - dy});
  if (w <= 0 || h <= 0) return;
  for (int64_t row = 0; row < h; ++row) {
    std::memmove(dst.At(static_cast<int32_t>(dx), static_cast<int32_t>(dy + row)),
                 src.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy + row)), static_cast<size_t>(w) * 4);
  }
}

}  // namespace raster
