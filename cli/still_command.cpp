// tarvo still: one frame of the transition, at a progress given as the
// module takes it, part / total.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/output_files.h"
#include "cli/transition_input.h"
#include "raster/premultiplied.h"

namespace {

// The numbers stay as text until Still parses them, because the upper bound of part is the parsed
// total, and a bad value is then reported under its option's name.
struct StillOptions {
  std::string a, b, output, part, total;
  bool quiet = false;
  OverwriteFlags overwrite;
  EffectOptions effect;
};

// Checks come first, cheapest first: the options, then the inputs and the output path, then the
// question whether out may be written. Decoding and rendering follow, and the file is written
// last, so a failure in an earlier step leaves no new PNG.
void Still(const StillOptions& o) {
  const EffectChoice choice = ResolveEffectOptions(o.effect);
  // total is parsed before part because it bounds it. With --total 60, part may be 0 to 60, both
  // ends included, and the minimum of 1 keeps part / total defined.
  const auto total = static_cast<int32_t>(ParseInteger(o.total, 1, INT32_MAX, "--total"));
  const auto part = static_cast<int32_t>(ParseInteger(o.part, 0, total, "--part"));
  const std::string& out = o.output;
  // The length test must come first: for a name under four characters size() - 4 would wrap round
  // to a huge position. The comparison is exact, so f.PNG is refused.
  if (out.size() < 4 || out.compare(out.size() - 4, 4, ".png") != 0) {
    throw UserError("-o " + out + ": a still is written as PNG, so its name must end in .png", 2);
  }

  InterruptWatch watch;  // a clip's probe and decoder end with a signal, and nothing is written
  CheckInputFile(o.a, "A");
  CheckInputFile(o.b, "B");
  CheckWritableFolder(FolderOf(out));
  CheckReplaceable(out);
  // The settings file is listed beside the two images because it is read as well, so -o is
  // compared with it too.
  OutputCheck outputs(o.overwrite.Choice(), {{o.a, "image A"}, {o.b, "image B"}, {o.effect.settingsFile, "given to --settings"}});
  outputs.File(out, "-o");
  outputs.Confirm();

  TransitionInput a(o.a, "A"), b(o.b, "B");
  // The note is filled while the size is chosen but printed only after both inputs are prepared,
  // so a failure there is reported without it.
  std::string sizeNote;
  const FrameSize size = ChooseFrameSize(choice, a.width(), a.height(), o.a, &sizeNote);
  std::unique_ptr<FrameRenderer> renderer = MakeFrameRenderer(choice);
  // From clips: A's last frame and B's first.
  a.Prepare(1, true, size.width, size.height, choice.fit, std::nullopt, choice.pad);
  b.Prepare(1, false, size.width, size.height, choice.fit, std::nullopt, choice.pad);
  std::fputs(sizeNote.c_str(), stderr);
  raster::Image frame(size.width, size.height);
  // Both inputs were prepared for a single frame, so index 0 is A's last picture and B's first.
  renderer->Render(a.Frame(0), b.Frame(0), frame.view(), FrameRequest{part, total, 0, choice.settings, choice.alpha});
  // The engine's premultiplied colour back to the straight alpha of PNG.
  if (!FrameIsOpaque(a.opaque(), b.opaque(), choice.alpha)) raster::Unpremultiply(frame.view(), frame.view());
  // This is the last look for a signal before the file is touched: one caught while decoding or
  // rendering ends the command here.
  InterruptWatch::ThrowIfCaught();
  WritePngFile(out, frame.view());
  if (!o.quiet) {
    std::fprintf(stderr, "wrote %s: %dx%d, part %d of %d\n", Quoted(out).c_str(), size.width, size.height, part, total);
  }
}

}  // namespace

void AddStillCommand(CLI::App& app) {
  // The options are filled and the callback runs during parsing, after this function has returned.
  // The callback's copy of the pointer keeps them alive until then.
  auto o = std::make_shared<StillOptions>();
  auto* still = app.add_subcommand("still", "Render one frame of the transition from A to B as a PNG.");
  still->add_option("A", o->a, "the outgoing image or clip (a clip gives its last frame)")->required();
  still->add_option("B", o->b, "the incoming image or clip (a clip gives its first frame)")->required();
  still->add_option("--part", o->part, "progress numerator, 0 to --total")->type_name("P")->required();
  still->add_option("--total", o->total, "progress denominator, 1 or more; the frame is at part / total")
      ->type_name("T")
      ->required();
  still->add_option("-o,--output", o->output, "the frame's PNG file")->type_name("FRAME.png")->required();
  AddEffectOptions(*still, o->effect);
  AddOverwriteFlags(*still, o->overwrite);
  still->add_flag("-q,--quiet", o->quiet, "no line saying what was written");
  still->footer(
      "Frame i of an N-frame 'tarvo render' is the still at --part i --total N-1.\n"
      "A frame file that exists is replaced only with -y or a yes at the prompt, and\n"
      "never when it is one of the inputs.\n"
      "\nExamples:\n"
      "  tarvo still a.png b.png --part 1 --total 2 -o half.png\n"
      "  tarvo still a.jpg b.jpg --part 30 --total 60 --columns 8 --rows 6 --rate=-100 -o f.png\n"
      "  tarvo still a.png b.png --part 60 --total 60 --rate 50 --size 1280x720 -o last.png\n");
  still->callback([o] { Still(*o); });
}
