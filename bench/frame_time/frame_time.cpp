// tarvo_frame_time: how long the host takes to render frames of the
// transition, the module placing the tiles and the engine drawing them, on
// the paths and threads asked for. Built natively and for WebAssembly, so
// that bench/wasm_vs_native.sh can set the two side by side in one run.
//
// Usage: tarvo_frame_time [--paths simple|spans|simd] [--threads N]
//                         [--size WxH] [--rounds N] [--quality smooth|nearest]
// Prints one line: the paths, threads and size, then the median time of a
// frame over every frame of a 60-frame transition and over its last ten
// (where the tiles are largest), in milliseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_renderer.h"
#include "platform/module_loader.h"
#include "raster/draw_rect_to_quad.h"

namespace {

// The module: linked in (WebAssembly), else the file beside this program.
std::string ModulePath() {
  if (FindStaticModule(TARVO_MODULE_FILE) != nullptr) return TARVO_MODULE_FILE;
  std::string self(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) return TARVO_MODULE_FILE;
  self.resize(static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + TARVO_MODULE_FILE;
}

// Gradients under fine detail: tiles shrunk and turned sample all of it.
raster::Image Picture(int32_t width, int32_t height, uint32_t seed) {
  raster::Image image(width, height);
  uint32_t state = seed;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.view().Row(y);
    for (int32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      row[4 * x] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1) ^ (state >> 29));
      row[4 * x + 1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
      row[4 * x + 2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) * 180 + (seed & 63));
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "tarvo_frame_time: %s\n"
               "usage: tarvo_frame_time [--paths simple|spans|simd] [--threads N] [--size WxH] [--rounds N]\n"
               "                        [--quality smooth|nearest]\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  RasterOptions options;
  options.threads = 1;
  int32_t width = 1280, height = 720, rounds = 3;
  std::string paths = "simd";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Usage(("no value after " + option).c_str());
    const char* value = argv[++i];
    if (option == "--paths") {
      paths = value;
    } else if (option == "--threads") {
      options.threads = std::atoi(value);
    } else if (option == "--rounds") {
      rounds = std::max(1, std::atoi(value));
    } else if (option == "--size") {
      if (std::sscanf(value, "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
          width > FrameRenderer::kMaxSide || height > FrameRenderer::kMaxSide) {
        Usage("--size takes WxH, each side 1 to 8191");
      }
    } else if (option == "--quality") {
      if (std::strcmp(value, "smooth") != 0 && std::strcmp(value, "nearest") != 0) Usage("--quality: smooth or nearest");
      options.quality = std::strcmp(value, "smooth") == 0 ? raster::Quality::kSmooth : raster::Quality::kNearest;
    } else {
      Usage(("unknown option " + option).c_str());
    }
  }
  if (paths == "simple") {
    raster::SetPaths(raster::Paths::kSimple);
  } else if (paths == "spans") {
    raster::SetPaths(raster::Paths::kSpans);
  } else if (paths == "simd") {
    raster::SetPaths(raster::Paths::kSimd);
  } else {
    Usage("--paths: simple, spans or simd");
  }
  const bool vector = raster::CurrentPaths() == raster::Paths::kSimd;
  FrameRenderer renderer(Module::Load(ModulePath()), options);
  raster::Image a = Picture(width, height, 1), b = Picture(width, height, 2);
  raster::Image out(width, height);
  constexpr int32_t kTotal = 60;
  std::vector<double> all, last;
  renderer.Render(a.view(), b.view(), out.view(), {kTotal / 2, kTotal, 0, {}});  // warm up
  for (int32_t round = 0; round < rounds; ++round) {
    for (int32_t part = 1; part < kTotal; ++part) {
      const auto start = std::chrono::steady_clock::now();
      renderer.Render(a.view(), b.view(), out.view(), {part, kTotal, 0, {}});
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      all.push_back(ms);
      if (part >= kTotal - 10) last.push_back(ms);
    }
  }
  std::printf("paths %s%s threads %d size %dx%d: median %.2f ms a frame, last ten frames %.2f ms\n", paths.c_str(),
              paths == "simd" && !vector ? " (none here: spans)" : "", options.threads, width, height, Median(all),
              Median(last));
  return 0;
}
