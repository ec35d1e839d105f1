#include "plugin/module.h"

#include "platform/win16.h"

HINSTANCE g_hInstance = 0;

extern "C" int16_t InitModule(HINSTANCE instance, Selector /*dataSegment*/, uint16_t heapSize,
                              FarPtr /*commandLine*/) {
  // The library start-up leaves the data segment locked while it builds the
  // local heap; nothing here needs it fixed in memory.
  if (heapSize != 0) UnlockSegment(0xFFFF);
  g_hInstance = instance;
  return 1;
}

extern "C" int16_t WEP(int16_t /*exitType*/) { return 1; }
