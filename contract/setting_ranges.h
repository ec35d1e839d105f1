// The range and the default of each of the three settings. The dialog
// accepts exactly these ranges and the command line and the frei0r plug-in
// offer exactly them; the renderer uses whatever a settings block holds,
// unchecked, and the defaults whenever a record has no block.
#pragma once

#include <cstdint>

#include "contract/records.h"

// Tile columns ("Horizontal:").
constexpr int16_t kMinHorizontal = 1;
constexpr int16_t kMaxHorizontal = 32;
constexpr int16_t kDefaultHorizontal = 4;

// Tile rows ("Vertical:").
constexpr int16_t kMinVertical = 1;
constexpr int16_t kMaxVertical = 32;
constexpr int16_t kDefaultVertical = 3;

// Spin rate in percent ("Rate(%):").
constexpr int16_t kMinRate = -500;
constexpr int16_t kMaxRate = 500;
constexpr int16_t kDefaultRate = 100;

constexpr EffectSettings kDefaultSettings{kDefaultHorizontal, kDefaultVertical, kDefaultRate};
