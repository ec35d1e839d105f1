/*
 * Window procedures for two basic control classes and their registration; messages they do not
 * handle go on to DefWindowProc, which keeps the window's text.
 */
#include "platform/standard_controls.h"

#include "platform/dialog_manager.h"

namespace {

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETDLGCODE) return DLGC_STATIC;
  return DefWindowProc(window, message, wParam, lParam);
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      // The kind is masked out first because the style also carries WS_ bits.
      return DLGC_BUTTON |
             ((WindowStyle(window) & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    case WM_CHAR:
      if (wParam == ' ') NotifyParent(window, BN_CLICKED);
      return 0;
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

void RegisterStandardControls() {
  RegisterWindowClass("STATIC", StaticProc);
  RegisterWindowClass("BUTTON", ButtonProc);
}
