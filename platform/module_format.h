// The module information block: what a library module carries besides its
// code, in the shape the old platform's module header gave it.
//
// The block is stored in the module file's ELF section ".qvxinfo", which is
// not loaded into memory: the loader reads it from the file, so names and
// resources are known without running any of the module's code. All values
// are little-endian; offsets are from the start of the block.
//
//   0  4  magic "QVX1"
//   4  2  module flags: 0x8000 library module, 0x0001 one shared data
//         segment, 0x0008 protected mode only
//   6  1  target system: 2, the windowing system's programming interface
//   7  1  zero
//   8  2  expected system version, major in the high byte (0x030A = 3.10)
//  10  2  local heap size in bytes
//  12  2  offset of the resident-names table
//  14  2  offset of the non-resident-names table
//  16  2  offset of the resource table
//  18  2  offset of the initialisation routine's name (length byte, text)
//
// A names table is a run of entries (length byte, that many characters, a
// 16-bit ordinal) closed by a zero length byte. Ordinal 0 of the resident
// table is the module name, of the non-resident table the module
// description.
//
// The resource table starts with the alignment shift (5: sizes and data
// offsets count in 32-byte units), then one type entry per resource type:
// type id (0x8000 | n for an integer type, else the offset of the type's name
// from the start of the resource table), resource count, four zero bytes,
// followed by that many resource entries of 12 bytes: data offset in units
// from the start of the block, length in units, memory flags, id (0x8000 | n),
// two zero words. A zero type id closes the types; the names (length byte,
// text) follow, closed by a zero byte. Resource data starts on a unit
// boundary and is zero-padded to whole units.
#pragma once

#include <cstdint>

namespace module_format {

constexpr char kSectionName[] = ".qvxinfo";
constexpr char kMagic[4] = {'Q', 'V', 'X', '1'};
constexpr uint16_t kHeaderSize = 20;
constexpr uint16_t kAlignShift = 5;
constexpr uint32_t kUnit = 1u << kAlignShift;

constexpr uint16_t kFlagSingleData = 0x0001;
constexpr uint16_t kFlagProtectedMode = 0x0008;
constexpr uint16_t kFlagLibrary = 0x8000;
constexpr uint8_t kTargetWindows = 2;

constexpr uint16_t kIntegerId = 0x8000;

// Resource memory flags.
constexpr uint16_t kMemMovable = 0x0010;
constexpr uint16_t kMemPure = 0x0020;
constexpr uint16_t kMemPreload = 0x0040;
constexpr uint16_t kMemDiscardable = 0x1000;

// Integer resource types of the platform.
constexpr uint16_t kTypeDialog = 5;

}  // namespace module_format
