// An OpenGL 3.3 core context for the OpenGL Direct3D 9 device. Headless it is
// an EGL context on Mesa's surfaceless platform (no window, no default
// framebuffer: everything is drawn into framebuffer objects); the device never
// draws into a default framebuffer except to show a frame in a window.
#pragma once
#include <string>

class glContext {
 public:
  // Null, with the reason in *why, where no 3.3 core context can be made.
  static glContext* CreateHeadless(std::string* why);
  ~glContext();
  glContext(const glContext&) = delete;
  glContext& operator=(const glContext&) = delete;

  bool MakeCurrent();
  // "renderer (version)", as the driver names itself.
  const std::string& Renderer() const { return m_renderer; }

 private:
  glContext() = default;
  bool ReadRenderer(std::string* why);

  void* m_display = nullptr;  // EGLDisplay
  void* m_context = nullptr;  // EGLContext
  std::string m_renderer;
};
