// Makes the render command's output frames from frames of A and B: one
// render per frame, or the average of several sub-frame renders (motion
// blur), or two fields woven into one interlaced frame; at 8 or 16 bits a
// sample, and at 16 bits in code values or in linear light. Pictures come
// in as the engine takes them, premultiplied (raster/premultiplied.h;
// PremultiplyPicture), except in linear light, where they come straight
// and are premultiplied once decoded; frames go out in straight alpha, as
// files and streams take them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/deep_image.h"
#include "cli/transfer_curve.h"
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
  // Linear light (16-bit frames only): A and B, straight, are decoded from
  // their curves and premultiplied, drawn, and the frame unpremultiplied
  // and encoded with A's curve.
  bool linear = false;
  TransferCurve curveA = TransferCurve::kSrgb, curveB = TransferCurve::kSrgb;
  // The picture is the same every frame (a still): in linear light it is
  // decoded once, at the first frame.
  bool stillA = false, stillB = false;
};

// The step by which a picture enters the engine: premultiplied in place,
// unless it is opaque (the same bytes either way), which it returns.
bool PremultiplyPicture(const raster::ImageView& picture);
bool PremultiplyPicture(const DeepView& picture);

class FrameMaker {
 public:
  // frames >= 2 output frames of width x height.
  FrameMaker(FrameRenderer& renderer, const FrameLook& look, int64_t frames, int32_t width, int32_t height);

  // Frame i of the transition into out; a, b and out are width x height,
  // a and b premultiplied (straight in linear light), opaqueA and opaqueB
  // whether they are opaque. The sub-frames of motion blur are averaged in
  // premultiplied colour; the frame is unpremultiplied last, unless it is
  // opaque for sure.
  void Make(int64_t i, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
            bool opaqueA, bool opaqueB);
  void Make(int64_t i, const DeepView& a, const DeepView& b, const DeepView& out, bool opaqueA, bool opaqueB);

  // The frame at one progress, part / total, as `tarvo still` makes it.
  void MakeAt(const PartTotal& at, const raster::ImageView& a, const raster::ImageView& b, const raster::ImageView& out,
              bool opaqueA, bool opaqueB);
  void MakeAt(const PartTotal& at, const DeepView& a, const DeepView& b, const DeepView& out, bool opaqueA,
              bool opaqueB);

  // The progress the module is given at frame i (the first field's, for
  // interlaced output).
  double Progress(int64_t i) const;

 private:
  template <typename View>
  void MakeFrame(int64_t i, const View& a, const View& b, const View& out, bool opaqueA, bool opaqueB);
  // In linear light, a and b decoded into linearA_ and linearB_ and
  // premultiplied there.
  template <typename View>
  void DecodeInputs(const View& a, const View& b, bool opaqueA, bool opaqueB);
  // Back to straight alpha unless the frame is opaque for sure.
  template <typename View>
  void Unpremultiply(const View& out, bool opaqueA, bool opaqueB);
  // One sample of the clock (a frame, or the field of the given parity; -1:
  // the whole frame) into out, from its requests.
  template <typename View>
  void MakeSample(const std::vector<PartTotal>& requests, const View& a, const View& b, const View& out,
                  uint16_t flags, int parity, bool opaqueA, bool opaqueB);
  template <typename View>
  void Draw(const std::vector<PartTotal>& requests, const View& a, const View& b, const View& out, uint16_t flags);

  FrameRenderer& renderer_;
  FrameLook look_;
  TransitionClock clock_;
  int32_t width_, height_;
  raster::Image scratch_;       // one sub-frame
  DeepImage scratchDeep_;       // the same at 16 bits
  std::vector<uint32_t> sums_;  // per-sample sums of the sub-frames
  DeepImage linearA_, linearB_, linearOut_;  // linear light
  bool decodedA_ = false, decodedB_ = false;
};

// The rows of one field of an image: parity 0 the top field (rows 0, 2,
// ...), 1 the bottom field (rows 1, 3, ...); a view over the same memory.
raster::ImageView FieldView(const raster::ImageView& image, int parity);
DeepView FieldView(const DeepView& image, int parity);
