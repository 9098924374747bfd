// The device layer's cost per draw on one core: a frame of 20,000 draws, each
// changing a texture binding and a pixel-constant range, through f3dDevice
// (bindings, dirty bits, the state flush) against the same Direct3D calls made
// directly on a software device of the same set-up. Rasterisation is off, so
// both measure the calls alone. After the run the kit / direct time ratio is
// printed (target: at most 1.25).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "core/device/f3dDevice.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

constexpr int kDrawsPerFrame = 20000;
constexpr int kTextures = 8;

const char kVertexText[] = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";
const char kPixelText[] = "ps_2_0\ndcl_2d s0\ndcl t0.xy\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n";
const float kTriangle[12] = {-1, -1, 0.5f, 1, -1, 1, 0.5f, 1, 1, -1, 0.5f, 1};

std::vector<DWORD> Assemble(const char* text) {
  LPD3DXBUFFER code = nullptr;
  D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr);
  std::vector<DWORD> words(code->GetBufferSize() / 4);
  std::memcpy(words.data(), code->GetBufferPointer(), code->GetBufferSize());
  code->Release();
  return words;
}

// A shader record over assembled text with the given inputs and sampler mask.
std::vector<uint8_t> Record(uint16_t kind, const char* text, const char* input, uint16_t samplerMask) {
  const std::vector<DWORD> code = Assemble(text);
  std::vector<uint8_t> table;
  if (input) {
    table.insert(table.end(), input, input + std::strlen(input) + 1);
    table.push_back(D3DDECLUSAGE_POSITION);
    table.push_back(0);
  }
  while (table.size() % 4) table.push_back(0);
  f3dShaderRecord h{};
  h.magic = kF3dShaderMagic;
  h.tag = kF3dShaderTag;
  h.one = 1;
  h.kind = kind;
  h.inputCount = input ? 1 : 0;
  h.samplerMask = samplerMask;
  h.inputOffset = sizeof h - offsetof(f3dShaderRecord, inputOffset);
  h.codeOffset = uint32_t(sizeof h + table.size() - offsetof(f3dShaderRecord, codeOffset));
  h.hash = kind;
  h.size = uint32_t(sizeof h + table.size() + code.size() * 4);
  std::vector<uint8_t> bytes(h.size);
  std::memcpy(bytes.data(), &h, sizeof h);
  std::memcpy(bytes.data() + sizeof h, table.data(), table.size());
  std::memcpy(bytes.data() + sizeof h + table.size(), code.data(), code.size() * 4);
  return bytes;
}

// Per-draw constants: a colour that changes with the draw.
void Constants(int i, float out[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r][c] = float((i + r + c) & 15) * (1.0f / 16);
}

void BM_Draws_Kit(benchmark::State& state) {
  d3d9SetRasterisation(false);
  f3dSystem* system = f3dSystem::Create();
  f3dDeviceParams params{};
  params.backBufferFormat = kF3dFormatB8G8R8A8un_In8;
  params.width = params.displayWidth = 64;
  params.height = params.displayHeight = 32;
  params.windowed = 1;
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  const f3dVertexElement position = {kF3dFormatR32G32B32A32f_In32, "position", 0};
  f3dVertexDeclaration* decl = device->GetVertexDeclaration(&position, 1, kF3dStreamPerVertex, -1);
  f3dVertexBuffer* triangle = device->CreateVertexBuffer(decl, 3, 0);
  std::memcpy(triangle->Lock(0, 3, kF3dLockWrite), kTriangle, sizeof kTriangle);
  triangle->Unlock();
  const std::vector<uint8_t> vsRecord = Record(kF3dShaderVertex, kVertexText, "position0", 0);
  const std::vector<uint8_t> psRecord = Record(kF3dShaderPixel, kPixelText, nullptr, 1);
  f3dVertexShader* vs = device->GetVertexShader(reinterpret_cast<const f3dShaderRecord*>(vsRecord.data()));
  f3dPixelShader* ps = device->GetPixelShader(reinterpret_cast<const f3dShaderRecord*>(psRecord.data()));
  f3dSamplerState* sampler = device->GetSamplerState(f3dDefaultSamplerDesc());
  f3dTexture* textures[kTextures];
  f3dTextureBinding* bindings[kTextures];
  for (int t = 0; t < kTextures; ++t) {
    textures[t] = device->CreateTexture(kF3dFormatA8R8G8B8, 16, 16, 1, 0);
    textures[t]->CreateDeviceObject();
    bindings[t] = device->GetTextureBinding(textures[t], sampler);
  }
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->SetStreamSource(0, triangle, 0, nullptr);
  IDirect3DDevice9* d3d = device->Device();
  for (auto _ : state) {
    device->BeginScene();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      device->SetTextureBinding(0, bindings[i % kTextures]);
      Constants(i, reinterpret_cast<float(*)[4]>(device->m_psFloat[0]));
      device->m_constantStart[5] = 0;
      d3d->SetPixelShaderConstantF(0, device->m_psFloat[0], 4);
      device->DrawPrimitive(kF3dTriangleList, 1, 0);
    }
    device->EndScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
  state.SetLabel("draws/s");
  // Every draw must have reached the device, or the comparison means nothing.
  d3d9DeviceStats stats{};
  d3d9GetStats(d3d, &stats);
  state.counters["accepted"] = double(stats.drawCalls) / double(int64_t(state.iterations()) * kDrawsPerFrame);
  device->SetStreamSource(0, nullptr, 0, nullptr);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetTextureBinding(0, nullptr);
  for (int t = 0; t < kTextures; ++t) {
    device->ReleaseTextureBinding(bindings[t]);
    textures[t]->Release();
  }
  for (f3dRefCounted* o : {static_cast<f3dRefCounted*>(sampler), static_cast<f3dRefCounted*>(ps),
                           static_cast<f3dRefCounted*>(vs), static_cast<f3dRefCounted*>(triangle),
                           static_cast<f3dRefCounted*>(decl), static_cast<f3dRefCounted*>(device),
                           static_cast<f3dRefCounted*>(system)})
    o->Release();
  d3d9SetRasterisation(true);
}
BENCHMARK(BM_Draws_Kit)->Unit(benchmark::kMillisecond);

void BM_Draws_Direct(benchmark::State& state) {
  d3d9SetRasterisation(false);
  IDirect3D9* d3d9 = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p = {};
  p.BackBufferWidth = 64;
  p.BackBufferHeight = 32;
  p.BackBufferFormat = D3DFMT_A8R8G8B8;
  p.BackBufferCount = 1;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = TRUE;
  IDirect3DDevice9* d3d = nullptr;
  d3d9->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x52, &p, &d3d);
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  d3d->CreateVertexDeclaration(elements, &decl);
  IDirect3DVertexBuffer9* triangle = nullptr;
  d3d->CreateVertexBuffer(sizeof kTriangle, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &triangle, nullptr);
  void* data = nullptr;
  triangle->Lock(0, 0, &data, 0);
  std::memcpy(data, kTriangle, sizeof kTriangle);
  triangle->Unlock();
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  d3d->CreateVertexShader(Assemble(kVertexText).data(), &vs);
  d3d->CreatePixelShader(Assemble(kPixelText).data(), &ps);
  IDirect3DTexture9* textures[kTextures];
  for (IDirect3DTexture9*& t : textures) d3d->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
  d3d->SetVertexDeclaration(decl);
  d3d->SetVertexShader(vs);
  d3d->SetPixelShader(ps);
  d3d->SetStreamSource(0, triangle, 0, 16);
  float constants[4][4];
  for (auto _ : state) {
    d3d->BeginScene();
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      d3d->SetTexture(0, textures[i % kTextures]);
      Constants(i, constants);
      d3d->SetPixelShaderConstantF(0, constants[0], 4);
      d3d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    }
    d3d->EndScene();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerFrame);
  state.SetLabel("draws/s");
  d3d9DeviceStats stats{};
  d3d9GetStats(d3d, &stats);
  state.counters["accepted"] = double(stats.drawCalls) / double(int64_t(state.iterations()) * kDrawsPerFrame);
  d3d->SetTexture(0, nullptr);
  d3d->SetStreamSource(0, nullptr, 0, 0);
  d3d->SetVertexDeclaration(nullptr);
  d3d->SetVertexShader(nullptr);
  d3d->SetPixelShader(nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  for (IUnknown* o : std::initializer_list<IUnknown*>{vs, ps, triangle, decl, d3d, d3d9}) o->Release();
  d3d9SetRasterisation(true);
}
BENCHMARK(BM_Draws_Direct)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto kit = reporter.times.find("BM_Draws_Kit"), direct = reporter.times.find("BM_Draws_Direct");
  if (kit != reporter.times.end() && direct != reporter.times.end() && direct->second > 0)
    std::printf("\nkit / direct time ratio (target at most 1.25): %.2f\n", kit->second / direct->second);
  benchmark::Shutdown();
  return 0;
}
