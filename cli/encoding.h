// How a video file is encoded: the container, the codec and its quality,
// the pixel format, the sound's codec, and what happens to a frame size the
// pixel format cannot take. One table says which codec goes in which
// container with which pixel formats, so every check and every default
// comes from the same place.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class VideoFormat { kMp4, kWebm, kMkv, kGif, kMov, kAvi };

// From the file name's extension (.mp4 .webm .mkv .gif .mov .avi), or
// std::nullopt.
std::optional<VideoFormat> VideoFormatFromName(const std::string& path);

// Whether the format can be written to a pipe (standard output): mkv and
// webm, whose muxers never seek back.
bool StreamableFormat(VideoFormat format);

enum class OddSize { kPad, kCrop };

struct Encoding {
  std::string codec;   // h264, hevc, vp9, av1, prores, ffv1; empty: the format's default
  std::string preset;  // empty: the codec's default
  std::string pixFmt;  // empty: the codec's default
  std::optional<int> crf;
  OddSize odd = OddSize::kPad;
  // Frames drawn in square pixels for a clip whose pixels are not square
  // are stored at its width (storedWidth; 0: as drawn) and tagged with its
  // pixels' shape, aspectNum:aspectDen.
  int32_t storedWidth = 0;
  int64_t aspectNum = 1, aspectDen = 1;
  // Interlaced output, top ('t') or bottom ('b') field first; 'p': progressive.
  char fields = 'p';
  // The frames handed to the encoder: 8 bits a sample (rgba) or 16
  // (rgba64le); at 16, a codec without --pix-fmt takes its deep default.
  int frameBits = 8;
};

// The bits per sample of an FFmpeg pixel format ("yuv420p10le": 10, "rgba":
// 8, "rgba64le": 16, "gbrpf32le": 32), or bitsPerRawSample (ffprobe's
// bits_per_raw_sample) when that says more than 8.
int PixelFormatBits(const std::string& pixFmt, const std::string& bitsPerRawSample = "");

// The pixel format the file is written in (GIF: "pal8"), from --pix-fmt,
// the codec and the frames' depth.
std::string OutputPixelFormat(const Encoding& encoding, VideoFormat format);

// The command-line form, as typed.
struct EncodingOptions {
  std::string codec, crf, preset, pixFmt, odd = "pad";
};

void AddEncodingOptions(CLI::App& command, EncodingOptions& options);

// Checked against the format: a UserError (status 2) names the option, the
// value and what would do. fields: 'p', 't' or 'b'.
Encoding ResolveEncoding(const EncodingOptions& options, VideoFormat format, char fields = 'p');

// FFmpeg's output options for frames of width x height in RGBA.
struct EncoderPlan {
  std::vector<std::string> video;  // filters, codec, quality, colour tags
  std::vector<std::string> audio;  // the sound's codec
  std::vector<std::string> muxer;  // -f NAME and the muxer's options
  std::string sizeNote;            // "padded to 162x92", "cropped to 160x90" or empty
};
// Keeps the shape of a clip's pixels: frames drawn at its display width
// (in square pixels) are stored back at its own width, tagged with its
// sample aspect ratio. Nothing changes for square pixels.
void KeepPixelShape(Encoding& encoding, int32_t storedWidth, int64_t aspectNum, int64_t aspectDen);

EncoderPlan PlanEncoder(const Encoding& encoding, VideoFormat format, int32_t width, int32_t height, bool toPipe);
