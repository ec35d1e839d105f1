// Windows of the old windowing system, as far as dialogs need them: window
// classes and their procedures, a table of windows (class, id, text, style,
// place, parent and children in creation order), messages sent at once to a
// window's procedure, the keyboard focus, and placement on a screen whose
// size a host may set (640 x 480 by default, the old VGA screen).
//
// Windows belong to the thread that creates them and are used only there,
// as on the old platform; the table itself may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/far_memory.h"
#include "platform/win16.h"
#include "platform/window_styles.h"

using BOOL = int16_t;
using UINT = uint16_t;
using WPARAM = uint16_t;
using LPARAM = uint32_t;
using LRESULT = int32_t;

constexpr uint32_t MakeLong(uint16_t low, uint16_t high) { return static_cast<uint32_t>(high) << 16 | low; }
constexpr uint16_t LowWord(uint32_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
constexpr uint16_t HighWord(uint32_t value) { return static_cast<uint16_t>(value >> 16); }

// Messages.
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;  // lParam: far pointer to the text
constexpr UINT WM_GETTEXT = 0x000D;  // wParam: buffer size, lParam: far buffer
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_GETDLGCODE = 0x0087;
constexpr UINT WM_KEYDOWN = 0x0100;  // wParam: virtual key
constexpr UINT WM_CHAR = 0x0102;     // wParam: character
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;  // wParam: id, lParam: control, notification code
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_USER = 0x0400;

// Edit-field messages.
constexpr UINT EM_GETSEL = WM_USER + 0;      // result: start, end
constexpr UINT EM_SETSEL = WM_USER + 1;      // lParam: start (low), end (high)
constexpr UINT EM_LIMITTEXT = WM_USER + 21;  // wParam: most characters, 0 for 65535
constexpr UINT EN_CHANGE = 0x0300;           // notifications, in WM_COMMAND
constexpr UINT EN_MAXTEXT = 0x0501;

constexpr UINT BN_CLICKED = 0;
constexpr WPARAM SC_CLOSE = 0xF060;

// Answers to WM_GETDLGCODE.
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;  // Tab into it selects the whole text
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// Virtual keys.
constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_TAB = 0x09;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_LEFT = 0x25;
constexpr WPARAM VK_RIGHT = 0x27;
constexpr WPARAM VK_DELETE = 0x2E;

// GetSystemMetrics.
constexpr int16_t SM_CXSCREEN = 0;
constexpr int16_t SM_CYSCREEN = 1;
constexpr int16_t SM_CXBORDER = 5;
constexpr int16_t SM_CYBORDER = 6;
constexpr int16_t SM_CYCAPTION = 4;
constexpr int16_t SM_CXDLGFRAME = 7;
constexpr int16_t SM_CYDLGFRAME = 8;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;

// A window procedure: native code of the platform or the host. (The
// module's dialog procedure is a proc value; see dialog_manager.h.)
using WindowProc = LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers a window class; names compare without regard to case. A class
// registered again keeps its first procedure; the result says whether this
// call registered it.
bool RegisterWindowClass(const std::string& name, WindowProc* proc);

// Creates a window of a registered class (0 when the class is unknown).
// rect is in the parent's client coordinates, or the screen's for a window
// without parent; clientInset says how far the client area lies inside it
// (left, top, right, bottom: frame and caption). The window gets WM_CREATE
// with createParam before this returns.
HWND CreateWindowOf(const std::string& className, const std::string& text, uint32_t style, RECT rect, RECT clientInset,
                    HWND parent, HWND owner, uint16_t id, LPARAM createParam);
// Destroys the window and its children, children first, each after
// WM_DESTROY. The focus leaves a window that is destroyed.
void DestroyWindow(HWND window);

// Calls the window's procedure at once. A message to a window that does not
// exist answers 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The platform's handling of a message no procedure handled: WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH on the window's text, and the system
// menu's Close (WM_SYSCOMMAND SC_CLOSE), which sends WM_CLOSE with wParam
// and lParam 0. Everything else answers 0.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the keyboard focus: WM_KILLFOCUS to the window that had it,
// WM_SETFOCUS to the new one. Returns the window that had it. 0 takes the
// focus away; a window that does not exist changes nothing.
HWND SetFocus(HWND window);
HWND GetFocus();

// The window's rectangle in screen coordinates, frame and caption
// included, written to the RECT at rect.
void GetWindowRect(HWND window, FarPtr rect);
// Moves and sizes a window (the insert-after window is ignored: there is
// no z-order to keep). Returns 1, or 0 for a window that does not exist.
BOOL SetWindowPos(HWND window, HWND insertAfter, int16_t x, int16_t y, int16_t width, int16_t height, UINT flags);
// The screen size and the sizes of frames and captions: borders 1, dialog
// frames 4, captions 20 pixels, as on the old VGA screen. Unknown: 0.
int16_t GetSystemMetrics(int16_t index);
// Sets the screen size that SM_CXSCREEN and SM_CYSCREEN report.
void SetScreenSize(int16_t width, int16_t height);

// Native views of a window for the platform's own code and front ends.
bool IsWindowOf(HWND window);  // in the table
HWND GetParent(HWND window);
uint16_t GetDlgCtrlID(HWND window);
std::string WindowClassName(HWND window);
uint32_t WindowStyle(HWND window);
// The window's text, as WM_GETTEXT gives it.
std::string WindowText(HWND window);
// Sets the text through WM_SETTEXT, so the window's class sees it.
void SetWindowText(HWND window, const std::string& text);
// The children in creation order.
std::vector<HWND> ChildWindows(HWND window);
RECT ScreenRect(HWND window);
RECT ClientScreenRect(HWND window);

// Text in far memory: up to the first NUL, at most limit characters; a
// string that runs past its block is a Fault.
std::string ReadFarString(FarPtr text, uint32_t limit = 0xFFFF);
