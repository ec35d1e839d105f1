// tarvo: hosts the Tarvo transition module from the command line.
#include <cstdio>

#include "cli/commands.h"
#include "cli/media_error.h"
#include "platform/far_memory.h"
#include "platform/module_loader.h"

int main(int argc, char** argv) {
  CLI::App app{"tarvo: the Tarvo transition, hosted from the command line.\n"
               "Image B, cut into a grid of tiles, spirals out from the frame centre over image A."};
  app.name("tarvo");
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  tarvo join clip1.mp4 clip2.mp4 -o joined.mp4            the clips in turn, the transition between them\n"
      "  tarvo slideshow *.jpg -o show.mp4 --audio music.mp3     photos with music, 1920x1080\n"
      "  tarvo render a.png b.png -o out.mp4 --duration 2        the transition alone\n"
      "  tarvo still a.png b.png --part 1 --total 2 -o half.png  one frame of it\n"
      "  tarvo demo                                              the transition between two built-in pictures\n"
      "  tarvo setup my.settings                                 choose columns, rows and rate in the settings dialog\n"
      "  tarvo info                                              (for developers) the module's names, exports, resources\n"
      "  tarvo trace --part 45 --total 60                        (for developers) one frame's draw calls\n"
      "\nRun 'tarvo COMMAND --help' for a command's options.\n");
  // Listed in this order: what users type first, the developer's tools last.
  AddJoinCommand(app);
  AddSlideshowCommand(app);
  AddRenderCommand(app);
  AddStillCommand(app);
  AddDemoCommand(app);
  AddSetupCommand(app);
  AddInfoCommand(app);
  AddTraceCommand(app);
  try {
    auto known = [&](const std::string& name) {
      for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(name)) return true;
      }
      return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
      throw UserError(std::string("unknown command '") + argv[1] + "' (the commands are join, slideshow, render, still, demo, setup, info and trace)", 2);
    }
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);  // the chosen subcommand's help
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tarvo: error: %s (see 'tarvo --help')\n", e.what());
    return 2;
  } catch (const UserError& e) {
    std::fprintf(stderr, "tarvo: error: %s\n", e.what());
    return e.status;
  } catch (const MediaError& e) {
    std::fprintf(stderr, "tarvo: error: %s\n", e.what());
    return 1;
  } catch (const ModuleError& e) {
    std::fprintf(stderr, "tarvo: error: %s\n", e.what());
    return 1;
  } catch (const Fault& e) {
    std::fprintf(stderr, "tarvo: error: the module failed: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo: error: %s\n", e.what());
    return 1;
  }
  return 0;
}
