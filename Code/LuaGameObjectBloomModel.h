// A glowing (bloom) model object (object kind 8): one model with an optional
// "gBloomAlpha" parameter, at most one animation of its own or the borrowed
// animation root of a 3D object, and an optional orange "Bloom" light lit
// only while the model is in view. A borrowed root belongs to its 3D object,
// which takes it back from every borrower before the root dies: every live
// bloom model is on one process-wide list for that, whichever manager and
// in whatever order objects are destroyed.
#pragma once
#include <cstdint>

#include "Code/LuaGameObject.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fMaths.h"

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

class LuaGameObjectBloomModel : public LuaGameObject {
 public:
  static constexpr float kLightDepthLimit = 10.0f;  // no light at this z or beyond

  LuaGameObjectBloomModel(GameObjectHandle handle, int32_t type, bool mirrored, bool delayed);
  ~LuaGameObjectBloomModel() override;

  // Always true; an index that names nothing leaves no model to draw.
  bool SetModel(int32_t assetIndex, const ScriptAssetRegistry* assets = nullptr);
  bool SetModelHandle(int32_t assetIndex, fResHandle* model);
  // Its level is about to unload the resources `held` lists: a model among
  // them goes with its instance and own animation manager; an own clip of
  // them stops.
  void ForgetDataOf(const OverlayResources& held);
  void SetAnimation(int32_t assetIndex, bool loop, const ScriptAssetRegistry* assets = nullptr);
  void SetAnimationHandle(fResHandle* animation, bool loop);
  // Follows another object's root (null: none; the next SetAnimation makes
  // one of its own).
  void UseAnimRootOf(frAnimManagerRoot* root);
  // Drops the root: an owned one is deleted; no root, owned again.
  void DropAnimRoot();
  // Every live bloom model borrowing `root` lets go of it.
  static void DropBorrowedRoot(frAnimManagerRoot* root);

  void SetPosition(const Vec4& position);
  void SetOrientation(const Matrix33& orientation);
  void Advance(float dt);
  void PostAdvance();
  void Animate();
  void CreateModelInstance();
  void Render(fFragmentView* view);
  bool SetRenderStyle(const char* text);
  static void SetRenderStyleFallback(const char* material, const char* fallback);

  // Hiding switches a lit light off.
  void SetVisible(bool visible);
  void SetAlpha(float alpha) { m_alpha = alpha; }
  void EnableAlphaParameter(bool on) { m_alphaParameter = on; }
  bool AlphaParameter() const { return m_alphaParameter; }
  void EnableDynamicLight(bool on) { m_dynamicLight = on; }
  void EnableRender(bool on) { m_renderEnabled = on; }
  // The own root's node's proportion through its clip; 0 otherwise.
  float GetAnimPropThrough() const;

  const frModelData* ModelData() const { return m_modelData; }
  frModelInstance* Instance() const { return m_instance; }
  frAnimManagerRoot* AnimRoot() const { return m_root; }
  bool OwnsRoot() const { return m_ownsRoot; }
  frAnimPlaybackNode* Node() const;
  int32_t Light() const { return m_light; }
  bool LightOn() const { return m_lightOn; }
  bool Visible() const { return m_visible; }
  bool DynamicLight() const { return m_dynamicLight; }
  fFragmentParameterBlock* Block() const { return m_block; }
  int32_t AlphaIndex() const { return m_alphaIndex; }
  StricmpStringMap& RenderStyle() { return m_renderStyle; }
  frAnimHierarchyData* Skeleton() const;

  static void RegisterKind();
  static const frLuaClassDesc& ScriptClass();
  void PushTracked(lua_State* L);

 private:
  void DeleteOwnedRoot();
  Matrix44 InstanceTransform() const;
  StricmpStringMap* MaterialMap();

  fResHandle* m_model = nullptr;
  const frModelData* m_modelData = nullptr;
  frModelInstance* m_instance = nullptr;
  frAnimManagerRoot* m_root = nullptr;
  fResHandle* m_animation = nullptr;
  fPtr32<frAnimPlaybackNode>* m_nodeCell = nullptr;
  int32_t m_alphaIndex = -1;
  bool m_visible = true;
  bool m_ownsRoot = true;
  bool m_alphaParameter = false;
  float m_alpha = 1.0f;
  Vec4 m_position{0, 0, 0, 0};
  Matrix33 m_orientation{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  int32_t m_light = 0;
  bool m_lightOn = false;
  bool m_dynamicLight = false;
  bool m_renderEnabled = true;
  int32_t m_modelIndex = 0;
  StricmpStringMap m_renderStyle;
  fFragmentParameterBlock* m_block = nullptr;
  LuaGameObjectBloomModel* m_nextLive = nullptr;
  LuaGameObjectBloomModel* m_previousLive = nullptr;
};
