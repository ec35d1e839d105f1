#include "platform/proc_value.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr uint32_t kSlotSize = 4;
constexpr uint32_t kThunkSegmentSize = 0x10000;

struct Slot {
  platform_detail::AnyFunction fn;
  const std::type_info* type;
};

std::mutex g_procMutex;
Selector g_thunkSegment = 0;
// Lives as long as the process, like the descriptor table: a render during
// another library's exit may still call through a proc value.
std::vector<Slot>& Slots() {
  static auto* slots = new std::vector<Slot>;
  return *slots;
}

std::string Describe(ProcValue value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%04X:0x%04X", SelectorOf(value), OffsetOf(value));
  return text;
}

}  // namespace

namespace platform_detail {

ProcValue RegisterProc(AnyFunction fn, const std::type_info& type) {
  std::lock_guard<std::mutex> lock(g_procMutex);
  if (g_thunkSegment == 0) g_thunkSegment = AllocSelector(kThunkSegmentSize);
  auto& slots = Slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].fn == fn && *slots[i].type == type) {
      return MakeFarPtr(g_thunkSegment, static_cast<uint16_t>(i * kSlotSize));
    }
  }
  if ((slots.size() + 1) * kSlotSize > kThunkSegmentSize) RaiseFault("out of proc values");
  slots.push_back({fn, &type});
  const uint16_t offset = static_cast<uint16_t>((slots.size() - 1) * kSlotSize);
  // The slot's bytes hold the value itself, so a proc value read as data
  // shows where it points.
  WriteFar<uint32_t>(MakeFarPtr(g_thunkSegment, offset), MakeFarPtr(g_thunkSegment, offset));
  return MakeFarPtr(g_thunkSegment, offset);
}

AnyFunction LookupProc(ProcValue value, const std::type_info& type) {
  std::lock_guard<std::mutex> lock(g_procMutex);
  const auto& slots = Slots();
  const uint32_t index = OffsetOf(value) / kSlotSize;
  if (g_thunkSegment == 0 || SelectorOf(value) != g_thunkSegment || OffsetOf(value) % kSlotSize != 0 ||
      index >= slots.size()) {
    RaiseFault("protection fault: call through " + Describe(value) + ", which is not a proc value");
  }
  if (*slots[index].type != type) {
    RaiseFault("protection fault: call through proc value " + Describe(value) +
               " with the wrong function type");
  }
  return slots[index].fn;
}

}  // namespace platform_detail
