// Shared set-up of the device-layer tests.
#include "tests/core/device/device_fixture.h"

#include <cstring>

#include "core/runtime/fName.h"
#include "platform/d3dx/d3dxShader.h"

std::vector<uint8_t> MakeShaderRecord(uint16_t kind, const std::string& text, const std::vector<ShaderInput>& inputs,
                                      uint16_t samplerMask) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  if (FAILED(D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors))) {
    ADD_FAILURE() << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "assembly failed");
    if (errors) errors->Release();
    return {};
  }
  std::vector<uint8_t> table;
  for (const ShaderInput& in : inputs) {
    table.insert(table.end(), in.name.begin(), in.name.end());
    table.push_back(0);
    table.push_back(in.usage);
    table.push_back(in.usageIndex);
  }
  while (table.size() % 4) table.push_back(0);
  f3dShaderRecord header{};
  header.magic = kF3dShaderMagic;
  header.tag = kF3dShaderTag;
  header.one = 1;
  header.kind = kind;
  header.inputCount = uint16_t(inputs.size());
  header.samplerMask = samplerMask;
  header.inputOffset = sizeof(f3dShaderRecord) - offsetof(f3dShaderRecord, inputOffset);
  header.codeOffset = uint32_t(sizeof(f3dShaderRecord) + table.size() - offsetof(f3dShaderRecord, codeOffset));
  uint32_t hash = 5381;
  for (char c : text) hash = hash * 33 + uint8_t(c);
  header.hash = hash;
  header.size = uint32_t(sizeof header + table.size() + code->GetBufferSize());
  std::vector<uint8_t> record(header.size);
  std::memcpy(record.data(), &header, sizeof header);
  if (!table.empty()) std::memcpy(record.data() + sizeof header, table.data(), table.size());
  std::memcpy(record.data() + sizeof header + table.size(), code->GetBufferPointer(), code->GetBufferSize());
  code->Release();
  return record;
}

void DeviceTest::SetUp() { d3d9SetRasterisation(true); }

void DeviceTest::TearDown() {
  DestroyDevice();
  d3d9SetCapsEdit(nullptr);
  d3d9SetQueryLatency(0);
  d3d9SetRasterisation(true);
  EXPECT_EQ(SharedNameTable(), nullptr);  // the system's stop was the last
}

void DeviceTest::CreateDevice(d3d9CapsEdit edit, uint32_t width, uint32_t height) {
  d3d9SetCapsEdit(edit);
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  d3d9SetRecordingDevices(true);
  device = system->CreateDevice(0, nullptr, DeviceTestParams(width, height), nullptr, false);
  d3d9SetRecordingDevices(false);
  ASSERT_NE(device, nullptr) << system->ErrorText().CStr();
}

void DeviceTest::DestroyDevice() {
  ReleasePipeline();
  if (device) {
    EXPECT_EQ(device->Release(), 0);
  }
  device = nullptr;
  if (system) {
    EXPECT_EQ(system->Release(), 0);
  }
  system = nullptr;
}

std::vector<std::string> DeviceTest::CallNames() const {
  std::vector<std::string> names;
  for (const d3d9Call& c : CallLog()) names.push_back(c.name);
  return names;
}

f3dVertexBuffer* DeviceTest::MakePositions(const std::vector<float>& xyzw) {
  f3dVertexBuffer* buffer = device->CreateVertexBuffer(positionDecl, uint32_t(xyzw.size() / 4), 0);
  void* data = buffer ? buffer->Lock(0, uint32_t(xyzw.size() / 4), kF3dLockWrite) : nullptr;
  EXPECT_NE(data, nullptr);
  if (data) {
    std::memcpy(data, xyzw.data(), xyzw.size() * sizeof(float));
    buffer->Unlock();
  }
  return buffer;
}

void DeviceTest::MakeSimplePipeline() {
  const f3dVertexElement position = {kF3dFormatR32G32B32A32f_In32, "position", 0};
  positionDecl = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
  vs = device->GetVertexShader(AsRecord(MakeShaderRecord(
      kF3dShaderVertex, "vs_2_0\ndcl_position v0\nmov oPos, v0\n", {{"position0", D3DDECLUSAGE_POSITION, 0}})));
  ps = device->GetPixelShader(AsRecord(MakeShaderRecord(kF3dShaderPixel, "ps_2_0\nmov oC0, c0\n", {})));
  quad = MakePositions({-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1, 1, 1, 0.5f, 1});
  ASSERT_TRUE(positionDecl && vs && ps && quad);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->SetStreamSource(0, quad, 0, nullptr);
}

void DeviceTest::ReleasePipeline() {
  if (!device) return;
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  for (f3dRefCounted** o : {reinterpret_cast<f3dRefCounted**>(&quad), reinterpret_cast<f3dRefCounted**>(&vs),
                            reinterpret_cast<f3dRefCounted**>(&ps), reinterpret_cast<f3dRefCounted**>(&positionDecl)}) {
    if (*o) (*o)->Release();
    *o = nullptr;
  }
}
