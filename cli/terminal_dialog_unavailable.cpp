// The terminal dialog where there is no terminal library (the WebAssembly
// build): opening it says why tarvo setup cannot run here.
#include "cli/commands.h"
#include "cli/terminal_dialog.h"

TerminalDialog::TerminalDialog() {
  throw UserError("tarvo setup draws its dialog with ncurses, which this build of tarvo (WebAssembly) does not have; "
                  "run a native tarvo setup and give its file to --settings",
                  1);
}
TerminalDialog::~TerminalDialog() = default;
void TerminalDialog::Opened(HWND) {}
DialogInput TerminalDialog::NextInput(HWND) { return {}; }
void TerminalDialog::Beep(UINT) {}
void TerminalDialog::Closed(HWND, int16_t) {}
