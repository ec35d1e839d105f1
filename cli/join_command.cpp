// tarvo join and tarvo slideshow: inputs played one after another, each
// neighbouring pair overlapped by the transition, into one finished video
// with its sound.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/frame_sinks.h"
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
  std::string output, format, frames, duration, fps, hold = "3", audio, easing = "linear", fields, audioOut;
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
    // Empty items are kept: "4,,8" gives "4", "" and "8", and an empty text gives one empty item.
    // The result therefore has at least one item, and callers may divide by its size.
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Joints count from 0 and the list cycles: "4,8" gives "4" to joint 0, "8" to joint 1 and "4"
// again to joint 2. An option that was not given stays empty.
std::string Pick(const std::string& list, size_t joint) {
  if (list.empty()) return list;
  const std::vector<std::string> items = SplitList(list);
  return items[joint % items.size()];
}

// The effect's options for each joint: --settings, --columns, --rows and
// --rate may each be a comma list, taken in turn and cycled when shorter.
// Every value given is checked, used or not.
std::vector<EffectChoice> JointChoices(const EffectOptions& options, size_t joints) {
  // The loop below runs to the longest list even when it has more items than there are joints, so
  // a surplus value is resolved like the others before resize drops it. With two joints and
  // --columns 4,8,6, three choices are resolved and two kept. Lists of different lengths cycle
  // independently of each other.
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
  // strtod stops at the first character it cannot use, so the end test refuses "3s". It also
  // accepts "nan" and "inf"; NaN compares false with both bounds and would pass the range test
  // below, hence isfinite.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw UserError(option + ": '" + text + "' is not a number" + range, 2);
  }
  if (value < low || value > high) throw UserError(option + ": " + text + " is out of range" + range, 2);
  return value;
}

// The frames that come through our pipe, in order: each input's piped
// body frames (all of them, one of a held still, or none of a clip that
// ffmpeg decodes in its graph), then the transition after it. Frames under
// a transition are drawn several at once.
class JoinRenderer {
 public:
  // Takes frame `index` of the output (of those written here), drawn at 8
  // bits or at 16.
  struct Output {
    std::function<void(int64_t index, const raster::ImageView& frame)> write8;
    std::function<void(int64_t index, const ConstDeepView& frame)> write16;
  };

  // deep: frames drawn at 16 bits (the output rounds them if it holds 8).
  JoinRenderer(const Timeline& timeline, std::vector<JoinInput>& inputs, const std::vector<EffectChoice>& choices,
               const FrameLook& look, int32_t width, int32_t height, FitMode fit, const PadColour& pad,
               const std::vector<BodySource>& sources, bool deep)
      : timeline_(timeline),
        inputs_(inputs),
        choices_(choices),
        look_(look),
        width_(width),
        height_(height),
        fit_(fit),
        pad_(pad),
        sources_(sources),
        deep_(deep) {}

  // done(n): n output frames are made (those of ffmpeg's graph before the
  // last frame sent counted as taken; those after it, ffmpeg counts).
  void Run(const Output& out, const std::function<void(int64_t)>& done) {
    // The picture type picked here runs through RunAt and Joint as a template argument, and the
    // overloads of Take and Send follow it, so one loop serves both depths.
    if (deep_) {
      RunAt<DeepImage>(out, done);
    } else {
      RunAt<raster::Image>(out, done);
    }
  }

  // Stays valid when Run returned early on a signal; Join then reads it to report how far the
  // output got.
  int64_t written() const { return written_; }

 private:
  // The second parameter is only a tag: its type chooses the 8-bit or the 16-bit read, and its
  // contents are not used.
  static raster::ImageView Take(JoinInput& input, const raster::Image&) { return input.Next(); }
  static DeepView Take(JoinInput& input, const DeepImage&) { return input.NextDeep(); }

  // The index is written_ before Done moves it on, so each Send must be followed by Done. With a
  // frame sink no body is left to ffmpeg, pending_ stays 0, and the indices run 0, 1, 2 without a
  // gap.
  void Send(const Output& out, const raster::ImageView& frame) { out.write8(written_, frame); }
  void Send(const Output& out, const DeepView& frame) { out.write16(written_, frame); }

  // Picture: raster::Image, or DeepImage at 16 bits.
  template <typename Picture>
  void RunAt(const Output& out, const std::function<void(int64_t)>& done) {
    written_ = 0;
    // The loop expects input i to be open already where its head is read here: the first is opened
    // now, and each later one at the end of the turn before it.
    OpenHead(0);
    for (size_t i = 0; i < timeline_.size(); ++i) {
      const int64_t piped = PipedBodyFrames(timeline_, sources_, i);
      // Such a clip is read in two pieces. With 100 frames, a head of 25 and a tail of 25, frames
      // 0 to 24 were read for the transition before it; it is closed, then opened again at frame
      // 75 for the 25 of the tail. The 50 between come from ffmpeg.
      if (InFile(i)) {
        // ffmpeg decodes the body from the file; the tail is read here.
        inputs_[i].Close();
        if (timeline_.tail(i) > 0) Open(i, timeline_.input(i).frames - timeline_.tail(i), timeline_.tail(i));
      }
      for (int64_t k = 0; k < piped; ++k) {
        // Returning instead of throwing leaves written_ at the frames really made; Join tests
        // Caught() again after Run and raises the error itself.
        if (InterruptWatch::Caught() != 0) return;
        Send(out, Take(inputs_[i], Picture()));
        Done(done);
      }
      // Frames made in ffmpeg's graph count once the frame after them has
      // been taken.
      pending_ += Body(i) - piped;
      // No transition follows the last input. Graph frames still pending here are not added to
      // written_; Join's last call of done brings the count to the full length.
      if (i + 1 == timeline_.size()) break;
      // The next input has to be open before the joint reads its head. It stays open afterwards,
      // so an input read here goes straight on from its head to its body without a second seek.
      OpenHead(i + 1);
      Joint<Picture>(i, out, done);
      inputs_[i].Close();
    }
    inputs_.back().Close();
  }

  // The frames shown alone, under neither transition: 100 frames with a head and a tail of 25 each
  // leave 50.
  int64_t Body(size_t i) const { return timeline_.input(i).frames - timeline_.head(i) - timeline_.tail(i); }
  // A clip covered entirely by its two transitions has no body for ffmpeg to decode, so whatever
  // its source it is opened once and read here from head to tail.
  bool InFile(size_t i) const { return sources_[i] == BodySource::kClip && Body(i) > 0; }

  void Open(size_t i, int64_t first, int64_t count) {
    inputs_[i].Open(timeline_.rate(), first, count, width_, height_, fit_, pad_, deep_);
  }
  // Input i's frames from its first: only those under the transition before
  // it when ffmpeg decodes its body, else all.
  void OpenHead(size_t i) {
    if (!InFile(i)) {
      Open(i, 0, timeline_.input(i).frames);
    } else if (timeline_.head(i) > 0) {
      // An input without a head is left closed here; RunAt opens its tail when its turn comes.
      Open(i, 0, timeline_.head(i));
    }
  }

  void Done(const std::function<void(int64_t)>& done) {
    // Counts the frame just sent and the graph frames that precede it. After a body of 50 frames
    // decoded by ffmpeg, the first frame of the transition moves written_ on by 51; pending_ is
    // then cleared so they are not counted twice.
    written_ += 1 + pending_;
    pending_ = 0;
    done(written_);
  }

  // The transition after input i: its last frames under input i + 1's first.
  template <typename Picture>
  void Joint(size_t i, const Output& out, const std::function<void(int64_t)>& done) {
    const int64_t frames = timeline_.tail(i);
    // A copy, because the settings, alpha and curves set below belong to this joint alone and must
    // not leak into the next.
    FrameLook look = look_;
    look.settings = choices_[i].settings;
    look.alpha = choices_[i].alpha;
    // Each side brings its own transfer curve and its own still or clip flag, since a photo may
    // meet a clip stored with another curve. Without linear light none of them is set.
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
    // One slot per worker, its three pictures allocated once and reused by each batch, so memory
    // depends on the number of workers and not on the transition's length. With 8 slots, 25 frames
    // are drawn in batches of 8, 8, 8 and 1.
    std::vector<Slot> slots(workers.size());
    for (Slot& slot : slots) {
      slot.a = Picture(width_, height_), slot.b = Picture(width_, height_);
      slot.out = Picture(width_, height_);
    }
    for (int64_t start = 0; start < frames; start += static_cast<int64_t>(slots.size())) {
      if (InterruptWatch::Caught() != 0) return;
      const size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(slots.size()), frames - start));
      for (size_t k = 0; k < count; ++k) {
        // Reading stays on this thread and in order, one frame from each input per slot, so slot k
        // holds frame start + k of both sides. The slots need pictures of their own: a whole batch
        // must exist at once, and premultiplying changes them in place.
        Copy(Take(inputs_[i], slots[k].a), slots[k].a);
        Copy(Take(inputs_[i + 1], slots[k].b), slots[k].b);
        // Linear light premultiplies once the curve is undone.
        slots[k].opaqueA = look.linear ? raster::IsOpaque(slots[k].a.view()) : PremultiplyPicture(slots[k].a.view());
        slots[k].opaqueB = look.linear ? raster::IsOpaque(slots[k].b.view()) : PremultiplyPicture(slots[k].b.view());
      }
      std::vector<std::future<void>> drawing;
      for (size_t k = 0; k < count; ++k) {
        // k is captured by value because the loop moves on while the task runs; the rest is
        // captured by reference. A future from std::async waits in its destructor, so even if
        // starting a later task throws, those running end before the slots they draw into are
        // destroyed.
        drawing.push_back(std::async(std::launch::async, [&, k] {
          workers.maker(k).Make(start + static_cast<int64_t>(k), slots[k].a.view(), slots[k].b.view(),
                                slots[k].out.view(), slots[k].opaqueA, slots[k].opaqueB);
        }));
      }
      WaitForFrames(drawing);
      // The tasks may end in any order, but the output takes its frames in sequence, so nothing is
      // sent until the whole batch is drawn.
      for (size_t k = 0; k < count; ++k) {
        Send(out, slots[k].out.view());
        Done(done);
      }
    }
  }

  template <typename View, typename Picture>
  static void Copy(const View& from, Picture& to) {
    const View view = to.view();
    // A row is four samples a pixel, of one or two bytes each: 1920 pixels take 7680 bytes at 8
    // bits and 15360 at 16. Copying by rows lets the two views have different strides. The target
    // must be at least as large as the source.
    const size_t rowBytes = 4 * sizeof(*from.pixels) * static_cast<size_t>(from.width);
    for (int32_t y = 0; y < from.height; ++y) std::memcpy(view.Row(y), from.Row(y), rowBytes);
  }

  // The timeline, inputs, choices and sources are held by reference, so the caller must keep them
  // alive, and unmoved, for as long as the renderer is used.
  const Timeline& timeline_;
  std::vector<JoinInput>& inputs_;
  const std::vector<EffectChoice>& choices_;
  FrameLook look_;
  int32_t width_, height_;
  FitMode fit_;
  PadColour pad_;
  const std::vector<BodySource>& sources_;
  bool deep_;
  // pending_ holds the frames left to ffmpeg's graph since the last one sent here, not yet part of
  // written_.
  int64_t written_ = 0, pending_ = 0;
};

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// How each input's body reaches the output. A video's encoder decodes
// clips straight from their files when their pictures need no fitting (the
// same chain our reader runs, so the frames are the same) and holds a
// still's one frame; clips of another size are fitted here, as are all
// frames of a PNG sequence, Y4M or RGBA output, which ffmpeg does not write.
// The encoder opens every clip of its graph at the start, each decoder
// holding some 35 MB of 1080p frames: past kGraphClips clips, the rest are
// read here, as clips of another size are.
constexpr int kGraphClips = 32;

// The result has one entry per input, in the same order. Without a graph each input is read here.
// With one, a still is held whatever its size, since its single frame is fitted before it is sent.
// Only clips that match the output size use up places under the limit: the 33rd matching clip is
// read here, while a clip of another size before it takes no place.
std::vector<BodySource> ChooseSources(const std::vector<JoinInput>& inputs, bool graph, FrameSize size) {
  std::vector<BodySource> sources;
  int clips = 0;
  for (const JoinInput& input : inputs) {
    BodySource source = BodySource::kFrames;
    if (graph && !input.isClip()) source = BodySource::kHeld;
    if (graph && input.isClip() && input.width() == size.width && input.height() == size.height &&
        clips < kGraphClips) {
      source = BodySource::kClip;
      ++clips;
    }
    sources.push_back(source);
  }
  return sources;
}

// Only text is folded, so end must be given in lower case: "OUT.WAV" matches ".wav". The cast
// matters because tolower is undefined for negative values, which the bytes of a non-ASCII name
// can be where char is signed.
bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  for (size_t k = 0; k < end.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + k])) != end[k]) return false;
  }
  return true;
}

// The order is deliberate: options are checked first, then the inputs are opened and the timing
// planned, then the outputs are checked and confirmed, and only after that are the writers
// created. A mistake in an option thus costs no rendering and replaces no file.
void Join(const JoinOptions& o, bool slideshow) {
  const std::string command = slideshow ? "slideshow" : "join";
  if (o.inputs.size() < 2) throw UserError(command + " needs at least two inputs", 2);
  if (o.mix && o.audio.empty()) throw UserError("--mix mixes the --audio FILE with the inputs' sound: give --audio too", 2);
  const OutputPlan plan = PlanOutput(o.output, o.format, false);
  const bool video = plan.kind == OutputKind::kVideo;
  const bool gif = video && plan.video == VideoFormat::kGif;  // which has no sound
  RefuseTerminal(plan);
  char fields = 'p';
  if (o.fields == "tff") {
    fields = 't';
  } else if (o.fields == "bff") {
    fields = 'b';
  } else if (!o.fields.empty()) {
    throw UserError("--fields: '" + o.fields + "' is not a field order (expected tff or bff)", 2);
  }
  if (!o.audioOut.empty()) {
    if (video) {
      throw UserError("--audio-out is for outputs without sound (PNG frames, Y4M, RGBA); " + Quoted(o.output) +
                          " carries the sound itself", 2);
    }
    if (!EndsWithIgnoringCase(o.audioOut, ".wav") && !EndsWithIgnoringCase(o.audioOut, ".flac")) {
      throw UserError("--audio-out " + o.audioOut + ": the sound is written as WAV or FLAC, so the name must end in "
                      ".wav or .flac", 2);
    }
  }
  // Outputs that are not video are resolved under MP4's rules, because the depth checks below need
  // an Encoding in either case.
  Encoding encoding = ResolveEncoding(o.encoding, video ? plan.video : VideoFormat::kMp4, fields);
  const size_t joints = o.inputs.size() - 1;
  const std::vector<EffectChoice> choices = JointChoices(o.effect, joints);
  // Linear light, size, fit and padding are taken from the first joint's choice and hold for the
  // whole output. That works because the joints' options differ only in the four list options.
  const EffectChoice& first = choices.front();
  CheckDepthFits(first, plan, encoding);
  FrameLook look;
  const std::optional<Easing> easing = ParseEasing(o.easing);
  if (!easing) {
    throw UserError("--easing: '" + o.easing + "' is not an easing (expected linear, ease-in, ease-out or ease-in-out)", 2);
  }
  look.easing = *easing;
  look.fields = fields == 't' ? FieldOrder::kTopFirst : fields == 'b' ? FieldOrder::kBottomFirst : FieldOrder::kProgressive;
  if (!o.frames.empty() && !o.duration.empty()) throw UserError("give --frames or --duration, not both", 2);
  const double hold = ParseSecondsOption(o.hold, "--hold", 0.001, 86400);
  std::optional<FrameRate> rate;
  if (!o.fps.empty()) rate = ParseFrameRate(o.fps, "--fps");

  std::vector<JoinInput> inputs;
  int inputBits = 8;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    inputs.emplace_back(o.inputs[i], static_cast<int>(i + 1));
    // The deepest input counts for the whole output: one 10-bit clip among 8-bit ones makes this
    // 10. PlanDepths therefore has to wait until each input has been opened.
    inputBits = std::max(inputBits, inputs.back().bits());
    if (first.linearLight) inputs.back().curve();  // a curve not decoded here is refused before any work
  }
  const Depths depths = PlanDepths(first, plan, encoding, inputBits);
  encoding.frameBits = depths.video;
  look.linear = first.linearLight;
  if (!rate) {
    // The first clip that knows its rate decides, wherever it stands: a photo, a 30 fps clip and a
    // 50 fps clip give 30. The 25 remains when there are only stills or no clip states a rate.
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
  // An explicit size wins. A slideshow otherwise has a fixed frame, independent of its photos,
  // while a join follows its first input; only that last case can fill sizeNote, which is printed
  // once the outputs are confirmed.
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
    // Seconds become frames at the output's rate, so the rate must be settled first. The default
    // second is 25 frames at 25 fps; 0.04 seconds would be a single frame and is refused.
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
    // Stills are marked silent here without asking their clip information, so the sound graph sees
    // them as inputs without sound.
    t.hasAudio = input.isClip() && input.clipInfo().hasAudio;
    t.audioLead = input.clipInfo().audioLead;
    planned.push_back(t);
  }
  // Each joint gets the same length, and each overlap is counted once. Three stills held 3 seconds
  // at 25 fps with transitions of 25 frames make 3 * 75 - 2 * 25 = 175 frames, or 7 seconds.
  const Timeline timeline(std::move(planned), std::vector<int64_t>(joints, jointFrames), *rate);

  const std::vector<BodySource> sources = ChooseSources(inputs, video, size);
  std::optional<PictureGraph> pictures;
  if (video) {
    // One entry per input, so that the index agrees with sources; entries for inputs that ffmpeg
    // does not decode from their file stay at their defaults.
    std::vector<TimedClip> clips(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (sources[i] == BodySource::kClip) clips[i] = PlanTimedClip(inputs[i].path(), inputs[i].clipInfo(), *rate, timeline.head(i),
                                                                     depths.video > 8);
    }
    // ffmpeg's input 0 is the pipe of our frames, so the files of the graph are numbered from 1.
    // If they take two inputs, the sound's inputs begin at 3.
    pictures = BuildPictureGraph(timeline, sources, clips, 1);
  }
  SoundChoice soundChoice;
  soundChoice.fadeOutSeconds = 2;
  soundChoice.music = o.audio;
  soundChoice.mix = o.mix;
  if (!o.audio.empty()) soundChoice.musicSeconds = ProbeAudioSeconds(o.audio);
  // The sound's inputs follow the frames and the pictures' clips; a sound
  // file of its own has no others.
  const std::optional<SoundGraph> sound = BuildSoundGraph(timeline, soundChoice, video ? 1 + pictures->inputs : 0);

  // Before any work: no output over an input, and one that exists is
  // replaced only when the user says so.
  std::optional<FramePattern> sequence;
  if (plan.kind == OutputKind::kPngSequence) {
    sequence.emplace(plan.path);
    // The folder is only checked here; it is created further down, after Confirm, so that
    // declining does not leave a new folder behind.
    CheckSequenceFolder(sequence->Folder());
  } else if (!IsStreamOutput(plan.path)) {
    CheckWritableFolder(FolderOf(plan.path));
    if (video) CheckReplaceable(plan.path);
  }
  if (!o.audioOut.empty()) {
    CheckWritableFolder(FolderOf(o.audioOut));
    CheckReplaceable(o.audioOut);
  }
  std::vector<OutputCheck::Input> given;
  for (size_t i = 0; i < o.inputs.size(); ++i) given.push_back({o.inputs[i], "number " + std::to_string(i + 1)});
  if (!o.audio.empty()) given.push_back({o.audio, "given to --audio"});
  for (const std::string& file : SplitList(o.effect.settingsFile)) {
    // Without --settings the split yields one empty item, and a list may hold empty items too;
    // neither names a file.
    if (!file.empty()) given.push_back({file, "given to --settings"});
  }
  OutputCheck outputs(o.overwrite.Choice(), given);
  if (sequence) {
    outputs.Sequence(*sequence, "-o");
  } else {
    outputs.File(plan.path, "-o");
  }
  if (!o.audioOut.empty()) outputs.File(o.audioOut, "--audio-out");
  // Both outputs are registered before this call, so the question of replacing them is settled for
  // the two together, ahead of the first write.
  outputs.Confirm();

  std::fputs(sizeNote.c_str(), stderr);
  // The notes go to stderr because standard output may be carrying the video itself.
  if (!video && sound && o.audioOut.empty()) {
    std::fputs(("tarvo: note: " + std::string(sequence ? "PNG frames" : "Y4M and RGBA streams") +
                " carry no sound, so the sound was left out (give --audio-out FILE.wav to write it beside them)\n")
                   .c_str(),
               stderr);
  }
  if (!sound && !o.audioOut.empty()) {
    std::fputs(("tarvo: note: the inputs have no sound, so " + Quoted(o.audioOut) + " was not written\n").c_str(), stderr);
  }
  // Until here Ctrl-C has its usual effect, also while the user is being asked. The watch is
  // declared before the writers and the sink and so destroyed after them: their clean-up still
  // runs with the signals caught.
  InterruptWatch watch;
  // Declared ahead of the writers because the video writer is given its address.
  SoundTrack track;
  if (sound) track = {sound->inputArgs, sound->graph};
  std::unique_ptr<VideoWriter> writer;
  std::unique_ptr<FrameSink> sink;
  std::unique_ptr<SoundWriter> soundFile;
  if (video) {
    // pictures was filled under the same condition, video, so it can be dereferenced here.
    writer = std::make_unique<VideoWriter>(plan.path, plan.video, size.width, size.height, rate->fps(),
                                           sound ? &track : nullptr, encoding, &*pictures);
  } else {
    if (sequence) {
      std::error_code error;
      std::filesystem::create_directories(sequence->Folder(), error);
      if (error) throw UserError("cannot create folder " + Quoted(sequence->Folder()) + ": " + error.message(), 1);
      sink = MakePngSequenceSink(*sequence, timeline.frames(), depths.written);
    } else if (plan.kind == OutputKind::kY4m) {
      sink = MakeY4mSink(plan.path, size.width, size.height, rate->fps(), Chroma::k420, fields);
    } else {
      sink = MakeRawSink(plan.path, depths.raw);
    }
    if (sound && !o.audioOut.empty()) soundFile = std::make_unique<SoundWriter>(o.audioOut, track);
  }
  Progress progress(timeline.frames(), o.quiet);
  JoinRenderer renderer(timeline, inputs, choices, look, size.width, size.height, first.fit, first.pad, sources,
                        depths.deep);
  // A frame drawn at 16 bits reaches an 8-bit video rounded once, here; the
  // frame sinks round for themselves.
  raster::Image narrowed;
  JoinRenderer::Output out;
  // Exactly one of writer and sink is set. The video writer takes its frames in sequence and needs
  // no index.
  out.write8 = [&](int64_t index, const raster::ImageView& frame) {
    if (writer) {
      writer->Write(frame);
    } else {
      sink->Write(index, frame);
    }
  };
  out.write16 = [&](int64_t index, const ConstDeepView& frame) {
    if (!writer) {
      sink->Write(index, frame);
    } else if (depths.video > 8) {
      writer->Write(frame);
    } else {
      // The buffer is allocated at the first frame and reused for the later ones, which have the
      // same size.
      if (narrowed.width() != frame.width || narrowed.height() != frame.height) {
        narrowed = raster::Image(frame.width, frame.height);
      }
      NarrowInto(frame, narrowed.view());
      writer->Write(narrowed.view());
    }
  };
  // Frames come out of ffmpeg's graph ahead of those we send (the bodies
  // it decodes) and behind them (those in its encoder): the larger count
  // is shown.
  int64_t shown = 0;
  // Called both by the renderer and by the writer's report of encoded frames. A count no larger
  // than the one shown is dropped: when the encoder has reported 60, a 51 from the renderer
  // changes nothing. The cap keeps a count beyond the planned length off the display.
  const std::function<void(int64_t)> done = [&](int64_t frames) {
    if (frames <= shown) return;
    shown = std::min(frames, timeline.frames());
    progress.Done(shown);
  };
  if (writer) writer->OnEncoded(done);
  try {
    renderer.Run(out, done);
    // After a signal no Finish is called, so a shortened output is not completed as if it were
    // whole. The last done covers graph frames that the renderer left pending.
    if (InterruptWatch::Caught() == 0) {
      if (writer) writer->Finish();
      if (sink) sink->Finish();
      if (soundFile) soundFile->Finish();
      done(timeline.frames());
    }
  } catch (...) {
    progress.Clear();
    // A signal may surface as an exception from a read or write that it cut short. It is then
    // swallowed here and reported below as an interruption; with no signal caught, the error goes
    // on unchanged.
    if (InterruptWatch::Caught() == 0) throw;
  }
  if (InterruptWatch::Caught() != 0) {
    progress.Clear();
    // A frame sink reports what remains of the frames already made, whereas an interrupted video
    // leaves nothing at its path.
    std::string kept = sink ? sink->Unfinished(renderer.written()) : Quoted(plan.path) + " was not written";
    if (!o.audioOut.empty()) kept += "; " + Quoted(o.audioOut) + " was not written";
    // The count is the larger of what was shown and what the renderer made, as either may be
    // ahead. Ctrl-C is signal 2, so its exit status is 128 + 2 = 130.
    throw UserError(std::string(InterruptWatch::Caught() == 2 ? "interrupted (Ctrl-C)" : "stopped by a signal") +
                        " after " + std::to_string(std::max(shown, renderer.written())) + " of " + std::to_string(timeline.frames()) +
                        " frames: " + kept,
                    InterruptWatch::ExitStatus());
  }
  const double seconds = static_cast<double>(timeline.frames()) / rate->fps();
  std::string name = sink ? sink->Name() : plan.path == "-" ? "standard output" : Quoted(plan.path);
  if (writer && !writer->sizeNote().empty()) name += " (" + writer->sizeNote() + ")";
  // The sound graph may exist for a GIF too, when its inputs have sound, so the format has to be
  // tested as well. For frames and streams the next line replaces the wording.
  std::string with = sound && !gif ? " with sound" : ", no sound";
  if (sound && !video) with = o.audioOut.empty() ? ", sound left out" : ", sound in " + Quoted(o.audioOut);
  progress.Summary(name + ", " + SecondsText(seconds) + " at " + FrameRateText(*rate) + " fps, " +
                   std::to_string(inputs.size()) + " inputs" + with);
}

// The options keep references to the members of o and write to them during parsing, so o must
// outlive this call. Both commands hold it in a shared_ptr that their callback captures.
void AddCommonOptions(CLI::App& command, JoinOptions& o) {
  command.add_option("-o,--output", o.output,
                     "the video: .mp4, .webm, .mkv, .mov, .avi or .gif; frames: out/%05d.png or a folder; .y4m; "
                     "or - (standard output, with --format)")
      ->type_name("OUT")
      ->required();
  command.add_option("--format", o.format, "mp4, webm, mkv, mov, avi, gif, png, y4m or rgba, whatever the output's name")
      ->type_name("F");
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
  // These four must have been added by AddEffectOptions before this point, because get_option
  // throws for an unknown name. Their descriptions are extended, so the wording shared with other
  // commands stays in one place.
  for (const char* name : {"--columns", "--rows", "--rate", "--settings"}) {
    CLI::Option* option = command.get_option(name);
    option->description(option->get_description() + "; a comma list gives one per transition, in turn");
  }
  command.add_option("--fields", o.fields, "interlaced output, top (tff) or bottom (bff) field first: each transition's "
                                           "fields drawn at their own times")
      ->type_name("ORDER");
  command.add_option("--audio-out", o.audioOut, "with PNG frames, Y4M or RGBA, which carry no sound: the sound into "
                                                "this WAV or FLAC file")
      ->type_name("FILE");
  command.add_option("--easing", o.easing, "linear, ease-in, ease-out or ease-in-out (default linear)")->type_name("CURVE");
  AddOverwriteFlags(command, o.overwrite);
  command.add_flag("-q,--quiet", o.quiet, "no progress and no summary line");
}

}  // namespace

void AddJoinCommand(CLI::App& app) {
  auto o = std::make_shared<JoinOptions>();
  auto* join = app.add_subcommand("join", "Play clips and stills one after another, the transition between each pair, with sound.");
  // At least two values and no upper limit; Join tests the count again for itself.
  join->add_option("INPUTS", o->inputs, "two or more clips or stills, in order")->required()->expected(2, -1);
  join->add_option("--hold", o->hold, "how long each still is shown, in seconds (default 3)")->type_name("SECONDS");
  AddCommonOptions(*join, *o);
  join->footer(
      "Each input plays in turn; each transition overlaps the outgoing input's last\n"
      "--duration seconds with the incoming one's first, so the video lasts the sum of\n"
      "the inputs minus the transitions. Clips of other frame rates are taken by time\n"
      "at the output's rate. Each clip's sound plays with it and crossfades (equal\n"
      "power) over each transition; stills and clips without sound are silent.\n"
      "Between the transitions, clips are decoded by the FFmpeg that encodes the video,\n"
      "straight into it. PNG frames and Y4M carry no sound: --audio-out writes it\n"
      "beside them.\n"
      "\nExamples:\n"
      "  tarvo join clip1.mp4 clip2.mp4 -o joined.mp4\n"
      "  tarvo join intro.png talk.mp4 outro.png -o talk-framed.mp4 --hold 2 --duration 0.5\n"
      "  tarvo join a.mp4 b.mp4 c.mp4 -o abc.webm --columns 4,8 --rate 100,-100\n"
      "  tarvo join a.mp4 b.mp4 -o ab.mp4 --audio music.mp3 --mix --fps 30000/1001\n"
      "  tarvo join a.mp4 b.mp4 -o frames/%05d.png --audio-out frames.wav\n"
      "  tarvo join a.mov b.mov -o ab.mkv --fields tff --codec ffv1\n");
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
  // --size exists only once AddCommonOptions has run, so this has to come after it. The text
  // replaces the shared one because the default differs here.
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
      "  tarvo slideshow *.png -o show.webm --size 1280x720 --columns 4,8,6 --rate 100,-100\n"
      "  tarvo slideshow *.jpg -o - --format y4m --size 1280x720 | ffplay -\n");
  // The flag changes just two things in Join: the command's name in the message about too few
  // inputs, and the default frame size.
  show->callback([o] { Join(*o, true); });
}
