#include "cli/frame_maker.h"

#include <algorithm>

#include "cli/interrupt.h"
#include "raster/premultiplied.h"

namespace {

// A field is half as high as its frame: the vertical-doubling bit of the
// flag word makes vertical distances count double, so tiles still turn on
// circles once the fields are woven.
constexpr uint16_t kFieldFlags = 0x0100;
static_assert((kFieldFlags & kFlagsDoubleV) == kFieldFlags);

}  // namespace

bool PremultiplyPicture(const raster::ImageView& picture) {
  if (raster::IsOpaque(picture)) return true;
  raster::Premultiply(picture, picture);
  return false;
}

raster::ImageView FieldView(const raster::ImageView& image, int parity) {
  raster::ImageView field;
  field.width = image.width;
  field.height = std::max(0, (image.height - parity + 1) / 2);
  field.stride = image.stride * 2;
  field.pixels = field.height > 0 ? image.Row(parity) : image.pixels;
  return field;
}

FrameMaker::FrameMaker(FrameRenderer& renderer, const FrameLook& look, int64_t frames, int32_t width, int32_t height)
    : renderer_(renderer),
      look_(look),
      clock_(look.fields == FieldOrder::kProgressive ? frames : 2 * frames, look.easing, look.blur) {
  if (look_.blur > 1) {
    scratch_ = raster::Image(width, height);
    sums_.assign(static_cast<size_t>(width) * height * 4, 0);
  }
}

double FrameMaker::Progress(int64_t i) const {
  return clock_.At(look_.fields == FieldOrder::kProgressive ? i : 2 * i).progress();
}

void FrameMaker::Make(int64_t i, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                      bool opaqueA, bool opaqueB) {
  if (look_.fields == FieldOrder::kProgressive) {
    MakeSample(i, a, b, out, 0);
  } else {
    // The first field in time is sample 2i, the second 2i + 1.
    const int first = look_.fields == FieldOrder::kTopFirst ? 0 : 1;
    for (int k = 0; k < 2; ++k) {
      const int parity = k == 0 ? first : 1 - first;
      MakeSample(2 * i + k, FieldView(a, parity), FieldView(b, parity), FieldView(out, parity), kFieldFlags);
    }
  }
  if (!FrameIsOpaque(opaqueA, opaqueB, look_.alpha)) raster::Unpremultiply(out, out);
}

void FrameMaker::MakeSample(int64_t j, const raster::ImageView& a, const raster::ImageView& b,
                            const raster::ImageView& out, uint16_t flags) {
  const std::vector<PartTotal> requests = clock_.Requests(j);
  auto request = [&](const PartTotal& at) { return FrameRequest{at.part, at.total, flags, look_.settings, look_.alpha}; };
  if (requests.size() == 1) {
    renderer_.Render(a, b, out, request(requests[0]));
    return;
  }
  // The average of the sub-frames, in integer sums rounded once, so equal
  // sub-frames average to themselves exactly.
  raster::ImageView sub = scratch_.view();
  sub.height = out.height;
  const size_t rowBytes = static_cast<size_t>(out.width) * 4;
  std::fill(sums_.begin(), sums_.begin() + static_cast<ptrdiff_t>(rowBytes * out.height), 0u);
  for (const PartTotal& at : requests) {
    InterruptWatch::ThrowIfCaught();  // up to 64 sub-frames of a large frame: seconds
    renderer_.Render(a, b, sub, request(at));
    for (int32_t y = 0; y < out.height; ++y) {
      const uint8_t* row = sub.Row(y);
      uint32_t* sum = sums_.data() + rowBytes * y;
      for (size_t x = 0; x < rowBytes; ++x) sum[x] += row[x];
    }
  }
  const auto count = static_cast<uint32_t>(requests.size());
  for (int32_t y = 0; y < out.height; ++y) {
    const uint32_t* sum = sums_.data() + rowBytes * y;
    uint8_t* row = out.Row(y);
    for (size_t x = 0; x < rowBytes; ++x) row[x] = static_cast<uint8_t>((sum[x] + count / 2) / count);
  }
}
