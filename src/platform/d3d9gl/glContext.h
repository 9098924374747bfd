// An OpenGL 3.3 core context for the OpenGL Direct3D 9 device, of one of two
// kinds. Where windows have pixels it is SDL's context (GLX on X11), made on a
// hidden window of its own, so it can be made current on any of the window
// stand-in's windows to show a frame. Headless it is an EGL context on Mesa's
// surfaceless platform. Either way the device draws into framebuffer objects;
// a window's default framebuffer is touched only to show a frame.
#pragma once
#include <string>

#include "platform/wintypes.h"

struct SDL_Window;

class glContext {
 public:
  // SDL's context where windows have pixels, else (or where SDL's cannot be
  // made) the headless one; null, with the reasons in *why, where neither can.
  static glContext* Create(std::string* why);
  // Null, with the reason in *why, where no 3.3 core context can be made.
  static glContext* CreateHeadless(std::string* why);
  static glContext* CreateWindowed(std::string* why);
  ~glContext();
  glContext(const glContext&) = delete;
  glContext& operator=(const glContext&) = delete;

  bool MakeCurrent();
  // "renderer (version)", as the driver names itself.
  const std::string& Renderer() const { return m_renderer; }
  // True when frames can be shown in the stand-in's windows through GL.
  bool DrawsIntoWindows() const { return m_sdlContext != nullptr; }

  // Makes the context current on the window's drawable, whose size in pixels
  // it answers; false where the window cannot take it (the context stays
  // current on its own window then).
  bool BindWindow(HWND window, int* width, int* height);
  // The bound window's swap interval (0 or 1); false where the driver cannot set it.
  bool SetSwapInterval(int interval);
  int SwapInterval() const;
  // Shows the bound window's back buffer.
  void SwapWindow();
  // Back on the context's own window, so no device window stays bound.
  void UnbindWindow();

 private:
  glContext() = default;
  bool ReadRenderer(std::string* why);
  // The made context once it reads its renderer; else null, freed, with the reason in *why.
  static glContext* Finish(glContext* c, std::string reason, std::string* why);
  // Only one kind of context is current on a thread at a time.
  static void ReleaseOtherKind(const glContext* keep);

  void* m_display = nullptr;           // EGLDisplay
  void* m_context = nullptr;           // EGLContext
  SDL_Window* m_ownWindow = nullptr;   // hidden; SDL's contexts are made on a window
  void* m_sdlContext = nullptr;        // SDL_GLContext
  SDL_Window* m_bound = nullptr;       // the window the context draws into now
  std::string m_renderer;
};
