// Lights and light sets. Lights are plain records the game's lighting manager
// owns and fills; the renderer reads them through light sets, each the
// derived part of a pass client, so a draw item's client for a pass names the
// lights that shade it. The shadow code fills a light's shadow fields each
// frame and raises its shadow-ready flag only while the scene render node
// that owns its shadow maps draws; the draw context treats every other light
// as unshadowed.
#pragma once
#include <cstdint>

#include "core/device/f3dState.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dRasterState;
class f3dTexture;
class f3dTextureBinding;
class fFragmentRenderLayer;

// Base of the light records: a deleting destructor and one empty operation
// that derived records may give a meaning.
class fFragmentLight {
 public:
  virtual ~fFragmentLight() = default;
  virtual void Changed() {}
};

class fFragmentDirectionalLight : public fFragmentLight {
 public:
  static constexpr uint32_t kCascades = 4;
  fFragmentDirectionalLight();
  // Releases the cached cascade rasterizer states.
  ~fFragmentDirectionalLight() override;
  fFragmentDirectionalLight(const fFragmentDirectionalLight&) = delete;
  fFragmentDirectionalLight& operator=(const fFragmentDirectionalLight&) = delete;
  // The shared rasterizer state of a cascade's description, made on first
  // use and kept (null past the last cascade or without a device).
  f3dRasterState* GetCascadeRasterState(f3dDevice* device, uint32_t cascade);

  Vec4 direction = {0.0f, 1.0f, 0.0f, 0.0f};  // the way the light shines
  Vec4 colour = {1.0f, 1.0f, 1.0f, 1.0f};     // red, green, blue, specular scale
  uint8_t castsShadow = 0;
  float cascadeEnd[kCascades] = {15.0f, 50.0f, 150.0f, 350.0f};
  float pullBack[kCascades] = {20.0f, 20.0f, 20.0f, 20.0f};
  float depthExtension[kCascades] = {5.0f, 5.0f, 5.0f, 5.0f};
  float depthBias[kCascades] = {0.01f, 0.01f, 0.01f, 0.01f};
  float slopeBias[kCascades] = {0.01f, 0.01f, 0.01f, 0.01f};
  float lastCascadeFade = 0.0f;
  float startJitter[kCascades] = {2.0f, 2.0f, 2.0f, 2.0f};
  float endJitter[kCascades] = {2.0f, 2.0f, 2.0f, 2.0f};
  float texelSize[kCascades] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Per cascade: the atlas u, atlas v and depth of a world point (p, 1).
  Vec4 shadowU[kCascades] = {};
  Vec4 shadowV[kCascades] = {};
  Vec4 shadowDepth[kCascades] = {};
  Vec4 clipPlane = {0.0f, -1.0f, 0.0f, 0.0f};
  Vec4 mapSizes = {};
  Vec4 frustumSelect = {};
  Vec4 fadeData = {};
  f3dTexture* shadowTexture = nullptr;  // this frame's atlas, not owned
  uint32_t lastCascade = 0;
  uint32_t layoutMode = 3;
  uint32_t layoutTile = 1024;
  // Solid fill, no culling, no bias; the cached states are made on first use.
  f3dRasterDesc cascadeRaster[kCascades];
  f3dRasterState* cascadeRasterState[kCascades] = {};
  uint8_t clip = 0;
  uint8_t shadowReady = 0;
};

// The spot light fields the renderer reads; the lighting manager owns the rest.
class fFragmentSpotLight : public fFragmentLight {
 public:
  fFragmentSpotLight();
  ~fFragmentSpotLight() override;
  fFragmentSpotLight(const fFragmentSpotLight&) = delete;
  fFragmentSpotLight& operator=(const fFragmentSpotLight&) = delete;
  f3dRasterState* GetRasterState(f3dDevice* device);

  Vec4 position = {0.0f, 0.0f, 0.0f, 1.0f};
  Vec4 direction = {0.0f, -1.0f, 0.0f, 0.0f};
  Vec4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
  float range = 1.0f;
  float fullRadius = 0.5f;   // full-intensity radius
  float outerAngle = 1.0f;   // full cone angles, radians
  float innerAngle = 0.5f;
  float shadowData = 0.0f;
  uint8_t castsShadow = 0;
  Vec4 atlasViewport = {};
  Matrix44 shadowMatrix = {};
  f3dTexture* shadowTexture = nullptr;  // this frame's atlas, not owned
  f3dRasterDesc raster;
  f3dRasterState* rasterState = nullptr;
};

class fFragmentPointLight : public fFragmentLight {
 public:
  Vec4 position = {0.0f, 0.0f, 0.0f, 0.0f};
  Vec4 colour = {1.0f, 1.0f, 1.0f, 1.0f};
  float range = 1.0f;
  float fullRadius = 0.5f;
};
static_assert(sizeof(fFragmentPointLight) == 64, "point light: table pointer, two vectors, range, radius");

// An orthographic top-down shadow over a world box.
class fFragmentShadowBox {
 public:
  fFragmentShadowBox();
  ~fFragmentShadowBox();
  fFragmentShadowBox(const fFragmentShadowBox&) = delete;
  fFragmentShadowBox& operator=(const fFragmentShadowBox&) = delete;
  f3dRasterState* GetRasterState(f3dDevice* device);

  Matrix44 shadowMatrix = {};
  Vec4 boxMin = {};
  Vec4 boxMax = {};
  float opacity = 1.0f;
  float depthRange = 1.0f;
  Vec4 mapSize = {};
  f3dTexture* shadowTexture = nullptr;  // set by the shadow code
  f3dRasterDesc raster;
  f3dRasterState* rasterState = nullptr;
};

struct fFragmentAmbientMap {
  Vec4 uvScaleOffset;
  f3dTexture* texture;  // null: white
};

struct fFragmentGroundFog {
  Vec4 colour;  // three floats read
  float height;
  float data1, data2;
};

struct fFragmentDistanceFog {
  Vec4 colour;  // three floats read
  float data[3];
  uint16_t enabled;
};

// A record whose first word is the set's light-index texture binding.
struct fFragmentLightIndexHolder {
  f3dTextureBinding* binding;
};

// Told after its light set has been written into the globals.
class fFragmentLightSetHook {
 public:
  virtual ~fFragmentLightSetHook() = default;
  virtual void Applied(fFragmentRenderLayer* layer) = 0;
};

struct fFragmentLightSet {
  static constexpr uint32_t kMaxLights = 4;

  f3dTexture* environment = nullptr;  // one reference: set through the client's SetEnvironment
  const Vec4* ambient = nullptr;      // may be shared between sets
  fFragmentShadowBox* box = nullptr;
  fFragmentAmbientMap* ambientMap = nullptr;
  fFragmentGroundFog* groundFog = nullptr;
  fFragmentDistanceFog* distanceFog = nullptr;
  fFragmentLightIndexHolder* lightIndex = nullptr;
  fFragmentLightSetHook* hook = nullptr;
  int32_t lightIndexRow = -1;
  fFragmentDirectionalLight* directional[kMaxLights] = {};
  fFragmentSpotLight* spots[kMaxLights] = {};
  fFragmentPointLight* points[kMaxLights] = {};
  uint8_t directionalCount = 0;
  uint8_t spotCount = 0;
  uint8_t pointCount = 0;

  // The index the light had (its place taken by the last entry), or the
  // count when the set does not hold it (nothing changes then).
  uint32_t RemoveDirectionalLight(const fFragmentDirectionalLight* light);
  uint32_t RemoveSpotLight(const fFragmentSpotLight* light);
  uint32_t RemovePointLight(const fFragmentPointLight* light);
};

// A pass client whose derived part is a light set.
class fFragmentLightSetClient : public fFragmentPassClient {
 public:
  fFragmentLightSetClient(fFragmentRenderLayer* layer, uint32_t passIndex);
  ~fFragmentLightSetClient() override;  // releases the environment map
  // Replaces the environment map, holding one reference.
  void SetEnvironment(f3dTexture* texture);

  fFragmentLightSet set;
};
