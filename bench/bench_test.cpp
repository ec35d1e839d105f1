// The measuring tools must be right before their numbers mean anything: the
// supersampled reference, the error statistics, the peers' mapping and the
// banding helpers.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/peers.h"
#include "bench/reference.h"
#include "bench/workload.h"

namespace bench {
namespace {

// One pixel in 16.16 fixed point, the unit of a Tile's corners: 20.3 pixels is stored as 1330381,
// the nearest whole number to 20.3 * 65536.
constexpr int32_t P = 65536;

// Alpha is set to 255 throughout, so blending inside the renderers can't change the expected
// colours.
void Fill(raster::Image& image, uint8_t r, uint8_t g, uint8_t b) {
  raster::ImageView v = image.view();
  for (int32_t y = 0; y < v.height; ++y)
    for (int32_t x = 0; x < v.width; ++x) {
      uint8_t* p = v.At(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
}

// A tile of the whole rectangle drawn onto the parallelogram with corner 0
// at (x, y) and the rectangle's axes scaled by s and turned by angle.
Tile Turned(int32_t left, int32_t top, int32_t right, int32_t bottom, double x, double y, double s, double angle) {
  Tile t{left, top, right, bottom, {}, {}};
  const double w = (right - left) * s, h = (bottom - top) * s, c = std::cos(angle), n = std::sin(angle);
  // Corners go round the rectangle: 0 at the origin, 1 along its width, 2 opposite, 3 along its
  // height. Each offset is (w, h) turned by the angle, with y growing downwards. For a 10 x 10
  // rectangle at s = 1.9 and angle 0 they are (0,0), (19,0), (19,19) and (0,19).
  const double dx[4] = {0, w * c, w * c - h * n, -h * n}, dy[4] = {0, w * n, w * n + h * c, h * c};
  for (int k = 0; k < 4; ++k) {
    // Rounds to the nearest 1/65536 pixel. An int32_t holds coordinates only below 32768 pixels;
    // the farthest one in these tests, about 9000, becomes some 590 million and fits.
    t.x[k] = static_cast<int32_t>(std::lround((x + dx[k]) * P));
    t.y[k] = static_cast<int32_t>(std::lround((y + dy[k]) * P));
  }
  return t;
}

// Area of the convex polygon (xs, ys) inside the unit pixel at (px, py),
// by clipping against the pixel's four sides.
double CoveredArea(std::vector<std::pair<double, double>> poly, int px, int py) {
  // Keeps the part of poly on one side of a line and stores it back, so that the four calls below
  // each cut what the one before left. A polygon wholly outside becomes empty and stays so: the
  // loop then doesn't run, and the modulo by size zero is never evaluated.
  auto clip = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const auto a = poly[i], b = poly[(i + 1) % poly.size()];
      if (inside(a)) out.push_back(a);
      // An edge adds its crossing point only when its ends lie on different sides. They then
      // differ in the coordinate being clipped, which keeps the divisions in atX and atY from
      // dividing by zero.
      if (inside(a) != inside(b)) out.push_back(cross(a, b));
    }
    poly = out;
  };
  auto atX = [](double x) {
    return [x](std::pair<double, double> a, std::pair<double, double> b) {
      return std::make_pair(x, a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first));
    };
  };
  auto atY = [](double y) {
    return [y](std::pair<double, double> a, std::pair<double, double> b) {
      return std::make_pair(a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second), y);
    };
  };
  clip([&](auto p) { return p.first >= px; }, atX(px));
  clip([&](auto p) { return p.first <= px + 1; }, atX(px + 1));
  clip([&](auto p) { return p.second >= py; }, atY(py));
  clip([&](auto p) { return p.second <= py + 1; }, atY(py + 1));
  double area = 0;
  // Shoelace formula: the cross products of neighbouring corners add up to twice the signed area.
  // The sign depends on which way round the corners go, hence the fabs. A whole pixel sums to 2
  // and gives 1; an empty polygon gives 0.
  for (size_t i = 0; i < poly.size(); ++i) {
    const auto a = poly[i], b = poly[(i + 1) % poly.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

TEST(Reference, TileAtHomeReproducesTheSourceExactly) {
  raster::Image a = MakeImage(Texture::kBackground, 37, 23), b = MakeImage(Texture::kFine, 37, 23), out(37, 23);
  const std::vector<Tile> tiles{Turned(0, 0, 37, 23, 0, 0, 1, 0)};
  RenderReference(a.view(), b.view(), tiles, out.view(), 3);
  EXPECT_EQ(out.bytes(), b.bytes());
}

// At 16 bits too, all 65536 levels kept (a picture made at 16 bits has
// channels no 8-bit one has).
TEST(Reference, TileAtHomeReproducesTheSixteenBitSourceExactly) {
  raster::Image16 a = MakeImage16(Texture::kBackground, 37, 23), b = MakeImage16(Texture::kPhoto, 37, 23), out(37, 23);
  // Widening an 8-bit value v to v * 257 gives only multiples of 257. Without a channel in
  // between, a renderer that dropped to 8 bits on the way could still pass.
  ASSERT_TRUE(std::any_of(b.channels().begin(), b.channels().end(), [](uint16_t c) { return c % 257 != 0; }));
  RenderReference(a.view(), b.view(), {Turned(0, 0, 37, 23, 0, 0, 1, 0)}, out.view(), 3);
  EXPECT_EQ(out.channels(), b.channels());
}

TEST(Reference, EdgePixelsTakeTheirCoveredAreaAtAnyAngle) {
  for (double angle : {0.1, 0.5236, 0.7854, 1.2, 2.9}) {
    SCOPED_TRACE(angle);
    raster::Image a(40, 40), b(10, 10), out(40, 40);
    // White over black turns coverage into a level: a pixel half covered should read about 127.5
    // in each colour channel.
    Fill(a, 0, 0, 0);
    Fill(b, 255, 255, 255);
    // A square of 19 pixels a side. At angle 2.9 its far corner lands near (-2.7, -7.2), so that
    // clipping at the frame's top and left edges is tested too.
    const Tile t = Turned(0, 0, 10, 10, 20.3, 6.7, 1.9, angle);
    RenderReference(a.view(), b.view(), {t}, out.view(), 2);
    std::vector<std::pair<double, double>> quad;
    // Taken back from the rounded corners, so that the expected area belongs to exactly the shape
    // that was drawn.
    for (int k = 0; k < 4; ++k) quad.emplace_back(t.x[k] / double{P}, t.y[k] / double{P});
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const double expected = 255 * CoveredArea(quad, x, y);
        // Allows a sixteenth of a pixel's area, about 16 levels, since supersampling estimates the
        // coverage that CoveredArea computes exactly.
        ASSERT_NEAR(out.view().At(x, y)[0], expected, 255.0 / 16) << x << "," << y;
      }
  }
}

TEST(Reference, LaterTilesCoverEarlierOnesAndResultIgnoresThreadCount) {
  raster::Image a(30, 30), b(20, 10), one(30, 30), many(30, 30);
  Fill(a, 0, 0, 0);
  Fill(b, 200, 0, 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 10; x < 20; ++x) b.view().At(x, y)[1] = 90;  // the right half green too
  const std::vector<Tile> tiles{Turned(0, 0, 10, 10, 5, 5, 1.5, 0.3), Turned(10, 0, 20, 10, 8, 8, 1.2, -0.4)};
  RenderReference(a.view(), b.view(), tiles, one.view(), 1);
  RenderReference(a.view(), b.view(), tiles, many.view(), 7);
  EXPECT_EQ(one.bytes(), many.bytes());
  // (14, 14) lies well inside both tiles: the second one shows.
  const uint8_t* p = one.view().At(14, 14);
  // Red is 200 in both tiles and 0 in A, so it shows only that a tile covers the pixel. Green
  // tells which one: 90 from the second, 0 from the first.
  EXPECT_EQ(p[0], 200);
  EXPECT_EQ(p[1], 90);
}

TEST(CompareFrames, MeanAndPercentilePerChannel) {
  raster::Image f(100, 10), r(100, 10);
  // Red: 10 of 1000 pixels off by 50 (1 %), so the 99.9th percentile is 50;
  // green: one pixel off by 200 (0.1 %), within the percentile.
  f.view().At(3, 4)[1] = 200;
  for (int x = 0; x < 10; ++x) f.view().At(x, 0)[0] = 50;
  const ErrorStats s = CompareFrames(f.view(), r.view());
  // 10 pixels * 50 / 1000 = 0.5 for red, and 200 / 1000 = 0.2 for green.
  EXPECT_DOUBLE_EQ(s.mean[0], 0.5);
  EXPECT_DOUBLE_EQ(s.mean[1], 0.2);
  EXPECT_DOUBLE_EQ(s.mean[2], 0);
  EXPECT_EQ(s.p999[0], 50);
  EXPECT_EQ(s.p999[1], 0);
  EXPECT_EQ(s.p999[2], 0);
}

// At 16 bits errors reach 65535 levels.
TEST(CompareFrames, SixteenBitErrorsInSixteenBitLevels) {
  raster::Image16 f(100, 10), r(100, 10);
  f.view().At(3, 4)[1] = 60000;
  for (int x = 0; x < 10; ++x) f.view().At(x, 0)[0] = 5000;
  const ErrorStats s = CompareFrames(f.view(), r.view());
  // 10 * 5000 / 1000 = 50, and 60000 / 1000 = 60.
  EXPECT_DOUBLE_EQ(s.mean[0], 50);
  EXPECT_DOUBLE_EQ(s.mean[1], 60);
  EXPECT_EQ(s.p999[0], 5000);
  EXPECT_EQ(s.p999[1], 0);
}

// On whole-pixel translations every sampler is exact: a check that the
// peers' transforms put pixel centres where the reference does.
TEST(Peers, WholePixelTranslationMatchesTheReference) {
  raster::Image a = MakeImage(Texture::kBackground, 48, 32), b = MakeImage(Texture::kFine, 48, 32);
  raster::Image reference(48, 32), frame(48, 32);
  const std::vector<Tile> tiles{Turned(4, 2, 20, 14, 25, 11, 1, 0), Turned(0, 16, 12, 30, 3, 15, 1, 0)};
  RenderReference(a.view(), b.view(), tiles, reference.view(), 1);
  for (Peer peer : {Peer::kPixmanBilinear, Peer::kPixmanNearest, Peer::kOpenCvNearest}) {
    for (int bands : {1, 5}) {
      SCOPED_TRACE(std::string(PeerName(peer)) + " in " + std::to_string(bands) + " bands");
      // Cleared each time, so that the frame left by the previous peer or band count can't pass
      // for this one's.
      std::fill(frame.bytes().begin(), frame.bytes().end(), 0);
      PeerFrame(peer, tiles, a.view(), b.view(), frame.view(), bands).Draw();
      EXPECT_EQ(frame.bytes(), reference.bytes());
    }
  }
}

TEST(Peers, FlatAndEmptyTilesDrawNothing) {
  raster::Image a = MakeImage(Texture::kBackground, 16, 16), b = MakeImage(Texture::kFine, 16, 16), frame(16, 16);
  // The first is scaled to a single point, the second has a source rectangle of no width, and the
  // third lies far outside the frame. The copy of A must still be made.
  const std::vector<Tile> tiles{Turned(0, 0, 8, 8, 5, 5, 0, 0.4), Turned(3, 3, 3, 9, 2, 2, 1, 0.2),
                                Turned(0, 0, 8, 8, -400, 9000, 1, 0.3)};
  for (Peer peer : {Peer::kPixmanBilinear, Peer::kPixmanNearest, Peer::kOpenCvLinear, Peer::kOpenCvNearest}) {
    SCOPED_TRACE(PeerName(peer));
    PeerFrame(peer, tiles, a.view(), b.view(), frame.view(), 3).Draw();
    EXPECT_EQ(frame.bytes(), a.bytes());
  }
}

TEST(Bands, SplitRowsCoversEveryRowOnce) {
  // 7 rows in 15 bands forces some bands to be empty, and 100 rows don't divide evenly by 7.
  for (auto [height, count] : {std::pair{1080, 15}, {7, 15}, {1, 1}, {100, 7}}) {
    const std::vector<Band> bands = SplitRows(height, count);
    ASSERT_EQ(bands.size(), static_cast<size_t>(count));
    EXPECT_EQ(bands.front().top, 0);
    EXPECT_EQ(bands.back().bottom, height);
    for (size_t i = 1; i < bands.size(); ++i) EXPECT_EQ(bands[i].top, bands[i - 1].bottom);
  }
}

TEST(Bands, PoolRunsEveryIndexOnceEachTime) {
  ThreadPool pool(6);
  for (int round = 0; round < 200; ++round) {
    const int count = 1 + round % 13;  // fewer and more indices than threads
    // Lives for one round only, so Run must not return before its last call has finished; a late
    // one would write to freed memory.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    pool.Run(count, [&](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
    for (int i = 0; i < count; ++i) ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << round << ": " << i;
  }
}

TEST(BusyThreads, PinnedOnesRunOnCpusOfTheMaskAndStopWhenDestroyed) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  for (bool pinned : {false, true}) {
    // Made inside the loop, so that the unpinned threads are gone before the pinned ones start.
    BusyThreads busy(3, pinned);
    ASSERT_EQ(busy.cpus().size(), 3u);
    for (int cpu : busy.cpus()) {
      if (pinned) {
        EXPECT_TRUE(cpu >= 0 && CPU_ISSET(cpu, &set)) << cpu;
      } else {
        EXPECT_EQ(cpu, -1);
      }
    }
    // On a single CPU the threads have to share it. With two CPUs the third thread must double up,
    // so only the first two are compared.
    if (pinned && CPU_COUNT(&set) >= 2) {
      EXPECT_NE(busy.cpus()[0], busy.cpus()[1]);
    }
  }  // each destructor returns: the threads saw their stop
}

TEST(Workloads, RecordsTheTilesOfFramesDrawnOverA) {
  const auto module = LoadModule(TARVO_MODULE_PATH);
  // The fields are width, height, columns, rows, rate, part and total: frame 30 of 60 in a 4 x 3
  // grid, hence 12 tiles.
  const std::vector<Tile> tiles = RecordTiles(*module, {320, 240, 4, 3, 100, 30, 60});
  ASSERT_EQ(tiles.size(), 12u);
  EXPECT_EQ(tiles[0].left, 0);
  EXPECT_EQ(tiles[0].top, 0);
  EXPECT_TRUE(RecordTiles(*module, {320, 240, 4, 3, 100, 0, 60}).empty());  // the first frame is A
  EXPECT_THROW(RecordTiles(*module, {320, 240, 4, 3, 100, 60, 60}), std::runtime_error);  // B, not over A
}

}  // namespace
}  // namespace bench
