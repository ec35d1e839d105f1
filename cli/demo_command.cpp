// tarvo demo: the default transition between the two built-in pictures,
// written as a contact sheet, PNG frames and, when FFmpeg is installed, an
// mp4 and a gif.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cli/commands.h"
#include "cli/demo_images.h"
#include "cli/effect_options.h"
#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/output_files.h"
#include "cli/render_loop.h"

namespace {

// The defaults here are what the demo uses when an option is not given; the help texts in
// AddDemoCommand repeat them and must be changed along with them.
struct DemoOptions {
  std::string folder = "tarvo-demo";
  std::string size = "640x360";
  bool quiet = false;
  OverwriteFlags overwrite;
  EffectOptions effect;
};

// The help text's 2 seconds (48 / 24) and last frame name 0047.png follow from these two values.
constexpr int64_t kDemoFrames = 48;
constexpr double kDemoFps = 24;

// True when a program of that name is on the PATH.
bool OnPath(const std::string& program) {
  // An unset PATH is treated as an empty one, which the loop below reads as the current directory.
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // The comparison includes dirs.size() so that an empty entry after a trailing colon is still
  // visited: "/bin:" tries /bin and then the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry in PATH stands for the current directory.
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Prepares the folder, asks about existing outputs, writes the two pictures, then renders every
// frame once and feeds it to all the sinks. The options are taken by value because the size is
// copied into the effect options before they are resolved.
void Demo(DemoOptions o) {
  o.effect.size = o.size;
  const EffectChoice choice = ResolveEffectOptions(o.effect);
  const FrameSize size = *choice.size;
  // Trailing slashes are dropped so the paths built below do not double them; the size test keeps
  // a lone "/" from becoming empty.
  std::string folder = o.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  InterruptWatch watch;
  std::error_code error;
  // This makes the demo folder as well as frames inside it. The error_code form reports failure
  // without throwing, so it can be turned into a UserError with status 1.
  std::filesystem::create_directories(folder + "/frames", error);
  if (error) throw UserError("cannot create folder " + Quoted(folder + "/frames") + ": " + error.message(), 1);
  CheckWritableFolder(folder + "/frames");
  // Looked up once, so the overwrite check, the sinks and the closing printout agree on whether
  // there are videos.
  const bool ffmpeg = OnPath("ffmpeg");
  const std::string pathA = folder + "/a.png", pathB = folder + "/b.png";
  const std::string sheet = folder + "/sheet.png", frames = folder + "/frames/%04d.png";
  const std::string mp4 = folder + "/tarvo.mp4", gif = folder + "/tarvo.gif";
  // An earlier demo in the folder is replaced as any output is: with -y or
  // a yes at the prompt.
  OutputCheck outputs(o.overwrite.Choice(), {{o.effect.settingsFile, "given to --settings"}});
  // Every file the demo will write is registered before Confirm. A new output needs an entry here
  // as well as a sink, or it would be written without being checked.
  for (const std::string& file : {pathA, pathB, sheet}) outputs.File(file, "-o");
  outputs.Sequence(FramePattern(frames), "-o");
  if (ffmpeg) {
    outputs.File(mp4, "-o");
    outputs.File(gif, "-o");
  }
  // This has to come before the first WritePngFile, since the pictures may replace those of an
  // earlier demo.
  outputs.Confirm();

  // The same two objects supply the PNG files and the render, so a.png and b.png show what the
  // transition is made from.
  TransitionInput a(DemoImageA(size.width, size.height)), b(DemoImageB(size.width, size.height));
  WritePngFile(pathA, a.Frame(0));
  WritePngFile(pathB, b.Frame(0));

  FrameLook look;
  look.settings = choice.settings;
  look.alpha = choice.alpha;
  FrameWorkers workers(choice, look, kDemoFrames, size.width, size.height, 0);

  FrameSinks sinks;
  // The callback keeps a reference to workers, which is declared before sinks and so is destroyed
  // after them. The sheet takes 12 of the 48 frames.
  sinks.push_back(MakeSheetSink(sheet, kDemoFrames, 12, [&workers](int64_t i) { return workers.Progress(i); }));
  sinks.push_back(MakePngSequenceSink(FramePattern(frames), kDemoFrames));
  if (ffmpeg) {
    sinks.push_back(MakeVideoSink(mp4, VideoFormat::kMp4, size.width, size.height, kDemoFps));
    sinks.push_back(MakeVideoSink(gif, VideoFormat::kGif, size.width, size.height, kDemoFps));
  }
  Progress progress(kDemoFrames, o.quiet);
  RunRender(workers, a, b, kDemoFrames, size.width, size.height, sinks, progress);
  progress.Summary(SinkNames(sinks));

  // Printed even with --quiet, which is handed only to Progress.
  std::printf("A (outgoing)   %s\nB (incoming)   %s\ncontact sheet  %s\nframes         %s (%lld frames)\n",
              Printable(pathA).c_str(), Printable(pathB).c_str(), Printable(sheet).c_str(), Printable(frames).c_str(),
              static_cast<long long>(kDemoFrames));
  if (ffmpeg) {
    std::printf("video          %s\nanimation      %s\n", Printable(mp4).c_str(), Printable(gif).c_str());
  } else {
    std::printf("(no mp4 or gif: FFmpeg is not installed; install the Debian package ffmpeg)\n");
  }
}

}  // namespace

void AddDemoCommand(CLI::App& app) {
  // The options are bound to fields of this object and filled in when the command line is parsed,
  // after this function has returned. The callback's copy of the shared pointer keeps the object
  // alive until then.
  auto o = std::make_shared<DemoOptions>();
  auto* demo = app.add_subcommand("demo", "Render the default transition between two built-in pictures and print where it went.");
  demo->add_option("-o,--output", o->folder, "the folder to write into (made if missing) (default tarvo-demo)")->type_name("DIR");
  // The size goes to its own field, not into effect like the options below, because the demo has
  // its own default; Demo copies it across.
  demo->add_option("--size", o->size, "frame size, each side 1 to 8191 (default 640x360)")->type_name("WxH");
  demo->add_option("--columns", o->effect.columns, "tile columns, 1 to 32 (default 4)")->type_name("N");
  demo->add_option("--rows", o->effect.rows, "tile rows, 1 to 32 (default 3)")->type_name("N");
  demo->add_option("--rate", o->effect.rate, "spin rate in percent, -500 to 500 (default 100)")->type_name("N");
  demo->add_option("--settings", o->effect.settingsFile,
                   "a settings file from 'tarvo setup'; --columns, --rows, --rate override it")
      ->type_name("FILE");
  AddOverwriteFlags(*demo, o->overwrite);
  demo->add_flag("-q,--quiet", o->quiet, "no progress and no summary line");
  demo->footer(
      "Writes DIR/a.png and DIR/b.png (the two pictures), DIR/sheet.png (12 frames at a\n"
      "glance), DIR/frames/0000.png to 0047.png (2 seconds at 24 fps) and, when FFmpeg\n"
      "is installed, DIR/tarvo.mp4 and DIR/tarvo.gif. A demo already in DIR is replaced\n"
      "with -y or a yes at the prompt.\n"
      "\nExamples:\n"
      "  tarvo demo\n"
      "  tarvo demo -y                          # again, over the last one\n"
      "  tarvo demo -o /tmp/demo --size 1280x720 --columns 8 --rows 6\n"
      "  tarvo render tarvo-demo/a.png tarvo-demo/b.png -o spin.mp4 --rate=-300   # then your own\n");
  // Runs once the subcommand has been parsed; Demo receives a copy of the options, so the shared
  // object is left unchanged.
  demo->callback([o] { Demo(*o); });
}
