// One input of a join or slideshow: a still, held for a while, or a clip,
// read by time at the output's frame rate; either gives its frames one
// after another, fitted to the output size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/deep_image.h"
#include "cli/fit_image.h"
#include "cli/frame_rate.h"
#include "cli/video_io.h"
#include "raster/image.h"

class JoinInput {
 public:
  // Reads a still or probes a clip; throws UserError or MediaError naming
  // the file. position is the input's place on the command line, from 1.
  JoinInput(const std::string& path, int position);

  const std::string& path() const { return path_; }
  bool isClip() const { return clip_; }
  int32_t width() const { return clip_ ? info_.width : stillWidth_; }
  int32_t height() const { return clip_ ? info_.height : stillHeight_; }
  const ClipInfo& clipInfo() const { return info_; }

  // Bits per sample as stored (16 for a 16-bit PNG, 10 for a 10-bit clip).
  int bits() const { return bits_; }
  // The curve its code values are encoded with (see CodeCurve).
  TransferCurve curve() const;

  // Its length at rate: a clip's own, a still's holdSeconds.
  int64_t Frames(FrameRate rate, double holdSeconds) const;

  // Starts giving count frames from frame first (a still's are all alike),
  // fitted to width x height; a still is decoded here. deep: at 16 bits a
  // sample (NextDeep).
  void Open(FrameRate rate, int64_t first, int64_t count, int32_t width, int32_t height, FitMode fit,
            const PadColour& pad, bool deep = false);
  // The next frame, valid until the next call or Close.
  raster::ImageView Next();
  DeepView NextDeep();
  // Frees its frames (and ends a clip's decoder).
  void Close();

 private:
  std::string path_;
  int position_ = 0;
  bool clip_ = false;
  ClipInfo info_;
  int32_t stillWidth_ = 0, stillHeight_ = 0;
  raster::Image still_;  // while open

  int32_t width_ = 0, height_ = 0;
  FitMode fit_ = FitMode::kCover;
  PadColour pad_ = kOpaqueBlack;
  std::unique_ptr<TimedVideoReader> reader_;
  raster::Image decoded_, fitted_;
  int bits_ = 8;
  DeepImage stillDeep_, decodedDeep_, fittedDeep_;  // the same at 16 bits
};
