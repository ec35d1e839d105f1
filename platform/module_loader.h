// The module loader: loads a library module as the old platform did.
//
// Loading reads the module information block from the file (names, flags,
// resources), maps the code with the system's dynamic loader, gives the
// module a data segment whose selector is also its instance handle, and runs
// its initialisation routine with the instance handle, the data segment, the
// local heap size and a command line. A module loaded twice is the same
// module with a higher usage count; the last release runs its exit routine
// WEP and unmaps it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/far_memory.h"
#include "platform/win16.h"

// A module that cannot be loaded: the message says which file and why.
class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ModuleExport {
  uint16_t ordinal;
  std::string name;
  bool resident;  // listed in the resident-names table
};

struct ModuleResource {
  std::string typeName;  // empty for an integer type
  uint16_t typeId;       // the integer type, 0 for a named one
  uint16_t id;
  uint16_t flags;        // memory flags
  uint32_t offset;       // in the module information block
  uint32_t size;         // whole 32-byte units, in bytes
};

struct ModuleInfo {
  std::string name;         // resident names, ordinal 0
  std::string description;  // non-resident names, ordinal 0
  uint16_t flags;
  uint8_t targetSystem;
  uint16_t expectedVersion;
  uint16_t heapSize;
  std::string initRoutine;
  std::vector<ModuleExport> exports;  // resident first, then non-resident
  std::vector<ModuleResource> resources;  // in resource table order
  std::vector<uint8_t> block;  // the whole module information block
};

// A module linked into the program instead of kept in a file of its own:
// the module information block qvxrc made from its definition and resource
// script (the bytes a module file carries in its .qvxinfo section) and the
// routines it exports (its initialisation routine among them), registered
// under its file name before main runs by a source file qvxrc writes (see
// add_qvx_module). Module::Load takes that name as it takes a file and
// loads, starts and releases the module through the same steps.
struct StaticModuleExport {
  const char* name;
  void* address;
};
struct StaticModule {
  const char* fileName;  // the module description, e.g. "fx-tarvo.qvx"
  const uint8_t* info;
  size_t infoSize;
  const StaticModuleExport* exports;
  size_t exportCount;
};

// Registers a linked module; the tables must live as long as the process.
// A second module of the same name is an error (ModuleError). Returns true,
// so that a registration can initialise a static.
bool RegisterStaticModule(const StaticModule& module);
// The linked module registered under fileName, if any.
const StaticModule* FindStaticModule(const std::string& fileName);

// Reads the module information from a module file without loading its code.
ModuleInfo ReadModuleInfo(const std::string& path);
// Parses a module information block; source names it in messages.
ModuleInfo ParseModuleInfo(std::vector<uint8_t> block, const std::string& source);

class Module {
 public:
  // path is a module file, or the bare file name (no folder) of a linked
  // module registered under it.
  static std::shared_ptr<Module> Load(const std::string& path, const std::string& commandLine = "");
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const ModuleInfo& info() const { return info_; }
  const std::string& path() const { return path_; }
  HINSTANCE instance() const { return instance_; }
  Selector dataSegment() const { return dataSegment_; }
  int16_t initResult() const { return initResult_; }

  // A resource by type name (or integer type) and integer id, found from the
  // resource table alone.
  std::optional<ModuleResource> FindResource(const std::string& typeName, uint16_t id) const;
  std::optional<ModuleResource> FindResource(uint16_t typeId, uint16_t id) const;
  std::vector<uint8_t> LoadResource(const ModuleResource& resource) const;

  // An exported routine by name; a routine the module does not export, or
  // one the module information does not list, is an error.
  template <typename Fn>
  Fn* Export(const std::string& name) const {
    return reinterpret_cast<Fn*>(ExportAddress(name));
  }

  // The loaded module whose instance handle this is, if any.
  static std::shared_ptr<Module> FromInstance(HINSTANCE instance);

 private:
  Module() = default;
  void* ExportAddress(const std::string& name) const;
  void* Symbol(const std::string& name) const;
  // The address of an exported routine, or null when there is none.
  void* Find(const std::string& name) const;

  std::string path_;
  ModuleInfo info_;
  void* library_ = nullptr;             // the file's code, mapped by dlopen
  const StaticModule* linked_ = nullptr;  // or the linked module's routines
  Selector dataSegment_ = 0;
  HINSTANCE instance_ = 0;
  int16_t initResult_ = 0;
};
