/*
 * Lays frames out as captioned thumbnails in one image. A first pass over the frames finds each
 * thumbnail's height and the tallest one, which fixes a common cell size; the sheet is then sized,
 * checked against the limits and filled with the background. A second pass scales each frame into
 * its cell and draws its caption below. Unusable input and oversized sheets raise MediaError
 * before the sheet is allocated.
 */
#include "cli/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "cli/bitmap_font.h"
#include "cli/fit_image.h"
#include "cli/image_io.h"

namespace {

constexpr uint8_t kBackground[4] = {24, 24, 30, 255};
constexpr uint8_t kCaption[4] = {220, 220, 228, 255};

std::string Caption(const SheetFrame& frame) {
  char text[64];
  std::snprintf(text, sizeof text, "frame %lld  t=%.2f", static_cast<long long>(frame.index), frame.progress);
  return text;
}

}  // namespace

raster::Image BuildContactSheet(const std::vector<SheetFrame>& frames, int32_t columns, int32_t thumbWidth) {
  if (frames.empty()) throw MediaError("a contact sheet needs at least one frame");
  if (columns < 1 || thumbWidth < 1) {
    throw MediaError("a contact sheet needs at least one column and thumbnails at least one pixel wide (got " +
                     std::to_string(columns) + " and " + std::to_string(thumbWidth) + ")");
  }
  // Captions grow with the thumbnails: "frame 120  t=0.40" fits 110 pixels.
  const int32_t scale = std::max(1, thumbWidth / 110);
  // Spacing grows with the caption scale: thumbnails 220 wide give scale 2, so pad is 12 and
  // captionHeight is 22.
  const int64_t pad = 6 * scale;
  const int64_t captionHeight = (kGlyphHeight + 4) * scale;
  std::vector<int32_t> thumbHeights;
  int64_t cellHeight = 1;
  for (const SheetFrame& frame : frames) {
    if (frame.image.empty()) throw MediaError("frame " + std::to_string(frame.index) + " of the contact sheet is empty");
    const double aspect = static_cast<double>(frame.image.height()) / frame.image.width();
    // A very wide, flat frame would round to height 0, so at least one row is kept.
    const int64_t h = std::clamp<int64_t>(std::llround(thumbWidth * aspect), 1, kMaxImagePixels);
    thumbHeights.push_back(static_cast<int32_t>(h));
    cellHeight = std::max(cellHeight, h);
  }
  const int64_t count = static_cast<int64_t>(frames.size());
  // With fewer frames than columns the sheet narrows to fit them, leaving no empty columns.
  const int64_t across = std::min<int64_t>(columns, count);
  // Division rounded up: 7 frames in 4 columns give (7 + 3) / 4 = 2 rows.
  const int64_t down = (count + across - 1) / across;
  // One pad before the first cell and one after each: 4 thumbnails of 220 with pad 12 need 12 + 4
  // * 232 = 940 pixels.
  const int64_t width = pad + across * (thumbWidth + pad);
  const int64_t height = pad + down * (cellHeight + captionHeight + pad);
  // Dividing the limit by width avoids forming width * height, which could overflow. The casts to
  // int32_t below rely on this check.
  if (width > INT32_MAX / 4 || height > kMaxImagePixels / width) {
    throw MediaError("a contact sheet of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large");
  }
  raster::Image sheet(static_cast<int32_t>(width), static_cast<int32_t>(height));
  const raster::ImageView view = sheet.view();
  for (int32_t y = 0; y < view.height; ++y) {
    for (int32_t x = 0; x < view.width; ++x) std::copy_n(kBackground, 4, view.At(x, y));
  }
  for (int64_t i = 0; i < count; ++i) {
    const SheetFrame& frame = frames[static_cast<size_t>(i)];
    const int32_t left = static_cast<int32_t>(pad + (i % across) * (thumbWidth + pad));
    const int32_t top = static_cast<int32_t>(pad + (i / across) * (cellHeight + captionHeight + pad));
    const int32_t thumbHeight = thumbHeights[static_cast<size_t>(i)];
    // FitImage only reads its source.
    const raster::ImageView source{const_cast<uint8_t*>(frame.image.bytes().data()), frame.image.width(),
                                   frame.image.height(), static_cast<ptrdiff_t>(frame.image.width()) * 4};
    // thumbHeight already follows the frame's aspect, so stretching distorts only by the rounding
    // and clamping above.
    raster::Image thumb = FitImage(source, thumbWidth, thumbHeight, FitMode::kStretch);
    raster::CopyRect(thumb.view(), {0, 0, thumbWidth, thumbHeight}, view,
                     {left, top, left + thumbWidth, top + thumbHeight});
    // The caption hangs from cellHeight, not from this thumbnail's own height, so captions line up
    // along a row of frames with different shapes.
    DrawText(view, left, static_cast<int32_t>(top + cellHeight + 2 * scale), Caption(frame), scale, kCaption, thumbWidth);
  }
  return sheet;
}
