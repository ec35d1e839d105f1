// libFuzzer target for the parsers of what a module file carries: the
// module information block (names, exports, resource table) and the dialog
// templates in it. The input is a module information block (the seed is the
// real module's); each DIALOG resource it lists is parsed as a template, and
// the whole input is parsed as a template of its own too. A parser may
// refuse its input, with ModuleError or Fault, but never read past it, and
// every resource it reports lies inside the block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/dialog_template.h"
#include "platform/module_loader.h"

namespace {

constexpr uint16_t kDialogType = 5;

void ParseTemplate(const std::vector<uint8_t>& bytes) {
  try {
    const DialogTemplate parsed = ParseDialogTemplate(bytes);
    if (parsed.items.size() > 255) std::abort();  // the count is one byte
  } catch (const Fault&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    const ModuleInfo info = ParseModuleInfo(bytes, "fuzz input");
    for (const ModuleResource& resource : info.resources) {
      if (uint64_t{resource.offset} + resource.size > info.block.size()) std::abort();
      if (resource.typeName.empty() && resource.typeId == kDialogType) {
        ParseTemplate(std::vector<uint8_t>(info.block.begin() + resource.offset,
                                           info.block.begin() + resource.offset + resource.size));
      }
    }
  } catch (const ModuleError&) {
  }
  ParseTemplate(bytes);
  return 0;
}
