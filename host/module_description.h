// What a host reads from a module without calling it, in words: the
// module's kind, the memory flags of its resources and what each
// descriptor resource says. tarvo info prints them; the browser host
// hands them to JavaScript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/module_loader.h"

// "movable pure discardable", or "fixed" when no flag is set.
std::string MemoryFlagWords(uint16_t flags);
// "library module, one shared data segment, ...".
std::string ModuleKindWords(const ModuleInfo& info);
// The resource's type: its name ("TEXT"), "DIALOG", or "#n".
std::string ResourceTypeName(const ModuleResource& resource);
// What the resource's bytes say: "name \"Tarvo\"", "version, bytes 01 00", ...
std::string DescribeResource(const ModuleResource& resource, const std::vector<uint8_t>& data);
