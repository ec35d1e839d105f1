#include "render/quad_geometry.h"

#include <cmath>

#include "render/arithmetic.h"

void QuadCentroid(const Quad& quad, FixedPoint* out) {
  int32_t v = 0;
  int32_t h = 0;
  for (const FixedPoint& p : quad.corner) {
    v = Add32(v, p.v);
    h = Add32(h, p.h);
  }
  // Division, not a shift: a sum of -5 gives -1.
  out->v = v / 4;
  out->h = h / 4;
}

double VectorLength(double x, double y) { return std::sqrt(y * y + x * x); }

double PolarAngle(FixedPoint from, FixedPoint to, uint8_t doubleH, uint8_t doubleV) {
  double dh = static_cast<double>(Sub32(to.h, from.h));
  double dv = static_cast<double>(Sub32(to.v, from.v));
  if (doubleV) dv = 2.0 * dv;
  if (doubleH) dh = 2.0 * dh;
  const double r = VectorLength(dh, dv);
  if (r == 0.0) return 0.0;
  // r is never smaller than |dv|, so the argument lies in [-1, 1].
  const double a = std::acos(-(dv / r));
  return dh < 0.0 ? kTwoPi - a : a;
}

void RotateQuad(Quad* quad, double angle, int32_t part, int32_t total, uint8_t doubleH, uint8_t doubleV) {
  FixedPoint m;
  QuadCentroid(*quad, &m);
  const double scaleH = AxisScale(doubleH);
  const double scaleV = AxisScale(doubleV);
  // Each corner moves from its own coordinates and the centroid above, so
  // the order of the corners does not matter.
  for (FixedPoint& p : quad->corner) {
    const double t = ProgressFraction(part, total);
    const double x = static_cast<double>(Sub32(p.h, m.h)) / scaleH;
    const double y = static_cast<double>(Sub32(p.v, m.v)) / scaleV;
    const double r = t * VectorLength(x, y);
    const double phi = PolarAngle(m, p, doubleH, doubleV);
    const double alpha = phi + angle;
    p.h = Add32(m.h, TruncToCoordinate(std::sin(alpha) * scaleH * r));
    p.v = Sub32(m.v, TruncToCoordinate(std::cos(alpha) * scaleV * r));
  }
}
