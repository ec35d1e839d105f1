// The module's settings dialog for a front end that cannot wait inside the
// dialog manager's modal loop: a page in a browser gets one event at a time
// and must return to its own loop after each.
//
// The session keeps what the user did so far. After each new input it runs
// the setup request again from the start: the real dialog manager creates
// the dialog from the module's template, the module's dialog procedure
// initialises it, and a front end hands it the recorded inputs in order.
// When they run out the front end takes a picture of the dialog (every
// control's text, style, focus and selection) and abandons it, so the
// request ends without storing anything. The dialog procedure and the
// dialog manager are deterministic, so each run reaches the same state as
// one long modal run would, and the beeps of the newest input are the ones
// beyond the previous run's count.
//
// Once an input ends the dialog (OK with values in range, Cancel, Close),
// the session holds the end code and the record's settings block, and takes
// no more input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/records.h"
#include "platform/dialog_manager.h"
#include "platform/module_loader.h"

struct DialogStep {
  enum class Kind {
    Character,  // code: the character typed
    Key,        // code: the virtual key; shift: Shift held
    Press,      // code: the id of the button pressed (a click)
    Close,      // the system menu's Close (the caption's close box, Esc)
    Focus,      // code: the id of the control clicked into
    Select,     // start, end: the focused field's selection (a mouse drag)
  };
  Kind kind;
  uint16_t code = 0;
  bool shift = false;
  uint16_t start = 0, end = 0;
};

class DialogSession {
 public:
  // settings: the record's block, or none (the dialog shows 4, 3 and 100).
  DialogSession(std::shared_ptr<Module> module, std::optional<EffectSettings> settings);

  // One more input. Throws std::logic_error once the dialog has ended.
  void Send(const DialogStep& step);

  // The dialog as JSON: the template's header (caption, place and size in
  // dialog units, font), its controls (class, id, rectangle in dialog
  // units, text, style, what the dialog code says they are, focus,
  // selection), the beeps of the last input, and once ended the end code
  // and the settings block.
  const std::string& StateJson() const { return state_; }

  bool ended() const { return ended_; }
  int16_t result() const { return result_; }
  // The record's settings block after the dialog ended, if it has one.
  const std::optional<EffectSettings>& settings() const { return settings_; }
  int beeps() const { return beeps_; }

 private:
  void Run();

  std::shared_ptr<Module> module_;
  std::optional<EffectSettings> initial_;
  std::vector<DialogStep> steps_;
  int beepsSoFar_ = 0;
  int beeps_ = 0;
  bool ended_ = false;
  int16_t result_ = -1;
  std::optional<EffectSettings> settings_;
  std::string state_;
};
