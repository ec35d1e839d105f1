// The media library: still images in and out, fitting, video through the
// real ffmpeg, the demo pictures and contact sheets.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "cli/bitmap_font.h"
#include "cli/contact_sheet.h"
#include "cli/demo_images.h"
#include "cli/fit_image.h"
#include "cli/encoding.h"
#include "cli/image_io.h"
#include "cli/transfer_curve.h"
#include "cli/video_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fresh folder for one test, removed with everything in it afterwards.
class MediaTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name only
  // after the call. If it fails, ASSERT_NE returns before dir_ is set and the test body is not
  // run.
  void SetUp() override {
    std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/tarvo-media-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The files must go first, because rmdir removes only an empty folder. Nothing here descends
  // into subfolders, so a test that puts files in one has to clear it itself, as FakeFfmpegTest
  // does with bin.
  void TearDown() override {
    for (const std::string& name : Files()) std::remove(Path(name).c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Sorted, because readdir gives names in no fixed order and the tests compare whole lists. Every
  // entry but "." and ".." is listed, folders and leftover partial files included, which is what
  // lets a test prove that a writer left nothing else behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The message of the MediaError that f throws ("" when it throws none).
template <typename F>
std::string ErrorOf(F f) {
  // Only MediaError is caught: an exception of another type passes through and fails the test. An
  // empty result means that nothing was thrown, so comparing with the expected message also proves
  // that there was an error.
  try {
    f();
  } catch (const MediaError& error) {
    return error.what();
  }
  return "";
}

// Image rows are packed without padding, 4 bytes a pixel, so in a 37-wide image pixel (3, 4)
// starts at byte (4 * 37 + 3) * 4 = 604. The coordinates are not checked against the image.
const uint8_t* PixelAt(const raster::Image& image, int32_t x, int32_t y) {
  return image.bytes().data() + (static_cast<size_t>(y) * image.width() + x) * 4;
}

// ImageView has a writable pointer, hence the const_cast, though the callers only read through it.
// The view borrows the pixels, so the image must outlive it; a temporary image passed inside a
// call lasts until that full expression ends, which is enough for
// writer.Write(ViewOf(VideoFrame(...))).
raster::ImageView ViewOf(const raster::Image& image) {
  return {const_cast<uint8_t*>(image.bytes().data()), image.width(), image.height(),
          static_cast<ptrdiff_t>(image.width()) * 4};
}

std::vector<uint8_t> Rgba(const raster::Image& image, int32_t x, int32_t y) {
  const uint8_t* p = PixelAt(image, x, y);
  return {p[0], p[1], p[2], p[3]};
}

// rgba must have four entries: byte i of the image takes entry i % 4, its channel.
raster::Image Filled(int32_t width, int32_t height, std::vector<uint8_t> rgba) {
  raster::Image image(width, height);
  for (size_t i = 0; i < image.bytes().size(); ++i) image.bytes()[i] = rgba[i % 4];
  return image;
}

// Every pixel different, opaque.
raster::Image Pattern(int32_t width, int32_t height) {
  raster::Image image(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.view().At(x, y);
      // 9 and 5 are odd, so x * 9 and y * 5 cut to a byte do not repeat within 256 columns or
      // rows. Red alone then tells the column and green the row, which makes a shifted, swapped or
      // mirrored pixel show up.
      p[0] = static_cast<uint8_t>(x * 9), p[1] = static_cast<uint8_t>(y * 5), p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  }
  return image;
}

// ---- PNG inputs made with libpng itself

struct PngSpec {
  int32_t width, height;
  int colorType, bitDepth;
  Bytes rows;  // packed rows exactly as the format stores them
  // Empty for images without a palette; WriteTestPng then writes no palette chunk.
  std::vector<png_color> palette;
  // May be shorter than the palette: PNG treats the entries beyond it as opaque.
  Bytes paletteAlpha;
  bool blackIsTransparent;  // a tRNS key of 0 (grey) or (0, 0, 0) (RGB)
  bool interlaced;
};

// Both flags start false. Keyed turns on the transparent key, and a test that wants interlacing
// sets that field itself.
PngSpec Spec(int32_t width, int32_t height, int colorType, int bitDepth, Bytes rows,
             std::vector<png_color> palette = {}, Bytes paletteAlpha = {}) {
  return {width, height, colorType, bitDepth, std::move(rows), std::move(palette), std::move(paletteAlpha), false, false};
}

PngSpec Keyed(PngSpec spec) {
  spec.blackIsTransparent = true;
  return spec;
}

// Writes spec's rows as given, with no conversion, so the file really has the colour type and
// depth under test. The header, palette and transparency must all be set before png_write_info,
// which puts them ahead of the image data.
void WriteTestPng(const std::string& path, const PngSpec& spec) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.paletteAlpha.empty()) {
    png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
  }
  // Zeroed, so the grey field and the red, green and blue fields are all 0, and one key serves
  // both grey and RGB images.
  png_color_16 key{};
  if (spec.blackIsTransparent) png_set_tRNS(png, info, nullptr, 0, &key);
  png_write_info(png, info);
  // Taken from the data rather than from the width, since pixels may share a byte: three 1-bit
  // pixels make a row of 1 byte, while 13 RGBA pixels make 572 / 11 = 52. The rows must therefore
  // all be equally long.
  const size_t rowBytes = spec.rows.size() / static_cast<size_t>(spec.height);
  std::vector<png_bytep> rows;
  for (int32_t y = 0; y < spec.height; ++y) rows.push_back(const_cast<uint8_t*>(&spec.rows[y * rowBytes]));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

TEST_F(MediaTest, RgbaPngRoundTripsExactlyAndLeavesOnlyTheFile) {
  raster::Image image = Pattern(37, 21);
  // A fully and a partly transparent pixel must keep their colour bytes too, so a writer or reader
  // that multiplied colour by alpha would fail the byte comparison below.
  image.view().At(3, 4)[3] = 0;
  image.view().At(5, 6)[3] = 128;
  WritePngFile(Path("out.png"), image.view());
  EXPECT_EQ(Files(), std::vector<std::string>{"out.png"});
  EXPECT_TRUE(IsStillImageFile(Path("out.png")));
  const raster::Image back = ReadImageFile(Path("out.png"));
  ASSERT_EQ(back.width(), 37);
  ASSERT_EQ(back.height(), 21);
  EXPECT_EQ(back.bytes(), image.bytes());

  // A view with a stride wider than its rows, written over the first file.
  const raster::Image wide = Pattern(10, 4);
  // Six pixels of each 10-pixel row, so the stride stays 40 bytes while a row uses 24. A writer
  // that stepped by the width would read pixel (5, 3) from byte 3 * 24 + 20 = 92 instead of 3 * 40
  // + 20 = 140.
  const raster::ImageView part{const_cast<uint8_t*>(wide.bytes().data()), 6, 4, 40};
  WritePngFile(Path("out.png"), part);
  EXPECT_EQ(Files(), std::vector<std::string>{"out.png"});
  const raster::Image cut = ReadImageFile(Path("out.png"));
  ASSERT_EQ(cut.width(), 6);
  EXPECT_EQ(Rgba(cut, 5, 3), Rgba(wide, 5, 3));
}

TEST_F(MediaTest, EveryPngColourTypeAndDepthReadsAsRgba8) {
  // 16-bit samples round: 0x01c0 / 257 = 1.74 gives 2 (taking the high
  // byte would give 1), 0x7f80 gives 127, 0xffff gives 255.
  struct Case {
    const char* what;
    PngSpec spec;
    std::vector<std::vector<uint8_t>> expected;  // pixel by pixel, row by row
  };
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Samples narrower than a byte are packed from the high bits down. In "palette 2 with alpha",
  // 0b00011000 holds the indices 0, 1 and 2, then two unused bits; index 2 has no alpha entry and
  // so reads as 255. In the keyed cases only the pixel equal to the key becomes transparent, and
  // its neighbour stays opaque.
  const Case cases[] = {
      {"grey 8", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 200}), {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"grey 1", Spec(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}), {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey 4", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x0f}), {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey 16", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x01, 0xc0, 0x7f, 0x80}), {{2, 2, 2, 255}, {127, 127, 127, 255}}},
      {"grey and alpha 8", Spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 30}), {{90, 90, 90, 30}}},
      {"grey and alpha 16", Spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0xff, 0xff, 0x01, 0xc0}), {{255, 255, 255, 2}}},
      {"grey with a transparent key",
       Keyed(Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 7})),
       {{0, 0, 0, 0}, {7, 7, 7, 255}}},
      {"RGB 8", Spec(1, 2, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6}), {{1, 2, 3, 255}, {4, 5, 6, 255}}},
      {"RGB 16", Spec(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x01, 0xc0, 0x7f, 0x80, 0xff, 0xff}), {{2, 127, 255, 255}}},
      {"RGB with a transparent key",
       Keyed(Spec(2, 1, PNG_COLOR_TYPE_RGB, 8, {0, 0, 0, 9, 8, 7})),
       {{0, 0, 0, 0}, {9, 8, 7, 255}}},
      {"RGBA 8", Spec(1, 1, PNG_COLOR_TYPE_RGBA, 8, {10, 20, 30, 40}), {{10, 20, 30, 40}}},
      {"RGBA 16",
       Spec(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x7f, 0x80, 0x00, 0x00, 0xff, 0xff, 0x01, 0xc0}),
       {{127, 0, 255, 2}}},
      {"palette 8", Spec(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 1}, palette), {{0, 0, 255, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}}},
      {"palette 2 with alpha",
       Spec(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00011000}, palette, {0, 100}),
       {{255, 0, 0, 0}, {0, 255, 0, 100}, {0, 0, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTestPng(Path("in.png"), c.spec);
    const raster::Image image = ReadImageFile(Path("in.png"));
    ASSERT_EQ(image.width(), c.spec.width);
    ASSERT_EQ(image.height(), c.spec.height);
    // Turns the running index into column and row: in "RGB 8", one pixel wide and two high, i = 1
    // is pixel (0, 1).
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(Rgba(image, static_cast<int32_t>(i % c.spec.width), static_cast<int32_t>(i / c.spec.width)), c.expected[i])
          << "pixel " << i;
    }
  }
}

TEST_F(MediaTest, PngsReadAt16BitsKeepEverySampleAndWidenEightBitOnesExactly) {
  // At 16 bits nothing is rounded: 0x01c0 stays 0x01c0; 8-bit samples (and
  // palette entries, and 1- to 4-bit grey once expanded to 8) become v * 257.
  struct Case {
    const char* what;
    PngSpec spec;
    std::vector<std::vector<uint16_t>> expected;
  };
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 128, 0}};
  const Case cases[] = {
      {"grey 16", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x01, 0xc0, 0x7f, 0x80}),
       {{0x01c0, 0x01c0, 0x01c0, 0xffff}, {0x7f80, 0x7f80, 0x7f80, 0xffff}}},
      {"RGBA 16", Spec(1, 1, PNG_COLOR_TYPE_RGBA, 16, {0x7f, 0x80, 0x00, 0x01, 0xff, 0xfe, 0x01, 0xc0}),
       {{0x7f80, 0x0001, 0xfffe, 0x01c0}}},
      {"grey and alpha 16", Spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x12, 0x34, 0x00, 0x05}),
       {{0x1234, 0x1234, 0x1234, 0x0005}}},
      {"RGB 8", Spec(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 128, 255}), {{257, 128 * 257, 65535, 65535}}},
      {"grey 4", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x0f}), {{0, 0, 0, 65535}, {65535, 65535, 65535, 65535}}},
      {"palette 8 with alpha", Spec(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, palette, {200}),
       {{0, 128 * 257, 0, 65535}, {65535, 0, 0, 200 * 257}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTestPng(Path("in.png"), c.spec);
    const StillImageFile file(Path("in.png"));
    // bits() tells only whether a file has 16-bit samples: the 4-bit grey and palette files count
    // as 8.
    EXPECT_EQ(file.bits(), c.spec.bitDepth == 16 ? 16 : 8);
    const DeepImage image = file.DecodeDeep();
    ASSERT_EQ(image.width(), c.spec.width);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Indexed along row 0 alone, so every case here has to be one row high.
      const uint16_t* p = image.view().Row(0) + 4 * i;
      EXPECT_EQ(std::vector<uint16_t>(p, p + 4), c.expected[i]) << "pixel " << i;
    }
  }
}

TEST_F(MediaTest, SixteenBitPngRoundTripsExactlyOpaqueOrNot) {
  for (const bool opaque : {true, false}) {
    SCOPED_TRACE(opaque ? "opaque" : "with alpha");
    DeepImage image(29, 7);
    for (size_t i = 0; i < image.channels().size(); ++i) {
      // Bits 16 to 31 of the product give samples whose low bytes vary as well, so a path that
      // went through 8 bits and widened again could not return the same values.
      image.channels()[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
      if (opaque && i % 4 == 3) image.channels()[i] = 65535;
    }
    WritePngFile(Path("deep.png"), image.view());
    EXPECT_EQ(Files(), std::vector<std::string>{"deep.png"});
    const StillImageFile file(Path("deep.png"));
    EXPECT_EQ(file.bits(), 16);
    EXPECT_EQ(file.DecodeDeep().channels(), image.channels());
    // Read at 8 bits, each sample is the nearest byte.
    const raster::Image narrow = file.Decode();
    // Decoding the file at 8 bits must agree with DeepToByte for each sample, alpha included, so
    // the two ways to a byte image cannot drift apart by a rounding step.
    for (size_t i = 0; i < narrow.bytes().size(); ++i) {
      ASSERT_EQ(narrow.bytes()[i], DeepToByte(image.channels()[i])) << i;
    }
  }
}

TEST(DeepImage, WideningAndRoundingBackGiveEveryByteAndTheNearestLevel) {
  raster::Image bytes(256, 1);
  // All four channels get the value, so the round trip v to v * 257 and back to v is proved for
  // alpha as well as for colour.
  for (int v = 0; v < 256; ++v) std::fill_n(bytes.view().At(v, 0), 4, static_cast<uint8_t>(v));
  EXPECT_EQ(NarrowImage(WidenImage(bytes.view()).view()).bytes(), bytes.bytes());
  // Every 16-bit level is tried. No level lies exactly between two bytes, because 257 is odd, so a
  // distance of at most 0.5 leaves just one right answer for each.
  for (uint32_t v = 0; v < 65536; ++v) {
    const double exact = v / 257.0;
    ASSERT_LE(std::fabs(DeepToByte(static_cast<uint16_t>(v)) - exact), 0.5) << v;
  }
}

TEST(TransferCurve, EightBitCodesSurviveSixteenBitLinearLightAndCurvesAreMonotonic) {
  for (const TransferCurve curve : {TransferCurve::kSrgb, TransferCurve::kBt709, TransferCurve::kGamma22,
                                    TransferCurve::kGamma28, TransferCurve::kLinear}) {
    SCOPED_TRACE(TransferCurveName(curve));
    const TransferTables& t = TransferTables::For(curve);
    // sRGB and BT.709 keep every 8-bit code through 16-bit linear light;
    // pure powers crush the darkest codes (2.8: code 1 is 10^-6.7 of full).
    const int firstExact = curve == TransferCurve::kGamma22 ? 4 : curve == TransferCurve::kGamma28 ? 13 : 0;
    // v * 257 is the 8-bit code widened to 16 bits. Under a power of 2.2, code 1 is (1 / 255)^2.2
    // * 65535 = 0.33 of a level, which is too little to come back from, so the pure powers start
    // at a later code.
    for (int v = firstExact; v < 256; ++v) ASSERT_EQ(t.ToByte(t.ToLinear(static_cast<uint16_t>(v * 257))), v) << v;
    // Neighbouring levels may share a result but must not go down, in either direction. A dip
    // would put a darker input above a brighter one and show as a band in a gradient.
    for (int v = 1; v < 65536; ++v) {
      ASSERT_LE(t.ToLinear(static_cast<uint16_t>(v - 1)), t.ToLinear(static_cast<uint16_t>(v))) << v;
      ASSERT_LE(t.ToCode(static_cast<uint16_t>(v - 1)), t.ToCode(static_cast<uint16_t>(v))) << v;
    }
    EXPECT_EQ(t.ToLinear(0), 0);
    EXPECT_EQ(t.ToLinear(65535), 65535);
  }
  // Half the light is sRGB code 188, not 128.
  EXPECT_EQ(TransferTables::For(TransferCurve::kSrgb).ToByte(32768), 188);
  // Three kinds of name: one for a curve that is not supported raises an error, an empty one means
  // that nothing was stated and gives no curve, and smpte170m shares the BT.709 curve.
  EXPECT_THROW(TransferCurveFromName("smpte2084", "'hdr.mkv'"), MediaError);
  EXPECT_EQ(TransferCurveFromName("", "x"), std::nullopt);
  EXPECT_EQ(TransferCurveFromName("smpte170m", "x"), TransferCurve::kBt709);
}

TEST(PixelFormatBits, ReadsTheDepthFromFfmpegsNames) {
  // Digits in a name are not always a depth: nv12 and yuyv422 are 8-bit, the 2 in x2rgb10le is
  // padding, and rgb48be and rgba64le give bits for a whole pixel, so 48 / 3 and 64 / 4 both make
  // 16.
  const std::pair<const char*, int> cases[] = {
      {"yuv420p", 8},      {"yuvj444p", 8},  {"rgba", 8},       {"gbrp", 8},         {"nv12", 8},
      {"yuyv422", 8},      {"gray", 8},      {"bgr0", 8},       {"yuv420p10le", 10}, {"yuva444p12le", 12},
      {"gbrap16be", 16},   {"gray10le", 10}, {"rgba64le", 16},  {"rgb48be", 16},     {"p010le", 10},
      {"gbrpf32le", 32},   {"yuv444p9le", 9}, {"x2rgb10le", 10}, {"pal8", 8},
  };
  for (const auto& [name, bits] : cases) EXPECT_EQ(PixelFormatBits(name), bits) << name;
  EXPECT_EQ(PixelFormatBits("yuv422p", "10"), 10);  // bits_per_raw_sample says more
}

// The rows are handed over in plain order and libpng spreads them over the Adam7 passes. The
// reader has to gather all the passes before a row is complete, and 13 x 11 is no multiple of the
// 8 x 8 pattern, so passes end in part-filled blocks.
TEST_F(MediaTest, InterlacedPngReadsLikeItsPlainTwin) {
  const raster::Image pattern = Pattern(13, 11);
  PngSpec spec = Spec(13, 11, PNG_COLOR_TYPE_RGBA, 8, pattern.bytes());
  spec.interlaced = true;
  WriteTestPng(Path("interlaced.png"), spec);
  EXPECT_EQ(ReadImageFile(Path("interlaced.png")).bytes(), pattern.bytes());
}

// ---- JPEG

void WriteTestJpeg(const std::string& path, const raster::Image& image, bool grey, int orientation = 0) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  info.input_components = grey ? 1 : 4;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  // jpeg_set_defaults picks the file's colour space from in_color_space, so it must follow that
  // assignment, and the quality is set after it because it would reset the tables.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The marker has to go between jpeg_start_compress and the first scanline, as libjpeg takes no
  // markers once rows are being written. Orientation 0 writes no Exif data at all.
  if (orientation) {
    // Exif: a big-endian TIFF header and one directory entry, Orientation.
    const uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  // Long enough for RGBA. A grey file uses the first quarter only, filled from the red channel, so
  // a grey test image should have equal channels. The loop advances because jpeg_write_scanlines
  // raises next_scanline.
  Bytes row(static_cast<size_t>(image.width()) * 4);
  while (info.next_scanline < info.image_height) {
    const uint8_t* source = PixelAt(image, 0, static_cast<int32_t>(info.next_scanline));
    for (int32_t x = 0; x < image.width(); ++x) {
      if (grey) {
        row[x] = source[4 * x];
      } else {
        std::memcpy(&row[4 * x], source + 4 * x, 4);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// The largest difference of any colour channel; alpha must be 255.
int MaxColourDifference(const raster::Image& a, const raster::Image& b) {
  // 999 is more than two bytes can differ by, so a pixel of b that is not opaque fails whatever
  // limit the caller allows. The alpha of a is not looked at, and both images must have the same
  // size.
  int worst = 0;
  for (size_t i = 0; i < a.bytes().size(); ++i) {
    if (i % 4 == 3) {
      if (b.bytes()[i] != 255) return 999;
      continue;
    }
    worst = std::max(worst, std::abs(a.bytes()[i] - b.bytes()[i]));
  }
  return worst;
}

TEST_F(MediaTest, JpegReadsAsOpaqueRgbaWithinItsLoss) {
  raster::Image smooth(24, 16);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      uint8_t* p = smooth.view().At(x, y);
      // The ramps end at 40 + 5 * 23 = 155 and 60 + 6 * 15 = 150, so no byte wraps round. A sudden
      // jump would cost JPEG far more than the 12 levels allowed below.
      p[0] = static_cast<uint8_t>(40 + 5 * x), p[1] = static_cast<uint8_t>(60 + 6 * y), p[2] = 150, p[3] = 255;
    }
  }
  WriteTestJpeg(Path("colour.jpg"), smooth, false);
  EXPECT_TRUE(IsStillImageFile(Path("colour.jpg")));
  const raster::Image colour = ReadImageFile(Path("colour.jpg"));
  ASSERT_EQ(colour.width(), 24);
  ASSERT_EQ(colour.height(), 16);
  EXPECT_LE(MaxColourDifference(smooth, colour), 12);

  // 9 x 7 does not fill whole 8 x 8 blocks, so the padding the encoder adds must be cut off again.
  // A flat grey loses almost nothing, hence the tighter limit of 2.
  const raster::Image greyLevel = Filled(9, 7, {77, 77, 77, 255});
  WriteTestJpeg(Path("grey.jpg"), greyLevel, true);
  const raster::Image grey = ReadImageFile(Path("grey.jpg"));
  ASSERT_EQ(grey.width(), 9);
  EXPECT_LE(MaxColourDifference(greyLevel, grey), 2);
}

TEST_F(MediaTest, JpegExifOrientationTurnsPhotosUpright) {
  // 16x8: red on the left, blue on the right, in blocks big enough to
  // survive compression.
  raster::Image halves = Filled(16, 8, {230, 20, 20, 255});
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 8; x < 16; ++x) std::memcpy(halves.view().At(x, y), std::vector<uint8_t>{20, 20, 230, 255}.data(), 4);
  }
  struct Case {
    int orientation;
    int32_t width, height;
    int32_t redX, redY;  // a point that is red after turning upright
  };
  // The red half is the stored left. For orientation 6 the upright pixel (4, 3) comes from stored
  // (3, 3), which is red. The colours change only from left to right, so orientations that differ
  // by a flip across that direction, such as 1 and 4, expect the same point; the comparison with
  // TurnedUpright below tells them apart.
  const Case cases[] = {{1, 16, 8, 3, 4}, {2, 16, 8, 12, 4}, {3, 16, 8, 12, 4}, {4, 16, 8, 3, 4},
                        {5, 8, 16, 4, 3}, {6, 8, 16, 4, 3},  {7, 8, 16, 4, 12}, {8, 8, 16, 4, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    WriteTestJpeg(Path("photo.jpg"), halves, false, c.orientation);
    const raster::Image upright = ReadImageFile(Path("photo.jpg"));
    ASSERT_EQ(upright.width(), c.width);
    ASSERT_EQ(upright.height(), c.height);
    EXPECT_GT(PixelAt(upright, c.redX, c.redY)[0], 200);
    // The point opposite through the centre must lie in the blue half, so a picture that came out
    // red all over would not pass.
    EXPECT_LT(PixelAt(upright, c.width - 1 - c.redX, c.height - 1 - c.redY)[0], 60);
  }
}

// Turns a picture as stored upright, the plain way: each upright pixel
// fetched from where the orientation says it was stored.
raster::Image TurnedUpright(const raster::Image& stored, int orientation) {
  const int32_t w = stored.width(), h = stored.height();
  // Orientations 5 to 8 exchange rows and columns, so the upright picture is as wide as the stored
  // one is high.
  const bool swaps = orientation >= 5;
  raster::Image out(swaps ? h : w, swaps ? w : h);
  for (int32_t y = 0; y < out.height(); ++y) {
    for (int32_t x = 0; x < out.width(); ++x) {
      // Indexed by orientation, with row 0 as filler because the values start at 1. For
      // orientation 6 and a stored 40 x 37 picture, upright (0, 0) comes from stored (0, 36), the
      // bottom left corner. The rows for other orientations may point outside the picture, but
      // only the chosen one is read.
      const int32_t sources[9][2] = {{0, 0},         {x, y}, {w - 1 - x, y}, {w - 1 - x, h - 1 - y},
                                     {x, h - 1 - y}, {y, x}, {y, h - 1 - x}, {w - 1 - y, h - 1 - x},
                                     {w - 1 - y, x}};
      std::memcpy(out.view().At(x, y), PixelAt(stored, sources[orientation][0], sources[orientation][1]), 4);
    }
  }
  return out;
}

TEST_F(MediaTest, JpegTurnedWhileCopiedMatchesTheTurnOfTheStoredPicture) {
  // 40 x 37 (three bands of 16 rows, the last short) at full size and reduced to a
  // quarter: every pixel is where the plain turn of the unturned decode puts
  // it, exactly (the same entropy data, the same scale).
  const raster::Image pattern = Pattern(40, 37);
  WriteTestJpeg(Path("stored.jpg"), pattern, false);
  for (const int32_t divisor : {0, 4}) {
    // Asking for 10 x 10 picks the scale 2/8: 40 becomes 10, and 37 becomes 9.25, rounded up to
    // 10. The file without an orientation is the reference that TurnedUpright turns for each of
    // the eight values.
    const raster::Image stored = divisor ? StillImageFile(Path("stored.jpg")).Decode(10, 10)
                                         : ReadImageFile(Path("stored.jpg"));
    ASSERT_EQ(stored.width(), divisor ? 10 : 40);
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + ", divisor " + std::to_string(divisor));
      WriteTestJpeg(Path("turned.jpg"), pattern, false, orientation);
      const StillImageFile file(Path("turned.jpg"));
      // The size is given upright before anything is decoded, so callers can work out a cover size
      // without knowing about the orientation.
      EXPECT_EQ(file.width(), orientation >= 5 ? 37 : 40);
      // 37 / 4 is 9 in whole numbers, so the request is 10 x 9 or 9 x 10. Both need the scale 2/8,
      // since 1/8 gives only 5 x 5, and the result is therefore at the same scale as the
      // reference.
      const raster::Image upright = divisor ? file.Decode(file.width() / 4, file.height() / 4) : file.Decode();
      const raster::Image expected = TurnedUpright(stored, orientation);
      ASSERT_EQ(upright.width(), expected.width());
      ASSERT_EQ(upright.height(), expected.height());
      EXPECT_EQ(upright.bytes(), expected.bytes());
    }
  }
}

TEST_F(MediaTest, JpegIsReducedToTheSmallestScaleThatCoversTheOutput) {
  WriteTestJpeg(Path("photo.jpg"), Pattern(64, 40), false);
  WriteTestJpeg(Path("tall.jpg"), Pattern(64, 40), false, 6);  // 40 x 64 upright
  struct Case {
    const char* file;
    int32_t coverWidth, coverHeight;
    int32_t width, height;  // decoded, upright
  };
  const Case cases[] = {
      {"photo.jpg", 0, 0, 64, 40},    // no output size: full size
      {"photo.jpg", 1, 1, 8, 5},      // 1/8, the smallest scale
      {"photo.jpg", 16, 10, 16, 10},  // 2/8 covers exactly
      {"photo.jpg", 17, 10, 24, 15},  // one pixel more takes 3/8
      {"photo.jpg", 16, 11, 24, 15}, {"photo.jpg", 64, 40, 64, 40}, {"photo.jpg", 200, 100, 64, 40},  // never enlarged
      {"tall.jpg", 10, 16, 10, 16},  // the cover is upright too
      {"tall.jpg", 16, 10, 20, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " covering " + std::to_string(c.coverWidth) + "x" +
                 std::to_string(c.coverHeight));
    // The scale is the smallest number of eighths at which both sides reach the request, up to
    // full size. For tall.jpg and 16 x 10, 2/8 is 10 wide and 3/8 is 15, both short of 16, so 4/8
    // is taken and gives 20 x 32, though the height alone would have been covered long before.
    const raster::Image image = StillImageFile(Path(c.file)).Decode(c.coverWidth, c.coverHeight);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
  }
}

TEST_F(MediaTest, ProgressiveJpegOfManyScansIsRefusedAndOfTheUsualFewIsRead) {
  const raster::Image pattern = Pattern(24, 16);
  // One scan per AC coefficient of each component, as the standard allows:
  // 1 + 3 x 63 scans.
  auto write = [&](const std::string& name, bool manyScans) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(Path(name).c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = 24, info.image_height = 16, info.input_components = 4, info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    // Declared outside the branch because libjpeg keeps only the pointer to the scan list and
    // reads it until the file is finished.
    std::vector<jpeg_scan_info> scans;
    if (manyScans) {
      // The first scan has the DC coefficients of all three components together. AC scans may hold
      // one component only, so the loops add 3 * 63 = 189 more, 190 in all and well over the limit
      // of 100.
      scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
      for (int component = 0; component < 3; ++component) {
        for (int k = 1; k < 64; ++k) scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
      }
      info.scan_info = scans.data();
      info.num_scans = static_cast<int>(scans.size());
    } else {
      jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = const_cast<uint8_t*>(PixelAt(pattern, 0, static_cast<int32_t>(info.next_scanline)));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
  };
  write("many.jpg", true);
  write("usual.jpg", false);
  EXPECT_EQ(ErrorOf([&] { ReadImageFile(Path("many.jpg")); }),
            "'" + Path("many.jpg") +
                "' is a progressive JPEG of more than 100 scans; real pictures have a dozen or so, "
                "so it is refused");
  // The wide limit allows for the pattern: its blue channel is x ^ y, which jumps from pixel to
  // pixel, and the default settings store colour at half resolution. The point here is that the
  // file is read at all.
  EXPECT_LE(MaxColourDifference(pattern, ReadImageFile(Path("usual.jpg"))), 40);
}

// ---- errors

// Recomputes a PNG chunk's CRC after the test edits it.
void FixChunkCrc(Bytes& png, size_t chunkStart) {
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, all big-endian. The CRC
  // covers type and data but not the length, so it runs over length + 4 bytes from chunkStart + 4
  // and is stored at chunkStart + 8 + length. The first byte is widened before the shift by 24,
  // which could overflow a signed int.
  const uint32_t length = (uint32_t{png[chunkStart]} << 24) | (png[chunkStart + 1] << 16) | (png[chunkStart + 2] << 8) |
                          png[chunkStart + 3];
  const uLong crc = crc32(0, &png[chunkStart + 4], length + 4);
  for (int i = 0; i < 4; ++i) png[chunkStart + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST_F(MediaTest, BadStillsAreRefusedWithTheFileAndTheReason) {
  const raster::Image pattern = Pattern(64, 40);
  WritePngFile(Path("good.png"), ViewOf(pattern));
  const Bytes png = ReadBytes(Path("good.png"));
  WriteTestJpeg(Path("good.jpg"), pattern, false);
  const Bytes jpeg = ReadBytes(Path("good.jpg"));

  Bytes hugePng = png;  // IHDR's width and height at bytes 16 to 23
  const uint8_t huge[8] = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0};  // 100000 x 100000
  std::memcpy(&hugePng[16], huge, 8);
  // The header chunk follows the 8-byte signature. Without a matching CRC the file would be
  // refused as damaged, and the limit on the image size would not be reached.
  FixChunkCrc(hugePng, 8);
  Bytes badCrc = png;
  badCrc[png.size() / 2] ^= 0x55;
  Bytes headerCrc = png;
  // The header chunk starts at byte 8 and has 13 bytes of data, so its CRC is at bytes 29 to 32.
  // Flipping a bit of byte 30 leaves the header itself intact and only its checksum wrong.
  headerCrc[30] ^= 0x01;
  Bytes badJpeg = jpeg;  // the frame header's length set to 2, too short
  const uint8_t startOfFrame[2] = {0xff, 0xc0};
  const auto frameHeader = std::search(badJpeg.begin(), badJpeg.end(), startOfFrame, startOfFrame + 2);
  ASSERT_NE(frameHeader, badJpeg.end());
  // frameHeader is at the two marker bytes, so the length is at offsets 2 and 3. It counts its own
  // two bytes, so 2 means a frame header with nothing in it.
  frameHeader[2] = 0, frameHeader[3] = 2;

  struct Case {
    const char* name;
    Bytes bytes;
    // Each phrase must be somewhere in the message, so a case can check several facts without
    // fixing the words between them. The number of rows read before a cut is left open in this
    // way, as it depends on the compressed data.
    std::vector<std::string> phrases;
  };
  const Case cases[] = {
      {"empty.png", {}, {"is empty"}},
      {"notes.png", {'h', 'e', 'l', 'l', 'o', '\n'}, {"is not a PNG or JPEG image"}},
      {"half.png",
       Bytes(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2)),
       {"is truncated: the file ends after " + std::to_string(png.size() / 2) + " bytes",
        "of 40 rows of the 64x40 image"}},
      {"header.png",
       Bytes(png.begin(), png.begin() + 20),
       {"is truncated: the file ends after 20 bytes, before the image size"}},
      {"crc.png", badCrc, {"is not a valid PNG image:"}},
      {"header-crc.png", headerCrc, {"is not a valid PNG image: IHDR: CRC error"}},
      {"huge.png", hugePng, {"claims a 100000x100000 image; at most 268435456 pixels, 65535 on a side, are read"}},
      {"half.jpg",
       Bytes(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)),
       {"is truncated: the file ends after " + std::to_string(jpeg.size() / 2) + " bytes",
        "of 40 rows of the 64x40 image"}},
      {"bad.jpg", badJpeg, {"is not a valid JPEG image: Bogus marker length"}},
  };
  // The file's name is the one under test in every case, so each message has to carry the quoted
  // path as well as its reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(c.name), c.bytes);
    const std::string message = ErrorOf([&] { ReadImageFile(Path(c.name)); });
    EXPECT_NE(message.find("'" + Path(c.name) + "'"), std::string::npos) << message;
    for (const std::string& phrase : c.phrases) EXPECT_NE(message.find(phrase), std::string::npos) << message;
  }
  // The name does not decide: both files end in .png, but one holds text and the other nothing.
  EXPECT_FALSE(IsStillImageFile(Path("notes.png")));
  EXPECT_FALSE(IsStillImageFile(Path("empty.png")));
}

TEST_F(MediaTest, MissingAndUnreadableFilesAreNamed) {
  EXPECT_EQ(ErrorOf([&] { ReadImageFile(Path("nothing.png")); }), "'" + Path("nothing.png") + "' does not exist");
  EXPECT_FALSE(IsStillImageFile(Path("nothing.png")));
  // A folder can be opened for reading on Linux and fails only later, so it needs a message of its
  // own. It is removed again straight away.
  mkdir(Path("folder.png").c_str(), 0755);
  EXPECT_EQ(ErrorOf([&] { ReadImageFile(Path("folder.png")); }), "'" + Path("folder.png") + "' is a folder, not a file");
  rmdir(Path("folder.png").c_str());
  if (geteuid() != 0) {  // root reads everything
    WriteBytes(Path("locked.png"), {1, 2, 3});
    // With no permissions the file cannot be opened, yet TearDown can still delete it, because
    // deleting depends on the folder's permissions and not on the file's.
    chmod(Path("locked.png").c_str(), 0);
    EXPECT_EQ(ErrorOf([&] { ReadImageFile(Path("locked.png")); }), "cannot read '" + Path("locked.png") + "': permission denied");
  }
  EXPECT_EQ(ErrorOf([&] { ProbeVideo(Path("nothing.mp4")); }), "'" + Path("nothing.mp4") + "' does not exist");
}

TEST_F(MediaTest, PngWriterNamesAMissingFolderAndLeavesNothing) {
  const raster::Image image = Pattern(4, 4);
  EXPECT_EQ(ErrorOf([&] { WritePngFile(Path("no/such/out.png"), ViewOf(image)); }),
            "cannot write '" + Path("no/such/out.png") + "': the folder '" + Path("no/such") + "' does not exist");
  EXPECT_NE(ErrorOf([&] { WritePngFile(Path("empty.png"), raster::ImageView{}); }).find("the image is empty"),
            std::string::npos);
  // Neither failure may leave a partial file, and the missing folder must not have been created on
  // the way.
  EXPECT_TRUE(Files().empty());
}

// ---- fitting

TEST(FitImage, ParsesTheThreeModeNames) {
  EXPECT_EQ(ParseFitMode("cover"), FitMode::kCover);
  EXPECT_EQ(ParseFitMode("contain"), FitMode::kContain);
  EXPECT_EQ(ParseFitMode("stretch"), FitMode::kStretch);
  // Names match exactly: no other case, no trailing blank and no empty default.
  for (const char* wrong : {"", "Cover", "fill", "contain "}) EXPECT_EQ(ParseFitMode(wrong), std::nullopt) << wrong;
}

TEST(FitImage, AConstantImageStaysExactlyConstantInEveryModeAndSize) {
  const raster::Image grey = Filled(5, 3, {91, 17, 230, 255});
  // Contain is left out because it adds black bars wherever the shapes differ. The sizes grow,
  // shrink and do both at once, so the weights of each output pixel must add up to exactly one; a
  // small loss would turn 91 into 90.
  for (const FitMode mode : {FitMode::kStretch, FitMode::kCover}) {
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {7, 2}, {2, 9}, {13, 11}, {5, 3}}) {
      const raster::Image out = FitImage(ViewOf(grey), w, h, mode);
      ASSERT_EQ(out.width(), w);
      ASSERT_EQ(out.height(), h);
      EXPECT_EQ(out.bytes(), Filled(w, h, {91, 17, 230, 255}).bytes()) << w << "x" << h;
    }
  }
}

TEST(FitImage, ContainPadsWithOpaqueBlackAroundTheWholeImage) {
  const raster::Image pattern = Pattern(4, 2);
  // The width already fits, so the scale is 1 and the pixels stay exact. Two spare rows remain,
  // one above and one below.
  const raster::Image tall = FitImage(ViewOf(pattern), 4, 4, FitMode::kContain);
  for (int32_t x = 0; x < 4; ++x) {
    EXPECT_EQ(Rgba(tall, x, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(Rgba(tall, x, 1), Rgba(pattern, x, 0));
    EXPECT_EQ(Rgba(tall, x, 2), Rgba(pattern, x, 1));
    EXPECT_EQ(Rgba(tall, x, 3), (std::vector<uint8_t>{0, 0, 0, 255}));
  }
  // 2x6 inside 5x5 shrinks to 2x5 (5/6 of 2 rounds to 2), with the odd
  // column of padding on the right.
  const raster::Image white = Filled(2, 6, {255, 255, 255, 255});
  const raster::Image narrow = FitImage(ViewOf(white), 5, 5, FitMode::kContain);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(Rgba(narrow, x, y), x == 1 || x == 2 ? Rgba(white, 0, 0) : (std::vector<uint8_t>{0, 0, 0, 255}))
          << x << "," << y;
    }
  }
}

TEST(FitImage, CoverCropsTheCentreAndShrinkingAveragesArea) {
  const raster::Image pattern = Pattern(4, 2);
  // Cover takes the larger of 2 / 4 and 2 / 2, so the scale is 1 and only cropping is left: (4 -
  // 2) / 2 = 1 column goes from each side, hence x + 1.
  const raster::Image square = FitImage(ViewOf(pattern), 2, 2, FitMode::kCover);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(Rgba(square, x, y), Rgba(pattern, x + 1, y));
  }
  // A one-pixel checkerboard halved averages each 2x2 block: 127.5 rounds up.
  raster::Image checker(4, 4);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      std::memcpy(checker.view().At(x, y), std::vector<uint8_t>{v, v, v, 255}.data(), 4);
    }
  }
  EXPECT_EQ(FitImage(ViewOf(checker), 2, 2, FitMode::kStretch).bytes(), Filled(2, 2, {128, 128, 128, 255}).bytes());
}

TEST(FitImage, GrowingInterpolatesLinearlyAndAlphaWeightsColour) {
  raster::Image ramp = Filled(2, 1, {0, 0, 0, 255});
  ramp.view().At(1, 0)[0] = 100;
  // Pixel centres are mapped, not corners: output x reads the source at (x + 0.5) * 2 / 4 - 0.5,
  // which is -0.25, 0.25, 0.75 and 1.25. The outer two are held to the edge pixels, which gives 0,
  // 25, 75 and 100.
  const raster::Image grown = FitImage(ViewOf(ramp), 4, 1, FitMode::kStretch);
  std::vector<int> reds;
  for (int32_t x = 0; x < 4; ++x) reds.push_back(PixelAt(grown, x, 0)[0]);
  EXPECT_EQ(reds, (std::vector<int>{0, 25, 75, 100}));

  // Opaque red beside transparent green: the average is half-transparent red,
  // not a muddy brown.
  raster::Image edge = Filled(2, 1, {255, 0, 0, 255});
  std::memcpy(edge.view().At(1, 0), std::vector<uint8_t>{0, 255, 0, 0}.data(), 4);
  // Colour is weighted by alpha: red is (255 * 255 + 0 * 0) / (255 + 0) = 255, and green gets no
  // weight. Alpha itself is the plain average, 127.5, rounded up to 128.
  EXPECT_EQ(Rgba(FitImage(ViewOf(edge), 1, 1, FitMode::kStretch), 0, 0), (std::vector<uint8_t>{255, 0, 0, 128}));
}

// At the same size no filter may touch the bytes, whatever the mode. A zero side is an error that
// names both sizes, not an empty image.
TEST(FitImage, SameSizeIsACopyAndEmptySizesAreRefused) {
  const raster::Image pattern = Pattern(6, 5);
  for (const FitMode mode : {FitMode::kStretch, FitMode::kCover, FitMode::kContain}) {
    EXPECT_EQ(FitImage(ViewOf(pattern), 6, 5, mode).bytes(), pattern.bytes());
  }
  EXPECT_EQ(ErrorOf([&] { FitImage(ViewOf(pattern), 0, 5, FitMode::kCover); }), "cannot fit a 6x5 image to 0x5");
}

// ---- video, with the real ffmpeg

// Frame i: a gradient with a bright square that moves, so frames differ.
raster::Image VideoFrame(int32_t width, int32_t height, int32_t i) {
  raster::Image frame(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = frame.view().At(x, y);
      // The square is 16 x 16 and moves 8 pixels a frame, so it overlaps its neighbour by half.
      // Frame 5 reaches column 55, still inside the 64-pixel clip; a frame 17 rows high shows only
      // its upper part.
      const bool square = x >= 8 * i && x < 8 * i + 16 && y >= 8 && y < 24;
      p[0] = square ? 250 : static_cast<uint8_t>(2 * x);
      p[1] = square ? 240 : static_cast<uint8_t>(3 * y);
      p[2] = square ? 230 : 90;
      p[3] = 255;
    }
  }
  return frame;
}

// Alpha is counted as well: where both images are opaque it adds nothing but still takes a quarter
// of the divisor. Both images must have the same size.
double MeanDifference(const raster::Image& a, const raster::Image& b) {
  double total = 0;
  for (size_t i = 0; i < a.bytes().size(); ++i) total += std::abs(a.bytes()[i] - b.bytes()[i]);
  return total / static_cast<double>(a.bytes().size());
}

TEST_F(MediaTest, Mp4RoundTripKeepsCountSizeRateAndPictures) {
  std::vector<raster::Image> frames;
  for (int32_t i = 0; i < 6; ++i) frames.push_back(VideoFrame(64, 48, i));
  VideoWriter writer(Path("clip.mp4"), VideoFormat::kMp4, 64, 48, 10);
  for (const raster::Image& frame : frames) writer.Write(ViewOf(frame));
  // Exactly one file exists before Finish, and afterwards exactly one again, under the final name,
  // so the partial file has been renamed or replaced and not left beside it.
  EXPECT_EQ(Files().size(), 1u);  // only the partial file so far
  writer.Finish();
  EXPECT_EQ(Files(), std::vector<std::string>{"clip.mp4"});
  EXPECT_FALSE(IsStillImageFile(Path("clip.mp4")));

  const VideoInfo info = ProbeVideo(Path("clip.mp4"));
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_DOUBLE_EQ(info.fps, 10);
  EXPECT_EQ(info.frames, 6);

  const std::vector<raster::Image> back = ReadVideoFrames(Path("clip.mp4"), 0, 6);
  ASSERT_EQ(back.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(back[i].width(), 64);
    // The two limits must lie apart. Encoding loss stays below 4, while neighbours differ in two
    // strips of 8 x 16 pixels, a twelfth of the picture, by far more per pixel, which brings the
    // mean above 8. A reader that was one frame out would fail both checks.
    EXPECT_LT(MeanDifference(back[i], frames[i]), 4.0) << "frame " << i;
    if (i > 0) {
      EXPECT_GT(MeanDifference(back[i], frames[i - 1]), 8.0) << "frame " << i << " is not its neighbour";
    }
  }
  const std::vector<raster::Image> middle = ReadVideoFrames(Path("clip.mp4"), 2, 3);
  // A negative first counts back from the end: -2 of 6 frames is frame 4. The results are compared
  // with back and not with the originals, since decoding the same file twice must give identical
  // bytes.
  const std::vector<raster::Image> last = ReadVideoFrames(Path("clip.mp4"), -2, 2);
  ASSERT_EQ(middle.size(), 3u);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(middle[0].bytes(), back[2].bytes());
  EXPECT_EQ(last[0].bytes(), back[4].bytes());
  EXPECT_EQ(last[1].bytes(), back[5].bytes());
  EXPECT_EQ(ReadVideoFrames(Path("clip.mp4"), -4, 1)[0].bytes(), back[2].bytes());

  // The streaming reader delivers the same frames, one at a time.
  for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{{1, 3}, {-2, 2}, {-6, 1}, {0, 0}}) {
    VideoReader reader(Path("clip.mp4"), first, count);
    EXPECT_EQ(reader.info().width, 64);
    // The frames are counted only when first is negative, because a place measured from the end
    // needs the total. Read forwards, the count stays 0, which means unknown and not empty.
    EXPECT_EQ(reader.info().frames, first < 0 ? 6 : 0);
    raster::Image frame;
    for (int64_t i = 0; i < count; ++i) {
      ASSERT_TRUE(reader.Next(frame)) << first << " " << i;
      // The expected index is 6 + first for a negative start, so -2 and i = 1 give back[5].
      EXPECT_EQ(frame.bytes(), back[static_cast<size_t>((first < 0 ? 6 + first : first) + i)].bytes()) << first << " " << i;
    }
    // Next must stop after count frames even when the clip goes on, as it does for {1, 3} and {-6,
    // 1}; with a count of 0 it returns false at once.
    EXPECT_FALSE(reader.Next(frame));
  }
  EXPECT_EQ(ErrorOf([&] { VideoReader(Path("clip.mp4"), -7, 1); }), "'" + Path("clip.mp4") + "' has 6 frames, 7 are needed");
  EXPECT_EQ(ErrorOf([&] {
              // Three frames from frame 4 need 4 + 3 = 7 in all. The clip running out early must
              // be an error: a plain false from Next would look like a normal end and leave the
              // message empty.
              VideoReader reader(Path("clip.mp4"), 4, 3);
              raster::Image frame;
              while (reader.Next(frame)) {
              }
            }),
            "'" + Path("clip.mp4") + "' has 6 frames, 7 are needed");
  // Three frames cannot come out of the last two, however long the clip is, so this request gets
  // its own message and not the one about too few frames.
  EXPECT_EQ(ErrorOf([&] { ReadVideoFrames(Path("clip.mp4"), -2, 3); }),
            "cannot read 3 frames from the last 2 frames of '" + Path("clip.mp4") + "'");

  EXPECT_EQ(ErrorOf([&] { ReadVideoFrames(Path("clip.mp4"), 0, 30); }), "'" + Path("clip.mp4") + "' has 6 frames, 30 are needed");
  EXPECT_EQ(ErrorOf([&] { ReadVideoFrames(Path("clip.mp4"), -7, 7); }), "'" + Path("clip.mp4") + "' has 6 frames, 7 are needed");
}

TEST_F(MediaTest, EveryOutputFormatWritesAClipFfmpegReadsBack) {
  struct Case {
    const char* name;
    VideoFormat format;
    int32_t width, height;    // written
    int32_t readW, readH;     // read back: 4:2:0 codecs pad odd sizes
  };
  const Case cases[] = {
      {"odd.mp4", VideoFormat::kMp4, 33, 17, 34, 18},
      {"clip.mkv", VideoFormat::kMkv, 32, 16, 32, 16},
      {"clip.webm", VideoFormat::kWebm, 32, 16, 32, 16},
      {"odd.gif", VideoFormat::kGif, 33, 17, 33, 17},
      {"clip.mov", VideoFormat::kMov, 32, 16, 32, 16},
      {"clip.avi", VideoFormat::kAvi, 33, 17, 34, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The format comes from the extension, even behind a folder path.
    EXPECT_EQ(VideoFormatFromName(Path(c.name)), c.format);
    VideoWriter writer(Path(c.name), c.format, c.width, c.height, 25);
    for (int32_t i = 0; i < 3; ++i) writer.Write(ViewOf(VideoFrame(c.width, c.height, i)));
    writer.Finish();
    const VideoInfo info = ProbeVideo(Path(c.name));
    EXPECT_EQ(info.width, c.readW);
    EXPECT_EQ(info.height, c.readH);
    EXPECT_EQ(info.frames, 3);
    // Only the written area is compared, as an odd clip may come back padded: 33 x 17 as 34 x 18.
    // PixelAt uses each image's own width, so the differing row lengths do no harm.
    const raster::Image first = ReadVideoFrames(Path(c.name), 0, 1)[0];
    // The frame's own pixels survive (the gif within its palette).
    double total = 0;
    const raster::Image expected = VideoFrame(c.width, c.height, 0);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        for (int k = 0; k < 3; ++k) total += std::abs(PixelAt(first, x, y)[k] - PixelAt(expected, x, y)[k]);
      }
    }
    EXPECT_LT(total / (c.width * c.height * 3), 8.0);
  }
  // The extension is read without regard to case. It has to be a known one, after a dot, in the
  // last part of the path: "mp4" has no dot, and in "dir.mp4/clip" the dot belongs to the folder.
  for (const char* name : {"a.MP4", "b.WebM", "c.mkv", "d.gif", "e.mov", "f.AVI"}) {
    EXPECT_NE(VideoFormatFromName(name), std::nullopt) << name;
  }
  for (const char* name : {"a.wmv", "mp4", "dir.mp4/clip", "a.png", ""}) EXPECT_EQ(VideoFormatFromName(name), std::nullopt) << name;
}

TEST_F(MediaTest, NamesThatLookLikeOptionsOrProtocolsAreJustFiles) {
  char home[4096];
  ASSERT_NE(getcwd(home, sizeof home), nullptr);
  // The names must be given bare to be a test at all: a folder in front would hide the leading
  // dash and the "http:". The old working directory is restored at the end, so later tests do not
  // start in a deleted folder.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const std::string name : {"-y.mp4", "http:clip.mp4"}) {
    SCOPED_TRACE(name);
    VideoWriter writer(name, VideoFormat::kMp4, 16, 16, 5);
    writer.Write(ViewOf(VideoFrame(16, 16, 0)));
    writer.Finish();
    EXPECT_EQ(ProbeVideo(name).frames, 1);
    EXPECT_EQ(ReadVideoFrames(name, 0, 1).size(), 1u);
  }
  // Both clips must exist under exactly these names, which shows that neither was taken for an
  // option or an address.
  EXPECT_EQ(Files(), (std::vector<std::string>{"-y.mp4", "http:clip.mp4"}));
  ASSERT_EQ(chdir(home), 0);
}

TEST_F(MediaTest, AWriterDroppedBeforeFinishLeavesNoFile) {
  {
    // The inner scope destroys the writer without Finish, and its destructor has to stop the
    // encoder and remove the partial file before the list is checked.
    VideoWriter writer(Path("dropped.mp4"), VideoFormat::kMp4, 32, 32, 10);
    writer.Write(ViewOf(VideoFrame(32, 32, 0)));
  }
  EXPECT_TRUE(Files().empty());
  VideoWriter writer(Path("wrong.mp4"), VideoFormat::kMp4, 32, 32, 10);
  // A frame of the wrong size is refused and not scaled; the raw frames have to match the size the
  // video was opened with.
  EXPECT_EQ(ErrorOf([&] { writer.Write(ViewOf(VideoFrame(16, 32, 0))); }),
            "cannot write a 16x32 frame to '" + Path("wrong.mp4") + "', a 32x32 video");
}

// True while some process has text in its command line.
bool ProcessMentioning(const std::string& text) {
  // Without a /proc to read the answer is false, so a caller that waits for a process to end goes
  // on at once.
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    // In /proc the folders named by a number are the processes; everything else is skipped.
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    // Processes come and go while the list is read: errors just mean "gone".
    const int fd = open((std::string("/proc/") + entry->d_name + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char buffer[4096];
    // The arguments are separated by zero bytes, so the data is appended by length and not as a C
    // string. Text can therefore be found within one argument, but not across two.
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(got));
    close(fd);
    if (line.find(text) != std::string::npos) found = true;
  }
  closedir(proc);
  return found;
}

TEST_F(MediaTest, AWriterKilledMidwayNeverLeavesTheFinalFile) {
  // The child has to die by SIGKILL, because no destructor runs then and the writer gets no chance
  // to tidy up. The final name can stay absent only if frames go to another name until Finish.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    VideoWriter writer(Path("killed.mp4"), VideoFormat::kMp4, 32, 32, 10);
    writer.Write(ViewOf(VideoFrame(32, 32, 0)));
    raise(SIGKILL);
  }
  int status = 0;
  // The child is reaped and must have ended by a signal, so an ordinary exit from an error in the
  // writer does not pass for the kill.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Only the final name is forbidden: a partial file may remain after a kill, and TearDown removes
  // it. The wait below lasts at most 250 * 20 ms = 5 seconds, so an encoder that does not end
  // cannot hang the test.
  for (const std::string& name : Files()) EXPECT_NE(name, "killed.mp4");
  // The orphaned ffmpeg ends when it sees the end of its input; wait for it
  // before the folder is cleared.
  for (int i = 0; i < 250 && ProcessMentioning(dir_); ++i) usleep(20000);
}

TEST_F(MediaTest, ClipsFfmpegCannotUseAreRefusedWithItsReason) {
  WriteBytes(Path("notes.mp4"), {'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(ErrorOf([&] { ProbeVideo(Path("notes.mp4")); }),
            "'" + Path("notes.mp4") + "' is not a video FFmpeg can read: moov atom not found; Invalid data found when processing input");
  // A WAV file: sound, no pictures.
  Bytes wav = {'R', 'I', 'F', 'F', 36 + 8, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
               0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0};
  // FFmpeg can open this file, so the refusal must come from the missing pictures and not from the
  // format.
  WriteBytes(Path("sound.wav"), wav);
  EXPECT_EQ(ErrorOf([&] { ProbeVideo(Path("sound.wav")); }), "'" + Path("sound.wav") + "' has no video stream");
  EXPECT_EQ(ErrorOf([&] { VideoWriter(Path("no/such/out.mp4"), VideoFormat::kMp4, 8, 8, 10); }),
            "cannot write '" + Path("no/such/out.mp4") + "': the folder '" + Path("no/such") + "' does not exist");
}

// Runs with PATH set to the test's folder, where the test may place a
// stand-in ffmpeg.
class FakeFfmpegTest : public MediaTest {
 protected:
  // PATH is saved before it is replaced, and afterwards it holds only the new bin folder, so the
  // installed ffmpeg is out of reach. With bin still empty, the programs appear not to be
  // installed.
  void SetUp() override {
    MediaTest::SetUp();
    saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    mkdir(Path("bin").c_str(), 0755);
    setenv("PATH", Path("bin").c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    std::remove(Path("bin/ffmpeg").c_str());
    rmdir(Path("bin").c_str());
    MediaTest::TearDown();
  }
  std::string saved_;
};

TEST_F(FakeFfmpegTest, MissingFfmpegNamesTheDebianPackage) {
  const std::string missing = "FFmpeg is not installed (install the Debian package ffmpeg)";
  // The clip has to exist, otherwise the message about a missing file would come first. Its
  // content does not matter, as no program gets to read it.
  WriteBytes(Path("clip.mp4"), {0});
  EXPECT_EQ(ErrorOf([&] { ProbeVideo(Path("clip.mp4")); }), missing);
  EXPECT_EQ(ErrorOf([&] { ReadVideoFrames(Path("clip.mp4"), 0, 1); }), missing);
  EXPECT_EQ(ErrorOf([&] { VideoWriter(Path("out.mp4"), VideoFormat::kMp4, 8, 8, 10); }), missing);
  // Opening the output failed as well, so no partial out.mp4 may be left.
  EXPECT_EQ(Files(), (std::vector<std::string>{"bin", "clip.mp4"}));
}

TEST_F(FakeFfmpegTest, AFailingEncoderIsReportedWithItsLastWordsAndLeavesNoFile) {
  // An ffmpeg that complains and quits without reading a frame: writing to it
  // must fail with an error, not kill the process with SIGPIPE.
  WriteBytes(Path("bin/ffmpeg"), Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
  {
    // Appended to the first line already written. Only echo and exit are used, which the shell has
    // built in, because PATH leads to no other programs here.
    std::ofstream script(Path("bin/ffmpeg"), std::ios::app);
    script << "echo 'first line' >&2\necho 'Conversion failed: the disk is on fire' >&2\nexit 1\n";
  }
  chmod(Path("bin/ffmpeg").c_str(), 0755);
  // One frame is 256 * 256 * 4 = 262144 bytes, and 20 are sent, so the writes are bound to meet
  // the closed end of the connection. The error may come from Write or from Finish; ErrorOf covers
  // both.
  const raster::Image frame = VideoFrame(256, 256, 0);  // larger than a socket buffer
  const std::string message = ErrorOf([&] {
    VideoWriter writer(Path("out.mp4"), VideoFormat::kMp4, 256, 256, 10);
    for (int i = 0; i < 20; ++i) writer.Write(ViewOf(frame));
    writer.Finish();
  });
  // The message has the exit status and both lines the encoder printed, joined by a semicolon, so
  // the reason reaches the user without a log.
  EXPECT_EQ(message, "ffmpeg failed on '" + Path("out.mp4") +
                         "' (exit status 1): first line; Conversion failed: the disk is on fire");
  EXPECT_EQ(Files(), std::vector<std::string>{"bin"});
}

// ---- demo pictures and contact sheets

TEST(DemoImages, AreOpaqueAtAnySizeAndEasyToTellApart) {
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 2}, {2, 7}, {160, 90}}) {
    const raster::Image a = DemoImageA(w, h), b = DemoImageB(w, h);
    ASSERT_EQ(a.width(), w);
    ASSERT_EQ(a.height(), h);
    ASSERT_EQ(b.width(), w);
    ASSERT_EQ(b.height(), h);
    // Starting at 3 and stepping by 4 visits the alpha bytes alone. The 1 x 1 size is there for
    // formulas that divide by a width or height less one.
    for (size_t i = 3; i < a.bytes().size(); i += 4) ASSERT_EQ(a.bytes()[i], 255);
    for (size_t i = 3; i < b.bytes().size(); i += 4) ASSERT_EQ(b.bytes()[i], 255);
  }
  const raster::Image a = DemoImageA(160, 90), b = DemoImageB(160, 90);
  double redA = 0, blueA = 0, redB = 0, blueB = 0;
  for (size_t i = 0; i < a.bytes().size(); i += 4) {
    // Sums over the whole picture are enough, since both have the same number of pixels and only
    // the ratios of red to blue are judged.
    redA += a.bytes()[i], blueA += a.bytes()[i + 2], redB += b.bytes()[i], blueB += b.bytes()[i + 2];
  }
  EXPECT_GT(redA, blueA * 1.2);  // warm
  EXPECT_GT(blueB, redB * 1.5);  // cool
  // The opaque alpha adds nothing to this mean but counts in its divisor, so 40 stands for about
  // 53 levels per colour channel.
  EXPECT_GT(MeanDifference(a, b), 40);
}

TEST(ContactSheet, LaysOutThumbnailsWithCaptionsInAGrid) {
  std::vector<SheetFrame> frames;
  // Red rises by 50 a frame, up to 200, so each thumbnail has its own colour and one in the wrong
  // cell is noticed. The 80 x 40 source halves exactly to 40 x 20.
  for (int i = 0; i < 5; ++i) frames.push_back({Filled(80, 40, {uint8_t(50 * i), 200, 10, 255}), i * 10, i / 4.0});
  const raster::Image sheet = BuildContactSheet(frames, 3, 40);
  // 6-pixel gaps, 40x20 thumbnails, 11-pixel captions: 3 across, 2 down.
  ASSERT_EQ(sheet.width(), 6 + 3 * (40 + 6));
  ASSERT_EQ(sheet.height(), 6 + 2 * (20 + 11 + 6));
  const std::vector<uint8_t> background = Rgba(sheet, 0, 0);
  for (int i = 0; i < 5; ++i) {
    // A cell is 40 + 6 = 46 wide and 20 + 11 + 6 = 37 high. Frame 4 is in column 1 of row 1, so
    // its thumbnail starts at 6 + 46 = 52 across and 6 + 37 = 43 down.
    const int32_t left = 6 + (i % 3) * 46, top = 6 + (i / 3) * 37;
    EXPECT_EQ(Rgba(sheet, left, top), Rgba(frames[i].image, 0, 0)) << i;
    EXPECT_EQ(Rgba(sheet, left + 39, top + 19), Rgba(frames[i].image, 0, 0)) << i;
    // The first column past the thumbnail must already be background, so together with the two
    // corners this fixes its width.
    EXPECT_EQ(Rgba(sheet, left + 40, top), background) << i;
    int inked = 0;  // caption pixels under the thumbnail
    for (int32_t y = top + 20; y < top + 31; ++y) {
      // Any pixel that is not background counts as ink. The limit of 20 only asks that a caption
      // is there and does not tie the test to its wording.
      for (int32_t x = left; x < left + 40; ++x) inked += Rgba(sheet, x, y) != background;
    }
    EXPECT_GT(inked, 20) << i;
  }
  EXPECT_EQ(Rgba(sheet, 6 + 2 * 46 + 20, 6 + 37 + 10), background);  // the empty sixth cell
  EXPECT_EQ(ErrorOf([] { BuildContactSheet({}, 3, 40); }), "a contact sheet needs at least one frame");
}

TEST(BitmapFont, DrawsKnownGlyphsClippedToTheImage) {
  // Glyphs are 5 pixels wide with a gap of 1 between them and none after the last: 6 * 6 - 1 = 35
  // for six characters. Scale 2 doubles the gaps too, which gives 70.
  EXPECT_EQ(TextWidth("t=0.40", 1), 35);
  EXPECT_EQ(TextWidth("t=0.40", 2), 70);
  // Just two glyph cells of 6 pixels, 7 rows high. The checks for 0 below rely on a new image
  // starting out as zeros.
  raster::Image image(12, 7);
  const uint8_t white[4] = {255, 255, 255, 255};
  DrawText(image.view(), 0, 0, "1.", 1, white, 100);
  // '1' has its stem in column 2 on every row but the last, which is its foot.
  for (int32_t y = 0; y < 7; ++y) EXPECT_EQ(PixelAt(image, 2, y)[0], 255) << y;
  EXPECT_EQ(PixelAt(image, 0, 0)[0], 0);
  EXPECT_EQ(PixelAt(image, 7, 6)[0], 255);  // the full stop
  EXPECT_EQ(PixelAt(image, 7, 4)[0], 0);
  DrawText(image.view(), -3, -3, "frame 99 t=1.00", 3, white, 1000);  // far outside: must not write out of bounds
}

}  // namespace
