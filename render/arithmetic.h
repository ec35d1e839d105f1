// The number rules of the geometry, in one place.
//
// Coordinates are signed 32-bit integers whose sums and differences wrap in
// two's complement, as they did on the machine the geometry was written for;
// integer division truncates toward zero; everything else is IEEE double
// arithmetic in the order written (the build forbids contraction and
// fast-math). The conversions below are defined for every input, so
// coordinates outside the normal range give defined results, never
// undefined behaviour.
#pragma once

#include <cstdint>

// A little less than 2 pi; bearings of the left half-plane are measured back
// from it, and a whole transition turns the spiral by it.
constexpr double kTwoPi = 6.2831852;

inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A double truncated toward zero to a coordinate. Values beyond the 32-bit
// range saturate at its ends and NaN becomes 0.
inline int32_t TruncToCoordinate(double value) {
  if (value < 2147483648.0 && value > -2147483649.0) return static_cast<int32_t>(value);
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483649.0) return INT32_MIN;
  return 0;  // NaN
}

// The progress fraction part / total. A total of 0 lies outside the host's
// contract on frames that reach the geometry; it counts as the start of the
// transition, so every tile collapses onto the frame centre and the frame
// shows image A.
inline double ProgressFraction(int32_t part, int32_t total) {
  if (total == 0) return 0.0;
  return static_cast<double>(part) / static_cast<double>(total);
}
