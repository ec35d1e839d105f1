/*
 * Keeps a table of windows by handle and runs their procedures by direct call. CreateWindowOf
 * copies the class's procedure into the window, and SendMessage finds the window and calls it;
 * DefWindowProc works on the stored text for procedures that pass messages on. One mutex guards
 * the class map, the window table and the screen size. It is not recursive and is not held while a
 * procedure runs, because procedures call back into these functions. The focus is kept per thread.
 */
#include "platform/window_manager.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct Window {
  HWND handle = 0;
  HWND parent = 0;
  std::string className;
  WindowProc* proc = nullptr;
  uint16_t id = 0;
  uint32_t style = 0;
  std::string text;
  RECT rect{};    // in the parent's client coordinates, or the screen's
  RECT inset{};   // client area inside rect
  std::vector<HWND> children;
};

std::string Upper(const std::string& text) {
  std::string out;
  // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::mutex g_mutex;
std::map<std::string, WindowProc*>& Classes() {
  static std::map<std::string, WindowProc*> classes;
  return classes;
}
std::unordered_map<HWND, std::shared_ptr<Window>>& Table() {
  static std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  return windows;
}
int16_t g_screenWidth = 640;
int16_t g_screenHeight = 480;

thread_local HWND t_focus = 0;

// A block of far memory for one call, freed when the call is done.
struct FarBuffer {
  explicit FarBuffer(uint32_t size) : selector(AllocSelector(size)) {}
  ~FarBuffer() { FreeSelector(selector); }
  FarBuffer(const FarBuffer&) = delete;
  FarBuffer& operator=(const FarBuffer&) = delete;
  FarPtr far() const { return MakeFarPtr(selector, 0); }
  Selector selector;
};

// Returns shared ownership, so a window destroyed by its own procedure stays valid until the
// caller lets go. The lock covers just the lookup, not later use of the fields.
std::shared_ptr<Window> Find(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Table().find(window);
  return it == Table().end() ? nullptr : it->second;
}

}  // namespace

bool RegisterWindowClass(const std::string& name, WindowProc* proc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Classes().emplace(Upper(name), proc).second;
}

HWND CreateWindowOf(const std::string& className, const std::string& text, uint32_t style, RECT rect, RECT clientInset,
                    HWND parent, HWND owner, uint16_t id, LPARAM createParam) {
  auto window = std::make_shared<Window>();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Classes().find(Upper(className));
    if (it == Classes().end()) return 0;
    window->proc = it->second;
  }
  // The handle comes from the platform's window records, so owners and
  // popups (GetLastActivePopup) know this window too.
  window->handle = CreateWindowRecord(parent != 0 ? parent : owner);
  window->parent = parent;
  window->className = className;
  window->id = id;
  window->style = style;
  window->text = text;
  window->rect = rect;
  window->inset = clientInset;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    Table()[window->handle] = window;
    if (parent != 0) {
      auto p = Table().find(parent);
      if (p != Table().end()) p->second->children.push_back(window->handle);
    }
  }
  // Sent after the window is in the table, or SendMessage would not find it, and after the lock is
  // released, so the procedure may create children. Its answer is ignored: the handle is returned
  // either way.
  SendMessage(window->handle, WM_CREATE, 0, createParam);
  return window->handle;
}

void DestroyWindow(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return;
  // ChildWindows returns a copy, which this loop needs: each child's destruction removes it from
  // the parent's own list.
  for (HWND child : ChildWindows(window)) DestroyWindow(child);
  // Cleared directly: no WM_KILLFOCUS is sent, and the window's WM_DESTROY already finds the focus
  // gone.
  if (t_focus == window) t_focus = 0;
  SendMessage(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A window without parent has 0 here, which is not in the table, so this step is skipped.
    auto p = Table().find(w->parent);
    if (p != Table().end()) {
      auto& siblings = p->second->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    Table().erase(window);
  }
  // Released last: while the record exists the handle cannot be issued again, so no new window can
  // take it while the old one is still in the table.
  DestroyWindowRecord(window);
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return 0;
  return w->proc(window, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return 0;
  switch (message) {
    case WM_SETTEXT:
      w->text = lParam == kNullFar ? std::string() : ReadFarString(lParam);
      return 1;
    case WM_GETTEXT: {
      // Up to wParam - 1 characters and a NUL; the result is the number of
      // characters copied.
      if (wParam == 0) return 0;
      // The size includes the NUL: with wParam 4 and the text Hello, n is min(5, 3) = 3, so Hel
      // and a NUL are written and 3 is returned.
      const size_t n = std::min<size_t>(w->text.size(), wParam - 1u);
      WriteFarBytes(lParam, w->text.data(), static_cast<uint32_t>(n));
      WriteFar<char>(FarAdd(lParam, static_cast<uint32_t>(n)), '\0');
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_SYSCOMMAND:
      // The low four bits are ignored, so 0xF063 counts as SC_CLOSE (0xF060).
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

HWND SetFocus(HWND window) {
  const HWND previous = t_focus;
  if (window != 0 && !Find(window)) return previous;
  if (window == previous) return previous;
  // Set before either message goes out, so GetFocus in the WM_KILLFOCUS handler already names the
  // new window.
  t_focus = window;
  if (previous != 0) SendMessage(previous, WM_KILLFOCUS, window, 0);
  // The WM_KILLFOCUS handler may have moved the focus again; the check keeps a window that no
  // longer has it from getting WM_SETFOCUS.
  if (window != 0 && t_focus == window) SendMessage(window, WM_SETFOCUS, previous, 0);
  return previous;
}

HWND GetFocus() { return t_focus; }

RECT ScreenRect(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return RECT{0, 0, 0, 0};
  RECT r = w->rect;
  if (w->parent != 0) {
    // ClientScreenRect calls ScreenRect for the parent, so the two recurse up to the window
    // without parent. A child at left 10 in a parent at 100 with a left inset of 4 lands at 114.
    const RECT origin = ClientScreenRect(w->parent);
    r.left = static_cast<int16_t>(r.left + origin.left);
    r.right = static_cast<int16_t>(r.right + origin.left);
    r.top = static_cast<int16_t>(r.top + origin.top);
    r.bottom = static_cast<int16_t>(r.bottom + origin.top);
  }
  return r;
}

RECT ClientScreenRect(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return RECT{0, 0, 0, 0};
  const RECT r = ScreenRect(window);
  return RECT{static_cast<int16_t>(r.left + w->inset.left), static_cast<int16_t>(r.top + w->inset.top),
              static_cast<int16_t>(r.right - w->inset.right), static_cast<int16_t>(r.bottom - w->inset.bottom)};
}

void GetWindowRect(HWND window, FarPtr rect) { WriteFar(rect, ScreenRect(window)); }

BOOL SetWindowPos(HWND window, HWND /*insertAfter*/, int16_t x, int16_t y, int16_t width, int16_t height, UINT flags) {
  const std::shared_ptr<Window> w = Find(window);
  if (!w) return 0;
  RECT r = w->rect;
  const int16_t oldWidth = static_cast<int16_t>(r.right - r.left);
  const int16_t oldHeight = static_cast<int16_t>(r.bottom - r.top);
  if (!(flags & SWP_NOMOVE)) {
    r.left = x;
    r.top = y;
  }
  const int16_t newWidth = flags & SWP_NOSIZE ? oldWidth : width;
  const int16_t newHeight = flags & SWP_NOSIZE ? oldHeight : height;
  // Rebuilt even when only moving, so the size is kept: left 10, right 60 moved to x 30 gives
  // right 80.
  r.right = static_cast<int16_t>(r.left + newWidth);
  r.bottom = static_cast<int16_t>(r.top + newHeight);
  w->rect = r;
  return 1;
}

int16_t GetSystemMetrics(int16_t index) {
  switch (index) {
    case SM_CXSCREEN: {
      std::lock_guard<std::mutex> lock(g_mutex);
      return g_screenWidth;
    }
    case SM_CYSCREEN: {
      std::lock_guard<std::mutex> lock(g_mutex);
      return g_screenHeight;
    }
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 4;
    case SM_CYCAPTION:
      return 20;
    default:
      return 0;
  }
}

void SetScreenSize(int16_t width, int16_t height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_screenWidth = width;
  g_screenHeight = height;
}

bool IsWindowOf(HWND window) { return Find(window) != nullptr; }

HWND GetParent(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  return w ? w->parent : 0;
}

uint16_t GetDlgCtrlID(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  return w ? w->id : 0;
}

std::string WindowClassName(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  return w ? w->className : std::string();
}

uint32_t WindowStyle(HWND window) {
  const std::shared_ptr<Window> w = Find(window);
  return w ? w->style : 0;
}

std::string WindowText(HWND window) {
  // Capped at 0xFFFE so that length + 1 still fits the 16-bit wParam; a negative answer from a
  // procedure counts as 0.
  const auto length = static_cast<uint32_t>(std::clamp<LRESULT>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0), 0, 0xFFFE));
  // The text travels through far memory, as the class's procedure expects.
  const FarBuffer buffer(length + 1);
  SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(length + 1), buffer.far());
  return ReadFarString(buffer.far(), length);
}

void SetWindowText(HWND window, const std::string& text) {
  const auto length = static_cast<uint32_t>(std::min<size_t>(text.size(), 0xFFFE));
  const FarBuffer buffer(length + 1);
  WriteFarBytes(buffer.far(), text.data(), length);
  SendMessage(window, WM_SETTEXT, 0, buffer.far());
}

std::vector<HWND> ChildWindows(HWND window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Table().find(window);
  return it == Table().end() ? std::vector<HWND>{} : it->second->children;
}

std::string ReadFarString(FarPtr text, uint32_t limit) {
  std::string out;
  for (uint32_t i = 0; i < limit; ++i) {
    const char c = ReadFar<char>(FarAdd(text, i));
    // Checked before the next read, so bytes after the NUL are not touched; without a NUL the text
    // ends at limit.
    if (c == '\0') break;
    out += c;
  }
  return out;
}
