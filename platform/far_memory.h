// Far memory: the old platform's 16:16 segmented memory model.
//
// A far pointer is a 32-bit value, selector in the high word and offset in
// the low word. A selector names one block of at most 64 KiB in a descriptor
// table the platform owns. Every access goes through that table and is
// bounds-checked; a bad far pointer raises a Fault naming the selector and the
// offset, it never reads or writes stray memory.
//
// The table is safe to use from several threads at once: descriptors are
// published with release stores and read with acquire loads, and allocation
// takes a lock. A block must not be freed while another thread uses it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

using Selector = uint16_t;
using FarPtr = uint32_t;

constexpr FarPtr kNullFar = 0;
constexpr uint32_t kMaxBlockSize = 0x10000;

constexpr FarPtr MakeFarPtr(Selector selector, uint16_t offset) {
  return (static_cast<uint32_t>(selector) << 16) | offset;
}
constexpr Selector SelectorOf(FarPtr p) { return static_cast<Selector>(p >> 16); }
constexpr uint16_t OffsetOf(FarPtr p) { return static_cast<uint16_t>(p & 0xFFFF); }

// Far pointer arithmetic changes the offset only, wrapping within the
// segment as the old compilers' far pointers did.
constexpr FarPtr FarAdd(FarPtr p, uint32_t bytes) {
  return MakeFarPtr(SelectorOf(p), static_cast<uint16_t>(OffsetOf(p) + bytes));
}

// A protection fault: what the old platform's general protection fault was.
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void RaiseFault(const std::string& message);

enum class FarAccessKind : uint8_t { Read, Write };

// Blocks owned by the platform, zero-filled. size must be 1 to 64 KiB.
Selector AllocSelector(uint32_t size);
// A block over memory someone else owns (at most 64 KiB). The memory must
// outlive the selector.
Selector AliasSelector(void* memory, uint32_t size);
void FreeSelector(Selector selector);
uint32_t SelectorSize(Selector selector);

// Lock counts, as the old platform kept them for movable segments.
void LockSelector(Selector selector);
void UnlockSelector(Selector selector);
int SelectorLockCount(Selector selector);

// The native address of n bytes at p, after the bounds check. The address
// stays valid as long as the block does.
uint8_t* FarAccess(FarPtr p, uint32_t n, FarAccessKind kind);

template <typename T>
T ReadFar(FarPtr p) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, FarAccess(p, sizeof(T), FarAccessKind::Read), sizeof(T));
  return value;
}

template <typename T>
void WriteFar(FarPtr p, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(FarAccess(p, sizeof(T), FarAccessKind::Write), &value, sizeof(T));
}

void ReadFarBytes(FarPtr p, void* out, uint32_t n);
void WriteFarBytes(FarPtr p, const void* in, uint32_t n);

// A watch sees every access to one selector (offset, length, kind) before
// it happens. Tests use it to prove which bytes of a record are touched.
// One watch per selector; pass an empty function to remove it.
using FarWatch = std::function<void(uint16_t offset, uint32_t n, FarAccessKind kind)>;
void WatchSelector(Selector selector, FarWatch watch);
