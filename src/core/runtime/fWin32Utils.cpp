// The kit window. WM_CLOSE only raises the quit flag: the frame loop finishes
// its frame and shuts down in order, and the window goes with the rest. While
// the window exists the screen saver and power saving are off.
#include "core/runtime/fWin32Utils.h"

#include <cstdlib>

#include "platform/input/iXInput.h"
#include "platform/os/osClock.h"
#include "platform/window/wMessageBox.h"
#include "platform/window/wWindow.h"

namespace {

constexpr const char* kClassName = "fWin32Utils";

struct WindowState {
  HWND window = nullptr;
  HWND mainWindow = nullptr;
  HWND parentWindow = nullptr;
  uint8_t created = 0;
  WindowMessageHook hook = nullptr;
  bool pumpEnabled = true;
  bool quit = false;
  bool hasFocus = false;
  bool cursorWanted = true;
  int width = 800, height = 600;
  bool fullScreen = false;
  int monitorLeft = 0, monitorTop = 0, monitorWidth = 0, monitorHeight = 0;
  int monitorCounter = 0;
  BOOL savedScreenSaver = 0, savedLowPower = 0, savedPowerOff = 0;
  bool settingsSaved = false;
};

WindowState g_window;

void ClipToMonitor() {
  RECT r{0, 0, g_window.monitorWidth, g_window.monitorHeight};
  wnd::ClipCursor(&r);
}

void ClipToWindow() {
  RECT r;
  if (wnd::GetWindowRect(g_window.window, &r)) wnd::ClipCursor(&r);
}

// Leaves the display count at exactly 0 (visible) or -1 (hidden).
void ForceCursor(bool show) {
  if (show) {
    while (wnd::ShowCursor(true) < 1) {
    }
    while (wnd::ShowCursor(false) > 0) {
    }
  } else {
    while (wnd::ShowCursor(false) >= -1) {
    }
    while (wnd::ShowCursor(true) < -1) {
    }
  }
}

// An application that is not the active one reads its pads as at rest and
// sends them no vibration.
void EnableXInput(bool enable) { xinput::XInputEnable(enable ? 1 : 0); }

LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (g_window.hook && g_window.hook(&result, window, message, wParam, lParam)) return result;
  switch (message) {
    case wnd::WM_SIZE:
      if (g_window.fullScreen) ClipToMonitor();
      return 0;
    case wnd::WM_SETFOCUS:
      g_window.hasFocus = true;
      ShowAppCursor(g_window.cursorWanted);
      return 0;
    case wnd::WM_KILLFOCUS:
      g_window.hasFocus = false;
      if (g_window.fullScreen) wnd::ClipCursor(nullptr);
      return 0;
    case wnd::WM_CLOSE:
    case wnd::WM_QUIT:
      g_window.quit = true;
      if (g_window.fullScreen) wnd::ClipCursor(nullptr);
      return 0;
    case wnd::WM_ACTIVATEAPP:
      if (wParam == 1) {
        EnableXInput(true);
        if (g_window.fullScreen) ClipToWindow();
      } else {
        EnableXInput(false);
        g_window.hasFocus = false;
        if (g_window.fullScreen) wnd::ClipCursor(nullptr);
      }
      return 0;
    case wnd::WM_SYSCOMMAND:
      if (wParam == wnd::SC_KEYMENU) return 0;
      return wnd::DefWindowProc(window, message, wParam, lParam);
    case wnd::WM_MOUSEMOVE:
      if (g_window.parentWindow && !g_window.hasFocus) {
        wnd::SetActiveWindow(window);
        wnd::SetFocus(window);
        EnableXInput(true);
      }
      return wnd::DefWindowProc(window, message, wParam, lParam);
    case wnd::WM_ENTERMENULOOP:
      if (g_window.fullScreen) wnd::ClipCursor(nullptr);
      return 0;
    case wnd::WM_EXITMENULOOP:
      if (g_window.fullScreen) ClipToWindow();
      return 0;
    default:
      return wnd::DefWindowProc(window, message, wParam, lParam);
  }
}

// The window's edge at `outer` puts its client area (`inset` further on,
// `size` long) on the monitor span from `start`, `length` long, where it fits.
int KeepClientOn(int outer, int inset, int size, int start, int length) {
  const int client = outer + inset;
  if (size > length) return start + (length - size) / 2 - inset;
  if (client < start) return start - inset;
  if (client + size > start + length) return start + length - size - inset;
  return outer;
}

bool MonitorCallback(HMONITOR monitor, const RECT&, LPARAM data) {
  if (g_window.monitorCounter == int(data)) {
    RECT r;
    if (wnd::GetMonitorRect(monitor, &r)) {
      g_window.monitorLeft = r.left;
      g_window.monitorTop = r.top;
      g_window.monitorWidth = std::abs(r.right - r.left);
      g_window.monitorHeight = std::abs(r.bottom - r.top);
      return false;
    }
  }
  ++g_window.monitorCounter;
  return true;
}

}  // namespace

bool CreateAppWindow(const char* title, const void* icon, const void* smallIcon, bool singleInstance,
                     int monitorIndex, HWND parentWindow, bool pumpMessages) {
  if (g_window.created != 0) return false;
  g_window.created = 1;
  if (singleInstance && wnd::FindWindow(kClassName, title)) return false;
  g_window.window = nullptr;
  g_window.mainWindow = nullptr;
  g_window.parentWindow = parentWindow;
  g_window.hook = nullptr;
  g_window.quit = false;
  g_window.hasFocus = false;
  g_window.cursorWanted = true;
  g_window.pumpEnabled = pumpMessages;

  wnd::WindowClass wc{wnd::CS_VREDRAW | wnd::CS_HREDRAW | wnd::CS_DBLCLKS, WindowProc, icon, smallIcon, kClassName};
  if (!wnd::RegisterClass(wc)) return false;

  g_window.monitorCounter = 0;
  wnd::EnumDisplayMonitors(MonitorCallback, LPARAM(monitorIndex));

  DWORD style = parentWindow ? wnd::WS_CHILD : (wnd::WS_CAPTION | wnd::WS_SYSMENU);
  g_window.window = wnd::CreateWindow(0, kClassName, title, style, wnd::CW_USEDEFAULT, wnd::CW_USEDEFAULT, 0, 0,
                                      parentWindow);
  if (!g_window.window) return false;  // DestroyAppWindow unregisters the class
  g_window.mainWindow = parentWindow ? parentWindow : g_window.window;

  wnd::SystemParametersInfo(wnd::SPI_GETSCREENSAVEACTIVE, 0, &g_window.savedScreenSaver, 0);
  wnd::SystemParametersInfo(wnd::SPI_GETLOWPOWERACTIVE, 0, &g_window.savedLowPower, 0);
  wnd::SystemParametersInfo(wnd::SPI_GETPOWEROFFACTIVE, 0, &g_window.savedPowerOff, 0);
  wnd::SystemParametersInfo(wnd::SPI_SETSCREENSAVEACTIVE, 0, nullptr, wnd::SPIF_SENDCHANGE);
  wnd::SystemParametersInfo(wnd::SPI_SETLOWPOWERACTIVE, 0, nullptr, wnd::SPIF_SENDCHANGE);
  wnd::SystemParametersInfo(wnd::SPI_SETPOWEROFFACTIVE, 0, nullptr, wnd::SPIF_SENDCHANGE);
  g_window.settingsSaved = true;
  return true;
}

void DestroyAppWindow() {
  if (g_window.fullScreen) wnd::ClipCursor(nullptr);
  if (g_window.created == 0) return;
  if (g_window.window) wnd::DestroyWindow(g_window.window);
  wnd::UnregisterClass(kClassName);
  g_window.window = nullptr;
  if (g_window.settingsSaved) {
    wnd::SystemParametersInfo(wnd::SPI_SETSCREENSAVEACTIVE, UINT(g_window.savedScreenSaver), nullptr,
                              wnd::SPIF_SENDCHANGE);
    wnd::SystemParametersInfo(wnd::SPI_SETLOWPOWERACTIVE, UINT(g_window.savedLowPower), nullptr,
                              wnd::SPIF_SENDCHANGE);
    wnd::SystemParametersInfo(wnd::SPI_SETPOWEROFFACTIVE, UINT(g_window.savedPowerOff), nullptr,
                              wnd::SPIF_SENDCHANGE);
    g_window.settingsSaved = false;
  }
  --g_window.created;
}

void PlaceWindow(int width, int height, bool fullScreen, bool show) {
  if (!g_window.window) return;
  DWORD style = fullScreen ? wnd::WS_POPUP : (wnd::WS_CAPTION | wnd::WS_SYSMENU);
  if (!fullScreen) {
    unsigned virtualWidth = unsigned(wnd::GetSystemMetrics(wnd::SM_CXVIRTUALSCREEN));
    unsigned virtualHeight = unsigned(wnd::GetSystemMetrics(wnd::SM_CYVIRTUALSCREEN));
    if (unsigned(width) > virtualWidth || unsigned(height) > virtualHeight) {
      fullScreen = true;
      style = wnd::WS_POPUP;
      width = int(virtualWidth);
      height = int(virtualHeight);
    }
  }
  g_window.width = width;
  g_window.height = height;
  g_window.fullScreen = fullScreen;

  RECT before;
  wnd::GetWindowRect(g_window.window, &before);
  wnd::SetWindowStyle(g_window.window, style);
  // The frame is the window manager's, which it may tell only once the window
  // is shown: placed around a frame it did not draw, the window is placed
  // again around its own.
  RECT framed{};
  for (int pass = 0; pass < 2; ++pass) {
    RECT outer{0, 0, width, height};
    if (!wnd::AdjustWindowRectEx(&outer, style, false, 0)) outer = RECT{0, 0, width, height};
    if (pass == 1 && outer.left == framed.left && outer.top == framed.top && outer.right == framed.right &&
        outer.bottom == framed.bottom)
      break;
    framed = outer;
    int outerWidth = outer.right - outer.left;
    int outerHeight = outer.bottom - outer.top;
    int x = g_window.monitorLeft + (g_window.monitorWidth - outerWidth) / 2;
    int y = g_window.monitorTop + (g_window.monitorHeight - outerHeight) / 2;
    // A frame larger than the monitor is centred by its client area instead,
    // kept on the monitor where it fits: the picture stays whole, the caption
    // goes off the top edge rather than the picture's last rows off the bottom.
    x = KeepClientOn(x, -outer.left, width, g_window.monitorLeft, g_window.monitorWidth);
    y = KeepClientOn(y, -outer.top, height, g_window.monitorTop, g_window.monitorHeight);
    wnd::SetWindowPos(g_window.window, x, y, outerWidth, outerHeight,
                      wnd::SWP_NOZORDER | (show ? wnd::SWP_SHOWWINDOW : wnd::SWP_NOACTIVATE));
  }
  wnd::UpdateWindow(g_window.window);
  wnd::RedrawDesktop(before);
}

void PumpMessages() {
  if (!g_window.pumpEnabled) return;
  wnd::MSG msg;
  while (wnd::PeekMessage(&msg, true)) {
    wnd::TranslateMessage(&msg);
    wnd::DispatchMessage(&msg);
  }
  os::Sleep(0);
}

void SetWindowMessageHook(WindowMessageHook hook) { g_window.hook = hook; }

WindowMessageHook GetWindowMessageHook() { return g_window.hook; }

void ShowAppCursor(bool show) {
  g_window.cursorWanted = show;
  if (g_window.hasFocus) ForceCursor(show);
}

void SetCursorClientPos(int x, int y) {
  POINT p{x, y};
  wnd::ClientToScreen(g_window.window, &p);
  wnd::SetCursorPos(p.x, p.y);
}

void GetCursorClientPos(int* outX, int* outY) {
  POINT p{};
  wnd::GetCursorPos(&p);
  wnd::ScreenToClient(g_window.window, &p);
  if (outX) *outX = p.x;
  if (outY) *outY = p.y;
}

int AppMessageBox(const char* caption, const char* text, UINT type) {
  bool hadFocus = g_window.hasFocus;
  bool wanted = g_window.cursorWanted;
  g_window.cursorWanted = true;
  if (hadFocus) ForceCursor(true);
  int answer = wnd::MessageBox(nullptr, text, caption, type | wnd::MB_SETFOREGROUND);
  ShowAppCursor(wanted);
  return answer;
}

void CreateWindowFromRequest(WindowRequest* request) {
  request->result = 0;
  if (CreateAppWindow(request->title, request->icon, request->smallIcon, request->singleInstance != 0,
                      request->monitorIndex, request->parentWindow, true)) {
    PlaceWindow(request->width, request->height, request->fullScreen != 0, request->show != 0);
    request->result = 1;
  }
}

HWND GetAppWindow() { return g_window.window; }
HWND GetMainWindow() { return g_window.mainWindow; }
bool AppWindowHasFocus() { return g_window.hasFocus; }
bool AppWindowIsFullScreen() { return g_window.fullScreen; }
bool AppWindowQuitRequested() { return g_window.quit; }
int AppWindowWidth() { return g_window.width; }
int AppWindowHeight() { return g_window.height; }
RECT AppWindowMonitorRect() {
  return RECT{g_window.monitorLeft, g_window.monitorTop, g_window.monitorLeft + g_window.monitorWidth,
              g_window.monitorTop + g_window.monitorHeight};
}
