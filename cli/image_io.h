// Still images in and out: PNG (libpng) and JPEG (libjpeg-turbo), as RGBA8
// with straight (not premultiplied) alpha, as the files store it.
#pragma once

#include <cstdint>
#include <string>

#include "cli/media_error.h"
#include "cli/quoting.h"  // Quoted, for the media code
#include "raster/image.h"

// True when the file starts like a PNG or JPEG (magic bytes); false for
// anything else (e.g. a video).
bool IsStillImageFile(const std::string& path);

// PNG (8 or 16 bits, grey, grey+alpha, RGB, RGBA, palette, with or without
// tRNS) or JPEG, as RGBA8. 16-bit samples are rounded to 8 bits; images
// without alpha get 255; a JPEG's Exif orientation is applied, so photos
// come out upright. Throws MediaError.
raster::Image ReadImageFile(const std::string& path);

// Writes an RGBA PNG: to a new file beside path, then renamed over it, so path
// is never half written. Throws MediaError.
void WritePngFile(const std::string& path, const raster::ImageView& image);

// The most pixels a still image may have (1 GiB as RGBA): a file claiming more
// is refused before anything is allocated.
constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// File helpers shared by the media code.

// The folder part of a path ("." for a bare name), for messages and checks
// about where a file goes.
std::string FolderOf(const std::string& path);

// Throws MediaError naming the file when it is missing, a folder or cannot be
// opened for reading.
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
