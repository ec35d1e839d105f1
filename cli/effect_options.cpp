/*
 * Turns the text of the shared command-line options into a checked EffectChoice and derives from
 * it the output size, the bit depths and the renderer. The strings are bound first, filled when
 * the command line is parsed, then resolved; a size, depth or settings left out stays an empty
 * optional, so that later steps can choose for themselves. The depth functions ask the encoding
 * code which pixel format a video would get and compare its bits with the depth wanted. A bad
 * option ends in a UserError of status 2, an image A that is too large in one of status 1.
 */
#include "cli/effect_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "cli/quoting.h"
#include "contract/setting_ranges.h"
#include "host/settings_file.h"
#include "platform/module_loader.h"

namespace {

// Splits at the first x of either case: "1280x720" gives "1280" and "720", while "1280x720x2"
// leaves "720x2" for ParseInteger to judge as the height.
FrameSize ParseSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    throw UserError("--size: '" + text + "' is not a size (expected WIDTHxHEIGHT, e.g. 1280x720)", 2);
  }
  // Parsed wide, so that a side of 8192 or more gets the message that says
  // why it is too large; the range is the one --help gives.
  auto side = [&](const std::string& digits, const char* option) {
    // The bounds of 2^30 either way fit an int32_t, so the cast on return loses nothing. Zero and
    // negative sides get their own message below.
    const int64_t value = ParseInteger(digits, -(int64_t{1} << 30), int64_t{1} << 30, option);
    if (value < 1) {
      throw UserError(std::string(option) + ": " + digits + " is out of range (expected a whole number from 1 to " +
                          std::to_string(FrameRenderer::kMaxSide) + ")",
                      2);
    }
    return static_cast<int32_t>(value);
  };
  FrameSize size;
  size.width = side(text.substr(0, x), "--size width");
  size.height = side(text.substr(x + 1), "--size height");
  // The upper limit is tested once both sides are known, so that the message can show the whole
  // size.
  CheckFrameSize(size.width, size.height, "--size " + text, 2);
  return size;
}

}  // namespace

// Each option writes straight into a string of o, so o must outlive the parsing of the command.
// Text rather than numbers is kept because an empty string then means "not given", which
// ResolveEffectOptions relies on.
void AddEffectOptions(CLI::App& command, EffectOptions& o) {
  command.add_option("--size", o.size, "output size, e.g. 1280x720 (default: the size of A, fitted into 3840x2160); each side 1 to 8191")
      ->type_name("WxH");
  command.add_option("--fit", o.fit, "how inputs of another size are fitted: cover (crop), contain (pad), stretch (default cover)")
      ->type_name("MODE");
  command.add_option("--pad", o.pad, "with --fit contain, the colour around the picture: black (the default), white, "
                                     "#rrggbb, or transparent (kept in PNG frames and RGBA streams)")
      ->type_name("COLOUR");
  command.add_option("--columns", o.columns, "tile columns, 1 to 32 (default 4)")->type_name("N");
  command.add_option("--rows", o.rows, "tile rows, 1 to 32 (default 3)")->type_name("N");
  command.add_option("--rate", o.rate, "spin rate in percent, -500 to 500 (default 100); write --rate=-100")
      ->type_name("N");
  command
      .add_option("--settings", o.settingsFile,
                  "a settings file (six bytes: columns, rows, rate); --columns, --rows, --rate override it; "
                  "values outside the dialog's ranges are refused, and 'tarvo setup FILE' corrects them")
      ->type_name("FILE");
  command.add_option("--quality", o.quality, "tile sampling: smooth (the default) or nearest (the original's look)")
      ->type_name("Q");
  command.add_option("--alpha", o.alpha, "where B has transparency: copy (the default, the original's look: a tile's "
                                         "pixels replace A's, alpha included) or over (B's tiles composited over A, "
                                         "as overlays expect)")
      ->type_name("MODE");
  command.add_option("--threads", o.threads, "threads drawing frames (several frames at once, and bands of each), 0 to 256 (default 0: every core)")
      ->type_name("N");
  command.add_option("--depth", o.depth, "bits a sample the frames are drawn and written at: 8 or 16 (default: 16 when an "
                                       "input or the output has more than 8 bits, such as a 16-bit PNG or a 10-bit clip, else 8)")
      ->type_name("BITS");
  command.add_option("--light", o.light, "what tile edges and shrunk tiles mix: code (the code values, the default) or "
                                         "linear (linear light, drawn at 16 bits: a half-covered pixel has half the light)")
      ->type_name("MODE");
  command.add_option("--module", o.module, "the module file (default: the one beside this command)")->type_name("FILE");
}

// Tests the upper limit alone; a side below 1 passes, which is why ParseSize refuses those itself.
// The caller picks the status: 2 when the size was typed, 1 when it came from image A.
void CheckFrameSize(int32_t width, int32_t height, const std::string& what, int status) {
  if (width > FrameRenderer::kMaxSide || height > FrameRenderer::kMaxSide) {
    throw UserError(what + ": " + std::to_string(width) + "x" + std::to_string(height) +
                        " is too large: 8192 pixels or more either way lies outside the range of the effect's "
                        "geometry (at most " + std::to_string(FrameRenderer::kMaxSide) + "x" +
                        std::to_string(FrameRenderer::kMaxSide) + ")",
                    status);
  }
}

EffectChoice ResolveEffectOptions(const EffectOptions& o) {
  EffectChoice choice;
  if (!o.size.empty()) choice.size = ParseSize(o.size);
  const std::optional<FitMode> fit = ParseFitMode(o.fit);
  if (!fit) throw UserError("--fit: '" + o.fit + "' is not a fit mode (expected cover, contain or stretch)", 2);
  choice.fit = *fit;
  const std::optional<PadColour> pad = ParsePadColour(o.pad);
  if (!pad) throw UserError("--pad: '" + o.pad + "' is not a colour (expected black, white, transparent or #rrggbb)", 2);
  choice.pad = *pad;

  if (o.quality == "smooth") {
    choice.raster.quality = raster::Quality::kSmooth;
  } else if (o.quality == "nearest") {
    choice.raster.quality = raster::Quality::kNearest;
  } else {
    throw UserError("--quality: '" + o.quality + "' is not a quality (expected smooth or nearest)", 2);
  }
  choice.raster.threads = static_cast<int>(ParseInteger(o.threads, 0, 256, "--threads"));
  if (o.alpha == "copy") {
    choice.alpha = AlphaMode::kCopy;
  } else if (o.alpha == "over") {
    choice.alpha = AlphaMode::kOver;
  } else {
    throw UserError("--alpha: '" + o.alpha + "' is not an alpha mode (expected copy or over)", 2);
  }

  if (!o.settingsFile.empty()) choice.settings = SettingsOption(o.settingsFile);
  if (!o.columns.empty() || !o.rows.empty() || !o.rate.empty()) {
    // Starts from the file's values, or the defaults without a file, so one option changes one
    // field: a file with --columns 6 keeps the file's rows and rate. With neither file nor
    // options, choice.settings stays empty.
    EffectSettings s = choice.settings.value_or(kDefaultSettings);
    if (!o.columns.empty()) s.horizontal = static_cast<int16_t>(ParseInteger(o.columns, kMinHorizontal, kMaxHorizontal, "--columns"));
    if (!o.rows.empty()) s.vertical = static_cast<int16_t>(ParseInteger(o.rows, kMinVertical, kMaxVertical, "--rows"));
    if (!o.rate.empty()) s.rate = static_cast<int16_t>(ParseInteger(o.rate, kMinRate, kMaxRate, "--rate"));
    choice.settings = s;
  }
  // An empty --depth is no error: it leaves choice.depth unset and ChooseDepth decides later.
  if (o.depth == "8" || o.depth == "16") {
    choice.depth = o.depth == "8" ? 8 : 16;
  } else if (!o.depth.empty()) {
    throw UserError("--depth: '" + o.depth + "' is not a depth (expected 8 or 16)", 2);
  }
  if (o.light == "linear") {
    choice.linearLight = true;
  } else if (o.light != "code") {
    throw UserError("--light: '" + o.light + "' is not a choice (expected code or linear)", 2);
  }
  choice.module = o.module.empty() ? DefaultModulePath() : o.module;
  return choice;
}

int ChooseDepth(const EffectChoice& choice, int inputBits, int outputBits) {
  if (choice.depth) return *choice.depth;
  return inputBits > 8 || outputBits > 8 ? 16 : 8;
}

// Works on a copy with frameBits replaced, because the default pixel format depends on it. For
// hevc without --pix-fmt, depth 8 gives yuv420p and 8 bits, depth 16 gives yuv420p10le and 10
// bits. An explicit --pix-fmt gives the same answer at both depths.
int VideoBits(const Encoding& encoding, VideoFormat format, int depth) {
  Encoding at = encoding;
  at.frameBits = depth;
  return PixelFormatBits(OutputPixelFormat(at, format));
}

void CheckVideoDepth(const EffectChoice& choice, const Encoding& encoding, VideoFormat format) {
  // An empty optional also differs from 16, so a depth that was chosen automatically is never
  // refused here.
  if (choice.depth != 16) return;
  if (format == VideoFormat::kGif) {
    throw UserError("--depth 16: a GIF holds 8 bits a sample (256 colours a frame); write .mkv --codec ffv1, .mov "
                    "--codec prores or a PNG sequence", 2);
  }
  if (VideoBits(encoding, format, 16) <= 8) {
    Encoding deep = encoding;
    // The message must name the format that was just tested, so it is looked up at 16 bits too.
    deep.frameBits = 16;
    throw UserError("--depth 16: " + OutputPixelFormat(deep, format) + " holds 8 bits a sample; give a deeper " +
                        "--pix-fmt (such as yuv420p10le) or --codec hevc, prores or ffv1, or leave out --depth to "
                        "have 16-bit inputs rounded to 8 bits at the end", 2);
  }
}

int VideoFrameBits(const Encoding& encoding, VideoFormat format, int depth) {
  // Asks for the format at 16 bits, since that is what deep frames would select. Plain h264 stays
  // at yuv420p even then, so its frames are handed over at 8 bits; hevc moves to a 10-bit format
  // and takes 16.
  return depth > 8 && VideoBits(encoding, format, 16) > 8 ? 16 : 8;
}

void CheckDepthFits(const EffectChoice& choice, const OutputPlan& plan, const Encoding& encoding) {
  if (choice.depth != 16) return;
  if (plan.kind == OutputKind::kY4m) {
    throw UserError("--depth 16: Y4M is written at 8 bits here; write a PNG sequence, .rgba, or a video such as "
                    ".mkv --codec ffv1 or .mov --codec prores", 2);
  }
  if (plan.kind == OutputKind::kVideo) CheckVideoDepth(choice, encoding, plan.video);
}

Depths PlanDepths(const EffectChoice& choice, const OutputPlan& plan, const Encoding& encoding, int inputBits) {
  const bool video = plan.kind == OutputKind::kVideo;
  Depths depths;
  // The output is asked about as if frames had 8 bits, since the depth is not known yet. A deep
  // --pix-fmt or prores thus raises the depth by itself, while hevc with 8-bit inputs stays at
  // yuv420p and 8.
  depths.written = ChooseDepth(choice, inputBits, video ? VideoBits(encoding, plan.video, 8) : 8);
  // Linear light deepens the drawing without touching written: 8-bit inputs with --light linear
  // give written 8 and deep true.
  depths.deep = depths.written > 8 || choice.linearLight;
  if (video) depths.video = VideoFrameBits(encoding, plan.video, depths.written);
  if (choice.depth == 16) depths.raw = 16;
  return depths;
}

FrameSize ChooseFrameSize(const EffectChoice& choice, int32_t widthA, int32_t heightA, const std::string& pathA,
                          std::string* note) {
  if (choice.size) return *choice.size;
  if (widthA > FrameRenderer::kMaxSide || heightA > FrameRenderer::kMaxSide) {
    // A large photo: say how to render it anyway, at a size of its shape.
    const int64_t longer = std::max(widthA, heightA);
    const auto scaled = [&](int32_t side) {
      // Scales to 1920 on the longer side and rounds an odd result up to even: for 9000x6000 the
      // sides become 1920 and 6000 * 1920 / 9000 = 1280. The product is 64-bit because a very
      // large side would overflow 32 bits, and the floor of 2 keeps a thin picture from vanishing.
      return std::max<int64_t>(2, (static_cast<int64_t>(side) * 1920 / longer + 1) / 2 * 2);
    };
    try {
      // This throws for the same condition that led here; it is called for its wording, to which
      // the advice is added.
      CheckFrameSize(widthA, heightA, Quoted(pathA) + " (image A) gives the output size, but", 1);
    } catch (const UserError& e) {
      throw UserError(std::string(e.what()) + "; choose a smaller output with --size, such as --size " +
                          std::to_string(scaled(widthA)) + "x" + std::to_string(scaled(heightA)) +
                          " (its shape, 1920 pixels on the longer side), and the picture is fitted to it",
                      1);
    }
  }
  // A photo straight from a camera would make a video few players take:
  // larger than 3840x2160 it is fitted into that, keeping its shape, at even
  // sides for 4:2:0 video.
  constexpr int32_t kMaxWidth = 3840, kMaxHeight = 2160;
  if (widthA > kMaxWidth || heightA > kMaxHeight) {
    const double scale = std::min(static_cast<double>(kMaxWidth) / widthA, static_cast<double>(kMaxHeight) / heightA);
    // Rounds to the nearest even number, at least 2. For 6000x4000 the scale is min(0.64, 0.54) =
    // 0.54, giving 3240x2160. The limits are even themselves, so clamping to them below keeps the
    // sides even.
    auto even = [](double side) { return std::max<int32_t>(2, 2 * static_cast<int32_t>(std::lround(side / 2))); };
    const FrameSize fitted{std::min(kMaxWidth, even(widthA * scale)), std::min(kMaxHeight, even(heightA * scale))};
    // Holds numbers and fixed words only; the path is joined on as a std::string, so a long one is
    // not cut off.
    char text[160];
    std::snprintf(text, sizeof text, "is %dx%d; the output is %dx%d, fitted into %dx%d (give --size for another)", widthA,
                  heightA, fitted.width, fitted.height, kMaxWidth, kMaxHeight);
    *note = "tarvo: note: " + Quoted(pathA) + " " + text + "\n";
    return fitted;
  }
  // Odd sides are kept here; PlanEncoder pads or crops them if the pixel format needs it.
  return {widthA, heightA};
}

// Takes just the module path and the raster options from choice. The path must already be filled
// in, as ResolveEffectOptions does.
std::unique_ptr<FrameRenderer> MakeFrameRenderer(const EffectChoice& choice) {
  return std::make_unique<FrameRenderer>(Module::Load(choice.module), choice.raster);
}
