#include "cli/effect_options.h"

#include "cli/commands.h"
#include "contract/setting_ranges.h"
#include "host/settings_file.h"
#include "platform/module_loader.h"

namespace {

FrameSize ParseSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    throw UserError("--size: '" + text + "' is not a size (expected WIDTHxHEIGHT, e.g. 1280x720)", 2);
  }
  FrameSize size;
  size.width = static_cast<int32_t>(ParseInteger(text.substr(0, x), 1, 1 << 30, "--size width"));
  size.height = static_cast<int32_t>(ParseInteger(text.substr(x + 1), 1, 1 << 30, "--size height"));
  CheckFrameSize(size.width, size.height, "--size " + text, 2);
  return size;
}

}  // namespace

void AddEffectOptions(CLI::App& command, EffectOptions& o) {
  command.add_option("--size", o.size, "output size, e.g. 1280x720 (default: the size of A); each side 1 to 8191")
      ->type_name("WxH");
  command.add_option("--fit", o.fit, "how inputs of another size are fitted: cover (crop), contain (pad), stretch")
      ->type_name("MODE")
      ->default_str("cover");
  command.add_option("--columns", o.columns, "tile columns, 1 to 32 (default 4)")->type_name("N");
  command.add_option("--rows", o.rows, "tile rows, 1 to 32 (default 3)")->type_name("N");
  command.add_option("--rate", o.rate, "spin rate in percent, -500 to 500 (default 100); write --rate=-100")
      ->type_name("N");
  command
      .add_option("--settings", o.settingsFile,
                  "a settings file (six bytes: columns, rows, rate); --columns, --rows, --rate override it; "
                  "values outside the dialog's ranges are refused, and 'tarvo setup FILE' corrects them")
      ->type_name("FILE");
  command.add_option("--quality", o.quality, "tile sampling: smooth or nearest (the original's look)")
      ->type_name("Q")
      ->default_str("smooth");
  command.add_option("--threads", o.threads, "threads drawing frames (several frames at once, and bands of each), 0 to 256; 0: every core")
      ->type_name("N")
      ->default_str("0");
  command.add_option("--module", o.module, "the module file (default: the one beside this command)")->type_name("FILE");
}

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

  if (o.quality == "smooth") {
    choice.raster.quality = raster::Quality::kSmooth;
  } else if (o.quality == "nearest") {
    choice.raster.quality = raster::Quality::kNearest;
  } else {
    throw UserError("--quality: '" + o.quality + "' is not a quality (expected smooth or nearest)", 2);
  }
  choice.raster.threads = static_cast<int>(ParseInteger(o.threads, 0, 256, "--threads"));

  if (!o.settingsFile.empty()) choice.settings = SettingsOption(o.settingsFile);
  if (!o.columns.empty() || !o.rows.empty() || !o.rate.empty()) {
    EffectSettings s = choice.settings.value_or(kDefaultSettings);
    if (!o.columns.empty()) s.horizontal = static_cast<int16_t>(ParseInteger(o.columns, kMinHorizontal, kMaxHorizontal, "--columns"));
    if (!o.rows.empty()) s.vertical = static_cast<int16_t>(ParseInteger(o.rows, kMinVertical, kMaxVertical, "--rows"));
    if (!o.rate.empty()) s.rate = static_cast<int16_t>(ParseInteger(o.rate, kMinRate, kMaxRate, "--rate"));
    choice.settings = s;
  }
  choice.module = o.module.empty() ? DefaultModulePath() : o.module;
  return choice;
}

FrameSize ChooseFrameSize(const EffectChoice& choice, int32_t widthA, int32_t heightA, const std::string& pathA) {
  if (choice.size) return *choice.size;
  CheckFrameSize(widthA, heightA, "'" + pathA + "' (image A) gives the output size, but", 1);
  return {widthA, heightA};
}

std::unique_ptr<FrameRenderer> MakeFrameRenderer(const EffectChoice& choice) {
  return std::make_unique<FrameRenderer>(Module::Load(choice.module), choice.raster);
}
