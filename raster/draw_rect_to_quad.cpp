#include "raster/draw_rect_to_quad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raster {
namespace {

struct Point {
  double x, y;
};

// An affine map from destination points to source points, defined by a
// destination triangle and the source triangle its corners come from.
struct Triangle {
  Point d[3];
  Point s[3];
  double area2;  // twice the signed area of the destination triangle

  // The barycentric weights of p, or false when p lies outside.
  bool Weights(Point p, double w[3]) const {
    w[0] = Cross(d[1], d[2], p) / area2;
    w[1] = Cross(d[2], d[0], p) / area2;
    w[2] = 1.0 - w[0] - w[1];
    return w[0] >= 0.0 && w[1] >= 0.0 && w[2] >= 0.0;
  }
  static double Cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }
};

Triangle MakeTriangle(Point d0, Point d1, Point d2, Point s0, Point s1, Point s2) {
  Triangle t{{d0, d1, d2}, {s0, s1, s2}, 0.0};
  t.area2 = Triangle::Cross(d0, d1, d2);
  return t;
}

int32_t Clamp(double v, int32_t low, int32_t high) {
  if (!(v >= low)) return low;  // NaN too
  if (v >= high) return high;
  return static_cast<int32_t>(v);
}

}  // namespace

void DrawRectToQuadNearest(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4]) {
  // Sample only where the rectangle and the source image overlap.
  const int32_t sLeft = std::max(rect.left, 0), sTop = std::max(rect.top, 0);
  const int32_t sRight = std::min(rect.right, src.width), sBottom = std::min(rect.bottom, src.height);
  if (sLeft >= sRight || sTop >= sBottom || dst.width <= 0 || dst.height <= 0) return;

  Point d[4];
  for (int i = 0; i < 4; ++i) d[i] = {quad[i].x / 65536.0, quad[i].y / 65536.0};
  const Point s0{double(rect.left), double(rect.top)}, s1{double(rect.right), double(rect.top)};
  const Point s2{double(rect.right), double(rect.bottom)}, s3{double(rect.left), double(rect.bottom)};
  const Triangle halves[2] = {MakeTriangle(d[0], d[1], d[2], s0, s1, s2), MakeTriangle(d[0], d[2], d[3], s0, s2, s3)};

  double minX = d[0].x, maxX = d[0].x, minY = d[0].y, maxY = d[0].y;
  for (const Point& p : d) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  // Pixels whose centres may lie inside, clipped to the destination.
  const int32_t x0 = Clamp(std::floor(minX - 0.5), 0, dst.width), x1 = Clamp(std::ceil(maxX - 0.5) + 1, 0, dst.width);
  const int32_t y0 = Clamp(std::floor(minY - 0.5), 0, dst.height), y1 = Clamp(std::ceil(maxY - 0.5) + 1, 0, dst.height);

  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const Point centre{x + 0.5, y + 0.5};
      for (const Triangle& t : halves) {
        double w[3];
        if (t.area2 == 0.0 || !t.Weights(centre, w)) continue;
        const double sx = w[0] * t.s[0].x + w[1] * t.s[1].x + w[2] * t.s[2].x;
        const double sy = w[0] * t.s[0].y + w[1] * t.s[1].y + w[2] * t.s[2].y;
        const int32_t px = Clamp(std::floor(sx), sLeft, sRight - 1);
        const int32_t py = Clamp(std::floor(sy), sTop, sBottom - 1);
        std::memcpy(dst.At(x, y), src.At(px, py), 4);
        break;
      }
    }
  }
}

void DrawRectToQuad(const ImageView& src, PixelRect rect, const ImageView& dst, const FixedCorner quad[4],
                    Quality /*quality*/) {
  DrawRectToQuadNearest(src, rect, dst, quad);
}

}  // namespace raster
