/*
 * Checks and measures an input on construction, then hands out its frames at a chosen size between
 * Open and Close. The constructor reads only headers or probe data, and settles whether later
 * calls take the still path or the clip path. Open decodes a still once, or sets up a timed reader
 * for a clip. Next and NextDeep then return the kept still, or pull a frame from the reader and
 * fit it if its size differs. The deep flag given to Open decides which of the two may be called.
 */
#include "cli/join_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "host/file_kind.h"

JoinInput::JoinInput(const std::string& path, int position) : path_(path), position_(position) {
  // stat follows symbolic links, so a link to a regular file is accepted.
  struct stat st {};
  const std::string what = " (input " + std::to_string(position) + ")";
  if (stat(path.c_str(), &st) != 0) throw UserError("cannot read " + Quoted(path) + what + ": " + std::strerror(errno), 1);
  if (S_ISDIR(st.st_mode)) throw UserError(Quoted(path) + what + " is a folder, not an image or clip", 1);
  // A FIFO would hold the reader in open() and a device never ends; an
  // input is read more than once (probed, then decoded), so it must be a file.
  if (!S_ISREG(st.st_mode)) {
    throw UserError(Quoted(path) + what + " is " + FileKindName(st.st_mode) + ", not a regular file: name an image or clip file", 1);
  }
  if (IsStillImageFile(path)) {
    // Only its size for now: a show of many photos holds two at a time,
    // each decoded when its turn comes.
    const StillImageFile file(path);
    stillWidth_ = file.width();
    stillHeight_ = file.height();
    bits_ = file.bits();
    info_.transfer = file.transfer();
    return;
  }
  info_ = ProbeClip(path);
  // A file that probes as a single picture counts as a still: it is held for holdSeconds, and Open
  // takes its frame 0 through the video reader.
  clip_ = !info_.isPicture;
  bits_ = info_.bits;
  stillWidth_ = info_.width;
  stillHeight_ = info_.height;
}

int64_t JoinInput::Frames(FrameRate rate, double holdSeconds) const {
  return FramesIn(clip_ ? info_.duration : holdSeconds, rate);
}

TransferCurve JoinInput::curve() const {
  return CodeCurve(info_, clip_, Quoted(path_) + " (input " + std::to_string(position_) + ")");
}

void JoinInput::Open(FrameRate rate, int64_t first, int64_t count, int32_t width, int32_t height, FitMode fit,
                     const PadColour& pad, bool deep) {
  width_ = width;
  pad_ = pad;
  height_ = height;
  fit_ = fit;
  if (!clip_ && deep) {
    stillDeep_ = info_.isPicture ? std::move(ReadDeepVideoFrames(path_, 0, 1).front())
                                 : StillImageFile(path_).DecodeDeep(width, height);
    // The decoders may return another size, so the fit runs only on a mismatch. FitImage finishes
    // reading the old pixels before the assignment replaces them.
    if (stillDeep_.width() != width || stillDeep_.height() != height) {
      stillDeep_ = FitImage(stillDeep_.view(), width, height, fit, pad);
    }
    return;
  }
  if (!clip_) {
    // A photo larger than the frame is decoded reduced, then fitted.
    still_ = info_.isPicture ? std::move(ReadVideoFrames(path_, 0, 1).front()) : StillImageFile(path_).Decode(width, height);
    if (still_.width() != width || still_.height() != height) still_ = FitImage(still_.view(), width, height, fit, pad);
    return;
  }
  // Only clips use first and count. The reader is not told the output size, so fitting waits for
  // Next.
  reader_ = std::make_unique<TimedVideoReader>(path_, info_, rate, first, count, deep);
}

raster::ImageView JoinInput::Next() {
  if (!clip_) return still_.view();
  // A clip that is not open has no reader and ends in this same error; a still never runs out.
  if (!reader_ || !reader_->Next(decoded_)) {
    throw MediaError(Quoted(path_) + " (input " + std::to_string(position_) + ") was asked for more frames than planned");
  }
  // With a 1920x1080 output, a 1920x1080 frame is returned straight from decoded_, while a
  // 1280x720 one goes through fitted_. Both buffers are reused by the next call.
  if (decoded_.width() == width_ && decoded_.height() == height_) return decoded_.view();
  fitted_ = FitImage(decoded_.view(), width_, height_, fit_, pad_);
  return fitted_.view();
}

DeepView JoinInput::NextDeep() {
  // Filled only by Open with deep set; a still opened without it has its pixels in still_ instead.
  if (!clip_) return stillDeep_.view();
  if (!reader_ || !reader_->Next(decodedDeep_)) {
    throw MediaError(Quoted(path_) + " (input " + std::to_string(position_) + ") was asked for more frames than planned");
  }
  if (decodedDeep_.width() == width_ && decodedDeep_.height() == height_) return decodedDeep_.view();
  fittedDeep_ = FitImage(decodedDeep_.view(), width_, height_, fit_, pad_);
  return fittedDeep_.view();
}

// Path, probe data and sizes stay, so the input can be opened again.
void JoinInput::Close() {
  reader_.reset();
  still_ = raster::Image();
  decoded_ = raster::Image();
  fitted_ = raster::Image();
  stillDeep_ = DeepImage();
  decodedDeep_ = DeepImage();
  fittedDeep_ = DeepImage();
}
