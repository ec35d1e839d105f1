// The pixel engine: fast paths against the plain path, exact edge coverage,
// filtered shrinking, banded runs, and whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <random>
#include <thread>

#include "host/frame_renderer.h"
#include "raster/draw_list.h"
#include "raster/draw_rect_to_quad.h"
#include "raster/prepared_draw.h"
#include "raster/thread_pool.h"
#include "test_support.h"

namespace {

using raster::FixedCorner;
using raster::Image;
using raster::Paths;
using raster::PixelRect;
using raster::Quality;

constexpr int32_t P = 65536;

Image Noise(int32_t width, int32_t height, uint32_t seed) {
  Image image(width, height);
  std::mt19937 rng(seed);
  for (uint8_t& b : image.bytes()) b = static_cast<uint8_t>(rng());
  return image;
}

// Restores the paths the process started with.
struct PathsGuard {
  Paths saved = raster::CurrentPaths();
  ~PathsGuard() { raster::SetPaths(saved); }
};

struct Case {
  int32_t srcW, srcH, dstW, dstH;
  PixelRect rect;
  FixedCorner quad[4];
};

// Tiles as the effect makes them (a rectangle turned and scaled about a
// centre), and anything else: random corners, lines, points, corners far
// outside, rectangles partly or wholly outside the source.
Case RandomCase(std::mt19937& rng) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  Case c{};
  c.srcW = 1 + pick(40), c.srcH = 1 + pick(40), c.dstW = 1 + pick(48), c.dstH = 1 + pick(48);
  const int32_t l = pick(c.srcW + 4) - 2, t = pick(c.srcH + 4) - 2;
  c.rect = {l, t, l + pick(c.srcW + 2) - 1, t + pick(c.srcH + 2) - 1};
  const int kind = pick(5);
  if (kind <= 1) {
    const double angle = uniform(0, 6.3), scale = kind == 0 ? uniform(0.05, 1.5) : uniform(1.5, 4);
    const double cx = uniform(-8, c.dstW + 8), cy = uniform(-8, c.dstH + 8);
    const double hw = 0.5 * (c.rect.right - c.rect.left) * scale, hh = 0.5 * (c.rect.bottom - c.rect.top) * scale;
    const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (int i = 0; i < 4; ++i) {
      const double x = cx + corners[i][0] * std::cos(angle) - corners[i][1] * std::sin(angle);
      const double y = cy + corners[i][0] * std::sin(angle) + corners[i][1] * std::cos(angle);
      c.quad[i] = {static_cast<int32_t>(x * P), static_cast<int32_t>(y * P)};
    }
  } else if (kind == 2) {
    for (FixedCorner& q : c.quad) q = {static_cast<int32_t>(uniform(-10, c.dstW + 10) * P), static_cast<int32_t>(uniform(-10, c.dstH + 10) * P)};
  } else if (kind == 3) {
    // Degenerate: repeated corners, on a line, or sub-pixel.
    const FixedCorner a{static_cast<int32_t>(uniform(0, c.dstW) * P), static_cast<int32_t>(uniform(0, c.dstH) * P)};
    const FixedCorner b{a.x + pick(3 * P) - P, a.y + pick(3 * P) - P};
    const FixedCorner m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const FixedCorner options[3][4] = {{a, a, a, a}, {a, m, b, a}, {a, b, b, a}};
    const int which = pick(3);
    std::copy(options[which], options[which] + 4, c.quad);
  } else {
    for (FixedCorner& q : c.quad) q = {static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
  }
  return c;
}

// Draws into the middle of a larger canvas so that a write outside the
// destination shows in the margin.
Image DrawCase(const Case& c, const Image& src, const Image& background, Quality quality, Paths paths) {
  raster::SetPaths(paths);
  Image canvas = background;
  raster::ImageView inner = canvas.view();
  inner.pixels = inner.At(3, 3);
  inner.width = c.dstW, inner.height = c.dstH;
  Image source = src;
  raster::DrawRectToQuad(source.view(), c.rect, inner, c.quad, quality);
  EXPECT_EQ(source.bytes(), src.bytes()) << "the source changed";
  return canvas;
}

bool MarginKept(const Case& c, const Image& canvas, const Image& background) {
  const int32_t width = canvas.width();
  for (int32_t y = 0; y < canvas.height(); ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const bool inside = x >= 3 && x < 3 + c.dstW && y >= 3 && y < 3 + c.dstH;
      const size_t at = (static_cast<size_t>(y) * width + x) * 4;
      if (!inside && std::memcmp(&canvas.bytes()[at], &background.bytes()[at], 4) != 0) return false;
    }
  }
  return true;
}

TEST(EnginePaths, FastPathsDrawTheSameBytesAsThePlainPath) {
  PathsGuard guard;
  std::mt19937 rng(20240611);
  for (int n = 0; n < 600; ++n) {
    const Case c = RandomCase(rng);
    const Image src = Noise(c.srcW, c.srcH, n);
    const Image background = Noise(c.dstW + 6, c.dstH + 6, n + 1000);
    for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
      const Image plain = DrawCase(c, src, background, quality, Paths::kSimple);
      ASSERT_TRUE(MarginKept(c, plain, background)) << "case " << n;
      for (Paths paths : {Paths::kSpans, Paths::kSimd}) {
        const Image fast = DrawCase(c, src, background, quality, paths);
        ASSERT_EQ(fast.bytes(), plain.bytes()) << "case " << n << " quality " << int(quality) << " paths " << int(paths);
      }
    }
  }
}

TEST(EnginePaths, LargeTilesAgreeToo) {
  // Long interior runs, several levels, and rows wider than the vector lanes.
  PathsGuard guard;
  const Image src = Noise(300, 200, 7);
  for (double angle : {0.0, 0.3, 1.2, 2.5, 3.14159, 4.0}) {
    for (double scale : {0.1, 0.3, 0.7, 1.0, 1.7}) {
      Case c{300, 200, 260, 240, {0, 0, 300, 200}, {}};
      const double cx = 130.3, cy = 121.7, hw = 150 * scale, hh = 100 * scale;
      const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
      for (int i = 0; i < 4; ++i) {
        c.quad[i] = {static_cast<int32_t>((cx + corners[i][0] * std::cos(angle) - corners[i][1] * std::sin(angle)) * P),
                     static_cast<int32_t>((cy + corners[i][0] * std::sin(angle) + corners[i][1] * std::cos(angle)) * P)};
      }
      const Image background = Noise(266, 246, 3);
      for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
        const Image plain = DrawCase(c, src, background, quality, Paths::kSimple);
        for (Paths paths : {Paths::kSpans, Paths::kSimd}) {
          EXPECT_EQ(DrawCase(c, src, background, quality, paths).bytes(), plain.bytes())
              << "angle " << angle << " scale " << scale << " quality " << int(quality);
        }
      }
    }
  }
}

// Whether the centre of pixel (x, y) lies inside triangle a, b, c or on its
// edge, in exact integers: every edge sees it on the side the triangle's
// area has, or on the edge; a flat triangle holds nothing.
bool CentreInside(FixedCorner a, FixedCorner b, FixedCorner c, int32_t x, int32_t y) {
  const int64_t px = int64_t{x} * P + P / 2, py = int64_t{y} * P + P / 2;
  auto cross = [](FixedCorner from, FixedCorner to, int64_t qx, int64_t qy) {
    return __int128{int64_t{to.x} - from.x} * (qy - from.y) - __int128{int64_t{to.y} - from.y} * (qx - from.x);
  };
  const __int128 area = cross(a, b, c.x, c.y);
  if (area == 0) return false;
  for (const __int128 side : {cross(a, b, px, py), cross(b, c, px, py), cross(c, a, px, py)}) {
    if (side != 0 && (side > 0) != (area > 0)) return false;
  }
  return true;
}

TEST(NearestPixels, DrawnAreExactlyTheCentresInsideEitherTriangle) {
  // An opaque source over a transparent background: a drawn pixel shows by
  // its alpha. Every path, random quads of every kind; every other case has
  // its corners on the half-pixel grid, so that many centres lie exactly on
  // edges.
  PathsGuard guard;
  std::mt19937 rng(7031);
  for (int n = 0; n < 400; ++n) {
    Case c = RandomCase(rng);
    if (n % 2) {
      for (FixedCorner& q : c.quad) q = {q.x / (P / 2) * (P / 2), q.y / (P / 2) * (P / 2)};
    }
    Image src = Noise(c.srcW, c.srcH, n);
    for (size_t i = 3; i < src.bytes().size(); i += 4) src.bytes()[i] = 255;
    const Image background(c.dstW + 6, c.dstH + 6);  // all zero
    const bool sourceEmpty = std::max(c.rect.left, 0) >= std::min(c.rect.right, c.srcW) ||
                             std::max(c.rect.top, 0) >= std::min(c.rect.bottom, c.srcH);
    for (Paths paths : {Paths::kSimple, Paths::kSpans, Paths::kSimd}) {
      Image canvas = DrawCase(c, src, background, Quality::kNearest, paths);
      for (int32_t y = 0; y < c.dstH; ++y) {
        for (int32_t x = 0; x < c.dstW; ++x) {
          const bool expected = !sourceEmpty && (CentreInside(c.quad[0], c.quad[1], c.quad[2], x, y) ||
                                                 CentreInside(c.quad[0], c.quad[2], c.quad[3], x, y));
          const bool drawn = canvas.view().At(x + 3, y + 3)[3] == 255;
          ASSERT_EQ(drawn, expected) << "case " << n << " pixel " << x << "," << y << " paths " << int(paths);
        }
      }
    }
  }
}

TEST(NearestPixels, TakeTheFlooredMappedCentreClampedIntoTheSource) {
  // Maps exact in 16.16, so the source pixel of each destination pixel is
  // known: floor of the mapped centre, clamped into the rectangle's part
  // inside the source. Pixels whose centres lie on an edge are drawn.
  PathsGuard guard;
  Image src = Noise(8, 8, 11);
  struct Mapping {
    const char* what;
    PixelRect rect;
    FixedCorner quad[4];
    int32_t dstW, dstH;
    // Source column and row of destination pixel (x, y); -1: not drawn.
    int32_t (*column)(int32_t x);
    int32_t (*row)(int32_t y);
  };
  const Mapping mappings[] = {
      {"twice the size", {0, 0, 8, 8}, {{0, 0}, {16 * P, 0}, {16 * P, 16 * P}, {0, 16 * P}}, 16, 16,
       [](int32_t x) { return x / 2; }, [](int32_t y) { return y / 2; }},
      {"half the size", {0, 0, 8, 8}, {{0, 0}, {4 * P, 0}, {4 * P, 4 * P}, {0, 4 * P}}, 6, 6,
       [](int32_t x) { return x < 4 ? 2 * x + 1 : -1; }, [](int32_t y) { return y < 4 ? 2 * y + 1 : -1; }},
      {"mirrored left to right", {0, 0, 8, 8}, {{8 * P, 0}, {0, 0}, {0, 8 * P}, {8 * P, 8 * P}}, 8, 8,
       [](int32_t x) { return 7 - x; }, [](int32_t y) { return y; }},
      {"rectangle half outside the source", {-4, 2, 4, 10}, {{0, 0}, {8 * P, 0}, {8 * P, 8 * P}, {0, 8 * P}}, 8, 8,
       [](int32_t x) { return std::max(x - 4, 0); }, [](int32_t y) { return std::min(y + 2, 7); }},
      {"edges through pixel centres", {0, 0, 8, 8}, {{P / 2, P / 2}, {8 * P + P / 2, P / 2}, {8 * P + P / 2, 8 * P + P / 2}, {P / 2, 8 * P + P / 2}},
       10, 10, [](int32_t x) { return x < 9 ? std::min(x, 7) : -1; }, [](int32_t y) { return y < 9 ? std::min(y, 7) : -1; }},
  };
  for (const Mapping& m : mappings) {
    for (Paths paths : {Paths::kSimple, Paths::kSpans, Paths::kSimd}) {
      raster::SetPaths(paths);
      Image dst(m.dstW, m.dstH);
      for (uint8_t& b : dst.bytes()) b = 0xA5;
      raster::DrawRectToQuadNearest(src.view(), m.rect, dst.view(), m.quad);
      for (int32_t y = 0; y < m.dstH; ++y) {
        for (int32_t x = 0; x < m.dstW; ++x) {
          const int32_t sx = m.column(x), sy = m.row(y);
          const uint8_t untouched[4] = {0xA5, 0xA5, 0xA5, 0xA5};
          const uint8_t* want = sx < 0 || sy < 0 ? untouched : src.view().At(sx, sy);
          ASSERT_EQ(std::memcmp(dst.view().At(x, y), want, 4), 0)
              << m.what << " pixel " << x << "," << y << " paths " << int(paths);
        }
      }
    }
  }
}

// Area of the unit square at (px, py) inside a convex polygon, by clipping
// the square against each edge.
double SquareInside(const std::vector<std::pair<double, double>>& polygon, int px, int py) {
  std::vector<std::pair<double, double>> poly = {{px, py}, {px + 1, py}, {px + 1, py + 1}, {px, py + 1}};
  double orientation = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const auto& a = polygon[i];
    const auto& b = polygon[(i + 1) % polygon.size()];
    orientation += a.first * b.second - b.first * a.second;
  }
  for (size_t i = 0; i < polygon.size(); ++i) {
    const auto a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    auto side = [&](std::pair<double, double> p) {
      return ((b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first)) * orientation;
    };
    std::vector<std::pair<double, double>> out;
    for (size_t k = 0; k < poly.size(); ++k) {
      const auto p = poly[k], q = poly[(k + 1) % poly.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0) out.push_back(p);
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        out.push_back({p.first + t * (q.first - p.first), p.second + t * (q.second - p.second)});
      }
    }
    poly = out;
    if (poly.empty()) return 0;
  }
  double area = 0;
  for (size_t k = 0; k < poly.size(); ++k) {
    area += poly[k].first * poly[(k + 1) % poly.size()].second - poly[(k + 1) % poly.size()].first * poly[k].second;
  }
  return std::fabs(area) / 2;
}

TEST(SmoothEdges, EveryPixelGetsItsCoveredArea) {
  PathsGuard guard;
  Image white(64, 48);
  std::fill(white.bytes().begin(), white.bytes().end(), 255);
  for (Paths paths : {Paths::kSimple, Paths::kSimd}) {
    raster::SetPaths(paths);
    for (double angle = 0.0; angle < 3.2; angle += 0.37) {
      Image dst(80, 80);  // black, transparent
      const double cx = 40.3, cy = 39.6, hw = 24.2, hh = 15.9;
      const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
      FixedCorner quad[4];
      std::vector<std::pair<double, double>> polygon;
      for (int i = 0; i < 4; ++i) {
        quad[i] = {static_cast<int32_t>(std::lround((cx + corners[i][0] * std::cos(angle) - corners[i][1] * std::sin(angle)) * P)),
                   static_cast<int32_t>(std::lround((cy + corners[i][0] * std::sin(angle) + corners[i][1] * std::cos(angle)) * P))};
        polygon.push_back({quad[i].x / double(P), quad[i].y / double(P)});
      }
      raster::DrawRectToQuad(white.view(), {0, 0, 64, 48}, dst.view(), quad, Quality::kSmooth);
      double worst = 0;
      for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
          const double area = SquareInside(polygon, x, y);
          const uint8_t* p = dst.view().At(x, y);
          for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(p[c] / 255.0 - area));
        }
      }
      EXPECT_LE(worst, 1.0 / 64) << "angle " << angle << " paths " << int(paths);
    }
  }
}

TEST(SmoothShrinking, AFineCheckerboardShrunkFourTimesIsEvenGrey) {
  // Unfiltered, every destination pixel would land on one black or white
  // square: the tile would shimmer between the two as it moves.
  Image board(256, 256);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) std::memset(board.view().At(x, y), ((x ^ y) & 1) ? 255 : 0, 4);
  }
  for (double offset : {0.0, 0.25, 0.5, 0.8}) {
    Image dst(80, 80);
    const int32_t o = static_cast<int32_t>((4 + offset) * P), e = o + 64 * P;
    const FixedCorner quad[4] = {{o, o}, {e, o}, {e, e}, {o, e}};
    raster::DrawRectToQuad(board.view(), {0, 0, 256, 256}, dst.view(), quad, Quality::kSmooth);
    for (int y = 6; y < 66; ++y) {
      for (int x = 6; x < 66; ++x) EXPECT_NEAR(dst.view().At(x, y)[0], 127.5, 2.0) << x << "," << y << " offset " << offset;
    }
  }
}

TEST(SmoothSampling, HalfAPixelAwayIsTheMeanOfNeighboursAndAWholePixelIsACopy) {
  Image src(4, 1);
  const uint8_t values[4] = {0, 100, 200, 40};
  for (int x = 0; x < 4; ++x) std::memset(src.view().At(x, 0), values[x], 4);
  Image dst(8, 3);
  // The rectangle drawn one and a half pixels right: centres fall between texels.
  const FixedCorner half[4] = {{3 * P / 2, 0}, {11 * P / 2, 0}, {11 * P / 2, 3 * P}, {3 * P / 2, 3 * P}};
  raster::DrawRectToQuad(src.view(), {0, 0, 4, 1}, dst.view(), half, Quality::kSmooth);
  EXPECT_EQ(dst.view().At(2, 1)[0], 50);   // between 0 and 100
  EXPECT_EQ(dst.view().At(3, 1)[0], 150);  // between 100 and 200
  EXPECT_EQ(dst.view().At(4, 1)[0], 120);  // between 200 and 40
  const FixedCorner whole[4] = {{2 * P, 0}, {6 * P, 0}, {6 * P, 3 * P}, {2 * P, 3 * P}};
  raster::DrawRectToQuad(src.view(), {0, 0, 4, 1}, dst.view(), whole, Quality::kSmooth);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.view().At(2 + x, 1)[0], values[x]);
}

// A frame's worth of calls: a background copy and overlapping tiles.
struct Recorded {
  Image a = Noise(97, 83, 1), b = Noise(97, 83, 2);
  std::vector<std::pair<PixelRect, std::array<FixedCorner, 4>>> tiles;
  explicit Recorded(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) {
      const double angle = (rng() % 628) / 100.0, scale = 0.1 + (rng() % 140) / 100.0;
      const int32_t l = rng() % 80, t = rng() % 70;
      const PixelRect r{l, t, l + 1 + int32_t(rng() % 30), t + 1 + int32_t(rng() % 30)};
      const double cx = static_cast<int>(rng() % 110) - 5, cy = static_cast<int>(rng() % 95) - 5;
      const double hw = 0.5 * (r.right - r.left) * scale, hh = 0.5 * (r.bottom - r.top) * scale;
      const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
      std::array<FixedCorner, 4> q;
      for (int k = 0; k < 4; ++k) {
        q[k] = {static_cast<int32_t>((cx + corners[k][0] * std::cos(angle) - corners[k][1] * std::sin(angle)) * P),
                static_cast<int32_t>((cy + corners[k][0] * std::sin(angle) + corners[k][1] * std::cos(angle)) * P)};
      }
      tiles.push_back({r, q});
    }
  }
};

TEST(BandedRuns, AnyThreadCountAndBandHeightGiveTheSameBytesAsOneCallAfterAnother) {
  const Recorded frame(5);
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    Image a = frame.a, b = frame.b;
    Image expected(97, 83);
    raster::CopyRect(a.view(), {0, 0, 97, 83}, expected.view(), {0, 0, 97, 83});
    // One call after another, in one band on one thread. (Nearest draws
    // are the same as on their own; smooth ones differ at the pixels two
    // tiles' edges share, which a band keeps seamless.)
    raster::DrawList sequence;
    sequence.Copy(a.view(), {0, 0, 97, 83}, expected.view(), {0, 0, 97, 83});
    for (const auto& [rect, quad] : frame.tiles) sequence.Draw(b.view(), rect, expected.view(), quad.data(), quality);
    sequence.Run({1, 1000});
    if (quality == Quality::kNearest) {
      Image alone(97, 83);
      raster::CopyRect(a.view(), {0, 0, 97, 83}, alone.view(), {0, 0, 97, 83});
      for (const auto& [rect, quad] : frame.tiles) raster::DrawRectToQuad(b.view(), rect, alone.view(), quad.data(), quality);
      EXPECT_EQ(alone.bytes(), expected.bytes());
    }
    for (int threads : {1, 2, 7, all}) {
      for (int band : {0, 1, 5, 64, 1000}) {
        Image out(97, 83);
        raster::DrawList list;
        list.Copy(a.view(), {0, 0, 97, 83}, out.view(), {0, 0, 97, 83});
        for (const auto& [rect, quad] : frame.tiles) list.Draw(b.view(), rect, out.view(), quad.data(), quality);
        list.Run({threads, band});
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(out.bytes(), expected.bytes()) << "threads " << threads << " band " << band << " quality " << int(quality);
      }
    }
  }
}

// A band's edge records run out when copies leave many behind (each
// copy sets its pixels back to uncovered): they are compacted, and each
// pixel still partly covered keeps its own record, so that a second tile
// meeting the first edge to edge gives their exact area-weighted mix.
TEST(BandedRuns, EdgeRecordsLeftByCopiesAreCompactedAndThoseInUseKept) {
  using raster::detail::BandCoverage;
  BandCoverage band;
  band.Start(0, 10, 12, 8);  // rows 10 and 11 of an image 8 wide: room for 16 records
  auto first = [](int x) { return std::array<uint8_t, 4>{uint8_t(10 * x), uint8_t(200 - x), uint8_t(x), 255}; };
  const std::array<int, 3> kept = {3, 9, 14};  // pixels no copy sets back
  std::array<std::array<uint8_t, 4>, 16> pixels{};
  for (int round = 0; round < 5; ++round) {
    for (int x = 0; x < 16; ++x) {
      uint16_t& state = band.States(10 + x / 8)[x % 8];
      if (state != BandCoverage::kUncovered) continue;
      const std::array<uint8_t, 4> under = {uint8_t(round), 7, 7, 7}, sample = first(x);
      raster::detail::BlendPixel(sample.data(), under.data(), 64, pixels[x].data(), band, state);
    }
    // A copy over every other pixel.
    for (int x = 0; x < 16; ++x) {
      if (std::find(kept.begin(), kept.end(), x) == kept.end()) {
        band.States(10 + x / 8)[x % 8] = BandCoverage::kUncovered;
      }
    }
  }
  for (int x : kept) {
    const std::array<uint8_t, 4> second = {50, 60, 70, 80};
    uint16_t& state = band.States(10 + x / 8)[x % 8];
    raster::detail::BlendPixel(second.data(), pixels[x].data(), 192, pixels[x].data(), band, state);
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(pixels[x][ch], (first(x)[ch] * 64 + second[ch] * 192 + 128) >> 8) << "pixel " << x << " channel " << ch;
    }
    EXPECT_EQ(state, BandCoverage::kWhole) << "pixel " << x;
  }
}

// Tall rectangles have their reduced levels built in parts by several
// tasks: shallow and deep chains (the deepest too deep to split), parts
// of odd length, and rectangles reaching outside the source all draw what
// a whole build draws.
TEST(BandedRuns, TallShrunkTilesDrawTheSameWhenTheirLevelsAreBuiltInParts) {
  Image a = Noise(120, 90, 7), b = Noise(150, 700, 8);
  const PixelRect rects[] = {{0, 0, 150, 700}, {-10, -37, 140, 690}, {5, 3, 149, 638}, {20, 100, 60, 229}};
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::pair<PixelRect, std::array<FixedCorner, 4>>> tiles;
  for (double scale : {0.3, 0.02, 0.004}) {
    for (const PixelRect& r : rects) {
      const double angle = 0.3 + scale, hw = 0.5 * (r.right - r.left) * scale, hh = 0.5 * (r.bottom - r.top) * scale;
      const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
      std::array<FixedCorner, 4> q;
      for (int k = 0; k < 4; ++k) {
        q[k] = {static_cast<int32_t>((60 + corners[k][0] * std::cos(angle) - corners[k][1] * std::sin(angle)) * P),
                static_cast<int32_t>((45 + corners[k][0] * std::sin(angle) + corners[k][1] * std::cos(angle)) * P)};
      }
      tiles.push_back({r, q});
    }
  }
  // Each tile on its own, as a whole build draws it, then all together on
  // one thread and in one band.
  for (const auto& [rect, quad] : tiles) {
    Image alone = a, listed = a;
    raster::DrawRectToQuad(b.view(), rect, alone.view(), quad.data(), Quality::kSmooth);
    raster::DrawList list;
    list.Draw(b.view(), rect, listed.view(), quad.data(), Quality::kSmooth);
    list.Run({all, 0});
    EXPECT_EQ(listed.bytes(), alone.bytes()) << "rect " << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom;
  }
  Image expected = a;
  raster::DrawList sequence;
  for (const auto& [rect, quad] : tiles) sequence.Draw(b.view(), rect, expected.view(), quad.data(), Quality::kSmooth);
  sequence.Run({1, 1000});
  for (int threads : {1, 2, 7, all}) {
    Image out = a;
    raster::DrawList list;
    for (const auto& [rect, quad] : tiles) list.Draw(b.view(), rect, out.view(), quad.data(), Quality::kSmooth);
    list.Run({threads, 0});
    EXPECT_EQ(out.bytes(), expected.bytes()) << "threads " << threads;
  }
}

// More footprints held at once than the shared store has slots: held
// tables stay as they were, and those past the store's size (built apart)
// equal the store's own.
TEST(FootprintStore, HeldTablesStayPutWhenEverySlotIsTaken) {
  using raster::detail::FootprintKey;
  using raster::detail::FootprintTable;
  auto key = [](int i) { return FootprintKey{256 + i, i % 7, -(i % 5), 256}; };
  const int kHeld = 300;
  std::vector<raster::detail::FootprintRef> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(raster::detail::Footprint(key(i)));
  std::vector<FootprintTable> copies(held.size());
  for (int i = 0; i < kHeld; ++i) copies[i] = *held[i].get();
  // Asking again for every key while all are held gives the same tables.
  for (int i = 0; i < kHeld; ++i) {
    raster::detail::FootprintRef again = raster::detail::Footprint(key(i));
    EXPECT_EQ(std::memcmp(again.get(), &copies[i], sizeof(FootprintTable)), 0) << i;
  }
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(std::memcmp(held[i].get(), &copies[i], sizeof(FootprintTable)), 0) << i;
  held.clear();
  // Built anew in the store once given back.
  for (int i = kHeld - 1; i >= 0; --i) {
    raster::detail::FootprintRef fresh = raster::detail::Footprint(key(i));
    EXPECT_EQ(std::memcmp(fresh.get(), &copies[i], sizeof(FootprintTable)), 0) << i;
  }
}

TEST(ThreadPool, RunsEveryIndexOnceForAnyThreadCount) {
  raster::ThreadPool pool(4);
  for (int threads : {0, 1, 3, 9}) {
    for (int count : {0, 1, 5, 100}) {
      std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
      // No two calls of one worker overlap.
      std::vector<std::atomic<int>> running(static_cast<size_t>(pool.Threads(threads, count)));
      std::atomic<bool> overlapped{false}, outOfRange{false};
      pool.Run(count, threads, [&](int i, int worker) {
        if (worker < 0 || worker >= static_cast<int>(running.size())) {
          outOfRange = true;
          return;
        }
        if (running[static_cast<size_t>(worker)]++ != 0) overlapped = true;
        ++hits[static_cast<size_t>(i)];
        --running[static_cast<size_t>(worker)];
      });
      EXPECT_FALSE(outOfRange) << threads << " " << count;
      EXPECT_FALSE(overlapped) << threads << " " << count;
      for (int i = 0; i < count; ++i) EXPECT_EQ(hits[static_cast<size_t>(i)].load(), 1) << threads << " " << count << " " << i;
    }
  }
}

// Callers on several threads at once, each Run right after the last (the
// pool's threads catch those while still spinning, or after sleeping).
TEST(ThreadPool, RunsFromSeveralCallersAtOnceEachSeeTheirOwnIndices) {
  TARVO_SKIP_WITHOUT_THREADS();
  raster::ThreadPool pool(4);
  const int kCallers = 4, kRuns = 300, kCount = 16;
  std::vector<std::vector<int>> hits(kCallers, std::vector<int>(kCount, 0));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int run = 0; run < kRuns; ++run) {
        if (run % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the threads sleep
        pool.Run(kCount, 0, [&](int i, int) { ++hits[static_cast<size_t>(c)][static_cast<size_t>(i)]; });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int c = 0; c < kCallers; ++c) {
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(hits[static_cast<size_t>(c)][static_cast<size_t>(i)], kRuns) << c << " " << i;
  }
}

TEST(WholeFrames, EndsAreTheImagesAtOddSizesForEveryQualityAndThreadCount) {
  auto module = LoadTarvo();
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    for (int threads : {1, 2, 7, all}) {
      FrameRenderer renderer(module, RasterOptions{quality, threads, 0});
      for (auto [w, h] : {std::pair<int32_t, int32_t>{333, 187}, {1, 1}, {3, 719}, {641, 5}}) {
        Image a = Noise(w, h, 11), b = Noise(w, h, 12), out = Noise(w, h, 13);
        renderer.Render(a.view(), b.view(), out.view(), {0, 60, 0, EffectSettings{4, 3, 100}});
        EXPECT_EQ(out.bytes(), a.bytes()) << w << "x" << h;
        renderer.Render(a.view(), b.view(), out.view(), {60, 60, 0, EffectSettings{32, 32, 100}});
        EXPECT_EQ(out.bytes(), b.bytes()) << w << "x" << h;
      }
    }
  }
}

TEST(WholeFrames, MidFramesAreTheSameForEveryThreadCountAndBandHeight) {
  auto module = LoadTarvo();
  Image a = Noise(211, 149, 21), b = Noise(211, 149, 22);
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    for (int16_t rate : {100, 130}) {
      Image expected(211, 149);
      FrameRenderer(module, RasterOptions{quality, 1, 149}).Render(a.view(), b.view(), expected.view(), {36, 60, 0, EffectSettings{8, 6, rate}});
      for (auto [threads, band] : {std::pair<int, int>{2, 0}, {7, 3}, {0, 1}, {0, 0}}) {
        Image out(211, 149);
        FrameRenderer(module, RasterOptions{quality, threads, band}).Render(a.view(), b.view(), out.view(), {36, 60, 0, EffectSettings{8, 6, rate}});
        EXPECT_EQ(out.bytes(), expected.bytes()) << "threads " << threads << " band " << band;
      }
    }
  }
}

// White A, black B: where tiles meet edge to edge (the whole grid turns as
// one at rates 100 and -100) smooth leaves nothing of A between them. Every
// pixel whose 3 x 3 neighbourhood nearest draws as B is within 2 levels of
// B in smooth.
TEST(WholeFrames, SmoothTilesMeetingEdgeToEdgeLeaveNoSeam) {
  auto module = LoadTarvo();
  constexpr int32_t kW = 1920, kH = 1080;
  Image a(kW, kH), b(kW, kH), nearest(kW, kH), smooth(kW, kH);
  std::fill(a.bytes().begin(), a.bytes().end(), uint8_t{255});
  for (size_t i = 3; i < b.bytes().size(); i += 4) b.bytes()[i] = 255;
  FrameRenderer nearestRenderer(module, RasterOptions{Quality::kNearest, 0, 0});
  FrameRenderer smoothRenderer(module, RasterOptions{Quality::kSmooth, 0, 0});
  for (int16_t rate : {100, -100}) {
    for (auto [columns, rows] : {std::pair<int16_t, int16_t>{4, 3}, {8, 6}, {13, 7}}) {
      for (int32_t part : {3, 9, 12, 15, 21}) {
        const FrameRequest request{part, 24, 0, EffectSettings{columns, rows, rate}};
        nearestRenderer.Render(a.view(), b.view(), nearest.view(), request);
        smoothRenderer.Render(a.view(), b.view(), smooth.view(), request);
        auto isB = [&](int32_t x, int32_t y) {
          const uint8_t* p = nearest.view().At(x, y);
          return p[0] == 0 && p[1] == 0 && p[2] == 0;
        };
        int32_t seams = 0, worst = 0;
        for (int32_t y = 1; y + 1 < kH; ++y) {
          for (int32_t x = 1; x + 1 < kW; ++x) {
            const uint8_t* s = smooth.view().At(x, y);
            const int32_t off = std::max({int{s[0]}, int{s[1]}, int{s[2]}, 255 - s[3]});
            if (off <= 2) continue;
            bool inside = true;
            for (int32_t dy = -1; inside && dy <= 1; ++dy) {
              for (int32_t dx = -1; inside && dx <= 1; ++dx) inside = isB(x + dx, y + dy);
            }
            if (inside) ++seams, worst = std::max(worst, off);
          }
        }
        EXPECT_EQ(seams, 0) << "rate " << rate << " grid " << columns << "x" << rows << " part " << part
                            << " of 24: up to " << worst << " levels off B";
      }
    }
  }
}

}  // namespace

namespace {

HostImage LentImage(raster::Image& image) {
  HostImage h;
  h.bounds = RECT{0, 0, static_cast<int16_t>(image.width()), static_cast<int16_t>(image.height())};
  h.pixels = image.view();
  return h;
}

TEST(RasterTarget, CallsThatReadPendingWritesSeeThemAndInPlaceDrawsRunInOrder) {
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    Image a = Noise(40, 30, 31), d(40, 30), e(40, 30);
    HostImage ha = LentImage(a), hd = LentImage(d), he = LentImage(e);
    RasterTarget target(RasterOptions{quality, 0, 4});
    const RECT whole{0, 0, 40, 30};
    target.Copy(ha, hd, whole, whole);
    // D is read before the request ends: it must already hold A.
    target.Draw(hd, he, whole, QuadOf(whole));
    // A tile of D drawn onto D itself, shifted and turned.
    const Quad turned{{{30 * P, 40 * P}, {30 * P, 0}, {0, 0}, {0, 40 * P}}};
    target.Draw(hd, hd, RECT{0, 0, 20, 15}, turned);
    target.Finish();
    EXPECT_EQ(e.bytes(), a.bytes()) << int(quality);
    Image expected = a;
    const FixedCorner corners[4] = {{40 * P, 30 * P}, {0, 30 * P}, {0, 0}, {40 * P, 0}};
    raster::SetPaths(Paths::kSimple);
    raster::DrawRectToQuad(expected.view(), {0, 0, 20, 15}, expected.view(), corners, quality);
    raster::SetPaths(Paths::kSimd);
    EXPECT_EQ(d.bytes(), expected.bytes()) << int(quality);
  }
}

TEST(RasterTarget, CallsThatWritePendingReadsWaitForThem) {
  // E takes D half turned, so each band of E reads rows of D from the other
  // end of the frame; then A is copied over D. E must show D as it was.
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    Image a = Noise(40, 32, 41), d = Noise(40, 32, 42), e(40, 32);
    const Image before = d;
    HostImage ha = LentImage(a), hd = LentImage(d), he = LentImage(e);
    RasterTarget target(RasterOptions{quality, 0, 1});
    const RECT whole{0, 0, 40, 32};
    const Quad turned{{{32 * P, 40 * P}, {32 * P, 0}, {0, 0}, {0, 40 * P}}};
    target.Draw(hd, he, whole, turned);
    target.Copy(ha, hd, whole, whole);
    target.Finish();
    Image expected(40, 32);
    const FixedCorner corners[4] = {{40 * P, 32 * P}, {0, 32 * P}, {0, 0}, {40 * P, 0}};
    Image source = before;
    raster::DrawRectToQuad(source.view(), {0, 0, 40, 32}, expected.view(), corners, quality);
    EXPECT_EQ(e.bytes(), expected.bytes()) << int(quality);
    EXPECT_EQ(d.bytes(), a.bytes()) << int(quality);
  }
}

}  // namespace

namespace {

// Leaving out of a background copy what later draws replace: a pixel given
// as replaced must come out the same whatever it held, and trimmed frames
// must equal the plain path's byte for byte.

// A tile of a w x h frame from a source of sw x sh: turned to any angle at
// sub-pixel offsets, shrunk or grown, partly outside the frame; or axis
// aligned on whole pixels or 1/65536 off them; or concave, crossed or
// degenerate corners. Its rectangle reaches outside the source at times.
std::pair<PixelRect, std::array<FixedCorner, 4>> TrimTile(std::mt19937& rng, int32_t w, int32_t h, int32_t sw,
                                                          int32_t sh) {
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
  const int32_t l = pick(sw + 6) - 3, t = pick(sh + 6) - 3;
  const PixelRect rect{l, t, l + 1 + pick(sw / 2), t + 1 + pick(sh / 2)};
  std::array<FixedCorner, 4> q{};
  const int kind = pick(8);
  if (kind <= 3) {
    const double angle = kind == 0 ? pick(8) * 0.7853981633974483 + pick(3) * 1e-6 : uniform(0, 6.3);
    const double scale = uniform(0.05, 3.0);
    const double cx = uniform(-10, w + 10), cy = uniform(-10, h + 10);
    const double hw = 0.5 * (rect.right - rect.left) * scale, hh = 0.5 * (rect.bottom - rect.top) * scale;
    const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    for (int k = 0; k < 4; ++k) {
      q[static_cast<size_t>(k)] = {
          static_cast<int32_t>(std::lround((cx + corners[k][0] * std::cos(angle) - corners[k][1] * std::sin(angle)) * P)),
          static_cast<int32_t>(std::lround((cy + corners[k][0] * std::sin(angle) + corners[k][1] * std::cos(angle)) * P))};
    }
  } else if (kind == 4) {
    const int32_t x0 = pick(w + 8) - 4, y0 = pick(h + 8) - 4, x1 = x0 + 1 + pick(w / 2), y1 = y0 + 1 + pick(h / 2);
    const int32_t e = pick(3) - 1;  // a hair inside, on, or outside whole pixels
    q = {{{x0 * P - e, y0 * P - e}, {x1 * P + e, y0 * P - e}, {x1 * P + e, y1 * P + e}, {x0 * P - e, y1 * P + e}}};
  } else if (kind == 5) {
    for (FixedCorner& c : q) c = {static_cast<int32_t>(uniform(-8, w + 8) * P), static_cast<int32_t>(uniform(-8, h + 8) * P)};
  } else if (kind == 6) {
    // Concave (a corner pulled inside) or crossed (two corners swapped).
    const int32_t x0 = pick(w) * P, y0 = pick(h) * P, x1 = x0 + (8 + pick(w)) * P, y1 = y0 + (8 + pick(h)) * P;
    q = {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}};
    if (pick(2)) {
      q[1] = {(x0 + x1) / 2, (y0 + y1) / 2 + pick(3) * P};
    } else {
      std::swap(q[1], q[2]);
    }
  } else {
    // A point, a line, or a line traced back and forth.
    const FixedCorner a{pick(w * P), pick(h * P)};
    const FixedCorner b{a.x + pick(20 * P) - 10 * P, a.y + pick(20 * P) - 10 * P};
    const std::array<FixedCorner, 4> options[3] = {{{a, a, a, a}}, {{a, b, b, a}}, {{a, b, a, b}}};
    q = options[pick(3)];
  }
  return {rect, q};
}

TEST(CopyTrimming, PixelsGivenAsReplacedComeOutTheSameOverAnyBackground) {
  PathsGuard guard;
  raster::SetPaths(Paths::kSimple);
  std::mt19937 rng(77);
  const int32_t w = 61, h = 47;
  const Image src = Noise(40, 30, 5);
  int64_t given = 0;
  for (int n = 0; n < 1500; ++n) {
    const auto [rect, quad] = TrimTile(rng, w, h, 40, 30);
    for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
      Image dark(w, h), light(w, h), source = src;
      std::fill(light.bytes().begin(), light.bytes().end(), 255);
      raster::DrawRectToQuad(source.view(), rect, dark.view(), quad.data(), quality);
      raster::DrawRectToQuad(source.view(), rect, light.view(), quad.data(), quality);
      const raster::detail::ReplacedArea area =
          raster::detail::Replaced(raster::detail::Prepare(source.view(), rect, dark.view(), quad.data(), quality));
      for (int32_t y = 0; y < h; ++y) {
        raster::detail::Span spans[2];
        const int32_t count = raster::detail::ReplacedSpans(area, y, spans);
        for (int32_t k = 0; k < count; ++k) {
          ASSERT_TRUE(spans[k].begin >= 0 && spans[k].begin < spans[k].end && spans[k].end <= w) << "case " << n;
          ASSERT_TRUE(y >= area.rowBegin && y < area.rowEnd) << "case " << n;
          for (int32_t x = spans[k].begin; x < spans[k].end; ++x) {
            ASSERT_EQ(std::memcmp(dark.view().At(x, y), light.view().At(x, y), 4), 0)
                << "case " << n << " quality " << int(quality) << " pixel " << x << "," << y;
          }
          given += spans[k].end - spans[k].begin;
        }
      }
    }
  }
  EXPECT_GT(given, 100000);  // the spans are not trivially empty
}

TEST(CopyTrimming, WholePixelTilesGiveTheirInsideAndOddQuadsNothing) {
  Image src = Noise(16, 16, 3), dst(40, 30);
  auto rows = [&](const std::array<FixedCorner, 4>& q, Quality quality) {
    const raster::detail::ReplacedArea area =
        raster::detail::Replaced(raster::detail::Prepare(src.view(), {0, 0, 16, 16}, dst.view(), q.data(), quality));
    std::vector<std::vector<std::pair<int32_t, int32_t>>> spans(30);
    for (int32_t y = 0; y < 30; ++y) {
      raster::detail::Span s[2];
      for (int32_t k = 0, n = raster::detail::ReplacedSpans(area, y, s); k < n; ++k) spans[y].push_back({s[k].begin, s[k].end});
    }
    return spans;
  };
  // Pixels [4, 20) x [3, 13): those not on its border, surely.
  const std::array<FixedCorner, 4> square{{{4 * P, 3 * P}, {20 * P, 3 * P}, {20 * P, 13 * P}, {4 * P, 13 * P}}};
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    const auto spans = rows(square, quality);
    for (int32_t y = 0; y < 30; ++y) {
      int32_t covered = 0;
      for (auto [b, e] : spans[y]) {
        EXPECT_TRUE(b >= 4 && e <= 20 && y >= 3 && y < 13) << y;
        covered += e - b;
      }
      // Nearest leaves out the pixels the diagonal crosses.
      if (y >= 4 && y < 12) {
        EXPECT_GE(covered, quality == Quality::kSmooth ? 14 : 11) << y;
      }
    }
  }
  // Concave, crossed, flat, and the square's corners the other way round
  // (convex too, so it counts).
  const std::array<FixedCorner, 4> odd[] = {
      {{{4 * P, 3 * P}, {12 * P, 8 * P}, {20 * P, 13 * P}, {4 * P, 13 * P}}},
      {{{4 * P, 3 * P}, {20 * P, 13 * P}, {20 * P, 3 * P}, {4 * P, 13 * P}}},
      {{{4 * P, 3 * P}, {12 * P, 3 * P}, {20 * P, 3 * P}, {4 * P, 3 * P}}},
      {{{4 * P, 3 * P}, {30 * P, 3 * P}, {20 * P, 13 * P}, {12 * P, 5 * P}}}};
  for (const auto& q : odd) {
    for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
      for (const auto& row : rows(q, quality)) EXPECT_TRUE(row.empty());
    }
  }
  const std::array<FixedCorner, 4> reversed{{square[3], square[2], square[1], square[0]}};
  EXPECT_EQ(rows(reversed, Quality::kSmooth), rows(square, Quality::kSmooth));
}

// Calls between a few images: 0 is A, 1 is B, the others destinations.
struct Call {
  bool copy;
  int src, dst;
  PixelRect srcRect, dstRect;
  std::array<FixedCorner, 4> quad;
};

std::vector<Image> RunCalls(std::vector<Image> images, const std::vector<Call>& calls, Quality quality, Paths paths,
                            raster::RunOptions options) {
  raster::SetPaths(paths);
  raster::DrawList list;
  for (const Call& c : calls) {
    raster::ImageView src = images[static_cast<size_t>(c.src)].view(), dst = images[static_cast<size_t>(c.dst)].view();
    if (c.copy) {
      list.Copy(src, c.srcRect, dst, c.dstRect);
    } else {
      list.Draw(src, c.srcRect, dst, c.quad.data(), quality);
    }
  }
  list.Run(options);
  return images;
}

TEST(CopyTrimming, TrimmedFramesEqualThePlainPathByteForByte) {
  PathsGuard guard;
  const int32_t w = 97, h = 83;
  const std::vector<Image> images = {Noise(w, h, 1), Noise(60, 50, 2), Noise(w, h, 3), Noise(w, h, 4)};
  std::mt19937 rng(99);
  auto tiles = [&](std::vector<Call>& calls, int dst, int count) {
    for (int i = 0; i < count; ++i) {
      const auto [rect, quad] = TrimTile(rng, w, h, 60, 50);
      calls.push_back({false, 1, dst, rect, {}, quad});
    }
  };
  const PixelRect whole{0, 0, w, h};
  struct Scenario {
    const char* name;
    std::vector<Call> calls;
  };
  std::vector<Scenario> scenarios;
  for (int n = 0; n < 6; ++n) {
    Scenario s{"a copy, then tiles", {{true, 0, 2, whole, whole, {}}}};
    tiles(s.calls, 2, 30);
    scenarios.push_back(std::move(s));
  }
  {
    // The copy reaches only part of the destination, shifted, and partly
    // outside both images.
    Scenario s{"a shifted partial copy", {{true, 0, 2, {9, -4, 70, 60}, {-6, 20, 80, 100}, {}}}};
    tiles(s.calls, 2, 30);
    scenarios.push_back(std::move(s));
  }
  {
    // Tiles over one of two copies, and over the other only after a
    // second, shifted copy into it.
    Scenario s{"two destinations", {{true, 0, 2, whole, whole, {}}, {true, 0, 3, whole, whole, {}}}};
    tiles(s.calls, 3, 20);
    s.calls.push_back({true, 0, 2, {10, 10, 60, 60}, {20, 15, 90, 70}, {}});
    tiles(s.calls, 2, 20);
    scenarios.push_back(std::move(s));
  }
  {
    Scenario s{"draws before the copy", {}};
    tiles(s.calls, 2, 15);
    s.calls.push_back({true, 0, 2, whole, whole, {}});
    tiles(s.calls, 2, 15);
    s.calls.push_back({true, 0, 2, {0, 0, 50, 83}, {40, 0, 90, 83}, {}});
    scenarios.push_back(std::move(s));
  }
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const Scenario& s : scenarios) {
    for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
      const std::vector<Image> plain = RunCalls(images, s.calls, quality, Paths::kSimple, {1, 0});
      EXPECT_EQ(plain[0].bytes(), images[0].bytes());
      for (Paths paths : {Paths::kSpans, Paths::kSimd}) {
        for (auto [threads, band] : {std::pair<int, int>{1, 0}, {3, 1}, {all, 7}, {all, 0}}) {
          // Under every draw, however narrow.
          const std::vector<Image> fast = RunCalls(images, s.calls, quality, paths, {threads, band, 0});
          for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(fast[i].bytes(), plain[i].bytes()) << s.name << " image " << i << " quality " << int(quality)
                                                         << " paths " << int(paths) << " threads " << threads;
          }
        }
      }
    }
  }
}

TEST(CopyTrimming, WideTilesTrimAsRunByDefault) {
  // Tiles wide enough to trim under with the default options, turned and
  // at sub-pixel places, over a copy: the same bytes as the plain path.
  PathsGuard guard;
  const int32_t w = 640, h = 90;
  const std::vector<Image> images = {Noise(w, h, 5), Noise(320, 80, 6), Image(w, h)};
  std::vector<Call> calls = {{true, 0, 2, {0, 0, w, h}, {0, 0, w, h}, {}}};
  for (int i = 0; i < 4; ++i) {
    const double angles[4] = {0.05, 0.3, 2.9, 3.3};
    const double angle = angles[i], cx = 150.3 + 113.9 * i, cy = 30.6 + 10.3 * i, hw = 140, hh = 38;
    const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
    std::array<FixedCorner, 4> q;
    for (int k = 0; k < 4; ++k) {
      q[static_cast<size_t>(k)] = {static_cast<int32_t>((cx + corners[k][0] * std::cos(angle) - corners[k][1] * std::sin(angle)) * P),
                                   static_cast<int32_t>((cy + corners[k][0] * std::sin(angle) + corners[k][1] * std::cos(angle)) * P)};
    }
    calls.push_back({false, 1, 2, {10 * i, 0, 10 * i + 280, 76}, {}, q});
  }
  for (Quality quality : {Quality::kNearest, Quality::kSmooth}) {
    const std::vector<Image> plain = RunCalls(images, calls, quality, Paths::kSimple, {});
    for (Paths paths : {Paths::kSpans, Paths::kSimd}) {
      for (int band : {0, 3}) {
        EXPECT_EQ(RunCalls(images, calls, quality, paths, {0, band}).at(2).bytes(), plain[2].bytes())
            << "quality " << int(quality) << " paths " << int(paths) << " band " << band;
      }
    }
  }
}

}  // namespace
