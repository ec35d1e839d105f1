// The x86 step of a spin-wait (see raster/cpu_relax.h): PAUSE, which is
// part of every x86-64 processor (and a no-op before SSE2).
#pragma once

#include <immintrin.h>

namespace raster {

// Tells the processor the thread is waiting: fewer loads in flight, less
// power, and the other hardware thread of the core runs meanwhile.
inline void CpuRelax() { _mm_pause(); }

}  // namespace raster
