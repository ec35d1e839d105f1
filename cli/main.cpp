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
      "  tarvo info                          show the module's names, exports and resources\n"
      "  tarvo trace                         the draw calls of a half-way frame, 640 x 480\n"
      "  tarvo trace --part 45 --total 60 --rate=-100 --columns 8\n"
      "  tarvo demo                          the default transition between two built-in pictures\n"
      "  tarvo render a.png b.png -o out.mp4 --duration 2\n"
      "  tarvo still a.png b.png --part 1 --total 2 -o half.png\n"
      "  tarvo setup my.settings             choose columns, rows and rate in the settings dialog\n"
      "\nRun 'tarvo COMMAND --help' for a command's options.\n");
  AddInfoCommand(app);
  AddTraceCommand(app);
  AddSetupCommand(app);
  AddRenderCommand(app);
  AddStillCommand(app);
  AddDemoCommand(app);
  AddJoinCommand(app);
  AddSlideshowCommand(app);
  try {
    auto known = [&](const std::string& name) {
      for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->check_name(name)) return true;
      }
      return false;
    };
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
      throw UserError(std::string("unknown command '") + argv[1] + "' (the commands are join, slideshow, render, still, demo, setup, trace and info)", 2);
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
