#include "cli/transition_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/video_io.h"

namespace {

// Clip frames are decoded a batch at a time; a batch holds about this many
// bytes of pixels.
constexpr int64_t kBatchBytes = 64 << 20;
constexpr int64_t kMaxBatch = 32;

}  // namespace

TransitionInput::TransitionInput(const std::string& path, const std::string& role) : path_(path), role_(role) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw UserError("cannot read '" + path + "' (image " + role + "): " + std::strerror(errno), 1);
  }
  if (S_ISDIR(info.st_mode)) throw UserError("'" + path + "' (image " + role + ") is a folder, not an image or clip", 1);
  if (IsStillImageFile(path)) {
    still_ = ReadImageFile(path);
    width_ = still_.width();
    height_ = still_.height();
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
  fromEnd_ = fromEnd;
  outWidth_ = width;
  outHeight_ = height;
  fit_ = fit;
  if (!clip_) {
    if (still_.width() != width || still_.height() != height) still_ = FitImage(still_.view(), width, height, fit);
    return;
  }
  if (clipFrames_ > 0 && clipFrames_ < count) {
    throw UserError("'" + path_ + "' (clip " + role_ + ") has " + std::to_string(clipFrames_) + " frame" +
                        (clipFrames_ == 1 ? "" : "s") + ", the transition needs " + std::to_string(count) +
                        " (make it shorter with --frames or --duration)",
                    1);
  }
  chunk_.clear();
  chunkStart_ = 0;
}

raster::ImageView TransitionInput::Frame(int64_t i) {
  if (!clip_) return still_.view();
  if (i < chunkStart_ || i >= chunkStart_ + static_cast<int64_t>(chunk_.size())) {
    const int64_t frameBytes = 4 * (static_cast<int64_t>(width_) * height_ + static_cast<int64_t>(outWidth_) * outHeight_);
    const int64_t batch = std::min({kMaxBatch, std::max<int64_t>(1, kBatchBytes / std::max<int64_t>(frameBytes, 1)),
                                    count_ - i});
    chunk_.clear();
    // A negative first frame counts from the clip's end.
    const int64_t first = fromEnd_ ? i - count_ : i;
    std::vector<raster::Image> frames = ReadVideoFrames(path_, first, batch);
    for (raster::Image& frame : frames) {
      if (frame.width() == outWidth_ && frame.height() == outHeight_) {
        chunk_.push_back(std::move(frame));
      } else {
        chunk_.push_back(FitImage(frame.view(), outWidth_, outHeight_, fit_));
      }
      frame = raster::Image();
    }
    chunkStart_ = i;
  }
  return chunk_[static_cast<size_t>(i - chunkStart_)].view();
}
