/*
 * Turns RGBA frames into planar luma and chroma on a file descriptor. The constructor settles the
 * band count, then sends the stream header, so it precedes every frame. Each Write sizes one
 * buffer for the marker and three planes, fills it by bands of chroma rows, on the pool when there
 * is more than one band, and sends it whole through Put. The running frame count serves the text
 * that Put passes along for error messages.
 */
#include "cli/y4m_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "cli/output_files.h"

namespace {

// BT.709 in 16-bit fixed point: Y = 16 + 219 (Kr R + Kg G + Kb B) / 255,
// Cb and Cr = 128 + 224 (scaled colour differences) / 255.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;
constexpr double kY = 219.0 / 255.0, kC = 224.0 / 255.0;
constexpr int32_t Fixed(double c) { return static_cast<int32_t>(c * 65536.0 + (c < 0 ? -0.5 : 0.5)); }
constexpr int32_t kYR = Fixed(kY * kKr), kYG = Fixed(kY * kKg), kYB = Fixed(kY * kKb);
constexpr int32_t kUR = Fixed(-kC * 0.5 * kKr / (1.0 - kKb)), kUG = Fixed(-kC * 0.5 * kKg / (1.0 - kKb)),
                  kUB = Fixed(kC * 0.5);
constexpr int32_t kVR = Fixed(kC * 0.5), kVG = Fixed(-kC * 0.5 * kKg / (1.0 - kKr)),
                  kVB = Fixed(-kC * 0.5 * kKb / (1.0 - kKr));
constexpr int32_t kHalf = 1 << 15;
constexpr size_t kMaxBands = 8;

// White sums to 255 * 56284; with kHalf added, the shift gives 219, so Y is 235. Black gives 16.
uint8_t Luma(const uint8_t* p) { return static_cast<uint8_t>(16 + ((kYR * p[0] + kYG * p[1] + kYB * p[2] + kHalf) >> 16)); }

// Chroma of the sum of n = 1 << shift pixels' r, g, b, rounded to nearest
// (the shift floors, for either sign).
void ChromaOf(int32_t r, int32_t g, int32_t b, int shift, uint8_t* cb, uint8_t* cr) {
  // Half of the divisor 1 << (16 + shift), so averaging and scaling share a single rounding.
  const int32_t round = kHalf << shift;
  *cb = static_cast<uint8_t>(128 + ((kUR * r + kUG * g + kUB * b + round) >> (16 + shift)));
  *cr = static_cast<uint8_t>(128 + ((kVR * r + kVG * g + kVB * b + round) >> (16 + shift)));
}

}  // namespace

FrameRate FrameRateFromFps(double fps) {
  // Written as !(fps > 0) so that NaN also gets 25/1.
  if (!(fps > 0) || fps > 1e6) return {25, 1};
  if (std::fabs(fps - std::round(fps)) < 1e-9) return {static_cast<int64_t>(std::llround(fps)), 1};
  // A 1001 rate times 1.001 is whole: 30000.0 / 1001 gives 30, returned as 30000/1001.
  const double ntsc = fps * 1001.0 / 1000.0;
  if (std::fabs(ntsc - std::round(ntsc)) < 1e-6) return {std::llround(ntsc) * 1000, 1001};
  int64_t num = std::llround(fps * 1000.0), den = 1000;
  // 12.5 becomes 12500/1000, and the common divisor 500 reduces it to 25/2.
  const int64_t g = std::gcd(num, den);
  return {num / g, den / g};
}

// pool_ reads bands_, so bands_ must stay declared before it in the class. 1920x1080 gives 7
// bands; small frames get 1 and no pool.
Y4mWriter::Y4mWriter(int fd, std::string name, int32_t width, int32_t height, FrameRate rate, Chroma chroma,
                     char interlace)
    : fd_(fd),
      name_(std::move(name)),
      width_(width),
      height_(height),
      chroma_(chroma),
      // Large frames are converted in bands, on threads kept for the stream.
      bands_(static_cast<int>(std::clamp<size_t>(static_cast<size_t>(width) * static_cast<size_t>(height) /
                                                     (256 * 1024),
                                                 1, kMaxBands))),
      pool_(bands_ > 1 ? std::make_unique<raster::ThreadPool>(bands_) : nullptr) {
  const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
                             std::to_string(rate.num) + ":" + std::to_string(rate.den) + " I" + interlace +
                             " A1:1 " + (chroma == Chroma::k420 ? "C420jpeg XYSCSS=420JPEG" : "C444 XYSCSS=444") +
                             " XCOLORRANGE=LIMITED\n";
  Put(header.data(), header.size());
}

void Y4mWriter::Put(const void* data, size_t size) {
  WriteFully(fd_, data, size, "the Y4M stream to " + name_ + " after " + std::to_string(frames_) + " frames");
}

void Y4mWriter::Write(const raster::ImageView& frame) {
  // Rows are read by the stream's size, so the frame must be at least that large.
  const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
  const bool sub = chroma_ == Chroma::k420;
  // Rounding up keeps an odd last column and row: 5x3 gives 3x2 chroma and a buffer of 6 + 15 + 12
  // = 33 bytes.
  const size_t cw = sub ? (w + 1) / 2 : w, ch = sub ? (h + 1) / 2 : h;
  buffer_.resize(6 + w * h + 2 * cw * ch);
  std::memcpy(buffer_.data(), "FRAME\n", 6);
  uint8_t* y = buffer_.data() + 6;
  uint8_t* cb = y + w * h;
  uint8_t* cr = cb + cw * ch;
  // Chroma rows [begin, end) and the picture rows they cover.
  auto convert = [&](size_t begin, size_t end) {
    // With an odd height the last chroma row covers one picture row, so the end is capped at h.
    for (size_t row = sub ? 2 * begin : begin; row < std::min(h, sub ? 2 * end : end); ++row) {
      const uint8_t* p = frame.Row(static_cast<int32_t>(row));
      for (size_t x = 0; x < w; ++x) y[row * w + x] = Luma(p + 4 * x);
    }
    for (size_t cy = begin; cy < end; ++cy) {
      if (!sub) {
        const uint8_t* p = frame.Row(static_cast<int32_t>(cy));
        for (size_t x = 0; x < w; ++x, p += 4) ChromaOf(p[0], p[1], p[2], 0, cb + cy * w + x, cr + cy * w + x);
        continue;
      }
      // Each chroma sample from a 2x2 block; at odd edges a 2x1, 1x2 or 1x1.
      const uint8_t* top = frame.Row(static_cast<int32_t>(2 * cy));
      const bool pair = 2 * cy + 1 < h;
      // Without a second row, top merely keeps the pointer valid; q is then not read.
      const uint8_t* bottom = pair ? frame.Row(static_cast<int32_t>(2 * cy + 1)) : top;
      for (size_t cx = 0; cx < cw; ++cx) {
        const uint8_t* p = top + 8 * cx;
        const uint8_t* q = bottom + 8 * cx;
        int32_t r = p[0], g = p[1], b = p[2];
        if (pair) r += q[0], g += q[1], b += q[2];
        // One step per doubling: a full block ends at 2, an edge pair at 1, a lone corner at 0,
        // matching the pixels summed.
        int shift = pair ? 1 : 0;
        if (2 * cx + 1 < w) {
          r += p[4], g += p[5], b += p[6];
          if (pair) r += q[4], g += q[5], b += q[6];
          ++shift;
        }
        ChromaOf(r, g, b, shift, cb + cy * cw + cx, cr + cy * cw + cx);
      }
    }
  };
  if (pool_) {
    const size_t bands = static_cast<size_t>(bands_);
    pool_->Run(bands_, bands_, [&](int band, int) {
      const size_t b = static_cast<size_t>(band);
      // Each band ends where the next begins, so threads write disjoint rows: 540 chroma rows in 7
      // bands split at 77, 154 and so on.
      convert(ch * b / bands, ch * (b + 1) / bands);
    });
  } else {
    convert(0, ch);
  }
  Put(buffer_.data(), buffer_.size());
  // Counted after Put, so an error names the frames sent before the failing one.
  ++frames_;
}
