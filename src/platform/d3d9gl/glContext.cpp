// The two kinds of context. Headless: EGL on Mesa's surfaceless platform, a
// context without a config or surface, made current with no draw surface
// (EGL_KHR_surfaceless_context). In windows: SDL's context on a hidden window;
// SDL's pixel format attributes are left at their defaults, so every window
// the stand-in makes able to take a context has the same visual as that one.
#include "platform/d3d9gl/glContext.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/window/wWindow.h"

namespace {

bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

std::string EglError(const char* what) {
  char text[96];
  std::snprintf(text, sizeof(text), "%s failed (EGL error 0x%04X)", what, unsigned(eglGetError()));
  return text;
}

}  // namespace

glContext* glContext::Create(std::string* why) {
  std::string windowed;
  if (wnd::HasDisplay()) {
    if (glContext* c = CreateWindowed(&windowed)) return c;
  }
  glContext* c = CreateHeadless(why);
  if (!c && why && !windowed.empty()) *why = "in a window: " + windowed + "; headless: " + *why;
  return c;
}

glContext* glContext::CreateWindowed(std::string* why) {
  std::string reason;
  glContext* c = new (std::nothrow) glContext();
  if (!c) reason = "out of memory";
  if (c && !wnd::HasDisplay()) reason = "no display";
  if (reason.empty()) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    c->m_ownWindow = SDL_CreateWindow("d3d9gl", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (!c->m_ownWindow) reason = std::string("an OpenGL window cannot be made (") + SDL_GetError() + ")";
  }
  if (reason.empty()) {
    ReleaseOtherKind(c);
    c->m_sdlContext = SDL_GL_CreateContext(c->m_ownWindow);
    if (!c->m_sdlContext) reason = std::string("creating an OpenGL 3.3 core context failed (") + SDL_GetError() + ")";
  }
  if (reason.empty() && !c->MakeCurrent()) reason = std::string("SDL_GL_MakeCurrent failed (") + SDL_GetError() + ")";
  return Finish(c, reason, why);
}

glContext* glContext::CreateHeadless(std::string* why) {
  std::string reason;
  glContext* c = new (std::nothrow) glContext();
  if (!c) reason = "out of memory";
  const char* clientExtensions = c ? eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS) : nullptr;
  if (c && (!HasExtension(clientExtensions, "EGL_EXT_platform_base") ||
            !HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")))
    reason = "EGL has no surfaceless platform";
  if (reason.empty()) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      reason = EglError("eglInitialize");
    } else {
      c->m_display = display;
      const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
      if (!HasExtension(extensions, "EGL_KHR_create_context") ||
          !HasExtension(extensions, "EGL_KHR_surfaceless_context") ||
          !HasExtension(extensions, "EGL_KHR_no_config_context") || !eglBindAPI(EGL_OPENGL_API))
        reason = "EGL cannot make a desktop OpenGL context without a surface";
    }
  }
  if (reason.empty()) {
    ReleaseOtherKind(c);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(c->m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
      reason = EglError("creating an OpenGL 3.3 core context");
    else
      c->m_context = context;
  }
  if (reason.empty() && !c->MakeCurrent()) reason = EglError("eglMakeCurrent");
  return Finish(c, reason, why);
}

glContext* glContext::Finish(glContext* c, std::string reason, std::string* why) {
  if (reason.empty()) c->ReadRenderer(&reason);
  if (reason.empty()) return c;
  delete c;
  if (why) *why = reason;
  return nullptr;
}

glContext::~glContext() {
  if (m_sdlContext) {
    if (SDL_GL_GetCurrentContext() == m_sdlContext) SDL_GL_MakeCurrent(m_bound ? m_bound : m_ownWindow, nullptr);
    SDL_GL_DeleteContext(m_sdlContext);
  }
  if (m_ownWindow) SDL_DestroyWindow(m_ownWindow);
  if (m_display) {
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context) eglDestroyContext(m_display, m_context);
    // The display stays initialised: EGL displays are shared by the process,
    // and another device may still use it.
  }
}

bool glContext::MakeCurrent() {
  if (m_sdlContext) {
    // SDL lets go of the context when its window is destroyed: then it goes back on its own.
    if (SDL_GL_GetCurrentContext() == m_sdlContext && SDL_GL_GetCurrentWindow()) return true;
    ReleaseOtherKind(this);
    m_bound = nullptr;
    return SDL_GL_MakeCurrent(m_ownWindow, m_sdlContext) == 0;
  }
  if (eglGetCurrentContext() == m_context) return true;
  ReleaseOtherKind(this);
  return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
}

void glContext::ReleaseOtherKind(const glContext* keep) {
  // GLX and EGL share one dispatch per thread (libglvnd): one must let go
  // before the other takes the thread.
  if (keep->m_sdlContext) {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
      eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  } else if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentContext()) {
    SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
  }
}

bool glContext::BindWindow(HWND window, int* width, int* height) {
  if (!m_sdlContext) return false;
  SDL_Window* sdl = wnd::OpenGLWindow(window);
  if (!sdl) return false;
  if (sdl != m_bound || SDL_GL_GetCurrentContext() != m_sdlContext || SDL_GL_GetCurrentWindow() != sdl) {
    ReleaseOtherKind(this);
    if (SDL_GL_MakeCurrent(sdl, m_sdlContext) != 0) {
      m_bound = nullptr;
      MakeCurrent();
      return false;
    }
    m_bound = sdl;
  }
  return wnd::GetDrawableSize(window, width, height);
}

bool glContext::SetSwapInterval(int interval) { return m_bound && SDL_GL_SetSwapInterval(interval) == 0; }

int glContext::SwapInterval() const { return m_bound ? SDL_GL_GetSwapInterval() : 0; }

void glContext::SwapWindow() {
  if (m_bound) SDL_GL_SwapWindow(m_bound);
}

void glContext::UnbindWindow() {
  if (!m_bound) return;
  m_bound = nullptr;
  SDL_GL_MakeCurrent(m_ownWindow, m_sdlContext);
}

bool glContext::ReadRenderer(std::string* why) {
  if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
    *why = "the context is not OpenGL 3.3 or later";
    return false;
  }
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  m_renderer = std::string(renderer ? renderer : "unknown renderer") + " (" + (version ? version : "?") + ")";
  return true;
}
