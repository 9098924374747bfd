// The device choice: installs the OpenGL device's creation as Direct3DCreate9's
// factory, after checking that a context can be made.
#include "platform/d3d9gl/glChoice.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3d9gl/glTest.h"
#include "platform/window/wWindow.h"

namespace {

IDirect3D9* CreateOpenGL(UINT sdkVersion) { return Direct3DCreate9GL(sdkVersion, nullptr); }

enum class Asked { Default, Software, OpenGL, Unknown };

Asked Read(const char* value) {
  if (!value || !*value) return Asked::Default;
  if (strcasecmp(value, "opengl") == 0) return Asked::OpenGL;
  if (strcasecmp(value, "software") == 0) return Asked::Software;
  return Asked::Unknown;
}

bool ProbeContext(std::string* rendererOrWhy) {
  IDirect3D9* probe = Direct3DCreate9GL(D3D_SDK_VERSION, rendererOrWhy);
  if (!probe) return false;
  D3DADAPTER_IDENTIFIER9 id = {};
  probe->GetAdapterIdentifier(0, 0, &id);
  probe->Release();
  *rendererOrWhy = id.Description;
  return true;
}

}  // namespace

// On llvmpipe the software device is kept until the two devices' frame times
// on the game's levels say otherwise.
bool d3d9glOpenGLOnCpuRenderers() { return false; }

bool d3d9glIsCpuRenderer(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (strcasestr(renderer.c_str(), name)) return true;
  return false;
}

d3d9glChoice d3d9glDecide(const char* variable, const char* setting, const d3d9glProbe& probe) {
  const char* from = variable && *variable ? variable : setting;
  Asked asked = Read(from);
  std::string note;
  if (asked == Asked::Unknown) {
    note = std::string("\"") + from + "\" names no device; ";
    asked = Asked::Default;
  }
  const std::string software = "Direct3D 9 device: software";
  if (asked == Asked::Software) return {false, software};
  std::string renderer;
  if (!probe(&renderer)) return {false, software + " (" + note + "no OpenGL 3.3 core context: " + renderer + ")"};
  if (asked == Asked::Default && d3d9glIsCpuRenderer(renderer) && !d3d9glOpenGLOnCpuRenderers())
    return {false, software + " (" + note + "the only OpenGL renderer draws on the CPU: " + renderer + ")"};
  return {true, "Direct3D 9 device: " + renderer + (note.empty() ? "" : " (" + note.substr(0, note.size() - 2) + ")")};
}

d3d9glChoice d3d9glChooseDevice(const char* setting) {
  d3d9SetFactory(nullptr);
  d3d9SetFrameReader(nullptr);
  const d3d9glChoice choice = d3d9glDecide(std::getenv("QUENDRICK_D3D9_DEVICE"), setting, ProbeContext);
  if (choice.openGL) {
    wnd::UseOpenGLWindows();
    d3d9SetFactory(CreateOpenGL);
    d3d9SetFrameReader(d3d9glGetPresentedFrame);  // for the program's saved frames
  }
  return choice;
}
