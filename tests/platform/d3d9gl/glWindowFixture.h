// Shared set-up of the OpenGL device's window tests: an X server of the
// program's own (Xvfb), a window on it, a scene both devices draw, the software
// device's picture of it, and what the window shows after presents.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "tests/support/OwnXServer.h"

constexpr int kGlScreenWidth = 640, kGlScreenHeight = 480;

// Four flat blocks and a shaded quad over them: flat colours show where the
// picture lands, the shading that the draw went through the pipeline.
void glDrawWindowScene(IDirect3DDevice9* device, UINT width, UINT height);
// The software device's picture of the scene, bytes as glTestDevice::Read gives them, alpha opaque.
std::vector<uint8_t> glSoftwareScene(UINT width, UINT height);
// Presents until the window shows a frame of the given size (the window system
// maps and resizes windows in its own time, and SDL hears of it later still),
// then a few more, and answers what it shows, in the same byte order.
std::vector<uint8_t> glWindowShows(IDirect3DDevice9* device, HWND window, int width, int height);

// A 96x64 window on the program's X server, started by the first test with
// the fixture's Xvfb arguments; a test fails where the server cannot start.
class glWindowTest : public testing::Test {
 protected:
  virtual std::vector<std::string> ServerArguments() const { return {}; }
  void SetUp() override;
  void TearDown() override;
  // Parameters of a device presenting into the window.
  D3DPRESENT_PARAMETERS Params(UINT width, UINT height) const;

  static constexpr int kX = 40, kY = 30;
  HWND window = nullptr;
};

#define GL_REQUIRE(d) ASSERT_NE((d).device, nullptr) << "no OpenGL device on the X server: " << (d).why
