#include "host/handles.h"

#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kMasterSlots = 0x10000 / 4;

std::mutex g_handleMutex;
Selector g_masterTable = 0;
// The free master-pointer slots live as long as the process, like the
// platform's selector table: handles are freed during exit too (by a frei0r
// host ending its instances from an atexit handler), after the statics of
// this library would have been destroyed.
std::vector<uint16_t>& FreeSlots() {
  static auto* slots = new std::vector<uint16_t>;
  return *slots;
}

}  // namespace

Handle NewHandle(uint32_t size) {
  const Selector block = AllocSelector(size);
  std::lock_guard<std::mutex> lock(g_handleMutex);
  if (g_masterTable == 0) {
    g_masterTable = AllocSelector(kMasterSlots * 4);
    // Slot 0 stays unused: a Handle never has offset 0.
    for (uint32_t slot = kMasterSlots - 1; slot >= 1; --slot) FreeSlots().push_back(static_cast<uint16_t>(slot));
  }
  if (FreeSlots().empty()) {
    FreeSelector(block);
    RaiseFault("out of master pointers");
  }
  const uint16_t slot = FreeSlots().back();
  FreeSlots().pop_back();
  const Handle handle = MakeFarPtr(g_masterTable, static_cast<uint16_t>(slot * 4));
  WriteFar<FarPtr>(handle, MakeFarPtr(block, 0));
  return handle;
}

void FreeHandle(Handle handle) {
  if (handle == kNullFar) return;
  const FarPtr block = ReadFar<FarPtr>(handle);
  std::lock_guard<std::mutex> lock(g_handleMutex);
  if (SelectorOf(handle) != g_masterTable || OffsetOf(handle) % 4 != 0) RaiseFault("FreeHandle of a non-handle");
  WriteFar<FarPtr>(handle, kNullFar);
  FreeSlots().push_back(static_cast<uint16_t>(OffsetOf(handle) / 4));
  if (block != kNullFar) FreeSelector(SelectorOf(block));
}

FarPtr HandleBlock(Handle handle) { return ReadFar<FarPtr>(handle); }

void FillGuard(FarPtr block, uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) WriteFar<uint8_t>(FarAdd(block, i), GuardByte(i));
}
