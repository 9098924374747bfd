// EGL on Mesa's surfaceless platform: a context without a config or surface,
// made current with no draw surface (EGL_KHR_surfaceless_context).
#include "platform/d3d9gl/glContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>
#include <new>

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
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(c->m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
      reason = EglError("creating an OpenGL 3.3 core context");
    else
      c->m_context = context;
  }
  if (reason.empty() && !c->MakeCurrent()) reason = EglError("eglMakeCurrent");
  if (reason.empty()) c->ReadRenderer(&reason);
  if (!reason.empty()) {
    delete c;
    if (why) *why = reason;
    return nullptr;
  }
  return c;
}

glContext::~glContext() {
  if (m_display) {
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context) eglDestroyContext(m_display, m_context);
    // The display stays initialised: EGL displays are shared by the process,
    // and another device may still use it.
  }
}

bool glContext::MakeCurrent() {
  if (eglGetCurrentContext() == m_context) return true;
  return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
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
