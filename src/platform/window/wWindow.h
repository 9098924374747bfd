// The window stand-in: window classes, windows, the message queue, cursor,
// monitors and presentation, offered with the calls and message numbers the
// kit's window layer is written against, over SDL2. Without a display (or with
// SDL_VIDEODRIVER=dummy) windows exist without pixels and one 1280x720 monitor
// is reported; presenting keeps the last frame so tests can read it back.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/wintypes.h"

struct SDL_Window;

namespace wnd {

// Message numbers the kit handles.
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_MOUSELEAVE = 0x02A3;

constexpr WPARAM SC_KEYMENU = 0xF100;
constexpr WPARAM SC_CLOSE = 0xF060;

// Window styles and class styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr UINT CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008;
constexpr int CW_USEDEFAULT = int(0x80000000u);

// SetWindowPos flags.
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// GetSystemMetrics indices.
constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1;
constexpr int SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79;

// SystemParametersInfo actions.
constexpr UINT SPI_GETSCREENSAVEACTIVE = 0x0010, SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_GETLOWPOWERACTIVE = 0x0053, SPI_SETLOWPOWERACTIVE = 0x0055;
constexpr UINT SPI_GETPOWEROFFACTIVE = 0x0054, SPI_SETPOWEROFFACTIVE = 0x0056;
constexpr UINT SPIF_SENDCHANGE = 0x0002;

// Virtual keys used by the kit.
constexpr UINT VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
               VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
               VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
               VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F10 = 0x79, VK_F11 = 0x7A,
               VK_F12 = 0x7B;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WindowClass {
  UINT style;
  WNDPROC proc;
  const void* icon;
  const void* smallIcon;
  const char* name;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Classes and windows.
bool RegisterClass(const WindowClass& windowClass);
bool UnregisterClass(const char* name);
HWND CreateWindow(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y,
                  int width, int height, HWND parent);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
HWND FindWindow(const char* className, const char* title);
DWORD SetWindowStyle(HWND window, DWORD style);  // returns the previous style
DWORD GetWindowStyle(HWND window);
bool SetWindowPos(HWND window, int x, int y, int width, int height, UINT flags);
bool GetWindowRect(HWND window, RECT* rect);  // outer rectangle, screen coordinates
bool GetClientRect(HWND window, RECT* rect);
bool IsWindowVisible(HWND window);
// The outer rectangle around a client rectangle. A captioned window's frame is
// the window manager's, which it tells once it has framed a shown window;
// until then a caption and thin border such as managers commonly draw. A
// window framed differently keeps its client rectangle, and its outer
// rectangle grows or shrinks to the real frame.
bool AdjustWindowRectEx(RECT* rect, DWORD style, bool menu, DWORD exStyle);
void UpdateWindow(HWND window);
void RedrawDesktop(const RECT& rect);
const char* GetWindowTitle(HWND window);
HWND GetParent(HWND window);
bool SetActiveWindow(HWND window);
bool SetFocus(HWND window);
HWND GetForegroundWindow();
HWND GetFocusedWindow();

// Monitors and system values.
int GetSystemMetrics(int index);
typedef bool (*MonitorEnumProc)(HMONITOR monitor, const RECT& rect, LPARAM data);
bool EnumDisplayMonitors(MonitorEnumProc proc, LPARAM data);
// GetMonitorInfoA's monitor rectangle.
bool GetMonitorRect(HMONITOR monitor, RECT* rect);
// The refresh rate of the display the window is on, in hertz; 0 where none is
// known (no display, or the display does not say).
uint32_t GetRefreshRate(HWND window);
// ChangeDisplaySettingsA: the window stand-in never changes the desktop's
// mode, so every call (CDS_RESET with no mode included) succeeds and is only
// counted, for tests that check when the kit asks.
constexpr DWORD CDS_RESET = 0x40000000u;
constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
LONG ChangeDisplaySettings(const void* mode, DWORD flags);
uint32_t DisplaySettingsChangeCount();
bool SystemParametersInfo(UINT action, UINT param, void* value, UINT flags);

// Messages. PeekMessage first turns pending SDL events into messages.
bool PeekMessage(MSG* msg, bool remove);
void TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Cursor.
int ShowCursor(bool show);  // returns the new display count
bool ClipCursor(const RECT* rect);
bool GetClipCursor(RECT* rect, bool* clipped);
bool SetCursorPos(int x, int y);
bool GetCursorPos(POINT* point);
bool ClientToScreen(HWND window, POINT* point);
bool ScreenToClient(HWND window, POINT* point);

// Copies a 32-bit X8R8G8B8 image (blue in the low byte) into the window's
// client area, scaled to fit it with its aspect kept (black bars fill the
// rest). False when the window is gone.
bool PresentPixels(HWND window, const uint32_t* pixels, int width, int height, int pitchBytes);
// Where PresentPixels puts a picture in a target: the largest rectangle of
// the picture's aspect that fits, centred.
RECT FitPicture(int pictureWidth, int pictureHeight, int targetWidth, int targetHeight);
// The pointer seen through a fitted picture. The program maps its client area
// onto its picture as if the picture filled it, so a point on the window's
// real surface is placed in the picture (a point in a bar goes to the nearest
// edge) and scaled to the client's size; ClientToSurface goes back.
POINT SurfaceToClient(POINT surface, int surfaceWidth, int surfaceHeight, int pictureWidth, int pictureHeight,
                      int clientWidth, int clientHeight);
POINT ClientToSurface(POINT client, int surfaceWidth, int surfaceHeight, int pictureWidth, int pictureHeight,
                      int clientWidth, int clientHeight);
// Full screen as an exclusive display mode would give it: the window covers
// its whole display (the desktop's mode stays) and presents scale up to it.
// The window's record keeps its own size, which is what the kit reads back.
bool SetFullScreen(HWND window, bool on);
bool IsFullScreen(HWND window);

// The window's SDL window, able to take an OpenGL context: one made without
// that ability is made again in its place (same rectangle, title, visibility and
// full screen), and every window made after the first call has it from the
// start. Null where windows have no pixels. Only the OpenGL device calls this;
// the software device's windows stay plain.
SDL_Window* OpenGLWindow(HWND window);
// Windows made from now on can take an OpenGL context from the start (the
// OpenGL device was chosen before the program's window was made).
void UseOpenGLWindows();
// The size in pixels of what the window shows, as the window system has it
// now (SDL hears of a change later, and never of a full-screen request that no
// window manager carried out).
bool GetDrawableSize(HWND window, int* width, int* height);
// The size of the picture a device shows in the window by its own means (an
// OpenGL swap), which pointer positions are read through as PresentPixels'.
void SetShownPictureSize(HWND window, int width, int height);

// Reads back what the window shows now, as X8R8G8B8; from the window's real
// surface when there is one, else the last presented image.
bool ReadWindowPixels(HWND window, std::vector<uint32_t>& pixels, int& width, int& height);

// True when windows have real pixels on a display.
bool HasDisplay();

// Test seams: a virtual screen made of the given monitors replaces the real
// ones (an empty list restores them), and the next window creation can fail.
void SetTestMonitors(const std::vector<RECT>& monitors);
void FailNextWindowCreation();
// Stands for the window manager: the frame (widths left, top, right, bottom)
// it draws around captioned windows, told when one is shown. Null: the real
// manager again, and the frame as it was before any was told.
void SetTestFrame(const RECT* frame);
// Types a key (an X key name such as "Escape") into the window through the
// window system: its press and release are on their way to the program, not
// yet read. False where windows have no pixels.
bool TypeTestKey(HWND window, const char* keyName);
// Queues the pointer's move to a point of the window's surface, as the
// window system reports one; the next message pump translates it.
bool PushTestPointerMove(HWND window, int surfaceX, int surfaceY);

}  // namespace wnd
