// The pixel engine at 16 bits a channel: the same pictures as at 8 bits
// (an 8-bit picture times 257 draws to 257 times its 8-bit result, to
// within the 8-bit roundings), every path the same bytes as the plain one
// on large tiles, banded runs and whole frames. (The random cases of
// engine_checksum_test.cpp pin every path's 16-bit bytes too.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "host/frame_renderer.h"
#include "raster/draw_list.h"
#include "raster/draw_rect_to_quad.h"
#include "test_support.h"

namespace {

using raster::FixedCorner;
using raster::Image;
using raster::Image16;
using raster::Paths;
using raster::PixelRect;
using raster::Quality;

constexpr int32_t P = 65536;

struct PathsGuard {
  Paths saved = raster::CurrentPaths();
  ~PathsGuard() { raster::SetPaths(saved); }
};

Image Noise(int32_t width, int32_t height, uint32_t seed) {
  Image image(width, height);
  std::mt19937 rng(seed);
  for (uint8_t& b : image.bytes()) b = static_cast<uint8_t>(rng());
  return image;
}

Image16 Noise16(int32_t width, int32_t height, uint32_t seed) {
  Image16 image(width, height);
  std::mt19937 rng(seed);
  for (uint16_t& c : image.channels()) c = static_cast<uint16_t>(rng());
  return image;
}

// An 8-bit picture at 16 bits: every channel times 257.
Image16 Widened(const Image& image) {
  Image16 wide(image.width(), image.height());
  std::transform(image.bytes().begin(), image.bytes().end(), wide.channels().begin(),
                 [](uint8_t v) { return static_cast<uint16_t>(v * raster::kDepthScale); });
  return wide;
}

// The rectangle r turned by angle, scaled and centred at (cx, cy).
void Turned(PixelRect r, double angle, double scale, double cx, double cy, FixedCorner quad[4]) {
  const double hw = 0.5 * (r.right - r.left) * scale, hh = 0.5 * (r.bottom - r.top) * scale;
  const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  for (int i = 0; i < 4; ++i) {
    quad[i] = {static_cast<int32_t>((cx + corners[i][0] * std::cos(angle) - corners[i][1] * std::sin(angle)) * P),
               static_cast<int32_t>((cy + corners[i][0] * std::sin(angle) + corners[i][1] * std::cos(angle)) * P)};
  }
}

// The largest |wide - 257 x narrow| over every channel.
int32_t WorstOff(const Image16& wide, const Image& narrow) {
  int32_t worst = 0;
  for (size_t i = 0; i < narrow.bytes().size(); ++i) {
    worst = std::max(worst, std::abs(int32_t{wide.channels()[i]} - raster::kDepthScale * narrow.bytes()[i]));
  }
  return worst;
}

// How far a 16-bit channel may lie from 257 times the 8-bit one: the
// 8-bit result is rounded to whole 8-bit steps (257 at 16 bits) where the
// 16-bit one is rounded to 1, up to half a step each time: once by the
// filter, once by the blend (and once more where tiles share an edge
// pixel by area), once per reduced level it is sampled from.
constexpr int32_t Tolerance(int32_t levels) { return (raster::kDepthScale * (levels + 3) + 1) / 2; }

// The mean of wide - 257 x narrow over the channels the draw changed.
// Half-up roundings of the 8-bit filter and blend are unbiased to within
// a few 16-bit units; each reduced level's box biases the 8-bit result up
// by an eighth of a step (its remainders 0, 1, 2, 3 quarters round by 0,
// -1/4, +1/2, +1/4). A rounding constant or a largest value scaled wrongly
// for 16 bits moves the mean by half a step or more.
struct MeanOff {
  double sum = 0;
  int64_t count = 0;
  void Add(const Image16& wide, const Image& narrow, const Image16& before) {
    for (size_t i = 0; i < narrow.bytes().size(); ++i) {
      if (wide.channels()[i] == before.channels()[i]) continue;
      sum += int32_t{wide.channels()[i]} - raster::kDepthScale * narrow.bytes()[i], ++count;
    }
  }
  double value() const { return count > 0 ? sum / static_cast<double>(count) : 0.0; }
};

// Tiles at scales down to 1/13 (levels 0 to 4), at any angle, over a
// background: 16-bit draws of the 8-bit pictures times 257 lie within the
// roundings of 257 times the 8-bit ones, on every path, and those sampled
// from the picture itself (scales of 1/2 and more) are unbiased; nearest
// draws are exactly 257 times.
TEST(Engine16Bits, EightBitPicturesTimes257DrawAs257TimesTheirEightBitResult) {
  PathsGuard guard;
  const Image src8 = Noise(64, 48, 1), back8 = Noise(90, 70, 2);
  const Image16 src16 = Widened(src8), back16 = Widened(back8);
  for (Paths paths : {Paths::kSimple, Paths::kSpans, Paths::kSimd}) {
    raster::SetPaths(paths);
    std::mt19937 rng(1616);
    MeanOff unscaled;
    for (int n = 0; n < 80; ++n) {
      const PixelRect rect{static_cast<int32_t>(rng() % 20), static_cast<int32_t>(rng() % 16), 30 + static_cast<int32_t>(rng() % 34),
                           24 + static_cast<int32_t>(rng() % 24)};
      const double scale = std::ldexp(1.0, -static_cast<int>(rng() % 4)) * (0.6 + (rng() % 80) / 100.0);
      FixedCorner quad[4];
      Turned(rect, (rng() % 628) / 100.0, scale, (rng() % 90) * 1.01, (rng() % 70) * 0.99, quad);
      const int32_t levels = static_cast<int32_t>(std::ceil(std::log2(std::max(1.0, 1.0 / scale))));
      for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
        Image out8 = back8;
        Image16 out16 = back16;
        raster::DrawRectToQuad(src8.view(), rect, out8.view(), quad, quality);
        raster::DrawRectToQuad(src16.view(), rect, out16.view(), quad, quality);
        const int32_t allowed = quality == Quality::kNearest ? 0 : Tolerance(levels);
        EXPECT_LE(WorstOff(out16, out8), allowed) << "case " << n << " scale " << scale << " paths " << int(paths);
        if (quality == Quality::kSmooth && scale >= 0.5) unscaled.Add(out16, out8, back16);
      }
    }
    ASSERT_GT(unscaled.count, 10000);
    EXPECT_LE(std::fabs(unscaled.value()), 16.0) << "paths " << int(paths);
  }
}

// Whole frames, tiles sharing edge pixels by area included.
TEST(Engine16Bits, WholeFramesOfEightBitPicturesTimes257Too) {
  PathsGuard guard;
  auto module = LoadTarvo();
  Image a8 = Noise(211, 149, 3), b8 = Noise(211, 149, 4);
  Image16 a16 = Widened(a8), b16 = Widened(b8);
  for (Paths paths : {Paths::kSimple, Paths::kSimd}) {
    raster::SetPaths(paths);
    for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
      for (int32_t part : {6, 15, 21}) {
        const FrameRequest request{part, 24, 0, EffectSettings{8, 6, 100}};
        Image out8(211, 149);
        Image16 out16(211, 149);
        FrameRenderer(module, RasterOptions{quality, 3, 0}).Render(a8.view(), b8.view(), out8.view(), request);
        FrameRenderer(module, RasterOptions{quality, 3, 0}).Render(a16.view(), b16.view(), out16.view(), request);
        // Tiles shrink to a few levels early in the transition.
        EXPECT_LE(WorstOff(out16, out8), quality == Quality::kNearest ? 0 : Tolerance(6))
            << "part " << part << " quality " << int(quality) << " paths " << int(paths);
      }
    }
  }
}

// Long interior runs, several levels, rows wider than the vector lanes and
// channels over the whole 16-bit range: every path draws the plain path's
// bytes.
TEST(Engine16Bits, LargeTilesDrawThePlainPathsBytesOnEveryPath) {
  PathsGuard guard;
  const Image16 src = Noise16(300, 200, 7), background = Noise16(260, 240, 3);
  for (double angle : {0.0, 0.3, 1.2, 3.14159}) {
    for (double scale : {0.1, 0.3, 1.0, 1.7}) {
      FixedCorner quad[4];
      Turned({0, 0, 300, 200}, angle, scale, 130.3, 121.7, quad);
      for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
        raster::SetPaths(Paths::kSimple);
        Image16 plain = background;
        raster::DrawRectToQuad(src.view(), {0, 0, 300, 200}, plain.view(), quad, quality);
        for (Paths paths : {Paths::kSpans, Paths::kSimd}) {
          raster::SetPaths(paths);
          Image16 fast = background;
          raster::DrawRectToQuad(src.view(), {0, 0, 300, 200}, fast.view(), quad, quality);
          EXPECT_EQ(fast.channels(), plain.channels())
              << "angle " << angle << " scale " << scale << " quality " << int(quality) << " paths " << int(paths);
        }
      }
    }
  }
}

// The first and last frames are the pictures exactly; mid frames are the
// same bytes for every thread count and band height (the bands' edge
// bookkeeping at 16 bits).
TEST(Engine16Bits, WholeFramesAreTheSameForEveryThreadCountAndBandHeight) {
  auto module = LoadTarvo();
  Image16 a = Noise16(211, 149, 21), b = Noise16(211, 149, 22);
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    Image16 out = Noise16(211, 149, 23);
    FrameRenderer renderer(module, RasterOptions{quality, 0, 0});
    renderer.Render(a.view(), b.view(), out.view(), {0, 60, 0, EffectSettings{4, 3, 100}});
    EXPECT_EQ(out.channels(), a.channels());
    renderer.Render(a.view(), b.view(), out.view(), {60, 60, 0, EffectSettings{32, 32, 100}});
    EXPECT_EQ(out.channels(), b.channels());
    for (int16_t rate : {100, 130}) {
      const FrameRequest request{36, 60, 0, EffectSettings{8, 6, rate}};
      Image16 expected(211, 149);
      FrameRenderer(module, RasterOptions{quality, 1, 149}).Render(a.view(), b.view(), expected.view(), request);
      for (auto [threads, band] : {std::pair<int, int>{2, 0}, {7, 3}, {0, 1}, {0, 0}}) {
        Image16 frame(211, 149);
        FrameRenderer(module, RasterOptions{quality, threads, band}).Render(a.view(), b.view(), frame.view(), request);
        EXPECT_EQ(frame.channels(), expected.channels()) << "threads " << threads << " band " << band;
      }
    }
  }
}

// White A, black B, at 16 bits: where the tiles meet edge to edge (the grid
// turning as one) smooth leaves nothing of A between them.
TEST(Engine16Bits, SmoothTilesMeetingEdgeToEdgeLeaveNoSeam) {
  auto module = LoadTarvo();
  constexpr int32_t kW = 640, kH = 360;
  Image16 a(kW, kH), b(kW, kH), nearest(kW, kH), smooth(kW, kH);
  std::fill(a.channels().begin(), a.channels().end(), uint16_t{65535});
  for (size_t i = 3; i < b.channels().size(); i += 4) b.channels()[i] = 65535;
  for (int32_t part : {3, 12, 21}) {
    const FrameRequest request{part, 24, 0, EffectSettings{8, 6, 100}};
    FrameRenderer(module, RasterOptions{Quality::kNearest, 0, 0}).Render(a.view(), b.view(), nearest.view(), request);
    FrameRenderer(module, RasterOptions{Quality::kSmooth, 0, 0}).Render(a.view(), b.view(), smooth.view(), request);
    int32_t seams = 0;
    for (int32_t y = 1; y + 1 < kH; ++y) {
      for (int32_t x = 1; x + 1 < kW; ++x) {
        const uint16_t* s = smooth.view().At(x, y);
        // Two 8-bit levels, at 16 bits.
        if (std::max({int{s[0]}, int{s[1]}, int{s[2]}, 65535 - s[3]}) <= 2 * raster::kDepthScale) continue;
        bool inside = true;
        for (int32_t dy = -1; inside && dy <= 1; ++dy) {
          for (int32_t dx = -1; inside && dx <= 1; ++dx) {
            const uint16_t* p = nearest.view().At(x + dx, y + dy);
            inside = p[0] == 0 && p[1] == 0 && p[2] == 0;
          }
        }
        seams += inside;
      }
    }
    EXPECT_EQ(seams, 0) << "part " << part;
  }
}

// The renderer's ways around the engine, at 16 bits: straight alpha
// (opaque pictures keep every channel), B's tiles over A (a wholly
// transparent B leaves A as it was), and an output in B's own memory.
TEST(Engine16Bits, StraightAlphaOverAndOutputInBsMemoryAsAt8Bits) {
  auto module = LoadTarvo();
  Image16 a = Noise16(97, 61, 31), b = Noise16(97, 61, 32);
  for (Image16* picture : {&a, &b}) {
    for (size_t i = 3; i < picture->channels().size(); i += 4) picture->channels()[i] = 65535;
  }
  FrameRenderer renderer(module, RasterOptions{Quality::kSmooth, 3, 0});
  const FrameRequest request{30, 60, 0, EffectSettings{4, 3, 130}};
  Image16 premultiplied(97, 61), straight(97, 61);
  renderer.Render(a.view(), b.view(), premultiplied.view(), request);
  renderer.RenderStraight(a.view(), b.view(), straight.view(), request);
  EXPECT_EQ(straight.channels(), premultiplied.channels());
  Image16 inB = b;
  renderer.Render(a.view(), inB.view(), inB.view(), request);
  EXPECT_EQ(inB.channels(), premultiplied.channels());
  Image16 clear(97, 61), over(97, 61);
  FrameRequest overRequest = request;
  overRequest.alpha = AlphaMode::kOver;
  renderer.RenderStraight(a.view(), clear.view(), over.view(), overRequest);
  EXPECT_EQ(over.channels(), a.channels());
}

}  // namespace
