/*
 * Draws a modal dialog in character cells on the controlling terminal and turns key presses into
 * dialog inputs. The constructor opens the two streams, Opened starts curses on them, and Closed
 * or the destructor ends it; a non-null screen_ marks curses as running. NextInput repaints the
 * whole dialog from the controls' present state before it reads a key, so no change has to be
 * announced to this class. Beep leaves a flag that the next NextInput turns into a visible flash.
 */
#include "cli/terminal_dialog.h"

#include <curses.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"

namespace {

// Pixels to cells, rounded to the nearest cell.
int Cells(int pixels, int unit) { return unit > 0 ? (pixels * 2 + unit) / (2 * unit) : 0; }

// The text is cut or filled with blanks to exactly width cells, so the current attribute covers
// the whole run: "ab" in 5 cells is written with three blanks after it. Widths of zero or less
// draw nothing, which also keeps the cast to size_t from wrapping.
void Put(int row, int col, const std::string& text, int width) {
  if (width <= 0) return;
  std::string shown = text.substr(0, static_cast<size_t>(width));
  shown.resize(static_cast<size_t>(width), ' ');
  mvaddnstr(row, col, shown.c_str(), width);
}

// Text aligned in width cells: SS_RIGHT, SS_CENTER or left.
std::string Aligned(const std::string& text, int width, uint32_t style) {
  // Text longer than the width gets no padding, and Put later cuts its right end.
  const int pad = std::max(0, width - static_cast<int>(text.size()));
  const uint32_t align = style & 0x3;
  // The alignment is a value in the low two bits, not a set of flags, so it is masked and
  // compared. Four characters in 10 cells leave a pad of 6: 6 blanks on the left for right, 3 for
  // centred, 0 for left.
  const int left = align == SS_RIGHT ? pad : align == SS_CENTER ? pad / 2 : 0;
  return std::string(static_cast<size_t>(left), ' ') + text;
}

}  // namespace

TerminalDialog::TerminalDialog() {
  in_ = std::fopen("/dev/tty", "r");
  // The second open is tried only after the first succeeded, so errno still belongs to the call
  // that failed.
  out_ = in_ != nullptr ? std::fopen("/dev/tty", "w") : nullptr;
  if (in_ == nullptr || out_ == nullptr) {
    // The reason is copied before fclose, which may change errno. in_ is closed by hand because a
    // destructor does not run for an object whose constructor throws.
    const std::string reason = std::strerror(errno);
    if (in_ != nullptr) std::fclose(in_);
    throw UserError("tarvo setup shows its dialog on a terminal, and this process has none (/dev/tty: " + reason +
                        ")",
                    1);
  }
}

TerminalDialog::~TerminalDialog() {
  // Curses must end while its streams are open, since restoring the terminal writes to out_. This
  // also covers a dialog left by an exception, without Closed.
  End();
  std::fclose(in_);
  std::fclose(out_);
}

void TerminalDialog::Opened(HWND /*dialog*/) {
  // newterm takes the streams to use and returns null on failure, where initscr would use standard
  // input and output and exit the process.
  screen_ = newterm(nullptr, out_, in_);
  if (screen_ == nullptr) {
    const char* term = std::getenv("TERM");
    throw UserError(std::string("cannot drive the terminal (TERM=") + (term ? term : "unset") +
                        "); set TERM to your terminal's type",
                    1);
  }
  set_term(screen_);
  // These modes deliver keys at once instead of by the line, keep typed characters from being
  // echoed over the drawing, leave Enter as a carriage return, and turn the escape sequences of
  // arrow and editing keys into KEY_ codes.
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Arrow keys also begin with the Esc byte, so curses waits after it to see whether more follows.
  // 25 ms keeps a lone Esc prompt.
  set_escdelay(25);
}

// Safe to repeat: Closed and the destructor both call it, and the null screen_ turns the second
// call into a no-op.
void TerminalDialog::End() {
  if (screen_ == nullptr) return;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
}

void TerminalDialog::Closed(HWND /*dialog*/, int16_t /*result*/) { End(); }

void TerminalDialog::Beep(UINT /*type*/) {
  beep();
  flash_ = true;  // shown at the next drawing
}

void TerminalDialog::Draw(HWND dialog, bool inverted) {
  erase();
  const BaseUnits base = RunningDialogBaseUnits(dialog);
  const RECT window = ScreenRect(dialog);
  const RECT client = ClientScreenRect(dialog);
  const int width = Cells(client.right - client.left, base.x);
  const int height = Cells(client.bottom - client.top, base.y);
  // The frame: border, caption bar, client area, border.
  const int boxWidth = width + 2;
  // The three extra rows are the top border, the caption and the bottom border, which is why the
  // client area starts at top + 2.
  const int boxHeight = height + 3;
  const int screenWidth = std::max<int>(1, GetSystemMetrics(SM_CXSCREEN));
  const int screenHeight = std::max<int>(1, GetSystemMetrics(SM_CYSCREEN));
  // Scales the window's place to the terminal, then pushes the box back inside. A window at x 320
  // of 1280 falls on column 20 of 80, but a box 70 wide is moved to column 10. The inner max keeps
  // clamp's upper bound from dropping below 0 when the box is wider than the terminal.
  const int left = std::clamp(window.left * COLS / screenWidth, 0, std::max(0, COLS - boxWidth));
  // One more row is held back below the box for the help line.
  const int top = std::clamp(window.top * LINES / screenHeight, 0, std::max(0, LINES - boxHeight - 1));

  const chtype frame = inverted ? A_REVERSE : A_NORMAL;
  attrset(frame);
  for (int row = 0; row < boxHeight; ++row) Put(top + row, left, "", boxWidth);
  mvaddch(top, left, ACS_ULCORNER | frame);
  mvhline(top, left + 1, ACS_HLINE | frame, boxWidth - 2);
  mvaddch(top, left + boxWidth - 1, ACS_URCORNER | frame);
  mvvline(top + 1, left, ACS_VLINE | frame, boxHeight - 2);
  mvvline(top + 1, left + boxWidth - 1, ACS_VLINE | frame, boxHeight - 2);
  mvaddch(top + boxHeight - 1, left, ACS_LLCORNER | frame);
  mvhline(top + boxHeight - 1, left + 1, ACS_HLINE | frame, boxWidth - 2);
  mvaddch(top + boxHeight - 1, left + boxWidth - 1, ACS_LRCORNER | frame);
  attrset(inverted ? A_NORMAL : A_REVERSE);
  const std::string caption = WindowText(dialog);
  Put(top + 1, left + 1, "[-]" + Aligned(caption, width - 3, SS_CENTER), width);
  attrset(frame);

  const int originRow = top + 2;
  const int originCol = left + 1;
  const HWND focus = GetFocus();
  int cursorRow = -1, cursorCol = -1;
  for (HWND control : ChildWindows(dialog)) {
    const uint32_t style = WindowStyle(control);
    if (!(style & WS_VISIBLE)) continue;
    const RECT r = ScreenRect(control);
    const int row = originRow + Cells(r.top - client.top, base.y);
    const int col = originCol + Cells(r.left - client.left, base.x);
    // A control reaching past the client area is cut at its right edge, so it cannot overwrite the
    // border.
    const int cells = std::min(Cells(r.right - r.left, base.x), originCol + width - col);
    if (row >= originRow + height || cells <= 0) continue;
    const std::string text = WindowText(control);
    const bool focused = control == focus;
    // The control's own answer to WM_GETDLGCODE decides how it is drawn: as a button, as an edit
    // field, or otherwise as plain text.
    const LRESULT code = SendMessage(control, WM_GETDLGCODE, 0, 0);
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
      attrset(focused ? (A_REVERSE | A_BOLD) : frame);
      // In 10 cells, Put fills 9 with the opening bracket and the text centred in 8, and the
      // closing bracket takes the tenth.
      Put(row, col, "[" + Aligned(text, cells - 2, SS_CENTER), cells - 1);
      mvaddch(row, col + cells - 1, ']');
      attrset(frame);
    } else if (code & DLGC_HASSETSEL) {
      // A field: its text between brackets, scrolled to show the caret,
      // the selection in reverse video.
      const auto selection = static_cast<uint32_t>(SendMessage(control, EM_GETSEL, 0, 0));
      // EM_GETSEL packs the start into the low word and the end into the high word. The caret is
      // taken to stand at the end of the selection.
      const int start = LowWord(selection), end = HighWord(selection);
      const int inner = std::max(1, cells - 2);
      const int caret = end;
      // Scrolls just far enough to keep the caret in view: with 8 inner cells and the caret at 10,
      // drawing starts at character 3 and the caret lands in cell 7, the last one.
      const int scroll = std::max(0, caret - inner + 1);
      mvaddch(row, col, '[');
      for (int i = 0; i < inner; ++i) {
        const int at = scroll + i;
        const char c = at < static_cast<int>(text.size()) ? text[static_cast<size_t>(at)] : ' ';
        const bool selected = focused && at >= start && at < end;
        // Through unsigned char, a byte above 0x7F stays a character; sign extension would set
        // attribute bits of the chtype.
        mvaddch(row, col + 1 + i, static_cast<chtype>(static_cast<unsigned char>(c)) | (selected ? A_REVERSE : frame));
      }
      mvaddch(row, col + 1 + inner, ']');
      if (focused) {
        cursorRow = row;
        cursorCol = col + 1 + (caret - scroll);
      }
    } else {
      Put(row, col, Aligned(text, cells, style), cells);
    }
  }
  attrset(A_NORMAL);
  const int helpRow = std::min(LINES - 1, top + boxHeight);
  Put(helpRow, 0, " Tab/Shift-Tab: next/previous  Enter: press, or OK  Esc: close", COLS);
  if (cursorRow >= 0) {
    curs_set(1);
    move(cursorRow, cursorCol);
  } else {
    curs_set(0);
    move(helpRow, 0);
  }
  refresh();
}

DialogInput TerminalDialog::NextInput(HWND dialog) {
  // The inverted picture stays for 150 ms, and the first Draw of the loop below puts the normal
  // one back.
  if (flash_) {
    // The beep's visible half: the dialog in reverse video for a moment.
    flash_ = false;
    Draw(dialog, true);
    flash();
    napms(150);
  }
  for (;;) {
    Draw(dialog, false);
    // Cleared so that an EINTR seen after getch comes from this read and not from an earlier call.
    errno = 0;
    const int key = getch();
    switch (key) {
      case ERR:
        // A caught signal (see InterruptWatch) ends the dialog like a lost
        // terminal; the caller says which it was.
        if (InterruptWatch::Caught() != 0) return {DialogInput::Kind::Abandon};
        // A signal the watch did not record only interrupted the read, so the dialog is redrawn
        // and waits again.
        if (errno == EINTR) continue;
        lost_ = true;
        return {DialogInput::Kind::Abandon};
      case KEY_RESIZE:
        // Going round the loop is enough: Draw places everything from the new COLS and LINES.
        continue;
      case '\t':
        return {DialogInput::Kind::Key, VK_TAB};
      case KEY_BTAB:
        return {DialogInput::Kind::Key, VK_TAB, true};
      case '\r':
      case '\n':
      case KEY_ENTER:
        return {DialogInput::Kind::Key, VK_RETURN};
      case 27:
        return {DialogInput::Kind::Close};
      case KEY_BACKSPACE:
      case 127:
      case 8:
        return {DialogInput::Kind::Key, VK_BACK};
      case KEY_DC:
        return {DialogInput::Kind::Key, VK_DELETE};
      case KEY_LEFT:
        return {DialogInput::Kind::Key, VK_LEFT};
      case KEY_RIGHT:
        return {DialogInput::Kind::Key, VK_RIGHT};
      case KEY_HOME:
        return {DialogInput::Kind::Key, VK_HOME};
      case KEY_END:
        return {DialogInput::Kind::Key, VK_END};
      default:
        // Printable ASCII, the space included, goes on as a character; it is left to the dialog
        // whether that types or presses a button.
        if (key >= 0x20 && key < 0x7F) return {DialogInput::Kind::Character, static_cast<uint16_t>(key)};
        continue;  // keys the dialog has no use for
    }
  }
}
