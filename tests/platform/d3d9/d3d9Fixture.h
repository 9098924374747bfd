// Shared set-up of the device tests, for the software device and the OpenGL
// device alike: a headless device of either kind (a parameterised suite runs
// its cases on both), surfaces read and filled through the public interface,
// the counters and switches each kind offers its tests, shader assembly, and
// the tolerance the OpenGL device's pictures are held to against the software
// device's, which stays the reference.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Test.h"

enum class d3d9Kind { Software, OpenGL };
constexpr d3d9Kind d3d9Kinds[] = {d3d9Kind::Software, d3d9Kind::OpenGL};
// "Software" or "OpenGL": the suffix of a parameterised case's name.
std::string d3d9KindName(const ::testing::TestParamInfo<d3d9Kind>& info);

// A windowed, headless device's parameters: immediate presentation, one back
// buffer, a D24S8 depth buffer when asked.
D3DPRESENT_PARAMETERS d3d9TestParams(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8,
                                     bool depth = false);

// One device of either kind, made and released by hand; `why` tells why the
// OpenGL one could not be had.
struct d3d9TestDevice {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  std::string why;

  d3d9TestDevice(d3d9Kind kind, D3DPRESENT_PARAMETERS p);
  ~d3d9TestDevice();
  IDirect3DSurface9* Target(D3DFORMAT format, UINT w, UINT h);  // lockable; caller releases
  // The bytes of a render target, read through a system-memory surface, rows without padding.
  std::vector<uint8_t> Read(IDirect3DSurface9* target);
};

// Where no OpenGL 3.3 core context can be made, the OpenGL half of a test is skipped with the reason.
#define D3D9_NEED_DEVICE(d)                                                    \
  do {                                                                         \
    if (!(d).d3d) GTEST_SKIP() << "no OpenGL 3.3 core context: " << (d).why;   \
    ASSERT_NE((d).device, nullptr);                                            \
  } while (0)

// A device with an A8R8G8B8 back buffer of 64x32 and no depth buffer: the
// software device, or in a D3D9BothDevices suite the parameter's kind.
class D3D9DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fails the test when anything still holds the device: every object was released.
  void TearDown() override;
  virtual d3d9Kind Kind() const { return d3d9Kind::Software; }
  bool OnOpenGL() const { return Kind() == d3d9Kind::OpenGL; }

  IDirect3DSurface9* BackBuffer();  // caller releases
  // A surface as float colours (d3d9ReadColours).
  std::vector<d3d9Colour> ReadColours(IDirect3DSurface9* surface);
  // The same as packed A8R8G8B8 words.
  std::vector<uint32_t> ReadARGB(IDirect3DSurface9* surface);
  // Fills a lockable surface row by row from packed A8R8G8B8 words through float conversion.
  void FillARGB(IDirect3DSurface9* surface, const std::vector<uint32_t>& argb);
  // The device's counters, and its loss switch, through the seams of its kind
  // (the presented-frame seam reads either kind while the fixture stands).
  d3d9DeviceStats Stats();
  bool SetLost(bool lost);

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// Base's cases on both devices: TEST_P, instantiated over d3d9Kinds.
template <class Base = D3D9DeviceTest>
class D3D9BothDevices : public Base, public ::testing::WithParamInterface<d3d9Kind> {
 protected:
  d3d9Kind Kind() const override { return this->GetParam(); }
};
#define D3D9_ON_BOTH_DEVICES(suite) \
  INSTANTIATE_TEST_SUITE_P(Devices, suite, ::testing::ValuesIn(d3d9Kinds), d3d9KindName)

// A surface of either device as float colours: the software device's through
// its seam, others through GetRenderTargetData (render targets) or a
// read-only lock; empty (and the test failed) where it cannot be read.
std::vector<d3d9Colour> d3d9ReadColours(IDirect3DDevice9* device, IDirect3DSurface9* surface);

// A query's answer, waiting while the device says S_FALSE (the OpenGL device
// answers once the GL query has finished; the software device at once).
HRESULT d3d9WaitForData(IDirect3DQuery9* query, void* data, DWORD size);

// Creates a render target, or fails the test.
IDirect3DSurface9* d3d9MakeTarget(IDirect3DDevice9* device, UINT w, UINT h, D3DFORMAT format);

// Shader bytecode assembled from text; empty (and the test failed) on errors.
std::vector<DWORD> d3d9Assemble(const std::string& text);

// The tolerance between the two devices' pictures of one scene (8-bit
// channels): no channel differs by more than `channel` on at least `share` of
// the pixels. Returns a description of the failure, or empty when they agree.
std::string d3d9CompareImages(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& picture,
                              int channel = 2, double share = 0.995);
