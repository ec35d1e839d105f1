// The settings dialog: the template id and the dialog procedure that
// XEFFECT's setup request hands to the host.
#pragma once

#include <cstdint>

#include "platform/win16.h"

constexpr uint16_t IDD_SETTINGS = 1000;

int16_t SettingsDlgProc(HWND dialog, uint16_t message, uint16_t wParam, uint32_t lParam);
