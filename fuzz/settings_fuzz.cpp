// libFuzzer target for the settings block on its way through a whole
// render request: the loaded module (fx-tarvo.qvx, built beside this
// target) reads the six bytes through its record, places the tiles and
// calls the host's draw callback, and the host draws them with the pixel
// engine. The input gives the block (or none), the progress, the flag word,
// the frame's size and the drawing quality.
//
// The block holds any 16-bit values, not only the dialog's: another host
// may hand over whatever a file held, and the module uses what it is given.
// Grids of more than 4096 tiles are left out only because they cost time
// in proportion (tarvo refuses such files before rendering). Every far
// access is checked by the platform and every pixel access by
// AddressSanitizer; a render must end with result 0 and leave the frame's
// size alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/frame_renderer.h"

namespace {

constexpr int64_t kMaxTiles = 4096;

FrameRenderer& Renderer(raster::Quality quality) {
  static const std::shared_ptr<Module> module = Module::Load(TARVO_FUZZ_MODULE);
  static FrameRenderer smooth(module, RasterOptions{raster::Quality::kSmooth, 1});
  static FrameRenderer nearest(module, RasterOptions{raster::Quality::kNearest, 1});
  return quality == raster::Quality::kSmooth ? smooth : nearest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const EffectSettings settings{in.ConsumeIntegral<int16_t>(), in.ConsumeIntegral<int16_t>(),
                                in.ConsumeIntegral<int16_t>()};
  const bool withBlock = in.ConsumeBool();
  const raster::Quality quality = in.ConsumeBool() ? raster::Quality::kNearest : raster::Quality::kSmooth;
  // The progress as hosts give it: 0 <= part <= total, total >= 1.
  const int32_t total = in.ConsumeIntegralInRange<int32_t>(1, INT32_MAX);
  const int32_t part = in.ConsumeIntegralInRange<int32_t>(0, total);
  const uint16_t flags = in.ConsumeIntegral<uint16_t>();
  const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 48), height = in.ConsumeIntegralInRange<int32_t>(1, 48);
  if (withBlock && settings.horizontal > 0 && settings.vertical > 0 &&
      int64_t{settings.horizontal} * settings.vertical > kMaxTiles) {
    return 0;
  }

  raster::Image a(width, height), b(width, height), out(width, height);
  for (size_t i = 0; i < a.bytes().size(); ++i) {
    a.bytes()[i] = static_cast<uint8_t>(i * 7 + 1);
    b.bytes()[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  FrameRequest request;
  request.part = part;
  request.total = total;
  request.flags = flags;
  if (withBlock) request.settings = settings;
  try {
    Renderer(quality).Render(a.view(), b.view(), out.view(), request);
  } catch (const Fault& fault) {
    // A far access outside its block: a fault of the module or the host.
    std::fprintf(stderr, "settings_fuzz: %s\n", fault.what());
    std::abort();
  }
  if (out.width() != width || out.height() != height) std::abort();
  return 0;
}
