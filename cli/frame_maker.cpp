#include "cli/frame_maker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "cli/interrupt.h"
#include "contract/setting_ranges.h"
#include "raster/premultiplied.h"

namespace {

// A field is half as high as its frame: the vertical-doubling bit of the
// flag word makes vertical distances count double, so tiles still turn on
// circles once the fields are woven.
constexpr uint16_t kFieldFlags = 0x0100;
static_assert((kFieldFlags & kFlagsDoubleV) == kFieldFlags);

template <typename View>
View Field(const View& image, int parity) {
  View field;
  field.width = image.width;
  field.height = std::max(0, (image.height - parity + 1) / 2);
  field.stride = image.stride * 2;
  field.pixels = field.height > 0 ? image.Row(parity) : image.pixels;
  return field;
}

template <typename View>
void CopyRows(const View& from, const View& to) {
  const size_t rowBytes = static_cast<size_t>(from.width) * 4 * sizeof(*from.pixels);
  for (int32_t y = 0; y < from.height; ++y) std::memcpy(to.Row(y), from.Row(y), rowBytes);
}


template <typename View>
bool Premultiplied(const View& picture) {
  if (raster::IsOpaque(picture)) return true;
  raster::Premultiply(picture, picture);
  return false;
}

}  // namespace

bool PremultiplyPicture(const raster::ImageView& picture) { return Premultiplied(picture); }
bool PremultiplyPicture(const DeepView& picture) { return Premultiplied(picture); }

raster::ImageView FieldView(const raster::ImageView& image, int parity) { return Field(image, parity); }
DeepView FieldView(const DeepView& image, int parity) { return Field(image, parity); }

FrameMaker::FrameMaker(FrameRenderer& renderer, const FrameLook& look, int64_t frames, int32_t width, int32_t height)
    : renderer_(renderer),
      look_(look),
      clock_(look.fields == FieldOrder::kProgressive ? frames : 2 * frames, look.easing, look.blur),
      width_(width),
      height_(height) {
  if (look_.blur > 1) sums_.assign(static_cast<size_t>(width) * height * 4, 0);
}

double FrameMaker::Progress(int64_t i) const {
  return clock_.At(look_.fields == FieldOrder::kProgressive ? i : 2 * i).progress();
}

void FrameMaker::Make(int64_t i, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                      bool opaqueA, bool opaqueB) {
  MakeFrame(i, a, b, out, opaqueA, opaqueB);
}

void FrameMaker::Make(int64_t i, const DeepView& a, const DeepView& b, const DeepView& out, bool opaqueA,
                      bool opaqueB) {
  MakeFrame(i, a, b, out, opaqueA, opaqueB);
}

template <typename View>
void FrameMaker::MakeFrame(int64_t i, const View& a, const View& b, const View& out, bool opaqueA, bool opaqueB) {
  DecodeInputs(a, b, opaqueA, opaqueB);
  if (look_.fields == FieldOrder::kProgressive) {
    MakeSample(clock_.Requests(i), a, b, out, 0, -1, opaqueA, opaqueB);
  } else {
    // The first field in time is sample 2i, the second 2i + 1.
    const int first = look_.fields == FieldOrder::kTopFirst ? 0 : 1;
    for (int k = 0; k < 2; ++k) {
      const int parity = k == 0 ? first : 1 - first;
      MakeSample(clock_.Requests(2 * i + k), Field(a, parity), Field(b, parity), Field(out, parity), kFieldFlags,
                 parity, opaqueA, opaqueB);
    }
  }
  Unpremultiply(out, opaqueA, opaqueB);
}

void FrameMaker::MakeAt(const PartTotal& at, const raster::ImageView& a, const raster::ImageView& b,
                        const raster::ImageView& out, bool opaqueA, bool opaqueB) {
  MakeSample({at}, a, b, out, 0, -1, opaqueA, opaqueB);
  Unpremultiply(out, opaqueA, opaqueB);
}

void FrameMaker::MakeAt(const PartTotal& at, const DeepView& a, const DeepView& b, const DeepView& out, bool opaqueA,
                        bool opaqueB) {
  DecodeInputs(a, b, opaqueA, opaqueB);
  MakeSample({at}, a, b, out, 0, -1, opaqueA, opaqueB);
  Unpremultiply(out, opaqueA, opaqueB);
}

template <typename View>
void FrameMaker::Unpremultiply(const View& out, bool opaqueA, bool opaqueB) {
  // In linear light each sample is unpremultiplied before it is encoded.
  if (look_.linear && std::is_same_v<View, DeepView>) return;
  if (!FrameIsOpaque(opaqueA, opaqueB, look_.alpha)) raster::Unpremultiply(out, out);
}

template <typename View>
void FrameMaker::DecodeInputs(const View& a, const View& b, bool opaqueA, bool opaqueB) {
  if constexpr (std::is_same_v<View, DeepView>) {
    if (!look_.linear) return;
    if (linearOut_.width() != a.width || linearOut_.height() != a.height) {
      linearA_ = DeepImage(a.width, a.height);
      linearB_ = DeepImage(a.width, a.height);
      linearOut_ = DeepImage(a.width, a.height);
      decodedA_ = decodedB_ = false;
    }
    // The curve is undone on straight colour, and the light premultiplied;
    // a still is the same picture every frame, decoded once.
    if (!(look_.stillA && decodedA_)) {
      DecodeToLinear(a, look_.curveA, linearA_.view());
      if (!opaqueA) raster::Premultiply(linearA_.view(), linearA_.view());
    }
    if (!(look_.stillB && decodedB_)) {
      DecodeToLinear(b, look_.curveB, linearB_.view());
      if (!opaqueB) raster::Premultiply(linearB_.view(), linearB_.view());
    }
    decodedA_ = decodedB_ = true;
  }
}

template <typename View>
void FrameMaker::MakeSample(const std::vector<PartTotal>& requests, const View& a, const View& b, const View& out,
                            uint16_t flags, int parity, bool opaqueA, bool opaqueB) {
  if constexpr (std::is_same_v<View, DeepView>) {
    if (look_.linear) {
      // The frames the module answers with a copy of A, or of B (over A,
      // with --alpha over, unless B is opaque), are the inputs' own code
      // values: a trip through 16-bit linear light and back would lose the
      // darkest codes of a 16-bit picture.
      auto all = [&](CopiedInput input) {
        return std::all_of(requests.begin(), requests.end(), [&](const PartTotal& r) {
          return CopiedInputOf(FrameRequest{r.part, r.total, flags, look_.settings, look_.alpha}, opaqueB) == input;
        });
      };
      const bool allA = all(CopiedInput::kA), allB = all(CopiedInput::kB);
      if (allA || allB) {
        CopyRows(allA ? a : b, out);
        return;
      }
      // The same rows of the linear pictures DecodeInputs made.
      auto part = [parity](DeepImage& image) { return parity < 0 ? image.view() : Field(image.view(), parity); };
      const DeepView drawn = part(linearOut_);
      Draw(requests, part(linearA_), part(linearB_), drawn, flags);
      if (!FrameIsOpaque(opaqueA, opaqueB, look_.alpha)) raster::Unpremultiply(drawn, drawn);
      EncodeFromLinear(drawn, look_.curveA, out);
      return;
    }
  }
  Draw(requests, a, b, out, flags);
}

template <typename View>
void FrameMaker::Draw(const std::vector<PartTotal>& requests, const View& a, const View& b, const View& out,
                      uint16_t flags) {
  using Sample = std::remove_pointer_t<decltype(out.pixels)>;
  auto request = [&](const PartTotal& at) {
    return FrameRequest{at.part, at.total, flags, look_.settings, look_.alpha};
  };
  if (requests.size() == 1) {
    renderer_.Render(a, b, out, request(requests[0]));
    return;
  }
  // The average of the sub-frames, in integer sums rounded once, so equal
  // sub-frames average to themselves exactly.
  auto& scratch = [&]() -> auto& {
    if constexpr (std::is_same_v<View, DeepView>) {
      return scratchDeep_;
    } else {
      return scratch_;
    }
  }();
  // Made at the first blurred frame, frame-sized (a field uses its top half).
  if (scratch.empty()) scratch = std::remove_reference_t<decltype(scratch)>(width_, height_);
  View sub = scratch.view();
  sub.width = out.width;
  sub.height = out.height;
  const size_t rowSamples = static_cast<size_t>(out.width) * 4;
  std::fill(sums_.begin(), sums_.begin() + static_cast<ptrdiff_t>(rowSamples * out.height), 0u);
  for (const PartTotal& at : requests) {
    InterruptWatch::ThrowIfCaught();  // up to 64 sub-frames of a large frame: seconds
    renderer_.Render(a, b, sub, request(at));
    for (int32_t y = 0; y < out.height; ++y) {
      const Sample* row = sub.Row(y);
      uint32_t* sum = sums_.data() + rowSamples * y;
      for (size_t x = 0; x < rowSamples; ++x) sum[x] += row[x];
    }
  }
  const auto count = static_cast<uint32_t>(requests.size());
  for (int32_t y = 0; y < out.height; ++y) {
    const uint32_t* sum = sums_.data() + rowSamples * y;
    Sample* row = out.Row(y);
    for (size_t x = 0; x < rowSamples; ++x) row[x] = static_cast<Sample>((sum[x] + count / 2) / count);
  }
}
