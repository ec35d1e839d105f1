// Still images in and out: PNG (libpng) and JPEG (libjpeg-turbo), as RGBA8
// or RGBA16 (DeepImage)
// with straight (not premultiplied) alpha, as the files store it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/deep_image.h"
#include "cli/media_error.h"
#include "cli/quoting.h"  // Quoted, for the media code
#include "raster/image.h"

// True when the file starts like a PNG or JPEG (magic bytes); false for
// anything else (e.g. a video).
bool IsStillImageFile(const std::string& path);

// The most pixels a still image may have (1 GiB as RGBA), and the longest
// side: a file claiming more is refused before anything is allocated.
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;
constexpr int64_t kMaxImageSide = 65535;

// A PNG or JPEG file read into memory with the size its header claims,
// judged before any pixel is decoded: more than the bounds above, or more
// than the file's bytes can encode (a PNG's rows inflate to at most 1032
// times the file's size; Huffman-coded JPEG data spends at least a bit on
// each block), is refused. Only regular files are read, opened without
// waiting (a FIFO or a device is refused).
class StillImageFile {
 public:
  // Throws MediaError naming the file.
  explicit StillImageFile(const std::string& path);

  // The size claimed, upright (a JPEG's Exif orientation applied).
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Bits per sample as stored: 16 for a 16-bit PNG, else 8.
  int bits() const { return bits_; }
  // The transfer curve the file names, as ffprobe names curves: a PNG's
  // sRGB chunk ("iec61966-2-1") or gAMA of 1/2.2, 1/2.8 or 1 ("gamma22",
  // "gamma28", "linear"); empty for anything else, which is taken as sRGB.
  const std::string& transfer() const { return transfer_; }

  // PNG (8 or 16 bits, grey, grey+alpha, RGB, RGBA, palette, with or without
  // tRNS) or JPEG, as RGBA8. 16-bit samples are rounded to 8 bits; images
  // without alpha get 255; a JPEG's Exif orientation is applied while its
  // rows are copied out, so photos come out upright. A JPEG larger than
  // coverWidth x coverHeight on both sides is decoded reduced, at the
  // smallest of libjpeg's scales 1/8 to 8/8 that still covers both (0 x 0:
  // full size). libjpeg may use 512 MB and read 100 scans; its warnings
  // that mean lost pixels are errors ("'x.jpg' is damaged: ..."). Throws
  // MediaError, also when the memory for the picture cannot be had.
  raster::Image Decode(int32_t coverWidth = 0, int32_t coverHeight = 0) const;
  // The same at 16 bits: a 16-bit PNG's samples as they are, 8-bit pictures
  // widened exactly (v * 257).
  DeepImage DecodeDeep(int32_t coverWidth = 0, int32_t coverHeight = 0) const;

 private:
  std::string path_;
  std::vector<uint8_t> bytes_;
  bool jpeg_ = false;
  int32_t width_ = 0, height_ = 0;
  int bits_ = 8;
  std::string transfer_;
};

// The file decoded at full size.
raster::Image ReadImageFile(const std::string& path);

// Writes a PNG, RGB when every pixel is opaque and RGBA otherwise, of 8 or
// (from a ConstDeepView) 16 bits a sample: to a new file beside path, then
// renamed over it, so path is never half written. Throws MediaError.
void WritePngFile(const std::string& path, const raster::ConstImageView& image);
void WritePngFile(const std::string& path, const ConstDeepView& image);

// File helpers shared by the media code.

// The folder part of a path ("." for a bare name), for messages and checks
// about where a file goes.
std::string FolderOf(const std::string& path);

// Throws MediaError naming the file when it is missing, a folder, not a
// regular file (a FIFO, a device) or cannot be opened for reading.
void CheckReadableFile(const std::string& path);

// The file a complete output replaces: path itself, or the file a symbolic
// link at path names (the link stays). Throws MediaError when that exists
// and is not a regular file (a folder, a device, a pipe): a file made
// beside it and renamed over it would replace it.
std::string ReplaceableTarget(const std::string& path);

// A new, empty file beside path ("path.part-PID-N"), created exclusively, for
// output that is renamed over path once complete. Returns its name; *fd gets
// its descriptor (close-on-exec) when fd is not null, else it is closed.
// Throws MediaError when the folder cannot be written.
std::string CreatePartialFile(const std::string& path, int* fd);

// Renames a complete partial file over path; removes it and throws MediaError
// when that fails.
void CommitPartialFile(const std::string& partial, const std::string& path);

// "no such file or directory" for ENOENT, and so on: strerror in lower case.
std::string DescribeErrno(int error);
