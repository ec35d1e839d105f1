// Inside the pixel engine: writing recorded calls past the caches, where
// the processor can (x86/stream_sse2.cpp), else by ordinary stores
// (portable.cpp).
#pragma once

namespace raster::detail {

// Writes one 64-byte line whole without reading it first; both addresses
// are 64-byte aligned.
void StoreLine(void* to, const void* from);
// Makes the lines StoreLine wrote seen before anything this thread writes
// next.
void FenceLines();

}  // namespace raster::detail
