// PNG chunk CRCs repaired after a fuzzer's mutation, so that a mutated
// chunk is read for what it holds instead of stopping at its checksum.
#pragma once

#include <cstddef>
#include <cstdint>

// When data starts with the PNG signature, rewrites the CRC of every chunk
// that lies whole inside it; anything else is left as it is.
void RepairPngCrcs(uint8_t* data, size_t size);
