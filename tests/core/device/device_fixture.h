// Shared set-up of the device-layer tests: a headless 64x32 device over a
// recording software device, in a scratch home (so the registry is empty),
// and shader records built from assembly text.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/f3dDevice.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestDevice.h"

struct ShaderInput {
  std::string name;  // "position0"
  uint8_t usage;
  uint8_t usageIndex;
};

// A shader record: kind 1 pixel or 2 vertex, the assembled text, the input
// table and the sampler mask; the hash is taken from the text.
std::vector<uint8_t> MakeShaderRecord(uint16_t kind, const std::string& text, const std::vector<ShaderInput>& inputs,
                                      uint16_t samplerMask = 0);
inline const f3dShaderRecord* AsRecord(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const f3dShaderRecord*>(bytes.data());
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes system and device; caps edits apply to this creation.
  void CreateDevice(d3d9CapsEdit edit = nullptr, uint32_t width = 64, uint32_t height = 32);
  void DestroyDevice();

  IDirect3DDevice9* D3D() const { return device->Device(); }
  size_t Calls(const char* name) const { return d3d9CountCalls(device->Device(), name); }
  void ClearCalls() { d3d9ClearRecordedCalls(device->Device()); }
  const std::vector<d3d9Call>& CallLog() const { return *d3d9RecordedCalls(device->Device()); }
  // The names of the logged calls, in order.
  std::vector<std::string> CallNames() const;

  // A position-only pipeline: a vs_2_0 passing float4 positions, a ps_2_0
  // writing c0, and a dynamic-free static buffer of the given positions.
  void MakeSimplePipeline();
  f3dVertexBuffer* MakePositions(const std::vector<float>& xyzw);
  void ReleasePipeline();

  TempHome home;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dVertexDeclaration* positionDecl = nullptr;
  f3dVertexShader* vs = nullptr;
  f3dPixelShader* ps = nullptr;
  f3dVertexBuffer* quad = nullptr;  // a full-target strip of four positions
};
