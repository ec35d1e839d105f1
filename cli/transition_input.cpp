#include "cli/transition_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/media_error.h"
#include "host/file_kind.h"

TransitionInput::TransitionInput(const std::string& path, const std::string& role) : path_(path), role_(role) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw UserError("cannot read '" + path + "' (image " + role + "): " + std::strerror(errno), 1);
  }
  if (S_ISDIR(info.st_mode)) throw UserError("'" + path + "' (image " + role + ") is a folder, not an image or clip", 1);
  // A FIFO would hold the reader in open() and a device never ends; an
  // input is read twice (probed, then decoded), so it must be a file.
  if (!S_ISREG(info.st_mode)) {
    throw UserError("'" + path + "' (image " + role + ") is " + FileKindName(info.st_mode) +
                        ", not a regular file: name an image or clip file",
                    1);
  }
  if (IsStillImageFile(path)) {
    // Only the header for now: the pixels are decoded once the output size
    // is known, reduced where the picture is larger than it needs.
    file_ = std::make_unique<StillImageFile>(path);
    width_ = file_->width();
    height_ = file_->height();
    return;
  }
  const VideoInfo video = ProbeVideo(path);
  clip_ = true;
  width_ = video.width;
  height_ = video.height;
  fps_ = video.fps;
  clipFrames_ = video.frames;
}

TransitionInput::TransitionInput(raster::Image image)
    : path_("built-in"), width_(image.width()), height_(image.height()), still_(std::move(image)) {}

void TransitionInput::Prepare(int64_t count, bool fromEnd, int32_t width, int32_t height, FitMode fit) {
  count_ = count;
  outWidth_ = width;
  outHeight_ = height;
  fit_ = fit;
  if (!clip_) {
    if (file_) {
      still_ = file_->Decode(width, height);
      file_.reset();
    }
    if (still_.width() != width || still_.height() != height) still_ = FitImage(still_.view(), width, height, fit);
    return;
  }
  if (clipFrames_ > 0 && clipFrames_ < count) {
    throw UserError("'" + path_ + "' (clip " + role_ + ") has " + std::to_string(clipFrames_) + " frame" +
                        (clipFrames_ == 1 ? "" : "s") + ", the transition needs " + std::to_string(count) +
                        " (make it shorter with --frames or --duration)",
                    1);
  }
  // With the clip's length known, its last frames are counted from the
  // start, so the reader need not count them again (a negative first frame
  // counts from the end).
  const int64_t first = !fromEnd ? 0 : clipFrames_ > 0 ? clipFrames_ - count : -count;
  reader_ = std::make_unique<VideoReader>(path_, first, count);
  current_ = -1;
}

raster::ImageView TransitionInput::Frame(int64_t i) {
  if (!clip_) return still_.view();
  while (current_ < i) {
    if (!reader_->Next(decoded_)) {
      throw MediaError("'" + path_ + "' (clip " + role_ + ") ended after " + std::to_string(current_ + 1) +
                       " of the " + std::to_string(count_) + " frames needed");
    }
    ++current_;
  }
  if (decoded_.width() == outWidth_ && decoded_.height() == outHeight_) return decoded_.view();
  fitted_ = FitImage(decoded_.view(), outWidth_, outHeight_, fit_);
  return fitted_.view();
}
