/*
 * Copies rectangles between image views without scaling and tells whether two views share memory.
 * The CopyRect and CopyRectRows overloads all end in detail::CopyRows, which clips through
 * ClipCopy and moves the rows that remain. CopyRect passes the full destination height,
 * CopyRectRows a band of destination rows.
 */
#include <algorithm>
#include <cstring>

#include "raster/image.h"

namespace raster {

void CopyRect(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect) {
  detail::CopyRows(src, srcRect, dst, dstRect, 0, dst.height);
}

void CopyRect(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect) {
  detail::CopyRows(src, srcRect, dst, dstRect, 0, dst.height);
}

ClippedCopy ClipCopy(int32_t srcWidth, int32_t srcHeight, PixelRect srcRect, int32_t dstWidth, int32_t dstHeight,
                     PixelRect dstRect) {
  // Work in 64 bits: rectangles may come from anywhere.
  int64_t sx = srcRect.left, sy = srcRect.top, dx = dstRect.left, dy = dstRect.top;
  int64_t w = std::min<int64_t>(int64_t{srcRect.right} - srcRect.left, int64_t{dstRect.right} - dstRect.left);
  int64_t h = std::min<int64_t>(int64_t{srcRect.bottom} - srcRect.top, int64_t{dstRect.bottom} - dstRect.top);
  // Clip the left and top edges of both images, then the right and bottom.
  const int64_t skipX = std::max<int64_t>({0, -sx, -dx});
  const int64_t skipY = std::max<int64_t>({0, -sy, -dy});
  // Both origins move together so pixels stay paired: sx -3, dx 2, w 10 gives skipX 3, then sx 0,
  // dx 5, w 7.
  sx += skipX, dx += skipX, w -= skipX;
  sy += skipY, dy += skipY, h -= skipY;
  w = std::min<int64_t>({w, srcWidth - sx, dstWidth - dx});
  h = std::min<int64_t>({h, srcHeight - sy, dstHeight - dy});
  // Inverted rectangles also end here; the all-zero result leaves CopyRows no rows.
  if (w <= 0 || h <= 0) return {0, 0, 0, 0, 0, 0};
  // Inside both images now, so every value fits.
  return {static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(dx),
          static_cast<int32_t>(dy), static_cast<int32_t>(w),  static_cast<int32_t>(h)};
}

void CopyRectRows(const ConstImageView& src, PixelRect srcRect, const ImageView& dst, PixelRect dstRect,
                  int32_t rowBegin, int32_t rowEnd) {
  detail::CopyRows(src, srcRect, dst, dstRect, rowBegin, rowEnd);
}

void CopyRectRows(const ConstImageView16& src, PixelRect srcRect, const ImageView16& dst, PixelRect dstRect,
                  int32_t rowBegin, int32_t rowEnd) {
  detail::CopyRows(src, srcRect, dst, dstRect, rowBegin, rowEnd);
}

void detail::CopyRows(const AnyConstView& src, PixelRect srcRect, const AnyView& dst, PixelRect dstRect,
                      int32_t rowBegin, int32_t rowEnd) {
  const ClippedCopy c = ClipCopy(src, srcRect, dst, dstRect);
  // The whole rectangle is clipped before the band is cut out, so separate bands line up: dy 10, h
  // 20 with rows 0 to 16 (exclusive) copies rows 10 to 15.
  const int32_t first = std::max(rowBegin, c.dy), last = std::min(rowEnd, c.dy + c.h);
  for (int32_t y = first; y < last; ++y) {
    std::memmove(dst.At(c.dx, y), src.At(c.sx, c.sy + (y - c.dy)), static_cast<size_t>(c.w * dst.PixelBytes()));
  }
}

namespace {

// The bytes a view may touch, as addresses: [first, last).
void Extent(const detail::AnyConstView& v, uintptr_t& first, uintptr_t& last) {
  first = last = reinterpret_cast<uintptr_t>(v.pixels);
  if (v.pixels == nullptr || v.width <= 0 || v.height <= 0) return;
  // The stride may be negative: height 3 and stride -100 give span -200, so the range starts 200
  // bytes before pixels and ends after the first row.
  const ptrdiff_t span = (v.height - 1) * v.stride;
  first += std::min<ptrdiff_t>(span, 0);
  last += std::max<ptrdiff_t>(span, 0) + v.PixelBytes() * v.width;
}

}  // namespace

bool Overlaps(const detail::AnyConstView& a, const detail::AnyConstView& b) {
  uintptr_t a0, a1, b0, b1;
  Extent(a, a0, a1), Extent(b, b0, b1);
  // Empty views overlap nothing. Gaps between rows count as part of a view, so side-by-side views
  // of several rows in one image are reported as overlapping.
  return a0 < a1 && b0 < b1 && a0 < b1 && b0 < a1;
}

}  // namespace raster
