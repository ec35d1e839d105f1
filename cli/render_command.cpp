// tarvo render: the transition between two images or clips, as a PNG
// sequence, a video, a Y4M stream and/or a contact sheet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/frame_maker.h"
#include "cli/frame_sinks.h"
#include "cli/interrupt.h"
#include "cli/output_files.h"
#include "cli/render_loop.h"
#include "cli/transition_input.h"

namespace {

// Numbers and choices stay text until Render parses them, so that an error can name the option and
// quote what was typed. An empty string means the option was not given; the defaults here go
// through the same parsing as typed values.
struct RenderOptions {
  std::string a, b, output, format;
  std::string frames, duration, fps;
  std::string easing = "linear", blur = "1", fields, chroma = "420";
  std::string sheet, sheetFrames = "12";
  bool quiet = false;
  OverwriteFlags overwrite;
  EffectOptions effect;
  EncodingOptions encoding;
};

// Reads a decimal number with both bounds included. Text that is no number and a number out of
// range give different messages, both with status 2.
double ParseSeconds(const std::string& text, const std::string& option, double low, double high) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  char range[96];
  std::snprintf(range, sizeof range, " (expected a number from %g to %g)", low, high);
  // The whole text must be used up: "2s" stops at the s and is refused. strtod also accepts "inf"
  // and "nan", and turns 1e999 into infinity, so the value must be finite as well.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw UserError(option + ": '" + text + "' is not a number" + range, 2);
  }
  if (value < low || value > high) throw UserError(option + ": " + text + " is out of range" + range, 2);
  return value;
}

// Goes from cheap checks to costly work: options, output plan, file checks, inputs, workers,
// sinks, then the frame loop. Each failure throws, so a later step can rely on the earlier ones.
// The folder of a PNG sequence is created only after both inputs are prepared.
void Render(const RenderOptions& o) {
  // Everything that needs no file is checked first.
  const EffectChoice choice = ResolveEffectOptions(o.effect);
  FrameLook look;
  look.settings = choice.settings;
  look.alpha = choice.alpha;
  const std::optional<Easing> easing = ParseEasing(o.easing);
  if (!easing) {
    throw UserError("--easing: '" + o.easing + "' is not an easing (expected linear, ease-in, ease-out or ease-in-out)", 2);
  }
  look.easing = *easing;
  // The parsed value is at most 64, so the narrowing cast loses nothing.
  look.blur = static_cast<int32_t>(ParseInteger(o.blur, 1, 64, "--motion-blur"));
  if (o.fields == "tff") {
    look.fields = FieldOrder::kTopFirst;
  } else if (o.fields == "bff") {
    look.fields = FieldOrder::kBottomFirst;
  } else if (!o.fields.empty()) {
    // Only an empty value gets past this test without setting a field order; look.fields then
    // keeps its default, which the code below passes on as 'p'.
    throw UserError("--fields: '" + o.fields + "' is not a field order (expected tff or bff)", 2);
  }
  // Only the Y4M sink uses this, but a bad value is refused for every kind of output.
  Chroma chroma = Chroma::k420;
  if (o.chroma == "444") {
    chroma = Chroma::k444;
  } else if (o.chroma != "420") {
    throw UserError("--chroma: '" + o.chroma + "' is not a chroma layout (expected 420 or 444)", 2);
  }
  if (!o.frames.empty() && !o.duration.empty()) throw UserError("give --frames or --duration, not both", 2);
  // The same limit is applied again further down, to a frame count worked out from a duration.
  const int64_t maxFrames = TransitionClock::kMaxSamples / 2;
  std::optional<int64_t> frames;
  if (!o.frames.empty()) frames = ParseInteger(o.frames, 2, maxFrames, "--frames");
  std::optional<double> duration;
  if (!o.duration.empty()) duration = ParseSeconds(o.duration, "--duration", 0.001, 86400);
  // Stays empty without --fps, because the fallback is a clip's own rate, known only once the
  // inputs are open.
  std::optional<FrameRate> rate;
  if (!o.fps.empty()) rate = ParseFrameRate(o.fps, "--fps");

  const OutputPlan plan = PlanOutput(o.output, o.format, true);
  // From here a signal stops the run cleanly: the prompt, probing and
  // decoding the inputs (FFmpeg is ended with it), and the frames.
  InterruptWatch watch;
  // A contact sheet alone is enough, so a plan without a main output is an error only when --sheet
  // is missing too.
  if (plan.kind == OutputKind::kNone && o.sheet.empty()) {
    throw UserError("no output: give -o OUT (a video, a frame pattern, a folder or -) and/or --sheet FILE.png", 2);
  }
  // The length is tested first: for a name under 4 characters, size() - 4 would wrap round to a
  // huge position and compare would throw. Case counts, so "sheet.PNG" is refused.
  if (!o.sheet.empty() && (o.sheet.size() < 4 || o.sheet.compare(o.sheet.size() - 4, 4, ".png") != 0)) {
    throw UserError("--sheet " + o.sheet + ": a contact sheet is a PNG file, so its name must end in .png", 2);
  }
  const int64_t sheetFrames = ParseInteger(o.sheetFrames, 1, 100, "--sheet-frames");

  RefuseTerminal(plan);

  // Before any work: the inputs are files, the outputs' folders take files,
  // no output replaces an input, and outputs that exist are replaced only
  // when the user says so.
  CheckInputFile(o.a, "A");
  CheckInputFile(o.b, "B");
  // Holds a value exactly when the output is a PNG sequence. The checks, the creation of the
  // folder and the choice of sink below all rely on that.
  std::optional<FramePattern> sequence;
  if (plan.kind == OutputKind::kPngSequence) {
    sequence.emplace(plan.path);
    CheckSequenceFolder(sequence->Folder());
  }
  // A device or pipe is written in place: its folder need not take files.
  if (plan.kind != OutputKind::kNone && plan.kind != OutputKind::kPngSequence && !IsStreamOutput(plan.path)) {
    CheckWritableFolder(FolderOf(plan.path));
  }
  if (plan.kind == OutputKind::kVideo && plan.path != "-") CheckReplaceable(plan.path);
  // Without a video output the MP4 format fills the argument. The result then serves the depth
  // checks and planning, and no sink receives it.
  Encoding encoding = ResolveEncoding(o.encoding, plan.kind == OutputKind::kVideo ? plan.video : VideoFormat::kMp4,
                                     look.fields == FieldOrder::kTopFirst      ? 't'
                                     : look.fields == FieldOrder::kBottomFirst ? 'b'
                                                                               : 'p');
  CheckDepthFits(choice, plan, encoding);
  if (!o.sheet.empty()) {
    CheckWritableFolder(FolderOf(o.sheet));
    CheckReplaceable(o.sheet);
  }
  // The settings file is listed beside the two images because an output must not replace it
  // either. Confirm comes last, once each output has been added.
  OutputCheck outputs(o.overwrite.Choice(),
                      {{o.a, "image A"}, {o.b, "image B"}, {o.effect.settingsFile, "given to --settings"}});
  if (sequence) {
    outputs.Sequence(*sequence, "-o");
  } else if (plan.kind != OutputKind::kNone) {
    outputs.File(plan.path, "-o");
  }
  outputs.File(o.sheet, "--sheet");
  outputs.Confirm();

  // The inputs, the size, the length.
  TransitionInput a(o.a, "A"), b(o.b, "B");
  // Kept for later: the note is printed only after both inputs have been prepared.
  std::string sizeNote;
  const FrameSize size = ChooseFrameSize(choice, a.width(), a.height(), o.a, &sizeNote);
  // Clips are taken by time at this rate, so a clip of another rate keeps its speed.
  if (!rate) rate = a.rate() ? a.rate() : b.rate() ? b.rate() : FrameRate{25, 1};
  const std::optional<double> fps = rate->fps();
  if (!frames) {
    // With neither --frames nor --duration the transition lasts one second.
    const double seconds = duration.value_or(1.0);
    // Rounded to the nearest frame: 2 seconds at 30000/1001 fps come to 59.94 and make 60 frames,
    // while 0.04 seconds at 25 fps make 1 and are refused.
    const double count = std::round(seconds * *fps);
    if (count < 2) {
      throw UserError("--duration " + o.duration + " at " + FrameRateText(*rate) + " fps makes " +
                          std::to_string(static_cast<int64_t>(count)) +
                          " frame(s); a transition needs at least 2 (the first shows A, the last B)", 2);
    }
    // Compared as a double, before the cast below, so that a count beyond the limit never reaches
    // the integer.
    if (count > static_cast<double>(maxFrames)) {
      throw UserError("--duration " + o.duration + " makes more than " + std::to_string(maxFrames) + " frames", 2);
    }
    frames = static_cast<int64_t>(count);
  }

  // The deeper of the two inputs counts, and both are then prepared with the same depth flag, so a
  // 16-bit A beside an 8-bit B does not lead to mixed frames.
  const Depths depths = PlanDepths(choice, plan, encoding, std::max(a.bits(), b.bits()));
  // Depends on the bits of the inputs, so it can be set only now; the video sink made below needs
  // it.
  encoding.frameBits = depths.video;
  // Each input keeps its own curve, as A and B may differ. look must be complete before the
  // workers are built from it.
  if (choice.linearLight) {
    look.linear = true;
    look.curveA = a.curve();
    look.curveB = b.curve();
    look.stillA = !a.isClip();
    look.stillB = !b.isClip();
  }
  // The two flags add up to 0, 1 or 2 clips. Each clip adds a frame copy to every slot, which
  // lowers the number of frames in flight: at 3840x2160, 8 bits and no motion blur, the memory
  // budget allows 3 frames for two stills but 1 for two clips.
  FrameWorkers workers(choice, look, *frames, size.width, size.height, int{a.isClip()} + int{b.isClip()}, depths.deep);
  // A signal caught during the checks or the worker set-up ends the run here, before the inputs
  // are prepared.
  InterruptWatch::ThrowIfCaught();
  // The flag tells the two sides apart: true for A, whose last frames are used, and false for B,
  // whose first frames are. The other arguments must match in both calls, since the frames are
  // combined pixel by pixel.
  a.Prepare(*frames, true, size.width, size.height, choice.fit, rate, choice.pad, depths.deep, look.linear);
  b.Prepare(*frames, false, size.width, size.height, choice.fit, rate, choice.pad, depths.deep, look.linear);
  // Stops before anything is created for the output.
  InterruptWatch::ThrowIfCaught();
  // Printed this late so that it does not come before an error from the inputs. An empty note
  // prints nothing.
  std::fputs(sizeNote.c_str(), stderr);
  // Clip A's pixels set the output's: tiles are laid out at its display
  // size, and the frames stored at its own.
  if (a.isClip() && !choice.size && size.width == a.width() && size.height == a.height()) {
    // Reached only when the frame has clip A's display size and no size was chosen; a chosen size,
    // even an equal one, leaves the encoding's pixel shape alone.
    KeepPixelShape(encoding, a.clipInfo().storedWidth, a.clipInfo().aspect.num, a.clipInfo().aspect.den);
  }

  // The main output goes first and the sheet last. RunRender writes and finishes the sinks in this
  // order, and counts the finished ones from the front when a signal stops it. At least one sink
  // is added, as a run with no output was refused above.
  FrameSinks sinks;
  if (sequence) {
    std::error_code error;
    // Creates missing parents as well, and a folder that already exists is no error.
    std::filesystem::create_directories(sequence->Folder(), error);
    if (error) throw UserError("cannot create folder " + Quoted(sequence->Folder()) + ": " + error.message(), 1);
    sinks.push_back(MakePngSequenceSink(*sequence, *frames, depths.written));
  } else if (plan.kind == OutputKind::kVideo) {
    sinks.push_back(MakeVideoSink(plan.path, plan.video, size.width, size.height, *fps, encoding));
  } else if (plan.kind == OutputKind::kY4m) {
    // The same letters that ResolveEncoding was given: t, b, or p without fields.
    const char interlace = look.fields == FieldOrder::kTopFirst ? 't' : look.fields == FieldOrder::kBottomFirst ? 'b' : 'p';
    sinks.push_back(MakeY4mSink(plan.path, size.width, size.height, *fps, chroma, interlace));
  } else if (plan.kind == OutputKind::kRaw) {
    sinks.push_back(MakeRawSink(plan.path, depths.raw));
  }
  if (!o.sheet.empty()) {
    // The sheet's callback keeps this pointer. workers is declared before sinks and so destroyed
    // after them, which keeps the pointer valid; swapping the declarations would break that.
    FrameWorkers* w = &workers;
    sinks.push_back(MakeSheetSink(o.sheet, *frames, sheetFrames, [w](int64_t i) { return w->Progress(i); }));
  }
  // The clock starts here, so the time spent opening and preparing the inputs does not lower the
  // fps shown.
  Progress progress(*frames, o.quiet);
  RunRender(workers, a, b, *frames, size.width, size.height, sinks, progress, depths.deep);
  // Reached only when every sink is finished: RunRender throws on a failure or a signal.
  progress.Summary(SinkNames(sinks));
}

}  // namespace

void AddRenderCommand(CLI::App& app) {
  // Parsing happens after this function has returned, and the options write into these strings by
  // reference. The callback's copy of the pointer keeps them alive until then.
  auto o = std::make_shared<RenderOptions>();
  auto* render = app.add_subcommand("render", "Render the transition from A to B: frames, a video, a Y4M stream or a contact sheet.");
  render->add_option("A", o->a, "the outgoing image or clip (PNG, JPEG, or any clip FFmpeg reads)")->required();
  render->add_option("B", o->b, "the incoming image or clip, cut into spinning tiles")->required();
  render->add_option("-o,--output", o->output,
                     "out.mp4 | .webm | .mkv | .mov | .avi | .gif, out/%04d.png or a folder, out.y4m, out.rgba, or - (standard output)")
      ->type_name("OUT");
  render->add_option("--format", o->format, "png, mp4, webm, mkv, mov, avi, gif, y4m or rgba (bare RGBA frames), whatever the output's name")->type_name("F");
  render->add_option("--frames", o->frames, "number of frames, 2 or more (default: 1 second)")->type_name("N");
  render->add_option("--duration", o->duration, "length in seconds, at --fps")->type_name("SECONDS");
  render->add_option("--fps", o->fps, "frames per second, such as 25 or 30000/1001 (default: clip A's rate, else B's, else 25)")->type_name("FPS");
  AddEffectOptions(*render, o->effect);
  AddEncodingOptions(*render, o->encoding);
  render->add_option("--easing", o->easing, "linear, ease-in, ease-out or ease-in-out (default linear)")->type_name("CURVE");
  render->add_option("--motion-blur", o->blur, "sub-frames averaged per frame, 1 to 64 (default 1: none)")->type_name("S");
  render->add_option("--fields", o->fields, "interlaced output, top (tff) or bottom (bff) field first")->type_name("ORDER");
  render->add_option("--chroma", o->chroma, "Y4M chroma: 420 or 444 (default 420)")->type_name("C");
  render->add_option("--sheet", o->sheet, "also write a contact sheet of evenly spaced frames")->type_name("FILE.png");
  render->add_option("--sheet-frames", o->sheetFrames, "frames on the contact sheet, 1 to 100 (default 12)")->type_name("K");
  AddOverwriteFlags(*render, o->overwrite);
  render->add_flag("-q,--quiet", o->quiet, "no progress and no summary line");
  render->footer(
      "Frame i of N is drawn at progress i / (N - 1): the first frame is A and, at rates\n"
      "100 and -100, the last is B. Clips: the transition runs over A's last N frames and\n"
      "B's first N. Inputs of another size than the output are fitted with --fit.\n"
      "Motion blur spreads each frame's sub-frames over one frame interval (narrowed at\n"
      "the first and last frames, which stay exactly A and B). With --fields each field\n"
      "is rendered at its own time, at half height, and the two are woven.\n"
      "Y4M is BT.709, limited range; rgba is the frames' bytes, row after row.\n"
      "Depth: 16-bit inputs (PNG, TIFF, 10- and 12-bit clips) or a deep --pix-fmt make\n"
      "16-bit frames: 16-bit PNGs, and the codec's 10-bit or 16-bit pixel format (h264\n"
      "stays 8-bit unless --pix-fmt says otherwise); an 8-bit output gets each frame\n"
      "rounded to the nearest 8-bit value, once. --light linear mixes tile edges and\n"
      "shrunk tiles in linear light, at 16 bits; the first and last frames stay A and B.\n"
      "An output file appears only once complete. An output that exists is replaced\n"
      "only with -y or a yes at the prompt (without a terminal, the run stops, as with -n);\n"
      "a PNG sequence counts every frame of its pattern in the folder, and with -y the\n"
      "frames of an earlier, longer run are removed once the new ones are complete. An\n"
      "output is never one of the inputs. Streams (-, devices, pipes) are written as they\n"
      "are. Ctrl-C, SIGTERM and SIGHUP stop the render at once, even while a reader or\n"
      "FFmpeg is not taking frames, remove unfinished files and exit with 128 + the\n"
      "signal (130 for Ctrl-C).\n"
      "A '-o -' stream goes to standard output (never onto a terminal: pipe it or name a\n"
      "file); a reader that closes it early ends the render with status 1, saying how\n"
      "many frames had been sent. Progress and the summary go to standard error (progress\n"
      "only when it is a terminal).\n"
      "\nExamples:\n"
      "  tarvo render a.png b.png -o out.mp4 --duration 2 --fps 30\n"
      "  tarvo render a.png b.png -o out.mp4 -y                      # replace out.mp4\n"
      "  tarvo render a.jpg b.jpg -o frames/%04d.png --frames 48 --columns 8 --rows 6\n"
      "  tarvo render clip1.mp4 clip2.mp4 -o join.webm --frames 30 --easing ease-in-out\n"
      "  tarvo render a.png b.png -o - --size 1280x720 | ffplay -\n"
      "  tarvo render a.png b.png -o - --format rgba --size 640x360 | ffmpeg -f rawvideo \\\n"
      "      -pix_fmt rgba -s 640x360 -r 25 -i - out.mov\n"
      "  tarvo render a.png b.png -o fast.gif --motion-blur 8 --rate=-200 --sheet sheet.png\n"
      "  tarvo render a.mov b.mov -o out.mov --codec prores --pix-fmt yuva444p10le --light linear\n");
  // Runs once the strings are filled. A UserError from Render passes through the parser to its
  // caller.
  render->callback([o] { Render(*o); });
}
