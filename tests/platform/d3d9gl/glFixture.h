// Shared set-up of the OpenGL device's tests: a device of either kind, so a
// case runs on the software device and the OpenGL device alike, the bytes of a
// render target read back through the public interface, shader assembly, and
// the comparison of two pictures under the stated tolerance.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

enum class glKind { Software, OpenGL };
constexpr glKind glKinds[] = {glKind::Software, glKind::OpenGL};

D3DPRESENT_PARAMETERS glTestParams(UINT w, UINT h, D3DFORMAT format, bool depth = false);

// One device of either kind; `why` tells why the OpenGL one could not be had.
struct glTestDevice {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::string why;

  glTestDevice(glKind kind, D3DPRESENT_PARAMETERS p);
  ~glTestDevice();
  IDirect3DSurface9* Target(D3DFORMAT format, UINT w, UINT h);  // lockable; caller releases
  // The bytes of a render target, read through a system-memory surface, rows without padding.
  std::vector<uint8_t> Read(IDirect3DSurface9* target);
};

// Where no OpenGL 3.3 core context can be made, the OpenGL half of a test is skipped with the reason.
#define GL_NEED_DEVICE(d)                                                      \
  do {                                                                         \
    if (!(d).d3d) GTEST_SKIP() << "no OpenGL 3.3 core context: " << (d).why;   \
    ASSERT_NE((d).device, nullptr);                                            \
  } while (0)

// Shader bytecode assembled from text; empty (and the test failed) on errors.
std::vector<DWORD> glAssemble(const std::string& text);

// The tolerance between the two devices' pictures of one scene (8-bit
// channels): no channel differs by more than `channel` on at least `share` of
// the pixels. Returns a description of the failure, or empty when they agree.
std::string glCompareImages(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& picture,
                            int channel = 2, double share = 0.995);
