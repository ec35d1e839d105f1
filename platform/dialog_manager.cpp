/*
 * Runs modal dialogs by building the windows from a parsed template and then feeding them user
 * input until something marks the dialog as ended. The dialogs running on a thread form a stack,
 * where the window procedure and EndDialog find theirs by window handle. The loop delivers posted
 * messages before it asks the front end for more input, and HandleInput turns that input into
 * messages, focus changes or an immediate end. EndDialog only records a flag and a result, so the
 * windows live on until the loop sees the flag and DialogRun cleans up.
 */
#include "platform/dialog_manager.h"

#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/module_format.h"
#include "platform/module_loader.h"
#include "platform/standard_controls.h"

namespace {

// The platform's dialog class: the one a template without a class name gets.
constexpr char kDialogClass[] = "#32770";

// A message kept back until the one in hand has returned. It names no window because the queue
// holding it belongs to one dialog.
struct PostedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// A dialog running on this thread.
struct ActiveDialog {
  HWND window = 0;
  ProcValue proc = 0;
  DialogFrontEnd* frontEnd = nullptr;
  BaseUnits base{0, 0};
  // Once set, the modal loop stops before its next message or input; the message in hand still
  // runs to its end.
  bool ended = false;
  int16_t result = 0;
  std::deque<PostedMessage> posted;
};

// Innermost dialog last. The pointers lead to state inside DialogRun objects on the call stack, so
// an entry must be popped before its DialogRun goes away.
thread_local std::vector<ActiveDialog*> t_dialogs;

ActiveDialog* FindDialog(HWND window) {
  for (ActiveDialog* d : t_dialogs) {
    if (d->window == window) return d;
  }
  return nullptr;
}

// The dialog class's procedure: the dialog procedure first, then the
// platform's handling of what it left.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ActiveDialog* d = FindDialog(window);
  // There is no entry before the window has been created, nor after DialogRun has popped it.
  // Messages at those times, such as those of the window's destruction, bypass the dialog
  // procedure.
  if (d != nullptr) {
    const int16_t handled = ResolveProcValue<DialogProc>(d->proc)(window, message, wParam, lParam);
    // Zero is a real answer to WM_INITDIALOG (leave the focus alone), so it must not fall through
    // to the default handling as an unhandled message would.
    if (message == WM_INITDIALOG) return handled;
    if (handled != 0) return handled;
  }
  if (message == WM_CLOSE) {
    d = FindDialog(window);  // the procedure may have ended it
    if (d != nullptr && !d->ended) {
      const HWND cancel = GetDlgItem(window, IDCANCEL);
      // Queued rather than sent, so WM_CLOSE returns before the procedure sees the command. The
      // control handle is 0 when the dialog has no cancel button.
      d->posted.push_back({WM_COMMAND, static_cast<WPARAM>(IDCANCEL), MakeLong(cancel, BN_CLICKED)});
    }
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

void RegisterClasses() {
  RegisterStandardControls();
  RegisterWindowClass(kDialogClass, DialogWindowProc);
}

// Half the denominator is added with the product's sign before the truncating division, so halves
// move away from zero: 5 x 6 / 4 gives (30 + 2) / 4 = 8, and -5 gives -8. The denominator must be
// positive.
int16_t MulDivRound(int32_t value, int32_t numerator, int32_t denominator) {
  const int32_t product = value * numerator;
  const int32_t half = denominator / 2;
  const int32_t rounded = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int16_t>(rounded);
}

// Focus on a control, its whole text selected when it asks for that.
void FocusControl(HWND control) {
  if (control == 0) return;
  SetFocus(control);
  if (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessage(control, EM_SETSEL, 0, MakeLong(0, 0x7FFF));
}

// Only direct children count; a control nested inside another control is not the dialog's.
bool IsChildOf(HWND control, HWND dialog) { return control != 0 && GetParent(control) == dialog; }

// Asks the control itself instead of comparing class names, so a control of another class counts
// too if it answers with either button bit.
bool IsPushButton(HWND control) {
  return (SendMessage(control, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The focus moves before the command goes out, so the handler already finds it on the button. The
// handler has run, and may have ended the dialog, when this returns.
void PressButton(HWND dialog, HWND button) {
  SetFocus(button);
  SendMessage(dialog, WM_COMMAND, GetDlgCtrlID(button), MakeLong(button, BN_CLICKED));
}

void HandleInput(ActiveDialog& d, const DialogInput& input) {
  const HWND dialog = d.window;
  // A focus outside this dialog counts as none. Tab then starts from the first or last stop, Enter
  // goes to the default button, and other keys are dropped.
  const HWND focus = IsChildOf(GetFocus(), dialog) ? GetFocus() : 0;
  switch (input.kind) {
    case DialogInput::Kind::Key:
      if (input.code == VK_TAB) {
        FocusControl(GetNextDlgTabItem(dialog, focus, input.shift));
      } else if (input.code == VK_RETURN) {
        if (focus != 0 && IsPushButton(focus)) {
          PressButton(dialog, focus);
          break;
        }
        // Unlike a press, this path leaves the focus where it is. IDOK is sent even if no control
        // has that id, with a control handle of 0.
        int16_t id = IDOK;
        for (HWND child : ChildWindows(dialog)) {
          if (IsPushButton(child) && (SendMessage(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)) {
            id = static_cast<int16_t>(GetDlgCtrlID(child));
            break;
          }
        }
        const HWND button = GetDlgItem(dialog, id);
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), MakeLong(button, BN_CLICKED));
      } else if (focus != 0) {
        SendMessage(focus, WM_KEYDOWN, input.code, 0);
        // Backspace also types its character, as the old platform's
        // keyboard translation made it.
        if (input.code == VK_BACK) SendMessage(focus, WM_CHAR, VK_BACK, 0);
      }
      break;
    case DialogInput::Kind::Character:
      if (focus != 0) SendMessage(focus, WM_CHAR, input.code, 0);
      break;
    case DialogInput::Kind::Press: {
      const HWND button = GetDlgItem(dialog, static_cast<int16_t>(input.code));
      const uint32_t style = WindowStyle(button);
      // The front end may name any id, so a press on a control that is missing, hidden, disabled
      // or no push button is dropped.
      if (button != 0 && IsPushButton(button) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
        PressButton(dialog, button);
      }
      break;
    }
    case DialogInput::Kind::Close:
      SendMessage(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case DialogInput::Kind::Abandon:
      // No message is sent, so the dialog procedure has no chance to refuse. The result equals
      // that of a dialog that could not be created.
      d.ended = true;
      d.result = -1;
      break;
  }
}

// Everything a running dialog holds, released however the loop ends.
struct DialogRun {
  ActiveDialog state;
  // Read when the object is constructed, so a DialogRun must exist before the dialog's window
  // does.
  HWND previousFocus = GetFocus();
  ~DialogRun() {
    // If creation failed before the push, the top entry is an outer dialog's and must stay.
    // Popping comes before the destruction so that the dialog procedure no longer gets messages
    // for a dying window.
    if (!t_dialogs.empty() && t_dialogs.back() == &state) t_dialogs.pop_back();
    DestroyWindow(state.window);
    // The dialog's handlers may have destroyed the window that had the focus, so the handle is
    // checked first.
    if (previousFocus != 0 && IsWindowOf(previousFocus)) SetFocus(previousFocus);
  }
};

}  // namespace

BaseUnits DialogBaseUnits(const DialogTemplate& dialog) {
  // With a font, 8 points give 6 x 13. At 10 points the width is (60 + 4) / 8 = 8 and the height
  // (130 + 4) / 8 = 16.
  if (!(dialog.style & DS_SETFONT)) return {8, 16};
  return {MulDivRound(6, dialog.pointSize, 8), MulDivRound(13, dialog.pointSize, 8)};
}

BaseUnits RunningDialogBaseUnits(HWND dialog) {
  const ActiveDialog* d = FindDialog(dialog);
  return d != nullptr ? d->base : BaseUnits{0, 0};
}

// With a base width of 6, 50 units become (300 + 2) / 4 = 75 pixels.
int16_t DialogUnitsToPixelsX(int16_t units, BaseUnits base) { return MulDivRound(units, base.x, 4); }
int16_t DialogUnitsToPixelsY(int16_t units, BaseUnits base) { return MulDivRound(units, base.y, 8); }

int16_t DialogBoxParam(HINSTANCE instance, uint16_t templateId, HWND owner, ProcValue dialogProc, LPARAM param,
                       DialogFrontEnd& frontEnd) {
  // Holding this pointer until the dialog returns keeps the module object alive through the whole
  // modal loop.
  const std::shared_ptr<Module> module = Module::FromInstance(instance);
  if (!module) return -1;
  const std::optional<ModuleResource> resource = module->FindResource(module_format::kTypeDialog, templateId);
  if (!resource) return -1;
  return DialogBoxIndirectParam(ParseDialogTemplate(module->LoadResource(*resource)), owner, dialogProc, param,
                                frontEnd);
}

int16_t DialogBoxIndirectParam(const DialogTemplate& t, HWND owner, ProcValue dialogProc, LPARAM param,
                               DialogFrontEnd& frontEnd) {
  RegisterClasses();
  const BaseUnits base = DialogBaseUnits(t);

  // The window: the template's position and client size, with its frame
  // and caption around the client area.
  RECT inset{0, 0, 0, 0};
  // WS_CAPTION consists of the WS_BORDER and WS_DLGFRAME bits, so it is compared as a whole:
  // WS_DLGFRAME alone means a dialog frame, both bits together a caption.
  if ((t.style & DS_MODALFRAME) || (t.style & WS_CAPTION) == WS_DLGFRAME) {
    inset = {GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME), GetSystemMetrics(SM_CXDLGFRAME),
             GetSystemMetrics(SM_CYDLGFRAME)};
  } else if (t.style & WS_BORDER) {
    inset = {GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER), GetSystemMetrics(SM_CXBORDER),
             GetSystemMetrics(SM_CYBORDER)};
  }
  if ((t.style & WS_CAPTION) == WS_CAPTION) inset.top = static_cast<int16_t>(inset.top + GetSystemMetrics(SM_CYCAPTION));
  const int16_t left = DialogUnitsToPixelsX(t.x, base);
  const int16_t top = DialogUnitsToPixelsY(t.y, base);
  // The template's position is the outer corner, but its size is the client area, so the frame is
  // added to width and height only. At base width 8, 100 units make 200 pixels plus the left and
  // right insets.
  const RECT rect{left, top,
                  static_cast<int16_t>(left + DialogUnitsToPixelsX(t.width, base) + inset.left + inset.right),
                  static_cast<int16_t>(top + DialogUnitsToPixelsY(t.height, base) + inset.top + inset.bottom)};
  // Declared before the window is created, so that each early return and each exception from here
  // on also runs the cleanup.
  DialogRun run;
  run.state.proc = dialogProc;
  run.state.frontEnd = &frontEnd;
  run.state.base = base;
  // WS_VISIBLE is masked out so that creation does not show a dialog that has no controls yet.
  run.state.window = CreateWindowOf(t.className.empty() ? kDialogClass : t.className, t.caption,
                                    t.style & ~WS_VISIBLE, rect, inset, 0, owner, 0, param);
  if (run.state.window == 0) return -1;
  // From here on FindDialog knows the window, so messages sent to it while its controls are being
  // created reach the dialog procedure before WM_INITDIALOG does.
  t_dialogs.push_back(&run.state);
  const HWND dialog = run.state.window;

  for (const DialogItemTemplate& item : t.items) {
    const int16_t x = DialogUnitsToPixelsX(item.x, base);
    const int16_t y = DialogUnitsToPixelsY(item.y, base);
    const RECT itemRect{x, y, static_cast<int16_t>(x + DialogUnitsToPixelsX(item.width, base)),
                        static_cast<int16_t>(y + DialogUnitsToPixelsY(item.height, base))};
    const int16_t border = (item.style & WS_BORDER) ? 1 : 0;
    const HWND control = CreateWindowOf(item.className, item.text, item.style, itemRect,
                                        RECT{border, border, border, border}, dialog, 0, item.id, 0);
    // One control that cannot be created abandons the whole dialog.
    if (control == 0) return -1;
  }

  const HWND first = GetNextDlgTabItem(dialog, 0, 0);
  if (SendMessage(dialog, WM_INITDIALOG, first, param) != 0) FocusControl(first);
  // WM_INITDIALOG may already have ended the dialog. Then the front end gets neither Opened nor a
  // request for input, but still Closed.
  if (!run.state.ended) {
    ActivateWindow(dialog);
    frontEnd.Opened(dialog);
  }
  while (!run.state.ended) {
    if (!run.state.posted.empty()) {
      // Copied and removed before sending, because the handler may add to the queue. One message
      // per pass lets the loop test the ended flag after each.
      const PostedMessage m = run.state.posted.front();
      run.state.posted.pop_front();
      SendMessage(dialog, m.message, m.wParam, m.lParam);
      continue;
    }
    HandleInput(run.state, frontEnd.NextInput(dialog));
  }
  frontEnd.Closed(dialog, run.state.result);
  return run.state.result;
}

// A second call before the loop looks again replaces the result. An outer dialog can be ended too,
// but its loop returns only after the inner one has.
BOOL EndDialog(HWND dialog, int16_t result) {
  ActiveDialog* d = FindDialog(dialog);
  if (d == nullptr) return 0;
  d->ended = true;
  d->result = result;
  return 1;
}

HWND GetDlgItem(HWND dialog, int16_t id) {
  for (HWND child : ChildWindows(dialog)) {
    // With duplicate ids the first child wins. The cast lets -1 match a stored 0xFFFF.
    if (GetDlgCtrlID(child) == static_cast<uint16_t>(id)) return child;
  }
  return 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int16_t id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  const std::vector<HWND> children = ChildWindows(dialog);
  auto isStop = [](HWND w) {
    const uint32_t style = WindowStyle(w);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
  };
  const size_t n = children.size();
  // The value n means that control is not among the children.
  size_t start = n;
  for (size_t i = 0; i < n; ++i) {
    if (children[i] == control) start = i;
  }
  // The last of the n steps comes back to control itself, so a lone tab stop is its own successor.
  // Going back from child 0 of 3 gives (0 + 3 - 1) % 3 = 2.
  for (size_t step = 1; step <= n; ++step) {
    size_t i;
    if (start == n) {
      i = previous ? n - step : step - 1;
    } else {
      i = previous ? (start + n - step) % n : (start + step) % n;
    }
    if (isStop(children[i])) return children[i];
  }
  return 0;
}

std::optional<uint16_t> ConvertDialogInt(const std::string& text, bool isSigned) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t at = 0;
  while (at < text.size() && blank(text[at])) ++at;
  bool negative = false;
  if (isSigned && at < text.size() && text[at] == '-') {
    negative = true;
    ++at;
  }
  const size_t digitsStart = at;
  int32_t magnitude = 0;
  // The limit applies to the number without its sign, so -32768 passes while 32768 does not.
  const int32_t limit = isSigned ? (negative ? 32768 : 32767) : 65535;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    // Tested after each digit, so the value never exceeds 65535 before the next multiplication and
    // a long run of digits cannot overflow.
    if (magnitude > limit) return std::nullopt;
  }
  // Catches empty and blank texts and a lone minus sign.
  if (at == digitsStart) return std::nullopt;
  while (at < text.size() && blank(text[at])) ++at;
  if (at != text.size()) return std::nullopt;
  // A signed -12 comes out as 65524, its 16-bit pattern.
  return static_cast<uint16_t>(negative ? -magnitude : magnitude);
}

std::string FormatDialogInt(UINT value, bool isSigned) {
  return isSigned ? std::to_string(static_cast<int16_t>(value)) : std::to_string(value);
}

UINT GetDlgItemInt(HWND dialog, int16_t id, FarPtr translated, BOOL isSigned) {
  const std::optional<uint16_t> value = ConvertDialogInt(WindowText(GetDlgItem(dialog, id)), isSigned != 0);
  // The flag is what tells a typed 0 from a text that did not convert.
  if (translated != kNullFar) WriteFar<BOOL>(translated, value ? 1 : 0);
  return value.value_or(0);
}

void SetDlgItemInt(HWND dialog, int16_t id, UINT value, BOOL isSigned) {
  SetWindowText(GetDlgItem(dialog, id), FormatDialogInt(value, isSigned != 0));
}

void MessageBeep(UINT type) {
  if (!t_dialogs.empty()) t_dialogs.back()->frontEnd->Beep(type);
}

void NotifyParent(HWND control, UINT code) {
  SendMessage(GetParent(control), WM_COMMAND, GetDlgCtrlID(control), MakeLong(control, code));
}
