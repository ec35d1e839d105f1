// One step of a spin-wait, for the loops that wait a short while for
// another thread before they sleep (the engine's thread pool, the
// benchmarks' pools): the processor's own hint where it has one.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include "raster/x86/cpu_relax.h"
#else
namespace raster {

inline void CpuRelax() {
#if defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield" ::: "memory");
#else
  // No hint: the loop's next load must still be made.
  __asm__ __volatile__("" ::: "memory");
#endif
}

}  // namespace raster
#endif
