// The draw context: the one object that knows the scene-wide globals every
// effect reads (camera, lights, shadows, fog, environment map, light-index
// textures) and writes them into the globals effect "GlobalInclude" of the
// effect archive. It also keeps every archive effect under its interned name,
// which is how materials find their per-pass technique effects, and owns the
// default textures and the Geometry stage's draw loop.
//
// SceneConstantBinder holds the camera, lighting, shadow and fog globals, the
// default textures and the per-object registers; fFragmentDrawContext adds the
// light-index, light-mapping and fur globals. Every handle is resolved once at
// construction; a global the globals effect does not declare is reported once
// and every later write to it is skipped.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class f3dDevice;
class f3dSamplerState;
class f3dTexture;
class f3dTextureBinding;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentNode;
class fFragmentView;
class fFragmentRenderLayer;
class fFragmentPassBinding;
class fFragmentPassClient;
struct fFragmentGeometryRecord;

// The scene globals in lookup order; the binder keeps one handle for each.
enum fSceneGlobal : uint32_t {
  kGUseHardwareGammaWrites,
  kGEnableHardSkinning,
  kGCameraDistance,
  kGCameraPos,
  kGCameraRight,
  kGCameraUp,
  kGCameraForward,
  kGCameraClipData,
  kGWorldToClipMatrix,
  kGLightingToClipMatrix,
  kGViewMotionCorrectionLS,
  kGScreenSize,
  kGAmbientColour,
  kGHasDirectionalLights,
  kGNumDirectionalLights,
  kGDirectionalLightDir,
  kGDirectionalLightDiffuse,
  kGDirectionalLightSpecular,
  kGNumDirectionalShadows,
  kGDirectionalShadowUs,
  kGDirectionalShadowVs,
  kGDirectionalShadowDepths,
  kGDirectionalShadowEndDistances,
  kGDirectionalShadowFadeData,
  kGDirectionalShadowMapSizes,
  kGDirectionalShadowFrustumSelect,
  kGDirectionalShadowMapTexture,
  kGHasSpotLights,
  kGNumSpotLights,
  kGSpotLightPos,
  kGSpotLightDir,
  kGSpotLightDiffuse,
  kGSpotLightSpecular,
  kGSpotLightData,
  kGNumSpotShadows,
  kGSpotShadowTransform,
  kGSpotShadowViewport,
  kGSpotShadowData,
  kGSpotShadowMapTexture,
  kGGlobalShadowMapTexture,
  kGGlobalShadowTransform,
  kGGlobalShadowScaleOffset,
  kGGlobalShadowOpacity,
  kGShadowBoxTransform,
  kGShadowBoxData,
  kGShadowBoxMapSize,
  kGShadowBoxEnabled,
  kGShadowBoxMapTexture,
  kGGroundFogColour,
  kGGroundFogData0,
  kGFogEnabled,
  kGDistanceFogData0,
  kGDistanceFogColour,
  kGInstancingMode,
  kGDeferredShadowTexture,
  kGShadowTint,
  kGShadowBiasParams,
  kGEnvmapTexture,
  kGEnvmapParams,
  kGPixelScale,
  kSceneGlobalCount
};

// The draw context's own globals, in lookup order.
enum fDrawGlobal : uint32_t {
  kGLidlLightPosTexture,
  kGLidlLightPosTextureXY,
  kGLidlLightPosTextureZW,
  kGLidlLightSpotTexture,
  kGLidlLightColourTexture,
  kGLidlLightIndexTexture,
  kGLidlTransform,
  kGLidlSetOffset,
  kGLidlIntensity,
  kGLidlMode,
  kGFurShellData,
  kGAmbientMapTexture,
  kGAmbientMapInteriorTexture,
  kGLightMappingAutoUVScaleOffset,
  kGLightMappingExteriorOcclusionColour,
  kGLightMappingExteriorAOParams,
  kGLightMappingInteriorOcclusionColour,
  kGLightMappingInteriorAOParams,
  kDrawGlobalCount
};

const char* fSceneGlobalName(uint32_t global);  // null past the table
const char* fDrawGlobalName(uint32_t global);

class SceneConstantBinder {
 public:
  SceneConstantBinder(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context, const char* effectFolder,
                      const char* archivePath);
  virtual ~SceneConstantBinder();
  SceneConstantBinder(const SceneConstantBinder&) = delete;
  SceneConstantBinder& operator=(const SceneConstantBinder&) = delete;

  // Walks the archive into the effect map; "GlobalInclude" becomes the
  // globals effect, every other member the context's interned instance.
  // False (reported) when the archive could not be read.
  bool LoadEffects(const char* archivePath);
  // Binds the default environment cube, no directional shadow maps, no spot
  // and box shadow maps and the white deferred-shadow texture.
  void BindDefaultTextures();

  f3dxEffect* GlobalsEffect() const { return m_globals; }
  f3dxContext* EffectContext() const { return m_context; }
  f3dDevice* Device() const { return m_device; }
  const fString& EffectFolder() const { return m_effectFolder; }
  // The handle of a scene global, null when the globals effect lacks it.
  f3dxEffectParameter* Global(uint32_t global) const { return global < kSceneGlobalCount ? m_handles[global] : nullptr; }
  // The archive effect under an interned name id, or null.
  f3dxEffect* FindEffect(uint16_t nameId) const;
  bool HasEffect(uint16_t nameId) const;
  uint32_t EffectCount() const { return m_effects.Count(); }

  uint8_t DirectionalLightCapacity() const { return m_directionalCapacity; }
  uint8_t SpotLightCapacity() const { return m_spotCapacity; }
  bool GroundFogAvailable() const { return m_groundFog; }
  bool DistanceFogAvailable() const { return m_distanceFog; }
  uint8_t UseGammaWrites() const { return m_useGammaWrites; }
  uint32_t HardSkinningValue() const { return m_hardSkinning; }
  bool PreviousFrameBones() const { return m_previousFrameBones; }

  f3dTexture* BlackTexture() const { return m_black; }
  f3dTexture* WhiteTexture() const { return m_white; }
  f3dTextureBinding* BlackBinding() const { return m_blackBinding; }
  f3dTextureBinding* WhiteBinding() const { return m_whiteBinding; }
  f3dTexture* DefaultEnvironment() const { return m_defaultEnvironment; }
  f3dSamplerState* DefaultSampler() const { return m_defaultSampler; }
  const Vec4* ViewProjectionRows() const { return m_viewProjection; }
  const Vec4* CameraOffset() const { return m_cameraOffset; }
  const Vec4* ObjectRegisters() const { return m_objectRegisters; }
  bool ObjectRegistersDirty() const { return m_objectRegistersDirty; }

 protected:
  // Writes through a handle; a missing one is skipped (it was reported once
  // at construction).
  void WriteFloats(const f3dxEffectParameter* p, const float* values, uint32_t count);
  void WriteInt(const f3dxEffectParameter* p, int32_t value);
  void WriteMatrixRows(const f3dxEffectParameter* p, const Vec4* rows);
  void WriteObject(const f3dxEffectParameter* p, void* object);
  // Element i of an array global; skipped past its last element.
  void WriteElement(const f3dxEffectParameter* array, uint32_t i, const float* values, uint32_t count);
  f3dxEffectParameter* Lookup(const char* name);
  // The camera position BeginView kept (w 0).
  Vec4 CameraPosition() const { return {-m_cameraOffset[0].w, -m_cameraOffset[1].w, -m_cameraOffset[2].w, 0.0f}; }

  fFragmentRenderLayer* m_layer;
  f3dDevice* m_device;
  fString m_effectFolder;
  f3dxContext* m_context;
  f3dxEffect* m_globals = nullptr;
  f3dxEffectParameter* m_handles[kSceneGlobalCount] = {};
  uint8_t m_directionalCapacity = 0;
  uint8_t m_spotCapacity = 0;
  bool m_groundFog = false;
  bool m_distanceFog = false;
  uint8_t m_useGammaWrites = 0;
  f3dSamplerState* m_defaultSampler = nullptr;
  f3dTexture* m_defaultEnvironment = nullptr;
  Vec4 m_viewProjection[4];
  Vec4 m_cameraOffset[3];
  Vec4 m_objectRegisters[5];
  uint32_t m_hardSkinning = 0;
  bool m_objectRegistersDirty = true;
  uint32_t m_minimumDirectionalLights = 0;
  bool m_forceDirectionalShadow = false;
  f3dTexture* m_black = nullptr;
  f3dTexture* m_white = nullptr;
  f3dTextureBinding* m_blackBinding = nullptr;
  f3dTextureBinding* m_whiteBinding = nullptr;
  OrderedMap<uint16_t, f3dxEffect*> m_effects;
  bool m_previousFrameBones = false;
};

class fFragmentDrawContext : public SceneConstantBinder {
 public:
  // The game passes "EffectsBinary\\" and "EffectsBinary\\Effects.arc".
  fFragmentDrawContext(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context, const char* effectFolder,
                       const char* archivePath);
  ~fFragmentDrawContext() override;

  // The technique effect of a pass for a material's effect name: the first
  // alias of the pass (in lookup order) whose "name + alias" is an archive
  // member gives that member; `missing` is set when the member is there but
  // has no effect. No aliases or no match: null, missing false.
  f3dxEffect* FindPassTechnique(uint32_t passIndex, uint16_t effectNameId, bool* missing);

  // The camera globals for the view's camera and the node's target size; the
  // view's flag bit 2 turns previous-frame bones on or off.
  void BeginView(fFragmentNode* node, fFragmentView* view);
  // The same for a target of the given size (what BeginView does with the
  // node's resolved size).
  void BeginViewSized(fFragmentView* view, uint32_t width, uint32_t height);

  void SetHardSkinningEnabled(uint32_t value);
  uint32_t GetMaxBonesPerBatch() const { return m_previousFrameBones ? 8 : 17; }
  void SetInstancingMode(int32_t value);
  void SetColourParameter(float r, float g, float b, float a);
  void SetDeferredShadowTexture(f3dTexture* texture);
  void SetEnvmapParams(float a, float b, float c);
  void SetPixelScale(float x);
  void SetShadowBiasParams(float a, float b);
  void SetLidlSetOffset(uint32_t row);
  void SetLidlTextures(f3dTexture* position, f3dTexture* positionXY, f3dTexture* positionZW, f3dTexture* spot,
                       f3dTexture* colour, const Matrix44& transform, float intensity);
  void SetLightIndexTexture(f3dTextureBinding* binding, bool bindNow);
  void SetLightMappingExteriorOcclusionColour(const float rgb[3]);
  void SetLightMappingExteriorAOParams(float x, float y, float z, float w);
  void SetLightMappingInteriorOcclusionColour(const float rgb[3]);
  void SetLightMappingInteriorAOParams(float x, float y, float z);
  void ResetLidlTextures();

  // ---- object and bone constants: vertex registers c0-c4 and c8 on ----
  // Each call writes the device's vertex constant shadow and uploads its
  // block at once. Lighting positions are camera-relative (the camera kept by
  // BeginView); clip transforms use the current view's view-projection.
  // c8-c11 world x view-projection and c12-c15 the previous world's, both
  // transposed; c16 zero; c17-c19 and c20-c22 the two worlds as columns.
  void SetWorldMatrices(const Matrix44& world, const Matrix44& previousWorld);
  // c16 = (255 k, 0.5 - k first, 0, 0) and from c17 k registers per bone (k =
  // 3, or 6 with previous-frame bones, each bone's previous registers after
  // its current ones, from the current bones when no previous ones are
  // given): bone (table ? table[i] : i) for i in first..first + count - 1, as
  // the skinning columns relative to the camera. A count above
  // GetMaxBonesPerBatch is cut to it with a report.
  void SetBoneMatrices(const Matrix44& world, const Matrix44& previousWorld, const Matrix44* bones,
                       const Matrix44* previousBones, const uint8_t* indexTable, uint32_t count, uint32_t first);
  // Uploads the five object registers to c0-c4 and clears their dirty flag.
  void CommitObjectConstants();
  // Object register i (0-4) := value, marked dirty; an index above 4 is ignored.
  void SetObjectRegister(uint32_t index, const Vec4& value);
  // c0 = (1, 1, 1, 1), c1 = c2 = (16, 16, 0, 0), identity worlds, and the
  // object registers uploaded; before a scene node's buckets.
  void ResetObjectConstants();

  // ---- light sets ----
  // The client's light set (none: no lights) into the lighting globals, then
  // its ambient map and light-index texture; callers call both, in this
  // order, before the item's pass binding is applied.
  void ApplyLightSet(fFragmentPassClient* client);
  void ApplyLightSetTextures(fFragmentPassClient* client);
  void ClearSpotLightCounts();

  // Draws the run of Geometry-stage records that share the first one's sort
  // group; returns the first record after the run (null at the end). A new
  // pass client or pass binding re-applies the technique's first pass; an
  // item whose first pass fails is skipped, as is a later pass that fails.
  fFragmentGeometryRecord* DrawItemRun(fFragmentGeometryRecord* first);

  f3dxEffectParameter* DrawGlobal(uint32_t global) const { return global < kDrawGlobalCount ? m_drawHandles[global] : nullptr; }
  bool LightMappingUsed() const { return m_lightMapping; }
  f3dTextureBinding* CurrentLightIndexTexture() const { return m_lightIndex; }
  // The pass binding the draw loop applied last.
  fFragmentPassBinding* CurrentBinding() const { return m_currentBinding; }

 private:
  f3dxEffectParameter* m_drawHandles[kDrawGlobalCount] = {};
  bool m_lightMapping = false;
  f3dTextureBinding* m_lightIndex = nullptr;
  fFragmentPassBinding* m_currentBinding = nullptr;
  SimpleArray<char> m_candidate;  // "name + alias" scratch
};
