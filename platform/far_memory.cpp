/*
 * Keeps a process-wide table of memory blocks that are addressed by a 16-bit selector and an
 * offset. Publish places an owned or aliased block in a free slot and builds the selector from the
 * slot's index; FarAccess checks selector and bounds, tells a watcher if there is one, and returns
 * the native address. The mutex covers filling and freeing slots and changing watchers, while
 * lookups read atomic fields without it. An address from FarAccess is only good while its selector
 * stays allocated.
 */
#include "platform/far_memory.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// Selectors look as they did on the old platform: an index into the local
// descriptor table shifted left by three, with the table bit and privilege
// level 3 in the low bits. Index 0 is never used, so selector 0 is null.
constexpr uint16_t kSelectorLowBits = 0x0007;
// Thirteen index bits fit above the three low bits: index 8191 gives selector 0xFFFF.
constexpr size_t kDescriptorCount = 8192;

// Free also serves as the marker for an unused slot. Freeing an Owned block releases its memory;
// an Alias leaves it to whoever supplied it.
enum class Kind : uint8_t { Free, Owned, Alias };

// The kind field publishes the slot: a reader that sees it as not Free also sees the base and size
// stored before it.
struct Descriptor {
  std::atomic<uint8_t*> base{nullptr};
  std::atomic<uint32_t> size{0};
  std::atomic<Kind> kind{Kind::Free};
  std::atomic<int> locks{0};
  // Lets FarAccess skip the mutex for blocks that nobody watches.
  std::atomic<bool> watched{false};
  std::unique_ptr<uint8_t[]> owned;    // guarded by g_tableMutex
  std::shared_ptr<const FarWatch> watch;  // guarded by g_tableMutex
};

// The table lives as long as the process: blocks are freed during exit too
// (by thread-local stack segments and by modules that statics of other
// libraries hold), in an order no library controls.
std::array<Descriptor, kDescriptorCount>& Table() {
  static auto* table = new std::array<Descriptor, kDescriptorCount>;
  return *table;
}
std::mutex g_tableMutex;

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

Descriptor* Lookup(Selector selector) {
  // Index 1 is selector 0x000F; 0x0008 has the same index but lacks the low bits and is refused.
  if ((selector & kSelectorLowBits) != kSelectorLowBits) return nullptr;
  const size_t index = selector >> 3;
  if (index == 0 || index >= kDescriptorCount) return nullptr;
  Descriptor& d = Table()[index];
  if (d.kind.load(std::memory_order_acquire) == Kind::Free) return nullptr;
  return &d;
}

Descriptor& Require(Selector selector, const char* what) {
  Descriptor* d = Lookup(selector);
  if (d == nullptr) {
    RaiseFault(std::string("protection fault: ") + what + " of invalid selector " + Hex(selector, 4));
  }
  return *d;
}

Selector Publish(uint8_t* base, uint32_t size, Kind kind, std::unique_ptr<uint8_t[]> owned) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  auto& table = Table();
  // The lowest free slot is taken, so a freed selector value can soon name a different block.
  // Holders must forget a selector once it is freed.
  for (size_t index = 1; index < kDescriptorCount; ++index) {
    Descriptor& d = table[index];
    if (d.kind.load(std::memory_order_relaxed) != Kind::Free) continue;
    d.owned = std::move(owned);
    d.watch.reset();
    d.watched.store(false, std::memory_order_relaxed);
    d.locks.store(0, std::memory_order_relaxed);
    d.base.store(base, std::memory_order_relaxed);
    d.size.store(size, std::memory_order_relaxed);
    // Stored last and with release order; earlier, another thread could find the slot in use with
    // its old base or size.
    d.kind.store(kind, std::memory_order_release);
    return static_cast<Selector>((index << 3) | kSelectorLowBits);
  }
  RaiseFault("out of selectors: all " + std::to_string(kDescriptorCount - 1) + " descriptors are in use");
}

void CheckSize(uint32_t size) {
  // An offset has 16 bits, so no byte beyond 65536 could be reached.
  if (size == 0 || size > kMaxBlockSize) {
    RaiseFault("a far block must hold 1 to 65536 bytes, not " + std::to_string(size));
  }
}

}  // namespace

void RaiseFault(const std::string& message) { throw Fault(message); }

Selector AllocSelector(uint32_t size) {
  CheckSize(size);
  auto memory = std::make_unique<uint8_t[]>(size);  // value-initialised: zero
  // Taken before the move, which leaves the unique pointer empty.
  uint8_t* base = memory.get();
  return Publish(base, size, Kind::Owned, std::move(memory));
}

// The memory stays the caller's and must outlive the selector.
Selector AliasSelector(void* memory, uint32_t size) {
  CheckSize(size);
  if (memory == nullptr) RaiseFault("a far block cannot alias a null address");
  return Publish(static_cast<uint8_t*>(memory), size, Kind::Alias, nullptr);
}

void FreeSelector(Selector selector) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  Descriptor& d = Require(selector, "free");
  // Marked free first, so that new lookups fail before the other fields are cleared.
  d.kind.store(Kind::Free, std::memory_order_release);
  d.base.store(nullptr, std::memory_order_relaxed);
  d.size.store(0, std::memory_order_relaxed);
  d.watched.store(false, std::memory_order_relaxed);
  d.watch.reset();
  d.owned.reset();
}

uint32_t SelectorSize(Selector selector) {
  return Require(selector, "size").size.load(std::memory_order_relaxed);
}

void LockSelector(Selector selector) { Require(selector, "lock").locks.fetch_add(1); }

void UnlockSelector(Selector selector) {
  Descriptor& d = Require(selector, "unlock");
  // A failed exchange reloads count, and the loop then tests it again, so unlocks racing on
  // several threads cannot take it below zero.
  int count = d.locks.load();
  // Unlocking an unlocked segment leaves the count at zero, as the old
  // platform did.
  while (count > 0 && !d.locks.compare_exchange_weak(count, count - 1)) {
  }
}

int SelectorLockCount(Selector selector) { return Require(selector, "lock count").locks.load(); }

uint8_t* FarAccess(FarPtr p, uint32_t n, FarAccessKind kind) {
  const Selector selector = SelectorOf(p);
  const uint16_t offset = OffsetOf(p);
  Descriptor* d = Lookup(selector);
  const char* verb = kind == FarAccessKind::Read ? "read" : "write";
  if (d == nullptr) {
    RaiseFault(std::string("protection fault: ") + verb + " of " + std::to_string(n) + " bytes at " +
               Hex(selector, 4) + ":" + Hex(offset, 4) + ", selector " + Hex(selector, 4) +
               " is not allocated");
  }
  const uint32_t size = d->size.load(std::memory_order_relaxed);
  // The sum is made in 64 bits so that a large n cannot wrap. In a 65536-byte block, offset 0xFFFF
  // allows one byte, while two would need 65537.
  if (static_cast<uint64_t>(offset) + n > size) {
    RaiseFault(std::string("protection fault: ") + verb + " of " + std::to_string(n) + " bytes at " +
               Hex(selector, 4) + ":" + Hex(offset, 4) + " runs past the end of the " +
               std::to_string(size) + "-byte block");
  }
  if (d->watched.load(std::memory_order_acquire)) {
    // The watcher is copied under the mutex but called without it, so it may itself allocate, free
    // or watch selectors without deadlock. The shared pointer keeps it alive if it is replaced
    // meanwhile. It runs before the bytes are read or written.
    std::shared_ptr<const FarWatch> watch;
    {
      std::lock_guard<std::mutex> lock(g_tableMutex);
      watch = d->watch;
    }
    if (watch && *watch) (*watch)(offset, n, kind);
  }
  return d->base.load(std::memory_order_relaxed) + offset;
}

void ReadFarBytes(FarPtr p, void* out, uint32_t n) {
  // A zero count returns before the pointer is looked at, so even an invalid one raises no fault.
  if (n != 0) std::memcpy(out, FarAccess(p, n, FarAccessKind::Read), n);
}

void WriteFarBytes(FarPtr p, const void* in, uint32_t n) {
  if (n != 0) std::memcpy(FarAccess(p, n, FarAccessKind::Write), in, n);
}

void WatchSelector(Selector selector, FarWatch watch) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  Descriptor& d = Require(selector, "watch");
  const bool on = static_cast<bool>(watch);
  // An empty function removes the watcher. The pointer is set before the flag, so a thread that
  // sees the flag finds the watcher in place.
  d.watch = on ? std::make_shared<const FarWatch>(std::move(watch)) : nullptr;
  d.watched.store(on, std::memory_order_release);
}
