// The old windowing system's calls that the module uses, with their meaning
// on that platform, over far memory.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"

using HWND = uint16_t;
using HINSTANCE = uint16_t;

#pragma pack(push, 1)
// The platform rectangle: four signed 16-bit values.
struct RECT {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};
#pragma pack(pop)
static_assert(sizeof(RECT) == 8);

// Stores the four values into the rectangle at rect, unchanged.
void SetRect(FarPtr rect, int16_t left, int16_t top, int16_t right, int16_t bottom);

// Unlocks a segment; 0xFFFF (-1) names the caller's current data segment.
void UnlockSegment(uint16_t segment);

// The most recently active popup window owned by window, or window itself
// when it owns none (or the popup is gone).
HWND GetLastActivePopup(HWND window);

// Window records, as far as the calls above need them. A host creates its
// main window and popups; activating a popup makes it its owner's last
// active popup.
HWND CreateWindowRecord(HWND owner);
void DestroyWindowRecord(HWND window);
void ActivateWindow(HWND window);

// The data segment that UnlockSegment(-1) means: the module loader sets it
// while it runs a module's initialisation routine, as the old platform set
// the DS register on entry to a library.
Selector CurrentDataSegment();
void SetCurrentDataSegment(Selector segment);
