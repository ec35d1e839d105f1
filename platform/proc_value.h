// Proc values: 32-bit stand-ins for far function pointers.
//
// Records and host calls carry function pointers as 4-byte far values. The
// platform keeps the real functions in a thunk segment: a proc value is a far
// pointer to the function's 4-byte slot there. Resolving checks that the value
// names a slot and that the slot holds a function of the expected type; a
// wrong value is a Fault, never a jump to a stray address.
#pragma once

#include <typeinfo>

#include "platform/far_memory.h"

using ProcValue = uint32_t;

namespace platform_detail {
using AnyFunction = void (*)();
ProcValue RegisterProc(AnyFunction fn, const std::type_info& type);
AnyFunction LookupProc(ProcValue value, const std::type_info& type);
}  // namespace platform_detail

// The same function always gets the same value.
template <typename Fn>
ProcValue MakeProcValue(Fn* fn) {
  static_assert(std::is_function_v<Fn>);
  return platform_detail::RegisterProc(reinterpret_cast<platform_detail::AnyFunction>(fn), typeid(Fn));
}

template <typename Fn>
Fn* ResolveProcValue(ProcValue value) {
  static_assert(std::is_function_v<Fn>);
  return reinterpret_cast<Fn*>(platform_detail::LookupProc(value, typeid(Fn)));
}
