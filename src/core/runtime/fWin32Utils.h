// The program's one top-level window, kept as module state: its class, the
// window procedure, placement (windowed or full screen, centred on a monitor),
// the per-frame message pump, the cursor and the message hook through which
// the input system sees every window message first.
#pragma once
#include "platform/wintypes.h"

// Called first for every message; returning true makes the window procedure
// return *result and do nothing else.
typedef bool (*WindowMessageHook)(LRESULT* result, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool CreateAppWindow(const char* title, const void* icon, const void* smallIcon, bool singleInstance,
                     int monitorIndex, HWND parentWindow, bool pumpMessages);
void DestroyAppWindow();
void PlaceWindow(int width, int height, bool fullScreen, bool show);
void PumpMessages();
void SetWindowMessageHook(WindowMessageHook hook);
WindowMessageHook GetWindowMessageHook();
void ShowAppCursor(bool show);
void SetCursorClientPos(int x, int y);
void GetCursorClientPos(int* outX, int* outY);
int AppMessageBox(const char* caption, const char* text, UINT type);

struct WindowRequest {
  const char* title;
  const void* icon;
  const void* smallIcon;
  int width;
  int height;
  uint8_t fullScreen;
  uint8_t singleInstance;
  uint8_t show;
  uint8_t result;
  int monitorIndex;
  HWND parentWindow;
};
void CreateWindowFromRequest(WindowRequest* request);

// Readers of the module state.
HWND GetAppWindow();
HWND GetMainWindow();
bool AppWindowHasFocus();
bool AppWindowIsFullScreen();
bool AppWindowQuitRequested();
int AppWindowWidth();
int AppWindowHeight();
RECT AppWindowMonitorRect();  // left, top, right, bottom of the chosen monitor
