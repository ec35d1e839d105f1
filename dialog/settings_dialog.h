// The settings dialog: the template id, the control ids, and the dialog
// procedure that XEFFECT's setup request hands to the host.
#pragma once

#include <cstdint>

#include "platform/far_memory.h"
#include "platform/win16.h"

constexpr uint16_t IDD_SETTINGS = 1000;

// The three number fields of the template.
constexpr int16_t IDC_HORIZONTAL = 10;
constexpr int16_t IDC_VERTICAL = 11;
constexpr int16_t IDC_RATE = 12;

// The effect record Handle of the open settings dialog, set when the dialog
// initialises. XEFFECT clears it before each setup request; nothing clears
// it when the dialog ends.
extern FarPtr g_dialogParam;

// Shows the record's settings (or 4, 3, 100), checks the user's values on
// OK and stores them in the record's settings block, created on first use.
// Ends with 0 when the values were stored or the window was closed, 1 when
// cancelled or when the settings block could not be created.
int16_t SettingsDlgProc(HWND dialog, uint16_t message, uint16_t wParam, uint32_t lParam);

// Centres the window across the screen, its top edge at two fifths of the
// free height.
void CenterDialog(HWND window);
