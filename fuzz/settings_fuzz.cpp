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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/frame_renderer.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const size_t n = std::min(sizeof(T), size_ - at_);
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0;
};

constexpr int64_t kMaxTiles = 4096;

FrameRenderer& Renderer(raster::Quality quality) {
  static const std::shared_ptr<Module> module = Module::Load(TARVO_FUZZ_MODULE);
  static FrameRenderer smooth(module, RasterOptions{raster::Quality::kSmooth, 1});
  static FrameRenderer nearest(module, RasterOptions{raster::Quality::kNearest, 1});
  return quality == raster::Quality::kSmooth ? smooth : nearest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const EffectSettings settings{in.Take<int16_t>(), in.Take<int16_t>(), in.Take<int16_t>()};
  const uint8_t choices = in.Take<uint8_t>();
  const bool withBlock = (choices & 1) != 0;
  const raster::Quality quality = choices & 2 ? raster::Quality::kNearest : raster::Quality::kSmooth;
  // The progress as hosts give it: 0 <= part <= total, total >= 1.
  const int32_t total = 1 + static_cast<int32_t>(in.Take<uint32_t>() % 0x7fffffff);
  const int32_t part = static_cast<int32_t>(in.Take<uint32_t>() % (static_cast<uint32_t>(total) + 1));
  const uint16_t flags = in.Take<uint16_t>();
  const int32_t width = 1 + in.Take<uint8_t>() % 48, height = 1 + in.Take<uint8_t>() % 48;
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
