// The front ends' frame host, and the settings file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/frame_renderer.h"
#include "host/settings_file.h"
#include "test_support.h"

namespace {

raster::Image Filled(int32_t width, int32_t height, uint8_t seed) {
  raster::Image image(width, height);
  // Adding 31 each time runs through all 256 byte values before repeating, and seeds 1 and 2 make
  // the two images differ in every byte.
  for (size_t i = 0; i < image.bytes().size(); ++i) image.bytes()[i] = static_cast<uint8_t>(i * 31 + seed);
  return image;
}

TEST(FrameRenderer, EndsAreTheImagesAndFramesReuseTheSession) {
  // One renderer serves all three sizes, growing and then shrinking, so anything left over from an
  // earlier size would spoil a later frame.
  FrameRenderer renderer(LoadTarvo());
  for (auto [width, height] : {std::pair{33, 17}, std::pair{320, 240}, std::pair{7, 5}}) {
    raster::Image a = Filled(width, height, 1), b = Filled(width, height, 2), out(width, height);
    renderer.Render(a.view(), b.view(), out.view(), {0, 24, 0, {}});
    EXPECT_EQ(out.bytes(), a.bytes()) << width << "x" << height;
    renderer.Render(a.view(), b.view(), out.view(), {24, 24, 0, {}});
    EXPECT_EQ(out.bytes(), b.bytes()) << width << "x" << height;
    // Half a turn too many at rate 150: the last frame is drawn tile by tile,
    // not copied, so it differs from B.
    renderer.Render(a.view(), b.view(), out.view(), {24, 24, 0, EffectSettings{4, 3, 150}});
    // The frame number is the same as in the check before, so only the changed settings can cause
    // the difference.
    EXPECT_NE(out.bytes(), b.bytes()) << width << "x" << height;
  }
}

TEST(FrameRenderer, RefusesMismatchedAndOversizedFramesAndDrawsNothingForEmptyOnes) {
  FrameRenderer renderer(LoadTarvo());
  // b is one row taller than a, and big is too wide at 8192 pixels though it has a single row.
  raster::Image a(8, 8), b(8, 9), out(8, 8), big(8192, 1), empty;
  EXPECT_THROW(renderer.Render(a.view(), b.view(), out.view(), {1, 2, 0, {}}), std::invalid_argument);
  EXPECT_THROW(renderer.Render(big.view(), big.view(), big.view(), {1, 2, 0, {}}), std::invalid_argument);
  EXPECT_NO_THROW(renderer.Render(empty.view(), empty.view(), empty.view(), {1, 2, 0, {}}));
}

TEST(SettingsFile, RoundTripsLittleEndianAndRefusesOtherSizes) {
  const std::string path = ScratchPath("settings-test");
  std::remove(path.c_str());
  // A missing file is an ordinary case and gives an empty optional. Only a file of the wrong size
  // throws.
  EXPECT_FALSE(ReadSettingsFile(path).has_value());

  WriteSettingsFile(path, {4, 3, -1});
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // Three 16-bit values, low byte first: 4, 3, and -1 as FF FF in two's complement.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x04, 0x00, 0x03, 0x00, 0xFF, 0xFF}));
  const auto back = ReadSettingsFile(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rate, -1);

  // Sizes 0, 5 and 7: nothing at all, and one byte either side of the valid six.
  for (const char* content : {"", "12345", "1234567"}) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_THROW(ReadSettingsFile(path), SettingsFileError) << "size " << std::strlen(content);
  }
  std::remove(path.c_str());
}

}  // namespace
