// PNG through libpng and JPEG through libjpeg-turbo. Both libraries report
// errors by longjmp; every setjmp here sits in a function whose own locals
// have trivial destructors, with all owned memory held by the caller, so a
// jump never skips a destructor and nothing leaks.
#include "cli/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#ifdef TARVO_STB_IMAGE
// PNG only, and no larger than the limits below allow (see
// image_codecs_stb.inc).
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 65535
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#else
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#endif

#include "host/file_kind.h"

namespace {

std::string SizeText(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// Reads at most limit bytes of a file; throws MediaError naming it. The file
// is opened without waiting and must be a regular file, so a FIFO cannot
// hold the reader in open() and a device such as /dev/zero is not read.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit) {
  CheckReadableFile(path);
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw MediaError("cannot read " + Quoted(path) + ": " + DescribeErrno(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    throw MediaError(Quoted(path) + " is " + FileKindName(info.st_mode) + ", not a regular file");
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    const size_t want = std::min(sizeof buffer, limit - bytes.size());
    if (want == 0) break;
    const ssize_t got = read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      throw MediaError("cannot read " + Quoted(path) + ": " + DescribeErrno(error));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return bytes;
}

enum class StillFormat { kNone, kPng, kJpeg };

StillFormat FormatOf(const uint8_t* bytes, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) return StillFormat::kPng;
  if (size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return StillFormat::kJpeg;
  return StillFormat::kNone;
}

// The bound on what a file may claim, checked before anything is allocated.
void CheckClaimedSize(const std::string& path, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    throw MediaError(Quoted(path) + " claims an empty " + SizeText(width, height) + " image");
  }
  if (width > kMaxImageSide || height > kMaxImageSide || width > kMaxImagePixels / height) {
    throw MediaError(Quoted(path) + " claims a " + SizeText(width, height) + " image; at most " +
                     std::to_string(kMaxImagePixels) + " pixels, " + std::to_string(kMaxImageSide) +
                     " on a side, are read");
  }
}

std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

// For a file whose bytes are too few to encode the picture it claims.
[[noreturn]] void ThrowCannotHold(const std::string& path, int64_t width, int64_t height, size_t fileSize) {
  throw MediaError(Quoted(path) + " claims a " + SizeText(width, height) + " image (" +
                   Megabytes(static_cast<uint64_t>(width) * height * 4) + ") from a " + std::to_string(fileSize) +
                   " byte file, which cannot hold it");
}

// The image a picture is decoded into; running out of memory for it is
// said with the file's name and the size.
raster::Image NewImage(const std::string& path, int32_t width, int32_t height) {
  try {
    return raster::Image(width, height);
  } catch (const std::bad_alloc&) {
    throw MediaError("not enough memory to read " + Quoted(path) + ": its picture, decoded at " +
                     SizeText(width, height) + ", takes " +
                     Megabytes(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4));
  }
}

// How far the decoder got when an error struck, for the message.
struct Progress {
  int64_t width = 0, height = 0;  // 0 until the header is read
  int64_t rows = 0;               // rows decoded
  bool interlaced = false;
};

[[maybe_unused]] std::string TruncationText(const std::string& path, size_t fileSize, const Progress& progress) {
  std::string text = Quoted(path) + " is truncated: the file ends after " + std::to_string(fileSize) + " bytes";
  if (progress.width == 0) return text + ", before the image size";
  if (progress.interlaced) return text + ", inside the interlaced " + SizeText(progress.width, progress.height) + " image";
  return text + ", " + std::to_string(progress.rows) + " of " + std::to_string(progress.height) + " rows of the " +
         SizeText(progress.width, progress.height) + " image were read";
}

// ---- PNG reading

// The size a PNG's IHDR claims, read from the bytes before libpng sees
// them, so that a claim is judged before anything is allocated for it.
struct PngClaim {
  int64_t width = 0, height = 0;
  int bitsPerPixel = 0;  // as stored: bit depth times channels
};

std::optional<PngClaim> ReadPngClaim(const std::vector<uint8_t>& file) {
  if (file.size() < 8 + 8 + 13 || std::memcmp(&file[12], "IHDR", 4) != 0) return std::nullopt;
  auto u32 = [&](size_t at) {
    return int64_t{file[at]} << 24 | int64_t{file[at + 1]} << 16 | int64_t{file[at + 2]} << 8 | file[at + 3];
  };
  PngClaim claim;
  claim.width = u32(16);
  claim.height = u32(20);
  const int depth = file[24], colorType = file[25];
  const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  claim.bitsPerPixel = depth * channels;
  return claim;
}

// Deflate expands at most 1032 to 1: a file too small to hold the rows its
// header claims is refused before they are allocated or inflated.
constexpr uint64_t kMaxDeflateRatio = 1032;

void CheckPngClaim(const std::string& path, const std::vector<uint8_t>& file) {
  const std::optional<PngClaim> claim = ReadPngClaim(file);
  if (!claim) return;  // libpng says what is wrong
  CheckClaimedSize(path, claim->width, claim->height);
  const uint64_t rowBytes = (static_cast<uint64_t>(claim->width) * claim->bitsPerPixel + 7) / 8;
  const uint64_t filtered = static_cast<uint64_t>(claim->height) * (1 + rowBytes);
  if (claim->bitsPerPixel > 0 && filtered > kMaxDeflateRatio * file.size() + 65536) {
    ThrowCannotHold(path, claim->width, claim->height, file.size());
  }
}

#ifdef TARVO_STB_IMAGE
#include "cli/image_codecs_stb.inc"
#else
struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t position;
  bool truncated;
  char message[200];
  Progress progress;
};

void PngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) {
    source->truncated = true;
    png_error(png, "truncated");
  }
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

void PngRowDone(png_structp png, png_uint_32, int) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  ++source->progress.rows;
}

// Reads the header and the chunks before the pixels; libpng allocates
// nothing for the rows yet. Returns false on a libpng error (the message is
// in source).
bool ReadPngInfo(png_structp png, png_infop info, PngSource* source) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, PngRead);
  png_set_read_status_fn(png, PngRowDone);
  png_read_info(png, info);
  source->progress.width = png_get_image_width(png, info);
  source->progress.height = png_get_image_height(png, info);
  return true;
}

// Sets up the transforms to RGBA8; libpng allocates its row buffers here.
bool StartPngRows(png_structp png, png_infop info, PngSource* source) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_scale_16(png);  // rounds, where strip_16 would truncate
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  source->progress.interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

raster::Image DecodePng(const std::string& path, const std::vector<uint8_t>& file) {
  CheckPngClaim(path, file);
  PngSource source{file.data(), file.size(), 0, false, "", {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw MediaError("out of memory reading " + Quoted(path));
  }
  // libpng's own limits sit at ours, behind the check above.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  raster::Image image;
  std::vector<png_bytep> rows;
  bool ok = ReadPngInfo(png, info, &source);
  if (ok) {
    try {
      CheckClaimedSize(path, source.progress.width, source.progress.height);
    } catch (...) {
      png_destroy_read_struct(&png, &info, nullptr);
      throw;
    }
    ok = StartPngRows(png, info, &source);
  }
  if (ok) {
    try {
      if (png_get_rowbytes(png, info) != static_cast<size_t>(source.progress.width) * 4) {
        throw MediaError(Quoted(path) + " has a PNG layout this reader does not handle");
      }
      image = NewImage(path, static_cast<int32_t>(source.progress.width), static_cast<int32_t>(source.progress.height));
      for (int32_t y = 0; y < image.height(); ++y) rows.push_back(image.view().Row(y));
    } catch (...) {
      png_destroy_read_struct(&png, &info, nullptr);
      throw;
    }
    ok = ReadPngRows(png, rows.data());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (source.truncated) throw MediaError(TruncationText(path, file.size(), source.progress));
  if (!ok) throw MediaError(Quoted(path) + " is not a valid PNG image: " + source.message);
  return image;
}

// ---- JPEG reading

// Real progressive files have about ten scans; a file of thousands of empty
// ones would take a full pass over the picture for each.
constexpr int kMaxJpegScans = 100;
// What libjpeg may allocate for one picture (a progressive picture keeps
// all its coefficients: 3 bytes a pixel at 4:2:0, 6 at 4:4:4).
constexpr long kMaxJpegMemory = 512L << 20;

enum class JpegFailure { kNone, kError, kTruncated, kDamaged, kScans };

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so the library's pointer converts back
  jpeg_progress_mgr progress;
  jmp_buf jump;
  JpegFailure failure;
  char message[JMSG_LENGTH_MAX];
};

void JpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  errors->failure = JpegFailure::kError;
  std::longjmp(errors->jump, 1);
}

// libjpeg treats running out of data and damaged entropy data as warnings
// and fills what it could not decode with grey; here they are errors. The
// warnings that lose no pixels (stray bytes between segments, an unknown
// JFIF revision, a bad ICC marker) stay warnings.
void JpegMessage(j_common_ptr info, int level) {
  if (level != -1) return;
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
      errors->failure = JpegFailure::kTruncated;
      break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      errors->failure = JpegFailure::kDamaged;
      info->err->format_message(info, errors->message);
      break;
    default:
      return;
  }
  std::longjmp(errors->jump, 1);
}

void JpegScanLimit(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->failure = JpegFailure::kScans;
  std::longjmp(errors->jump, 1);
}

// The Exif orientation (1 to 8) of a JPEG's APP1 marker; 1 when there is
// none or it cannot be read.
int ExifOrientation(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker; marker = marker->next) {
    const uint8_t* data = marker->data;
    const size_t size = marker->data_length;
    if (marker->marker != JPEG_APP0 + 1 || size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) continue;
    const uint8_t* tiff = data + 6;
    const size_t length = size - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) continue;
    auto u16 = [&](size_t at) { return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1]; };
    auto u32 = [&](size_t at) {
      return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2));
    };
    const size_t directory = u32(4);
    if (directory + 2 > length) continue;
    const size_t entries = static_cast<size_t>(u16(directory));
    for (size_t i = 0; i < entries; ++i) {
      const size_t entry = directory + 2 + 12 * i;
      if (entry + 12 > length) break;
      if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {  // Orientation, a SHORT
        const int orientation = u16(entry + 8);
        return orientation >= 1 && orientation <= 8 ? orientation : 1;
      }
    }
  }
  return 1;
}

// Exif orientations 5 to 8 swap the picture's sides.
bool SwapsSides(int orientation) { return orientation >= 5; }

// What the header says: the picture's size as stored, and its orientation.
struct JpegHeader {
  int64_t width = 0, height = 0;
  int orientation = 1;
  // Huffman-coded data spends at least one bit on each block of a
  // component in its first scan, and some component is scanned: a file
  // holds at least this many bits. (Arithmetic coding can spend less.)
  uint64_t leastBits = 0;
};

void SetUpJpeg(jpeg_decompress_struct* info, JpegErrors* errors, const std::vector<uint8_t>& file) {
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kMaxJpegMemory;
  errors->progress.progress_monitor = JpegScanLimit;
  info->progress = &errors->progress;
  jpeg_mem_src(info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xffff);  // Exif, for the orientation
}

bool ReadJpegHeader(jpeg_decompress_struct* info, JpegErrors* errors, const std::vector<uint8_t>& file,
                    JpegHeader* header) {
  if (setjmp(errors->jump)) return false;
  SetUpJpeg(info, errors, file);
  jpeg_read_header(info, TRUE);
  header->width = info->image_width;
  header->height = info->image_height;
  header->orientation = ExifOrientation(*info);
  if (!info->arith_code) {
    header->leastBits = UINT64_MAX;
    for (int c = 0; c < info->num_components; ++c) {
      const jpeg_component_info& component = info->comp_info[c];
      header->leastBits = std::min<uint64_t>(header->leastBits,
                                             uint64_t{component.width_in_blocks} * component.height_in_blocks);
    }
  }
  return true;
}

// The bounds on what a JPEG may claim, before anything is allocated for it.
void CheckJpegClaim(const std::string& path, const JpegHeader& header, size_t fileSize) {
  CheckClaimedSize(path, header.width, header.height);
  if (header.leastBits > uint64_t{fileSize} * 8) ThrowCannotHold(path, header.width, header.height, fileSize);
}

// Chooses libjpeg's output scale, M/8 for M from 1 to 8: the smallest that
// still covers coverWidth x coverHeight (as stored, before turning), or full
// size when no cover is given.
bool ScaleJpeg(jpeg_decompress_struct* info, JpegErrors* errors, int64_t coverWidth, int64_t coverHeight,
               Progress* progress) {
  if (setjmp(errors->jump)) return false;
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  // libjpeg-turbo converts YCbCr and grey straight to RGBA; CMYK it hands
  // over as it is, converted below.
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  info->scale_denom = 8;
  for (unsigned m = coverWidth > 0 && coverHeight > 0 ? 1 : 8; m <= 8; ++m) {
    info->scale_num = m;
    jpeg_calc_output_dimensions(info);
    if (info->output_width >= coverWidth && info->output_height >= coverHeight) break;
  }
  progress->width = info->output_width;
  progress->height = info->output_height;
  return true;
}

// Adobe's CMYK JPEGs store inverted ink, so each value is already 255 - ink.
void CmykToRgba(uint8_t* p, int32_t pixels, bool inverted) {
  for (int32_t x = 0; x < pixels; ++x, p += 4) {
    int c = p[0], m = p[1], yl = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
    p[0] = static_cast<uint8_t>((c * k + 127) / 255);
    p[1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<uint8_t>((yl * k + 127) / 255);
    p[3] = 255;
  }
}

// Where pixel (x, y) of a w x h picture as stored lands once it is turned
// upright as its Exif orientation says.
void Upright(int orientation, int32_t w, int32_t h, int32_t x, int32_t y, int32_t* ux, int32_t* uy) {
  // clang-format off
  switch (orientation) {
    case 2: *ux = w - 1 - x, *uy = y; return;          // mirrored left to right
    case 3: *ux = w - 1 - x, *uy = h - 1 - y; return;  // upside down
    case 4: *ux = x, *uy = h - 1 - y; return;          // mirrored top to bottom
    case 5: *ux = y, *uy = x; return;                  // transposed
    case 6: *ux = h - 1 - y, *uy = x; return;          // turned a quarter clockwise to view
    case 7: *ux = h - 1 - y, *uy = w - 1 - x; return;  // transversed
    case 8: *ux = y, *uy = w - 1 - x; return;          // turned a quarter anticlockwise to view
    default: *ux = x, *uy = y; return;
  }
  // clang-format on
}

// Rows decoded at once for a picture that is turned while copied: 16 rows
// make each write of a turned band a 64-byte run.
constexpr int32_t kBandRows = 16;

// Decodes into the upright image: an upright picture straight into its
// rows, a turned one a band of rows at a time (into band, kBandRows rows of
// the picture's width), each band turned as it is copied, so the picture is
// never held twice.
bool ReadJpegRows(jpeg_decompress_struct* info, JpegErrors* errors, int orientation, raster::ImageView upright,
                  uint8_t* band, Progress* progress) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(info);
  const int32_t w = static_cast<int32_t>(info->output_width), h = static_cast<int32_t>(info->output_height);
  const bool cmyk = info->out_color_space == JCS_CMYK;
  const bool inverted = info->saw_Adobe_marker;
  while (info->output_scanline < info->output_height) {
    const int32_t first = static_cast<int32_t>(info->output_scanline);
    const int32_t rows = std::min(kBandRows, h - first);
    for (int32_t r = 0; r < rows; ++r) {
      JSAMPROW row = orientation == 1 ? upright.Row(first + r) : band + static_cast<size_t>(r) * w * 4;
      jpeg_read_scanlines(info, &row, 1);
      progress->rows = info->output_scanline;
      if (cmyk) CmykToRgba(row, w, inverted);
    }
    if (orientation == 1) continue;
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* from = band + static_cast<size_t>(r) * w * 4;
      for (int32_t x = 0; x < w; ++x) {
        int32_t ux, uy;
        Upright(orientation, w, h, x, first + r, &ux, &uy);
        std::memcpy(upright.At(ux, uy), from + 4 * static_cast<size_t>(x), 4);
      }
    }
  }
  jpeg_finish_decompress(info);
  return true;
}

void SetUpJpegErrors(jpeg_decompress_struct* info, JpegErrors* errors) {
  info->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = JpegError;
  errors->manager.emit_message = JpegMessage;
}

// Throws the MediaError for what stopped the decoder; progress is as far as
// it got, in the picture's own size.
[[noreturn]] void ThrowJpegFailure(const std::string& path, const std::vector<uint8_t>& file, const JpegErrors& errors,
                                   const Progress& progress) {
  switch (errors.failure) {
    case JpegFailure::kTruncated:
      throw MediaError(TruncationText(path, file.size(), progress));
    case JpegFailure::kDamaged:
      throw MediaError(Quoted(path) + " is damaged: " + errors.message);
    case JpegFailure::kScans:
      throw MediaError(Quoted(path) + " is a progressive JPEG of more than " + std::to_string(kMaxJpegScans) +
                       " scans; real pictures have a dozen or so, so it is refused");
    case JpegFailure::kNone:
    case JpegFailure::kError:
      break;
  }
  if (errors.manager.msg_code == JERR_NO_BACKING_STORE || errors.manager.msg_code == JERR_OUT_OF_MEMORY) {
    throw MediaError(Quoted(path) + ": decoding its " + SizeText(progress.width, progress.height) +
                     " picture needs more than the " + Megabytes(kMaxJpegMemory) +
                     " a JPEG may use (progressive pictures are held whole while their scans are read)");
  }
  throw MediaError(Quoted(path) + " is not a valid JPEG image: " + errors.message);
}

JpegHeader ProbeJpeg(const std::string& path, const std::vector<uint8_t>& file) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  SetUpJpegErrors(&info, &errors);
  JpegHeader header;
  const bool ok = ReadJpegHeader(&info, &errors, file, &header);
  jpeg_destroy_decompress(&info);
  if (!ok) ThrowJpegFailure(path, file, errors, Progress{});
  CheckJpegClaim(path, header, file.size());
  return header;
}

raster::Image DecodeJpeg(const std::string& path, const std::vector<uint8_t>& file, int32_t coverWidth,
                         int32_t coverHeight) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  SetUpJpegErrors(&info, &errors);
  JpegHeader header;
  Progress progress;
  raster::Image image;
  std::vector<uint8_t> band;
  bool ok = ReadJpegHeader(&info, &errors, file, &header);
  if (ok) {
    try {
      CheckJpegClaim(path, header, file.size());
    } catch (...) {
      jpeg_destroy_decompress(&info);
      throw;
    }
    const bool swaps = SwapsSides(header.orientation);
    ok = ScaleJpeg(&info, &errors, swaps ? coverHeight : coverWidth, swaps ? coverWidth : coverHeight, &progress);
  }
  if (ok) {
    const auto w = static_cast<int32_t>(progress.width), h = static_cast<int32_t>(progress.height);
    try {
      image = SwapsSides(header.orientation) ? NewImage(path, h, w) : NewImage(path, w, h);
      if (header.orientation != 1) band.resize(static_cast<size_t>(w) * 4 * kBandRows);
    } catch (...) {
      jpeg_destroy_decompress(&info);
      throw;
    }
    ok = ReadJpegRows(&info, &errors, header.orientation, image.view(), band.data(), &progress);
  }
  jpeg_destroy_decompress(&info);
  if (ok) return image;
  // Messages speak of the picture as the file holds it, not as reduced.
  if (progress.height > 0 && progress.height != header.height) {
    progress.rows = progress.rows * header.height / progress.height;
  }
  progress.width = header.width;
  progress.height = header.height;
  ThrowJpegFailure(path, file, errors, progress);
}

// ---- PNG writing

struct PngSink {
  FILE* file;
  char message[200];
};

void PngWriteError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

bool EncodePng(png_structp png, png_infop info, PngSink* sink, const raster::ImageView& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, sink->file);
  // Fast settings: frames are written by the hundred. On a 1080p picture,
  // level 2 choosing between the Sub and Up filters takes 44 ms and 370 KB,
  // against 168 ms and 300 KB for the defaults (level 6, all five filters).
  png_set_compression_level(png, 2);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  // An opaque picture is written as RGB: a quarter fewer bytes to
  // compress, and readers need not blend what is not there.
  bool opaque = true;
  for (int32_t y = 0; y < image.height && opaque; ++y) {
    const uint8_t* row = image.Row(y);
    for (int32_t x = 0; x < image.width; ++x) opaque &= row[4 * x + 3] == 255;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);  // the rows' alpha bytes are dropped
  for (int32_t y = 0; y < image.height; ++y) png_write_row(png, image.Row(y));
  png_write_end(png, info);
  return true;
}

// Writes the picture to sink->file; false on an error (the message, when
// there is one, in sink->message).
bool WritePng(PngSink* sink, const raster::ImageView& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngWriteError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok = info && EncodePng(png, info, sink, image);
  png_destroy_write_struct(&png, &info);
  return ok;
}

#endif  // TARVO_STB_IMAGE

std::atomic<unsigned> partialCounter{0};

}  // namespace

std::string DescribeErrno(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void CheckReadableFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) throw MediaError(Quoted(path) + " does not exist");
    throw MediaError("cannot read " + Quoted(path) + ": " + DescribeErrno(errno));
  }
  if (S_ISDIR(info.st_mode)) throw MediaError(Quoted(path) + " is a folder, not a file");
  // A FIFO or a device would block or never end; inputs are files.
  if (!S_ISREG(info.st_mode))
    throw MediaError(Quoted(path) + " is " + FileKindName(info.st_mode) + ", not a regular file");
  if (access(path.c_str(), R_OK) != 0) throw MediaError("cannot read " + Quoted(path) + ": " + DescribeErrno(errno));
}

std::string ReplaceableTarget(const std::string& path) {
  std::string target = path;
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::vector<char> resolved(PATH_MAX + 1, '\0');
    if (realpath(path.c_str(), resolved.data())) target = resolved.data();
  }
  if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw MediaError(Quoted(path) + " exists and is not a regular file (" +
                     (S_ISDIR(info.st_mode) ? "a folder" : "a device or a pipe") +
                     "); this output is made beside its name and renamed over it, so name a file");
  }
  return target;
}

std::string CreatePartialFile(const std::string& path, int* fd) {
  for (;;) {
    const std::string partial = path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(partialCounter++);
    const int created = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && errno == EEXIST) continue;
    if (created < 0) {
      const int error = errno;
      if (error == ENOENT) throw MediaError("cannot write " + Quoted(path) + ": the folder '" + FolderOf(path) + "' does not exist");
      throw MediaError("cannot write " + Quoted(path) + ": " + DescribeErrno(error));
    }
    if (fd) {
      *fd = created;
    } else {
      close(created);
    }
    return partial;
  }
}

void CommitPartialFile(const std::string& partial, const std::string& path) {
  if (rename(partial.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(partial.c_str());
    throw MediaError("cannot write " + Quoted(path) + ": " + DescribeErrno(error));
  }
}

bool IsStillImageFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  uint8_t head[8];
  ssize_t got;
  do {
    got = read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got > 0 && FormatOf(head, static_cast<size_t>(got)) != StillFormat::kNone;
}

StillImageFile::StillImageFile(const std::string& path) : path_(path) {
  // A compressed image is far smaller than its pixels; anything bigger than
  // the largest image accepted is refused before it is read.
  bytes_ = ReadFileBytes(path, static_cast<size_t>(kMaxImagePixels) * 4 + 1);
  if (bytes_.size() > static_cast<size_t>(kMaxImagePixels) * 4) {
    throw MediaError(Quoted(path) + " is larger than " + std::to_string(kMaxImagePixels * 4) + " bytes, too large for a still image");
  }
  if (bytes_.empty()) throw MediaError(Quoted(path) + " is empty");
  switch (FormatOf(bytes_.data(), bytes_.size())) {
    case StillFormat::kPng: {
      jpeg_ = false;
      CheckPngClaim(path, bytes_);
      const std::optional<PngClaim> claim = ReadPngClaim(bytes_);
      if (claim) {
        width_ = static_cast<int32_t>(claim->width);
        height_ = static_cast<int32_t>(claim->height);
        return;
      }
      // Without an IHDR in its place libpng says what is wrong.
      const raster::Image image = DecodePng(path, bytes_);
      width_ = image.width();
      height_ = image.height();
      return;
    }
    case StillFormat::kJpeg: {
      jpeg_ = true;
      const JpegHeader header = ProbeJpeg(path, bytes_);
      const bool swaps = SwapsSides(header.orientation);
      width_ = static_cast<int32_t>(swaps ? header.height : header.width);
      height_ = static_cast<int32_t>(swaps ? header.width : header.height);
      return;
    }
    case StillFormat::kNone: break;
  }
  throw MediaError(Quoted(path) + " is not a PNG or JPEG image");
}

raster::Image StillImageFile::Decode(int32_t coverWidth, int32_t coverHeight) const {
  return jpeg_ ? DecodeJpeg(path_, bytes_, coverWidth, coverHeight) : DecodePng(path_, bytes_);
}

raster::Image ReadImageFile(const std::string& path) { return StillImageFile(path).Decode(); }

void WritePngFile(const std::string& path, const raster::ImageView& image) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels) {
    throw MediaError("cannot write " + Quoted(path) + ": the image is empty (" + SizeText(image.width, image.height) + ")");
  }
  const std::string target = ReplaceableTarget(path);
  int fd = -1;
  const std::string partial = CreatePartialFile(target, &fd);
  PngSink sink{fdopen(fd, "wb"), ""};
  if (!sink.file) {
    close(fd);
    unlink(partial.c_str());
    throw MediaError("cannot write " + Quoted(path) + ": out of memory");
  }
  errno = 0;
  const bool ok = WritePng(&sink, image);
  int error = ok ? 0 : errno;
  // Write errors (a full disk) show in the stream's error flag or at close.
  if (ok && (std::fflush(sink.file) != 0 || std::ferror(sink.file))) error = errno ? errno : EIO;
  if (std::fclose(sink.file) != 0 && !error) error = errno ? errno : EIO;
  if (!ok || error) {
    const int why = error ? error : EIO;
    unlink(partial.c_str());
    if (!ok && sink.message[0] && std::strcmp(sink.message, "Write Error") != 0) {
      throw MediaError("cannot write " + Quoted(path) + ": " + sink.message);
    }
    throw MediaError("cannot write " + Quoted(path) + ": " + DescribeErrno(why));
  }
  CommitPartialFile(partial, target);
}
