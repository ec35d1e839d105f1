// One side of a transition: a still image, used for every frame, or a clip,
// whose last frames (image A) or first frames (image B) are used, decoded one
// at a time so memory stays bounded however long the render.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/fit_image.h"
#include "cli/image_io.h"
#include "cli/video_io.h"
#include "raster/image.h"

// Throws UserError (status 1) unless path is a regular file that can be
// read: a folder, a pipe or a device is refused without opening it (a FIFO
// would block the open until someone writes to it). role is "A" or "B".
void CheckInputFile(const std::string& path, const std::string& role);

class TransitionInput {
 public:
  // Opens the file and reads a still's header, or probes a clip. role is
  // "A" or "B".
  // Throws UserError or MediaError naming the file.
  TransitionInput(const std::string& path, const std::string& role);
  // A built-in image.
  explicit TransitionInput(raster::Image image);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool isClip() const { return isClip_; }
  double fps() const { return clip_.rate ? clip_.rate->fps() : 0; }
  // What a clip's headers say (empty for a still).
  const ClipInfo& clipInfo() const { return clip_; }
  // A clip's own rate, when it has one.
  std::optional<FrameRate> rate() const { return clip_.rate; }

  // Uses `count` frames, fitted to width x height: a clip's last ones when
  // fromEnd, else its first ones, taken by time at rate (default: the
  // clip's own). Only those frames are decoded: the reader seeks to them.
  // Throws UserError when a clip is too short.
  void Prepare(int64_t count, bool fromEnd, int32_t width, int32_t height, FitMode fit,
               std::optional<FrameRate> rate = std::nullopt, const PadColour& pad = kOpaqueBlack);

  // Frame i of the prepared frames, valid until the next call; i goes up
  // one at a time (or stays). Fitted, then premultiplied for the engine
  // (PremultiplyPicture): a still once, a clip's frames as they come.
  raster::ImageView Frame(int64_t i);
  // Whether the frame Frame last gave (a still: the picture) is opaque.
  bool opaque() const { return opaque_; }

 private:
  std::string path_, role_;
  bool isClip_ = false;
  int32_t width_ = 0, height_ = 0;
  ClipInfo clip_;

  std::unique_ptr<StillImageFile> file_;  // a still until Prepared
  raster::Image still_;                   // a still, fitted once Prepared
  bool straight_ = true;                  // still_ not yet premultiplied
  int64_t count_ = 0;
  int32_t outWidth_ = 0, outHeight_ = 0;
  FitMode fit_ = FitMode::kCover;
  PadColour pad_ = kOpaqueBlack;
  std::unique_ptr<TimedVideoReader> reader_;
  raster::Image decoded_;  // the current clip frame as decoded, straight
  raster::Image fitted_;   // and as the engine takes it, unless decoded_ is that already
  raster::ImageView frame_;
  int64_t current_ = -1;
  bool opaque_ = true;
};
