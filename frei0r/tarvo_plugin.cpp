// The frei0r mixer2 entry points: a frei0r host's two frames become images A
// and B of one render request to the module, its output frame the
// destination. The frames are lent to the host session as they lie, never
// copied.
//
// The module, fx-tarvo.qvx, is loaded once per process from
// ../tarvo/ beside this plug-in file (where the install puts it, together
// with the platform and host libraries, so that frei0r hosts scanning this
// folder see only tarvo.so). Every instance has its own host session,
// effect record and settings block; instances on different threads render
// at once.
#include <dlfcn.h>
#include <limits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "frei0r/parameters.h"
#include "host/frame_renderer.h"

extern "C" {
#include <frei0r.h>
}

using namespace tarvo_frei0r;

namespace {

const char kPlugin[] = "tarvo.so";

std::mutex g_moduleMutex;
std::shared_ptr<Module> g_module;  // from f0r_init to f0r_deinit; instances hold their own reference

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
  if (!g_module) {
    try {
      g_module = Module::Load(ModulePath());
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
  return g_module;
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
  std::unique_ptr<FrameRenderer> renderer;
  raster::Quality rendererQuality = raster::Quality::kSmooth;
  bool reported = false;  // one message per instance, not one per frame
  std::mutex mutex;       // a host may call one instance from several threads
};

// A renderer for the quality chosen; built anew only when the choice
// changes, so frames allocate nothing.
FrameRenderer& RendererFor(Instance& instance) {
  if (!instance.renderer || instance.rendererQuality != instance.params.quality) {
    instance.renderer.reset();
    instance.renderer = std::make_unique<FrameRenderer>(instance.module,
                                                        RasterOptions{instance.params.quality, kThreadsPerFrame});
    instance.rendererQuality = instance.params.quality;
  }
  return *instance.renderer;
}

raster::ImageView View(const uint32_t* frame, int32_t width, int32_t height) {
  // The engine only reads images A and B.
  return {reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(frame)), width, height, static_cast<ptrdiff_t>(width) * 4};
}

}  // namespace

extern "C" {

int f0r_init() { return LoadedModule() ? 1 : 0; }

void f0r_deinit() {
  std::lock_guard<std::mutex> lock(g_moduleMutex);
  g_module.reset();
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
    RendererFor(*instance);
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
  } else {
    *static_cast<f0r_param_double*>(param) = instance->params.value[index];
  }
}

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
    RendererFor(*instance).Render(View(inframe1, width, height), View(inframe2, width, height),
                                  View(outframe, width, height), request);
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
