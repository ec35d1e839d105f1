// The module linked into the program (registered by the source qvxrc wrote
// from the module's definition and resource script), loaded through the
// same steps as a module file: the same information block, the same start
// and release, and, rendering through it, the same frames.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/frame_renderer.h"
#include "platform/module_format.h"
#include "platform/module_loader.h"
#include "plugin/module.h"
#include "test_support.h"

namespace {

constexpr char kLinkedName[] = "fx-tarvo.qvx";

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(LinkedModule, CarriesTheBlockQvxrcWroteAndStartsAndReleasesAsAFileModuleDoes) {
  std::shared_ptr<Module> linked = Module::Load(kLinkedName);
  EXPECT_EQ(linked->path(), kLinkedName);
  // The bytes qvxrc wrote, which a module file carries in its .qvxinfo
  // section.
  const std::vector<uint8_t> written = FileBytes(TARVO_MODULE_INFO_PATH);
  ASSERT_FALSE(written.empty()) << TARVO_MODULE_INFO_PATH;
  EXPECT_EQ(linked->info().block, written);
  EXPECT_EQ(linked->info().name, "FX-TARVO");
  EXPECT_EQ(linked->info().initRoutine, "InitModule");

  // The initialisation routine ran with the module's instance handle.
  EXPECT_EQ(linked->initResult(), 1);
  EXPECT_NE(linked->instance(), 0);
  EXPECT_EQ(g_hInstance, linked->instance());
  EXPECT_EQ(Module::FromInstance(linked->instance()), linked);
  EXPECT_EQ(Module::Load(kLinkedName), linked) << "a second load is the same module";
  EXPECT_EQ(reinterpret_cast<void*>(linked->Export<decltype(XEFFECT)>("XEFFECT")), reinterpret_cast<void*>(&XEFFECT));
  EXPECT_THROW(linked->Export<void()>("LibMain"), ModuleError);
  EXPECT_TRUE(linked->FindResource(module_format::kTypeDialog, 1000).has_value());

  // Released, it is gone; loaded again, it starts again with a new handle.
  const HINSTANCE first = linked->instance();
  std::weak_ptr<Module> gone = linked;
  linked.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(Module::FromInstance(first), nullptr);
  const std::shared_ptr<Module> again = Module::Load(kLinkedName);
  EXPECT_EQ(g_hInstance, again->instance());
}

#ifndef __EMSCRIPTEN__
// Natively both sources are at hand: the file module and the linked one
// describe the same module and draw the same frames.
TEST(LinkedModule, IsTheModuleFileByItsInformationAndItsFrames) {
  const std::shared_ptr<Module> file = LoadTarvo(), linked = Module::Load(kLinkedName);
  ASSERT_NE(file, linked);
  EXPECT_EQ(file->info().block, linked->info().block);
  ASSERT_EQ(file->info().exports.size(), linked->info().exports.size());
  for (size_t i = 0; i < file->info().exports.size(); ++i) {
    EXPECT_EQ(file->info().exports[i].name, linked->info().exports[i].name);
    EXPECT_EQ(file->info().exports[i].ordinal, linked->info().exports[i].ordinal);
  }
  FrameRenderer fromFile(file), fromLinked(linked);
  raster::Image a(97, 61), b(97, 61), one(97, 61), other(97, 61);
  for (size_t i = 0; i < a.bytes().size(); ++i) {
    a.bytes()[i] = static_cast<uint8_t>(i * 7 + 1);
    b.bytes()[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  for (const int32_t part : {1, 7, 12, 23}) {
    for (const auto settings : {EffectSettings{4, 3, 100}, EffectSettings{9, 5, -150}}) {
      fromFile.Render(a.view(), b.view(), one.view(), {part, 24, 0, settings});
      fromLinked.Render(a.view(), b.view(), other.view(), {part, 24, 0, settings});
      EXPECT_EQ(one.bytes(), other.bytes()) << "part " << part << " columns " << settings.horizontal;
    }
  }
}
#endif

// A linked module is judged by the same rules as a file: a damaged block,
// a block that is not a library's, a listed routine that is missing.
TEST(LinkedModule, IsRefusedForWhatAModuleFileWouldBeRefused) {
  const std::vector<uint8_t> good = FileBytes(TARVO_MODULE_INFO_PATH);
  ASSERT_GE(good.size(), 8u);
  static std::vector<uint8_t> damaged, notLibrary;
  damaged.assign(good.begin(), good.begin() + 8);
  notLibrary = good;
  notLibrary[5] &= 0x7f;  // clears the library flag (0x8000 of the word at 4)
  static const StaticModuleExport kOnlyInit[] = {{"InitModule", reinterpret_cast<void*>(&InitModule)}};
  RegisterStaticModule({"damaged.qvx", damaged.data(), damaged.size(), kOnlyInit, 1});
  RegisterStaticModule({"not-a-library.qvx", notLibrary.data(), notLibrary.size(), kOnlyInit, 1});
  RegisterStaticModule({"missing-routines.qvx", good.data(), good.size(), kOnlyInit, 1});
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"damaged.qvx", "'damaged.qvx' has damaged module information"},
      {"not-a-library.qvx", "'not-a-library.qvx' is not a library module"},
      {"missing-routines.qvx", "'missing-routines.qvx' lists WEP but does not export it"},
      {"nothing-registered.qvx", "cannot open module 'nothing-registered.qvx'"},
      // A name with a folder is a file, never a linked module.
      {std::string("./") + kLinkedName, "cannot open module './fx-tarvo.qvx'"},
  };
  for (const Case& c : cases) {
    try {
      Module::Load(c.name);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const ModuleError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(RegisterStaticModule({kLinkedName, good.data(), good.size(), kOnlyInit, 1}), ModuleError)
      << "a second module of one name";
}

}  // namespace
