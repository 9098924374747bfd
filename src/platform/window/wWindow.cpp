// Windows over SDL2. Each kit window is an SDL window plus the Win32-side
// record (class, style, outer rectangle) that the kit reads back; SDL events
// become queued window messages when the queue is peeked, so a message posted
// by a test and one made from a real event travel the same way.
#include "platform/window/wWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "platform/window/wEvents.h"

namespace wnd {
namespace {

struct Window {
  std::string className;
  std::string title;
  DWORD style = 0;
  RECT rect{};  // outer, screen coordinates
  bool visible = false;
  HWND parent = nullptr;
  SDL_Window* sdl = nullptr;
  bool fullScreen = false;
  std::vector<uint32_t> frame;  // last presented image
  int frameWidth = 0, frameHeight = 0;
};

struct Class {
  WindowClass desc;
  std::string name;
};

// A caption and thin border, as window managers commonly draw around a window
// without a sizing frame (left, top, right, bottom): the frame reckoned with
// until the manager tells its own.
constexpr RECT kAssumedFrame{3, 26, 3, 3};

struct State {
  bool videoTried = false;
  bool videoUp = false;
  bool realDisplay = false;
  std::vector<Class> classes;
  std::vector<Window*> windows;
  std::deque<MSG> queue;
  std::vector<RECT> testMonitors;
  bool failNextCreation = false;
  uint32_t displayChanges = 0;
  bool openGLWindows = false;  // new windows are made able to take an OpenGL context
  int cursorCount = 0;
  RECT clip{};
  bool clipped = false;
  POINT cursor{};
  HWND focus = nullptr;
  HWND active = nullptr;
  int screenSaverActive = 1, lowPowerActive = 1, powerOffActive = 1;
  SdlEventObserver observer = nullptr;
  RECT frame = kAssumedFrame;  // around a captioned window: the manager's once it has told it
  bool managerChecked = false, managerFrames = false;
  bool hasTestFrame = false;
  RECT testFrame{};
};

State& S() {
  static State* state = new State;  // never destroyed: windows may outlive static teardown
  return *state;
}

bool HasCaption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION && !(style & WS_CHILD); }

// The frame (widths left, top, right, bottom) around a window of this style.
RECT FrameOf(DWORD style) { return HasCaption(style) ? S().frame : RECT{0, 0, 0, 0}; }

bool EnsureVideo() {
  State& s = S();
  if (s.videoTried) return s.videoUp;
  s.videoTried = true;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
  // A window's pixels go to the window system as they are: with its own
  // renderer behind the window's surface, SDL would make the window again at
  // the first present, on X a new window that its manager frames and places
  // afresh (off the place it was given) and that drops whatever was typed
  // into the first one.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // No display: fall back to windows without pixels.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  s.realDisplay = driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
  s.videoUp = true;
  return true;
}

Window* W(HWND h) {
  auto& ws = S().windows;
  Window* w = reinterpret_cast<Window*>(h);
  return std::find(ws.begin(), ws.end(), w) != ws.end() ? w : nullptr;
}

HWND H(Window* w) { return reinterpret_cast<HWND>(w); }

Window* FromSdl(Uint32 id) {
  for (Window* w : S().windows)
    if (w->sdl && SDL_GetWindowID(w->sdl) == id) return w;
  return nullptr;
}

void ClientOffset(const Window& w, LONG& left, LONG& top) {
  const RECT frame = FrameOf(w.style);
  left = frame.left;
  top = frame.top;
}

void ClientSize(const Window& w, int& width, int& height) {
  const RECT frame = FrameOf(w.style);
  width = std::max(int(w.rect.right - w.rect.left - frame.left - frame.right), 0);
  height = std::max(int(w.rect.bottom - w.rect.top - frame.top - frame.bottom), 0);
}

// The X display and window behind an SDL window; false where it has none
// (another video driver, or no window).
bool X11Of(SDL_Window* sdl, Display** display, ::Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *window = info.info.x11.window;
  return true;
}

// True when a window manager runs on the window's screen (it names itself on
// the root window), so frames around shown windows will be told.
bool ManagerRuns(SDL_Window* sdl) {
  Display* display = nullptr;
  ::Window xw = 0;
  if (!X11Of(sdl, &display, &xw)) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  return named;
}

// The frame SDL knows around its window: the one the window manager put on
// the window's properties when it framed it. SDL places a window by its client
// area only once it knows it; before, the manager puts the frame's corner
// where the client's was asked to be.
bool SdlFrame(SDL_Window* sdl, RECT* frame) {
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right) != 0 || (top | left | bottom | right) == 0)
    return false;
  *frame = RECT{left, top, right, bottom};
  return true;
}

// How long a shown window waits at most for its manager to tell the frame (a
// few tens of milliseconds on an idle machine).
constexpr Uint32 kFrameWaitMs = 1000;

// The frame the window manager drew around a window it has just shown, once it
// tells it. False where no manager frames windows (the wait is not repeated
// once a manager has let it run out).
bool ManagerFrame(Window& w, RECT* frame) {
  State& s = S();
  if (s.hasTestFrame) {
    *frame = s.testFrame;
    return true;
  }
  if (!w.sdl || !s.realDisplay) return false;
  if (!s.managerChecked) {
    s.managerChecked = true;
    s.managerFrames = ManagerRuns(w.sdl);
  }
  if (!s.managerFrames) return false;
  for (const Uint32 start = SDL_GetTicks(); !SdlFrame(w.sdl, frame);) {
    if (SDL_TICKS_PASSED(SDL_GetTicks(), start + kFrameWaitMs)) {
      s.managerFrames = false;
      return false;
    }
    SDL_PumpEvents();  // the manager's word arrives as a property change
    SDL_Delay(2);
  }
  return true;
}

// Captioned windows are framed by the manager's frame from now on; each keeps
// its client rectangle, its outer one growing or shrinking around it.
void AdoptFrame(const RECT& frame) {
  State& s = S();
  const RECT old = s.frame;
  s.frame = frame;
  for (Window* w : s.windows) {
    if (!HasCaption(w->style)) continue;
    w->rect.left += old.left - frame.left;
    w->rect.top += old.top - frame.top;
    w->rect.right += frame.right - old.right;
    w->rect.bottom += frame.bottom - old.bottom;
  }
}

// Applies the Win32-side record to the SDL window.
void SyncSdl(Window& w) {
  if (!w.sdl) return;
  int cw, ch;
  ClientSize(w, cw, ch);
  LONG ox, oy;
  ClientOffset(w, ox, oy);
  SDL_SetWindowBordered(w.sdl, HasCaption(w.style) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowSize(w.sdl, std::max(cw, 1), std::max(ch, 1));
  RECT told;
  const bool placedByClient = !HasCaption(w.style) || SdlFrame(w.sdl, &told);
  SDL_SetWindowPosition(w.sdl, w.rect.left + ox, w.rect.top + oy);
  if (w.visible)
    SDL_ShowWindow(w.sdl);
  else
    SDL_HideWindow(w.sdl);
  // A window placed before SDL knew its frame has its frame's corner where its
  // client area belongs: once the manager tells the frame, the client goes
  // there.
  RECT frame;
  if (!w.visible || placedByClient || !ManagerFrame(w, &frame)) return;
  const RECT old = S().frame;
  if (frame.left != old.left || frame.top != old.top || frame.right != old.right || frame.bottom != old.bottom)
    AdoptFrame(frame);
  SDL_SetWindowPosition(w.sdl, w.rect.left + frame.left, w.rect.top + frame.top);
}

// The sizes a pointer position passes through: the window's real surface,
// the picture shown on it (the client's own size before any present) and
// the client the program sees.
struct PointerSizes {
  int surfaceWidth = 0, surfaceHeight = 0, pictureWidth = 0, pictureHeight = 0, clientWidth = 0, clientHeight = 0;
};

PointerSizes SizesOf(const Window& w) {
  PointerSizes z;
  SDL_GetWindowSize(w.sdl, &z.surfaceWidth, &z.surfaceHeight);
  ClientSize(w, z.clientWidth, z.clientHeight);
  z.pictureWidth = w.frameWidth > 0 ? w.frameWidth : z.clientWidth;
  z.pictureHeight = w.frameHeight > 0 ? w.frameHeight : z.clientHeight;
  return z;
}

POINT PointerToClient(const Window& w, int x, int y) {
  if (!w.sdl) return POINT{x, y};
  const PointerSizes z = SizesOf(w);
  return SurfaceToClient(POINT{x, y}, z.surfaceWidth, z.surfaceHeight, z.pictureWidth, z.pictureHeight,
                         z.clientWidth, z.clientHeight);
}

POINT ClientToPointer(const Window& w, POINT client) {
  const PointerSizes z = SizesOf(w);
  return ClientToSurface(client, z.surfaceWidth, z.surfaceHeight, z.pictureWidth, z.pictureHeight, z.clientWidth,
                         z.clientHeight);
}

UINT VirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return UINT('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return UINT('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + UINT(k - SDLK_F1);
  switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return 0x20;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    default: return 0;
  }
}

LPARAM MakeLParam(int lo, int hi) { return LPARAM(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16)); }

void Post(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  S().queue.push_back(MSG{H(w), message, wParam, lParam});
}

void TranslateSdlEvent(const SDL_Event& e) {
  State& s = S();
  if (s.observer) s.observer(&e);
  Window* main = s.windows.empty() ? nullptr : s.windows.front();
  switch (e.type) {
    case SDL_QUIT:  // also what SIGINT and SIGTERM become
      if (main) Post(main, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT: {
      Window* w = FromSdl(e.window.windowID);
      if (!w) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Post(w, WM_CLOSE, 0, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          s.focus = s.active = H(w);
          Post(w, WM_ACTIVATEAPP, 1, 0);
          Post(w, WM_SETFOCUS, 0, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (s.focus == H(w)) s.focus = nullptr;
          if (s.active == H(w)) s.active = nullptr;
          Post(w, WM_KILLFOCUS, 0, 0);
          Post(w, WM_ACTIVATEAPP, 0, 0);
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          Post(w, WM_SIZE, 0, MakeLParam(e.window.data1, e.window.data2));
          break;
        default: break;
      }
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Window* w = FromSdl(e.key.windowID);
      if (!w) w = main;
      if (!w) break;
      UINT vk = VirtualKey(e.key.keysym.sym);
      if (!vk) break;
      bool down = e.type == SDL_KEYDOWN;
      bool alt = (e.key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU || vk == VK_F1 + 9;
      UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
      LPARAM lp = LPARAM(1 | (uint32_t(e.key.keysym.scancode & 0xFF) << 16) | (down ? 0u : 0xC0000000u) |
                         ((e.key.keysym.mod & KMOD_ALT) ? 0x20000000u : 0u));
      Post(w, msg, vk, lp);
      break;
    }
    case SDL_TEXTINPUT: {
      Window* w = FromSdl(e.text.windowID);
      if (!w) w = main;
      if (!w) break;
      // UTF-8 to UTF-16 units, one WM_CHAR each.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(e.text.text);
      while (*p) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) c &= (0x3F >> extra);
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
        if (c >= 0x10000) {
          c -= 0x10000;
          Post(w, WM_CHAR, 0xD800 + (c >> 10), 1);
          Post(w, WM_CHAR, 0xDC00 + (c & 0x3FF), 1);
        } else {
          Post(w, WM_CHAR, c, 1);
        }
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      Window* w = FromSdl(e.motion.windowID);
      if (!w) break;
      LONG ox, oy;
      ClientOffset(*w, ox, oy);
      const POINT c = PointerToClient(*w, e.motion.x, e.motion.y);
      s.cursor = POINT{w->rect.left + ox + c.x, w->rect.top + oy + c.y};
      Post(w, WM_MOUSEMOVE, 0, MakeLParam(c.x, c.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Window* w = FromSdl(e.button.windowID);
      if (!w) break;
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      UINT msg = 0;
      if (e.button.button == SDL_BUTTON_LEFT) msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      if (e.button.button == SDL_BUTTON_RIGHT) msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      if (e.button.button == SDL_BUTTON_MIDDLE) msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
      const POINT c = PointerToClient(*w, e.button.x, e.button.y);
      if (msg) Post(w, msg, 0, MakeLParam(c.x, c.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      Window* w = FromSdl(e.wheel.windowID);
      if (!w) break;
      int delta = e.wheel.y * 120;
      Post(w, WM_MOUSEWHEEL, WPARAM(uint32_t(uint16_t(int16_t(delta))) << 16), MakeLParam(s.cursor.x, s.cursor.y));
      break;
    }
    default: break;
  }
}

void PumpSdl() {
  if (!S().videoUp) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) TranslateSdlEvent(e);
}

// Reads the window's pixels from the X server, so a test sees what the
// display really shows.
bool ReadX11(Window& w, std::vector<uint32_t>& pixels, int& width, int& height) {
  Display* display = nullptr;
  ::Window xw = 0;
  if (!X11Of(w.sdl, &display, &xw)) return false;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, xw, &attrs)) return false;
  XImage* image = XGetImage(display, xw, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return false;
  width = attrs.width;
  height = attrs.height;
  pixels.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return true;
}

// An SDL window whose background is black: until the program first presents
// into it, the window shows its background, where X would otherwise leave
// what was on the screen beneath it.
SDL_Window* MakeSdlWindow(const std::string& title, int x, int y, int width, int height, Uint32 flags) {
  SDL_Window* made = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
  Display* display = nullptr;
  ::Window xw = 0;
  if (X11Of(made, &display, &xw)) {
    XSetWindowBackground(display, xw, BlackPixel(display, DefaultScreen(display)));
    XFlush(display);
  }
  return made;
}

}  // namespace

void SetSdlEventObserver(SdlEventObserver observer) { S().observer = observer; }

bool RegisterClass(const WindowClass& windowClass) {
  if (!windowClass.name || !windowClass.proc) return false;
  for (const Class& c : S().classes)
    if (c.name == windowClass.name) return false;
  Class c{windowClass, windowClass.name};
  c.desc.name = nullptr;
  S().classes.push_back(c);
  return true;
}

bool UnregisterClass(const char* name) {
  auto& cs = S().classes;
  for (auto it = cs.begin(); it != cs.end(); ++it)
    if (it->name == name) {
      for (Window* w : S().windows)
        if (w->className == name) return false;  // a window of the class still exists
      cs.erase(it);
      return true;
    }
  return false;
}

HWND CreateWindow(DWORD, const char* className, const char* title, DWORD style, int x, int y, int width,
                  int height, HWND parent) {
  State& s = S();
  if (s.failNextCreation) {
    s.failNextCreation = false;
    return nullptr;
  }
  bool known = false;
  for (const Class& c : s.classes) known = known || c.name == className;
  if (!known || !EnsureVideo()) return nullptr;
  if (parent && !W(parent)) return nullptr;
  Window* w = new Window;
  w->className = className;
  w->title = title ? title : "";
  w->style = style;
  w->parent = parent;
  if (x == CW_USEDEFAULT) x = y = 0;
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  const int sdlWidth = std::max(width, 1), sdlHeight = std::max(height, 1);
  if (s.openGLWindows && s.realDisplay)
    w->sdl = MakeSdlWindow(w->title, x, y, sdlWidth, sdlHeight, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  // Without a GL visual the OpenGL device shows its frames as the software device does.
  if (!w->sdl) w->sdl = MakeSdlWindow(w->title, x, y, sdlWidth, sdlHeight, SDL_WINDOW_HIDDEN);
  if (!w->sdl) {
    delete w;
    return nullptr;
  }
  s.windows.push_back(w);
  return H(w);
}

bool DestroyWindow(HWND h) {
  State& s = S();
  Window* w = W(h);
  if (!w) return false;
  if (w->sdl) SDL_DestroyWindow(w->sdl);
  s.windows.erase(std::find(s.windows.begin(), s.windows.end(), w));
  std::erase_if(s.queue, [h](const MSG& m) { return m.hwnd == h; });
  if (s.focus == h) s.focus = nullptr;
  if (s.active == h) s.active = nullptr;
  delete w;
  return true;
}

bool IsWindow(HWND h) { return W(h) != nullptr; }

HWND FindWindow(const char* className, const char* title) {
  for (Window* w : S().windows)
    if ((!className || w->className == className) && (!title || w->title == title)) return H(w);
  return nullptr;
}

DWORD SetWindowStyle(HWND h, DWORD style) {
  Window* w = W(h);
  if (!w) return 0;
  DWORD old = w->style;
  w->style = style;
  SyncSdl(*w);
  return old;
}

DWORD GetWindowStyle(HWND h) {
  Window* w = W(h);
  return w ? w->style : 0;
}

bool SetWindowPos(HWND h, int x, int y, int width, int height, UINT flags) {
  Window* w = W(h);
  if (!w) return false;
  w->rect = RECT{x, y, x + width, y + height};
  if (flags & SWP_SHOWWINDOW) {
    w->visible = true;
    if (!(flags & SWP_NOACTIVATE)) {
      State& s = S();
      bool gained = s.focus != h;
      s.focus = s.active = h;
      if (gained && !s.realDisplay) {
        // Without a window manager nobody tells us; a shown window is focused.
        Post(w, WM_ACTIVATEAPP, 1, 0);
        Post(w, WM_SETFOCUS, 0, 0);
      }
    }
  }
  SyncSdl(*w);
  if (w->sdl && w->visible && !(flags & SWP_NOACTIVATE)) SDL_RaiseWindow(w->sdl);
  return true;
}

bool GetWindowRect(HWND h, RECT* rect) {
  Window* w = W(h);
  if (!w || !rect) return false;
  *rect = w->rect;
  return true;
}

bool GetClientRect(HWND h, RECT* rect) {
  Window* w = W(h);
  if (!w || !rect) return false;
  int cw, ch;
  ClientSize(*w, cw, ch);
  *rect = RECT{0, 0, cw, ch};
  return true;
}

bool IsWindowVisible(HWND h) {
  Window* w = W(h);
  return w && w->visible;
}

bool AdjustWindowRectEx(RECT* rect, DWORD style, bool, DWORD) {
  if (!rect) return false;
  const RECT frame = FrameOf(style);
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return true;
}

void UpdateWindow(HWND) {}

void RedrawDesktop(const RECT&) {}

const char* GetWindowTitle(HWND h) {
  Window* w = W(h);
  return w ? w->title.c_str() : nullptr;
}

HWND GetParent(HWND h) {
  Window* w = W(h);
  return w ? w->parent : nullptr;
}

bool SetActiveWindow(HWND h) {
  if (!W(h)) return false;
  S().active = h;
  return true;
}

bool SetFocus(HWND h) {
  Window* w = W(h);
  if (!w) return false;
  State& s = S();
  if (s.focus != h) {
    s.focus = h;
    Post(w, WM_SETFOCUS, 0, 0);
  }
  if (w->sdl && s.realDisplay) SDL_SetWindowInputFocus(w->sdl);
  return true;
}

HWND GetForegroundWindow() { return S().active; }

HWND GetFocusedWindow() { return S().focus; }

namespace {
std::vector<RECT> Monitors() {
  State& s = S();
  if (!s.testMonitors.empty()) return s.testMonitors;
  std::vector<RECT> out;
  if (EnsureVideo() && s.realDisplay) {
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(RECT{r.x, r.y, r.x + r.w, r.y + r.h});
    }
  }
  if (out.empty()) out.push_back(RECT{0, 0, 1280, 720});
  return out;
}
}  // namespace

int GetSystemMetrics(int index) {
  std::vector<RECT> ms = Monitors();
  RECT u = ms[0];
  for (const RECT& r : ms) {
    u.left = std::min(u.left, r.left);
    u.top = std::min(u.top, r.top);
    u.right = std::max(u.right, r.right);
    u.bottom = std::max(u.bottom, r.bottom);
  }
  switch (index) {
    case SM_CXSCREEN: return ms[0].right - ms[0].left;
    case SM_CYSCREEN: return ms[0].bottom - ms[0].top;
    case SM_CXVIRTUALSCREEN: return u.right - u.left;
    case SM_CYVIRTUALSCREEN: return u.bottom - u.top;
    default: return 0;
  }
}

bool EnumDisplayMonitors(MonitorEnumProc proc, LPARAM data) {
  std::vector<RECT> ms = Monitors();
  for (size_t i = 0; i < ms.size(); ++i)
    if (!proc(reinterpret_cast<HMONITOR>(i + 1), ms[i], data)) break;
  return true;
}

bool GetMonitorRect(HMONITOR monitor, RECT* rect) {
  std::vector<RECT> ms = Monitors();
  size_t i = reinterpret_cast<size_t>(monitor);
  if (i == 0 || i > ms.size() || !rect) return false;
  *rect = ms[i - 1];
  return true;
}

uint32_t GetRefreshRate(HWND h) {
  Window* w = W(h);
  if (!EnsureVideo() || !S().realDisplay) return 0;
  const int display = w && w->sdl ? SDL_GetWindowDisplayIndex(w->sdl) : 0;
  SDL_DisplayMode mode;
  if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &mode) != 0 || mode.refresh_rate <= 0) return 0;
  return uint32_t(mode.refresh_rate);
}

LONG ChangeDisplaySettings(const void*, DWORD) {
  ++S().displayChanges;
  return DISP_CHANGE_SUCCESSFUL;
}

uint32_t DisplaySettingsChangeCount() { return S().displayChanges; }

bool SystemParametersInfo(UINT action, UINT param, void* value, UINT) {
  State& s = S();
  auto get = [value](int v) {
    if (!value) return false;
    *static_cast<BOOL*>(value) = v;
    return true;
  };
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE: return get(s.screenSaverActive);
    case SPI_GETLOWPOWERACTIVE: return get(s.lowPowerActive);
    case SPI_GETPOWEROFFACTIVE: return get(s.powerOffActive);
    case SPI_SETSCREENSAVEACTIVE:
      s.screenSaverActive = param != 0;
      if (EnsureVideo()) {
        if (param)
          SDL_EnableScreenSaver();
        else
          SDL_DisableScreenSaver();
      }
      return true;
    case SPI_SETLOWPOWERACTIVE: s.lowPowerActive = param != 0; return true;
    case SPI_SETPOWEROFFACTIVE: s.powerOffActive = param != 0; return true;
    default: return false;
  }
}

bool PeekMessage(MSG* msg, bool remove) {
  PumpSdl();
  State& s = S();
  if (s.queue.empty()) return false;
  if (msg) *msg = s.queue.front();
  if (remove) s.queue.pop_front();
  return true;
}

void TranslateMessage(const MSG*) {}  // characters already arrive as WM_CHAR

LRESULT DispatchMessage(const MSG* msg) {
  Window* w = W(msg->hwnd);
  if (!w) return 0;
  for (const Class& c : S().classes)
    if (c.name == w->className) return c.desc.proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  return 0;
}

namespace {
LRESULT Send(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{h, message, wParam, lParam};
  return DispatchMessage(&m);
}
}  // namespace

LRESULT DefWindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wParam == VK_F1 + 3 && (lParam & 0x20000000)) Send(h, WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4
      return 0;
    case WM_SYSKEYUP:
      if (wParam == VK_MENU || wParam == VK_F10) Send(h, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) Send(h, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_KEYMENU) {
        // The system menu's modal loop, which the kit never lets happen.
        Send(h, WM_ENTERMENULOOP, 0, 0);
        Send(h, WM_EXITMENULOOP, 0, 0);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    default: return 0;
  }
}

bool PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = W(h);
  if (!w) return false;
  Post(w, message, wParam, lParam);
  return true;
}

int ShowCursor(bool show) {
  State& s = S();
  s.cursorCount += show ? 1 : -1;
  if (s.videoUp) SDL_ShowCursor(s.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return s.cursorCount;
}

bool ClipCursor(const RECT* rect) {
  State& s = S();
  s.clipped = rect != nullptr;
  if (rect) s.clip = *rect;
  for (Window* w : s.windows)
    if (w->sdl && s.realDisplay) SDL_SetWindowGrab(w->sdl, s.clipped && H(w) == s.focus ? SDL_TRUE : SDL_FALSE);
  return true;
}

bool GetClipCursor(RECT* rect, bool* clipped) {
  if (rect) *rect = S().clip;
  if (clipped) *clipped = S().clipped;
  return true;
}

bool SetCursorPos(int x, int y) {
  State& s = S();
  s.cursor = POINT{x, y};
  if (!s.realDisplay) return true;
  // Over one of our windows the point is in its client's terms; the pointer
  // goes where that point is shown.
  for (Window* w : s.windows) {
    if (!w->sdl || !w->visible) continue;
    int cw, ch;
    ClientSize(*w, cw, ch);
    LONG ox, oy;
    ClientOffset(*w, ox, oy);
    const POINT c{x - (w->rect.left + ox), y - (w->rect.top + oy)};
    if (c.x < 0 || c.y < 0 || c.x >= cw || c.y >= ch) continue;
    const POINT p = ClientToPointer(*w, c);
    SDL_WarpMouseInWindow(w->sdl, p.x, p.y);
    return true;
  }
  SDL_WarpMouseGlobal(x, y);
  return true;
}

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  State& s = S();
  if (s.realDisplay) {
    int x, y;
    SDL_Window* over = SDL_GetMouseFocus();
    Window* w = over ? FromSdl(SDL_GetWindowID(over)) : nullptr;
    if (w) {
      SDL_GetMouseState(&x, &y);
      const POINT c = PointerToClient(*w, x, y);
      LONG ox, oy;
      ClientOffset(*w, ox, oy);
      s.cursor = POINT{w->rect.left + ox + c.x, w->rect.top + oy + c.y};
    } else {
      SDL_GetGlobalMouseState(&x, &y);
      s.cursor = POINT{x, y};
    }
  }
  *point = s.cursor;
  return true;
}

bool ClientToScreen(HWND h, POINT* point) {
  Window* w = W(h);
  if (!w || !point) return false;
  LONG ox, oy;
  ClientOffset(*w, ox, oy);
  point->x += w->rect.left + ox;
  point->y += w->rect.top + oy;
  return true;
}

bool ScreenToClient(HWND h, POINT* point) {
  Window* w = W(h);
  if (!w || !point) return false;
  LONG ox, oy;
  ClientOffset(*w, ox, oy);
  point->x -= w->rect.left + ox;
  point->y -= w->rect.top + oy;
  return true;
}

bool PresentPixels(HWND h, const uint32_t* pixels, int width, int height, int pitchBytes) {
  Window* w = W(h);
  if (!w || !pixels || width <= 0 || height <= 0) return false;
  w->frame.resize(size_t(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(&w->frame[size_t(y) * width], reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitchBytes,
                size_t(width) * 4);
  w->frameWidth = width;
  w->frameHeight = height;
  if (!w->sdl || !S().realDisplay) return true;
  SDL_Surface* target = SDL_GetWindowSurface(w->sdl);
  if (!target) return true;
  SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(w->frame.data(), width, height, 32, width * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
  if (source) {
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    if (source->w == target->w && source->h == target->h) {
      SDL_BlitSurface(source, nullptr, target, nullptr);
    } else {
      const RECT fit = FitPicture(width, height, target->w, target->h);
      SDL_Rect place{fit.left, fit.top, fit.right - fit.left, fit.bottom - fit.top};
      SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
      SDL_BlitScaled(source, nullptr, target, &place);
    }
    SDL_FreeSurface(source);
  }
  SDL_UpdateWindowSurface(w->sdl);
  return true;
}

RECT FitPicture(int pictureWidth, int pictureHeight, int targetWidth, int targetHeight) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return RECT{0, 0, 0, 0};
  const int64_t pw = pictureWidth, ph = pictureHeight, tw = targetWidth, th = targetHeight;
  int64_t w = tw, h = th;
  if (tw * ph > th * pw)
    w = (th * pw * 2 + ph) / (ph * 2);  // wider target: bars left and right
  else
    h = (tw * ph * 2 + pw) / (pw * 2);  // taller target: bars above and below
  const LONG x = LONG((tw - w) / 2), y = LONG((th - h) / 2);
  return RECT{x, y, x + LONG(w), y + LONG(h)};
}

POINT SurfaceToClient(POINT surface, int surfaceWidth, int surfaceHeight, int pictureWidth, int pictureHeight,
                      int clientWidth, int clientHeight) {
  const RECT fit = FitPicture(pictureWidth, pictureHeight, surfaceWidth, surfaceHeight);
  const int64_t fw = fit.right - fit.left, fh = fit.bottom - fit.top;
  if (fw <= 0 || fh <= 0 || clientWidth <= 0 || clientHeight <= 0) return surface;
  // Pixel centres map to pixel centres, so equal sizes change nothing.
  const int64_t x = std::clamp<int64_t>(surface.x - fit.left, 0, fw - 1);
  const int64_t y = std::clamp<int64_t>(surface.y - fit.top, 0, fh - 1);
  return POINT{LONG((2 * x + 1) * clientWidth / (2 * fw)), LONG((2 * y + 1) * clientHeight / (2 * fh))};
}

POINT ClientToSurface(POINT client, int surfaceWidth, int surfaceHeight, int pictureWidth, int pictureHeight,
                      int clientWidth, int clientHeight) {
  const RECT fit = FitPicture(pictureWidth, pictureHeight, surfaceWidth, surfaceHeight);
  const int64_t fw = fit.right - fit.left, fh = fit.bottom - fit.top;
  if (fw <= 0 || fh <= 0 || clientWidth <= 0 || clientHeight <= 0) return client;
  const int64_t x = std::clamp<int64_t>(client.x, 0, clientWidth - 1);
  const int64_t y = std::clamp<int64_t>(client.y, 0, clientHeight - 1);
  return POINT{LONG(fit.left + (2 * x + 1) * fw / (2 * clientWidth)),
               LONG(fit.top + (2 * y + 1) * fh / (2 * clientHeight))};
}

bool SetFullScreen(HWND h, bool on) {
  Window* w = W(h);
  if (!w) return false;
  w->fullScreen = on;
  if (w->sdl && S().realDisplay) SDL_SetWindowFullscreen(w->sdl, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  return true;
}

SDL_Window* OpenGLWindow(HWND h) {
  State& s = S();
  Window* w = W(h);
  if (!w || !w->sdl || !s.realDisplay) return nullptr;
  s.openGLWindows = true;
  if (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_OPENGL) return w->sdl;
  // SDL cannot give an existing window a GL visual: the window is made again
  // and takes the old one's place and state.
  SDL_Window* made = MakeSdlWindow(w->title, 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
  if (!made) return nullptr;
  SDL_DestroyWindow(w->sdl);
  w->sdl = made;
  SyncSdl(*w);
  if (w->fullScreen) SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
  if (w->visible && s.focus == h) SDL_RaiseWindow(w->sdl);
  return w->sdl;
}

void UseOpenGLWindows() { S().openGLWindows = true; }

bool GetDrawableSize(HWND h, int* width, int* height) {
  Window* w = W(h);
  if (!w || !w->sdl || !width || !height) return false;
  Display* display = nullptr;
  ::Window xw = 0;
  XWindowAttributes attrs;
  if (S().realDisplay && X11Of(w->sdl, &display, &xw) && XGetWindowAttributes(display, xw, &attrs)) {
    *width = attrs.width;
    *height = attrs.height;
  } else {
    SDL_GL_GetDrawableSize(w->sdl, width, height);
  }
  return *width > 0 && *height > 0;
}

void SetShownPictureSize(HWND h, int width, int height) {
  Window* w = W(h);
  if (!w || width <= 0 || height <= 0) return;
  // An image kept from an earlier PresentPixels no longer shows.
  w->frame.clear();
  w->frameWidth = width;
  w->frameHeight = height;
}

bool IsFullScreen(HWND h) {
  Window* w = W(h);
  return w && w->fullScreen;
}

bool ReadWindowPixels(HWND h, std::vector<uint32_t>& pixels, int& width, int& height) {
  Window* w = W(h);
  if (!w) return false;
  if (w->sdl && S().realDisplay) {
    PumpSdl();  // let the window system catch up with the last present
    if (ReadX11(*w, pixels, width, height)) return true;
  }
  if (w->frame.empty()) return false;
  pixels = w->frame;
  width = w->frameWidth;
  height = w->frameHeight;
  return true;
}

bool HasDisplay() { return EnsureVideo() && S().realDisplay; }

void SetTestMonitors(const std::vector<RECT>& monitors) { S().testMonitors = monitors; }

void SetTestFrame(const RECT* frame) {
  State& s = S();
  s.hasTestFrame = frame != nullptr;
  if (frame)
    s.testFrame = *frame;
  else
    s.frame = kAssumedFrame;
}

void FailNextWindowCreation() { S().failNextCreation = true; }

bool TypeTestKey(HWND h, const char* keyName) {
  Window* w = W(h);
  if (!w || !w->sdl || !S().realDisplay || !keyName) return false;
  Display* display = nullptr;
  ::Window xw = 0;
  if (!X11Of(w->sdl, &display, &xw)) return false;
  const KeySym sym = XStringToKeysym(keyName);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (!code) return false;
  for (const int type : {KeyPress, KeyRelease}) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display;
    e.xkey.window = xw;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.time = CurrentTime;
    e.xkey.same_screen = True;
    e.xkey.keycode = code;
    if (!XSendEvent(display, e.xkey.window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e)) return false;
  }
  XFlush(display);
  return true;
}

bool PushTestPointerMove(HWND h, int surfaceX, int surfaceY) {
  Window* w = W(h);
  if (!w || !w->sdl) return false;
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(w->sdl);
  e.motion.x = surfaceX;
  e.motion.y = surfaceY;
  return SDL_PushEvent(&e) == 1;
}

}  // namespace wnd
