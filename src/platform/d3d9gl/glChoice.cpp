// The device choice: installs the OpenGL device's creation as Direct3DCreate9's
// factory, after checking that a context can be made.
#include "platform/d3d9gl/glChoice.h"

#include <cstdlib>
#include <strings.h>

#include "platform/d3d9/d3d9Direct3D.h"
#include "platform/d3d9gl/glDirect3D.h"
#include "platform/d3d9gl/glTest.h"

namespace {

IDirect3D9* CreateOpenGL(UINT sdkVersion) { return Direct3DCreate9GL(sdkVersion, nullptr); }

}  // namespace

d3d9glChoice d3d9glChooseDevice(const char* setting) {
  const char* asked = std::getenv("QUENDRICK_D3D9_DEVICE");
  if (!asked || !*asked) asked = setting;
  d3d9SetFactory(nullptr);
  d3d9SetFrameReader(nullptr);
  if (!asked || strcasecmp(asked, "opengl") != 0) {
    if (asked && strcasecmp(asked, "software") != 0)
      return {false, std::string("Direct3D 9 device: software (unknown device \"") + asked + "\")"};
    return {false, "Direct3D 9 device: software"};
  }
  std::string why;
  IDirect3D9* probe = Direct3DCreate9GL(D3D_SDK_VERSION, &why);
  if (!probe) return {false, "Direct3D 9 device: software (no OpenGL 3.3 core context: " + why + ")"};
  D3DADAPTER_IDENTIFIER9 id = {};
  probe->GetAdapterIdentifier(0, 0, &id);
  probe->Release();
  d3d9SetFactory(CreateOpenGL);
  d3d9SetFrameReader(d3d9glGetPresentedFrame);  // for the program's saved frames
  return {true, std::string("Direct3D 9 device: ") + id.Description};
}
