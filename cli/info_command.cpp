// tarvo info: loads a module as a host does and shows what the host sees.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "host/module_description.h"
#include "platform/module_loader.h"

namespace {

// The module stays loaded until this function returns, because the resource loop at the end still
// loads from it.
void ShowInfo(const std::string& path) {
  const std::shared_ptr<Module> module = Module::Load(path);
  const ModuleInfo& info = module->info();
  std::printf("file         %s\n", module->path().c_str());
  std::printf("module name  %s\n", info.name.c_str());
  std::printf("description  %s\n", info.description.c_str());
  // The version holds its major number in the high byte and its minor in the low one, printed as
  // two decimal digits: 0x0301 shows as 3.01 and 0x030A as 3.10.
  std::printf("kind         %s, expects version %d.%02d\n", ModuleKindWords(info).c_str(), info.expectedVersion >> 8,
              info.expectedVersion & 0xFF);
  std::printf("start-up     %s (heap %u bytes), instance 0x%04X\n", info.initRoutine.c_str(), info.heapSize,
              module->instance());
  std::printf("exports\n");
  for (const ModuleExport& e : info.exports) {
    std::printf("  @%-3u %-10s %s name\n", e.ordinal, e.name.c_str(), e.resident ? "resident" : "non-resident");
  }
  std::printf("resources    (type, id, size, memory flags, contents)\n");
  for (const ModuleResource& r : info.resources) {
    std::printf("  %-6s %5u  %3u bytes  0x%04X %-26s %s\n", ResourceTypeName(r).c_str(), r.id, r.size, r.flags,
                MemoryFlagWords(r.flags).c_str(), DescribeResource(r, module->LoadResource(r)).c_str());
  }
}

}  // namespace

void AddInfoCommand(CLI::App& app) {
  auto* info = app.add_subcommand("info", "Load a module as a host does and show its names, exports and resources.");
  // The option writes into this string when the command line is parsed, after this function has
  // returned, so the callback shares its ownership.
  auto path = std::make_shared<std::string>();
  info->add_option("MODULE", *path, "the module file (default: the module built beside this command)")->type_name("FILE");
  info->footer("Examples:\n  tarvo info\n  tarvo info build/bin/fx-tarvo.qvx\n");
  // Leaving out MODULE leaves the string empty, and the default path is looked up only then, when
  // the command runs.
  info->callback([path] { ShowInfo(path->empty() ? DefaultModulePath() : *path); });
}
