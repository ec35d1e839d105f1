#include "host/frame_renderer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "contract/entry_point.h"
#include "contract/setting_ranges.h"
#include "raster/premultiplied.h"

namespace {

constexpr uint16_t kImageA = 1, kImageB = 2, kImageD = 3;

// A width x height view of memory kept in `image`, grown to fit (its bytes
// kept where it need not grow). The view's stride is the image's.
raster::ImageView Room(raster::Image& image, int32_t width, int32_t height) {
  if (image.width() < width || image.height() < height) {
    image = raster::Image(std::max(width, image.width()), std::max(height, image.height()));
  }
  raster::ImageView view = image.view();
  view.width = width, view.height = height;
  return view;
}

// Throws std::invalid_argument unless a, b and out have one size that the
// effect's geometry can place.
void CheckSizes(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out) {
  const int32_t width = out.width, height = out.height;
  if (a.width != width || a.height != height || b.width != width || b.height != height) {
    throw std::invalid_argument("frames of different sizes: A " + std::to_string(a.width) + "x" +
                                std::to_string(a.height) + ", B " + std::to_string(b.width) + "x" +
                                std::to_string(b.height) + ", output " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  if (width < 0 || height < 0 || width > FrameRenderer::kMaxSide || height > FrameRenderer::kMaxSide) {
    throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) +
                                " frame is outside the range of the effect's geometry (at most " +
                                std::to_string(FrameRenderer::kMaxSide) + " pixels each way)");
  }
}

}  // namespace

FrameRenderer::FrameRenderer(std::shared_ptr<Module> module, RasterOptions options)
    : module_(std::move(module)), target_(options), session_(target_) {
  const RECT none{0, 0, 0, 0};
  session_.AddImageView(kImageA, "A", none, {});
  session_.AddImageView(kImageB, "B", none, {});
  session_.AddImageView(kImageD, "D", none, {});
  settings_ = session_.NewSettings(kDefaultSettings);
  EffectRequest effect;
  effect.sourceA = kImageA;
  effect.sourceB = kImageB;
  effect.destination = kImageD;
  effect_ = session_.BuildEffectRecord(effect);
}

void FrameRenderer::Render(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                           const FrameRequest& request) {
  CheckSizes(a, b, out);
  const int32_t width = out.width, height = out.height;
  if (width == 0 || height == 0) return;
  // The module copies A into the destination before it draws B's tiles, so
  // a destination in B's own memory would lose B first: B is kept aside.
  raster::ImageView source = b;
  if (raster::Overlaps(b, out)) {
    source = Room(keptB_, width, height);
    raster::CopyRect(b, {0, 0, width, height}, source, {0, 0, width, height});
  }
  if (request.alpha == AlphaMode::kCopy) {
    CallModule(a, source, out, request);
    return;
  }
  // Over: the module renders its frame on a transparent image A, so that
  // the result is B's tiles alone (premultiplied, every edge at its
  // coverage, tiles meeting edge to edge without a seam, as ever), and that
  // layer goes over A once per pixel. Drawing each tile over A directly
  // would ask the engine for a second blend and a second way of sharing
  // edge pixels between tiles; this asks it for nothing new. The first
  // frame (a copy of the transparent A) is A, and a last frame that is a
  // copy of B is B over A.
  const raster::ImageView clear = Room(clear_, width, height);
  const raster::ImageView layer = raster::Overlaps(a, out) ? Room(layer_, width, height) : out;
  CallModule(clear, source, layer, request);
  raster::CompositeOver(layer, a, out);
}

void FrameRenderer::RenderStraight(const raster::ImageView& a, const raster::ImageView& b,
                                   const raster::ImageView& out, const FrameRequest& request) {
  // Hosts hand over new pictures every frame, so each is looked at again:
  // a pass over its alpha, stopped at the first that is not opaque.
  auto premultiplied = [&](const raster::ImageView& picture, raster::Image& copy, bool& opaque) {
    opaque = raster::IsOpaque(picture);
    if (opaque) return picture;
    const raster::ImageView view = Room(copy, picture.width, picture.height);
    raster::Premultiply(picture, view);
    return view;
  };
  CheckSizes(a, b, out);
  bool opaqueA = true, opaqueB = true;
  const raster::ImageView engineA = premultiplied(a, premultipliedA_, opaqueA);
  const raster::ImageView engineB = premultiplied(b, premultipliedB_, opaqueB);
  Render(engineA, engineB, out, request);
  if (!FrameIsOpaque(opaqueA, opaqueB, request.alpha)) raster::Unpremultiply(out, out);
}

void FrameRenderer::CallModule(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                               const FrameRequest& request) {
  const int32_t width = out.width, height = out.height;
  const RECT bounds{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  session_.LendPixels(kImageA, bounds, a);
  session_.LendPixels(kImageB, bounds, b);
  session_.LendPixels(kImageD, bounds, out);

  // The record is the session's, built once; only the fields a frame
  // changes are written, so the host's guard bytes stay as they were.
  const FarPtr record = HandleBlock(effect_);
  WriteFar<int32_t>(FarAdd(record, offsetof(EffectRecord, part)), request.part);
  WriteFar<int32_t>(FarAdd(record, offsetof(EffectRecord, total)), request.total);
  WriteFar<uint16_t>(FarAdd(record, offsetof(EffectRecord, flags)), request.flags);
  if (request.settings) WriteFar(HandleBlock(settings_), *request.settings);
  WriteFar<Handle>(FarAdd(record, offsetof(EffectRecord, settings)), request.settings ? settings_ : kNullFar);
  const int16_t result = session_.CallEffect(*module_, SEL_RENDER, effect_);
  if (result != 0) throw std::runtime_error("the module refused the render request (code " + std::to_string(result) + ")");
}
