// Locals in far memory.
//
// On the old platform a routine's locals lived in the caller's stack segment,
// so a far pointer to a local could be handed to the platform or the host.
// Each thread here gets a 64 KiB stack segment of its own, created on first
// use; FarLocal<T> reserves a T there for the lifetime of the object, zeroed,
// and gives both its native address and its far pointer. FarLocals must be
// released in reverse order of creation, as C++ scopes do.
#pragma once

#include <type_traits>

#include "platform/far_memory.h"

FarPtr StackReserve(uint32_t size);
void StackRelease(FarPtr p, uint32_t size);
Selector CurrentStackSegment();

template <typename T>
class FarLocal {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  FarLocal() : far_(StackReserve(sizeof(T))), native_(FarAccess(far_, sizeof(T), FarAccessKind::Write)) {}
  ~FarLocal() { StackRelease(far_, sizeof(T)); }
  FarLocal(const FarLocal&) = delete;
  FarLocal& operator=(const FarLocal&) = delete;

  T* get() const { return reinterpret_cast<T*>(native_); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  FarPtr far() const { return far_; }

 private:
  FarPtr far_;
  uint8_t* native_;
};
