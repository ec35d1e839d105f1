/*
 * Turns a module file or a linked-in module into a running Module, and undoes it all when the last
 * shared_ptr goes. For a file, the bytes pass from ReadFile through FindSection to
 * ParseModuleInfo; a linked module hands its block straight to the parser. Load then binds the
 * code, checks the exports, creates the data segment, runs the initialisation routine and only
 * after success enters the module in the tables. g_loadMutex is held for most of a load and taken
 * before g_modulesMutex, which guards the tables for short moments. When a step throws, the
 * destructor of the half-built Module releases what was acquired so far.
 */
#include "platform/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/module_format.h"

namespace {

using namespace module_format;

// The routines a module exports, as the platform calls them.
using InitRoutine = int16_t(HINSTANCE instance, Selector dataSegment, uint16_t heapSize, FarPtr commandLine);
using ExitRoutine = int16_t(int16_t exitType);
constexpr int16_t kWepFreeDll = 0;

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// Opened without waiting and read only when it is a regular file: a FIFO
// would hold the loader in open(), a device such as /dev/zero never ends.
std::vector<uint8_t> ReadFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw ModuleError("cannot open module " + Quote(path) + ": " + std::strerror(errno));
  // Zeroed so that a failed fstat leaves st_mode 0, which is no folder, and the message below
  // reads a defined value.
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) {
    throw ModuleError(
        "cannot open module " + Quote(path) + ": " +
        (S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file (a FIFO, a device or a socket)"));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModuleError("cannot open module " + Quote(path) + ": " + std::strerror(errno));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The offset is compared first so that the subtraction cannot wrap: with 100 bytes and offset 96,
// 4 bytes are left and an 8-byte T throws. The bytes are copied out because the offset need not be
// aligned for T.
template <typename T>
T At(const std::vector<uint8_t>& bytes, uint64_t offset, const std::string& what) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) throw ModuleError(what);
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::vector<uint8_t> FindSection(const std::vector<uint8_t>& file, const std::string& path) {
  const std::string bad = "module " + Quote(path) + " is not a 64-bit ELF library module";
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    throw ModuleError(bad);
  }
  const auto header = At<Elf64_Ehdr>(file, 0, bad);
  const std::string corrupt = "module " + Quote(path) + " has a damaged section table";
  // The lambda below steps by sizeof(Elf64_Shdr), so another entry size would misread every header
  // after the first. The index test also rejects a file with no sections, where 0 >= 0 holds.
  if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) throw ModuleError(corrupt);
  auto section = [&](uint64_t index) {
    return At<Elf64_Shdr>(file, header.e_shoff + index * sizeof(Elf64_Shdr), corrupt);
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr s = section(i);
    // sh_name counts from the start of the section-name table, so the table's own file offset is
    // added to get a position in the file.
    const uint64_t nameAt = names.sh_offset + s.sh_name;
    if (nameAt >= file.size() || s.sh_name >= names.sh_size) throw ModuleError(corrupt);
    const char* name = reinterpret_cast<const char*>(file.data() + nameAt);
    const size_t room = file.size() - nameAt;
    // strnlen returns room when no terminator comes before the end of the file; strcmp may run
    // only once one is known to exist.
    if (strnlen(name, room) == room) throw ModuleError(corrupt);
    if (std::strcmp(name, kSectionName) != 0) continue;
    if (s.sh_offset > file.size() || file.size() - s.sh_offset < s.sh_size) throw ModuleError(corrupt);
    return std::vector<uint8_t>(file.begin() + s.sh_offset, file.begin() + s.sh_offset + s.sh_size);
  }
  throw ModuleError("module " + Quote(path) + " has no module information (section " + kSectionName +
                    "): it is not a library module of this platform");
}

// Bounds-checked reads for the parser: U8 and Text throw past the end, and the other readers are
// built on them. The block is held by reference and must outlive the Reader.
struct Reader {
  const std::vector<uint8_t>& block;
  std::string source;

  [[noreturn]] void Fail(const std::string& what) const {
    throw ModuleError("module " + Quote(source) + " has damaged module information: " + what);
  }
  uint8_t U8(uint32_t at) const {
    if (at >= block.size()) Fail("a table runs past the end of the block");
    return block[at];
  }
  // Low byte first: the bytes 0A 03 give 0x030A.
  uint16_t U16(uint32_t at) const { return static_cast<uint16_t>(U8(at) | (U8(at + 1) << 8)); }
  std::string Text(uint32_t at, uint32_t length) const {
    // Added in 64 bits, since a 32-bit sum could wrap and pass the test.
    if (at + static_cast<uint64_t>(length) > block.size()) Fail("a name runs past the end of the block");
    return std::string(block.begin() + at, block.begin() + at + length);
  }
  std::string Counted(uint32_t at) const { return Text(at + 1, U8(at)); }

  // Only a first entry with ordinal 0 sets zeroName; a later one with ordinal 0 is stored as an
  // export. An empty table leaves zeroName as it was. A table without its closing zero ends in
  // Fail, because at grows with each entry until a read passes the end.
  void Names(uint32_t at, bool resident, ModuleInfo& info, std::string& zeroName) const {
    bool first = true;
    for (uint8_t length = U8(at); length != 0; length = U8(at)) {
      std::string name = Text(at + 1, length);
      const uint16_t ordinal = U16(at + 1 + length);
      if (first && ordinal == 0) {
        zeroName = name;
      } else {
        info.exports.push_back({ordinal, name, resident});
      }
      first = false;
      // Length byte, text and ordinal: an entry for "WEP" takes 1 + 3 + 2 = 6 bytes.
      at += 1 + length + 2;
    }
  }
};

}  // namespace

ModuleInfo ParseModuleInfo(std::vector<uint8_t> block, const std::string& source) {
  ModuleInfo info;
  info.block = std::move(block);
  // Built after the move, because it refers to info.block and the parameter no longer holds the
  // bytes.
  const Reader r{info.block, source};
  if (info.block.size() < kHeaderSize || std::memcmp(info.block.data(), kMagic, 4) != 0) {
    r.Fail("the block does not start with the module header");
  }
  info.flags = r.U16(4);
  info.targetSystem = r.U8(6);
  info.expectedVersion = r.U16(8);
  info.heapSize = r.U16(10);
  r.Names(r.U16(12), true, info, info.name);
  r.Names(r.U16(14), false, info, info.description);
  info.initRoutine = r.Counted(r.U16(18));

  const uint32_t table = r.U16(16);
  const uint16_t shift = r.U16(table);
  if (shift != kAlignShift) r.Fail("resource alignment shift " + std::to_string(shift) + " instead of 5");
  uint32_t at = table + 2;
  for (uint16_t type = r.U16(at); type != 0; type = r.U16(at)) {
    const uint16_t count = r.U16(at + 2);
    std::string typeName;
    uint16_t typeId = 0;
    // 0x8005 gives typeId 5 and no name. A named type keeps typeId 0, which both FindResource
    // overloads use to tell the two sorts apart.
    if (type & kIntegerId) {
      typeId = type & ~kIntegerId;
    } else {
      typeName = r.Counted(table + type);
    }
    at += 8;
    for (uint16_t i = 0; i < count; ++i, at += 12) {
      // Widened before the shift, as the result can exceed 16 bits: unit 3 is byte 96, unit 0xFFFF
      // is byte 2097120.
      const uint32_t offset = static_cast<uint32_t>(r.U16(at)) << shift;
      const uint32_t size = static_cast<uint32_t>(r.U16(at + 2)) << shift;
      const uint16_t id = r.U16(at + 6);
      if (!(id & kIntegerId)) r.Fail("a resource has a named id; only integer ids are supported");
      // LoadResource slices the block without a check of its own and relies on this one.
      if (offset + static_cast<uint64_t>(size) > info.block.size()) r.Fail("resource data runs past the end");
      info.resources.push_back({typeName, typeId, static_cast<uint16_t>(id & ~kIntegerId), r.U16(at + 4), offset, size});
    }
  }
  return info;
}

ModuleInfo ReadModuleInfo(const std::string& path) {
  const std::vector<uint8_t> file = ReadFile(path);
  return ParseModuleInfo(FindSection(file, path), path);
}

namespace {
std::mutex g_loadMutex;     // one load at a time
std::mutex g_modulesMutex;  // the tables below
// The tables live as long as the process: a module held by a static of
// another library (a plug-in's loaded module, say) is released during exit,
// possibly after this library's own statics would have been destroyed.
std::map<std::string, std::weak_ptr<Module>>& LoadedByPath() {
  static auto* modules = new std::map<std::string, std::weak_ptr<Module>>;
  return *modules;
}
// Weak pointers, so that the tables do not keep a module loaded and the last user's release
// reaches the destructor.
std::map<HINSTANCE, std::weak_ptr<Module>>& LoadedByInstance() {
  static auto* modules = new std::map<HINSTANCE, std::weak_ptr<Module>>;
  return *modules;
}
// The linked modules, registered while the program starts.
std::map<std::string, StaticModule>& LinkedModules() {
  static auto* modules = new std::map<std::string, StaticModule>;
  return *modules;
}
}  // namespace

// emplace leaves an existing entry alone, so the first registration stands. Thrown from the
// initialiser of a static, the error ends the program.
bool RegisterStaticModule(const StaticModule& module) {
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  if (!LinkedModules().emplace(module.fileName, module).second) {
    throw ModuleError("two linked modules are named " + Quote(module.fileName));
  }
  return true;
}

const StaticModule* FindStaticModule(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  const auto it = LinkedModules().find(fileName);
  // The pointer stays good after the lock is released: a std::map does not move its elements, and
  // linked modules are not removed.
  return it == LinkedModules().end() ? nullptr : &it->second;
}

std::shared_ptr<Module> Module::Load(const std::string& path, const std::string& commandLine) {
  // Two sources, one way of loading: a linked module by its file name, or
  // a module file, known by its real path so that two names of one file
  // are one module.
  const StaticModule* linked = path.find('/') == std::string::npos ? FindStaticModule(path) : nullptr;
  // A bare name that matches no linked module is treated as a file path relative to the current
  // folder.
  std::string key = path;
  if (linked == nullptr) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
      throw ModuleError("cannot open module " + Quote(path) + ": " + std::strerror(errno));
    }
    key = resolved;
  }
  std::lock_guard<std::mutex> loading(g_loadMutex);
  {
    // Released before the load proper, because the initialisation routine may call FromInstance
    // and a failed load runs the destructor, and both take this mutex.
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    auto it = LoadedByPath().find(key);
    if (it != LoadedByPath().end()) {
      // A module already loaded is returned as it is: its initialisation routine does not run
      // again and commandLine is ignored. An expired entry falls through to a new load, which
      // overwrites it.
      if (auto loaded = it->second.lock()) return loaded;
    }
  }

  // make_shared cannot reach the private constructor.
  std::shared_ptr<Module> module(new Module);
  module->path_ = key;
  module->info_ = linked != nullptr
                      ? ParseModuleInfo(std::vector<uint8_t>(linked->info, linked->info + linked->infoSize), key)
                      : ReadModuleInfo(key);
  const ModuleInfo& info = module->info_;
  // Tested before dlopen, which may already run the library's static constructors.
  if (!(info.flags & kFlagLibrary)) throw ModuleError("module " + Quote(path) + " is not a library module");

  if (linked != nullptr) {
    module->linked_ = linked;
  } else {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later. The key is an absolute path,
    // so dlopen does no library search.
    module->library_ = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->library_ == nullptr) {
      throw ModuleError("cannot load module " + Quote(path) + ": " + dlerror());
    }
  }
  // Every listed export must be there before any of the module's code runs.
  for (const ModuleExport& e : info.exports) module->Symbol(e.name);
  // Looked up separately, since the block names this routine outside the export tables.
  auto* init = reinterpret_cast<InitRoutine*>(module->Symbol(info.initRoutine));

  // The instance handle of a library is the selector of its data segment.
  const uint32_t dataSize = std::max<uint32_t>(16, std::min<uint32_t>(kMaxBlockSize, info.heapSize + 16u));
  module->dataSegment_ = AllocSelector(dataSize);
  module->instance_ = module->dataSegment_;
  // The library start-up locks the data segment while it sets up the local
  // heap; the initialisation routine may unlock it.
  if (info.heapSize != 0) LockSelector(module->dataSegment_);

  // One byte more than the text; the block is zero-filled, so that byte ends the string. "abc"
  // gets 4 bytes, of which 3 are written. Text beyond 65535 bytes is cut.
  const Selector commandSegment = AllocSelector(static_cast<uint32_t>(std::min<size_t>(commandLine.size() + 1, kMaxBlockSize)));
  WriteFarBytes(MakeFarPtr(commandSegment, 0), commandLine.data(),
                static_cast<uint32_t>(std::min<size_t>(commandLine.size(), kMaxBlockSize - 1)));
  // The caller's data segment is put back on both ways out of the routine. The command line block
  // is freed there too, so a module that needs the text later must copy it during initialisation.
  const Selector previous = CurrentDataSegment();
  SetCurrentDataSegment(module->dataSegment_);
  try {
    module->initResult_ = init(module->instance_, module->dataSegment_, info.heapSize, MakeFarPtr(commandSegment, 0));
  } catch (...) {
    SetCurrentDataSegment(previous);
    FreeSelector(commandSegment);
    throw;
  }
  SetCurrentDataSegment(previous);
  FreeSelector(commandSegment);
  // The zero result also tells the destructor to skip WEP, as the module never started.
  if (module->initResult_ == 0) {
    throw ModuleError("module " + Quote(path) + " refused to start: its initialisation routine returned 0");
  }
  // Entered only now, so FromInstance does not find this handle while the initialisation routine
  // runs.
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  LoadedByPath()[key] = module;
  LoadedByInstance()[module->instance_] = module;
  return module;
}

// The order matters: WEP runs while code and data segment still exist, and the table entries go
// before the selector they name is freed. An exception leaving WEP would end the program, since
// destructors are noexcept.
Module::~Module() {
  if (initResult_ != 0) {
    if (auto* wep = reinterpret_cast<ExitRoutine*>(Find("WEP"))) wep(kWepFreeDll);
  }
  if (library_ != nullptr) dlclose(library_);
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    auto byPath = LoadedByPath().find(path_);
    // Another thread may have loaded the same path again since the last release; its entry is not
    // expired and must stay.
    if (byPath != LoadedByPath().end() && byPath->second.expired()) LoadedByPath().erase(byPath);
    auto byInstance = LoadedByInstance().find(instance_);
    if (byInstance != LoadedByInstance().end() && byInstance->second.expired()) LoadedByInstance().erase(byInstance);
  }
  if (dataSegment_ != 0) FreeSelector(dataSegment_);
}

void* Module::Find(const std::string& name) const {
  if (linked_ != nullptr) {
    for (size_t i = 0; i < linked_->exportCount; ++i) {
      if (name == linked_->exports[i].name) return linked_->exports[i].address;
    }
    return nullptr;
  }
  if (library_ == nullptr) return nullptr;
  dlerror();
  return dlsym(library_, name.c_str());
}

void* Module::Symbol(const std::string& name) const {
  void* address = Find(name);
  if (address == nullptr) {
    throw ModuleError("module " + Quote(path_) + " lists " + name + " but does not export it");
  }
  return address;
}

// The export list decides: a symbol the library has but the list lacks is refused.
void* Module::ExportAddress(const std::string& name) const {
  for (const ModuleExport& e : info_.exports) {
    if (e.name == name) return Symbol(name);
  }
  throw ModuleError("module " + Quote(path_) + " has no export named " + name);
}

// With duplicate entries the first in table order wins.
std::optional<ModuleResource> Module::FindResource(const std::string& typeName, uint16_t id) const {
  for (const ModuleResource& r : info_.resources) {
    if (r.typeId == 0 && r.typeName == typeName && r.id == id) return r;
  }
  return std::nullopt;
}

std::optional<ModuleResource> Module::FindResource(uint16_t typeId, uint16_t id) const {
  for (const ModuleResource& r : info_.resources) {
    // The test for 0 keeps a lookup of type 0 from matching resources of named types.
    if (r.typeId == typeId && r.typeId != 0 && r.id == id) return r;
  }
  return std::nullopt;
}

// Pass only a resource of this same module, because its offset and size were checked against this
// block. The copy includes the zero padding, so 33 bytes of content come back as 64.
std::vector<uint8_t> Module::LoadResource(const ModuleResource& resource) const {
  return std::vector<uint8_t>(info_.block.begin() + resource.offset,
                              info_.block.begin() + resource.offset + resource.size);
}

std::shared_ptr<Module> Module::FromInstance(HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  auto& byInstance = LoadedByInstance();
  auto it = byInstance.find(instance);
  // lock() gives null when the last owner has gone but the destructor has not yet removed the
  // entry.
  return it == byInstance.end() ? nullptr : it->second.lock();
}
