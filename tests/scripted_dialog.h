// A user who follows a script, for tests: types into the focused field,
// presses Tab, Enter or a button, chooses Close, and between those checks
// what the dialog shows.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/dialog_manager.h"

class ScriptedDialog : public DialogFrontEnd {
 public:
  // Steps, in order. Each returns the script, so steps chain.
  ScriptedDialog& Type(const std::string& text);  // one character after another
  ScriptedDialog& Key(WPARAM key, bool shift = false);
  ScriptedDialog& Tab(int times = 1);
  ScriptedDialog& BackTab();
  ScriptedDialog& Press(int16_t buttonId);
  ScriptedDialog& Close();
  ScriptedDialog& Abandon();
  // Runs check with the dialog as it stands at this point of the script.
  ScriptedDialog& Check(std::function<void(HWND dialog)> check);

  // What the dialog showed.
  int beeps = 0;
  int opened = 0;          // dialogs that opened
  HWND dialog = 0;         // the last one
  RECT openedAt{};         // its window rectangle when it opened
  int16_t endCode = -2;    // the code it ended with

  // The text of the dialog's control id; the id of the focused control
  // (0 when no control of the dialog has the focus).
  static std::string Text(HWND dialog, int16_t id);
  static int16_t FocusId(HWND dialog);

  void Opened(HWND dialog) override;
  // Runs the checks up to the next input and returns it. A script that
  // ends with the dialog still open, or presses a button the dialog does not
  // have, is a Fault.
  DialogInput NextInput(HWND dialog) override;
  void Beep(UINT type) override;
  void Closed(HWND dialog, int16_t result) override;

 private:
  struct Step {
    DialogInput input;
    std::function<void(HWND)> check;  // set for a check step
  };
  std::deque<Step> steps_;
};
