// Makes the render command's output frames from frames of A and B: one
// render per frame, or the average of several sub-frame renders (motion
// blur), or two fields woven into one interlaced frame. Pictures come in
// as the engine takes them, premultiplied (raster/premultiplied.h;
// PremultiplyPicture); frames go out in straight alpha, as files and
// streams take them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/transition_clock.h"
#include "host/frame_renderer.h"
#include "raster/image.h"

enum class FieldOrder { kProgressive, kTopFirst, kBottomFirst };

struct FrameLook {
  std::optional<EffectSettings> settings;
  Easing easing = Easing::kLinear;
  int32_t blur = 1;  // sub-frames averaged per frame (per field when interlaced)
  FieldOrder fields = FieldOrder::kProgressive;
  AlphaMode alpha = AlphaMode::kCopy;
};

// The step by which a picture enters the engine: premultiplied in place,
// unless it is opaque (the same bytes either way), which it returns.
bool PremultiplyPicture(const raster::ImageView& picture);

class FrameMaker {
 public:
  // frames >= 2 output frames of width x height.
  FrameMaker(FrameRenderer& renderer, const FrameLook& look, int64_t frames, int32_t width, int32_t height);

  // Frame i of the transition into out; a, b and out are width x height,
  // a and b premultiplied, opaqueA and opaqueB what PremultiplyPicture
  // said of them. The sub-frames of motion blur are averaged in
  // premultiplied colour; the frame is unpremultiplied last, unless it is
  // opaque for sure.
  void Make(int64_t i, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
            bool opaqueA, bool opaqueB);

  // The progress the module is given at frame i (the first field's, for
  // interlaced output).
  double Progress(int64_t i) const;

 private:
  // Sample j of the clock (a frame, or a field) into out.
  void MakeSample(int64_t j, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
                  uint16_t flags);

  FrameRenderer& renderer_;
  FrameLook look_;
  TransitionClock clock_;
  raster::Image scratch_;       // one sub-frame
  std::vector<uint32_t> sums_;  // per-byte sums of the sub-frames
};

// The rows of one field of an image: parity 0 the top field (rows 0, 2,
// ...), 1 the bottom field (rows 1, 3, ...); a view over the same memory.
raster::ImageView FieldView(const raster::ImageView& image, int parity);
