#include "cli/transition_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/frame_maker.h"
#include "cli/image_io.h"
#include "cli/media_error.h"
#include "host/file_kind.h"
#include "raster/premultiplied.h"

void CheckInputFile(const std::string& path, const std::string& role) {
  const std::string name = Quoted(path) + " (image " + role + ")";
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw UserError("cannot read " + name + ": " + std::strerror(errno), 1);
  if (S_ISDIR(info.st_mode)) throw UserError(name + " is a folder, not an image or clip", 1);
  // A FIFO would hold the reader in open() and a device never ends; an
  // input is read twice (probed, then decoded), so it must be a file.
  if (!S_ISREG(info.st_mode)) {
    throw UserError(name + " is " + FileKindName(info.st_mode) + ", not a regular file: name an image or clip file", 1);
  }
  if (access(path.c_str(), R_OK) != 0) throw UserError("cannot read " + name + ": " + std::strerror(errno), 1);
  if (info.st_size == 0) throw UserError(name + " is empty (0 bytes)", 1);
}

TransitionInput::TransitionInput(const std::string& path, const std::string& role) : path_(path), role_(role) {
  CheckInputFile(path, role);
  if (IsStillImageFile(path)) {
    // Only the header for now: the pixels are decoded once the output size
    // is known, reduced where the picture is larger than it needs.
    file_ = std::make_unique<StillImageFile>(path);
    width_ = file_->width();
    height_ = file_->height();
    return;
  }
  // The headers give the clip's size, rate and length without decoding it.
  try {
    clip_ = ProbeClip(path);
  } catch (const FfmpegMissing&) {
    throw MediaError(Quoted(path) + " (image " + role + ") is not a PNG or JPEG image; to read it as a clip, install "
                     "FFmpeg (the Debian package ffmpeg)");
  } catch (const NotAClip& e) {
    // Neither: say what the file is not, and what FFmpeg made of it.
    throw MediaError(Quoted(path) + " (image " + role + ") is not a PNG or JPEG image, and FFmpeg cannot read it as a clip (" +
                     e.reason + ")");
  }
  width_ = clip_.width;
  height_ = clip_.height;
  if (clip_.isPicture) {
    // One picture FFmpeg reads (WebP, BMP, TIFF ...): a still.
    still_ = std::move(ReadVideoFrames(path, 0, 1).front());
    return;
  }
  isClip_ = true;
  if (clip_.duration == 0) {
    // A length the headers do not give: the frames are counted.
    const VideoInfo counted = ProbeVideo(path);
    clip_.duration = counted.fps > 0 ? static_cast<double>(counted.frames) / counted.fps : 0;
  }
}

TransitionInput::TransitionInput(raster::Image image)
    : path_("built-in"), width_(image.width()), height_(image.height()), still_(std::move(image)) {
  // Built-in pictures are made opaque and at the output's size: ready as
  // they are.
  opaque_ = PremultiplyPicture(still_.view());
  straight_ = false;
}

void TransitionInput::Prepare(int64_t count, bool fromEnd, int32_t width, int32_t height, FitMode fit,
                              std::optional<FrameRate> rate, const PadColour& pad) {
  count_ = count;
  pad_ = pad;
  outWidth_ = width;
  outHeight_ = height;
  fit_ = fit;
  if (!isClip_) {
    if (file_) {
      still_ = file_->Decode(width, height);
      file_.reset();
    }
    if (still_.width() != width || still_.height() != height) still_ = FitImage(still_.view(), width, height, fit, pad);
    // Fitting weighs by alpha on straight colour itself, so it comes first.
    if (straight_) opaque_ = PremultiplyPicture(still_.view());
    straight_ = false;
    return;
  }
  const FrameRate at = rate ? *rate : clip_.rate.value_or(FrameRate{25, 1});
  const int64_t clipFrames = FramesIn(clip_.duration, at);
  const bool otherRate = clip_.rate && at.num * clip_.rate->den != clip_.rate->num * at.den;
  if (clipFrames < count) {
    throw UserError(Quoted(path_) + " (clip " + role_ + ") has " + std::to_string(clipFrames) + " frame" +
                        (clipFrames == 1 ? "" : "s") + (otherRate ? " at " + FrameRateText(at) + " fps" : "") +
                        ", the transition needs " + std::to_string(count) +
                        " (make it shorter with --frames or --duration)",
                    1);
  }
  reader_ = std::make_unique<TimedVideoReader>(path_, clip_, at, fromEnd ? clipFrames - count : 0, count);
  current_ = -1;
}

raster::ImageView TransitionInput::Frame(int64_t i) {
  if (!isClip_) return still_.view();
  if (current_ >= i) return frame_;
  while (current_ < i) {
    if (!reader_->Next(decoded_)) {
      throw MediaError(Quoted(path_) + " (clip " + role_ + ") ended after " + std::to_string(current_ + 1) +
                       " of the " + std::to_string(count_) + " frames needed");
    }
    ++current_;
  }
  // The reader may give decoded_ again as the next frame (a clip that ends
  // early), so it stays straight; what the engine takes is fitted_, unless
  // decoded_ needs neither fitting nor premultiplying.
  const bool fits = decoded_.width() == outWidth_ && decoded_.height() == outHeight_;
  if (fits && raster::IsOpaque(decoded_.view())) {
    opaque_ = true;
    frame_ = decoded_.view();
    return frame_;
  }
  if (fits) {
    if (fitted_.width() != outWidth_ || fitted_.height() != outHeight_) fitted_ = raster::Image(outWidth_, outHeight_);
    fitted_.bytes() = decoded_.bytes();
  } else {
    fitted_ = FitImage(decoded_.view(), outWidth_, outHeight_, fit_, pad_);
  }
  opaque_ = PremultiplyPicture(fitted_.view());
  frame_ = fitted_.view();
  return frame_;
}
