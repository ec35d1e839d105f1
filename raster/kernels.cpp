// The portable kernels, the choice between them and the vector ones (x86/,
// wasm/), and (without the x86 code) ordinary stores for recorded calls.
#include <atomic>
#include <cstring>

#include "raster/prepared_draw.h"
#include "raster/stores.h"

namespace raster::detail {
namespace {

// Fully covered runs and reduced rows are left to the callers' own loops.
bool NoSmoothRun(const SmoothRun&, uint8_t*, int32_t) { return false; }
int32_t NoMipRow(const uint8_t*, const uint8_t*, uint8_t*, int32_t) { return 0; }
void CopyBytes(uint8_t* dst, const uint8_t* src, size_t n) { std::memmove(dst, src, n); }

constexpr Kernels kPortable{DrawNearestRowsSpans, DrawSmoothRowsSpans, NoSmoothRun, NoMipRow, CopyBytes};

}  // namespace

const Kernels& KernelsOf(Paths paths) {
  const Kernels* vector = paths == Paths::kSimd ? VectorKernels() : nullptr;
  return vector != nullptr ? *vector : kPortable;
}

#if !defined(TARVO_X86_KERNELS) && !defined(TARVO_WASM_KERNELS)
const Kernels* VectorKernels() { return nullptr; }
#endif

#ifndef TARVO_X86_KERNELS

void StoreLine(void* to, const void* from) { std::memcpy(to, from, 64); }

// Ordinary stores are seen by the threads that run the calls through the
// pool's own synchronisation.
void FenceLines() {}
#endif

}  // namespace raster::detail
