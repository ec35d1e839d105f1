// tarvo: hosts the Tarvo transition module from the command line.
#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/image_io.h"
#include "cli/interrupt.h"
#include "cli/media_error.h"
#include "platform/far_memory.h"
#include "platform/module_loader.h"

namespace {

// One line on standard error, whatever the message holds.
void PrintError(const std::string& message) { std::fprintf(stderr, "tarvo: error: %s\n", Printable(message).c_str()); }

// Standard output is written out before the exit: a failing write (a full
// disk, a closed pipe) loses what the command printed, so it is an error.
// Output is buffered whole (see main), so the failing write is usually
// this last one and its errno says why.
int Finish(int status) {
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fflush(stdout) != 0 || failedBefore) {
    const std::string why = errno != 0 ? ": " + DescribeErrno(errno) : "";
    PrintError("cannot write to standard output" + why + "; what it printed is lost");
    return status == 0 ? 1 : status;
  }
  return status;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// For an option the command does not know: the one the user probably
// meant ("--blur": "--motion-blur"), or "".
std::string Suggestion(const CLI::App& command, const std::string& unknown) {
  std::string word = unknown.substr(0, unknown.find('='));
  while (!word.empty() && word[0] == '-') word.erase(0, 1);
  if (word.size() < 2) return "";
  std::string best;
  size_t bestScore = 3;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const size_t score = name.find(word) != std::string::npos ? 0 : EditDistance(word, name);
      if (score < bestScore && (score == 0 || score <= word.size() / 3)) {
        bestScore = score;
        best = "--" + name;
      }
    }
  }
  return best;
}

// CLI11's "The following argument was not expected", with what was meant.
std::string ExtrasMessage(CLI::App& app, const CLI::ExtrasError& e) {
  std::vector<CLI::App*> chosen = app.get_subcommands();
  CLI::App& command = chosen.empty() ? app : *chosen.front();
  std::vector<std::string> extras = app.remaining();
  const std::vector<std::string> own = command.remaining();
  extras.insert(extras.end(), own.begin(), own.end());
  for (const std::string& extra : extras) {
    if (extra.size() < 2 || extra[0] != '-') continue;
    const std::string name = extra.substr(0, extra.find('='));
    const std::string meant = Suggestion(command, name);
    const std::string where = chosen.empty() ? "tarvo" : "tarvo " + command.get_name();
    return name + " is not an option of " + where + (meant.empty() ? "" : "; did you mean " + meant + "?") +
           " (see '" + where + " --help')";
  }
  return std::string(e.what()) + " (see 'tarvo --help')";
}

}  // namespace

int main(int argc, char** argv) {
  // What a command prints goes out in one piece at the end (a render's
  // stream is written unbuffered, straight to the descriptor).
  static char outputBuffer[1 << 18];
  if (!isatty(STDOUT_FILENO)) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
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
      throw UserError("unknown command " + Quoted(argv[1]) +
                          " (the commands are join, slideshow, render, still, demo, setup, info and trace)", 2);
    }
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);  // the chosen subcommand's help
    return Finish(0);
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return Finish(0);
  } catch (const CLI::ExtrasError& e) {
    PrintError(ExtrasMessage(app, e));
    return Finish(2);
  } catch (const CLI::ParseError& e) {
    PrintError(std::string(e.what()) + " (see 'tarvo --help')");
    return Finish(2);
  } catch (const UserError& e) {
    PrintError(e.what());
    return Finish(e.status);
  } catch (const Interrupted& e) {
    // Stopped before any output was begun (the render loop says more).
    PrintError(std::string(e.what()) + "; nothing was written");
    return Finish(128 + e.signal);
  } catch (const MediaError& e) {
    PrintError(e.what());
    return Finish(1);
  } catch (const ModuleError& e) {
    PrintError(e.what());
    return Finish(1);
  } catch (const Fault& e) {
    PrintError(std::string("the module failed: ") + e.what());
    return Finish(1);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return Finish(1);
  }
  return Finish(0);
}
