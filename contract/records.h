// The host's records, as far as the module reads or writes them, and the
// geometric records the module hands to the draw callback. All values are
// little-endian; the offsets are part of the host interface. Bytes not
// listed here belong to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/far_memory.h"
#include "platform/proc_value.h"
#include "platform/win16.h"

// A far pointer to a far master pointer to a block.
using Handle = FarPtr;

#pragma pack(push, 1)

struct EffectRecord {
  Handle settings;          // EffectSettings, or null until first set up
  uint16_t sourceA;         // image reference numbers
  uint16_t sourceB;
  uint16_t destination;
  int32_t part;             // progress: part / total
  int32_t total;
  uint8_t hostBytes18[24];  // the host's
  FarPtr services;          // HostServiceRecord
  uint8_t hostBytes46[2];   // the host's
  uint16_t flags;
  // The host's record goes on from byte 50.
};
static_assert(offsetof(EffectRecord, settings) == 0);
static_assert(offsetof(EffectRecord, sourceA) == 4);
static_assert(offsetof(EffectRecord, sourceB) == 6);
static_assert(offsetof(EffectRecord, destination) == 8);
static_assert(offsetof(EffectRecord, part) == 10);
static_assert(offsetof(EffectRecord, total) == 14);
static_assert(offsetof(EffectRecord, services) == 42);
static_assert(offsetof(EffectRecord, flags) == 48);
static_assert(sizeof(EffectRecord) == 50);

struct EffectSettings {
  int16_t horizontal;  // tile columns
  int16_t vertical;    // tile rows
  int16_t rate;        // spin rate in percent
};
static_assert(offsetof(EffectSettings, vertical) == 2);
static_assert(offsetof(EffectSettings, rate) == 4);
static_assert(sizeof(EffectSettings) == 6);

struct ImageRecord {
  uint8_t hostBytes0[4];
  RECT bounds;  // pixels; width right - left, height bottom - top
};
static_assert(offsetof(ImageRecord, bounds) == 4);

struct HostServiceRecord {
  uint8_t hostBytes0[58];
  ProcValue mapRectToQuad;  // the draw callback
};
static_assert(offsetof(HostServiceRecord, mapRectToQuad) == 58);

struct HostAppGlobals {
  uint8_t hostBytes0[9320];
  HWND mainWindow;
};
static_assert(offsetof(HostAppGlobals, mainWindow) == 9320);

// A point in 16.16 fixed point, vertical first: pixel p is p * 65536.
struct FixedPoint {
  int32_t v;
  int32_t h;
};
static_assert(sizeof(FixedPoint) == 8);

// Corners top-left, top-right, bottom-right, bottom-left of the rectangle
// the quad was made from.
struct Quad {
  FixedPoint corner[4];
};
static_assert(sizeof(Quad) == 32);

#pragma pack(pop)

// Flag word bits the renderer tests.
constexpr uint16_t kFlagDoubleH = 0x0400;
constexpr uint16_t kFlagsDoubleV = 0x0B00;
