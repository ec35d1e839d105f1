// The plain rasterizer, alone and behind the module.
#include <gtest/gtest.h>

#include "host/raster_target.h"
#include "raster/draw_rect_to_quad.h"
#include "test_support.h"

namespace {

constexpr int32_t P = 65536;

// Every pixel a different colour, so any misplaced pixel shows.
raster::Image Pattern(int32_t width, int32_t height, uint8_t seed) {
  raster::Image image(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.view().At(x, y);
      p[0] = static_cast<uint8_t>(x * 7 + seed);
      p[1] = static_cast<uint8_t>(y * 13 + seed);
      p[2] = static_cast<uint8_t>((x ^ y) + seed);
      p[3] = 255;
    }
  }
  return image;
}

void Draw(const raster::Image& src, raster::PixelRect rect, raster::Image& dst, std::initializer_list<raster::FixedCorner> q) {
  std::vector<raster::FixedCorner> corners(q);
  raster::Image copy = src;
  raster::DrawRectToQuadNearest(copy.view(), rect, dst.view(), corners.data());
}

TEST(NearestRasterizer, HomePlaceIsACopyAndAHalfTurnMirrorsBothAxes) {
  const raster::Image src = Pattern(8, 6, 1);
  raster::Image dst(8, 6);
  Draw(src, {0, 0, 8, 6}, dst, {{0, 0}, {8 * P, 0}, {8 * P, 6 * P}, {0, 6 * P}});
  EXPECT_EQ(dst.bytes(), src.bytes());

  raster::Image turned(8, 6);
  Draw(src, {0, 0, 8, 6}, turned, {{8 * P, 6 * P}, {0, 6 * P}, {0, 0}, {8 * P, 0}});
  raster::Image src2 = src;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(std::memcmp(turned.view().At(x, y), src2.view().At(7 - x, 5 - y), 4), 0) << x << "," << y;
    }
  }
}

TEST(NearestRasterizer, OddQuadsAreSafeAndTouchNothingOutside) {
  const raster::Image src = Pattern(16, 16, 3);
  struct Case {
    const char* what;
    raster::PixelRect rect;
    raster::FixedCorner q[4];
    bool drawsSomething;
  };
  const Case cases[] = {
      {"a point", {0, 0, 16, 16}, {{5 * P, 5 * P}, {5 * P, 5 * P}, {5 * P, 5 * P}, {5 * P, 5 * P}}, false},
      {"a line", {0, 0, 16, 16}, {{0, 0}, {9 * P, 9 * P}, {9 * P, 9 * P}, {0, 0}}, false},
      {"an empty rectangle", {4, 4, 4, 9}, {{0, 0}, {8 * P, 0}, {8 * P, 8 * P}, {0, 8 * P}}, false},
      {"a rectangle outside the source", {20, 20, 30, 30}, {{0, 0}, {8 * P, 0}, {8 * P, 8 * P}, {0, 8 * P}}, false},
      {"far outside the image", {0, 0, 16, 16}, {{INT32_MIN, INT32_MIN}, {INT32_MIN + P, INT32_MIN}, {INT32_MIN + P, INT32_MIN + P}, {INT32_MIN, INT32_MIN + P}}, false},
      {"self-crossing", {0, 0, 16, 16}, {{0, 0}, {8 * P, 8 * P}, {8 * P, 0}, {0, 8 * P}}, true},
      {"huge and clipped", {-5, -5, 40, 40}, {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}}, true},
  };
  for (const Case& c : cases) {
    // The destination sits inside a larger buffer whose margin must stay.
    raster::Image canvas(12, 12);
    for (auto& b : canvas.bytes()) b = 0x5A;
    raster::ImageView inner = canvas.view();
    inner.pixels = inner.At(2, 2);
    inner.width = inner.height = 8;
    raster::Image source = src;
    raster::DrawRectToQuadNearest(source.view(), c.rect, inner, c.q);
    bool changedInside = false, changedOutside = false;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const bool changed = canvas.view().At(x, y)[3] != 0x5A;
        const bool inside = x >= 2 && x < 10 && y >= 2 && y < 10;
        (inside ? changedInside : changedOutside) |= changed;
      }
    }
    EXPECT_FALSE(changedOutside) << c.what;
    EXPECT_EQ(changedInside, c.drawsSomething) << c.what;
  }
}

// Whole frames through the module on a pixel host.
struct PixelHost {
  explicit PixelHost(int16_t width, int16_t height, raster::Quality quality = raster::Quality::kNearest)
      : target(RasterOptions{quality, 0, 0}), session(target) {
    const RECT bounds{0, 0, width, height};
    a = Pattern(width, height, 10);
    b = Pattern(width, height, 99);
    session.AddImageView(1, "A", bounds, a.view());
    session.AddImageView(2, "B", bounds, b.view());
    session.AddImage(3, "D", bounds, true);
  }
  const std::vector<uint8_t>& Render(int32_t part, int32_t total, int16_t rate, int16_t columns = 4, int16_t rows = 3) {
    EffectRequest request;
    request.part = part;
    request.total = total;
    request.settings = session.NewSettings({columns, rows, rate});
    session.RunEffect(*module, 0, request);
    return session.FindImage(3)->owned.bytes();
  }
  std::shared_ptr<Module> module = LoadTarvo();
  RasterTarget target;
  HostSession session;
  raster::Image a, b;
};

TEST(PixelFrames, EndsAreExactAndTilesComeHomeAtWholeTurns) {
  for (raster::Quality quality : {raster::Quality::kNearest, raster::Quality::kSmooth}) {
    for (auto [w, h] : {std::pair<int16_t, int16_t>{64, 48}, {67, 41}}) {
      PixelHost host(w, h, quality);
      const int q = static_cast<int>(quality);
      EXPECT_EQ(host.Render(0, 30, 100), host.a.bytes()) << w << "x" << h << " quality " << q;
      EXPECT_EQ(host.Render(30, 30, 100), host.b.bytes()) << w << "x" << h << " quality " << q;
      EXPECT_EQ(host.Render(30, 30, -100), host.b.bytes()) << w << "x" << h << " quality " << q;
      // Rates 0 and 200 draw the grid at home; nearest sampling at pixel
      // centres, and smooth sampling rounded to 1/128 of a pixel and
      // coverage to 1/256, do not see the few units of truncation.
      EXPECT_EQ(host.Render(30, 30, 200), host.b.bytes()) << w << "x" << h << " quality " << q;
      EXPECT_EQ(host.Render(30, 30, 0), host.b.bytes()) << w << "x" << h << " quality " << q;
      // Columns 0: image A alone.
      EXPECT_EQ(host.Render(15, 30, 100, 0, 3), host.a.bytes()) << w << "x" << h << " quality " << q;
    }
  }
}

TEST(PixelFrames, HalfWayTheTopLeftTileIsUpsideDownAtHalfSize) {
  // 640 x 480, 4 x 3: the top-left tile (0, 0)-(160, 160) becomes an 80 x 80
  // square turned half a turn, covering h 400 to 480 and v 280 to 360.
  PixelHost host(640, 480);
  host.Render(30, 60, 100);
  raster::ImageView d = host.session.FindImage(3)->pixels;
  raster::ImageView b = host.b.view();
  // Destination pixel (400 + i, 280 + j) shows source (159 - 2i, 159 - 2j)
  // give or take a pixel of sampling; check a few inside the square where
  // no later tile lies on top.
  int matches = 0, checked = 0;
  for (int j = 10; j < 70; j += 13) {
    for (int i = 10; i < 70; i += 13) {
      const uint8_t* got = d.At(400 + i, 280 + j);
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          near = std::memcmp(got, b.At(159 - 2 * i + dx, 159 - 2 * j + dy), 4) == 0;
        }
      }
      matches += near;
      ++checked;
    }
  }
  EXPECT_EQ(matches, checked);
}

}  // namespace
