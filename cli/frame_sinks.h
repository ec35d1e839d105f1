// Where rendered frames go, one frame at a time as they are made: a PNG
// sequence, a video through FFmpeg, a Y4M or raw RGBA stream, or a contact
// sheet.
// A sink's final file appears only in Finish(); a sink destroyed before
// that removes what it had begun.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cli/deep_image.h"
#include "cli/output_files.h"
#include "cli/video_io.h"
#include "cli/y4m_writer.h"
#include "raster/image.h"

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void Write(int64_t index, const raster::ImageView& frame) = 0;
  // A 16-bit frame: written at 16 bits by the sinks made for it, else
  // rounded to 8 bits here, once.
  virtual void Write(int64_t index, const ConstDeepView& frame);
  virtual void Finish() = 0;
  // Where the frames went, for the summary line.
  virtual std::string Name() const = 0;
  // What is left after stopping with `written` frames written.
  virtual std::string Unfinished(int64_t written) const = 0;

 private:
  raster::Image narrowed_;  // a 16-bit frame rounded for an 8-bit sink
};

// Frame i of frames to pattern.Name(i), each file complete when it appears;
// Finish() removes the pattern's other frames (an earlier, longer run's).
// bits: 16 writes 16-bit PNGs of 16-bit frames.
std::unique_ptr<FrameSink> MakePngSequenceSink(const FramePattern& pattern, int64_t frames, int bits = 8);

// path "-" is standard output. 16-bit frames go to ffmpeg as they are when
// encoding.frameBits is 16.
std::unique_ptr<FrameSink> MakeVideoSink(const std::string& path, VideoFormat format, int32_t width, int32_t height,
                                         double fps, const Encoding& encoding = {});

// path "-" is standard output; any other path gets the whole stream or
// nothing. interlace: 'p', 't' (top field first) or 'b'.
std::unique_ptr<FrameSink> MakeY4mSink(const std::string& path, int32_t width, int32_t height, double fps,
                                       Chroma chroma, char interlace);

// Bare RGBA frames, to standard output ("-") or a file; bits 16: of 16-bit
// little-endian samples.
std::unique_ptr<FrameSink> MakeRawSink(const std::string& path, int bits = 8);

// A contact sheet of `count` evenly spaced frames of `frames`, first and
// last included, each captioned with its number and progress(index).
std::unique_ptr<FrameSink> MakeSheetSink(const std::string& path, int64_t frames, int64_t count,
                                         std::function<double(int64_t)> progress);

// The frames a sheet of count frames out of frames shows: round(k (frames -
// 1) / (count - 1)) for k = 0 .. count - 1, without repeats.
bool SheetShows(int64_t index, int64_t frames, int64_t count);
