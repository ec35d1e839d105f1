// libFuzzer target for the still-image readers (PNG through libpng, JPEG
// through libjpeg-turbo), as tarvo reads its inputs: a file's header judged,
// then the picture decoded to cover an output size. The first four bytes
// choose the output size (and whether it is also read at 16 bits), the
// rest is the file.
//
// PNG chunks carry CRCs, so almost every mutation of a PNG would stop at
// the first one; the custom mutator repairs them after each mutation, so
// mutations reach the chunks' contents and the compressed rows.
//
// fuzz/run sets -malloc_limit_mb: a size claim that makes the reader
// allocate more than any picture it accepts may take is a finding, as is an
// input that takes longer than -timeout.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/image_io.h"
#include "fuzz/png_crc.h"

namespace {

constexpr size_t kPrefix = 4;  // the output size: two 16-bit numbers

// The input's file as a file in memory: the reader takes a path and only
// reads regular files, which a memfd is.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-image", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    for (size_t at = 0; at < size;) {
      const ssize_t put = write(fd_, data + at, size - at);
      if (put <= 0) std::abort();
      at += static_cast<size_t>(put);
    }
  }
  ~MemoryFile() { close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int /*seed*/) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (size > kPrefix) RepairPngCrcs(data + kPrefix, size - kPrefix);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPrefix) return 0;
  // Outputs from 1 x 1 to 1024 x 1024: a frame's size, which a picture
  // larger than it is reduced to.
  const int32_t width = 1 + ((data[0] | data[1] << 8) & 1023);
  const int32_t height = 1 + ((data[2] | data[3] << 8) & 1023);
  const MemoryFile file(data + kPrefix, size - kPrefix);
  try {
    const StillImageFile still(file.path());
    if (still.width() <= 0 || still.height() <= 0) std::abort();  // a claim the header check let through
    const raster::Image image = still.Decode(width, height);
    // Never more than the picture claims, and covering the output where
    // the picture is large enough to.
    if (image.width() > still.width() || image.height() > still.height()) std::abort();
    const bool reduced = image.width() < still.width() || image.height() < still.height();
    if (reduced && (image.width() < width || image.height() < height)) std::abort();
    // At 16 bits (one input in two, by the size's spare bit): the same
    // picture, each sample the 8-bit one's nearest 16-bit value or finer.
    if (data[1] & 0x80) {
      const DeepImage deep = still.DecodeDeep(width, height);
      if (deep.width() != image.width() || deep.height() != image.height()) std::abort();
      if (NarrowImage(deep.view()).bytes() != image.bytes()) std::abort();
    }
  } catch (const MediaError&) {
    // Refused with a message: what should happen to most inputs.
  }
  return 0;
}
