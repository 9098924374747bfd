// Light records and light sets (see the header). Removal keeps a list dense
// by moving its last entry into the freed place, so list order is not kept.
#include "core/fFragment/fFragmentLight.h"

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"

namespace {

// Solid fill, no culling, no bias: the first word of the description is 2.
constexpr f3dRasterDesc kShadowRaster = {2, 0, 0.0f, 0.0f};

void ReleaseState(f3dRasterState*& state) {
  if (state) state->Release();
  state = nullptr;
}

f3dRasterState* Cached(f3dDevice* device, const f3dRasterDesc& desc, f3dRasterState*& state) {
  if (!state && device) state = device->GetRasterState(desc);
  return state;
}

template <typename T>
uint32_t Remove(T** list, uint8_t& count, const T* light) {
  const uint32_t n = count < fFragmentLightSet::kMaxLights ? count : fFragmentLightSet::kMaxLights;
  for (uint32_t i = 0; i < n; ++i) {
    if (list[i] != light) continue;
    list[i] = list[n - 1];
    list[n - 1] = nullptr;
    count = uint8_t(n - 1);
    return i;
  }
  return count;
}

}  // namespace

fFragmentDirectionalLight::fFragmentDirectionalLight() {
  for (f3dRasterDesc& d : cascadeRaster) d = kShadowRaster;
}

fFragmentDirectionalLight::~fFragmentDirectionalLight() {
  for (f3dRasterState*& s : cascadeRasterState) ReleaseState(s);
}

f3dRasterState* fFragmentDirectionalLight::GetCascadeRasterState(f3dDevice* device, uint32_t cascade) {
  return cascade < kCascades ? Cached(device, cascadeRaster[cascade], cascadeRasterState[cascade]) : nullptr;
}

f3dRasterState* fFragmentSpotLight::GetRasterState(f3dDevice* device) { return Cached(device, raster, rasterState); }

f3dRasterState* fFragmentShadowBox::GetRasterState(f3dDevice* device) { return Cached(device, raster, rasterState); }

fFragmentSpotLight::fFragmentSpotLight() : raster(kShadowRaster) {}

fFragmentSpotLight::~fFragmentSpotLight() { ReleaseState(rasterState); }

fFragmentShadowBox::fFragmentShadowBox() : raster(kShadowRaster) {}

fFragmentShadowBox::~fFragmentShadowBox() { ReleaseState(rasterState); }

uint32_t fFragmentLightSet::RemoveDirectionalLight(const fFragmentDirectionalLight* light) {
  return Remove(directional, directionalCount, light);
}

uint32_t fFragmentLightSet::RemoveSpotLight(const fFragmentSpotLight* light) {
  return Remove(spots, spotCount, light);
}

uint32_t fFragmentLightSet::RemovePointLight(const fFragmentPointLight* light) {
  return Remove(points, pointCount, light);
}

fFragmentLightSetClient::fFragmentLightSetClient(fFragmentRenderLayer* layer, uint32_t passIndex)
    : fFragmentPassClient(layer, passIndex) {
  m_lightSet = &set;
}

fFragmentLightSetClient::~fFragmentLightSetClient() { SetEnvironment(nullptr); }

void fFragmentLightSetClient::SetEnvironment(f3dTexture* texture) {
  if (texture == set.environment) return;
  if (texture) texture->AddRef();
  if (set.environment) set.environment->Release();
  set.environment = texture;
}
