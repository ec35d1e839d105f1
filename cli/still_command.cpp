// tarvo still: one frame of the transition, at a progress given as the
// module takes it, part / total.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/effect_options.h"
#include "cli/frame_maker.h"
#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/output_files.h"
#include "cli/transition_input.h"
#include "cli/video_io.h"

namespace {

struct StillOptions {
  std::string a, b, output, part, total;
  bool quiet = false;
  OverwriteFlags overwrite;
  EffectOptions effect;
};

void Still(const StillOptions& o) {
  const EffectChoice choice = ResolveEffectOptions(o.effect);
  const auto total = static_cast<int32_t>(ParseInteger(o.total, 1, INT32_MAX, "--total"));
  const auto part = static_cast<int32_t>(ParseInteger(o.part, 0, total, "--part"));
  const std::string& out = o.output;
  const PictureFormat format = PictureFormatFromName(out);  // TIFF or OpenEXR, through FFmpeg
  const bool picture = format != PictureFormat::kNone;
  if (!picture && (out.size() < 4 || out.compare(out.size() - 4, 4, ".png") != 0)) {
    throw UserError("-o " + out + ": a still is written as PNG, TIFF or OpenEXR, so its name must end in .png, .tif, "
                    ".tiff or .exr", 2);
  }

  InterruptWatch watch;  // a clip's probe and decoder end with a signal, and nothing is written
  CheckInputFile(o.a, "A");
  CheckInputFile(o.b, "B");
  CheckWritableFolder(FolderOf(out));
  CheckReplaceable(out);
  OutputCheck outputs(o.overwrite.Choice(), {{o.a, "image A"}, {o.b, "image B"}, {o.effect.settingsFile, "given to --settings"}});
  outputs.File(out, "-o");
  outputs.Confirm();

  TransitionInput a(o.a, "A"), b(o.b, "B");
  std::string sizeNote;
  const FrameSize size = ChooseFrameSize(choice, a.width(), a.height(), o.a, &sizeNote);
  // PNG and TIFF hold 16 bits: the frame is 16-bit when an input is, or
  // when asked; OpenEXR's half floats ask for it.
  const int depth = ChooseDepth(choice, std::max(a.bits(), b.bits()), format == PictureFormat::kExr ? 16 : 8);
  const bool deep = depth > 8 || choice.linearLight || picture;
  FrameLook look;
  look.settings = choice.settings;
  look.alpha = choice.alpha;
  if (choice.linearLight) {
    look.linear = true;
    look.curveA = a.curve();
    look.curveB = b.curve();
  }
  std::unique_ptr<FrameRenderer> renderer = MakeFrameRenderer(choice);
  FrameMaker maker(*renderer, look, 2, size.width, size.height);
  // From clips: A's last frame and B's first.
  a.Prepare(1, true, size.width, size.height, choice.fit, std::nullopt, choice.pad, deep, look.linear);
  b.Prepare(1, false, size.width, size.height, choice.fit, std::nullopt, choice.pad, deep, look.linear);
  std::fputs(sizeNote.c_str(), stderr);
  if (deep) {
    DeepImage frame(size.width, size.height);
    const DeepView fa = a.FrameDeep(0), fb = b.FrameDeep(0);
    maker.MakeAt(PartTotal{part, total}, fa, fb, frame.view(), a.opaque(), b.opaque());
    InterruptWatch::ThrowIfCaught();
    if (picture) {
      WritePictureFile(out, frame.view(), depth);
    } else if (depth > 8) {
      WritePngFile(out, frame.view());
    } else {
      WritePngFile(out, NarrowImage(frame.view()).view());
    }
  } else {
    raster::Image frame(size.width, size.height);
    const raster::ImageView fa = a.Frame(0), fb = b.Frame(0);
    maker.MakeAt(PartTotal{part, total}, fa, fb, frame.view(), a.opaque(), b.opaque());
    InterruptWatch::ThrowIfCaught();
    WritePngFile(out, frame.view());
  }
  if (!o.quiet) {
    std::fprintf(stderr, "wrote %s: %dx%d, %d bits, part %d of %d\n", Quoted(out).c_str(), size.width, size.height,
                 depth, part, total);
  }
}

}  // namespace

void AddStillCommand(CLI::App& app) {
  auto o = std::make_shared<StillOptions>();
  auto* still = app.add_subcommand("still", "Render one frame of the transition from A to B as a PNG.");
  still->add_option("A", o->a, "the outgoing image or clip (a clip gives its last frame)")->required();
  still->add_option("B", o->b, "the incoming image or clip (a clip gives its first frame)")->required();
  still->add_option("--part", o->part, "progress numerator, 0 to --total")->type_name("P")->required();
  still->add_option("--total", o->total, "progress denominator, 1 or more; the frame is at part / total")
      ->type_name("T")
      ->required();
  still->add_option("-o,--output", o->output,
                    "the frame's file: PNG (8 or 16 bits), TIFF (.tif, .tiff, 8 or 16 bits) or OpenEXR (.exr, half "
                    "floats of linear light)")
      ->type_name("FRAME.png")
      ->required();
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
      "  tarvo still a.png b.png --part 60 --total 60 --rate 50 --size 1280x720 -o last.png\n"
      "  tarvo still a16.png b16.png --part 1 --total 2 --light linear -o half.tiff\n");
  still->callback([o] { Still(*o); });
}
