// Straight and premultiplied colour: the conversions' convention, and
// frames of transparent pictures, which come out without dark fringes,
// with B's tiles either replacing A (copy) or composited over it (over).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "host/frame_renderer.h"
#include "raster/premultiplied.h"
#include "test_support.h"

namespace {

using raster::Image;
using raster::Quality;

// round(n / d) for n, d >= 0, ties up: the convention in exact arithmetic.
uint64_t RoundDiv(uint64_t n, uint64_t d) { return (2 * n + d) / (2 * d); }

// Every channel value at the alphas given: premultiplied is round(c a /
// max); unpremultiplied is round(p max / a), clamped, 0 at alpha 0; both
// are the identity at alpha max; a premultiplied value up to its alpha
// survives the round trip, a straight one comes back within max / (2a) +
// 1/2.
template <typename T>
void CheckChannels(const std::vector<uint32_t>& alphas) {
  constexpr uint64_t kMax = raster::kChannelMax<T>;
  for (uint32_t a : alphas) {
    for (uint64_t v = 0; v <= kMax; ++v) {
      const T c = static_cast<T>(v), alpha = static_cast<T>(a);
      const T p = raster::PremultiplyChannel<T>(c, alpha);
      ASSERT_EQ(p, RoundDiv(v * a, kMax)) << "premultiply " << v << " at alpha " << a;
      const T back = raster::UnpremultiplyChannel<T>(p, alpha);
      if (a == 0) {
        ASSERT_EQ(back, 0) << v;
      } else if (v == 0 || v == kMax) {
        ASSERT_EQ(back, v) << "at alpha " << a;
      } else {
        ASSERT_LE(2 * a * static_cast<uint64_t>(std::abs(int64_t{back} - int64_t(v))), kMax + a) << v << " at " << a;
      }
      const T u = raster::UnpremultiplyChannel<T>(c, alpha);
      ASSERT_EQ(u, a == 0 ? 0 : std::min(kMax, RoundDiv(v * kMax, a))) << "unpremultiply " << v << " at alpha " << a;
      if (v <= a) {
        ASSERT_EQ(raster::PremultiplyChannel<T>(u, alpha), c) << v << " at alpha " << a;
      }
      if (a == kMax) {
        ASSERT_TRUE(p == c && u == c) << v;
      }
    }
  }
}

TEST(Premultiplied, EightBitChannelsFollowTheConventionAtEveryValue) {
  std::vector<uint32_t> alphas(256);
  for (uint32_t a = 0; a < 256; ++a) alphas[a] = a;
  CheckChannels<uint8_t>(alphas);
}

TEST(Premultiplied, SixteenBitChannelsFollowTheSameConventionAtMax65535) {
  // The ends, the halves and their neighbours (where 32-bit products come
  // closest to overflowing), and seeded others.
  std::vector<uint32_t> alphas = {0, 1, 2, 3, 127, 128, 255, 256, 257, 32767, 32768, 32769, 65279, 65534, 65535};
  uint32_t x = 12345;
  for (int i = 0; i < 24; ++i) alphas.push_back((x = x * 1664525u + 1013904223u) >> 16);
  CheckChannels<uint16_t>(alphas);
  // The rows are the channel functions, pixel by pixel.
  const uint16_t values[] = {0, 1, 2, 255, 256, 32767, 32768, 65534, 65535};
  std::vector<uint16_t> row, layer, out;
  for (uint32_t a : alphas) {
    for (uint16_t v : values) {
      const uint16_t alpha = static_cast<uint16_t>(a), below = std::min(v, alpha);
      row.insert(row.end(), {v, static_cast<uint16_t>(65535 - v), static_cast<uint16_t>(v ^ 0x5555), alpha});
      layer.insert(layer.end(), {below, static_cast<uint16_t>(alpha - below), static_cast<uint16_t>(alpha / 2), alpha});
    }
  }
  const size_t n = row.size() / 4;
  out.resize(row.size());
  raster::PremultiplyRow(row.data(), out.data(), n);
  for (size_t i = 0; i < row.size(); ++i) {
    ASSERT_EQ(out[i], i % 4 == 3 ? row[i] : raster::PremultiplyChannel<uint16_t>(row[i], row[i | 3])) << i;
  }
  raster::UnpremultiplyRow(row.data(), out.data(), n);
  for (size_t i = 0; i < row.size(); ++i) {
    ASSERT_EQ(out[i], i % 4 == 3 ? row[i] : raster::UnpremultiplyChannel<uint16_t>(row[i], row[i | 3])) << i;
  }
  raster::CompositeOverRow(layer.data(), row.data(), out.data(), n);
  for (size_t i = 0; i < row.size(); ++i) {
    const uint32_t v = layer[i] + raster::PremultiplyChannel<uint16_t>(row[i], static_cast<uint16_t>(65535 - layer[i | 3]));
    ASSERT_EQ(out[i], std::min(v, 65535u)) << i;
  }
}

// The 8-bit rows take short ways (no division); they give the channel
// functions' bytes for every colour at every alpha.
TEST(Premultiplied, EightBitRowsGiveTheChannelFunctionsBytesAtEveryValue) {
  std::vector<uint8_t> row(4 * 256), out(4 * 256), layer(4 * 256), under(4 * 256);
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint8_t pixel[4] = {uint8_t(v), uint8_t(255 - v), uint8_t(v ^ 0x55), uint8_t(a)};
      std::copy(pixel, pixel + 4, &row[4 * v]);
      // A premultiplied layer (colour up to its alpha) over anything.
      const uint8_t over[4] = {uint8_t(std::min(v, a)), uint8_t(a - std::min(v, a)), uint8_t(a / 2), uint8_t(a)};
      std::copy(over, over + 4, &layer[4 * v]);
      const uint8_t below[4] = {uint8_t(v), uint8_t(a), uint8_t(255 - v), uint8_t(v ^ a)};
      std::copy(below, below + 4, &under[4 * v]);
    }
    raster::PremultiplyRow(row.data(), out.data(), 256);
    for (uint32_t i = 0; i < 4 * 256; ++i) {
      const uint8_t want = i % 4 == 3 ? row[i] : raster::PremultiplyChannel<uint8_t>(row[i], row[i | 3]);
      ASSERT_EQ(out[i], want) << "premultiply " << int(row[i]) << " at alpha " << a;
    }
    raster::UnpremultiplyRow(row.data(), out.data(), 256);
    for (uint32_t i = 0; i < 4 * 256; ++i) {
      const uint8_t want = i % 4 == 3 ? row[i] : raster::UnpremultiplyChannel<uint8_t>(row[i], row[i | 3]);
      ASSERT_EQ(out[i], want) << "unpremultiply " << int(row[i]) << " at alpha " << a;
    }
    raster::CompositeOverRow(layer.data(), under.data(), out.data(), 256);
    for (uint32_t i = 0; i < 4 * 256; ++i) {
      const uint32_t v = layer[i] + raster::PremultiplyChannel<uint8_t>(under[i], uint8_t(255 - layer[i | 3]));
      ASSERT_EQ(out[i], std::min(v, 255u)) << "over, layer alpha " << a << " byte " << i;
    }
    // In place, and from pixel 3 on (so that the last pixels, which do not
    // fill a block, go the other way).
    std::vector<uint8_t> inPlace = row;
    raster::PremultiplyRow(inPlace.data() + 12, inPlace.data() + 12, 253);
    raster::PremultiplyRow(row.data() + 12, out.data() + 12, 253);
    ASSERT_TRUE(std::equal(out.begin() + 12, out.end(), inPlace.begin() + 12)) << a;
    inPlace = row;
    raster::UnpremultiplyRow(inPlace.data() + 12, inPlace.data() + 12, 253);
    raster::UnpremultiplyRow(row.data() + 12, out.data() + 12, 253);
    ASSERT_TRUE(std::equal(out.begin() + 12, out.end(), inPlace.begin() + 12)) << a;
    for (uint32_t i = 12; i < 4 * 256; ++i) {
      ASSERT_EQ(out[i], i % 4 == 3 ? row[i] : raster::UnpremultiplyChannel<uint8_t>(row[i], row[i | 3])) << a;
    }
    inPlace = under;
    raster::CompositeOverRow(layer.data() + 12, inPlace.data() + 12, inPlace.data() + 12, 253);
    raster::CompositeOverRow(layer.data() + 12, under.data() + 12, out.data() + 12, 253);
    ASSERT_TRUE(std::equal(out.begin() + 12, out.end(), inPlace.begin() + 12)) << a;
  }
}

TEST(Premultiplied, OpaqueRowsAreFoundAndOneTransparentPixelAnywhereIsSeen) {
  for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{130}}) {
    std::vector<uint8_t> row(4 * n, 255);
    std::vector<uint16_t> wide(4 * n, 65535);
    EXPECT_TRUE(raster::IsOpaqueRow(row.data(), n)) << n;
    EXPECT_TRUE(raster::IsOpaqueRow(wide.data(), n)) << n;
    for (size_t k : {size_t{0}, n / 2, n - 1}) {
      row[4 * k + 3] = 254, wide[4 * k + 3] = 65534;
      EXPECT_FALSE(raster::IsOpaqueRow(row.data(), n)) << n << " pixel " << k;
      EXPECT_FALSE(raster::IsOpaqueRow(wide.data(), n)) << n << " pixel " << k;
      row[4 * k + 3] = 255, wide[4 * k + 3] = 65535;
      row[4 * k] = 0;  // colour is not alpha
      EXPECT_TRUE(raster::IsOpaqueRow(row.data(), n)) << n << " pixel " << k;
    }
  }
  // A view sees its own pixels only, row by row at its stride.
  Image image(9, 4);
  std::fill(image.bytes().begin(), image.bytes().end(), uint8_t{255});
  image.bytes()[4 * (9 * 2 + 8) + 3] = 0;  // outside the 8-wide view
  raster::ConstImageView view = image.view();
  view.width = 8;
  EXPECT_TRUE(raster::IsOpaque(view));
  image.bytes()[4 * (9 * 3 + 7) + 3] = 0;
  EXPECT_FALSE(raster::IsOpaque(view));
}

TEST(Premultiplied, OverKeepsTheBytesAtTheEndsAndMatchesTheCompositorsFormula) {
  const uint8_t under[4] = {10, 200, 77, 181};
  for (uint8_t alpha : {0, 1, 100, 254, 255}) {
    for (uint8_t colour : {0, 1, 99, 255}) {
      uint8_t layer[4] = {0, 0, 0, alpha};
      for (int c = 0; c < 3; ++c) layer[c] = std::min(colour, alpha);  // premultiplied: colour <= alpha
      uint8_t out[4];
      raster::CompositeOverRow(layer, under, out, 1);
      for (int c = 0; c < 4; ++c) {
        if (alpha == 0 && colour == 0) {
          EXPECT_EQ(out[c], under[c]);
        } else if (alpha == 255) {
          EXPECT_EQ(out[c], layer[c]);
        }
        const double exact = layer[c] + under[c] * (255.0 - alpha) / 255.0;
        EXPECT_LE(std::fabs(out[c] - exact), 0.5) << int(alpha) << " " << int(colour) << " channel " << c;
      }
    }
  }
}

TEST(Premultiplied, ImagesConvertInPlaceOrIntoAnotherViewAndOpaqueOnesKeepEveryByte) {
  Image straight(13, 7);
  uint32_t x = 99;
  for (uint8_t& byte : straight.bytes()) byte = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  Image copy = straight, into(13, 7);
  raster::Premultiply(straight.view(), into.view());
  raster::Premultiply(copy.view(), copy.view());
  EXPECT_EQ(copy.bytes(), into.bytes());
  for (size_t i = 0; i < straight.bytes().size(); i += 4) {
    const uint8_t* s = &straight.bytes()[i];
    for (int c = 0; c < 3; ++c) ASSERT_EQ(into.bytes()[i + c], raster::PremultiplyChannel<uint8_t>(s[c], s[3]));
    ASSERT_EQ(into.bytes()[i + 3], s[3]);
  }
  raster::Unpremultiply(copy.view(), copy.view());
  for (size_t i = 0; i < straight.bytes().size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      ASSERT_EQ(copy.bytes()[i + c], raster::UnpremultiplyChannel<uint8_t>(into.bytes()[i + c], into.bytes()[i + 3]));
    }
  }
  for (size_t i = 3; i < straight.bytes().size(); i += 4) straight.bytes()[i] = 255;
  Image opaque = straight;
  raster::Premultiply(opaque.view(), opaque.view());
  EXPECT_EQ(opaque.bytes(), straight.bytes());
  raster::Unpremultiply(opaque.view(), opaque.view());
  EXPECT_EQ(opaque.bytes(), straight.bytes());
}

// The pictures of a transition with an overlay: B a red box on a wholly
// transparent ground, whose sides fall inside tiles of 4 x 3 and 8 x 6
// grids (so the tiles' filter mixes red with transparent texels), over A.
constexpr int32_t kWidth = 320, kHeight = 180;
constexpr int32_t kTotal = 24;
const uint8_t kRed[4] = {255, 0, 0, 255};

Image Flat(const uint8_t rgba[4]) {
  Image image(kWidth, kHeight);
  for (size_t i = 0; i < image.bytes().size(); ++i) image.bytes()[i] = rgba[i % 4];
  return image;
}

Image RedBox() {
  Image image(kWidth, kHeight);
  for (int32_t y = 33; y < 147; ++y) {
    for (int32_t x = 52; x < 268; ++x) std::copy(kRed, kRed + 4, image.view().At(x, y));
  }
  return image;
}

struct Look {
  Quality quality;
  int16_t columns, rows, rate;
};

std::vector<Look> Looks() {
  std::vector<Look> looks;
  for (Quality quality : {Quality::kSmooth, Quality::kNearest}) {
    for (int16_t rate : {100, -100}) {
      looks.push_back({quality, 4, 3, rate});
      looks.push_back({quality, 8, 6, rate});
    }
  }
  return looks;
}

std::string Name(const Look& look, int32_t part) {
  return std::string(look.quality == Quality::kSmooth ? "smooth" : "nearest") + " " + std::to_string(look.columns) +
         "x" + std::to_string(look.rows) + " rate " + std::to_string(look.rate) + " part " + std::to_string(part);
}

class TransparentFrames : public ::testing::Test {
 protected:
  // The engine only reads a and b.
  Image Render(const Look& look, int32_t part, Image& a, Image& b, AlphaMode alpha, bool straight = true) {
    auto& renderer = look.quality == Quality::kSmooth ? smooth_ : nearest_;
    Image out(kWidth, kHeight);
    const FrameRequest request{part, kTotal, 0, EffectSettings{look.columns, look.rows, look.rate}, alpha};
    if (straight) {
      renderer.RenderStraight(a.view(), b.view(), out.view(), request);
    } else {
      renderer.Render(a.view(), b.view(), out.view(), request);
    }
    return out;
  }

  std::shared_ptr<Module> module_ = LoadTarvo();
  FrameRenderer smooth_{module_, RasterOptions{Quality::kSmooth, 2}};
  FrameRenderer nearest_{module_, RasterOptions{Quality::kNearest, 2}};
  const uint8_t white_[4] = {255, 255, 255, 255};
  const uint8_t clearColour_[4] = {0, 0, 0, 0};
  const uint8_t black_[4] = {0, 0, 0, 255};
  Image a_ = Flat(white_), clear_ = Flat(clearColour_), box_ = RedBox(), black_image_ = Flat(black_);
};

// Within one level of red, for a pixel that shows any of it.
bool Red(const uint8_t* p) { return p[0] >= 254 && p[1] <= 1 && p[2] <= 1; }

TEST_F(TransparentFrames, TilesOfARedBoxOnATransparentGroundShowOnlyRed) {
  int64_t partial = 0, fringesWithoutConversion = 0;
  for (const Look& look : Looks()) {
    for (int32_t part : {1, 5, 9, 14, 19, 23}) {
      // Inside the tiles (where an opaque black B covers white A wholly),
      // copy gives B's pixels alone: red at whatever alpha, or nothing.
      const Image inside = Render(look, part, a_, black_image_, AlphaMode::kCopy);
      const Image copied = Render(look, part, a_, box_, AlphaMode::kCopy);
      // The tiles over a transparent A, their edges included.
      const Image layer = Render(look, part, clear_, box_, AlphaMode::kCopy);
      // And as the engine saw pictures before it took premultiplied colour.
      const Image unconverted = Render(look, part, a_, box_, AlphaMode::kCopy, false);
      for (size_t i = 0; i < copied.bytes().size(); i += 4) {
        const uint8_t* p = &copied.bytes()[i];
        const uint8_t* l = &layer.bytes()[i];
        const bool tile = std::equal(black_, black_ + 4, &inside.bytes()[i]);
        if (tile && p[3] > 0) {
          ASSERT_TRUE(Red(p)) << Name(look, part) << " pixel " << i / 4 << ": " << int(p[0]) << "," << int(p[1]) << ","
                              << int(p[2]) << "," << int(p[3]);
        }
        if (l[3] > 0) {
          ASSERT_TRUE(Red(l)) << Name(look, part) << " layer pixel " << i / 4 << ": " << int(l[0]) << "," << int(l[1])
                              << "," << int(l[2]) << "," << int(l[3]);
        }
        partial += tile && p[3] > 0 && p[3] < 255;
        const uint8_t* u = &unconverted.bytes()[i];
        fringesWithoutConversion += tile && u[3] > 0 && !Red(u);
      }
    }
  }
  // The frames do hold partly transparent red, which the unconverted
  // engine darkened.
  EXPECT_GT(partial, 1000);
  EXPECT_GT(fringesWithoutConversion, 1000);
}

TEST_F(TransparentFrames, OverCompositesTheCopyLayerOverAAsACompositorWould) {
  const uint8_t blue[4] = {0, 0, 255, 160};
  Image unders[] = {a_, Flat(blue)};
  for (const Look& look : Looks()) {
    for (int32_t part : {3, 12, 21}) {
      const Image layer = Render(look, part, clear_, box_, AlphaMode::kCopy);
      for (Image& under : unders) {
        const Image over = Render(look, part, under, box_, AlphaMode::kOver);
        for (size_t i = 0; i < over.bytes().size(); i += 4) {
          // Straight-alpha over, in reals.
          const uint8_t *l = &layer.bytes()[i], *u = &under.bytes()[i], *o = &over.bytes()[i];
          const double la = l[3] / 255.0, ua = u[3] / 255.0, oa = la + ua * (1 - la);
          ASSERT_LE(std::fabs(o[3] - 255 * oa), 1.0) << Name(look, part) << " pixel " << i / 4;
          for (int c = 0; c < 3; ++c) {
            const double colour = (l[c] * la + u[c] * ua * (1 - la)) / oa;
            ASSERT_LE(std::fabs(o[c] - colour), 1.0) << Name(look, part) << " pixel " << i / 4 << " channel " << c;
          }
        }
      }
    }
  }
}

TEST_F(TransparentFrames, EndsAreAAndBOverAByteForByte) {
  const uint8_t blue[4] = {0, 0, 255, 160};
  Image blueA = Flat(blue);
  Image boxOverWhite = a_, boxOverBlue = blueA;
  for (int32_t y = 33; y < 147; ++y) {
    for (int32_t x = 52; x < 268; ++x) {
      std::copy(kRed, kRed + 4, boxOverWhite.view().At(x, y));
      std::copy(kRed, kRed + 4, boxOverBlue.view().At(x, y));
    }
  }
  for (const Look& look : Looks()) {
    const std::string name = Name(look, 0);
    for (Image* a : {&a_, &blueA}) {
      EXPECT_EQ(Render(look, 0, *a, box_, AlphaMode::kOver).bytes(), a->bytes()) << name;
      EXPECT_EQ(Render(look, 0, *a, box_, AlphaMode::kCopy).bytes(), a->bytes()) << name;
      EXPECT_EQ(Render(look, kTotal, *a, box_, AlphaMode::kCopy).bytes(), box_.bytes()) << name;
      // An opaque B is itself over any A.
      EXPECT_EQ(Render(look, kTotal, *a, a_, AlphaMode::kOver).bytes(), a_.bytes()) << name;
    }
    EXPECT_EQ(Render(look, kTotal, a_, box_, AlphaMode::kOver).bytes(), boxOverWhite.bytes()) << name;
    EXPECT_EQ(Render(look, kTotal, blueA, box_, AlphaMode::kOver).bytes(), boxOverBlue.bytes()) << name;
  }
}

// A host may hand over its output frame in the memory of A or of B; the
// frame is the same as into memory of its own.
TEST_F(TransparentFrames, OutputInTheMemoryOfAOrBIsTheSameFrame) {
  const uint8_t blue[4] = {0, 0, 255, 160};
  Image blueA = Flat(blue);
  for (const Look& look : Looks()) {
    for (AlphaMode alpha : {AlphaMode::kCopy, AlphaMode::kOver}) {
      for (Image* a : {&a_, &blueA}) {
        for (int32_t part : {0, 9, kTotal}) {
          const Image expected = Render(look, part, *a, box_, alpha);
          auto& renderer = look.quality == Quality::kSmooth ? smooth_ : nearest_;
          const FrameRequest request{part, kTotal, 0, EffectSettings{look.columns, look.rows, look.rate}, alpha};
          Image inA = *a, inB = box_;
          renderer.RenderStraight(inA.view(), box_.view(), inA.view(), request);
          EXPECT_EQ(inA.bytes(), expected.bytes()) << Name(look, part) << " into A";
          renderer.RenderStraight(a->view(), inB.view(), inB.view(), request);
          EXPECT_EQ(inB.bytes(), expected.bytes()) << Name(look, part) << " into B";
          // And opaque pictures as the engine takes them.
          Image opaqueB = black_image_, separate(kWidth, kHeight);
          renderer.Render(a_.view(), opaqueB.view(), separate.view(), request);
          renderer.Render(a_.view(), opaqueB.view(), opaqueB.view(), request);
          EXPECT_EQ(opaqueB.bytes(), separate.bytes()) << Name(look, part) << " opaque, into B";
        }
      }
    }
  }
}

// Opaque pictures keep every byte: straight in and out gives the engine's
// own frame, and nearest gives only pixels of A and B.
TEST_F(TransparentFrames, OpaquePicturesGiveTheEnginesBytesAndStayOpaque) {
  Image a(kWidth, kHeight), b(kWidth, kHeight), seethrough(kWidth, kHeight);
  uint32_t x = 7;
  for (Image* image : {&a, &b, &seethrough}) {
    for (uint8_t& byte : image->bytes()) byte = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  }
  for (size_t i = 3; i < a.bytes().size(); i += 4) a.bytes()[i] = b.bytes()[i] = 255;
  std::set<uint32_t> pixels;
  for (size_t i = 0; i < a.bytes().size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, &a.bytes()[i], 4), pixels.insert(v);
    std::memcpy(&v, &b.bytes()[i], 4), pixels.insert(v);
  }
  for (const Look& look : Looks()) {
    for (int32_t part : {0, 7, 16, kTotal}) {
      const Image straight = Render(look, part, a, b, AlphaMode::kCopy);
      EXPECT_EQ(straight.bytes(), Render(look, part, a, b, AlphaMode::kCopy, false).bytes()) << Name(look, part);
      EXPECT_TRUE(raster::IsOpaque(straight.view())) << Name(look, part);
      if (look.quality == Quality::kNearest) {
        for (size_t i = 0; i < straight.bytes().size(); i += 4) {
          uint32_t v;
          std::memcpy(&v, &straight.bytes()[i], 4);
          ASSERT_EQ(pixels.count(v), 1u) << Name(look, part) << " pixel " << i / 4;
        }
      }
      // Whatever B holds, over an opaque A the frame is opaque.
      EXPECT_TRUE(raster::IsOpaque(Render(look, part, a, seethrough, AlphaMode::kOver).view())) << Name(look, part);
    }
  }
}

}  // namespace
