#include "contract/host_services.h"
#include "dialog/settings_dialog.h"
#include "plugin/module.h"

int16_t RunSetup(Handle effect) {
  g_dialogParam = kNullFar;
  // Owned by whatever popup of the host is active, so it sits on top.
  const FarPtr globals = HostGetAppGlobals();
  const HWND mainWindow = ReadFar<HWND>(FarAdd(globals, offsetof(HostAppGlobals, mainWindow)));
  const HWND owner = GetLastActivePopup(mainWindow);
  return HostDialogBox(IDD_SETTINGS, owner, MakeProcValue(SettingsDlgProc), effect, g_hInstance);
}
