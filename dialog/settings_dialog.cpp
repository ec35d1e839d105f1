#include "dialog/settings_dialog.h"

#include "contract/host_services.h"
#include "contract/setting_ranges.h"
#include "dialog/record_settings.h"
#include "platform/dialog_manager.h"
#include "platform/stack_segment.h"

FarPtr g_dialogParam = kNullFar;

namespace {

constexpr uint32_t kSelectAll = 0x7FFF0000;  // start 0, end 32767

// One field: its value, how it is shown and read, how many characters the
// user may type, and the range OK accepts.
struct Field {
  int16_t id;
  BOOL isSigned;
  WPARAM textLimit;
  int16_t low;
  int16_t high;
};
constexpr Field kHorizontal{IDC_HORIZONTAL, 0, 2, kMinHorizontal, kMaxHorizontal};
constexpr Field kVertical{IDC_VERTICAL, 0, 2, kMinVertical, kMaxVertical};
constexpr Field kRate{IDC_RATE, 1, 4, kMinRate, kMaxRate};

void ShowField(HWND dialog, const Field& field, int16_t value) {
  SetDlgItemInt(dialog, field.id, static_cast<UINT>(value), field.isSigned);
  SendDlgItemMessage(dialog, field.id, EM_SETSEL, 0, kSelectAll);
  SendDlgItemMessage(dialog, field.id, EM_LIMITTEXT, field.textLimit, 0);
}

void InitDialog(HWND dialog, LPARAM param) {
  g_dialogParam = param;
  const EffectSettings values = RecordSettings(ReadFar<FarPtr>(g_dialogParam));
  ShowField(dialog, kHorizontal, values.horizontal);
  ShowField(dialog, kVertical, values.vertical);
  ShowField(dialog, kRate, values.rate);
  SetFocus(GetDlgItem(dialog, IDC_HORIZONTAL));
  CenterDialog(dialog);
}

// A value outside its field's range: beep, focus the field and write the
// nearer bound into it. The dialog stays open.
bool Rejected(HWND dialog, const Field& field, int16_t value) {
  if (value >= field.low && value <= field.high) return false;
  MessageBeep(0);
  SetFocus(GetDlgItem(dialog, field.id));
  SetDlgItemInt(dialog, field.id, static_cast<UINT>(value < field.low ? field.low : field.high), field.isSigned);
  return true;
}

void Confirm(HWND dialog) {
  // Text that does not convert reads as 0 and is checked like any value,
  // so the shared success flag is never looked at.
  FarLocal<BOOL> translated;
  auto read = [&](const Field& field) {
    return static_cast<int16_t>(GetDlgItemInt(dialog, field.id, translated.far(), field.isSigned));
  };
  const int16_t horizontal = read(kHorizontal);
  const int16_t vertical = read(kVertical);
  const int16_t rate = read(kRate);
  if (Rejected(dialog, kHorizontal, horizontal) || Rejected(dialog, kVertical, vertical) ||
      Rejected(dialog, kRate, rate)) {
    return;
  }

  const FarPtr settingsField = FarAdd(ReadFar<FarPtr>(g_dialogParam), offsetof(EffectRecord, settings));
  if (ReadFar<Handle>(settingsField) == kNullFar) WriteFar<Handle>(settingsField, HostNewHandle(sizeof(EffectSettings)));
  const Handle settings = ReadFar<Handle>(settingsField);
  if (settings == kNullFar) {
    // No block to keep the values in: they are lost, so the dialog must not
    // end as confirmed. Beep and end as cancelled, the record unchanged.
    MessageBeep(0);
    SendMessage(dialog, WM_CLOSE, IDCANCEL, 1);
    return;
  }
  const FarPtr block = ReadFar<FarPtr>(settings);
  WriteFar<int16_t>(FarAdd(block, offsetof(EffectSettings, horizontal)), horizontal);
  WriteFar<int16_t>(FarAdd(block, offsetof(EffectSettings, vertical)), vertical);
  WriteFar<int16_t>(FarAdd(block, offsetof(EffectSettings, rate)), rate);
  SendMessage(dialog, WM_CLOSE, IDOK, 0);
}

}  // namespace

int16_t SettingsDlgProc(HWND dialog, uint16_t message, uint16_t wParam, uint32_t lParam) {
  switch (message) {
    case WM_INITDIALOG:
      InitDialog(dialog, lParam);
      return 1;
    case WM_COMMAND:
      // The control id alone decides; notifications of the fields are not
      // commands.
      if (wParam == IDOK) {
        Confirm(dialog);
        return 1;
      }
      if (wParam == IDCANCEL) {
        SendMessage(dialog, WM_CLOSE, IDCANCEL, 1);
        return 1;
      }
      return 0;
    case WM_CLOSE:
      // The one place the dialog ends: the low word of lParam is the end
      // code (0 from OK and from the system menu's Close, 1 from Cancel).
      EndDialog(dialog, static_cast<int16_t>(LowWord(lParam)));
      return 0;
    default:
      return 0;
  }
}

void CenterDialog(HWND window) {
  FarLocal<RECT> rect;
  GetWindowRect(window, rect.far());
  // Signed 16-bit arithmetic throughout; the divisions truncate toward zero.
  const auto freeWidth = static_cast<int16_t>(GetSystemMetrics(SM_CXSCREEN) - rect->right + rect->left);
  const auto freeHeight = static_cast<int16_t>(GetSystemMetrics(SM_CYSCREEN) - rect->bottom + rect->top);
  const auto x = static_cast<int16_t>(freeWidth / 2);
  const auto y = static_cast<int16_t>(static_cast<int16_t>(2 * freeHeight) / 5);
  SetWindowPos(window, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
