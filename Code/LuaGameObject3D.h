// A script-created 3D model object (object kind 3): a model from the script
// asset registry placed by position, orientation and scale, with a render
// style, optional skeletal animation through an animation root, per-object
// material parameters (alpha, a chosen texture, lighting sampled from the
// level's irradiance volume) and the fields the shadow passes read. Its own
// flag word is apart from the base's visibility flags.
#pragma once
#include <cstdint>

#include "Code/Game/ShadowWorld.h"
#include "Code/LuaGameObject.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class f3dRefCounted;
class fFragmentParameterBlock;
class fFragmentView;
class fResHandle;
class frAnimManagerRoot;
class frModelInstance;
class OverlayResources;
class ScriptAssetRegistry;
struct frAnimHierarchyData;
struct frModelData;
struct frAnimPlaybackNode;
template <class T>
class fPtr32;
using frAnimNodeSlot = fPtr32<frAnimPlaybackNode>;

// The shadow passes reach the object as a ShadowCaster, whose fields hold
// its shadow priority, track bone, blob size and radius extension.
class LuaGameObject3D : public LuaGameObject, public ShadowCaster {
 public:
  // The object's own flag word.
  enum : uint32_t {
    kFrustumClipping = 0x002,
    kPosOrientMirroring = 0x004,
    kAnimMirroring = 0x008,
    kRenderBlocked = 0x010,  // BlockRender, or a model without meshes
    kNoMeshes = kRenderBlocked,
    kVerticalMirror = 0x020,
    kCastsNoShadow = 0x080,
    kProjectsShadow = 0x100,
    kDrawnLastPass = 0x200,  // not culled in the last 3D pass: animate it
    kAnimateAlways = 0x400,
    kDefaultFlags = 0x20E,
  };
  // Lighting flags: which parameters the block gets.
  enum : uint32_t {
    kLightSH = 0x1,
    kLightAlpha = 0x2,
    kLightTexture = 0x4,
    kLightSamplingPoint = 0x8,
  };
  static constexpr uint8_t kNoBone = 255;
  static constexpr uint32_t kSHVectors = 7;

  // The per-object material parameters.
  struct LightingRecord {
    fFragmentParameterBlock* block = nullptr;
    uint32_t flags = 0;
    fString textureParameter;
    f3dRefCounted* texture = nullptr;  // one reference held
    Vec4 samplingPoint{0, 0, 0, 0};
  };

  LuaGameObject3D(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed);
  ~LuaGameObject3D() override;

  // The registry is the current sub-game's unless one is given.
  bool SetModel(int32_t assetIndex, const ScriptAssetRegistry* assets = nullptr);
  // SetModel's second half: binds the handle the index names (may be null).
  bool SetModelHandle(int32_t assetIndex, fResHandle* model);
  // Its level is about to unload the resources `held` lists: a model among
  // them goes with its instance and animation manager (the object stays,
  // drawing nothing until given a model again); clips of them stop.
  void ForgetDataOf(const OverlayResources& held);
  const frModelData* ModelData() const { return m_modelData; }
  frAnimHierarchyData* Skeleton() const;

  void CreateAnimManager(int32_t slotCount);
  void DestroyAnimManager();
  frAnimManagerRoot* AnimRoot() const { return m_root; }
  int32_t SlotCount() const { return m_slotCount; }

  // A slot's animation: false for a slot out of range or an asset that is
  // not there (loaded).
  bool SetAnimSlot(int32_t slot, int32_t assetIndex, const ScriptAssetRegistry* assets = nullptr);
  bool SetAnimSlotHandle(int32_t slot, int32_t assetIndex, fResHandle* animation);
  // Flags: 0x1 loop, 0x2 hold (kept by auto-stop), 0x4 script flag, 0x8 forward.
  struct PlaybackRecord {
    uint32_t flags = 0x8;
    float start = 0.0f;
    float rate = 1.0f;
    int32_t priority = 0;
    float weight = 1.0f;
    float fadeIn = 0.0f;
  };
  void PlayAnimSlot(int32_t slot, const PlaybackRecord& record);
  void StopAnimSlot(int32_t slot, float fade, bool now);
  void StopAllAnimSlots();
  // The node playing in a slot, or null.
  frAnimPlaybackNode* SlotNode(int32_t slot) const;
  bool SlotAutoStop(int32_t slot) const { return SlotValid(slot) && m_slots[slot].autoStop; }

  // Builds the model instance (and its parameter block) when there is model
  // data and no instance yet; the advance calls it.
  void CreateModelInstance();
  frModelInstance* Instance() const { return m_instance; }
  void BuildLightingBlock();
  void UpdateLighting();
  // The 3D pass: culls, updates the lighting, queues; true when queued.
  bool Render(fFragmentView* view);
  // Looks the texture up by name (null or unknown: none).
  void BindVariableTexture(const char* name);
  void SetVariableTexture(const char* parameter, const char* texture);
  bool ProjectsShadow() const;
  // The shadow passes' view of the object (the volume and radius are theirs to use).
  bool ProjectsShadow(const ViewVolume&, float) override { return ProjectsShadow(); }
  Vec4 GetBonePosition(uint8_t bone) const override;
  void GetBoundingSphere(Vec4* centreOffset, float* radius) const override;
  void Draw(fFragmentView* view) override;
  LightingRecord& Lighting() { return m_lighting; }
  void SetLightingFlags(uint32_t flags) { m_lighting.flags = flags; }
  void SetIrradianceSamplingPoint(const Vec4& point);
  // Model-space centre and radius; zeros without model data.
  Vec4 GetBoundingSphere(float* radius) const;

  void Advance(float dt, float realDt);
  // With a root and flag 0x200 or 0x400, after every object's advance.
  void PostAdvance();
  void ReadRootMotion();
  void Animate();

  void SetPosition(const Vec4& position);
  void SetOrientation(const Matrix33& orientation);
  const Vec4& Position() const { return m_position; }
  const Matrix33& Orientation() const { return m_orientation; }
  void SetScale(float scale) { m_scale = scale; }
  float Scale() const { return m_scale; }
  void SetAlpha(float alpha) { m_alpha = alpha; }
  float Alpha() const { return m_alpha; }
  void SetLayer(int32_t layer) { m_layer = int8_t(layer); }
  int32_t Layer() const { return m_layer; }
  // Scripts give any integer; the low byte is kept.
  void SetShadowPriority(int32_t priority) { shadowPriority = uint8_t(priority); }
  uint8_t ShadowPriority() const { return shadowPriority; }
  // The blob's size is the blob size plus the radius extension; a shadow
  // map caster's radius is its model's, scaled, plus the extension.
  void SetBlobShadowSize(float size) { shadowSize[0] = size; }
  float BlobShadowSize() const { return shadowSize[0]; }
  void SetShadowRadiusExtension(float extension) { shadowSize[1] = shadowMargin = extension; }
  float ShadowRadiusExtension() const { return shadowMargin; }
  void SetAdvanceWhenPaused(bool on) { m_advanceWhenPaused = on; }
  void ClearHitPrimDisabledFlags() { m_hitPrimDisabled = 0; }
  uint32_t ObjectFlags() const { return m_objectFlags; }
  void SetObjectFlag(uint32_t mask, bool on) { m_objectFlags = on ? m_objectFlags | mask : m_objectFlags & ~mask; }
  // Whether the base's visible bit is set.
  bool Visible() const;
  Matrix44 GetWorldMatrix() const override;

  // Empty or "normal" (any case) clears the style.
  void SetRenderStyle(const char* text);
  StricmpStringMap& RenderStyle() { return m_renderStyle; }
  // The object's own fallback map (owned from now on; the old one is freed),
  // then merged in: the 3D-object fallbacks first when the style is empty.
  void SetOwnFallbacks(StricmpStringMap* map);
  const StricmpStringMap* OwnFallbacks() const { return m_ownFallbacks; }
  void ApplyRenderStyleFallbacks();
  // An entry of the process-wide 3D-object fallback map.
  static void SetRenderStyleFallback(const char* material, const char* fallback);

  void SetShadowTrackBone(const char* name);
  void ResolveShadowTrackBone() override;
  uint8_t ShadowTrackBone() const { return shadowTrackBone; }

  // Bones at or past the skeleton's count (255 among them) and objects
  // without a skeleton answer zero positions and identity orientations.
  Vec4 GetBoneMatrix(uint32_t bone) const;
  Matrix44 GetBonePosOrient(uint32_t bone) const;
  Matrix33 GetBoneOrientation(uint32_t bone) const;

  // Registers kind 3 with the object manager.
  static void RegisterKind();

  // Puts every bone of the skeleton in the root's bone mask (bloom models
  // mask their own roots the same way).
  static void SetFullBoneMask(frAnimManagerRoot* root, const frAnimHierarchyData& skeleton);

  // A slot node's proportion through as scripts count it: in its playing
  // direction, so a node playing backward reaches 1 where it stops.
  static float PropThrough(const frAnimPlaybackNode& node);
  static void SetPropThrough(frAnimPlaybackNode& node, float through);

  // The script class "LuaGameObject3D".
  static const frLuaClassDesc& ScriptClass();
  void PushTracked(lua_State* L);
  // The object of a LuaGameObject3D wrapper at the index, else null.
  static LuaGameObject3D* FromLuaValue(lua_State* L, int index);

 private:
  void FreeSlots();
  Matrix44 InstanceTransform() const;
  StricmpStringMap* MaterialMap();
  void ReleaseBlock();
  bool SlotValid(int32_t slot) const { return m_slots && slot >= 0 && slot < m_slotCount; }
  const Matrix44* CurrentBoneMatrix(uint32_t bone) const;

  int32_t m_modelIndex = 0;
  fResHandle* m_model = nullptr;
  const frModelData* m_modelData = nullptr;
  frModelInstance* m_instance = nullptr;
  frAnimManagerRoot* m_root = nullptr;
  // One animation slot: the cell holding its playing node (allocated per
  // slot; the root fills it and nulls it when the node dies), its animation,
  // its auto-stop flag and its asset index (0 = none).
  struct AnimSlot {
    frAnimNodeSlot* cell = nullptr;
    fResHandle* animation = nullptr;
    uint8_t autoStop = 0;
    int32_t asset = 0;
  };
  int32_t m_slotCount = 0;
  AnimSlot* m_slots = nullptr;
  Vec4 m_position{0, 0, 0, 0};
  Matrix33 m_orientation{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  uint32_t m_objectFlags = kDefaultFlags;
  uint32_t m_hitPrimDisabled = 0;
  int8_t m_layer = 0;
  fString m_shadowBoneName;
  float m_scale = 1.0f;
  float m_alpha = 1.0f;
  StricmpStringMap m_renderStyle;
  StricmpStringMap* m_ownFallbacks = nullptr;
  LightingRecord m_lighting;
  uint32_t m_blockFlags = 0;  // the lighting flags the block was built with
  bool m_advanceWhenPaused = false;
};

// The class's is-a test and object argument, as other classes' methods read a 3D object.
bool frLuaIsLuaGameObject3D(lua_State* L, int index);
LuaGameObject3D* frLuaToLuaGameObject3D(lua_State* L, int index);
