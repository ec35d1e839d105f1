// Carries one tile's quad from its home place to where it stands in this
// frame: its centroid turned clockwise about centre by theta at part / total
// of its home distance, the tile itself shrunk to part / total and spun by
// -(rate / 100) * theta about its own centroid.
#pragma once

#include <cstdint>

#include "contract/records.h"

void PlaceTile(Quad* quad, FixedPoint centre, double theta, int32_t rate, int32_t part, int32_t total,
               uint8_t doubleH, uint8_t doubleV);
