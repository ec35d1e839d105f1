#include "render/place_tile.h"

#include <cmath>

#include "render/arithmetic.h"
#include "render/quad_geometry.h"

void PlaceTile(Quad* quad, FixedPoint centre, double theta, int32_t rate, int32_t part, int32_t total,
               uint8_t doubleH, uint8_t doubleV) {
  FixedPoint m;
  QuadCentroid(*quad, &m);
  const double scaleH = AxisScale(doubleH);
  const double scaleV = AxisScale(doubleV);
  const double t = ProgressFraction(part, total);

  // Where the centroid goes on the spiral.
  const double x = static_cast<double>(Sub32(m.h, centre.h)) / scaleH;
  const double y = static_cast<double>(Sub32(m.v, centre.v)) / scaleV;
  const double r = t * VectorLength(x, y);
  const double phi = r > 0.0 ? PolarAngle(centre, m, doubleH, doubleV) : 0.0;
  const double alpha = phi + theta;
  FixedPoint n;
  n.h = Add32(centre.h, TruncToCoordinate(std::sin(alpha) * scaleH * r));
  n.v = Sub32(centre.v, TruncToCoordinate(std::cos(alpha) * scaleV * r));

  // Spin and shrink about the tile's own centroid, against the spiral for a
  // positive rate.
  const double spin = (static_cast<double>(rate) * theta) * -0.01;
  RotateQuad(quad, spin, part, total, doubleH, doubleV);

  // Move by the centroid's displacement, measured from the centroid before
  // the spin.
  const int32_t dh = Sub32(n.h, m.h);
  const int32_t dv = Sub32(n.v, m.v);
  for (FixedPoint& p : quad->corner) {
    p.h = Add32(p.h, dh);
    p.v = Add32(p.v, dv);
  }
}
