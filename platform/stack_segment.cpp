#include "platform/stack_segment.h"

#include <cstring>

namespace {

constexpr uint32_t kStackSize = 0x10000;
constexpr uint32_t kAlignment = 4;

struct StackSegment {
  Selector selector = 0;
  uint32_t top = 0;  // bytes in use, growing upwards

  ~StackSegment() {
    if (selector != 0) FreeSelector(selector);
  }
};

thread_local StackSegment t_stack;

StackSegment& Stack() {
  // Offset 0 stays unused so that no local's far pointer has a zero offset
  // in a zero selector by accident.
  if (t_stack.selector == 0) {
    t_stack.selector = AllocSelector(kStackSize);
    t_stack.top = kAlignment;
  }
  return t_stack;
}

}  // namespace

FarPtr StackReserve(uint32_t size) {
  StackSegment& s = Stack();
  const uint32_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded > kStackSize - s.top) RaiseFault("stack overflow in the far stack segment");
  const FarPtr p = MakeFarPtr(s.selector, static_cast<uint16_t>(s.top));
  s.top += rounded;
  std::memset(FarAccess(p, size, FarAccessKind::Write), 0, size);
  return p;
}

void StackRelease(FarPtr p, uint32_t size) {
  StackSegment& s = Stack();
  const uint32_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (SelectorOf(p) != s.selector || OffsetOf(p) + rounded != s.top) {
    RaiseFault("far stack released out of order");
  }
  s.top -= rounded;
}

Selector CurrentStackSegment() { return Stack().selector; }
