// tarvo.so as a frei0r host sees it: loaded with dlopen, driven only through
// the f0r_* entry points. This program links none of the project's
// libraries; the plug-in brings its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

// Counts the operator new calls of the thread that asks, the plug-in's
// included (it resolves operator new to this program's).
namespace {
// The flag and the counter exist once per thread, so operator new needs no lock and allocations
// made by other threads are left out of the count.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
}  // namespace

// These are the allocation functions themselves: free matches their malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  // malloc(0) may return null, which would be taken for a failure. Asking for one byte gives
  // zero-sized requests a real pointer.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Forwards to the operator above, so an array allocation is counted too, and counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

// decltype takes the signatures from frei0r.h without using the functions, so this program needs
// no definition of them when it is linked. The pointers are usable only after library has been set
// and Bind has filled them.
struct Plugin {
  void* library = nullptr;
  decltype(&f0r_init) init;
  decltype(&f0r_deinit) deinit;
  decltype(&f0r_get_plugin_info) pluginInfo;
  decltype(&f0r_get_param_info) paramInfo;
  decltype(&f0r_construct) construct;
  decltype(&f0r_destruct) destruct;
  decltype(&f0r_set_param_value) setParam;
  decltype(&f0r_get_param_value) getParam;
  decltype(&f0r_update2) update2;

  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    // The field's own type decides the cast. dlsym knows nothing of signatures, so the name passed
    // in must belong to the field.
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    ASSERT_NE(fn, nullptr) << "tarvo.so does not export " << name;
  }
};

Plugin g_plugin;

class PluginEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // RTLD_NOW resolves the plug-in's functions at once, so a missing dependency fails here and
    // not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded later.
    g_plugin.library = dlopen(TARVO_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(g_plugin.library, nullptr) << dlerror();
    g_plugin.Bind(g_plugin.init, "f0r_init");
    g_plugin.Bind(g_plugin.deinit, "f0r_deinit");
    g_plugin.Bind(g_plugin.pluginInfo, "f0r_get_plugin_info");
    g_plugin.Bind(g_plugin.paramInfo, "f0r_get_param_info");
    g_plugin.Bind(g_plugin.construct, "f0r_construct");
    g_plugin.Bind(g_plugin.destruct, "f0r_destruct");
    g_plugin.Bind(g_plugin.setParam, "f0r_set_param_value");
    g_plugin.Bind(g_plugin.getParam, "f0r_get_param_value");
    g_plugin.Bind(g_plugin.update2, "f0r_update2");
    // In frei0r, 1 means success, and f0r_init has to come before any instance is constructed.
    ASSERT_EQ(g_plugin.init(), 1);
  }
  void TearDown() override {
    // The order matters: deinit is code inside the library and cannot be called once dlclose has
    // unloaded it. The tests' instances are locals, so they are gone by now.
    g_plugin.deinit();
    dlclose(g_plugin.library);
  }
};
// The initializer runs before main, which registers the environment in time. Googletest takes
// ownership of the object and deletes it, so nothing here does.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PluginEnvironment);

// These are the parameter indexes passed to the plug-in, so their order must match the table in
// ParametersStateTheirMappings.
enum { kProgress, kColumns, kRows, kRate, kQuality, kAlpha };

// One plug-in instance, as a host holds it.
class Instance {
 public:
  Instance(unsigned width, unsigned height) : width_(width), height_(height) {
    // The result may be null. Tests that depend on construction check handle() before going on.
    handle_ = g_plugin.construct(width, height);
  }
  ~Instance() {
    if (handle_ != nullptr) g_plugin.destruct(handle_);
  }
  // A copy would hold the same handle, and both destructors would destroy it.
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t handle() const { return handle_; }
  // frei0r takes the address of a value, whose type depends on the parameter. Callers write 0.0
  // for zero: a literal 0 would convert equally well to double and to const char*, and the call
  // would not compile.
  void Set(int index, double value) {
    f0r_param_double v = value;
    g_plugin.setParam(handle_, &v, index);
  }
  void Set(int index, const char* text) {
    // f0r_param_string is a plain char*, hence the cast. What is passed is the address of this
    // pointer, not the text itself.
    f0r_param_string v = const_cast<char*>(text);
    g_plugin.setParam(handle_, &v, index);
  }
  double GetDouble(int index) {
    // -7 lies outside 0..1, so a call that stores nothing cannot pass for a valid value.
    f0r_param_double v = -7;
    g_plugin.getParam(handle_, &v, index);
    return v;
  }
  std::string GetString(int index) {
    f0r_param_string v = nullptr;
    g_plugin.getParam(handle_, &v, index);
    // Building a std::string from a null pointer is undefined, so null gets a text of its own.
    // Otherwise the text is copied at once, and the caller does not depend on the plug-in's
    // pointer.
    return v == nullptr ? "(null)" : v;
  }
  std::vector<uint32_t> Render(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    // The output starts with a recognisable filler, so a pixel that is not written shows up in
    // comparisons. Both inputs must hold width x height pixels, since only their addresses are
    // passed on.
    std::vector<uint32_t> out(a.size(), 0xDEADBEEF);
    g_plugin.update2(handle_, 0.0, a.data(), b.data(), nullptr, out.data());
    return out;
  }

 private:
  unsigned width_, height_;
  f0r_instance_t handle_;
};

// A frame of opaque pixels that differ from their neighbours and from the
// other image's.
std::vector<uint32_t> Frame(unsigned width, unsigned height, uint32_t seed) {
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t& pixel : frame) {
    // A linear congruential generator: the same seed gives the same frame again. Its lowest bits
    // repeat quickly, so the shift below drops eight of them. The top byte becomes 0xFF, which on
    // a little-endian machine is the alpha byte, last in memory.
    x = x * 1664525u + 1013904223u;
    pixel = (x >> 8) | 0xFF000000u;
  }
  return frame;
}

TEST(Frei0rPlugin, DescribesItselfAsAnRgbaMixerNamedTarvo) {
  f0r_plugin_info_t info{};
  g_plugin.pluginInfo(&info);
  EXPECT_STREQ(info.name, "tarvo");  // GStreamer's element: frei0r-mixer-tarvo
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, 6);
  EXPECT_STREQ(info.explanation, "Image B spins in from many tarvoing rectangles.");
}

TEST(Frei0rPlugin, ParametersStateTheirMappings) {
  struct Expected {
    const char* name;
    int type;
    // Only a part of the explanation that must occur in it, so the rest of the wording may change
    // freely.
    const char* mentions;
  };
  const Expected expected[] = {{"progress", F0R_PARAM_DOUBLE, "0 shows image A, 1 shows image B"},
                               {"columns", F0R_PARAM_DOUBLE, "1 + round(31 x value), 0..1 gives 1 to 32"},
                               {"rows", F0R_PARAM_DOUBLE, "1 + round(31 x value), 0..1 gives 1 to 32"},
                               {"rate", F0R_PARAM_DOUBLE, "round(1000 x value) - 500, 0..1 gives -500 to 500"},
                               {"quality", F0R_PARAM_STRING, "nearest"},
                               {"alpha", F0R_PARAM_STRING, "over (composited over A"}};
  for (int i = 0; i < 6; ++i) {
    f0r_param_info_t info{};
    g_plugin.paramInfo(&info, i);
    EXPECT_STREQ(info.name, expected[i].name) << i;
    EXPECT_EQ(info.type, expected[i].type) << i;
    // An assertion, not an expectation: the next line builds a std::string from this pointer and
    // must not be reached with null.
    ASSERT_NE(info.explanation, nullptr) << i;
    EXPECT_NE(std::string(info.explanation).find(expected[i].mentions), std::string::npos) << info.explanation;
  }
}

TEST(Frei0rPlugin, DefaultsAreTheDialogDefaults) {
  Instance instance(64, 48);
  ASSERT_NE(instance.handle(), nullptr);
  EXPECT_EQ(instance.GetDouble(kProgress), 0.0);
  EXPECT_EQ(instance.GetDouble(kColumns), 3 / 31.0);  // 4 columns
  EXPECT_EQ(instance.GetDouble(kRows), 2 / 31.0);     // 3 rows
  // By the stated mapping, round(1000 x 0.6) - 500 = 100.
  EXPECT_EQ(instance.GetDouble(kRate), 0.6);          // 100 percent
  EXPECT_EQ(instance.GetString(kQuality), "smooth");
  EXPECT_EQ(instance.GetString(kAlpha), "copy");
}

TEST(Frei0rPlugin, SetThenGetGivesTheValueClampedIntoRange) {
  struct Case {
    int index;
    double set;
    double get;
  };
  // Values beyond 0..1, infinities included, go to the nearer bound, and NaN becomes 0. Values
  // within the range come back unrounded: columns reads 0.5 again, although the grid itself can
  // have only whole columns.
  const Case cases[] = {
      {kProgress, 0.25, 0.25}, {kProgress, 1.0, 1.0},  {kProgress, 1.7, 1.0}, {kProgress, -0.2, 0.0},
      {kProgress, NAN, 0.0},   {kColumns, 0.5, 0.5},   {kColumns, 12, 1.0},   {kRows, -3, 0.0},
      {kRows, INFINITY, 1.0},  {kRate, 0.4, 0.4},      {kRate, 2.5, 1.0},     {kRate, -INFINITY, 0.0},
  };
  Instance instance(8, 8);
  for (const Case& c : cases) {
    instance.Set(c.index, c.set);
    EXPECT_EQ(instance.GetDouble(c.index), c.get) << "parameter " << c.index << " set to " << c.set;
  }
  // Names match without regard to case. "blurry" comes straight after "NEAREST", so getting
  // "smooth" shows that an unknown name selects the default and does not keep the previous
  // setting.
  const std::pair<const char*, const char*> qualities[] = {
      {"nearest", "nearest"}, {"smooth", "smooth"}, {"NEAREST", "nearest"}, {"blurry", "smooth"}, {"", "smooth"}};
  for (auto [set, get] : qualities) {
    instance.Set(kQuality, set);
    EXPECT_EQ(instance.GetString(kQuality), get) << "quality set to '" << set << "'";
  }
}

TEST(Frei0rPlugin, ProgressZeroIsImageAAndOneIsImageBAtRatesPlusAndMinus100) {
  // 322 x 242 does not divide evenly into the default 4 x 3 grid, and 1 x 1, 33 x 1 and 1 x 40
  // have fewer pixels than tiles in at least one direction.
  const std::pair<unsigned, unsigned> sizes[] = {{322, 242}, {1, 1}, {7, 3}, {33, 1}, {1, 40}};
  for (auto [width, height] : sizes) {
    const auto a = Frame(width, height, 1), b = Frame(width, height, 2);
    // At 100 percent in either direction the tiles finish after one whole turn, so they end
    // upright and the last frame can equal B exactly.
    for (double rate : {0.6, 0.4}) {  // 100 and -100 percent
      Instance instance(width, height);
      instance.Set(kRate, rate);
      instance.Set(kProgress, 0.0);
      EXPECT_EQ(instance.Render(a, b), a) << width << "x" << height << " rate " << rate;
      instance.Set(kProgress, 1.0);
      EXPECT_EQ(instance.Render(a, b), b) << width << "x" << height << " rate " << rate;
    }
  }
}

TEST(Frei0rPlugin, MiddleFramesMixBothImagesAtOddSizes) {
  const unsigned width = 322, height = 242;
  const auto a = Frame(width, height, 3), b = Frame(width, height, 4);
  Instance instance(width, height);
  instance.Set(kQuality, "nearest");  // every pixel drawn is one of B's
  instance.Set(kProgress, 0.5);
  const auto out = instance.Render(a, b);
  // Half way the tiles are half size and upside down: image A shows round
  // them, and what covers it comes from image B.
  const std::set<uint32_t> pixelsOfB(b.begin(), b.end());
  size_t fromA = 0, fromB = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // A pixel that happens to be equal in both images counts as A's. The set lookup is needed
    // because a turned tile brings B's pixels to other positions.
    if (out[i] == a[i]) {
      ++fromA;
    } else {
      EXPECT_EQ(pixelsOfB.count(out[i]), 1u) << "pixel " << i;
      ++fromB;
    }
  }
  // Tiles of half the width and height cover about 0.5 x 0.5 = a quarter of the frame and leave
  // about three quarters to A. Limits of a quarter and an eighth leave room for uneven tile edges.
  EXPECT_GT(fromA, out.size() / 4);
  EXPECT_GT(fromB, out.size() / 8);
  // At rate 150 the last frame is drawn tile by tile, each tile half a turn
  // round, not copied.
  instance.Set(kRate, 0.65);
  instance.Set(kProgress, 1.0);
  EXPECT_NE(instance.Render(a, b), b);
}

TEST(Frei0rPlugin, ValuesOutOfRangeRenderAsTheirBounds) {
  const unsigned width = 97, height = 61;
  const auto a = Frame(width, height, 5), b = Frame(width, height, 6);
  Instance bound(width, height), beyond(width, height);
  // Each pair holds a bound and a value beyond it. Rate 0.0 and -4.0 both mean -500 percent, for
  // example, and columns 1.0 and 3.0 both mean 32.
  const std::pair<int, std::pair<double, double>> cases[] = {
      {kRate, {0.0, -4.0}}, {kRate, {1.0, 9.0}}, {kColumns, {1.0, 3.0}}, {kRows, {0.0, -1.0}}};
  bound.Set(kProgress, 0.3);
  beyond.Set(kProgress, 0.3);
  // Settings pile up from case to case: the columns and rows cases are drawn at the 500 percent
  // left by the second one. Both instances get the same history, so the frames stay comparable.
  for (auto [index, values] : cases) {
    bound.Set(index, values.first);
    beyond.Set(index, values.second);
    EXPECT_EQ(bound.Render(a, b), beyond.Render(a, b)) << "parameter " << index << " at " << values.second;
  }
}

TEST(Frei0rPlugin, EmptyFramesAreSafe) {
  for (auto [width, height] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    Instance instance(width, height);
    // A size of zero is no reason to refuse an instance: the host still gets a handle that takes
    // parameters and frames.
    ASSERT_NE(instance.handle(), nullptr);
    instance.Set(kProgress, 0.5);
    uint32_t sentinel = 0x12345678;
    g_plugin.update2(instance.handle(), 0.0, &sentinel, &sentinel, nullptr, &sentinel);
    // With no pixels to read or write, null frames have to be accepted as well.
    g_plugin.update2(instance.handle(), 0.0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sentinel, 0x12345678u);
  }
}

TEST(Frei0rPlugin, FramesBeyondTheGeometrysRangeShowImageA) {
  // 8192 pixels or more either way do not fit the module's 16-bit
  // coordinates: the frame is image A, and nothing escapes into the host.
  for (auto [width, height] : {std::pair{8192u, 2u}, std::pair{1u, 9000u}}) {
    // Each size is too large in one direction only, and small in the other, so the frames
    // themselves stay cheap.
    const auto a = Frame(width, height, 11), b = Frame(width, height, 12);
    Instance instance(width, height);
    ASSERT_NE(instance.handle(), nullptr);
    instance.Set(kProgress, 0.5);
    EXPECT_EQ(instance.Render(a, b), a) << width << "x" << height;
    // B would be the normal result here. Getting A again shows that the fallback does not depend
    // on progress.
    instance.Set(kProgress, 1.0);
    EXPECT_EQ(instance.Render(a, b), a) << width << "x" << height;
  }
}

TEST(Frei0rPlugin, FramesAfterTheFirstAllocateNothing) {
  const unsigned width = 322, height = 242;
  const auto a = Frame(width, height, 7), b = Frame(width, height, 8);
  // The output is allocated before counting starts, and update2 is called directly, because
  // Instance::Render creates a new vector for each frame and would be counted.
  std::vector<uint32_t> out(a.size());
  Instance instance(width, height);
  // The first frame sizes the host's records and the engine's bookkeeping
  // for this grid; it draws tiles, as a frame at progress 0 draws none.
  instance.Set(kProgress, 0.5);
  instance.Set(kColumns, 0.2);
  g_plugin.update2(instance.handle(), 0.0, a.data(), b.data(), nullptr, out.data());
  t_allocations = 0;
  t_counting = true;
  // As MLT does it: every parameter set again before each frame.
  for (int frame = 0; frame <= 24; ++frame) {
    instance.Set(kProgress, frame / 24.0);
    instance.Set(kColumns, 0.2);
    // Switches between -100 and 400 percent, so neither the direction nor the speed stays the same
    // from one frame to the next.
    instance.Set(kRate, frame % 2 ? 0.4 : 0.9);
    instance.Set(kQuality, "smooth");
    g_plugin.update2(instance.handle(), frame / 25.0, a.data(), b.data(), nullptr, out.data());
  }
  // Counting ends before the expectation, since reporting a failure may allocate.
  t_counting = false;
  EXPECT_EQ(t_allocations, 0);
}

// Straight RGBA8888 pixels, as the plug-in reads them from memory.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  const uint8_t bytes[4] = {r, g, b, a};
  uint32_t pixel;
  // Copying bytes keeps r, g, b, a in memory order whatever the machine's byte order, which
  // shifting into a uint32_t would not. Channel reads them back the same way, with c from 0 to 3.
  std::memcpy(&pixel, bytes, 4);
  return pixel;
}
uint8_t Channel(uint32_t pixel, int c) { return reinterpret_cast<const uint8_t*>(&pixel)[c]; }

// An overlay: a red box on a wholly transparent ground, its sides inside
// the tiles of 4 x 3 and 8 x 6 grids.
std::vector<uint32_t> RedBox(unsigned width, unsigned height) {
  std::vector<uint32_t> frame(static_cast<size_t>(width) * height, Rgba(0, 0, 0, 0));
  // The product is formed before the division to keep whole-number precision. At 320 x 180 the box
  // covers columns 52 to 267 and rows 33 to 146, while tile edges fall on multiples of 80 and 60,
  // or of 40 and 30 in the finer grid.
  for (unsigned y = height * 11 / 60; y < height * 49 / 60; ++y) {
    for (unsigned x = width * 13 / 80; x < width * 67 / 80; ++x) frame[y * width + x] = Rgba(255, 0, 0, 255);
  }
  return frame;
}

TEST(Frei0rPlugin, ATransparentBShowsNoDarkFringesAndOverCompositesItOverA) {
  const unsigned width = 320, height = 180;
  const std::vector<uint32_t> white(width * height, Rgba(255, 255, 255, 255)), clear(width * height, 0),
      box = RedBox(width, height);
  // One step of rounding is allowed. The transparent ground is black underneath, so averaging
  // colours without regard to alpha would darken the box's edge: half red and half ground would
  // give about 127 and fail.
  auto red = [](uint32_t p) { return Channel(p, 0) >= 254 && Channel(p, 1) <= 1 && Channel(p, 2) <= 1; };
  for (const char* quality : {"smooth", "nearest"}) {
    for (double rate : {0.6, 0.4}) {
      for (auto [columns, rows] : {std::pair{3 / 31.0, 2 / 31.0}, std::pair{7 / 31.0, 5 / 31.0}}) {
        Instance copy(width, height), over(width, height);
        // The list holds pointers because Instance cannot be copied. The two instances get the
        // same settings and differ only in their alpha mode.
        for (Instance* instance : {&copy, &over}) {
          instance->Set(kQuality, quality);
          instance->Set(kRate, rate);
          instance->Set(kColumns, columns);
          instance->Set(kRows, rows);
        }
        over.Set(kAlpha, "over");
        EXPECT_EQ(over.GetString(kAlpha), "over");
        for (double progress : {0.2, 0.45, 0.8}) {
          copy.Set(kProgress, progress);
          over.Set(kProgress, progress);
          const std::string name = std::string(quality) + " rate " + std::to_string(rate) + " columns " +
                                   std::to_string(columns) + " progress " + std::to_string(progress);
          // B's tiles alone (over a transparent A) are red wherever they show.
          const std::vector<uint32_t> layer = copy.Render(clear, box), composite = over.Render(white, box);
          for (size_t i = 0; i < layer.size(); ++i) {
            // A wholly transparent pixel has no visible colour, so its colour channels are not
            // checked.
            if (Channel(layer[i], 3) > 0) {
              ASSERT_TRUE(red(layer[i])) << name << " pixel " << i;
            }
            // Over white, as a compositor: alpha 255, colour the layer's
            // over white.
            const double la = Channel(layer[i], 3) / 255.0;
            ASSERT_EQ(Channel(composite[i], 3), 255) << name << " pixel " << i;
            for (int c = 0; c < 3; ++c) {
              // For a red pixel with alpha 128, green should be 0 x 128/255 + 255 x 127/255 = 127.
              // A difference of 1 is allowed, as the plug-in stores whole numbers.
              ASSERT_LE(std::fabs(Channel(composite[i], c) - (Channel(layer[i], c) * la + 255 * (1 - la))), 1.0)
                  << name << " pixel " << i << " channel " << c;
            }
          }
        }
        over.Set(kProgress, 0.0);
        EXPECT_EQ(over.Render(white, box), white);
        if (rate == 0.6) {  // 100 percent: the last frame is B over A
          std::vector<uint32_t> boxOverWhite = box;
          // The box's pixels are either fully opaque or fully transparent, so compositing over
          // white comes down to choosing one of the two, and the comparison can be exact.
          for (uint32_t& p : boxOverWhite) p = Channel(p, 3) == 0 ? white[0] : p;
          over.Set(kProgress, 1.0);
          EXPECT_EQ(over.Render(white, box), boxOverWhite);
          copy.Set(kProgress, 1.0);
          // In copy mode the last frame is B with its transparent pixels kept. The white A must
          // not show through.
          EXPECT_EQ(copy.Render(white, box), box);
        }
      }
    }
  }
}

TEST(Frei0rPlugin, TransparentFramesAfterTheFirstAllocateNothing) {
  const unsigned width = 322, height = 242;
  const auto a = Frame(width, height, 7), b = RedBox(width, height);
  std::vector<uint32_t> out(a.size());
  Instance instance(width, height);
  instance.Set(kProgress, 0.5);
  instance.Set(kAlpha, "over");
  g_plugin.update2(instance.handle(), 0.0, b.data(), b.data(), nullptr, out.data());  // both premultiplied copies
  t_allocations = 0;
  t_counting = true;
  for (int frame = 0; frame <= 24; ++frame) {
    instance.Set(kProgress, frame / 24.0);
    instance.Set(kAlpha, frame % 2 ? "over" : "copy");
    // A is the transparent box on every third frame and opaque otherwise, while the alpha mode
    // changes on every frame. Together they go through all four combinations within the first four
    // frames.
    g_plugin.update2(instance.handle(), frame / 25.0, frame % 3 ? a.data() : b.data(), b.data(), nullptr, out.data());
  }
  t_counting = false;
  EXPECT_EQ(t_allocations, 0);
}

TEST(Frei0rPlugin, FiveThousandLiveInstancesInOneProcessEachRender) {
  // An editor's long timeline: an instance per transition, all alive at
  // once, each rendering a frame now and then. Far more than the platform's
  // 8191 selectors would allow if each instance held a host session.
  const unsigned width = 24, height = 16;
  const auto a = Frame(width, height, 11), b = Frame(width, height, 12);
  Instance reference(width, height);
  reference.Set(kProgress, 0.5);
  const std::vector<uint32_t> expected = reference.Render(a, b);
  // Image A is what the plug-in shows when it cannot draw the effect. If the reference were A, the
  // comparisons below could pass without a single tile drawn.
  ASSERT_NE(expected, a);
  std::vector<std::unique_ptr<Instance>> instances;
  // All instances are constructed before the first of them renders, so the full number is alive at
  // once.
  for (int i = 0; i < 5000; ++i) {
    instances.push_back(std::make_unique<Instance>(width, height));
    ASSERT_NE(instances.back()->handle(), nullptr) << "instance " << i;
  }
  for (size_t i = 0; i < instances.size(); ++i) {
    instances[i]->Set(kProgress, 0.5);
    // Rendering a sample keeps the test short: every 499th instance from 0 to 4990, and the last
    // one, twelve in all.
    if (i % 499 == 0 || i + 1 == instances.size()) {
      EXPECT_EQ(instances[i]->Render(a, b), expected) << "instance " << i;
    }
  }
  // Interleaved with another instance's frames, each keeps its own settings.
  instances[7]->Set(kColumns, 1.0);
  const std::vector<uint32_t> fine = instances[7]->Render(a, b);
  EXPECT_NE(fine, expected);
  // Neither 7 nor 8 was rendered in the loop above. Drawing 8 between two frames of 7 would expose
  // settings carried over from one instance to another in either direction.
  EXPECT_EQ(instances[8]->Render(a, b), expected);
  EXPECT_EQ(instances[7]->Render(a, b), fine);
}

TEST(Frei0rPlugin, FourInstancesOnFourThreadsMatchOneThread) {
  const unsigned width = 322, height = 242;
  const int kFrames = 25, kThreads = 4;
  const auto a = Frame(width, height, 9), b = Frame(width, height, 10);
  // Each instance has settings of its own, as four transitions would.
  auto configure = [](Instance& instance, int k) {
    // For k = 0 to 3 this gives 1, 4, 7 and 10 columns, 1, 3, 5 and 7 rows, and rates of -200,
    // -100, 0 and 100 percent.
    instance.Set(kColumns, k / 31.0 * 3);
    instance.Set(kRows, k / 31.0 * 2);
    instance.Set(kRate, 0.3 + 0.1 * k);
  };
  // Dividing by kFrames - 1 makes frame 24 exactly 1, so both ends of the transition are included.
  auto progress = [&](int frame) { return frame / double(kFrames - 1); };

  // The reference frames are made on this thread alone, before any worker starts.
  std::vector<std::vector<std::vector<uint32_t>>> expected(kThreads);
  for (int k = 0; k < kThreads; ++k) {
    Instance instance(width, height);
    configure(instance, k);
    for (int frame = 0; frame < kFrames; ++frame) {
      instance.Set(kProgress, progress(frame));
      expected[k].push_back(instance.Render(a, b));
    }
  }

  // Sized in full beforehand: each worker assigns only to its own row, and no shared vector grows
  // while others use it, so no lock is needed.
  std::vector<std::vector<std::vector<uint32_t>>> got(kThreads, std::vector<std::vector<uint32_t>>(kFrames));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      Instance instance(width, height);
      configure(instance, k);
      // Each worker waits until all four have built and configured their instances, so that the
      // rendering overlaps and does not run one thread after another.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Out of order, and in a different order on each thread.
      for (int i = 0; i < kFrames; ++i) {
        // 7 and 25 have no common factor, so i * 7 reaches each frame exactly once, and k * 5
        // shifts the start. Thread 1, for example, begins with 5, 12, 19, 1.
        const int frame = (i * 7 + k * 5) % kFrames;
        instance.Set(kProgress, progress(frame));
        got[k][frame] = instance.Render(a, b);
      }
    });
  }
  // The results may be read only after every worker has finished. The comparisons then run on the
  // main thread.
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) {
    for (int frame = 0; frame < kFrames; ++frame) {
      EXPECT_EQ(got[k][frame], expected[k][frame]) << "instance " << k << " frame " << frame;
    }
  }
}

}  // namespace
