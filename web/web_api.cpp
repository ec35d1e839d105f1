/*
 * Turns flat C arguments into checked requests for the frame renderer, the call recorder, the
 * picture helpers and the settings dialog. The entry points that do work run their body inside
 * Guarded, which turns an exception into a stored message and the answer 1. Numbers that arrive as
 * doubles go through Whole before they are narrowed, and buffers through CheckBytes before pixels
 * are touched. One static host keeps the module, up to two renderers, the open dialog and the last
 * texts from call to call. Info, render, trace and the dialog need tarvo_open first; the demo
 * pictures and the fitting do not.
 */
#include "web/web_api.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/demo_images.h"
#include "cli/fit_image.h"
#include "contract/setting_ranges.h"
#include "host/frame_renderer.h"
#include "host/module_description.h"
#include "host/recording_target.h"
#include "host/settings_file.h"
#include "platform/module_loader.h"
#include "web/dialog_session.h"
#include "web/json_text.h"

namespace {

// A request the caller can fix: its message is the whole story.
struct WebError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What survives between calls. The renderers and the dialog are built from the module, so they are
// dropped whenever another one is opened. The two strings back the pointers handed to the caller,
// so writing to one ends the life of its earlier text.
struct WebHost {
  std::string moduleName;
  std::shared_ptr<Module> module;
  // Indexed directly by the quality argument; a slot stays null until the first frame of that
  // quality.
  std::unique_ptr<FrameRenderer> renderers[2];  // smooth, nearest
  std::unique_ptr<DialogSession> dialog;
  std::string error;
  std::string result;
};

// Created on first use and shared by every entry point. Nothing here locks it, so calls must not
// overlap.
WebHost& Host() {
  static WebHost host;
  return host;
}

// Also called with its result ignored, purely for the exception, before code that hands on the
// shared pointer itself.
const Module& LoadedModule() {
  if (!Host().module) throw WebError("no module is loaded (tarvo_open first)");
  return *Host().module;
}

// Runs f, keeping an exception's message for tarvo_error().
template <typename F>
int Guarded(F&& f) {
  // No exception may leave through the C functions, hence the catch-all below. Success does not
  // clear an earlier message, so the error text means something only after an answer of 1.
  try {
    f();
    return 0;
  } catch (const std::exception& e) {
    // Copied into the host because the exception object is gone once the handler ends.
    Host().error = e.what();
  } catch (...) {
    Host().error = "unknown error";
  }
  return 1;
}

// A number as JavaScript's String() writes it, so a message quotes what
// the caller passed.
std::string NumberText(double value) {
  // These come before the formatting because printf would spell them "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  // JavaScript changes to exponent form at 1e21. Below that a whole number has at most 21 digits,
  // which fit the buffer with a sign.
  if (value == std::trunc(value) && std::fabs(value) < 1e21) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Looks for the fewest digits that read back as the same double: 2.5 fails with one digit and
  // stops at "2.5" with two. Seventeen digits are enough for any double, so the loop ends with an
  // exact text.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// A whole number within [low, high], with the command line's messages.
int64_t Whole(double value, int64_t low, int64_t high, const std::string& name) {
  const std::string range = " (expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ")";
  // Infinity equals its own truncation, so only the isfinite test catches it; 2.5 is caught by the
  // second test, as it truncates to 2.
  if (!std::isfinite(value) || value != std::trunc(value)) {
    throw WebError(name + ": '" + NumberText(value) + "' is not a number" + range);
  }
  // Compared as doubles first, so the conversion is always defined.
  if (value < static_cast<double>(low) || value > static_cast<double>(high)) {
    throw WebError(name + ": " + NumberText(value) + " is out of range" + range);
  }
  // Exact, since the value is whole and the callers' bounds all lie far below 2^53.
  return static_cast<int64_t>(value);
}

// A frame size: each side 1 to 8191, as --size takes it.
void FrameSide(double width, double height, int32_t& w, int32_t& h) {
  // Wide first, so that a side of 8192 or more gets the message saying why.
  const int64_t wideW = Whole(width, 1, int64_t{1} << 30, "width");
  // Both sides are read before either is held against the maximum, so 9000 x 0 is reported as a
  // bad height, not as too large a size.
  const int64_t wideH = Whole(height, 1, int64_t{1} << 30, "height");
  if (wideW > FrameRenderer::kMaxSide || wideH > FrameRenderer::kMaxSide) {
    const std::string size = std::to_string(wideW) + "x" + std::to_string(wideH);
    throw WebError("size " + size + ": " + size +
                   " is too large: 8192 pixels or more either way lies outside the range of the effect's geometry "
                   "(at most " + std::to_string(FrameRenderer::kMaxSide) + "x" +
                   std::to_string(FrameRenderer::kMaxSide) + ")");
  }
  // Written only after both sides have passed, and at most kMaxSide, so the narrowing loses
  // nothing.
  w = static_cast<int32_t>(wideW);
  h = static_cast<int32_t>(wideH);
}

// Requires the exact size, so a buffer that is too long is refused like one that is too short. The
// views and copies made later rely on this, as they compute their extent from width and height
// alone.
void CheckBytes(size_t size, int32_t width, int32_t height, const char* name) {
  // In 64 bits: a 65535 x 65535 picture's bytes do not fit a 32-bit size_t.
  const uint64_t needed = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  // For 4 x 4 the need is 64 bytes, so 60 is refused.
  if (static_cast<uint64_t>(size) != needed) {
    throw WebError(std::string(name) + ": " + std::to_string(size) + " bytes, but a " + std::to_string(width) + "x" +
                   std::to_string(height) + " picture takes " + std::to_string(needed) + " (width x height x 4)");
  }
}

// Low byte first, whatever the machine's own order or the pointer's alignment. The cast brings
// back the sign: 0x9C, 0xFF gives 0xFF9C, which is -100.
int16_t Word(const uint8_t* bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

// The block given, as --settings FILE gives it: six bytes, three
// little-endian words.
std::optional<EffectSettings> Block(const uint8_t* block, size_t size) {
  // Null means a record without settings, which is not the same as a block of defaults; the size
  // is then ignored.
  if (block == nullptr) return std::nullopt;
  // Must precede the reads below, which reach the sixth byte.
  if (size != sizeof(EffectSettings)) {
    throw WebError("settings: not a settings block: it holds " + std::to_string(size) +
                   " bytes, a settings block holds exactly " + std::to_string(sizeof(EffectSettings)));
  }
  const EffectSettings settings{Word(block), Word(block + 2), Word(block + 4)};
  // The renderers take what the dialog could have stored, nothing else.
  if (const std::optional<std::string> wrong = SettingOutOfRange(settings)) {
    throw WebError("settings: the block holds " + *wrong + " (the settings dialog corrects it)");
  }
  return settings;
}

// The settings a request carries: the block, then the values given over it
// (or over the defaults), each within [low, high] of its own.
std::optional<EffectSettings> Settings(const uint8_t* block, size_t blockSize, int given, double columns, double rows,
                                       double rate, bool anyWord) {
  // The block is checked in full first, so one holding 99 columns is refused even when a columns
  // value is given to replace it.
  std::optional<EffectSettings> settings = Block(block, blockSize);
  if (given == 0) return settings;
  // Words not given keep the block's value: 8, 6, -100 with given 1 and columns 5 becomes 5, 6,
  // -100.
  EffectSettings s = settings.value_or(kDefaultSettings);
  // With anyWord, signed and unsigned spellings of a word both pass: 65535 goes through uint16_t
  // as 0xFFFF and is stored as -1, the same as -1 itself.
  auto value = [&](double v, int64_t low, int64_t high, const char* name) {
    // Any 16-bit pattern for a trace, as a block written by something else may hold.
    return anyWord ? static_cast<int16_t>(static_cast<uint16_t>(Whole(v, -32768, 65535, name)))
                   : static_cast<int16_t>(Whole(v, low, high, name));
  };
  // A value whose bit is clear is never looked at, so the caller may pass anything there.
  if (given & 1) s.horizontal = value(columns, kMinHorizontal, kMaxHorizontal, "columns");
  if (given & 2) s.vertical = value(rows, kMinVertical, kMaxVertical, "rows");
  if (given & 4) s.rate = value(rate, kMinRate, kMaxRate, "rate");
  return s;
}

// Builds a renderer on the first frame of its quality and reuses it afterwards. tarvo_open empties
// the slots, so a cached one belongs to the current module.
FrameRenderer& Renderer(int quality) {
  WebHost& host = Host();
  // Guards the array index below as well as the choice of quality.
  if (quality != 0 && quality != 1) throw WebError("quality: not a quality (expected smooth or nearest)");
  std::unique_ptr<FrameRenderer>& renderer = host.renderers[quality];
  if (!renderer) {
    RasterOptions options;
    options.quality = quality == 0 ? raster::Quality::kSmooth : raster::Quality::kNearest;
#ifdef __EMSCRIPTEN__
    options.threads = 1;  // one thread: the page renders in a worker of its own
#endif
    // Throws if there is no module, so the renderer is not built on a null pointer.
    LoadedModule();
    renderer = std::make_unique<FrameRenderer>(host.module, options);
  }
  return *renderer;
}

// Assembles the JSON by hand; names, descriptions and contents go through JsonQuoted, so odd bytes
// in the module cannot break the syntax.
std::string InfoJson(const Module& module) {
  const ModuleInfo& info = module.info();
  char version[16];
  // High byte, then low byte as at least two decimal digits: 0x030A is written "3.10".
  std::snprintf(version, sizeof version, "%d.%02d", info.expectedVersion >> 8, info.expectedVersion & 0xFF);
  std::string json = "{\"file\":" + JsonQuoted(module.path()) + ",\"name\":" + JsonQuoted(info.name) +
                     ",\"description\":" + JsonQuoted(info.description) + ",\"kind\":" +
                     JsonQuoted(ModuleKindWords(info)) + ",\"expectedVersion\":\"" + version +
                     "\",\"initRoutine\":" + JsonQuoted(info.initRoutine) +
                     ",\"heapSize\":" + std::to_string(info.heapSize) +
                     ",\"instance\":" + std::to_string(module.instance()) + ",\"exports\":[";
  for (size_t i = 0; i < info.exports.size(); ++i) {
    const ModuleExport& e = info.exports[i];
    // The std::string wrapper is needed because two plain character pointers cannot be added.
    json += (i ? ",{" : "{") + std::string("\"ordinal\":") + std::to_string(e.ordinal) +
            ",\"name\":" + JsonQuoted(e.name) + ",\"resident\":" + (e.resident ? "true" : "false") + "}";
  }
  json += "],\"resources\":[";
  for (size_t i = 0; i < info.resources.size(); ++i) {
    const ModuleResource& r = info.resources[i];
    json += (i ? ",{" : "{") + std::string("\"type\":") + JsonQuoted(ResourceTypeName(r)) +
            ",\"id\":" + std::to_string(r.id) + ",\"size\":" + std::to_string(r.size) +
            ",\"flags\":" + std::to_string(r.flags) + ",\"flagWords\":" + JsonQuoted(MemoryFlagWords(r.flags)) +
            ",\"contents\":" + JsonQuoted(DescribeResource(r, module.LoadResource(r))) + "}";
  }
  return json + "]}";
}

// A dialog that has ended still counts as open here, so its final state can be read again.
DialogSession& Dialog() {
  if (!Host().dialog) throw WebError("no settings dialog is open");
  return *Host().dialog;
}

}  // namespace

extern "C" {

int tarvo_open(const char* module) {
  return Guarded([&] {
    WebHost& host = Host();
    // Keeps the open dialog and the renderers when the same name comes again.
    if (host.module && host.moduleName == module) return;
    // Released before loading. If the load then throws, the former module stays with its own name
    // and its renderers are rebuilt on demand, but the dialog is gone.
    host.dialog.reset();
    host.renderers[0].reset();
    host.renderers[1].reset();
    host.module = Module::Load(module);
    // Stored only after a successful load, so the name always matches the module held.
    host.moduleName = module;
  });
}

// Points into the host's string; the caller copies the text before a later failure replaces it.
const char* tarvo_error() { return Host().error.c_str(); }
const char* tarvo_result() { return Host().result.c_str(); }

int tarvo_info() {
  return Guarded([] { Host().result = InfoJson(LoadedModule()); });
}

int tarvo_render(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize, uint8_t* out, size_t outSize,
                 double width, double height, double part, double total, const uint8_t* block, size_t blockSize,
                 int given, double columns, double rows, double rate, int quality, int alpha, double flags) {
  return Guarded([&] {
    // In the order tarvo still checks its options.
    int32_t w = 0, h = 0;
    // Each check throws, so the first wrong argument is the one reported, and out is untouched
    // until all have passed.
    FrameSide(width, height, w, h);
    FrameRenderer& renderer = Renderer(quality);
    const std::optional<EffectSettings> settings = Settings(block, blockSize, given, columns, rows, rate, false);
    // Read before part because it is part's upper limit; part may equal total.
    const auto t = static_cast<int32_t>(Whole(total, 1, INT32_MAX, "total"));
    const auto p = static_cast<int32_t>(Whole(part, 0, t, "part"));
    const auto f = static_cast<uint16_t>(Whole(flags, 0, 0xFFFF, "flags"));
    if (alpha != 0 && alpha != 1) throw WebError("alpha: not an alpha mode (expected copy or over)");
    CheckBytes(aSize, w, h, "a");
    CheckBytes(bSize, w, h, "b");
    CheckBytes(outSize, w, h, "out");
    const ptrdiff_t stride = static_cast<ptrdiff_t>(w) * 4;
    // The engine only reads A and B; its views are not const-qualified.
    const raster::ImageView viewA{const_cast<uint8_t*>(a), w, h, stride};
    const raster::ImageView viewB{const_cast<uint8_t*>(b), w, h, stride};
    // Straight alpha in and out, as tarvo still reads and writes its PNGs.
    renderer.RenderStraight(viewA, viewB, raster::ImageView{out, w, h, stride},
                            FrameRequest{p, t, f, settings, alpha == 0 ? AlphaMode::kCopy : AlphaMode::kOver});
  });
}

int tarvo_trace(double width, double height, double part, double total, const uint8_t* block, size_t blockSize,
                int given, double columns, double rows, double rate, double flags) {
  return Guarded([&] {
    // In the order tarvo trace checks its options.
    const auto w = static_cast<int16_t>(Whole(width, 1, 8191, "width"));
    // The limit of 8191 also keeps both sides within int16_t.
    const auto h = static_cast<int16_t>(Whole(height, 1, 8191, "height"));
    EffectRequest request;
    // Unlike a render, a trace accepts negative values and a part beyond the total.
    request.part = static_cast<int32_t>(Whole(part, INT32_MIN, INT32_MAX, "part"));
    request.total = static_cast<int32_t>(Whole(total, INT32_MIN, INT32_MAX, "total"));
    request.flags = static_cast<uint16_t>(Whole(flags, 0, 0xFFFF, "flags"));
    const std::optional<EffectSettings> settings =
        Settings(block, blockSize, given, columns, rows, rate, true);
    std::string lines;
    for (const DrawEvent& event : RecordRenderRequest(LoadedModule(), w, h, request, settings)) {
      lines += TraceLine(event) + "\n";
    }
    // Stored only when complete, so a failure midway leaves the previous result in place.
    Host().result = std::move(lines);
  });
}

int tarvo_demo_picture(int which, double width, double height, uint8_t* out, size_t outSize) {
  return Guarded([&] {
    int32_t w = 0, h = 0;
    FrameSide(width, height, w, h);
    CheckBytes(outSize, w, h, "out");
    // Without this, any value but 0 would quietly select B.
    if (which != 0 && which != 1) throw WebError("picture: " + std::to_string(which) + " is not 0 (A) or 1 (B)");
    const raster::Image picture = which == 0 ? DemoImageA(w, h) : DemoImageB(w, h);
    // One copy for the whole picture: it relies on the rows following each other without padding,
    // w x 4 bytes each.
    std::memcpy(out, picture.view().pixels, outSize);
  });
}

int tarvo_fit(const uint8_t* source, size_t sourceSize, double sourceWidth, double sourceHeight, uint8_t* out,
              size_t outSize, double width, double height, int mode, uint32_t pad) {
  return Guarded([&] {
    // A source may be far larger than a frame, whose sides end at 8191.
    const auto sw = static_cast<int32_t>(Whole(sourceWidth, 1, 65535, "source width"));
    const auto sh = static_cast<int32_t>(Whole(sourceHeight, 1, 65535, "source height"));
    CheckBytes(sourceSize, sw, sh, "source");
    int32_t w = 0, h = 0;
    FrameSide(width, height, w, h);
    CheckBytes(outSize, w, h, "out");
    if (mode < 0 || mode > 2) throw WebError("fit: not a fit mode (expected cover, contain or stretch)");
    const FitMode fit = mode == 0 ? FitMode::kCover : mode == 1 ? FitMode::kContain : FitMode::kStretch;
    // Each cast keeps the low eight bits, so 0x102030FF splits into 0x10, 0x20, 0x30 and 0xFF.
    const PadColour colour{static_cast<uint8_t>(pad >> 24), static_cast<uint8_t>(pad >> 16),
                           static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad)};
    const raster::ImageView view{const_cast<uint8_t*>(source), sw, sh, static_cast<ptrdiff_t>(sw) * 4};
    const raster::Image fitted = FitImage(view, w, h, fit, colour);
    std::memcpy(out, fitted.view().pixels, outSize);
  });
}

int tarvo_dialog_open(const uint8_t* block, size_t blockSize) {
  return Guarded([&] {
    std::optional<EffectSettings> settings;
    if (block != nullptr) {
      // The dialog opens with whatever a block holds, out of range or not,
      // as tarvo setup opens a file: it is the dialog that corrects them.
      if (blockSize != sizeof(EffectSettings)) Block(block, blockSize);
      // All six bytes are there: for any other size the Block call above has thrown.
      settings = EffectSettings{Word(block), Word(block + 2), Word(block + 4)};
    }
    LoadedModule();
    // A wrong size or a missing module has been reported by now and leaves the old dialog open;
    // from here on it is gone.
    Host().dialog.reset();
    Host().dialog = std::make_unique<DialogSession>(Host().module, settings);
    Host().result = Host().dialog->StateJson();
  });
}

int tarvo_dialog_send(int kind, int code, int shift, int start, int end) {
  return Guarded([&] {
    // Select must stay the last kind for this bound to hold, and the order of the kinds is part of
    // the interface to JavaScript.
    if (kind < 0 || kind > static_cast<int>(DialogStep::Kind::Select)) {
      throw WebError("dialog input: " + std::to_string(kind) + " is not a kind of input");
    }
    DialogStep step{static_cast<DialogStep::Kind>(kind), static_cast<uint16_t>(code), shift != 0,
                    static_cast<uint16_t>(start), static_cast<uint16_t>(end)};
    // Throws after the dialog has ended; the result text then keeps the final state.
    Dialog().Send(step);
    Host().result = Dialog().StateJson();
  });
}

int tarvo_dialog_state() {
  return Guarded([] { Host().result = Dialog().StateJson(); });
}

}  // extern "C"
