// The quad geometry and the spiral placement, pinned to exact numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "render/arithmetic.h"
#include "render/place_tile.h"
#include "render/quad_geometry.h"
#include "test_support.h"

namespace {

constexpr int32_t P = 65536;  // one pixel in 16.16

std::string Show(const Quad& q) {
  std::string s;
  for (const FixedPoint& p : q.corner) s += "(v " + std::to_string(p.v) + ", h " + std::to_string(p.h) + ") ";
  return s;
}

TEST(QuadCentroid, DividesTowardZeroNotByShifting) {
  FixedPoint out;
  QuadCentroid(Quad{{{-5, 0}, {0, 0}, {0, 0}, {0, 0}}}, &out);
  EXPECT_EQ(out.v, -1);
  QuadCentroid(QuadOf(RECT{0, 0, 4, 2}), &out);
  EXPECT_EQ(out.v, 65536);
  EXPECT_EQ(out.h, 131072);
}

TEST(QuadCentroid, SumsWrapInThirtyTwoBits) {
  // Coordinates beyond the data model: the sums wrap, as 32-bit sums do.
  FixedPoint out;
  QuadCentroid(Quad{{{INT32_MAX, 0}, {INT32_MAX, 0}, {0, 0}, {0, 0}}}, &out);
  EXPECT_EQ(out.v, 0);  // 2 * INT32_MAX wraps to -2, and -2 / 4 is 0
}

TEST(PolarAngle, BearingsClockwiseFromUp) {
  struct Case {
    FixedPoint to;
    uint8_t doubleH, doubleV;
    double bearing;
  };
  const Case cases[] = {
      {{-65536, 0}, 0, 0, 0.0},
      {{0, 65536}, 0, 0, 1.5707963267948966},
      {{65536, 0}, 0, 0, 3.141592653589793},
      {{0, -65536}, 0, 0, 4.712388873205104},
      {{65536, 65536}, 0, 0, 2.356194490192345},
      {{-65536, -65536}, 0, 0, 5.497787036602552},
      {{0, 0}, 0, 0, 0.0},
      {{65536, 65536}, 0, 1, 2.677945044588987},
      {{65536, 65536}, 1, 0, 2.0344439357957027},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolarAngle({0, 0}, c.to, c.doubleH, c.doubleV), c.bearing)
        << "to (v " << c.to.v << ", h " << c.to.h << ") doubleH " << int(c.doubleH) << " doubleV " << int(c.doubleV);
  }
}

TEST(VectorLength, IsTheEuclideanLength) {
  EXPECT_EQ(VectorLength(240.0, 160.0) / 2, 144.22205101855957);
  EXPECT_EQ(VectorLength(3.0, 4.0), 5.0);
}

TEST(RotateQuad, TurnsAndShrinksAboutTheCentroid) {
  Quad q = QuadOf(RECT{0, 0, 4, 2});
  RotateQuad(&q, 0.3, 1, 2, 0, 0);
  EXPECT_EQ(q, (Quad{{{14865, 78147}, {53599, 203364}, {116207, 183997}, {77473, 58780}}})) << Show(q);

  // Full size, no turn: the left-hand corners come back short, their bearings
  // being measured back from a constant a little less than 2 pi.
  q = QuadOf(RECT{0, 0, 4, 2});
  RotateQuad(&q, 0.0, 1, 1, 0, 0);
  EXPECT_EQ(q.corner[0], (FixedPoint{1, 0})) << Show(q);
  EXPECT_EQ(q.corner[3], (FixedPoint{131072, 1})) << Show(q);

  // Progress 0 puts every corner on the centroid, whatever the angle.
  for (double angle : {0.0, 1.0, -7.5}) {
    q = QuadOf(RECT{0, 0, 4, 2});
    RotateQuad(&q, angle, 0, 5, 0, 0);
    for (const FixedPoint& p : q.corner) EXPECT_EQ(p, (FixedPoint{65536, 131072})) << angle;
  }

  // A quad whose corners coincide stays as it is.
  q = Quad{{{7, 9}, {7, 9}, {7, 9}, {7, 9}}};
  RotateQuad(&q, 2.0, 1, 3, 1, 0);
  for (const FixedPoint& p : q.corner) EXPECT_EQ(p, (FixedPoint{7, 9}));
}

// PlaceTile on a 640 x 480 destination, centre (v 240, h 320), unless the
// case says otherwise.
struct PlaceCase {
  const char* what;
  RECT tile;
  FixedPoint centre;
  double theta;
  int32_t rate, part, total;
  uint8_t doubleH, doubleV;
  Quad expected;
};

const FixedPoint kCentre640 = {15728640, 20971520};

const PlaceCase kPlaceCases[] = {
    {"half way, turned upside down", {0, 0, 160, 160}, kCentre640, 3.1415926, 100, 30, 60, 0, 0,
     {{{23592957, 31457280}, {23592957, 26214400}, {18350078, 26214401}, {18350078, 31457279}}}},
    {"last frame at rate 50", {0, 0, 160, 160}, kCentre640, 6.2831852, 50, 60, 60, 0, 0,
     {{{10485763, 10485758}, {10485763, -2}, {4, -1}, {4, 10485757}}}},
    {"rate -100 keeps tiles joined: left", {0, 0, 160, 160}, kCentre640, 4.7123889000000005, -100, 45, 60, 0, 0,
     {{{31457281, 9175044}, {23592962, 9175043}, {23592961, 17039362}, {31457280, 17039363}}}},
    {"rate -100 keeps tiles joined: right", {160, 0, 320, 160}, kCentre640, 4.7123889000000005, -100, 45, 60, 0, 0,
     {{{23592961, 9175042}, {15728642, 9175041}, {15728641, 17039360}, {23592960, 17039361}}}},
    {"doubled vertical axis", {0, 0, 160, 80}, {7864320, 20971520}, 4.7123889000000005, -100, 45, 60, 0, 1,
     {{{15728640, 9175044}, {11796481, 9175043}, {11796480, 17039362}, {15728639, 17039363}}}},
    {"progress 0 collapses onto the centre", {0, 0, 160, 160}, kCentre640, 0.0, 100, 0, 60, 0, 0,
     {{kCentre640, kCentre640, kCentre640, kCentre640}}},
};

TEST(PlaceTile, CarriesTilesAlongTheSpiral) {
  for (const PlaceCase& c : kPlaceCases) {
    Quad q = QuadOf(c.tile);
    PlaceTile(&q, c.centre, c.theta, c.rate, c.part, c.total, c.doubleH, c.doubleV);
    EXPECT_EQ(q, c.expected) << c.what << ": " << Show(q);
  }
}

TEST(PlaceTile, NewCentroidOfTheExamples) {
  // The centroid's new place N, read back as the moved quad's centroid is not
  // N (the spun quad is off by truncation); N is where the untouched
  // centroid lands with the quad shrunk to nothing but its centre.
  struct Case {
    RECT tile;
    FixedPoint centre;
    double theta;
    int32_t rate, part, total;
    uint8_t doubleV;
    FixedPoint n;
  };
  const Case cases[] = {
      {{0, 0, 160, 160}, kCentre640, 3.1415926, 100, 30, 60, 0, {20971518, 28835840}},
      {{0, 0, 160, 160}, kCentre640, 6.2831852, 50, 60, 60, 0, {5242884, 5242878}},
      {{0, 0, 160, 80}, {7864320, 20971520}, 4.7123889000000005, -100, 45, 60, 1, {13762560, 13107203}},
      {{0, 0, 160, 80}, {7864320, 20971520}, 4.7123889000000005, -100, 45, 60, 0, {19660800, 17039363}},
  };
  for (const Case& c : cases) {
    // A point quad at the tile's centroid: RotateQuad leaves it alone, so
    // PlaceTile moves it to N exactly.
    const FixedPoint m = {(c.tile.top + c.tile.bottom) * P / 2, (c.tile.left + c.tile.right) * P / 2};
    Quad q{{m, m, m, m}};
    PlaceTile(&q, c.centre, c.theta, c.rate, c.part, c.total, 0, c.doubleV);
    EXPECT_EQ(q.corner[0], c.n) << "tile " << c.tile.left << "," << c.tile.top << " doubleV " << int(c.doubleV);
  }
}

TEST(PlaceTile, TileOnTheFrameCentreOnlyShrinksAndSpins) {
  // Centroid (v 240, h 320) is the frame centre: it stays there.
  Quad q = QuadOf(RECT{240, 160, 400, 320});
  PlaceTile(&q, kCentre640, 3.1415926, 100, 30, 60, 0, 0);
  FixedPoint m;
  QuadCentroid(q, &m);
  EXPECT_NEAR(m.v, kCentre640.v, 2);
  EXPECT_NEAR(m.h, kCentre640.h, 2);
  Quad spun = QuadOf(RECT{240, 160, 400, 320});
  RotateQuad(&spun, -3.1415926, 30, 60, 0, 0);
  EXPECT_EQ(q, spun) << Show(q);
}

TEST(Arithmetic, TruncationIsDefinedEverywhere) {
  struct Case {
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {2147483647.9, INT32_MAX},
      {2147483648.0, INT32_MAX},
      {1e300, INT32_MAX},
      {INFINITY, INT32_MAX},
      {-2147483648.9, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {-INFINITY, INT32_MIN},
      {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncToCoordinate(c.value), c.expected) << c.value;
}

TEST(Arithmetic, TotalZeroCountsAsTheStart) {
  EXPECT_EQ(ProgressFraction(5, 0), 0.0);
  EXPECT_EQ(ProgressFraction(0, 0), 0.0);
  EXPECT_EQ(ProgressFraction(-3, -6), 0.5);
  // The geometry follows: at total 0 every corner lands on the centre.
  Quad q = QuadOf(RECT{0, 0, 160, 160});
  PlaceTile(&q, kCentre640, 0.0, 100, 7, 0, 0, 0);
  for (const FixedPoint& p : q.corner) EXPECT_EQ(p, kCentre640);
}

TEST(PlaceTile, ProgressFarBeyondTheEndSaturatesInsteadOfOverflowing) {
  // part / total = 2^31 - 1: the distances run far outside 32 bits. Each
  // conversion saturates and the sums wrap, so the result is defined (and
  // the sanitizer build proves no undefined behaviour on the way).
  Quad q = QuadOf(RECT{0, 0, 160, 160});
  PlaceTile(&q, kCentre640, 1.0, 100, INT32_MAX, 1, 0, 0);
  Quad again = QuadOf(RECT{0, 0, 160, 160});
  PlaceTile(&again, kCentre640, 1.0, 100, INT32_MAX, 1, 0, 0);
  EXPECT_EQ(q, again);
  Quad extreme = Quad{{{INT32_MIN, INT32_MIN}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN}}};
  PlaceTile(&extreme, {INT32_MIN, INT32_MAX}, 3.0, -500, -7, 3, 1, 0);
}

}  // namespace
