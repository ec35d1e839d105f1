#include "raster/draw_rect_to_quad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/prepared_draw.h"

namespace raster {
namespace {

Paths Fastest() { return detail::VectorKernels() != nullptr ? Paths::kSimd : Paths::kSpans; }

Paths FromEnvironment() {
  const char* value = std::getenv("TARVO_RASTER_PATHS");
  if (value != nullptr && std::strcmp(value, "simple") == 0) return Paths::kSimple;
  if (value != nullptr && std::strcmp(value, "spans") == 0) return Paths::kSpans;
  return Fastest();
}

std::atomic<Paths>& PathSetting() {
  static std::atomic<Paths> paths{FromEnvironment()};
  return paths;
}

// The quad's two triangles, as corner indices.
constexpr int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};

// How far (in 16.16 units, each way) corner 3 may lie from 0 + 2 - 1 for the
// quad to count as a parallelogram.
constexpr int64_t kParallelogramSlack = 4;

// The way every corner of the quad turns, exactly: +1 or -1 for a strictly
// convex quad, else 0.
int32_t Turn(const FixedCorner quad[4]) {
  int32_t sign = 0;
  for (int i = 0; i < 4; ++i) {
    const FixedCorner &a = quad[i], &b = quad[(i + 1) % 4], &c = quad[(i + 2) % 4];
    const __int128 turn = __int128{int64_t{b.x} - a.x} * (int64_t{c.y} - b.y) - __int128{int64_t{b.y} - a.y} * (int64_t{c.x} - b.x);
    const int32_t s = turn > 0 ? 1 : turn < 0 ? -1 : 0;
    if (s == 0 || (sign != 0 && s != sign)) return 0;
    sign = s;
  }
  return sign;
}

// The nearest sampler's edge from a to b.
detail::NearestEdge EdgeOf(const FixedCorner& a, const FixedCorner& b) {
  detail::NearestEdge edge;
  edge.ax = a.x, edge.ay = a.y, edge.dx = int64_t{b.x} - a.x, edge.dy = int64_t{b.y} - a.y;
  edge.slope = edge.dy != 0 ? double(edge.dx) / double(edge.dy) : 0.0;
  return edge;
}

// How many levels a rectangle of this size has, down to 1 x 1.
int32_t LevelCount(int32_t width, int32_t height) {
  int32_t count = 1;
  while (width > 1 || height > 1) {
    width = (width + 1) / 2, height = (height + 1) / 2;
    ++count;
  }
  return count;
}

// The affine inverse maps of the quad's triangles (0, 1, 2) and (0, 2, 3),
// from d.corner to the matching corners of the rectangle, relative to
// level 0's top-left.
void InverseMaps(detail::PreparedDraw& d, PixelRect rect) {
  const double l = double(rect.left) - d.sLeft, t = double(rect.top) - d.sTop;
  const double r = double(rect.right) - d.sLeft, b = double(rect.bottom) - d.sTop;
  const double s[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
  for (int k = 0; k < 2; ++k) {
    detail::TriangleMap& m = d.maps[k];
    const double* p0 = d.corner[kTriangles[k][0]];
    const double* p1 = d.corner[kTriangles[k][1]];
    const double* p2 = d.corner[kTriangles[k][2]];
    const double e1x = p1[0] - p0[0], e1y = p1[1] - p0[1], e2x = p2[0] - p0[0], e2y = p2[1] - p0[1];
    const double det = e1x * e2y - e2x * e1y;
    const double* s0 = s[kTriangles[k][0]];
    const double* s1 = s[kTriangles[k][1]];
    const double* s2 = s[kTriangles[k][2]];
    const double f1x = s1[0] - s0[0], f1y = s1[1] - s0[1], f2x = s2[0] - s0[0], f2y = s2[1] - s0[1];
    if (!(det != 0.0)) continue;
    m.dudx = (f1x * e2y - f2x * e1y) / det, m.dudy = (f2x * e1x - f1x * e2x) / det;
    m.dvdx = (f1y * e2y - f2y * e1y) / det, m.dvdy = (f2y * e1x - f1y * e2x) / det;
    m.valid = std::isfinite(m.dudx) && std::isfinite(m.dudy) && std::isfinite(m.dvdx) &&
              std::isfinite(m.dvdy);
    if (!m.valid) continue;
    // Positions are measured from corner 0 and its source point, so that
    // rows far from the image's origin lose no precision.
    m.cu = s0[0], m.cv = s0[1];
    m.stepU = detail::ToFixed(m.dudx, detail::kStepLimit), m.stepV = detail::ToFixed(m.dvdx, detail::kStepLimit);
    // Rows are drawn downwards, and a turned row's source reads defeat the
    // processor's own prefetching: the kernels ask early for what the same
    // pixel a few rows down will read.
    constexpr double kAheadRows = 4;
    m.aheadU = detail::ToFixed(m.dudy * kAheadRows, detail::kStepLimit);
    m.aheadV = detail::ToFixed(m.dvdy * kAheadRows, detail::kStepLimit);
  }
  // A tile turned and scaled as a whole arrives as a parallelogram whose
  // corners were rounded to 16.16 one by one, so corner 3 misses
  // 0 + 2 - 1 by a unit or two. Such a quad is one affine map: the second
  // triangle samples through the first's, which leaves no seam along the
  // diagonal and lets a row be drawn as one run.
  const FixedCorner* q = d.quad;
  const int64_t offX = int64_t{q[0].x} + q[2].x - q[1].x - q[3].x, offY = int64_t{q[0].y} + q[2].y - q[1].y - q[3].y;
  d.oneMap = d.maps[0].valid && std::abs(offX) <= kParallelogramSlack && std::abs(offY) <= kParallelogramSlack;
  if (d.oneMap) static_cast<detail::AffineMap&>(d.maps[1]) = d.maps[0];
}

void PrepareNearest(detail::PreparedDraw& d, PixelRect rect) {
  int64_t minX = d.quad[0].x, maxX = minX, minY = d.quad[0].y, maxY = minY;
  for (int i = 0; i < 4; ++i) {
    minX = std::min<int64_t>(minX, d.quad[i].x), maxX = std::max<int64_t>(maxX, d.quad[i].x);
    minY = std::min<int64_t>(minY, d.quad[i].y), maxY = std::max<int64_t>(maxY, d.quad[i].y);
  }
  // Pixels whose centres p * 65536 + 32768 lie in [min, max], clipped to
  // the destination (>> floors).
  auto first = [](int64_t lo) { return (lo - kFixedHalf + kFixedOne - 1) >> kFixedShift; };
  auto end = [](int64_t hi) { return ((hi - kFixedHalf) >> kFixedShift) + 1; };
  d.x0 = static_cast<int32_t>(std::clamp<int64_t>(first(minX), 0, d.dst.width));
  d.x1 = static_cast<int32_t>(std::clamp<int64_t>(end(maxX), 0, d.dst.width));
  d.y0 = static_cast<int32_t>(std::clamp<int64_t>(first(minY), 0, d.dst.height));
  d.y1 = static_cast<int32_t>(std::clamp<int64_t>(end(maxY), 0, d.dst.height));
  InverseMaps(d, rect);
  for (int k = 0; k < 2; ++k) {
    detail::NearestTriangle& tri = d.halves[k];
    const FixedCorner* p[3] = {&d.quad[kTriangles[k][0]], &d.quad[kTriangles[k][1]], &d.quad[kTriangles[k][2]]};
    const __int128 area = __int128{int64_t{p[1]->x} - p[0]->x} * (int64_t{p[2]->y} - p[0]->y) -
                          __int128{int64_t{p[1]->y} - p[0]->y} * (int64_t{p[2]->x} - p[0]->x);
    tri.drawn = area != 0 && d.maps[k].valid;
    // Pixel centres tested lie within 1.5 pixels of the quad's box.
    tri.narrow = maxX - minX < (int64_t{1} << 29) && maxY - minY < (int64_t{1} << 29);
    if (area < 0) std::swap(p[1], p[2]);  // turned so that inside is positive
    for (int e = 0; e < 3; ++e) tri.edges[e] = EdgeOf(*p[e], *p[(e + 1) % 3]);
  }
  d.empty = !d.halves[0].drawn && !d.halves[1].drawn;
  // With one map for both triangles, a strictly convex quad draws exactly
  // the centres inside or on its four edges: the triangles meet along the
  // diagonal, which lies inside it.
  d.whole.convex = d.oneMap && d.turn != 0 && d.halves[0].drawn && d.halves[1].drawn;
  for (int e = 0; d.whole.convex && e < 4; ++e) {
    const int a = d.turn > 0 ? e : (e + 1) % 4, b = d.turn > 0 ? (e + 1) % 4 : e;
    d.whole.edges[e] = EdgeOf(d.quad[a], d.quad[b]);
  }
}

void PrepareSmooth(detail::PreparedDraw& d, PixelRect rect) {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = d.corner[i][0], y = d.corner[i][1];
    minX = i ? std::min(minX, x) : x, maxX = i ? std::max(maxX, x) : x;
    minY = i ? std::min(minY, y) : y, maxY = i ? std::max(maxY, y) : y;
  }
  // Pixels whose squares the quad may touch.
  d.x0 = detail::ClampToInt(std::floor(minX), 0, d.dst.width), d.x1 = detail::ClampToInt(std::ceil(maxX), 0, d.dst.width);
  d.y0 = detail::ClampToInt(std::floor(minY), 0, d.dst.height), d.y1 = detail::ClampToInt(std::ceil(maxY), 0, d.dst.height);

  InverseMaps(d, rect);
  const int32_t levels = LevelCount(d.sRight - d.sLeft, d.sBottom - d.sTop);
  d.neededLevels = 1;
  for (int k = 0; k < 2; ++k) {
    detail::TriangleMap& m = d.maps[k];
    if (!m.valid) continue;
    // The pixel's footprint in the source is the parallelogram of the two
    // source steps; the first level where it spans at most three texels
    // each way is sampled through the footprint's filter.
    const double extU = std::fabs(m.dudx) + std::fabs(m.dudy), extV = std::fabs(m.dvdx) + std::fabs(m.dvdy);
    double scale = 1.0;
    m.level = 0;
    while (m.level < levels - 1 && std::max(extU, extV) > 3.0 * scale) scale *= 2.0, ++m.level;
    m.key = detail::FootprintKeyOf(m.dudx / scale, m.dvdx / scale, m.dudy / scale, m.dvdy / scale);
    d.neededLevels = std::max(d.neededLevels, m.level + 1);
  }
  const int64_t q0x = d.quad[0].x, q0y = d.quad[0].y;
  d.diagX = int64_t{d.quad[2].x} - q0x, d.diagY = int64_t{d.quad[2].y} - q0y;
  d.firstSidePositive =
      __int128{d.diagX} * (int64_t{d.quad[1].y} - q0y) - __int128{d.diagY} * (int64_t{d.quad[1].x} - q0x) > 0;
  d.empty = !d.maps[0].valid && !d.maps[1].valid;
}

}  // namespace

Paths CurrentPaths() { return PathSetting().load(std::memory_order_relaxed); }

void SetPaths(Paths paths) {
  if (paths == Paths::kSimd) paths = Fastest();
  PathSetting().store(paths, std::memory_order_relaxed);
}

namespace detail {

namespace {

// A draw's row function, by its quality, path and depth.
template <typename P>
RowsFunction RowsOf(const PreparedDraw& d) {
  const bool nearest = d.quality == Quality::kNearest;
  if (d.paths == Paths::kSimple) return nearest ? DrawNearestRowsPlain<P> : DrawSmoothRowsPlain<P>;
  return nearest ? d.kernels->Of<P>().nearestRows : d.kernels->Of<P>().smoothRows;
}

}  // namespace

PreparedDraw Prepare(const AnyConstView& src, PixelRect rect, const AnyView& dst, const FixedCorner quad[4],
                     Quality quality, Paths paths) {
  PreparedDraw d;
  d.quality = quality;
  // A draw in place reads pixels it writes: the plain path draws it pixel
  // by pixel, in order.
  d.inPlace = Overlaps(src, dst);
  d.paths = d.inPlace ? Paths::kSimple : paths;
  d.kernels = &KernelsOf(d.paths);
  d.rows = src.channelBytes == 2 ? RowsOf<Pixel16>(d) : RowsOf<Pixel8>(d);
  d.src = src;
  d.dst = dst;
  for (int i = 0; i < 4; ++i) {
    d.quad[i] = quad[i];
    d.corner[i][0] = ToPixels(quad[i].x), d.corner[i][1] = ToPixels(quad[i].y);
  }
  d.turn = Turn(quad);
  // Sample only where the rectangle and the source image overlap.
  const PixelRect part = SourcePart(src, rect);
  d.sLeft = part.left, d.sTop = part.top, d.sRight = part.right, d.sBottom = part.bottom;
  if (d.sLeft >= d.sRight || d.sTop >= d.sBottom || dst.width <= 0 || dst.height <= 0 || src.pixels == nullptr ||
      dst.pixels == nullptr || src.channelBytes != dst.channelBytes) {
    return d;
  }
  d.empty = false;
  if (quality == Quality::kNearest) {
    PrepareNearest(d, rect);
  } else {
    PrepareSmooth(d, rect);
  }
  if (d.x0 >= d.x1 || d.y0 >= d.y1) d.empty = true;
  return d;
}

// Which pixels a draw replaces outright. Smooth gives every pixel whose
// square lies inside the quad coverage 256 and so its sample; nearest
// replaces every pixel whose centre lies in one of the two triangles. So a
// pixel whose square lies inside the quad (for nearest: inside one
// triangle, as the centre of such a square is half a pixel from every
// edge of it, the diagonal too, where rounding could otherwise lose it
// from both) is replaced, whatever it held. Only strictly convex quads
// count: then each part is the intersection of its edges' half-planes, its
// left side is convex and its right side concave in y, so a square of row
// y lies inside when its four corners do, which the bounds at heights y
// and y + 1 decide. Coordinates are 16.16 values below 2^15 in size, so
// the bounds are off by far less than the margin, which keeps every pixel
// given strictly inside. A square given here lies inside the part.
constexpr double kReplacedMargin = 1.0 / 64;  // pixels

ReplacedArea Replaced(const PreparedDraw& d) {
  ReplacedArea area;
  if (d.empty || d.inPlace) return area;
  area.width = d.dst.width;
  const int32_t sign = d.turn;  // strictly convex only
  if (sign == 0) return area;
  const double (*corner)[2] = d.corner;
  const int quadOrder[4] = {0, 1, 2, 3};
  const bool whole = d.quality == Quality::kSmooth;
  area.rowBegin = d.dst.height, area.rowEnd = 0;
  for (int k = 0; k < (whole ? 1 : 2); ++k) {
    const int* order = whole ? quadOrder : kTriangles[k];
    const int n = whole ? 4 : 3;
    ReplacedArea::Part& part = area.parts[area.partCount];
    part = ReplacedArea::Part{};  // a part left out before may have filled it
    double minY = corner[order[0]][1], maxY = minY;
    for (int i = 0; i < n; ++i) {
      const double* a = corner[order[i]];
      const double* b = corner[order[(i + 1) % n]];
      minY = std::min(minY, a[1]), maxY = std::max(maxY, a[1]);
      const double ey = b[1] - a[1];
      if (ey == 0.0) continue;  // a top or bottom side: the rows' range holds it
      // Inside is where sign * cross(b - a, p - a) >= 0: left of edges going
      // down for a positive sign.
      const ReplacedArea::Bound bound{a[0], a[1], (b[0] - a[0]) / ey};
      if ((ey > 0) == (sign > 0)) {
        part.upper[part.uppers++] = bound;
      } else {
        part.lower[part.lowers++] = bound;
      }
    }
    if (part.lowers == 0 || part.uppers == 0) continue;
    part.rowBegin = ClampToInt(std::ceil(minY + kReplacedMargin), 0, d.dst.height);
    part.rowEnd = ClampToInt(std::floor(maxY - kReplacedMargin), 0, d.dst.height);
    if (part.rowBegin >= part.rowEnd) continue;
    area.rowBegin = std::min(area.rowBegin, part.rowBegin), area.rowEnd = std::max(area.rowEnd, part.rowEnd);
    ++area.partCount;
  }
  if (area.partCount == 0) area.rowBegin = area.rowEnd = 0;
  return area;
}

int32_t ReplacedSpans(const ReplacedArea& area, int32_t y, Span out[2]) {
  int32_t count = 0;
  for (int32_t k = 0; k < area.partCount; ++k) {
    const ReplacedArea::Part& part = area.parts[k];
    if (y < part.rowBegin || y >= part.rowEnd) continue;
    const double t0 = y, t1 = t0 + 1.0;
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    for (int32_t i = 0; i < part.lowers; ++i) {
      const ReplacedArea::Bound& b = part.lower[i];
      lo = std::max({lo, b.x0 + (t0 - b.y0) * b.slope, b.x0 + (t1 - b.y0) * b.slope});
    }
    for (int32_t i = 0; i < part.uppers; ++i) {
      const ReplacedArea::Bound& b = part.upper[i];
      hi = std::min({hi, b.x0 + (t0 - b.y0) * b.slope, b.x0 + (t1 - b.y0) * b.slope});
    }
    // Pixels x with lo <= x and x + 1 <= hi, a margin inside.
    const int32_t begin = ClampToInt(std::ceil(lo + kReplacedMargin), 0, area.width);
    const int32_t end = ClampToInt(std::floor(hi - kReplacedMargin), 0, area.width);
    if (begin < end) out[count++] = {begin, end};
  }
  return count;
}

void DrawRows(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch& scratch, BandCoverage* coverage) {
  if (draw.empty) return;
  rowBegin = std::max(rowBegin, draw.y0), rowEnd = std::min(rowEnd, draw.y1);
  if (rowBegin < rowEnd) draw.rows(draw, rowBegin, rowEnd, scratch, coverage);
}

}  // namespace detail

namespace {

// A draw on its own, at either depth.
void DrawAlone(const detail::AnyConstView& src, PixelRect rect, const detail::AnyView& dst, const FixedCorner quad[4],
               Quality quality) {
  detail::PreparedDraw draw = detail::Prepare(src, rect, dst, quad, quality, CurrentPaths());
  if (draw.empty) return;
  detail::AttachFilters(draw, nullptr);
  detail::MipChain chain;
  std::vector<uint8_t> bytes;
  if (quality == Quality::kSmooth) {
    bytes.resize(detail::MipBytes({draw.sLeft, draw.sTop, draw.sRight, draw.sBottom}, src.channelBytes));
    chain.bytes = bytes.data();
    detail::BuildMipChain(draw, chain);
  }
  detail::RowScratch scratch;
  detail::DrawRows(draw, 0, dst.height, scratch);
}

}  // namespace

void DrawRectToQuadNearest(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4]) {
  DrawAlone(src, rect, dst, quad, Quality::kNearest);
}

void DrawRectToQuadNearest(const ConstImageView16& src, PixelRect rect, const ImageView16& dst,
                           const FixedCorner quad[4]) {
  DrawAlone(src, rect, dst, quad, Quality::kNearest);
}

void DrawRectToQuad(const ConstImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality quality) {
  DrawAlone(src, rect, dst, quad, quality);
}

void DrawRectToQuad(const ConstImageView16& src, PixelRect rect, const ImageView16& dst, const FixedCorner quad[4],
                    Quality quality) {
  DrawAlone(src, rect, dst, quad, quality);
}

}  // namespace raster
