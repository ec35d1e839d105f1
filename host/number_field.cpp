/*
 * Implements a one-line text field as a window procedure. The text stays with the window, while
 * anchor, caret and limit are kept in a map by window, behind a mutex. Handlers copy the state
 * out, change the copy and put it back, and typed edits go through ReplaceSelection. The parent
 * hears of a change only after the new state is stored, so it can query the field at once.
 */
#include "host/number_field.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/dialog_manager.h"

namespace {

constexpr uint16_t kDefaultLimit = 30000;

// Equal anchor and caret mean that nothing is selected. The anchor may lie on either side of the
// caret, so code that needs a start and an end takes the min and max.
struct FieldState {
  uint16_t anchor = 0;  // the selection runs from anchor to caret
  uint16_t caret = 0;
  uint16_t limit = kDefaultLimit;
};

// Held for one map access at a time and not across SetWindowText, which comes back into
// NumberFieldProc and locks it again.
std::mutex g_mutex;
std::map<HWND, FieldState>& Fields() {
  static std::map<HWND, FieldState> fields;
  return fields;
}

FieldState GetState(HWND field) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Fields()[field];
}

void PutState(HWND field, const FieldState& state) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Fields()[field] = state;
}

uint16_t Clamp(uint32_t position, size_t length) { return static_cast<uint16_t>(std::min<size_t>(position, length)); }

// Replaces the selection with text, caret after it; false when the limit
// forbids it.
bool ReplaceSelection(HWND field, FieldState& state, const std::string& with) {
  std::string text = WindowText(field);
  const size_t start = std::min(state.anchor, state.caret);
  const size_t end = std::max(state.anchor, state.caret);
  // Tests the length as it would be afterwards. With limit 3, text 123 and 23 selected, typing 4
  // gives 3 - 2 + 1 = 2 and passes; with nothing selected it gives 4 and is refused.
  if (text.size() - (end - start) + with.size() > state.limit) return false;
  text.replace(start, end - start, with);
  SetWindowText(field, text);  // through WM_SETTEXT; the caller stores the caret after
  // WM_SETTEXT has just put the stored caret at the text's end. Typing 9 between 1 and 2 needs it
  // at 2, after the 9, not at 3.
  state.anchor = state.caret = static_cast<uint16_t>(start + with.size());
  return true;
}

LRESULT NumberFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      PutState(field, FieldState{});
      return 0;
    case WM_DESTROY: {
      std::lock_guard<std::mutex> lock(g_mutex);
      Fields().erase(field);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_HASSETSEL | DLGC_WANTCHARS;
    case WM_SETTEXT: {
      // The new text must be in place first, as the caret is set from its length.
      const LRESULT result = DefWindowProc(field, message, wParam, lParam);
      FieldState state = GetState(field);
      state.anchor = state.caret = Clamp(0xFFFF, WindowText(field).size());
      PutState(field, state);
      return result;
    }
    case EM_SETSEL: {
      FieldState state = GetState(field);
      const size_t length = WindowText(field).size();
      state.anchor = Clamp(LowWord(lParam), length);
      state.caret = Clamp(HighWord(lParam), length);
      PutState(field, state);
      return 0;
    }
    case EM_GETSEL: {
      const FieldState state = GetState(field);
      // A selection set backwards, start 4 and end 1, is reported as 1 and 4.
      return static_cast<LRESULT>(MakeLong(std::min(state.anchor, state.caret), std::max(state.anchor, state.caret)));
    }
    case EM_LIMITTEXT: {
      FieldState state = GetState(field);
      state.limit = wParam == 0 ? 0xFFFF : wParam;
      PutState(field, state);
      return 0;
    }
    case WM_CHAR: {
      FieldState state = GetState(field);
      const auto c = static_cast<unsigned char>(wParam);
      bool changed = false;
      if (wParam == VK_BACK) {
        // With nothing selected, the character before the caret becomes the selection, so one
        // removal serves both cases. At position 0 nothing is selected and nothing changes.
        if (state.anchor == state.caret && state.caret > 0) state.anchor = static_cast<uint16_t>(state.caret - 1);
        changed = state.anchor != state.caret && ReplaceSelection(field, state, "");
      } else if (wParam < 0x100 && c >= 0x20 && c != 0x7F) {
        changed = ReplaceSelection(field, state, std::string(1, static_cast<char>(c)));
        if (!changed) NotifyParent(field, EN_MAXTEXT);
      }
      PutState(field, state);
      if (changed) NotifyParent(field, EN_CHANGE);
      return 0;
    }
    case WM_KEYDOWN: {
      FieldState state = GetState(field);
      const size_t length = WindowText(field).size();
      bool changed = false;
      switch (wParam) {
        case VK_DELETE:
          if (state.anchor == state.caret && state.caret < length) state.anchor = static_cast<uint16_t>(state.caret + 1);
          changed = state.anchor != state.caret && ReplaceSelection(field, state, "");
          break;
        case VK_LEFT:
          // With a selection, Left goes to its start and no further: anchor 2 and caret 5 give 2.
          state.caret = state.anchor != state.caret ? std::min(state.anchor, state.caret)
                                                   : static_cast<uint16_t>(state.caret > 0 ? state.caret - 1 : 0);
          state.anchor = state.caret;
          break;
        case VK_RIGHT:
          state.caret = state.anchor != state.caret ? std::max(state.anchor, state.caret)
                                                   : Clamp(state.caret + 1u, length);
          state.anchor = state.caret;
          break;
        case VK_HOME:
          state.anchor = state.caret = 0;
          break;
        case VK_END:
          state.anchor = state.caret = Clamp(0xFFFF, length);
          break;
        default:
          break;
      }
      PutState(field, state);
      if (changed) NotifyParent(field, EN_CHANGE);
      return 0;
    }
    default:
      return DefWindowProc(field, message, wParam, lParam);
  }
}

}  // namespace

void RegisterNumberFieldClass() { RegisterWindowClass(kNumberFieldClass, NumberFieldProc); }
