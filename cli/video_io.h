// Video in and out through the ffmpeg and ffprobe command-line tools, run
// directly (never through a shell), with raw RGBA frames over pipes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/deep_image.h"
#include "cli/encoding.h"
#include "cli/frame_rate.h"
#include "cli/media_error.h"
#include "cli/transfer_curve.h"
#include "raster/image.h"

struct VideoInfo {
  int32_t width = 0, height = 0;
  double fps = 0;
  int64_t frames = 0;
  bool exr = false;    // an OpenEXR picture (linear light)
  bool alpha = false;  // its pixel format has alpha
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
// The same as RGBA16 (rgba64le from ffmpeg).
std::vector<DeepImage> ReadDeepVideoFrames(const std::string& path, int64_t first, int64_t count);

// Stills that WritePictureFile writes, by the name's extension (.tif,
// .tiff, .exr, in any case).
enum class PictureFormat { kNone, kTiff, kExr };
PictureFormat PictureFormatFromName(const std::string& path);

// Writes one picture through ffmpeg's image writers, by the name's
// extension: TIFF (deflate, bits 8 or 16 a sample, RGB when opaque) or
// OpenEXR (half floats of linear light, decoded from the picture's sRGB).
// To a new file beside path, renamed over it when complete; throws
// MediaError.
void WritePictureFile(const std::string& path, const ConstDeepView& picture, int bits);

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

// A clip as time: where its pictures start and how long they last, and
// whether it has sound, so it can be read at any frame rate.
struct PixelAspect {
  int64_t num = 1, den = 1;
};

struct ClipInfo {
  int32_t width = 0, height = 0;  // upright, in square pixels, as frames are read
  int32_t storedWidth = 0;        // upright, as stored: wider or narrower than width when its pixels are not square
  PixelAspect aspect;             // its pixels' shape (sample aspect ratio), upright
  std::string matrix = "bt709";   // the YUV matrix its pictures are read with (bt709, bt601, bt2020)
  std::optional<FrameRate> rate;  // its own rate, when it has one
  double start = 0;     // its first picture, in seconds after the file's start
  double duration = 0;  // of its pictures, in seconds (0: unknown)
  bool hasAudio = false;
  double audioLead = 0;  // the sound's start minus the pictures' start, in seconds
  // A single picture in a format FFmpeg reads (WebP, BMP, TIFF, EXR, ...): a
  // still, not a clip.
  bool isPicture = false;
  bool exr = false;        // an OpenEXR picture, of linear light
  std::string pixFmt;      // as ffprobe names it (yuv420p10le)
  int bits = 8;            // bits per sample of its pixel format (10 for yuv420p10le)
  std::string transfer;    // its transfer curve as ffprobe names it (bt709, smpte2084, ...); empty: untagged
};


// The curve a picture's code values are encoded with: a clip's tag, BT.709
// when untagged; sRGB for stills (clip false), and for OpenEXR, whose linear
// light is read as sRGB codes. Throws MediaError naming `what` for a curve
// that is not decoded here.
TransferCurve CodeCurve(const ClipInfo& info, bool clip, const std::string& what);

// From ffprobe's reading of the file's headers, without decoding. Throws
// MediaError when the file is unreadable or has no video stream.
ClipInfo ProbeClip(const std::string& path);

// The length of a file's first audio stream in seconds (0: unknown). Throws
// MediaError when the file is unreadable or has no audio.
double ProbeAudioSeconds(const std::string& path);

// Frames [first, first + count) of a clip at the given rate, taken by time:
// frame k shows the picture on screen k / rate seconds after the clip's
// first one (pictures are repeated or skipped as the rates require; a
// variable-rate clip is read by its timestamps). Starts by seeking, so only
// these frames, and the few before the seek point, are decoded. A clip that
// ends a little early has its last picture repeated.
// What TimedVideoReader gives ffmpeg for frames from first on: the input's
// options ("-ss" when it seeks, "-i", "file:NAME") and the filter chain for
// its first video stream, which ends in RGBA (16 bits a sample when deep) at the clip's upright size in
// square pixels. The chain holds numbers and FFmpeg's own names only, so it
// can go into a larger graph.
struct TimedClip {
  std::vector<std::string> inputArgs;
  std::string filter;
};
TimedClip PlanTimedClip(const std::string& path, const ClipInfo& info, FrameRate rate, int64_t first,
                        bool deep = false);

class TimedVideoReader {
 public:
  // deep: frames of 16 bits a sample (Next(DeepImage&)), else 8.
  TimedVideoReader(const std::string& path, const ClipInfo& info, FrameRate rate, int64_t first, int64_t count,
                   bool deep = false);
  ~TimedVideoReader();
  TimedVideoReader(const TimedVideoReader&) = delete;
  TimedVideoReader& operator=(const TimedVideoReader&) = delete;

  // The next frame into frame (reusing its memory when the size matches);
  // false once all count frames are out. Throws MediaError when ffmpeg fails
  // or the clip has far fewer frames than its length says.
  bool Next(raster::Image& frame);
  bool Next(DeepImage& frame);

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};

// A sound track for a VideoWriter: more inputs after the frames (which are
// input 0), and a filter graph over them whose output [aout] is the track.
struct SoundTrack {
  std::vector<std::string> inputArgs;  // each input's options, "-i" and "file:NAME"
  std::string graph;
};

// Pictures made in a filter graph rather than taken as they come: more
// inputs after the frames (input 0) and before the sound's, and a graph
// over them whose output [vjoin] is the video, RGBA at the frames' size,
// one frame per output frame; the encoder's own filters follow it.
struct PictureGraph {
  std::vector<std::string> inputArgs;  // each input's options, "-i" and "file:NAME"
  int inputs = 0;                      // how many inputs those are
  std::string graph;
};

// Encodes frames with ffmpeg as encoding says (see encoding.h) into a new
// file beside path; Finish() waits for ffmpeg and renames it over path;
// destroying the writer without Finish(), or a failing ffmpeg, removes the
// partial file. path "-" is standard output (mkv and webm only).
class VideoWriter {
 public:
  // sound, when given (not for GIF), is encoded alongside in the format's
  // sound codec.
  // pictures, when given, makes the video from the frames written and its
  // other inputs.
  VideoWriter(const std::string& path, VideoFormat format, int32_t width, int32_t height, double fps,
              const SoundTrack* sound = nullptr, const Encoding& encoding = {}, const PictureGraph* pictures = nullptr);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // A frame of the depth encoding.frameBits says; throws MediaError when
  // ffmpeg has failed.
  void Write(const raster::ConstImageView& frame);
  void Write(const ConstDeepView& frame);
  void Finish();
  // What was done to a size the pixel format cannot take ("padded to
  // 162x92"), or empty.
  const std::string& sizeNote() const;
  // With pictures from a graph: report is called with the frames ffmpeg has
  // encoded so far, a few times a second while Write or Finish waits on it.
  void OnEncoded(std::function<void(int64_t)> report);

 private:
  struct Process;
  std::unique_ptr<Process> process_;  // the running ffmpeg and the partial file
};

// A sound track alone into a file of its own (WAV or FLAC, by the name's
// extension), made while the caller makes the pictures: it appears at path
// only in Finish(); destroying the writer before that removes it.
class SoundWriter {
 public:
  // sound's inputs are numbered from 0.
  SoundWriter(const std::string& path, const SoundTrack& sound);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;
  void Finish();  // throws MediaError with ffmpeg's last words

 private:
  struct Process;
  std::unique_ptr<Process> process_;
};
