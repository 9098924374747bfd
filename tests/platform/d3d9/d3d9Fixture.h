// Shared set-up of the device tests: a headless device with an A8R8G8B8 back
// buffer of 64x32 and no depth buffer, and small helpers to read and fill surfaces.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Test.h"

D3DPRESENT_PARAMETERS d3d9TestParams(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8);

class D3D9DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fails the test when anything still holds the device: every object was released.
  void TearDown() override;

  IDirect3DSurface9* BackBuffer();  // caller releases
  // Reads a surface with the test seam as packed A8R8G8B8 words.
  std::vector<uint32_t> ReadARGB(IDirect3DSurface9* surface);
  // Fills a lockable surface row by row from packed A8R8G8B8 words through float conversion.
  void FillARGB(IDirect3DSurface9* surface, const std::vector<uint32_t>& argb);

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
};

// Creates a render target, or fails the test.
IDirect3DSurface9* d3d9MakeTarget(IDirect3DDevice9* device, UINT w, UINT h, D3DFORMAT format);

// Shader bytecode assembled from text; empty (and the test failed) on errors.
std::vector<DWORD> d3d9Assemble(const std::string& text);
