/*
 * Plays a prepared list of steps into a dialog. The builder calls append to a queue and return the
 * object, so they can be chained; NextInput then takes steps from the front, runs checks on the
 * spot and returns the first real input. A script must include the step that ends the dialog,
 * since an empty queue raises a fault. Opened, Beep and Closed record what happened for the test
 * to read.
 */
#include "scripted_dialog.h"

ScriptedDialog& ScriptedDialog::Type(const std::string& text) {
  for (char c : text) {
    // Going through unsigned char stops sign extension: where char is signed, 0xE9 would otherwise
    // become 0xFFE9.
    steps_.push_back({{DialogInput::Kind::Character, static_cast<uint16_t>(static_cast<unsigned char>(c))}, {}});
  }
  return *this;
}

ScriptedDialog& ScriptedDialog::Key(WPARAM key, bool shift) {
  steps_.push_back({{DialogInput::Kind::Key, key, shift}, {}});
  return *this;
}

ScriptedDialog& ScriptedDialog::Tab(int times) {
  for (int i = 0; i < times; ++i) Key(VK_TAB);
  return *this;
}

ScriptedDialog& ScriptedDialog::BackTab() { return Key(VK_TAB, true); }

ScriptedDialog& ScriptedDialog::Press(int16_t buttonId) {
  steps_.push_back({{DialogInput::Kind::Press, static_cast<uint16_t>(buttonId)}, {}});
  return *this;
}

ScriptedDialog& ScriptedDialog::Close() {
  steps_.push_back({{DialogInput::Kind::Close}, {}});
  return *this;
}

ScriptedDialog& ScriptedDialog::Abandon() {
  steps_.push_back({{DialogInput::Kind::Abandon}, {}});
  return *this;
}

ScriptedDialog& ScriptedDialog::Check(std::function<void(HWND)> check) {
  // The Abandon kind is only a filler here: NextInput sees the function, calls it and moves on
  // without returning the input.
  steps_.push_back({{DialogInput::Kind::Abandon}, std::move(check)});
  return *this;
}

std::string ScriptedDialog::Text(HWND dialog, int16_t id) { return WindowText(GetDlgItem(dialog, id)); }

int16_t ScriptedDialog::FocusId(HWND dialog) {
  const HWND focus = GetFocus();
  // Gives 0 when nothing has the focus or the focused window is not a direct child of the dialog.
  return focus != 0 && GetParent(focus) == dialog ? static_cast<int16_t>(GetDlgCtrlID(focus)) : 0;
}

void ScriptedDialog::Opened(HWND window) {
  ++opened;
  dialog = window;
  openedAt = ScreenRect(window);
}

DialogInput ScriptedDialog::NextInput(HWND window) {
  for (;;) {
    if (steps_.empty()) RaiseFault("the script ended with the dialog still open");
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.check) {
      step.check(window);
      continue;
    }
    if (step.input.kind == DialogInput::Kind::Press) {
      const HWND button = GetDlgItem(window, static_cast<int16_t>(step.input.code));
      // A wrong id faults here, naming the button, before the press reaches the dialog.
      if (button == 0 || WindowClassName(button) != "BUTTON") {
        RaiseFault("the script presses button " + std::to_string(static_cast<int16_t>(step.input.code)) +
                   ", which the dialog does not have");
      }
    }
    return step.input;
  }
}

void ScriptedDialog::Beep(UINT /*type*/) { ++beeps; }

void ScriptedDialog::Closed(HWND /*window*/, int16_t result) { endCode = result; }
