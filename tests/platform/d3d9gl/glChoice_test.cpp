// The device choice as a table: the variable, the options file's setting,
// whether a context can be made and what renders it. The probe is a stand-in,
// so the table holds whatever renderer this machine has.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3d9gl/glChoice.h"

namespace {

constexpr char kLlvmpipe[] = "OpenGL: llvmpipe (LLVM 15.0.6, 256 bits) (4.5 (Core Profile) Mesa 22.3.6)";
constexpr char kHardware[] = "OpenGL: AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6) (4.6 (Core Profile) Mesa 22.3.6)";
constexpr char kNone[] = "";  // no context: the probe fails

TEST(glChoice, TheVariableThenTheSettingThenTheMachineDecide) {
  const bool cpuDefault = d3d9glOpenGLOnCpuRenderers();
  struct Case {
    const char* variable;
    const char* setting;
    const char* renderer;
    bool openGL;
    bool probed;
    const char* lineHas;
  } const cases[] = {
      // Nothing asked: the machine decides.
      {nullptr, nullptr, kHardware, true, true, "Direct3D 9 device: OpenGL: AMD Radeon"},
      {"", "", kHardware, true, true, "OpenGL: AMD"},
      {nullptr, nullptr, kLlvmpipe, cpuDefault, true, cpuDefault ? "OpenGL: llvmpipe" : "draws on the CPU: OpenGL: llvmpipe"},
      {nullptr, nullptr, kNone, false, true, "software (no OpenGL 3.3 core context: no display"},
      // The setting asks.
      {nullptr, "software", kHardware, false, false, "Direct3D 9 device: software"},
      {nullptr, "OpenGL", kLlvmpipe, true, true, "Direct3D 9 device: OpenGL: llvmpipe"},
      {nullptr, "opengl", kNone, false, true, "no OpenGL 3.3 core context"},
      // The variable wins over the setting.
      {"software", "opengl", kHardware, false, false, "Direct3D 9 device: software"},
      {"opengl", "software", kLlvmpipe, true, true, "OpenGL: llvmpipe"},
      {"opengl", nullptr, kNone, false, true, "no OpenGL 3.3 core context"},
      // A name of no device is said and counts as nothing asked.
      {"vulkan", "software", kHardware, true, true, "\"vulkan\" names no device"},
      {nullptr, "direct3d", kLlvmpipe, cpuDefault, true, "\"direct3d\" names no device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(none)") + " / " + (c.setting ? c.setting : "(none)") + " / " +
                 c.renderer);
    int probes = 0;
    const d3d9glChoice choice = d3d9glDecide(c.variable, c.setting, [&](std::string* rendererOrWhy) {
      ++probes;
      *rendererOrWhy = *c.renderer ? c.renderer : "no display";
      return *c.renderer != '\0';
    });
    EXPECT_EQ(choice.openGL, c.openGL) << choice.line;
    EXPECT_EQ(probes, c.probed ? 1 : 0);
    EXPECT_NE(choice.line.find(c.lineHas), std::string::npos) << choice.line;
  }
}

TEST(glChoice, CpuRenderersAreKnownByName) {
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 SWRAST", "OpenGL: LLVMPIPE"})
    EXPECT_TRUE(d3d9glIsCpuRenderer(name)) << name;
  for (const char* name : {"AMD Radeon RX 6600 (radeonsi)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "NVIDIA GeForce GTX 1060/PCIe/SSE2"})
    EXPECT_FALSE(d3d9glIsCpuRenderer(name)) << name;
}

}  // namespace
