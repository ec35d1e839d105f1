// Window, dialog and control styles of the old windowing system, and the
// names the resource compiler accepts for them.
#pragma once

#include <cstdint>

// Window styles (any window).
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;  // a title bar; includes WS_BORDER
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;  // the system menu, with its Close command
constexpr uint32_t WS_GROUP = 0x00020000;
constexpr uint32_t WS_TABSTOP = 0x00010000;  // Tab stops here

// Dialog styles (the low bits of a dialog template's style).
constexpr uint32_t DS_SETFONT = 0x00000040;  // the template names a font
constexpr uint32_t DS_MODALFRAME = 0x00000080;

// Static control styles.
constexpr uint32_t SS_LEFT = 0x00000000;
constexpr uint32_t SS_CENTER = 0x00000001;
constexpr uint32_t SS_RIGHT = 0x00000002;

// Button styles (the low four bits say which kind of button).
constexpr uint32_t BS_PUSHBUTTON = 0x00000000;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x00000001;
constexpr uint32_t BS_TYPEMASK = 0x0000000F;

struct StyleName {
  const char* name;
  uint32_t value;
};

// Every style above by name, for resource scripts.
constexpr StyleName kStyleNames[] = {
    {"WS_POPUP", WS_POPUP},           {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},       {"WS_DISABLED", WS_DISABLED},
    {"WS_CAPTION", WS_CAPTION},       {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},     {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},           {"WS_TABSTOP", WS_TABSTOP},
    {"DS_SETFONT", DS_SETFONT},       {"DS_MODALFRAME", DS_MODALFRAME},
    {"SS_LEFT", SS_LEFT},             {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},           {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
};
