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
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace {

std::string SizeText(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// Reads at most limit bytes of a file; throws MediaError naming it.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit) {
  CheckReadableFile(path);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw MediaError("cannot read " + Quoted(path) + ": " + DescribeErrno(errno));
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

void CheckPixelCount(const std::string& path, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    throw MediaError(Quoted(path) + " claims an empty " + SizeText(width, height) + " image");
  }
  if (width > kMaxImagePixels / height || width > INT32_MAX / 4) {
    throw MediaError(Quoted(path) + " claims a " + SizeText(width, height) + " image; at most " +
                     std::to_string(kMaxImagePixels) + " pixels are read");
  }
}

// How far the decoder got when an error struck, for the message.
struct Progress {
  int64_t width = 0, height = 0;  // 0 until the header is read
  int64_t rows = 0;               // rows decoded
  bool interlaced = false;
};

std::string TruncationText(const std::string& path, size_t fileSize, const Progress& progress) {
  std::string text = Quoted(path) + " is truncated: the file ends after " + std::to_string(fileSize) + " bytes";
  if (progress.width == 0) return text + ", before the image size";
  if (progress.interlaced) return text + ", inside the interlaced " + SizeText(progress.width, progress.height) + " image";
  return text + ", " + std::to_string(progress.rows) + " of " + std::to_string(progress.height) + " rows of the " +
         SizeText(progress.width, progress.height) + " image were read";
}

// ---- PNG reading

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

// Sets up the transforms to RGBA8 and reads the header. Returns false on a
// libpng error (the message is in source).
bool ReadPngHeader(png_structp png, png_infop info, PngSource* source) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, PngRead);
  png_set_read_status_fn(png, PngRowDone);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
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
  source->progress.width = width;
  source->progress.height = height;
  return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows, PngSource* source) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  (void)source;
  return true;
}

raster::Image DecodePng(const std::string& path, const std::vector<uint8_t>& file) {
  PngSource source{file.data(), file.size(), 0, false, "", {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw MediaError("out of memory reading " + Quoted(path));
  }
  // Sizes are checked by hand below; lift libpng's own lower limit.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  raster::Image image;
  std::vector<png_bytep> rows;
  bool ok = ReadPngHeader(png, info, &source);
  if (ok) {
    try {
      CheckPixelCount(path, source.progress.width, source.progress.height);
      if (png_get_rowbytes(png, info) != static_cast<size_t>(source.progress.width) * 4) {
        throw MediaError(Quoted(path) + " has a PNG layout this reader does not handle");
      }
      image = raster::Image(static_cast<int32_t>(source.progress.width), static_cast<int32_t>(source.progress.height));
      for (int32_t y = 0; y < image.height(); ++y) rows.push_back(image.view().Row(y));
    } catch (...) {
      png_destroy_read_struct(&png, &info, nullptr);
      throw;
    }
    ok = ReadPngRows(png, rows.data(), &source);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (source.truncated) throw MediaError(TruncationText(path, file.size(), source.progress));
  if (!ok) throw MediaError(Quoted(path) + " is not a valid PNG image: " + source.message);
  return image;
}

// ---- JPEG reading

struct JpegErrors {
  jpeg_error_mgr manager;  // first, so the library's pointer converts back
  jmp_buf jump;
  bool truncated;
  char message[JMSG_LENGTH_MAX];
};

void JpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// libjpeg treats running out of data as a warning and fills the rest of the
// image with grey; here it is an error like any other truncation.
void JpegMessage(j_common_ptr info, int level) {
  if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<JpegErrors*>(info->err)->truncated = true;
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
  }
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

// Reads the header and the Exif orientation (the saved markers are freed
// once decoding ends).
bool ReadJpegHeader(jpeg_decompress_struct* info, JpegErrors* errors, const std::vector<uint8_t>& file,
                    Progress* progress, int* orientation) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xffff);  // Exif, for the orientation
  jpeg_read_header(info, TRUE);
  *orientation = ExifOrientation(*info);
  // libjpeg-turbo converts YCbCr and grey straight to RGBA; CMYK it hands over
  // as it is, converted below.
  const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
  info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(info);
  progress->width = info->output_width;
  progress->height = info->output_height;
  return true;
}

bool ReadJpegRows(jpeg_decompress_struct* info, JpegErrors* errors, raster::ImageView view, Progress* progress) {
  if (setjmp(errors->jump)) return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = view.Row(static_cast<int32_t>(info->output_scanline));
    jpeg_read_scanlines(info, &row, 1);
    progress->rows = info->output_scanline;
  }
  jpeg_finish_decompress(info);
  return true;
}

// Adobe's CMYK JPEGs store inverted ink, so each value is already 255 - ink.
void CmykToRgba(raster::ImageView view, bool inverted) {
  for (int32_t y = 0; y < view.height; ++y) {
    uint8_t* p = view.Row(y);
    for (int32_t x = 0; x < view.width; ++x, p += 4) {
      int c = p[0], m = p[1], yl = p[2], k = p[3];
      if (!inverted) c = 255 - c, m = 255 - m, yl = 255 - yl, k = 255 - k;
      p[0] = static_cast<uint8_t>((c * k + 127) / 255);
      p[1] = static_cast<uint8_t>((m * k + 127) / 255);
      p[2] = static_cast<uint8_t>((yl * k + 127) / 255);
      p[3] = 255;
    }
  }
}

// Turns a decoded image upright as its Exif orientation says.
raster::Image Orient(raster::Image image, int orientation) {
  if (orientation == 1) return image;
  const int32_t w = image.width(), h = image.height();
  const bool swaps = orientation >= 5;
  raster::Image out(swaps ? h : w, swaps ? w : h);
  const raster::ImageView from = image.view(), to = out.view();
  for (int32_t y = 0; y < to.height; ++y) {
    for (int32_t x = 0; x < to.width; ++x) {
      int32_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                  // mirrored left to right
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;  // upside down
        case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
        case 5: sx = y, sy = x; break;                  // transposed
        case 6: sx = y, sy = h - 1 - x; break;          // turned a quarter clockwise to view
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;  // transversed
        case 8: sx = w - 1 - y, sy = x; break;          // turned a quarter anticlockwise to view
      }
      std::memcpy(to.At(x, y), from.At(sx, sy), 4);
    }
  }
  return out;
}

raster::Image DecodeJpeg(const std::string& path, const std::vector<uint8_t>& file) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegError;
  errors.manager.emit_message = JpegMessage;
  Progress progress;
  raster::Image image;
  int orientation = 1;
  bool ok = ReadJpegHeader(&info, &errors, file, &progress, &orientation);
  if (ok) {
    try {
      CheckPixelCount(path, progress.width, progress.height);
      image = raster::Image(static_cast<int32_t>(progress.width), static_cast<int32_t>(progress.height));
    } catch (...) {
      jpeg_destroy_decompress(&info);
      throw;
    }
    ok = ReadJpegRows(&info, &errors, image.view(), &progress);
  }
  const bool cmyk = info.out_color_space == JCS_CMYK;
  const bool inverted = info.saw_Adobe_marker;
  jpeg_destroy_decompress(&info);
  if (errors.truncated) throw MediaError(TruncationText(path, file.size(), progress));
  if (!ok) throw MediaError(Quoted(path) + " is not a valid JPEG image: " + errors.message);
  if (cmyk) CmykToRgba(image.view(), inverted);
  return Orient(std::move(image), orientation);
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
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < image.height; ++y) png_write_row(png, image.Row(y));
  png_write_end(png, info);
  return true;
}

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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t head[8];
  ssize_t got;
  do {
    got = read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  close(fd);
  return got > 0 && FormatOf(head, static_cast<size_t>(got)) != StillFormat::kNone;
}

raster::Image ReadImageFile(const std::string& path) {
  // A compressed image is far smaller than its pixels; anything bigger than
  // the largest image accepted is refused before it is read.
  const std::vector<uint8_t> file = ReadFileBytes(path, static_cast<size_t>(kMaxImagePixels) * 4 + 1);
  if (file.size() > static_cast<size_t>(kMaxImagePixels) * 4) {
    throw MediaError(Quoted(path) + " is larger than " + std::to_string(kMaxImagePixels * 4) + " bytes, too large for a still image");
  }
  if (file.empty()) throw MediaError(Quoted(path) + " is empty");
  switch (FormatOf(file.data(), file.size())) {
    case StillFormat::kPng: return DecodePng(path, file);
    case StillFormat::kJpeg: return DecodeJpeg(path, file);
    case StillFormat::kNone: break;
  }
  throw MediaError(Quoted(path) + " is not a PNG or JPEG image");
}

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
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, PngWriteError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  errno = 0;
  const bool ok = info && EncodePng(png, info, &sink, image);
  int error = ok ? 0 : errno;
  png_destroy_write_struct(&png, &info);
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
