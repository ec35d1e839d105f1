#include "dialog/settings_dialog.h"

// The dialog's message handling arrives with the dialog manager; until then
// the procedure handles no message, and the host ends the setup request as
// cancelled.
int16_t SettingsDlgProc(HWND /*dialog*/, uint16_t /*message*/, uint16_t /*wParam*/, uint32_t /*lParam*/) {
  return 0;
}
