// A host for front ends that render frame after frame: one session with
// images A (1), B (2) and the destination (3), lent the caller's pixels for
// each frame, one settings block and one effect record, all reused from
// frame to frame, so a frame allocates nothing once the first has run.
//
// One renderer serves one thread at a time; renderers on different threads
// run at once (the platform's tables are shared and safe for that).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "contract/setting_ranges.h"
#include "host/host_session.h"
#include "host/raster_target.h"
#include "platform/module_loader.h"

// What a frame does to image A where B's tiles lie. kCopy, the original's
// look: the module's copies and tiles replace A's pixels, alpha included,
// so a transparent part of B shows through to whatever lies under the
// frame, not to A. kOver: B's tiles are composited over A, as a user of
// overlays expects.
enum class AlphaMode { kCopy, kOver };

struct FrameRequest {
  int32_t part = 0;
  int32_t total = 1;
  uint16_t flags = 0;
  std::optional<EffectSettings> settings;  // none: the record carries no block
  AlphaMode alpha = AlphaMode::kCopy;
};

// Whether a frame is opaque for sure, from whether its pictures are: every
// copy, tile and blend of opaque pixels is opaque, and anything over an
// opaque A is. Such a frame is the same bytes in straight and premultiplied
// colour.
inline bool FrameIsOpaque(bool opaqueA, bool opaqueB, AlphaMode alpha) {
  return opaqueA && (opaqueB || alpha == AlphaMode::kOver);
}

// The input whose plain copy the module answers a request with: A at part
// 0; B at the last part when the rate turns the tiles whole turns (100 or
// -100) and B is not laid over A with transparency; none otherwise. Front
// ends that draw in another form (linear light) take these frames from the
// inputs themselves, so they keep their exact values.
enum class CopiedInput { kNone, kA, kB };
inline CopiedInput CopiedInputOf(const FrameRequest& request, bool opaqueB) {
  if (request.part == 0) return CopiedInput::kA;
  const int32_t rate = request.settings.value_or(kDefaultSettings).rate;
  const bool wholeTurns = rate == 100 || rate == -100;
  if (request.part == request.total && wholeTurns && (request.alpha == AlphaMode::kCopy || opaqueB)) {
    return CopiedInput::kB;
  }
  return CopiedInput::kNone;
}

class FrameRenderer {
 public:
  // Frames of up to 8191 pixels each way: the module's coordinates are
  // 16-bit and its tiles are placed in 16.16 fixed point.
  static constexpr int32_t kMaxSide = 8191;

  explicit FrameRenderer(std::shared_ptr<Module> module, RasterOptions options = {});

  // Renders one frame of the transition from a to b into out, in the
  // engine's colour: premultiplied (raster/premultiplied.h), which for
  // opaque pictures is their bytes as they are. The three images have the
  // same size; a frame with no pixels draws nothing. out may be a or b.
  // Throws std::invalid_argument for sizes that differ or are out of range,
  // std::runtime_error when the module refuses the request. Pictures of 16
  // bits a channel are drawn at 16 bits throughout.
  void Render(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
              const FrameRequest& request);
  void Render(const raster::ImageView16& a, const raster::ImageView16& b, const raster::ImageView16& out,
              const FrameRequest& request);

  // The same for pictures in straight alpha, as hosts hand them over frame
  // by frame: each is checked for transparency, premultiplied into memory
  // of the renderer's own when it has any, and the frame unpremultiplied
  // unless it is opaque for sure. Opaque pictures cost a look at their
  // alpha and keep every byte.
  void RenderStraight(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                      const FrameRequest& request);
  void RenderStraight(const raster::ImageView16& a, const raster::ImageView16& b, const raster::ImageView16& out,
                      const FrameRequest& request);

  HostSession& session() { return session_; }

 private:
  // Render and RenderStraight at either depth.
  template <typename Channel>
  void RenderAt(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                const raster::ImageViewOf<Channel>& out, const FrameRequest& request);
  template <typename Channel>
  void RenderStraightAt(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                        const raster::ImageViewOf<Channel>& out, const FrameRequest& request);
  // Renders with the module, images as given.
  template <typename Channel>
  void CallModule(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                  const raster::ImageViewOf<Channel>& out, const FrameRequest& request);

  std::shared_ptr<Module> module_;
  RasterTarget target_;
  HostSession session_;
  Handle settings_ = kNullFar;
  Handle effect_ = kNullFar;
  // Memory kept from frame to frame: a transparent image A for kOver (never
  // written: only grown), the layer of B's tiles when out is A's memory, B
  // kept aside when out is B's, and RenderStraight's premultiplied copies.
  raster::Image clear_, layer_, keptB_, premultipliedA_, premultipliedB_;
  // The same for 16-bit frames.
  raster::Image16 clear16_, layer16_, keptB16_, premultipliedA16_, premultipliedB16_;
};
