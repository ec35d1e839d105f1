// The module loader and the resource compiler, through the built modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/module_format.h"
#include "platform/module_loader.h"
#include "test_support.h"

namespace {

// Each int is narrowed to a byte, then the list is padded with zeros to size: Bytes({0, 0, 2, 0},
// 32) gives those four bytes and 28 zeros. A size below the list's length would cut the list
// short.
std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t size) {
  std::vector<uint8_t> out(values.begin(), values.end());
  out.resize(size, 0);
  return out;
}

// Two zero bytes, the text, and zeros up to size.
std::vector<uint8_t> Text(const std::string& text, size_t size) {
  std::vector<uint8_t> out(size, 0);
  // Nothing here checks bounds, so size must be at least text.size() + 2. Text("XFPS", 32) fills
  // bytes 2 to 5.
  for (size_t i = 0; i < text.size(); ++i) out[2 + i] = static_cast<uint8_t>(text[i]);
  return out;
}

TEST(TarvoModule, NamesAndExportsComeFromTheModuleDefinition) {
  const auto module = LoadTarvo();
  const ModuleInfo& info = module->info();
  EXPECT_EQ(info.name, "FX-TARVO");
  EXPECT_EQ(info.description, "fx-tarvo.qvx");
  EXPECT_EQ(info.flags, module_format::kFlagLibrary | module_format::kFlagSingleData | module_format::kFlagProtectedMode);
  EXPECT_EQ(info.targetSystem, module_format::kTargetWindows);
  EXPECT_EQ(info.expectedVersion, 0x030A);
  // This has to be fatal, because the checks below index exports[0] and exports[1].
  ASSERT_EQ(info.exports.size(), 2u);
  EXPECT_EQ(info.exports[0].name, "WEP");
  EXPECT_EQ(info.exports[0].ordinal, 1);
  EXPECT_TRUE(info.exports[0].resident);
  EXPECT_EQ(info.exports[1].name, "XEFFECT");
  EXPECT_EQ(info.exports[1].ordinal, 2);
  EXPECT_FALSE(info.exports[1].resident);
  EXPECT_EQ(module->initResult(), 1);
  // The library start-up locked the data segment; InitModule unlocked it.
  EXPECT_EQ(SelectorLockCount(module->dataSegment()), 0);
}

TEST(TarvoModule, DescriptorResourcesAreByteExact) {
  const auto module = LoadTarvo();
  struct Expected {
    const char* type;
    uint16_t id;
    uint16_t flags;
    std::vector<uint8_t> data;
  };
  // The rows are in the order the module stores its resources, since the loop compares them by
  // index. The length of data also serves as the expected size.
  const Expected expected[] = {
      {"TYPE", 1000, 0x1030, Text("XFPS", 32)},
      {"TEXT", 1001, 0x1030, Text("Image B spins in from many tarvoing rectangles.", 64)},
      {"TEXT", 1000, 0x1030, Text("Tarvo", 32)},
      {"FOPT", 1000, 0x1030, Bytes({0, 0, 0, 0, 0x0A, 0, 1, 1}, 32)},
      {"FXVS", 1000, 0x1030, Bytes({0, 0, 2, 0}, 32)},
      {"FXDF", 32767, 0x0030, Text("WI11", 32)},
  };
  const auto& resources = module->info().resources;
  // The descriptors, then the settings dialog's template (see dialog_test.cpp).
  ASSERT_EQ(resources.size(), std::size(expected) + 1);
  EXPECT_EQ(resources.back().typeId, module_format::kTypeDialog);
  // Each row is checked twice: by position, which fixes the order, and through FindResource, which
  // must lead to the same type and id. ASSERT_TRUE stops the test before an empty result is
  // dereferenced.
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(resources[i].typeName, e.type) << i;
    EXPECT_EQ(resources[i].id, e.id) << i;
    const auto found = module->FindResource(e.type, e.id);
    ASSERT_TRUE(found) << e.type << " " << e.id;
    EXPECT_EQ(found->flags, e.flags) << e.type << " " << e.id;
    EXPECT_EQ(found->size, e.data.size()) << e.type << " " << e.id;
    EXPECT_EQ(module->LoadResource(*found), e.data) << e.type << " " << e.id;
  }
  // A match needs both type and id: 1000 exists under four other types, and FXDF exists only as
  // 32767.
  EXPECT_FALSE(module->FindResource("FXDF", 1000));
  EXPECT_FALSE(module->FindResource("TEXT", 1002));
  // The text starts at byte 2, so its 47 characters end at byte 48 and byte 49 is the first zero.
  EXPECT_EQ(module->LoadResource(*module->FindResource("TEXT", 1001))[49], 0);  // the NUL after 47 characters
}

TEST(ModuleLoader, RunsInitialisationOnceAndTheExitRoutineAtTheLastRelease) {
  const std::string log = ScratchPath("probe-log.txt");
  // The probe opens its log in append mode, so lines left by an earlier run would break the exact
  // comparisons below.
  std::remove(log.c_str());
  // Opens the file afresh on each call, so it sees what the probe has added since. A missing file
  // reads as an empty string.
  auto read = [&] {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Declared outside the block so that the number outlives both module pointers and can still be
  // looked up after the unload.
  HINSTANCE instance = 0;
  {
    const auto first = Module::Load(PROBE_MODULE_PATH, log);
    // The second load must return the same object and leave its command line unused. Had
    // initialisation run again, the log would not hold just the one init line expected below.
    const auto second = Module::Load(PROBE_MODULE_PATH, "ignored: already loaded");
    EXPECT_EQ(first, second);
    instance = first->instance();
    EXPECT_EQ(Module::FromInstance(instance), first);
    EXPECT_EQ(first->Export<int16_t()>("PROBECALL")(), 42);
    // ProbeInit is an extern "C" function in the probe, yet Export must refuse it: being a symbol
    // of the library is not enough.
    EXPECT_THROW(first->Export<int16_t()>("ProbeInit"), ModuleError);  // not a module export
    // The probe sees its data segment locked once on entry and unlocks it itself, hence locked=1
    // and then after=0. The instance and the data segment carry the same number.
    EXPECT_EQ(read(), "init instance=" + std::to_string(instance) + " ds=" + std::to_string(instance) +
                          " heap=512 locked=1 after=0\n");
  }
  // Both pointers are gone here. Comparing the whole log shows that the exit routine ran once,
  // with 0, and that nothing else was added.
  EXPECT_EQ(read(), "init instance=" + std::to_string(instance) + " ds=" + std::to_string(instance) +
                        " heap=512 locked=1 after=0\nwep 0\n");
  EXPECT_EQ(Module::FromInstance(instance), nullptr);
  std::remove(log.c_str());
}

TEST(ResourceCompiler, StoresDataFormsFlagsAndUnitsAsWritten) {
  const ModuleInfo info = ReadModuleInfo(PROBE_MODULE_PATH);
  ASSERT_EQ(info.resources.size(), 4u);
  const auto& r = info.resources;
  EXPECT_EQ(r[0].typeName, "DATA");
  EXPECT_EQ(r[0].flags, 0x0030);  // MOVEABLE PURE when nothing is said
  EXPECT_EQ(r[1].flags, 0x0040);  // FIXED IMPURE PRELOAD
  EXPECT_EQ(r[2].flags, 0x1000);
  EXPECT_EQ(r[3].typeName, "OTHER");
  EXPECT_EQ(r[1].size, 32u);
  EXPECT_EQ(r[2].size, 64u);
  EXPECT_EQ(r[3].size, 0u);
  // A resource's offset counts from the start of info.block, so its bytes are the range from
  // offset to offset + size.
  const std::vector<uint8_t> first(info.block.begin() + r[0].offset, info.block.begin() + r[0].offset + r[0].size);
  // The list has 17 bytes and the stored size is 32, so the last 15 must be zeros.
  EXPECT_EQ(first, Bytes({1, 0, 0xFF, 0xFF, 0x34, 0x12, 0, 0, 'a', 'b', '"', 'c', 'A', '\n', 0, 0xFF, 0xFF}, 32));
}

TEST(ResourceCompiler, RejectsBadScriptsWithTheLineAndTheReason) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"1000 TYPE BEGIN 0x0000, \"XFPS\"", "the resource has no END"},
      {"1000 TYPE BEGIN 70000 END", "a word value must be a number from -32768 to 65535, not '70000'"},
      {"1000 TYPE BEGIN 1 2 END", "a comma must separate values"},
      {"\n\n1000 TYPE BEGIN \"open END", ":3: unterminated string"},
      {"1000 TEXT BEGIN 1 END\n1000 TEXT BEGIN 2 END", "TEXT 1000 given twice"},
      {"0 TEXT BEGIN END", "a resource id must be a number from 1 to 32767"},
      {"1000 TYPE PRELOADED BEGIN END", "expected BEGIN after the resource header, found 'PRELOADED'"},
      {"1 DIALOG 0, 0, 10 BEGIN END", "expected ',' after the dialog's position and size, found 'BEGIN'"},
      {"1 DIALOG 0, 0, 10, 10 STYLE WS_POPUP | WS_NOSUCH BEGIN END", "unknown style 'WS_NOSUCH'"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN\n  CHECKBOX \"a\", 1, 0, 0, 5, 5\nEND", ":2: unknown dialog statement 'CHECKBOX'"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN CONTROL \"a\", 1, \"\", 0, 0, 0, 5, 5 END", "a control's class must not be empty"},
      {"1 DIALOG 0, 0, 10, 10 BEGIN PUSHBUTTON \"a\", 1, 0, 0, 5", "expected ',' after the control's position"},
  };
  for (const Case& c : cases) {
    const std::string rc = ScratchPath("bad.rc"), out = ScratchPath("bad.out"), err = ScratchPath("bad.err");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the compiler reads it.
    std::ofstream(rc) << c.script;
    const std::string command = std::string(TARVO_QVXRC_PATH) + " " + TARVO_MODULE_DEF_PATH + " " + rc + " " + out +
                                " " + out + ".map 2>" + err;
    // A non-zero status alone could also come from a command that failed to start, so the message
    // is checked as well.
    EXPECT_NE(std::system(command.c_str()), 0) << c.script;
    std::ifstream in(err);
    std::string message((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(message.find(c.message), std::string::npos) << c.script << "\n got: " << message;
    for (const std::string& file : {rc, out, out + ".map", err}) std::remove(file.c_str());
  }
}

TEST(ModuleLoader, DamagedModuleInformationIsAnErrorNeverACrash) {
  const ModuleInfo good = ReadModuleInfo(TARVO_MODULE_PATH);
  // Every truncation and a sweep of single-byte damage either parses or is
  // refused with a ModuleError.
  for (size_t length = 0; length < good.block.size(); ++length) {
    // The copy is exactly length bytes long, so the parser is told the cut size and not the
    // original one. Lengths run from 0 to one short of the whole block.
    std::vector<uint8_t> cut(good.block.begin(), good.block.begin() + length);
    try {
      ParseModuleInfo(cut, "cut");
    } catch (const ModuleError&) {
    }
  }
  for (size_t at = 0; at < 160 && at < good.block.size(); ++at) {
    for (uint8_t value : {0x00, 0x7F, 0xFF}) {
      // A fresh copy for each value keeps the damage to one byte at a time. If the byte already
      // had that value, the block is simply the good one.
      std::vector<uint8_t> damaged = good.block;
      damaged[at] = value;
      try {
        ParseModuleInfo(damaged, "damaged");
      } catch (const ModuleError&) {
      }
    }
  }
}

TEST(ModuleLoader, RefusesFilesThatAreNotModulesWithAClearMessage) {
  const std::string text = ScratchPath("not-a-module.qvx");
  std::ofstream(text) << "hello";
  struct Case {
    std::string path;
    std::string message;
  };
  // The cases fail at successive stages: opening the file, recognising its format, and finding the
  // module section. The last is a real program, so it gets past the format check.
  const Case cases[] = {
      {ScratchPath("missing.qvx"), "cannot open module"},
      {text, "is not a 64-bit ELF library module"},
      {TARVO_QVXRC_PATH, "has no module information (section .qvxinfo)"},
  };
  for (const Case& c : cases) {
    try {
      Module::Load(c.path);
      // Reached only if Load returns. The failure is not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.path << " loaded";
    } catch (const ModuleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  std::remove(text.c_str());
}

}  // namespace
