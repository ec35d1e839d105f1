// One side of a transition: a still image, used for every frame, or a clip,
// whose last frames (image A) or first frames (image B) are used, decoded one
// at a time so memory stays bounded however long the render.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/fit_image.h"
#include "cli/image_io.h"
#include "cli/video_io.h"
#include "raster/image.h"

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
  bool isClip() const { return clip_; }
  double fps() const { return fps_; }

  // Uses `count` frames, fitted to width x height: a clip's last ones when
  // fromEnd, else its first ones. Throws UserError when a clip is too short.
  void Prepare(int64_t count, bool fromEnd, int32_t width, int32_t height, FitMode fit);

  // Frame i of the prepared frames, valid until the next call; i goes up
  // one at a time (or stays).
  raster::ImageView Frame(int64_t i);

 private:
  std::string path_, role_;
  bool clip_ = false;
  int32_t width_ = 0, height_ = 0;
  double fps_ = 0;
  int64_t clipFrames_ = 0;

  std::unique_ptr<StillImageFile> file_;  // a still until Prepared
  raster::Image still_;                   // a still, fitted once Prepared
  int64_t count_ = 0;
  int32_t outWidth_ = 0, outHeight_ = 0;
  FitMode fit_ = FitMode::kCover;
  std::unique_ptr<VideoReader> reader_;
  raster::Image decoded_, fitted_;  // the current clip frame, as decoded and fitted
  int64_t current_ = -1;
};
