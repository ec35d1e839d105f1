#include "host/frame_renderer.h"

#include <stdexcept>
#include <string>

#include "contract/entry_point.h"
#include "contract/setting_ranges.h"

namespace {

constexpr uint16_t kImageA = 1, kImageB = 2, kImageD = 3;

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
  RenderAt(a, b, out, request);
}

void FrameRenderer::Render(const raster::ImageView16& a, const raster::ImageView16& b, const raster::ImageView16& out,
                           const FrameRequest& request) {
  RenderAt(a, b, out, request);
}

template <typename Channel>
void FrameRenderer::RenderAt(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                             const raster::ImageViewOf<Channel>& out, const FrameRequest& request) {
  const int32_t width = out.width, height = out.height;
  if (a.width != width || a.height != height || b.width != width || b.height != height) {
    throw std::invalid_argument("frames of different sizes: A " + std::to_string(a.width) + "x" +
                                std::to_string(a.height) + ", B " + std::to_string(b.width) + "x" +
                                std::to_string(b.height) + ", output " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    throw std::invalid_argument("a " + std::to_string(width) + "x" + std::to_string(height) +
                                " frame is outside the range of the effect's geometry (at most " +
                                std::to_string(kMaxSide) + " pixels each way)");
  }
  if (width == 0 || height == 0) return;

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
