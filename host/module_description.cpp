/*
 * Turns a module's flags and the raw bytes of its resources into short phrases. The functions
 * share no state and work from their arguments alone. DescribeResource picks a reading by resource
 * type, and for two texts also by id, then leaves the bytes to a text helper or a hex helper, so
 * data of an unknown type still comes out as bytes.
 */
#include "host/module_description.h"

#include <cstdio>

#include "platform/module_format.h"

using namespace module_format;

namespace {

// Text from byte 2 up to the first NUL.
std::string TextAfterMarker(const std::vector<uint8_t>& data, size_t length = std::string::npos) {
  std::string text;
  // Data of two bytes or fewer gives an empty text. Bytes 01 00 41 42 00 give AB.
  for (size_t i = 2; i < data.size() && text.size() < length && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}

// The first count bytes, or all up to the last non-zero one.
std::string Bytes(const std::vector<uint8_t>& data, size_t count = 0) {
  // Trailing zeros are dropped, but not below count: 01 00 00 00 00 00 with count 4 keeps 01 00 00
  // 00. With count 0, data of zeros alone shrinks to nothing and reads as all zero.
  size_t used = data.size();
  while (used > count && data[used - 1] == 0) --used;
  std::string text;
  // A space, two digits and the NUL fill these four bytes exactly.
  char byte[4];
  for (size_t i = 0; i < used; ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", data[i]);
    text += byte;
  }
  return text.empty() ? "all zero" : "bytes " + text;
}

}  // namespace

std::string MemoryFlagWords(uint16_t flags) {
  std::string words;
  auto add = [&](uint16_t bit, const char* word) {
    if (flags & bit) words += words.empty() ? word : std::string(" ") + word;
  };
  add(kMemMovable, "movable");
  add(kMemPure, "pure");
  add(kMemPreload, "preload");
  add(kMemDiscardable, "discardable");
  return words.empty() ? "fixed" : words;
}

std::string ModuleKindWords(const ModuleInfo& info) {
  std::string words;
  if (info.flags & kFlagLibrary) words += "library module";
  if (info.flags & kFlagSingleData) words += ", one shared data segment";
  if (info.flags & kFlagProtectedMode) words += ", protected mode only";
  if (info.targetSystem == kTargetWindows) words += ", windowing-system programming interface";
  return words;
}

std::string ResourceTypeName(const ModuleResource& r) {
  if (!r.typeName.empty()) return r.typeName;
  if (r.typeId == kTypeDialog) return "DIALOG";
  return "#" + std::to_string(r.typeId);
}

std::string DescribeResource(const ModuleResource& r, const std::vector<uint8_t>& data) {
  if (r.typeName == "TYPE") return "type code \"" + TextAfterMarker(data, 4) + "\"";
  if (r.typeName == "TEXT" && r.id == 1000) return "name \"" + TextAfterMarker(data) + "\"";
  if (r.typeName == "TEXT" && r.id == 1001) {
    const std::string text = TextAfterMarker(data);
    return "description \"" + text + "\" (" + std::to_string(text.size()) + " characters)";
  }
  // Must stay below the tests for ids 1000 and 1001, which it would otherwise swallow.
  if (r.typeName == "TEXT") return "text \"" + TextAfterMarker(data) + "\"";
  if (r.typeName == "FXDF") return "code \"" + TextAfterMarker(data, 4) + "\"";
  if (r.typeName == "FOPT") return "options, " + Bytes(data, 8);
  if (r.typeName == "FXVS") return "version, " + Bytes(data, 4);
  if (r.typeId == kTypeDialog) return "dialog template";
  return Bytes(data);
}
