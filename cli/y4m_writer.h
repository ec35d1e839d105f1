// A YUV4MPEG2 stream: a header line, then "FRAME" and the planes of each
// frame. Colours are converted with the BT.709 matrix to limited range
// (Y 16-235, Cb/Cr 16-240), said in the header as XCOLORRANGE=LIMITED;
// 4:2:0 chroma (C420jpeg, each chroma sample the mean of a 2x2 block) or
// 4:4:4. Alpha is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/frame_rate.h"
#include "raster/image.h"
#include "raster/thread_pool.h"

enum class Chroma { k420, k444 };

// fps as a fraction: whole numbers over 1, the 1001 rates (29.97, 23.976,
// 59.94) over 1001, anything else over 1000, reduced.
FrameRate FrameRateFromFps(double fps);

class Y4mWriter {
 public:
  // Writes to the open file descriptor fd (not closed here); name says
  // where it goes, for messages. interlace: 'p', 't' or 'b'.
  Y4mWriter(int fd, std::string name, int32_t width, int32_t height, FrameRate rate, Chroma chroma, char interlace);

  // Throws MediaError when the stream cannot be written (e.g. the reader of
  // a pipe has gone).
  void Write(const raster::ImageView& frame);

 private:
  void Put(const void* data, size_t size);

  int fd_;
  std::string name_;
  int32_t width_, height_;
  Chroma chroma_;
  int bands_;
  std::unique_ptr<raster::ThreadPool> pool_;  // none for one band
  int64_t frames_ = 0;
  std::vector<uint8_t> buffer_;
};
