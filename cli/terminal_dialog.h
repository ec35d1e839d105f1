// A person at a terminal as the user of a modal dialog, through ncurses.
//
// The dialog is drawn at its template layout, one character cell for each
// base unit of its font (4 x 8 dialog units), in a frame with its caption,
// placed where the dialog window stands on the platform's screen, scaled to
// the terminal. Keys: Tab and Shift-Tab move between the controls, typing
// and Backspace, Delete, Left, Right, Home and End edit a field, Enter or
// Space presses the focused button (Enter elsewhere is OK), Esc is the
// system menu's Close. A beep rings the terminal's bell and flashes the
// dialog.
//
// The terminal is the process's controlling terminal (/dev/tty), so the
// dialog works with standard input and output redirected.
//
// ncurses installs its own handlers only for signals left at their
// defaults: with an InterruptWatch alive while the dialog runs, a signal
// ends the dialog (as a lost terminal does) and the terminal is restored
// as the dialog closes, instead of ncurses exiting from inside its handler.
#pragma once

#include <cstdio>
#include <string>

#include "platform/dialog_manager.h"

struct screen;  // ncurses' SCREEN

class TerminalDialog : public DialogFrontEnd {
 public:
  // Opens the terminal; a UserError when the process has none.
  TerminalDialog();
  ~TerminalDialog() override;
  TerminalDialog(const TerminalDialog&) = delete;
  TerminalDialog& operator=(const TerminalDialog&) = delete;

  void Opened(HWND dialog) override;
  DialogInput NextInput(HWND dialog) override;
  void Beep(UINT type) override;
  void Closed(HWND dialog, int16_t result) override;

  // The terminal closed while the dialog was open.
  bool lost() const { return lost_; }

 private:
  void Draw(HWND dialog, bool inverted);
  void End();

  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  screen* screen_ = nullptr;
  bool flash_ = false;
  bool lost_ = false;
};
