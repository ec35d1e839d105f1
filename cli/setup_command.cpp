// tarvo setup: the module's settings dialog on the terminal, its block kept
// in a settings file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/terminal_dialog.h"
#include "contract/entry_point.h"
#include "host/dialog_runner.h"
#include "host/host_session.h"
#include "host/recording_target.h"
#include "host/settings_file.h"
#include "platform/module_loader.h"

namespace {

// An empty file name means the values are printed instead of saved; an empty module name means the
// default path.
struct SetupOptions {
  std::string file;
  std::string module;
};

// Compares the three values a settings file keeps, so that an unchanged file is not written again.
bool Same(const EffectSettings& a, const EffectSettings& b) {
  return a.horizontal == b.horizontal && a.vertical == b.vertical && a.rate == b.rate;
}

std::string Describe(const EffectSettings& s) {
  return "columns " + std::to_string(s.horizontal) + ", rows " + std::to_string(s.vertical) + ", rate " +
         std::to_string(s.rate);
}

// The folder that will hold the file must take a new file, or the values
// chosen would be lost at the end; say so before the dialog opens.
void CheckWritableFolder(const std::string& path) {
  // "a.settings" gives ".", "/a.settings" gives "/", and "conf/a.settings" gives "conf". The root
  // needs its own case, because cutting at position 0 would leave an empty name.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Creating a file and renaming it over the old one need write and search permission on the
  // folder, whatever the old file's own mode is.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw UserError("cannot save settings in '" + folder + "': " + std::strerror(errno), 1);
  }
}

// Runs the setup request; returns the dialog's end code.
int Setup(const SetupOptions& o) {
  // Stays empty when no file was named or the named one does not exist yet. A file that cannot be
  // read as settings throws here, before the dialog opens, and is not overwritten.
  std::optional<EffectSettings> before;
  if (!o.file.empty()) {
    try {
      before = ReadSettingsFile(o.file);
    } catch (const SettingsFileError& e) {
      throw UserError(std::string(e.what()) + "; it was left as it is", 1);
    }
  }
  if (!o.file.empty()) CheckWritableFolder(o.file);
  const std::shared_ptr<Module> module = Module::Load(o.module.empty() ? DefaultModulePath() : o.module);
  // Locals are destroyed in reverse order, so the session goes before the target and the terminal
  // it works with. Keep this order of declarations.
  TerminalDialog terminal;
  RecordingTarget target;
  HostSession session(target);
  RunDialogsThrough(session, terminal);

  // The record carries the file's block, or none when there is no file yet.
  EffectRequest request;
  if (before) request.settings = session.NewSettings(*before);
  const Handle effect = session.BuildEffectRecord(request);
  const int16_t result = session.CallEffect(*module, SEL_SETUP, effect);
  // This one code covers two failures, and terminal.lost() tells them apart.
  if (result == -1) {
    throw UserError(terminal.lost() ? "the terminal closed before the dialog ended; nothing was saved"
                                    : "the module's settings dialog (DIALOG 1000) could not be created",
                    1);
  }

  // The settings handle is the first field of the effect record, so it is read from the start of
  // the block.
  const Handle settings = ReadFar<Handle>(HandleBlock(effect));
  // No block came back, so there is nothing to save. When a file was read, the record carried its
  // block from the start, so a cancel then normally goes on to the comparison below and is
  // reported as unchanged.
  if (settings == kNullFar) {
    // Messages go to standard error because standard output is kept for the options that $(tarvo
    // setup) picks up.
    std::fprintf(stderr, "tarvo setup: %s; nothing was saved\n", result == 1 ? "cancelled" : "closed");
    return result;
  }
  const EffectSettings after = session.ReadSettings(settings);
  if (o.file.empty()) {
    // No file: the values go to standard output as trace options.
    std::printf("--columns %d --rows %d --rate=%d\n", after.horizontal, after.vertical, after.rate);
  } else if (before && Same(*before, after)) {
    std::fprintf(stderr, "tarvo setup: '%s' unchanged (%s)\n", o.file.c_str(), Describe(after).c_str());
  } else {
    try {
      WriteSettingsFile(o.file, after);
    } catch (const SettingsFileError& e) {
      // The message repeats the values, so that a failed write does not lose what was chosen in
      // the dialog.
      throw UserError(std::string(e.what()) + "; the values chosen were " + Describe(after), 1);
    }
    std::fprintf(stderr, "tarvo setup: saved '%s' (%s)\n", o.file.c_str(), Describe(after).c_str());
  }
  return result;
}

}  // namespace

// Reads a settings file for commands that only use one. Setup accepts a missing file, but here it
// is an error, and the caller gets only values that passed the range check.
EffectSettings SettingsOption(const std::string& path) {
  std::optional<EffectSettings> settings;
  try {
    settings = ReadSettingsFile(path);
  } catch (const SettingsFileError& e) {
    throw UserError(std::string("--settings: ") + e.what(), 1);
  }
  if (!settings) {
    throw UserError("--settings: '" + path + "' does not exist ('tarvo setup " + path + "' creates it)", 1);
  }
  // The module takes what the dialog could have stored, nothing else: a
  // block of 32767 x 32767 tiles would cost gigabytes.
  if (const std::optional<std::string> wrong = SettingOutOfRange(*settings)) {
    // Setup reads the file without this test, so the command named in the message can open the
    // values and correct them.
    throw UserError("--settings: '" + path + "' holds " + *wrong + " ('tarvo setup " + path + "' corrects it)", 1);
  }
  return *settings;
}

void AddSetupCommand(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned.
  auto o = std::make_shared<SetupOptions>();
  auto* setup = app.add_subcommand(
      "setup", "Show the module's settings dialog on the terminal and keep the settings in a file.");
  setup->add_option("SETTINGS_FILE", o->file,
                    "the settings file: six bytes, the block as the module keeps it (columns, rows and rate, "
                    "16-bit little-endian); created when you confirm")
      ->type_name("FILE");
  setup->add_option("--module", o->module, "the module file (default: the one beside this command)")->type_name("FILE");
  setup->footer(
      "The dialog shows the file's settings, or 4 columns, 3 rows and rate 100 when the\n"
      "file does not exist yet. Keys: Tab and Shift-Tab move between the fields and the\n"
      "buttons; type to replace a field's text, Backspace, Delete, Left, Right, Home and\n"
      "End edit it; Enter presses the focused button and means OK anywhere else; Space\n"
      "presses a button; Esc closes the window as its system menu's Close does, saving\n"
      "nothing. Columns and rows take 1 to 32, the rate -500 to 500 percent; OK with a\n"
      "value outside its range beeps and writes the nearer bound into the field, and\n"
      "the dialog stays open.\n"
      "\nThe file is written (a new file, then renamed over the old) only when OK\n"
      "created or changed the settings. Without SETTINGS_FILE nothing is saved and the\n"
      "values confirmed are printed as options of 'tarvo trace'.\n"
      "\nExit status: 0 after OK or Esc (the dialog's end codes), 1 after Cancel, when\n"
      "the settings cannot be kept, or on an error; a file that is not six bytes long,\n"
      "or not a regular file, is refused and left as it is. A file holding values\n"
      "outside the ranges (which render, still and trace refuse) opens showing them:\n"
      "each OK corrects the first one still outside, and once none is, OK saves.\n"
      "\nExamples:\n"
      "  tarvo setup tarvo.settings                   edit, or create, tarvo.settings\n"
      "  tarvo trace --settings tarvo.settings        render with what was saved\n"
      "  tarvo trace $(tarvo setup)                   choose, then render, saving nothing\n");
  setup->callback([o] {
    const int code = Setup(*o);
    // The end code is the exit status; everything the request used is
    // released by now.
    if (code != 0) {
      std::fflush(stdout);
      // std::exit runs no destructors of locals, so it is called here and not inside Setup, whose
      // session and terminal are gone by now. A zero code returns to the parser normally.
      std::exit(code);
    }
  });
}
