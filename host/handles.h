// Host handles: a Handle is a far pointer to a far master pointer, which
// points to the block. Both live in far memory: master pointers in a table
// segment of the host's, blocks in segments of their own.
#pragma once

#include <cstdint>

#include "contract/records.h"

// A new zero-filled block of size bytes (1 to 64 KiB) and its Handle.
Handle NewHandle(uint32_t size);
void FreeHandle(Handle handle);
// The far pointer the master pointer holds.
FarPtr HandleBlock(Handle handle);

// Fills a record's bytes with a known pattern, so a test can prove which
// bytes anyone else touched. Byte i gets GuardByte(i).
inline uint8_t GuardByte(uint32_t offset) { return static_cast<uint8_t>(0xA5 ^ (offset * 29)); }
void FillGuard(FarPtr block, uint32_t begin, uint32_t end);
