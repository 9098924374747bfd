// The scene's lighting for the render pipeline: six pass clients carrying the
// light sets, the sun lights with their two ambient rows, and a table of
// point lights addressed by handles (index << 16 | 16-bit serial). At most
// three ordinary point lights (four with the fire light) sit in the light
// sets at once; a light fades in by 8 a frame to 208 and then flickers, and
// fades out by 4 a frame when switched off. One instance, process-wide.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentShadowMaps.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class f3dDevice;
struct f3dxEffectParameter;
class fFragmentDirectionalLight;
class fFragmentLandscapeStage;
class fFragmentLightSetClient;
class fFragmentPointLight;
class fFragmentRenderLayer;
class fFragmentRenderNode;
class fFragmentRenderable;
class fFragmentSceneStage;
class fLandscapeInstance;
class frModelInstance;
class frModelRenderer;

struct LightRecord {
  fFragmentPointLight* light = nullptr;  // owned; null when the record is free
  int32_t handle = -1;                   // -1 when free
  fString name;
  uint8_t active = 0;  // in the light sets
  uint8_t on = 0;
  int32_t kind = 0;  // 3 the fire light
  int32_t intensity = 0;
};

class LightManager {
 public:
  enum Flags : uint16_t { kGlare = 1, kShadows = 2, kPointLights = 4 };
  enum Client : uint32_t { kA0, kA1, kB0, kB1, kD, kS, kC, kClientCount };
  static constexpr int32_t kFireKind = 3;

  LightManager(fFragmentRenderLayer* layer, frModelRenderer* modelStage, fFragmentSceneStage* sceneStage2,
               fFragmentLandscapeStage* landscapeStage, fFragmentSceneStage* sceneStage1, f3dDevice* device,
               uint16_t flags);
  ~LightManager();
  LightManager(const LightManager&) = delete;
  LightManager& operator=(const LightManager&) = delete;
  static LightManager* Get();

  // 0 when point lights are off or no index below 0x8000 is left.
  int32_t AddLight(const char* name, bool isFire);
  fFragmentPointLight* FindLight(int32_t handle);
  // Switches the light; whether it is in the light sets.
  bool UpdateLight(int32_t handle, bool on, int32_t ignored = 0);
  void SetLightParam(int32_t handle, int32_t kind);
  void RemoveLight(int32_t handle);
  void UpdateFireLight(const Vec4& position, bool on);
  void DeactivateFireLight();
  // Negative: the global's value when the manager was made.
  void SetSHLightingData(float value);
  void FlushSHLighting();
  void Advance(float dt, float ignoredA = 1.0f, int32_t ignoredB = 0);
  void SetAmbient(const float colour[4], uint32_t row);
  // Takes ownership of the light.
  void AddDirectionalLight(const char* name, fFragmentDirectionalLight* light, uint32_t row);
  // A render node that receives the shadows of shadow-casting sun lights,
  // those already added too; a node already receiving them is left alone.
  // Removing takes the suns' shadows off the node again.
  void AddShadowNode(fFragmentRenderNode* node);
  void RemoveShadowNode(fFragmentRenderNode* node);
  bool HasShadowNode(const fFragmentRenderNode* node) const;
  // The shadow-map layout nodes added from now on get (the kit's default
  // until set).
  void SetShadowLayout(const fFragmentShadowLayout& layout) { m_shadowLayout = layout; }
  // The lighting clients of A0, B0, D and (when made) S into the
  // instance's per-pass light-set slots.
  void BindLightingTextures(frModelInstance* instance);
  void BindLandscapeTextures(fLandscapeInstance* instance);
  void Clear();

  fFragmentRenderLayer* Layer() const { return m_layer; }
  frModelRenderer* ModelStage() const { return m_modelStage; }
  // The scene stages before and after the models, where level meshes are queued.
  fFragmentSceneStage* SceneStage1() const { return m_sceneStage1; }
  fFragmentSceneStage* SceneStage2() const { return m_sceneStage2; }
  fFragmentLandscapeStage* LandscapeStage() const { return m_landscapeStage; }
  f3dDevice* Device() const { return m_device; }
  uint16_t GetFlags() const { return m_flags; }
  fFragmentLightSetClient* PassClient(Client c) const { return m_clients[c]; }
  const Vec4& Ambient(uint32_t row) const { return m_ambient[row & 1]; }
  // The first sun light that casts shadows, or null.
  const fFragmentDirectionalLight* ShadowSun() const;
  uint32_t SunLightCount() const { return m_suns.Count(); }
  const fFragmentDirectionalLight* SunLight(uint32_t i) const { return m_suns[i].light; }
  const LightRecord* Record(int32_t handle) const;
  uint32_t ActiveCount() const { return m_activeCount; }
  uint32_t OnCount() const { return m_onCount; }
  int32_t FireLight() const { return m_fireLight; }
  float SHValue() const { return m_shValue; }

 private:
  struct SunRecord {
    fString* name;
    fFragmentDirectionalLight* light;
  };
  LightRecord* Valid(int32_t handle) const;
  bool SetLightOn(LightRecord* r, bool on);
  void Activate(LightRecord* r);
  void Deactivate(LightRecord* r);
  void UpdatePointLights();
  void FreeRecord(LightRecord* r);

  fFragmentRenderLayer* m_layer;
  frModelRenderer* m_modelStage;
  fFragmentSceneStage* m_sceneStage2;
  fFragmentLandscapeStage* m_landscapeStage;
  fFragmentSceneStage* m_sceneStage1;
  f3dDevice* m_device;
  float m_scale = 2.0f;
  fFragmentLightSetClient* m_clients[kClientCount] = {};
  Vec4 m_ambient[2] = {};
  SimpleArray<fFragmentRenderNode*> m_shadowNodes;
  fFragmentShadowLayout m_shadowLayout;
  SimpleArray<SunRecord> m_suns;
  SimpleArray<SunRecord> m_spots;
  SimpleArray<LightRecord*> m_records;
  uint16_t m_serial = 1;
  uint32_t m_activeCount = 0;
  uint32_t m_onCount = 0;
  int32_t m_fireLight = 0;
  float m_time = 0.0f;
  uint16_t m_flags;
  uint32_t m_shDirty = 0;
  f3dxEffectParameter* m_shParameter = nullptr;
  float m_shValue = 0.0f;
  float m_shDefault = 0.0f;
};

// The three sun lights and two ambient rows of the game's scenes.
void CreateSunLights(LightManager* manager);
void AddSunLight(LightManager* manager, const char* name, const Vec4& direction, uint32_t colour, bool castsShadows,
                 uint32_t row);
// The process-wide light manager's clients of A0, B0 and D into the
// renderable's pass-client slots (water, volume bodies, particles, trails).
void BindMaterialTextures3(fFragmentRenderable* renderable);
