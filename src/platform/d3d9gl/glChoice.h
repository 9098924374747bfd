// Which Direct3D 9 device the program draws with. QUENDRICK_D3D9_DEVICE
// ("opengl" or "software") wins over the program's own setting; with neither,
// the OpenGL device draws where a 3.3 core context can be made, unless the only
// renderer draws on the CPU (Mesa's llvmpipe, softpipe, swrast), where
// d3d9glOpenGLOnCpuRenderers decides. Choosing OpenGL makes a context at once:
// where none can be made the software device draws, and the line says why.
#pragma once
#include <functional>
#include <string>

struct d3d9glChoice {
  bool openGL;       // Direct3DCreate9 hands out the OpenGL device
  std::string line;  // for the program's log: the device, and the GL renderer that draws
};

// Whether the OpenGL device is the default where the only renderer is a CPU
// one. Set from the two devices' measured frame times on such a renderer.
bool d3d9glOpenGLOnCpuRenderers();
// True for a renderer name of a CPU renderer.
bool d3d9glIsCpuRenderer(const std::string& renderer);

// Makes a context once: true with the renderer's name, or false with the reason.
using d3d9glProbe = std::function<bool(std::string* rendererOrWhy)>;
// The choice from the variable's value and the setting (each "opengl",
// "software", empty or null); the probe runs only where OpenGL may draw.
d3d9glChoice d3d9glDecide(const char* variable, const char* setting, const d3d9glProbe& probe);

// Decides with QUENDRICK_D3D9_DEVICE and the setting, and installs the chosen
// device as Direct3DCreate9's.
d3d9glChoice d3d9glChooseDevice(const char* setting);
