// Measuring and turning quads. Coordinates are 16.16 destination pixels, v
// growing downwards and h to the right. With doubleH or doubleV set (never
// both), distances and bearings are taken in a space where that axis counts
// double, and positions are brought back from it afterwards.
//
// Bearings are radians: 0 points up (decreasing v), growing clockwise, so
// right is pi/2, down pi and left kTwoPi - pi/2.
#pragma once

#include <cstdint>

#include "contract/records.h"

// The centre of the quad: the sum of the four corners' coordinates, divided
// by 4 with truncation toward zero.
void QuadCentroid(const Quad& quad, FixedPoint* out);

// The length of the vector (x, y).
double VectorLength(double x, double y);

// The bearing of to as seen from from; 0.0 when the points coincide.
double PolarAngle(FixedPoint from, FixedPoint to, uint8_t doubleH, uint8_t doubleV);

// Turns every corner about the quad's centroid by angle (clockwise) and
// scales its distance from the centroid by part / total, in place.
void RotateQuad(Quad* quad, double angle, int32_t part, int32_t total, uint8_t doubleH, uint8_t doubleV);

// The axis scales: 16.16 units per pixel of the doubled space.
inline int32_t AxisScale(uint8_t doubled) { return 65536 / (doubled + 1); }
