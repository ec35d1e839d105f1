// The dialog manager: creates a dialog from a module's DIALOG resource,
// runs it modally until EndDialog, and offers the dialog calls a dialog
// procedure makes.
//
// A modal dialog waits for its user through a DialogFrontEnd: a person at a
// terminal, or a script in a test. The manager does what the old platform's
// dialog manager did with the keys it got:
//   Tab, Shift-Tab  the focus moves to the next (previous) control that has
//                   WS_TABSTOP, is visible and not disabled, in template
//                   order, wrapping; a field that asks for it (DLGC_HASSETSEL)
//                   gets its whole text selected
//   Enter           presses the focused push button; elsewhere it is the
//                   command of the dialog's default button: the first
//                   BS_DEFPUSHBUTTON, or IDOK when there is none
//   other keys and characters go to the focused control (WM_KEYDOWN,
//                   WM_CHAR; Backspace is both)
// A pressed button moves the focus to itself and sends WM_COMMAND (its id,
// BN_CLICKED) to the dialog. The system menu's Close sends WM_SYSCOMMAND
// SC_CLOSE, which the platform turns into WM_CLOSE with wParam and lParam 0.
// A dialog that leaves WM_CLOSE unhandled is sent IDCANCEL afterwards, unless
// it has ended by then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dialog_template.h"
#include "platform/proc_value.h"
#include "platform/window_manager.h"

constexpr int16_t IDOK = 1;
constexpr int16_t IDCANCEL = 2;

// The dialog-procedure form: non-zero when the procedure handled the
// message (for WM_INITDIALOG: the platform is to focus the first tab stop).
using DialogProc = int16_t(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// What a user does next.
struct DialogInput {
  enum class Kind {
    Character,  // code: the character typed
    Key,        // code: the virtual key (VK_TAB, VK_RETURN, VK_LEFT, ...)
    Press,      // code: the id of the button pressed
    Close,      // the system menu's Close
    Abandon,    // the user is gone (the terminal closed): the dialog ends with -1
  };
  Kind kind;
  uint16_t code = 0;
  bool shift = false;  // with Key: Shift held (Shift-Tab)
};

class DialogFrontEnd {
 public:
  virtual ~DialogFrontEnd() = default;
  // The dialog has been initialised and is about to be shown.
  virtual void Opened(HWND /*dialog*/) {}
  // Shows the dialog as it stands and waits for what the user does next.
  virtual DialogInput NextInput(HWND dialog) = 0;
  // MessageBeep while the dialog runs.
  virtual void Beep(UINT type) = 0;
  // The dialog has ended with this code; its windows still exist.
  virtual void Closed(HWND /*dialog*/, int16_t /*result*/) {}
};

// Runs the dialog of template templateId (DIALOG resource) in the module
// whose instance handle this is, owned by owner, with the dialog procedure
// (a proc value of DialogProc) and param, which WM_INITDIALOG carries as
// lParam. Returns the code given to EndDialog, or -1 when the dialog cannot
// be created (no such module or template, a control of an unknown class) or
// its user is gone. A damaged template is a Fault.
int16_t DialogBoxParam(HINSTANCE instance, uint16_t templateId, HWND owner, ProcValue dialogProc, LPARAM param,
                       DialogFrontEnd& frontEnd);
int16_t DialogBoxIndirectParam(const DialogTemplate& dialog, HWND owner, ProcValue dialogProc, LPARAM param,
                               DialogFrontEnd& frontEnd);

// Base units: the template font's average character width and height in
// pixels. A dialog unit is a quarter of the width across and an eighth of
// the height down. The platform's 8-point Helv measures 6 x 13 pixels on its
// 96-dpi screen; other point sizes scale from it, rounded to the nearest
// pixel; a template without DS_SETFONT uses the system font, 8 x 16.
struct BaseUnits {
  int16_t x;
  int16_t y;
};
BaseUnits DialogBaseUnits(const DialogTemplate& dialog);
// The base units of a running dialog ({0, 0} for a window that is not
// one): front ends that draw in character cells make one cell of them.
BaseUnits RunningDialogBaseUnits(HWND dialog);
// Dialog units to pixels: units x base / 4 across, / 8 down, rounded to
// the nearest pixel, halves away from zero.
int16_t DialogUnitsToPixelsX(int16_t units, BaseUnits base);
int16_t DialogUnitsToPixelsY(int16_t units, BaseUnits base);

// Ends the dialog once the message in hand is handled: the modal loop
// returns result. 0 for a window that is not a running dialog.
BOOL EndDialog(HWND dialog, int16_t result);
// The dialog's control with this id (compared as 16 bits), or 0.
HWND GetDlgItem(HWND dialog, int16_t id);
LRESULT SendDlgItemMessage(HWND dialog, int16_t id, UINT message, WPARAM wParam, LPARAM lParam);
// The next (or previous) tab stop after control, wrapping; with a control
// that is not the dialog's, the first (or last). 0 when there is none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);

// GetDlgItemInt reads the control's whole text and converts it into a
// 16-bit value:
//   1. leading blanks (spaces and tabs) are skipped;
//   2. with isSigned, one '-' may follow; no '+' is accepted;
//   3. then one or more decimal digits (leading zeros allowed), then
//      nothing but blanks;
//   4. the number must lie in 0..65535 (unsigned) or -32768..32767 (signed).
// A text that passes gives its value (a signed one as its 16-bit pattern)
// and 1 in the 16-bit flag at translated; any other text, the empty one
// included, gives 0 and 0 in the flag. translated may be null.
UINT GetDlgItemInt(HWND dialog, int16_t id, FarPtr translated, BOOL isSigned);
// Sets the control's text to the value in decimal: as a signed 16-bit value
// with isSigned (65535 shows as -1), else unsigned.
void SetDlgItemInt(HWND dialog, int16_t id, UINT value, BOOL isSigned);
// The conversions of the two calls above.
std::optional<uint16_t> ConvertDialogInt(const std::string& text, bool isSigned);
std::string FormatDialogInt(UINT value, bool isSigned);

// The beep: handed to the front end of the dialog running on this thread;
// with no dialog running it does nothing.
void MessageBeep(UINT type);

// Sends WM_COMMAND (the control's id, the control and code) to the
// control's parent, as a control tells its dialog what happened.
void NotifyParent(HWND control, UINT code);
