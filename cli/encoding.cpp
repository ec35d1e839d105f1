/*
 * Checks the video encoding options against a table of codecs and turns them into ffmpeg
 * arguments. ResolveEncoding validates the text and records the codec and what the user chose;
 * KeepPixelShape may then add a clip's own width and pixel aspect; PlanEncoder fills the remaining
 * gaps with the codec's defaults and builds the filter, video, audio and muxer arguments.
 * OutputPixelFormat is shared by the planning and the depth checks, so both see the same format.
 * GIF has no row in the table and leaves each of these steps early.
 */
#include "cli/encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "cli/commands.h"

namespace {

// Which values --preset takes for a codec: none at all, the names in kX26xPresets, or a number
// from 0 to 13.
enum class PresetKind { kNone, kX26x, kSvt };

// One row of the codec table. name is what --codec accepts and what PlanEncoder branches on;
// encoder is the name ffmpeg knows it by.
struct Codec {
  const char* name;
  const char* encoder;
  std::vector<VideoFormat> formats;
  std::vector<const char*> pixFmts;  // the first is the default
  const char* deepPixFmt;            // the default for 16-bit pictures (h264's stays 8-bit, for players)
  int crf, crfMax;                   // crfMax 0: no --crf
  PresetKind presets;
};

// The table is built once and lives until the program ends, so the pointers and references that
// FindCodec and DefaultCodec hand out stay valid.
const std::vector<Codec>& Codecs() {
  using F = VideoFormat;
  static const std::vector<Codec> codecs = {
      {"h264", "libx264", {F::kMp4, F::kMkv, F::kMov, F::kAvi},
       {"yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le"}, "yuv420p", 18, 51,
       PresetKind::kX26x},
      {"hevc", "libx265", {F::kMp4, F::kMkv, F::kMov},
       {"yuv420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le", "yuv420p12le", "yuv422p12le",
        "yuv444p12le"},
       "yuv420p10le", 20, 51, PresetKind::kX26x},
      {"vp9", "libvpx-vp9", {F::kWebm, F::kMkv, F::kMp4},
       {"yuv420p", "yuv444p", "yuv420p10le", "yuv444p10le", "yuv420p12le", "yuv444p12le"}, "yuv420p10le", 32, 63,
       PresetKind::kNone},
      {"av1", "libsvtav1", {F::kWebm, F::kMkv, F::kMp4}, {"yuv420p", "yuv420p10le"}, "yuv420p10le", 35, 63,
       PresetKind::kSvt},
      // yuva444p10le is ProRes 4444 with its alpha.
      {"prores", "prores_ks", {F::kMov, F::kMkv}, {"yuv422p10le", "yuv444p10le", "yuva444p10le"}, "yuv422p10le", 0, 0,
       PresetKind::kNone},
      // Lossless: planar RGB keeps every pixel as drawn (gbrap: with alpha).
      {"ffv1", "ffv1", {F::kMkv, F::kAvi},
       {"gbrp", "yuv444p", "yuv420p", "gbrap", "gbrp10le", "gbrp12le", "gbrp16le", "gbrap16le"}, "gbrp16le", 0, 0,
       PresetKind::kNone},
  };
  return codecs;
}

// Serves both directions: messages print the name, and VideoFormatFromName compares file
// extensions with it, so the names must stay lower case.
const char* FormatName(VideoFormat format) {
  switch (format) {
    case VideoFormat::kMp4: return "mp4";
    case VideoFormat::kWebm: return "webm";
    case VideoFormat::kMkv: return "mkv";
    case VideoFormat::kGif: return "gif";
    case VideoFormat::kMov: return "mov";
    case VideoFormat::kAvi: return "avi";
  }
  return "mp4";
}

// Picks by position: row 2 is vp9 for WebM, row 0 is h264 for the rest. Reordering the table would
// change the defaults. GIF would get h264 too, so callers deal with GIF first.
const Codec& DefaultCodec(VideoFormat format) { return Codecs()[format == VideoFormat::kWebm ? 2 : 0]; }

// The match is exact and case-sensitive; an unknown name gives nullptr.
const Codec* FindCodec(const std::string& name) {
  for (const Codec& codec : Codecs()) {
    if (name == codec.name) return &codec;
  }
  return nullptr;
}

template <typename List>
std::string Joined(const List& items) {
  std::string text;
  // Three items read "a, b or c", two read "a or b". The first item is tested before the last, so
  // a single one gets no separator.
  for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + std::string(items[i]);
  return text;
}

const std::vector<const char*> kX26xPresets = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                               "medium", "slow", "slower", "veryslow"};

// The chroma subsampling a pixel format implies: 2 when its chroma is
// halved that way, else 1.
int HorizontalStep(const std::string& pixFmt) { return pixFmt.find("420") != std::string::npos || pixFmt.find("422") != std::string::npos ? 2 : 1; }
// 4:2:2 halves the chroma across but not down, so yuv422p needs an even width and takes any
// height.
int VerticalStep(const std::string& pixFmt) { return pixFmt.find("420") != std::string::npos ? 2 : 1; }

// A whole number within [low, high] (this file is also part of the media
// library, which has no command-line parsing of its own).
int ParseWholeNumber(const std::string& text, int low, int high, const std::string& option) {
  const std::string range = " (expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ")";
  // Six digits at most keeps std::stoi from overflowing. A sign or a space counts as "not a
  // number", so "-5" is refused here and not as out of range.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw UserError(option + ": '" + text + "' is not a number" + range, 2);
  }
  const int value = std::stoi(text);
  if (value < low || value > high) throw UserError(option + ": " + text + " is out of range" + range, 2);
  return value;
}

}  // namespace

// Tries the sources in order of certainty: the reported raw bits, then the packed names, then the
// digits at the end of the name. Whatever none of them settles counts as 8 bits.
int PixelFormatBits(const std::string& pixFmt, const std::string& bitsPerRawSample) {
  const long raw = std::strtol(bitsPerRawSample.c_str(), nullptr, 10);
  // Empty or unreadable text parses as 0 and falls through to the name, as does a value of 8 or
  // less.
  if (raw > 8 && raw <= 32) return static_cast<int>(raw);
  // Packed formats whose names give the bits of a whole pixel.
  static const std::pair<const char*, int> kPacked[] = {
      {"rgb48", 16}, {"bgr48", 16}, {"rgba64", 16}, {"bgra64", 16}, {"ya16", 16},    {"p010", 10},
      {"p016", 16},  {"p210", 10},  {"p216", 16},   {"p410", 10},   {"p416", 16},    {"y210", 10},
      {"y212", 12},  {"xv30", 10},  {"xv36", 12},   {"x2rgb10", 10}, {"x2bgr10", 10}};
  for (const auto& [prefix, bits] : kPacked) {
    // A prefix match, so that "rgb48le" and "rgb48be" both find "rgb48".
    if (pixFmt.rfind(prefix, 0) == 0) return bits;
  }
  // Planar and grey formats end in their bits per sample and the byte
  // order: "yuv420p10le", "gbrap12be", "gray16le", "gbrpf32le".
  std::string name = pixFmt;
  if (name.size() > 2 && (name.compare(name.size() - 2, 2, "le") == 0 || name.compare(name.size() - 2, 2, "be") == 0)) {
    name.resize(name.size() - 2);
  }
  // Walks back over the trailing digits: "yuv420p10le" has become "yuv420p10", and digits stops at
  // the 1 of "10".
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  // No digits, nothing but digits, or more than two of them is not a depth: "rgb565" ends in
  // three, the bits of its separate channels.
  if (digits == 0 || digits == name.size() || digits + 2 < name.size()) return 8;
  const long bits = std::strtol(name.c_str() + digits, nullptr, 10);
  const char before = name[digits - 1];
  // The digits count only after a p or an f, or in a grey format. In "nv12" and "rgb24" they
  // follow another letter and do not mean bits a sample, so both give 8.
  if (before != 'p' && before != 'f' && name.rfind("gray", 0) != 0) return 8;  // "yuv420p": the 420 is chroma
  return bits > 8 && bits <= 32 ? static_cast<int>(bits) : 8;
}

std::optional<VideoFormat> VideoFormatFromName(const std::string& path) {
  // Looking for the last dot or slash together keeps a dot in a folder name from counting:
  // "clips.mp4/out" stops at the slash and has no format.
  const size_t dot = path.find_last_of("./");
  if (dot == std::string::npos || path[dot] != '.') return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (VideoFormat format : {VideoFormat::kMp4, VideoFormat::kWebm, VideoFormat::kMkv, VideoFormat::kGif,
                             VideoFormat::kMov, VideoFormat::kAvi}) {
    if (extension == FormatName(format)) return format;
  }
  return std::nullopt;
}

// Matroska and WebM can be written front to back without returning to an earlier place, which a
// pipe does not allow.
bool StreamableFormat(VideoFormat format) { return format == VideoFormat::kMkv || format == VideoFormat::kWebm; }

void AddEncodingOptions(CLI::App& command, EncodingOptions& o) {
  command.add_option("--codec", o.codec,
                     "video codec: h264 (mp4, mkv, mov, avi), hevc, vp9 (webm), av1, prores (mov), ffv1 (lossless "
                     "mkv) (default: h264, vp9 for webm)")
      ->type_name("CODEC");
  command.add_option("--crf", o.crf, "quality, lower is better (default 18 for h264, 20 hevc, 32 vp9, 35 av1)")
      ->type_name("N");
  command.add_option("--preset", o.preset, "speed against size: ultrafast ... veryslow for h264 and hevc (default medium), "
                                           "0 to 13 for av1 (default 8)")
      ->type_name("P");
  command.add_option("--pix-fmt", o.pixFmt, "pixel format, such as yuv420p (the default), yuv444p or yuv420p10le (10-bit)")
      ->type_name("FMT");
  command.add_option("--odd", o.odd, "a width or height the pixel format cannot take: pad (a black edge, the default) "
                                     "or crop (one row or column less)")
      ->type_name("MODE");
}

// Leaves crf, preset and pixFmt empty when they were not given, so that PlanEncoder supplies the
// defaults; the codec's name is filled in for all formats but GIF. The checks run from codec to
// container to the finer options, since each depends on the codec found before it.
Encoding ResolveEncoding(const EncodingOptions& o, VideoFormat format, char fields) {
  Encoding e;
  e.fields = fields;
  if (o.odd == "crop") {
    e.odd = OddSize::kCrop;
  } else if (o.odd != "pad") {
    throw UserError("--odd: '" + o.odd + "' is not a choice (expected pad or crop)", 2);
  }
  if (format == VideoFormat::kGif) {
    // The options are refused rather than ignored, so nobody believes they had an effect.
    if (!o.codec.empty() || !o.crf.empty() || !o.preset.empty() || !o.pixFmt.empty()) {
      throw UserError("--codec, --crf, --preset and --pix-fmt do not apply to GIF, which has its own palette", 2);
    }
    return e;
  }
  const Codec* codec = o.codec.empty() ? &DefaultCodec(format) : FindCodec(o.codec);
  if (!codec) {
    std::vector<const char*> names;
    for (const Codec& c : Codecs()) names.push_back(c.name);
    throw UserError("--codec: '" + o.codec + "' is not a codec (expected " + Joined(names) + ")", 2);
  }
  if (std::find(codec->formats.begin(), codec->formats.end(), format) == codec->formats.end()) {
    std::vector<std::string> where;
    for (VideoFormat f : codec->formats) where.push_back(std::string(".") + FormatName(f));
    throw UserError("--codec " + std::string(codec->name) + " cannot go in ." + FormatName(format) + " (it goes in " +
                        Joined(where) + ")", 2);
  }
  e.codec = codec->name;
  if (fields != 'p' && e.codec != "h264" && e.codec != "ffv1" && e.codec != "prores") {
    throw UserError("--fields: " + e.codec + " is written progressive here; interlaced video takes h264, prores or ffv1 "
                    "(or Y4M)", 2);
  }
  if (!o.crf.empty()) {
    // crfMax 0 marks the codecs without a quality setting, prores and ffv1.
    if (codec->crfMax == 0) throw UserError("--crf does not apply to " + e.codec + ", which has fixed quality", 2);
    e.crf = ParseWholeNumber(o.crf, 0, codec->crfMax, "--crf");
  }
  if (!o.preset.empty()) {
    if (codec->presets == PresetKind::kNone) throw UserError("--preset does not apply to " + e.codec, 2);
    if (codec->presets == PresetKind::kSvt) {
      // Parsing and printing the number again normalises it: "08" becomes "8".
      e.preset = std::to_string(ParseWholeNumber(o.preset, 0, 13, "--preset"));
    } else if (std::find(kX26xPresets.begin(), kX26xPresets.end(), o.preset) == kX26xPresets.end()) {
      throw UserError("--preset: '" + o.preset + "' is not a preset of " + e.codec + " (expected " + Joined(kX26xPresets) + ")", 2);
    } else {
      e.preset = o.preset;
    }
  }
  if (!o.pixFmt.empty()) {
    const auto& allowed = codec->pixFmts;
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char* p) { return o.pixFmt == p; }) == allowed.end()) {
      throw UserError("--pix-fmt: " + e.codec + " takes " + Joined(allowed) + ", not '" + o.pixFmt + "'", 2);
    }
    e.pixFmt = o.pixFmt;
  }
  return e;
}

// Square pixels leave the encoding untouched. Otherwise PlanEncoder undoes the widening: a clip
// stored 720 wide with 16:15 pixels and drawn 768 wide is scaled back to 720 and tagged 16/15.
void KeepPixelShape(Encoding& encoding, int32_t storedWidth, int64_t aspectNum, int64_t aspectDen) {
  if (aspectNum == aspectDen) return;
  encoding.storedWidth = storedWidth;
  encoding.aspectNum = aspectNum;
  encoding.aspectDen = aspectDen;
}

std::string OutputPixelFormat(const Encoding& encoding, VideoFormat format) {
  if (format == VideoFormat::kGif) return "pal8";
  // The codec must be empty or a name from the table, as ResolveEncoding leaves it, because the
  // result of FindCodec is dereferenced unchecked.
  const Codec& codec = encoding.codec.empty() ? DefaultCodec(format) : *FindCodec(encoding.codec);
  if (!encoding.pixFmt.empty()) return encoding.pixFmt;
  // The default follows the depth of the frames: ffv1 gives gbrp at 8 bits and gbrp16le above.
  return encoding.frameBits > 8 ? codec.deepPixFmt : codec.pixFmts.front();
}

// Builds one chain of filters whose order matters: back to the stored width, pixel aspect, padding
// or cropping, then the pixel format. sizeNote stays empty unless the last size step changed the
// frame.
EncoderPlan PlanEncoder(const Encoding& encoding, VideoFormat format, int32_t width, int32_t height, bool toPipe) {
  EncoderPlan plan;
  if (format == VideoFormat::kGif) {
    // A palette made for each frame as it comes, so ffmpeg never holds the
    // whole clip to build one palette; GIF takes any size.
    plan.video = {"-filter_complex", "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=bayer",
                  "-loop", "0"};
    plan.muxer = {"-f", "gif"};
    return plan;
  }
  const Codec& codec = encoding.codec.empty() ? DefaultCodec(format) : *FindCodec(encoding.codec);
  const std::string pixFmt = OutputPixelFormat(encoding, format);
  const bool rgb = pixFmt.rfind("gbr", 0) == 0;
  const bool interlaced = encoding.fields == 't' || encoding.fields == 'b';
  std::string filter;
  if (encoding.storedWidth > 0 && encoding.storedWidth != width) {
    // Back to the clip's own pixels; each field apart when interlaced.
    width = encoding.storedWidth;
    filter = "scale=" + std::to_string(width) + ":" + std::to_string(height) + (interlaced ? ":interl=1" : "") + ",";
  }
  if (encoding.aspectNum != encoding.aspectDen) {
    // Must follow the scale filter, which adjusts the pixel aspect itself to keep the displayed
    // shape.
    filter += "setsar=" + std::to_string(encoding.aspectNum) + "/" + std::to_string(encoding.aspectDen) + ",";
  }

  // Subsampled chroma needs even sides: an odd one gets one black column or
  // row more (every pixel kept as it is; scaling would blur them all), or
  // loses its last one.
  // Interlaced 4:2:0 halves each field's chroma: each field's height must
  // be even too (an odd one crashes FFmpeg's converter).
  const int32_t stepX = HorizontalStep(pixFmt), stepY = VerticalStep(pixFmt) * (interlaced ? 2 : 1);
  // Rounds each side up and down to a multiple of its step. 1279x719 in yuv420p pads to 1280x720
  // or crops to 1278x718; interlaced, the vertical step is 4, so a height of 486 becomes 488 or
  // 484.
  const int32_t padW = (width + stepX - 1) / stepX * stepX, padH = (height + stepY - 1) / stepY * stepY;
  const int32_t cropW = std::max(stepX, width / stepX * stepX), cropH = std::max(stepY, height / stepY * stepY);
  if (padW != width || padH != height) {
    // A side smaller than one step cannot be cropped: a width of 1 gives cropW 2, so it is padded
    // even when crop was asked for.
    if (encoding.odd == OddSize::kPad || cropW > width || cropH > height) {
      filter += "pad=" + std::to_string(padW) + ":" + std::to_string(padH) + ",";
      plan.sizeNote = "padded to " + std::to_string(padW) + "x" + std::to_string(padH);
    } else {
      // The offset 0:0 keeps the top left corner, so the column or row is lost at the right or the
      // bottom.
      filter += "crop=" + std::to_string(cropW) + ":" + std::to_string(cropH) + ":0:0,";
      plan.sizeNote = "cropped to " + std::to_string(cropW) + "x" + std::to_string(cropH);
    }
  }
  // The conversion to YUV uses the BT.709 matrix and says so in the stream,
  // so players show the colours as they were (untagged, many would guess).
  // Interlaced chroma is subsampled within each field, not across them.
  filter += rgb ? "format=" + pixFmt
                : "scale=out_color_matrix=bt709:out_range=tv" + std::string(interlaced ? ":interl=1" : "") +
                      ",format=" + pixFmt;
  plan.video = {"-vf", filter, "-c:v", codec.encoder};
  const std::string crf = std::to_string(encoding.crf.value_or(codec.crf));
  const std::string name = codec.name;
  if (name == "h264" || name == "hevc") {
    plan.video.insert(plan.video.end(), {"-preset", encoding.preset.empty() ? "medium" : encoding.preset, "-crf", crf});
    if (name == "hevc") {
      plan.video.insert(plan.video.end(), {"-x265-params", "log-level=error"});
      // Apple's players expect HEVC in MP4 and MOV to carry the hvc1 tag.
      if (format == VideoFormat::kMp4 || format == VideoFormat::kMov) plan.video.insert(plan.video.end(), {"-tag:v", "hvc1"});
    }
  } else if (name == "vp9") {
    // A bit rate of 0 makes libvpx hold the quality that -crf names; with a rate set, crf would
    // only be a limit on it.
    plan.video.insert(plan.video.end(), {"-crf", crf, "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1"});
  } else if (name == "av1") {
    plan.video.insert(plan.video.end(), {"-crf", crf, "-preset", encoding.preset.empty() ? "8" : encoding.preset});
  } else if (name == "prores") {
    // Profile 3 is 4:2:2 HQ; the two 4:4:4 formats need 4, the 4444 profile.
    plan.video.insert(plan.video.end(), {"-profile:v", pixFmt == "yuv422p10le" ? "3" : "4", "-vendor", "apl0"});
  } else if (name == "ffv1") {
    // Every frame is a keyframe, so any frame can be decoded alone, and each slice carries a
    // checksum.
    plan.video.insert(plan.video.end(), {"-level", "3", "-g", "1", "-slices", "4", "-slicecrc", "1"});
  }
  if (interlaced) {
    const bool top = encoding.fields == 't';
    // x264 has to be told to code interlaced and which field comes first; the next line tags the
    // field order for each interlaced codec.
    if (name == "h264") plan.video.insert(plan.video.end(), {"-flags", "+ildct+ilme", "-x264opts", top ? "tff=1" : "bff=1"});
    plan.video.insert(plan.video.end(), {"-top", top ? "1" : "0", "-field_order", top ? "tt" : "bb"});
  }
  plan.video.insert(plan.video.end(), {"-color_primaries", "bt709", "-color_trc", "bt709"});
  if (rgb) {
    // RGB keeps the full range and has no YUV matrix, so the tags must differ from the BT.709
    // limited range set below.
    plan.video.insert(plan.video.end(), {"-colorspace", "rgb", "-color_range", "pc"});
  } else {
    plan.video.insert(plan.video.end(), {"-colorspace", "bt709", "-color_range", "tv"});
  }

  switch (format) {
    case VideoFormat::kWebm:
      // WebM does not take AAC, hence Opus.
      plan.audio = {"-c:a", "libopus", "-b:a", "160k"};
      plan.muxer = {"-f", "webm"};
      break;
    case VideoFormat::kAvi:
      plan.audio = {"-c:a", "pcm_s16le"};
      plan.muxer = {"-f", "avi"};
      break;
    case VideoFormat::kMkv:
      // Lossless video gets lossless sound too.
      plan.audio = name == "ffv1" ? std::vector<std::string>{"-c:a", "flac"} : std::vector<std::string>{"-c:a", "aac", "-b:a", "192k"};
      plan.muxer = {"-f", "matroska"};
      break;
    default:
      plan.audio = {"-c:a", "aac", "-b:a", "192k"};
      plan.muxer = {"-f", format == VideoFormat::kMov ? "mov" : "mp4"};
      // Moving the index to the front means rewriting the finished file, which a pipe cannot do.
      if (!toPipe) plan.muxer.insert(plan.muxer.end(), {"-movflags", "+faststart"});
      break;
  }
  return plan;
}
