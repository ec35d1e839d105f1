/*
 * Keeps owner and last-popup records for window handles, and the data segment that UnlockSegment
 * resolves. CreateWindowRecord issues a handle and notes its owner, ActivateWindow writes the
 * activated window into that owner's record, and GetLastActivePopup reads it back. One mutex
 * guards the records and the handle counter; the data segment is per thread and takes no lock.
 */
#include "platform/win16.h"

#include <mutex>
#include <unordered_map>

namespace {

struct WindowRecord {
  HWND owner = 0;
  HWND lastActivePopup = 0;
};

std::mutex g_windowMutex;
std::unordered_map<HWND, WindowRecord>& Windows() {
  static std::unordered_map<HWND, WindowRecord> windows;
  return windows;
}
HWND g_nextWindow = 0x1000;

thread_local Selector t_currentDataSegment = 0;

}  // namespace

void SetRect(FarPtr rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  WriteFar(rect, RECT{left, top, right, bottom});
}

void UnlockSegment(uint16_t segment) {
  const Selector selector = segment == 0xFFFF ? t_currentDataSegment : segment;
  if (selector == 0) RaiseFault("UnlockSegment(-1) outside a module's initialisation");
  UnlockSelector(selector);
}

Selector CurrentDataSegment() { return t_currentDataSegment; }
void SetCurrentDataSegment(Selector segment) { t_currentDataSegment = segment; }

HWND CreateWindowRecord(HWND owner) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  // Window handles are even and never 0, as they were.
  HWND window;
  // The 16-bit counter wraps, 0xFFFE + 2 giving 0, so 0 and handles still in use are stepped over.
  // The first handle issued is 0x1002.
  do {
    g_nextWindow = static_cast<HWND>(g_nextWindow + 2);
    window = g_nextWindow;
  } while (window == 0 || Windows().count(window) != 0);
  Windows()[window].owner = owner;
  return window;
}

void DestroyWindowRecord(HWND window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  Windows().erase(window);
}

void ActivateWindow(HWND window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  auto& windows = Windows();
  auto it = windows.find(window);
  if (it == windows.end()) return;
  auto owner = windows.find(it->second.owner);
  if (owner != windows.end()) owner->second.lastActivePopup = window;
}

HWND GetLastActivePopup(HWND window) {
  std::lock_guard<std::mutex> lock(g_windowMutex);
  auto& windows = Windows();
  auto it = windows.find(window);
  if (it == windows.end()) return window;
  const HWND popup = it->second.lastActivePopup;
  // Destroying a popup leaves its handle in the owner's record, so it is looked up again here.
  return popup != 0 && windows.count(popup) != 0 ? popup : window;
}
