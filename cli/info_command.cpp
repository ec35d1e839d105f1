// tarvo info: loads a module as a host does and shows what the host sees.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "platform/module_format.h"
#include "platform/module_loader.h"

namespace {

using namespace module_format;

std::string FlagWords(uint16_t flags) {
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

std::string ModuleFlagWords(const ModuleInfo& info) {
  std::string words;
  if (info.flags & kFlagLibrary) words += "library module";
  if (info.flags & kFlagSingleData) words += ", one shared data segment";
  if (info.flags & kFlagProtectedMode) words += ", protected mode only";
  if (info.targetSystem == kTargetWindows) words += ", windowing-system programming interface";
  return words;
}

std::string TypeName(const ModuleResource& r) {
  if (!r.typeName.empty()) return r.typeName;
  if (r.typeId == kTypeDialog) return "DIALOG";
  return "#" + std::to_string(r.typeId);
}

// Text from byte 2 up to the first NUL.
std::string TextAfterMarker(const std::vector<uint8_t>& data, size_t length = std::string::npos) {
  std::string text;
  for (size_t i = 2; i < data.size() && text.size() < length && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}

// The first count bytes, or all up to the last non-zero one.
std::string Bytes(const std::vector<uint8_t>& data, size_t count = 0) {
  size_t used = data.size();
  while (used > count && data[used - 1] == 0) --used;
  std::string text;
  char byte[4];
  for (size_t i = 0; i < used; ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", data[i]);
    text += byte;
  }
  return text.empty() ? "all zero" : "bytes " + text;
}

// What a descriptor resource says, as the host reads it.
std::string Decode(const ModuleResource& r, const std::vector<uint8_t>& data) {
  if (r.typeName == "TYPE") return "type code \"" + TextAfterMarker(data, 4) + "\"";
  if (r.typeName == "TEXT" && r.id == 1000) return "name \"" + TextAfterMarker(data) + "\"";
  if (r.typeName == "TEXT" && r.id == 1001) {
    const std::string text = TextAfterMarker(data);
    return "description \"" + text + "\" (" + std::to_string(text.size()) + " characters)";
  }
  if (r.typeName == "TEXT") return "text \"" + TextAfterMarker(data) + "\"";
  if (r.typeName == "FXDF") return "code \"" + TextAfterMarker(data, 4) + "\"";
  if (r.typeName == "FOPT") return "options, " + Bytes(data, 8);
  if (r.typeName == "FXVS") return "version, " + Bytes(data, 4);
  if (r.typeId == kTypeDialog) return "dialog template";
  return Bytes(data);
}

void ShowInfo(const std::string& path) {
  const std::shared_ptr<Module> module = Module::Load(path);
  const ModuleInfo& info = module->info();
  std::printf("file         %s\n", module->path().c_str());
  std::printf("module name  %s\n", info.name.c_str());
  std::printf("description  %s\n", info.description.c_str());
  std::printf("kind         %s, expects version %d.%02d\n", ModuleFlagWords(info).c_str(), info.expectedVersion >> 8,
              info.expectedVersion & 0xFF);
  std::printf("start-up     %s (heap %u bytes), instance 0x%04X\n", info.initRoutine.c_str(), info.heapSize,
              module->instance());
  std::printf("exports\n");
  for (const ModuleExport& e : info.exports) {
    std::printf("  @%-3u %-10s %s name\n", e.ordinal, e.name.c_str(), e.resident ? "resident" : "non-resident");
  }
  std::printf("resources    (type, id, size, memory flags, contents)\n");
  for (const ModuleResource& r : info.resources) {
    std::printf("  %-6s %5u  %3u bytes  0x%04X %-26s %s\n", TypeName(r).c_str(), r.id, r.size, r.flags,
                FlagWords(r.flags).c_str(), Decode(r, module->LoadResource(r)).c_str());
  }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
  auto* info = app.add_subcommand("info", "Load a module as a host does and show its names, exports and resources.");
  auto path = std::make_shared<std::string>();
  info->add_option("MODULE", *path, "the module file (default: the module built beside this command)")->type_name("FILE");
  info->footer("Examples:\n  tarvo info\n  tarvo info build/bin/fx-tarvo.qvx\n");
  info->callback([path] { ShowInfo(path->empty() ? DefaultModulePath() : *path); });
}
