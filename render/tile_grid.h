// Draws the tiles of one intermediate frame over the background the render
// prelude laid down: a grid of columns x rows tiles of image B, each placed
// on the spiral by PlaceTile and drawn by the host's draw callback, column by
// column from the left, each column from the top.
#pragma once

#include <cstdint>

#include "contract/records.h"

void DrawTileGrid(Handle effect, FarPtr services, Handle imageB, Handle imageD, int32_t width, int32_t height,
                  int32_t columns, int32_t rows, int32_t rate, uint8_t doubleH, uint8_t doubleV);
