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

#include "host/host_session.h"
#include "host/raster_target.h"
#include "platform/module_loader.h"

struct FrameRequest {
  int32_t part = 0;
  int32_t total = 1;
  uint16_t flags = 0;
  std::optional<EffectSettings> settings;  // none: the record carries no block
};

class FrameRenderer {
 public:
  // Frames of up to 8191 pixels each way: the module's coordinates are
  // 16-bit and its tiles are placed in 16.16 fixed point.
  static constexpr int32_t kMaxSide = 8191;

  explicit FrameRenderer(std::shared_ptr<Module> module, RasterOptions options = {});

  // Renders one frame of the transition from a to b into out. The three
  // images have the same size; a frame with no pixels draws nothing.
  // Throws std::invalid_argument for sizes that differ or are out of range,
  // std::runtime_error when the module refuses the request. Pictures of 16
  // bits a channel are drawn at 16 bits throughout.
  void Render(const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
              const FrameRequest& request);
  void Render(const raster::ImageView16& a, const raster::ImageView16& b, const raster::ImageView16& out,
              const FrameRequest& request);

  HostSession& session() { return session_; }

 private:
  template <typename Channel>
  void RenderAt(const raster::ImageViewOf<Channel>& a, const raster::ImageViewOf<Channel>& b,
                const raster::ImageViewOf<Channel>& out, const FrameRequest& request);

  std::shared_ptr<Module> module_;
  RasterTarget target_;
  HostSession session_;
  Handle settings_ = kNullFar;
  Handle effect_ = kNullFar;
};
