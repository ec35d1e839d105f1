// The host's window class "doraz": the one-line text field of which a
// module's dialogs make their number fields.
//
// It keeps the text set by WM_SETTEXT (SetDlgItemInt) and gives it back by
// WM_GETTEXT (GetDlgItemInt), and it behaves as the platform's edit fields
// do for the messages a dialog sends it:
//   EM_SETSEL     lParam: start (low word), end (high word), each clamped to
//                 the text; the caret goes to end. 0, 32767 selects all.
//   EM_GETSEL     the selection, start in the low word, end in the high.
//   EM_LIMITTEXT  wParam: the most characters the user may type (0: 65535).
//                 Text already there is kept; text set by WM_SETTEXT is not
//                 limited.
// For the user: a printable character replaces the selection, or goes in at
// the caret, unless the text would then be longer than the limit (the field
// then tells its dialog EN_MAXTEXT and keeps its text); Backspace and Delete
// remove the selection or one character; Left, Right, Home and End move the
// caret and drop the selection. Each change tells the dialog EN_CHANGE.
// Setting the text puts the caret after it, nothing selected; a Tab into the
// field selects it all (DLGC_HASSETSEL).
#pragma once

constexpr char kNumberFieldClass[] = "doraz";

// Registers the class with the platform; safe to call again.
void RegisterNumberFieldClass();
