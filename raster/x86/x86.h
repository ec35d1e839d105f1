// Inside the pixel engine: its x86-64 code, built only there (and not
// with -DTARVO_PORTABLE=ON). The AVX2 functions carry the target
// attribute and run only after HasAvx2() said yes; SSE2 is part of every
// x86-64 processor. The rest of the engine reaches them through
// VectorKernels() and the line stores of raster/stores.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/prepared_draw.h"

namespace raster::detail {

bool HasAvx2();

// Writes n pixels of a fully covered smooth run at either depth; false
// when the positions do not fit the vector lanes (the caller then draws
// them one by one).
template <typename P>
__attribute__((target("avx2"))) bool SmoothRunAvx2(const SmoothRun& run, typename P::Channel* out, int32_t n);
// A row of a reduced level from two rows of the level above, for the first
// pairs it can; returns how many it did.
int32_t MipRowAvx2(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int32_t pairs);
int32_t MipRowAvx2(const uint16_t* r0, const uint16_t* r1, uint16_t* out, int32_t pairs);
// The fast nearest rows through vector kernels, exactly as
// DrawNearestRowsSpans draws them, at either depth.
template <typename P>
__attribute__((target("avx2"))) void DrawNearestRowsAvx2(const PreparedDraw& draw, int32_t rowBegin, int32_t rowEnd, RowScratch&, BandCoverage*);
// Kernels::stream with streaming stores.
void StreamBytesSse2(uint8_t* dst, const uint8_t* src, size_t n);

}  // namespace raster::detail
