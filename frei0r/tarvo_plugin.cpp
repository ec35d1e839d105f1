// The frei0r mixer2 entry points: a frei0r host's two frames become images A
// and B of one render request to the module, its output frame the
// destination. RGBA8888 frames are straight alpha: opaque ones, the usual
// case, are lent to the host session as they lie, never copied; a frame
// with transparent pixels is premultiplied into a copy first
// (FrameRenderer::RenderStraight).
//
// The module, fx-tarvo.qvx, is loaded once per process from
// ../tarvo/ beside this plug-in file (where the install puts it, together
// with the platform and host libraries, so that frei0r hosts scanning this
// folder see only tarvo.so). An instance is its size and its parameters;
// for each frame it borrows a host session (a renderer, with its effect
// record and settings block) from a pool, so instances on different threads
// render at once and thousands of idle ones cost no far memory.
#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "frei0r/parameters.h"
#include "host/frame_renderer.h"
#include "raster/premultiplied.h"
#include "raster/transfer_curve.h"

extern "C" {
#include <frei0r.h>
}

using namespace tarvo_frei0r;

namespace {

const char kPlugin[] = "tarvo.so";

// The plug-in's state is made once and never destroyed: a host may free its
// instances and call f0r_deinit from an atexit handler, after the statics of
// this library would have been destroyed. It lives in static storage, not on
// the heap, and holds nothing once f0r_deinit has run, so a host that
// unloads the plug-in afterwards leaks nothing.
template <typename T>
T& Lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = new (storage) T();
  return *object;
}

std::mutex g_moduleMutex;
// From f0r_init to f0r_deinit; instances hold their own reference.
std::shared_ptr<Module>& LoadedModuleSlot() { return Lasting<std::shared_ptr<Module>>(); }

void Report(const std::string& message) { std::fprintf(stderr, "%s: error: %s\n", kPlugin, message.c_str()); }

std::string ModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&f0r_init), &info) == 0 || info.dli_fname == nullptr) {
    throw ModuleError("cannot tell where the plug-in file lies, so cannot find " TARVO_MODULE_FILE);
  }
  // A plug-in linked into a host's folder still finds its own installation.
  char resolved[PATH_MAX];
  std::string self = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  const size_t slash = self.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
  return folder + "/../tarvo/" TARVO_MODULE_FILE;
}

std::shared_ptr<Module> LoadedModule() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  std::shared_ptr<Module>& module = LoadedModuleSlot();
  if (!module) {
    try {
      module = Module::Load(ModulePath());
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
  return module;
}

// The engine draws each frame on the calling thread. Hosts that want speed
// already run instances side by side (MLT's real_time=-N gives N threads,
// each with its own instance), so threads of our own per frame would only
// compete with them for the same cores.
constexpr int kThreadsPerFrame = 1;

struct Instance {
  int32_t width;
  int32_t height;
  std::shared_ptr<Module> module;
  Params params;
  bool reported = false;  // one message per instance, not one per frame
  std::mutex mutex;       // a host may call one instance from several threads
};

// Renderers are lent to instances one frame at a time. A renderer holds a
// host session, whose records take seven of the platform's 8191 selectors;
// an editor makes an instance per transition on its timeline, thousands of
// them, but renders only as many frames at once as it has threads. A frame
// writes its whole request, so a renderer carries nothing from one
// instance's frame to another's; once the pool holds a renderer for each
// frame in flight, frames allocate nothing.
struct PooledRenderer {
  const Module* module;
  raster::Quality quality;
  std::unique_ptr<FrameRenderer> renderer;
  // Linear light's 16-bit pictures (A, B, the frame), grown to the largest
  // frame the renderer has drawn that way, so frames allocate nothing.
  std::unique_ptr<raster::Image16[]> linear;
};

std::mutex g_poolMutex;
std::vector<PooledRenderer>& IdleRenderers() { return Lasting<std::vector<PooledRenderer>>(); }

PooledRenderer BorrowRenderer(const Instance& instance) {
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    std::vector<PooledRenderer>& idle = IdleRenderers();
    for (size_t i = idle.size(); i-- > 0;) {
      if (idle[i].module == instance.module.get() && idle[i].quality == instance.params.quality) {
        PooledRenderer found = std::move(idle[i]);
        idle.erase(idle.begin() + static_cast<ptrdiff_t>(i));
        return found;
      }
    }
  }
  return {instance.module.get(), instance.params.quality,
          std::make_unique<FrameRenderer>(instance.module, RasterOptions{instance.params.quality, kThreadsPerFrame}),
          nullptr};
}

void ReturnRenderer(PooledRenderer renderer) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  IdleRenderers().push_back(std::move(renderer));
}

// The renderer of one frame, back in the pool when the frame is done.
class LentRenderer {
 public:
  explicit LentRenderer(const Instance& instance) : lent_(BorrowRenderer(instance)) {}
  ~LentRenderer() { ReturnRenderer(std::move(lent_)); }
  LentRenderer(const LentRenderer&) = delete;
  LentRenderer& operator=(const LentRenderer&) = delete;
  FrameRenderer& operator*() { return *lent_.renderer; }
  // Three 16-bit pictures of width x height for linear light.
  raster::Image16* Linear(int32_t width, int32_t height) {
    if (!lent_.linear) lent_.linear.reset(new raster::Image16[3]);
    for (int k = 0; k < 3; ++k) {
      raster::Image16& image = lent_.linear[k];
      if (image.width() != width || image.height() != height) image = raster::Image16(width, height);
    }
    return lent_.linear.get();
  }

 private:
  PooledRenderer lent_;
};

raster::ImageView View(const uint32_t* frame, int32_t width, int32_t height) {
  // The engine only reads images A and B.
  return {reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(frame)), width, height, static_cast<ptrdiff_t>(width) * 4};
}

}  // namespace

extern "C" {

int f0r_init() { return LoadedModule() ? 1 : 0; }

void f0r_deinit() {
  std::vector<PooledRenderer> idle;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    idle.swap(IdleRenderers());
  }
  idle.clear();
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  LoadedModuleSlot().reset();
}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "tarvo";
  info->author = "The Tarvo project";
  info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = kParamCount;
  info->explanation = "Image B spins in from many tarvoing rectangles.";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (index < 0 || index >= kParamCount) return;
  const ParamSpec& spec = Spec(index);
  info->name = spec.name;
  info->type = spec.type;
  info->explanation = spec.explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  std::shared_ptr<Module> module = LoadedModule();
  if (!module) return nullptr;
  try {
    auto instance = std::make_unique<Instance>();
    instance->width = static_cast<int32_t>(std::min<unsigned>(width, INT32_MAX / 4));
    instance->height = static_cast<int32_t>(std::min<unsigned>(height, INT32_MAX / 4));
    instance->module = std::move(module);
    // A first renderer, so that a module that cannot serve one fails here.
    LentRenderer check(*instance);
    return instance.release();
  } catch (const std::exception& e) {
    Report(e.what());
    return nullptr;
  }
}

void f0r_destruct(f0r_instance_t handle) { delete static_cast<Instance*>(handle); }

void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParamCount) return;
  std::lock_guard<std::mutex> lock(instance->mutex);
  if (index == kQuality) {
    instance->params.quality = ParseQuality(*static_cast<f0r_param_string*>(param));
  } else if (index == kAlpha) {
    instance->params.alpha = ParseAlpha(*static_cast<f0r_param_string*>(param));
  } else if (index == kLight) {
    instance->params.linear = ParseLight(*static_cast<f0r_param_string*>(param));
  } else {
    instance->params.value[index] = Clamp01(*static_cast<f0r_param_double*>(param));
  }
}

void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int index) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || param == nullptr || index < 0 || index >= kParamCount) return;
  std::lock_guard<std::mutex> lock(instance->mutex);
  if (index == kQuality) {
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(QualityName(instance->params.quality));
  } else if (index == kAlpha) {
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(AlphaName(instance->params.alpha));
  } else if (index == kLight) {
    *static_cast<f0r_param_string*>(param) = const_cast<char*>(LightName(instance->params.linear));
  } else {
    *static_cast<f0r_param_double*>(param) = instance->params.value[index];
  }
}

}  // extern "C"

namespace {

// A frame in linear light, 8 bits in and out: A and B decoded from sRGB
// into 16-bit linear light and premultiplied there, drawn at 16 bits,
// unpremultiplied and encoded back to 8-bit sRGB. The module's copies of A
// and B (progress 0, and 1 at rates 100 and -100 unless B goes over A with
// transparency) are the frames themselves.
void RenderLinear(LentRenderer& renderer, const raster::ImageView& a, const raster::ImageView& b,
                  const raster::ImageView& out, const FrameRequest& request) {
  const size_t bytes = static_cast<size_t>(out.width) * out.height * 4;
  const bool opaqueB = raster::IsOpaque(b);
  const CopiedInput copied = CopiedInputOf(request, opaqueB);
  if (copied != CopiedInput::kNone) {
    const raster::ImageView& copy = copied == CopiedInput::kA ? a : b;
    if (copy.pixels != out.pixels) std::memmove(out.pixels, copy.pixels, bytes);
    return;
  }
  raster::Image16* linear = renderer.Linear(out.width, out.height);
  const bool opaqueA = raster::IsOpaque(a);
  raster::DecodeToLinear(a, raster::TransferCurve::kSrgb, linear[0].view());
  raster::DecodeToLinear(b, raster::TransferCurve::kSrgb, linear[1].view());
  if (!opaqueA) raster::Premultiply(linear[0].view(), linear[0].view());
  if (!opaqueB) raster::Premultiply(linear[1].view(), linear[1].view());
  (*renderer).Render(linear[0].view(), linear[1].view(), linear[2].view(), request);
  if (!FrameIsOpaque(opaqueA, opaqueB, request.alpha)) raster::Unpremultiply(linear[2].view(), linear[2].view());
  raster::EncodeFromLinear(linear[2].view(), raster::TransferCurve::kSrgb, out);
}

}  // namespace

extern "C" {

void f0r_update2(f0r_instance_t handle, double /*time*/, const uint32_t* inframe1, const uint32_t* inframe2,
                 const uint32_t* /*inframe3*/, uint32_t* outframe) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || instance->width == 0 || instance->height == 0) return;
  if (inframe1 == nullptr || inframe2 == nullptr || outframe == nullptr) return;
  const int32_t width = instance->width, height = instance->height;
  std::lock_guard<std::mutex> lock(instance->mutex);
  try {
    FrameRequest request;
    request.part = Part(instance->params);
    request.total = kTotal;
    request.settings = Settings(instance->params);
    request.alpha = instance->params.alpha;
    LentRenderer renderer(*instance);
    if (instance->params.linear) {
      RenderLinear(renderer, View(inframe1, width, height), View(inframe2, width, height), View(outframe, width, height),
                   request);
    } else {
      (*renderer).RenderStraight(View(inframe1, width, height), View(inframe2, width, height),
                                 View(outframe, width, height), request);
    }
  } catch (const std::exception& e) {
    // Nothing may escape into the host; the frame shows image A instead.
    if (!instance->reported) Report(std::string(e.what()) + "; showing image A instead");
    instance->reported = true;
    if (outframe != inframe1) std::memmove(outframe, inframe1, static_cast<size_t>(width) * height * 4);
  }
}

// Hosts must not call f0r_update on a mixer, but some look the symbol up:
// with a single frame there is nothing to mix, so it passes the frame on.
void f0r_update(f0r_instance_t handle, double /*time*/, const uint32_t* inframe, uint32_t* outframe) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr || inframe == nullptr || outframe == nullptr || inframe == outframe) return;
  std::memmove(outframe, inframe, static_cast<size_t>(instance->width) * instance->height * 4);
}

}  // extern "C"
