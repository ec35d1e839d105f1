// tarvo join and tarvo slideshow: inputs played one after another, each
// neighbouring pair overlapped by the transition, into one finished video
// with its sound.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/interrupt.h"
#include "cli/join_input.h"
#include "cli/output_files.h"
#include "cli/progress.h"
#include "cli/render_loop.h"
#include "cli/timeline.h"
#include "raster/premultiplied.h"

namespace {

struct JoinOptions {
  std::vector<std::string> inputs;
  std::string output, format, frames, duration, fps, hold = "3", audio, easing = "linear";
  bool mix = false, quiet = false;
  EffectOptions effect;
  EncodingOptions encoding;
  OverwriteFlags overwrite;
};

// A defaulted option's comma list, one value per joint, cycling.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string Pick(const std::string& list, size_t joint) {
  if (list.empty()) return list;
  const std::vector<std::string> items = SplitList(list);
  return items[joint % items.size()];
}

// The effect's options for each joint: --settings, --columns, --rows and
// --rate may each be a comma list, taken in turn and cycled when shorter.
// Every value given is checked, used or not.
std::vector<EffectChoice> JointChoices(const EffectOptions& options, size_t joints) {
  size_t longest = joints;
  for (const std::string* list : {&options.columns, &options.rows, &options.rate, &options.settingsFile}) {
    longest = std::max(longest, SplitList(*list).size());
  }
  std::vector<EffectChoice> choices;
  for (size_t j = 0; j < longest; ++j) {
    EffectOptions one = options;
    one.columns = Pick(options.columns, j);
    one.rows = Pick(options.rows, j);
    one.rate = Pick(options.rate, j);
    one.settingsFile = Pick(options.settingsFile, j);
    choices.push_back(ResolveEffectOptions(one));
  }
  choices.resize(joints);
  return choices;
}

double ParseSecondsOption(const std::string& text, const std::string& option, double low, double high) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  char range[96];
  std::snprintf(range, sizeof range, " (expected seconds from %g to %g)", low, high);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw UserError(option + ": '" + text + "' is not a number" + range, 2);
  }
  if (value < low || value > high) throw UserError(option + ": " + text + " is out of range" + range, 2);
  return value;
}

// The frames of the joints, the inputs' frames and the sound, into the
// writer, in order. Frames under a transition are drawn several at once.
class JoinRenderer {
 public:
  // deep: frames drawn at 16 bits (written at 16 when deepOut, else rounded
  // to 8 once, as they are written).
  JoinRenderer(const Timeline& timeline, std::vector<JoinInput>& inputs, const std::vector<EffectChoice>& choices,
               const FrameLook& look, int32_t width, int32_t height, FitMode fit, const PadColour& pad, bool deep,
               bool deepOut)
      : timeline_(timeline),
        inputs_(inputs),
        choices_(choices),
        look_(look),
        width_(width),
        height_(height),
        fit_(fit),
        pad_(pad),
        deep_(deep),
        deepOut_(deepOut) {}

  void Run(VideoWriter& writer, Progress& progress) {
    if (deep_) {
      RunAt<DeepImage>(writer, progress);
    } else {
      RunAt<raster::Image>(writer, progress);
    }
  }

  int64_t written() const { return written_; }

 private:
  static raster::ImageView Take(JoinInput& input, const raster::Image&) { return input.Next(); }
  static DeepView Take(JoinInput& input, const DeepImage&) { return input.NextDeep(); }

  void Send(VideoWriter& writer, const raster::ImageView& frame) { writer.Write(frame); }
  void Send(VideoWriter& writer, const DeepView& frame) {
    if (deepOut_) {
      writer.Write(frame);
      return;
    }
    if (narrowed_.width() != frame.width || narrowed_.height() != frame.height) {
      narrowed_ = raster::Image(frame.width, frame.height);
    }
    NarrowInto(frame, narrowed_.view());
    writer.Write(narrowed_.view());
  }

  // Picture: raster::Image, or DeepImage at 16 bits.
  template <typename Picture>
  void RunAt(VideoWriter& writer, Progress& progress) {
    written_ = 0;
    Open(0);
    for (size_t i = 0; i < timeline_.size(); ++i) {
      const int64_t body = timeline_.input(i).frames - timeline_.head(i) - timeline_.tail(i);
      for (int64_t k = 0; k < body; ++k) {
        if (InterruptWatch::Caught() != 0) return;
        Send(writer, Take(inputs_[i], Picture()));
        Done(progress);
      }
      if (i + 1 == timeline_.size()) break;
      Open(i + 1);
      Joint<Picture>(i, writer, progress);
      inputs_[i].Close();
    }
    inputs_.back().Close();
  }

  void Open(size_t i) {
    inputs_[i].Open(timeline_.rate(), timeline_.input(i).frames, width_, height_, fit_, pad_, deep_);
  }

  void Done(Progress& progress) { progress.Done(++written_); }

  // The transition after input i: its last frames under input i + 1's first.
  template <typename Picture>
  void Joint(size_t i, VideoWriter& writer, Progress& progress) {
    const int64_t frames = timeline_.tail(i);
    FrameLook look = look_;
    look.settings = choices_[i].settings;
    look.alpha = choices_[i].alpha;
    if (look.linear) {
      look.curveA = inputs_[i].curve();
      look.curveB = inputs_[i + 1].curve();
      look.stillA = !inputs_[i].isClip();
      look.stillB = !inputs_[i + 1].isClip();
    }
    FrameWorkers workers(choices_[i], look, frames, width_, height_, 2, deep_);
    struct Slot {
      Picture a, b, out;
      bool opaqueA = true, opaqueB = true;
    };
    std::vector<Slot> slots(workers.size());
    for (Slot& slot : slots) {
      slot.a = Picture(width_, height_), slot.b = Picture(width_, height_);
      slot.out = Picture(width_, height_);
    }
    for (int64_t start = 0; start < frames; start += static_cast<int64_t>(slots.size())) {
      if (InterruptWatch::Caught() != 0) return;
      const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(slots.size()), frames - start));
      for (size_t k = 0; k < count; ++k) {
        Copy(Take(inputs_[i], slots[k].a), slots[k].a);
        Copy(Take(inputs_[i + 1], slots[k].b), slots[k].b);
        // Linear light premultiplies once the curve is undone.
        slots[k].opaqueA = look.linear ? raster::IsOpaque(slots[k].a.view()) : PremultiplyPicture(slots[k].a.view());
        slots[k].opaqueB = look.linear ? raster::IsOpaque(slots[k].b.view()) : PremultiplyPicture(slots[k].b.view());
      }
      std::vector<std::future<void>> drawing;
      for (size_t k = 0; k < count; ++k) {
        drawing.push_back(std::async(std::launch::async, [&, k] {
          workers.maker(k).Make(start + static_cast<int64_t>(k), slots[k].a.view(), slots[k].b.view(),
                                slots[k].out.view(), slots[k].opaqueA, slots[k].opaqueB);
        }));
      }
      WaitForFrames(drawing);
      for (size_t k = 0; k < count; ++k) {
        Send(writer, slots[k].out.view());
        Done(progress);
      }
    }
  }

  template <typename View, typename Picture>
  static void Copy(const View& from, Picture& to) {
    const View view = to.view();
    const size_t rowBytes = 4 * sizeof(*from.pixels) * static_cast<size_t>(from.width);
    for (int32_t y = 0; y < from.height; ++y) std::memcpy(view.Row(y), from.Row(y), rowBytes);
  }

  const Timeline& timeline_;
  std::vector<JoinInput>& inputs_;
  const std::vector<EffectChoice>& choices_;
  FrameLook look_;
  int32_t width_, height_;
  FitMode fit_;
  PadColour pad_;
  bool deep_, deepOut_;
  raster::Image narrowed_;  // a 16-bit frame rounded for an 8-bit video
  int64_t written_ = 0;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

void Join(const JoinOptions& o, bool slideshow) {
  const std::string command = slideshow ? "slideshow" : "join";
  if (o.inputs.size() < 2) throw UserError(command + " needs at least two inputs", 2);
  if (o.mix && o.audio.empty()) throw UserError("--mix mixes the --audio FILE with the inputs' sound: give --audio too", 2);
  const std::optional<VideoFormat> format =
      o.format.empty() ? VideoFormatFromName(o.output) : VideoFormatFromName("." + o.format);
  if (o.output == "-" && (!format || !StreamableFormat(*format))) {
    throw UserError("-o -: standard output takes mkv or webm (give --format mkv or --format webm)", 2);
  }
  if (!format) {
    if (!o.format.empty()) {
      throw UserError("--format: '" + o.format + "' is not a video format (expected mp4, webm, mkv, mov, avi or gif)", 2);
    }
    throw UserError("-o " + o.output + ": cannot tell the format from the name (use .mp4, .webm, .mkv, .mov, .avi or "
                    ".gif, or - with --format mkv or webm for standard output)", 2);
  }
  Encoding encoding = ResolveEncoding(o.encoding, *format);
  const size_t joints = o.inputs.size() - 1;
  const std::vector<EffectChoice> choices = JointChoices(o.effect, joints);
  const EffectChoice& first = choices.front();
  CheckVideoDepth(first, encoding, *format);
  FrameLook look;
  const std::optional<Easing> easing = ParseEasing(o.easing);
  if (!easing) {
    throw UserError("--easing: '" + o.easing + "' is not an easing (expected linear, ease-in, ease-out or ease-in-out)", 2);
  }
  look.easing = *easing;
  if (!o.frames.empty() && !o.duration.empty()) throw UserError("give --frames or --duration, not both", 2);
  const double hold = ParseSecondsOption(o.hold, "--hold", 0.001, 86400);
  std::optional<FrameRate> rate;
  if (!o.fps.empty()) rate = ParseFrameRate(o.fps, "--fps");

  std::vector<JoinInput> inputs;
  int inputBits = 8;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    inputs.emplace_back(o.inputs[i], static_cast<int>(i + 1));
    inputBits = std::max(inputBits, inputs.back().bits());
    if (first.linearLight) inputs.back().curve();  // a curve not decoded here is refused before any work
  }
  const int depth = ChooseDepth(first, inputBits, VideoBits(encoding, *format, 8));
  encoding.frameBits = VideoFrameBits(encoding, *format, depth);
  look.linear = first.linearLight;
  if (!rate) {
    rate = FrameRate{25, 1};
    for (const JoinInput& input : inputs) {
      if (input.isClip() && input.clipInfo().rate) {
        rate = *input.clipInfo().rate;
        break;
      }
    }
  }
  FrameSize size;
  std::string sizeNote;
  if (first.size) {
    size = *first.size;
  } else if (slideshow) {
    size = {1920, 1080};
  } else {
    size = ChooseFrameSize(first, inputs[0].width(), inputs[0].height(), o.inputs[0], &sizeNote);
    // The first clip's pixels set the output's: tiles are laid out at its
    // display size, and the frames stored at its own.
    const ClipInfo& clip = inputs[0].clipInfo();
    if (inputs[0].isClip() && size.width == clip.width && size.height == clip.height) {
      KeepPixelShape(encoding, clip.storedWidth, clip.aspect.num, clip.aspect.den);
    }
  }

  int64_t jointFrames = 0;
  if (!o.frames.empty()) {
    jointFrames = ParseInteger(o.frames, 2, TransitionClock::kMaxSamples / 2, "--frames");
  } else {
    const double seconds = o.duration.empty() ? 1.0 : ParseSecondsOption(o.duration, "--duration", 0.001, 86400);
    jointFrames = FramesIn(seconds, *rate);
    if (jointFrames < 2) {
      throw UserError("--duration " + o.duration + " at " + FrameRateText(*rate) + " fps makes " +
                          std::to_string(jointFrames) + " frame(s); a transition needs at least 2", 2);
    }
  }
  std::vector<TimelineInput> planned;
  for (const JoinInput& input : inputs) {
    TimelineInput t;
    t.path = input.path();
    t.frames = input.Frames(*rate, hold);
    t.hasAudio = input.isClip() && input.clipInfo().hasAudio;
    t.audioLead = input.clipInfo().audioLead;
    planned.push_back(t);
  }
  const Timeline timeline(std::move(planned), std::vector<int64_t>(joints, jointFrames), *rate);

  SoundChoice soundChoice;
  soundChoice.fadeOutSeconds = 2;
  soundChoice.music = o.audio;
  soundChoice.mix = o.mix;
  if (!o.audio.empty()) soundChoice.musicSeconds = ProbeAudioSeconds(o.audio);
  const std::optional<SoundGraph> sound = BuildSoundGraph(timeline, soundChoice, 1);

  // Before any work: no output over an input, and one that exists is
  // replaced only when the user says so.
  if (!IsStreamOutput(o.output)) {
    CheckWritableFolder(FolderOf(o.output));
    CheckReplaceable(o.output);
  }
  std::vector<OutputCheck::Input> given;
  for (size_t i = 0; i < o.inputs.size(); ++i) given.push_back({o.inputs[i], "number " + std::to_string(i + 1)});
  if (!o.audio.empty()) given.push_back({o.audio, "given to --audio"});
  for (const std::string& file : SplitList(o.effect.settingsFile)) {
    if (!file.empty()) given.push_back({file, "given to --settings"});
  }
  OutputCheck outputs(o.overwrite.Choice(), given);
  outputs.File(o.output, "-o");
  outputs.Confirm();

  std::fputs(sizeNote.c_str(), stderr);
  InterruptWatch watch;
  SoundTrack track;
  if (sound) track = {sound->inputArgs, sound->graph};
  VideoWriter writer(o.output, *format, size.width, size.height, rate->fps(), sound ? &track : nullptr, encoding);
  Progress progress(timeline.frames(), o.quiet);
  JoinRenderer renderer(timeline, inputs, choices, look, size.width, size.height, first.fit, first.pad,
                        depth > 8 || first.linearLight, encoding.frameBits > 8);
  try {
    renderer.Run(writer, progress);
  } catch (...) {
    progress.Clear();
    if (InterruptWatch::Caught() == 0) throw;
  }
  if (InterruptWatch::Caught() != 0) {
    progress.Clear();
    throw UserError(std::string(InterruptWatch::Caught() == 2 ? "interrupted (Ctrl-C)" : "stopped by a signal") +
                        " after " + std::to_string(renderer.written()) + " of " + std::to_string(timeline.frames()) +
                        " frames: " + Quoted(o.output) + " was not written",
                    InterruptWatch::ExitStatus());
  }
  writer.Finish();
  const double seconds = static_cast<double>(timeline.frames()) / rate->fps();
  const std::string name = o.output == "-" ? "standard output" : Quoted(o.output);
  const std::string note = writer.sizeNote().empty() ? "" : " (" + writer.sizeNote() + ")";
  progress.Summary(name + note + ", " + SecondsText(seconds) + " at " + FrameRateText(*rate) + " fps, " +
                   std::to_string(inputs.size()) + " inputs" + (sound ? " with sound" : ", no sound"));
}

void AddCommonOptions(CLI::App& command, JoinOptions& o) {
  command.add_option("-o,--output", o.output, "the video: .mp4, .webm, .mkv, .mov, .avi or .gif, or - (standard output)")
      ->type_name("OUT")
      ->required();
  command.add_option("--format", o.format, "mp4, webm, mkv, mov, avi or gif, whatever the output's name")->type_name("F");
  command.add_option("--duration", o.duration, "each transition's length in seconds (default 1)")->type_name("SECONDS");
  command.add_option("--frames", o.frames, "each transition's length in frames, 2 or more, instead of --duration")
      ->type_name("N");
  command.add_option("--fps", o.fps, "the output's frame rate, such as 25 or 30000/1001 (default: the first clip's, else 25)")
      ->type_name("RATE");
  command.add_option("--audio", o.audio, "a sound file for the whole video, in place of the inputs' sound")
      ->type_name("FILE");
  command.add_flag("--mix", o.mix, "with --audio: mix it with the inputs' sound instead of replacing it");
  AddEffectOptions(command, o.effect);
  AddEncodingOptions(command, o.encoding);
  for (const char* name : {"--columns", "--rows", "--rate", "--settings"}) {
    CLI::Option* option = command.get_option(name);
    option->description(option->get_description() + "; a comma list gives one per transition, in turn");
  }
  command.add_option("--easing", o.easing, "linear, ease-in, ease-out or ease-in-out (default linear)")->type_name("CURVE");
  AddOverwriteFlags(command, o.overwrite);
  command.add_flag("-q,--quiet", o.quiet, "no progress and no summary line");
}

}  // namespace

void AddJoinCommand(CLI::App& app) {
  auto o = std::make_shared<JoinOptions>();
  auto* join = app.add_subcommand("join", "Play clips and stills one after another, the transition between each pair, with sound.");
  join->add_option("INPUTS", o->inputs, "two or more clips or stills, in order")->required()->expected(2, -1);
  join->add_option("--hold", o->hold, "how long each still is shown, in seconds (default 3)")->type_name("SECONDS");
  AddCommonOptions(*join, *o);
  join->footer(
      "Each input plays in turn; each transition overlaps the outgoing input's last\n"
      "--duration seconds with the incoming one's first, so the video lasts the sum of\n"
      "the inputs minus the transitions. Clips of other frame rates are taken by time\n"
      "at the output's rate. Each clip's sound plays with it and crossfades (equal\n"
      "power) over each transition; stills and clips without sound are silent.\n"
      "\nExamples:\n"
      "  tarvo join clip1.mp4 clip2.mp4 -o joined.mp4\n"
      "  tarvo join intro.png talk.mp4 outro.png -o talk-framed.mp4 --hold 2 --duration 0.5\n"
      "  tarvo join a.mp4 b.mp4 c.mp4 -o abc.webm --columns 4,8 --rate 100,-100\n"
      "  tarvo join a.mp4 b.mp4 -o ab.mp4 --audio music.mp3 --mix --fps 30000/1001\n");
  join->callback([o] { Join(*o, false); });
}

void AddSlideshowCommand(CLI::App& app) {
  auto o = std::make_shared<JoinOptions>();
  auto* show = app.add_subcommand("slideshow", "Photos shown in turn, the transition between each pair, with music.");
  show->add_option("PHOTOS", o->inputs, "two or more photos (PNG or JPEG; clips work too), in order")
      ->required()
      ->expected(2, -1);
  show->add_option("--hold", o->hold, "how long each photo is shown, in seconds, transitions included (default 3)")
      ->type_name("SECONDS");
  AddCommonOptions(*show, *o);
  show->get_option("--size")->description("output size (default 1920x1080); each side 1 to 8191");
  show->footer(
      "A join of stills, 1920 x 1080 unless --size, each photo cropped to fill the\n"
      "frame (--fit cover; --fit contain shows it whole on black). Each photo lasts\n"
      "--hold seconds; neighbours overlap by --duration. Music from --audio is cut\n"
      "to the show's length and fades out over its last 2 seconds; a shorter piece\n"
      "is followed by silence.\n"
      "\nExamples:\n"
      "  tarvo slideshow holiday/*.jpg -o holiday.mp4 --audio music.mp3\n"
      "  tarvo slideshow a.jpg b.jpg c.jpg d.jpg -o show.mp4 --hold 4 --duration 1.5\n"
      "  tarvo slideshow *.png -o show.webm --size 1280x720 --columns 4,8,6 --rate 100,-100\n");
  show->callback([o] { Join(*o, true); });
}
