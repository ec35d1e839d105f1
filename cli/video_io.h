// Video in and out through the ffmpeg and ffprobe command-line tools, run
// directly (never through a shell), with raw RGBA frames over pipes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/media_error.h"
#include "raster/image.h"

struct VideoInfo {
  int32_t width = 0, height = 0;
  double fps = 0;
  int64_t frames = 0;
};

// A file FFmpeg cannot read as a clip: reason says what FFmpeg made of it
// ("Invalid data found when processing input", "no video stream").
struct NotAClip : MediaError {
  NotAClip(const std::string& message, const std::string& reason) : MediaError(message), reason(reason) {}
  std::string reason;
};

// FFmpeg's programs are not installed.
struct FfmpegMissing : MediaError {
  using MediaError::MediaError;
};

// Throws FfmpegMissing when ffprobe is missing, MediaError when the file is unreadable,
// NotAClip when FFmpeg cannot read it or it has no video stream.
VideoInfo ProbeVideo(const std::string& path);

// Decodes frames [first, first + count) of a clip as RGBA8 at the clip's own
// size. first may be negative: -N means "the last N frames". Throws
// MediaError when the clip has fewer frames.
std::vector<raster::Image> ReadVideoFrames(const std::string& path, int64_t first, int64_t count);

// Streams frames [first, first + count) of a clip one at a time, so only one
// is held: for long clips and large frames. first may be negative as above;
// the clip is then counted first, which decodes it once more.
class VideoReader {
 public:
  VideoReader(const std::string& path, int64_t first, int64_t count);  // throws MediaError
  ~VideoReader();
  VideoReader(const VideoReader&) = delete;
  VideoReader& operator=(const VideoReader&) = delete;

  // The clip's size (of the frames delivered) and rate; frames is its frame
  // count when first was negative, else 0.
  const VideoInfo& info() const;
  // Decodes the next frame asked for into frame, reusing its memory when the
  // size matches. Returns false once all count frames are out. Throws
  // MediaError when the clip has fewer frames or ffmpeg fails.
  bool Next(raster::Image& frame);

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

enum class VideoFormat { kMp4, kWebm, kMkv, kGif };

// From the file name's extension (.mp4 .webm .mkv .gif), or std::nullopt.
std::optional<VideoFormat> VideoFormatFromName(const std::string& path);

// Encodes frames with ffmpeg (mp4: H.264 yuv420p; webm: VP9; mkv: H.264; gif:
// generated palette) into a new file beside path; Finish() waits for ffmpeg
// and renames it over path; destroying the writer without Finish(), or a
// failing ffmpeg, removes the partial file.
class VideoWriter {
 public:
  VideoWriter(const std::string& path, VideoFormat format, int32_t width, int32_t height, double fps);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  void Write(const raster::ImageView& frame);  // throws MediaError when ffmpeg has failed
  void Finish();

 private:
  struct Process;
  std::unique_ptr<Process> process_;  // the running ffmpeg and the partial file
};
