// Which Direct3D 9 device the program draws with. QUENDRICK_D3D9_DEVICE
// ("opengl" or "software") wins over the program's own setting; the default is
// the software device. Choosing OpenGL makes a context at once: where none can
// be made the software device draws, and the returned line says why.
#pragma once
#include <string>

struct d3d9glChoice {
  bool openGL;       // Direct3DCreate9 hands out the OpenGL device
  std::string line;  // for the program's log: the device, and the GL renderer that draws
};

// setting: "opengl", "software" or null (the default).
d3d9glChoice d3d9glChooseDevice(const char* setting);
