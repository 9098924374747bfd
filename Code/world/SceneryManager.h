// Level scenery: static models that scripts place, each optionally animated
// by an idle animation blended with a gust animation per wind direction and a
// breeze animation, driven by breeze and gust values that scripts push and
// that die away on their own. Scripts address instances by record index, so
// records never move: the first 256 live in one block and each growth adds a
// chained block of 32 (a model instance keeps a pointer to its record's
// override map). Culling in the main view decides which records animate in
// the next advance.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fMaths.h"
#include "res/franim/frAnimPlaybackNode.h"

class fFragmentView;
class OverlayResources;
class fResSymbolSource;
class frAnimManagerRoot;
class frModelInstance;
class frModelRenderer;
struct frModelData;

class SceneryInstance {
 public:
  // The animations' order in the handles and slots.
  enum Anim : uint32_t { kNegativeGust, kIdle, kPositiveGust, kBreeze, kAnimCount };

  SceneryInstance() = default;
  SceneryInstance(const SceneryInstance&) = delete;
  SceneryInstance& operator=(const SceneryInstance&) = delete;

  bool InUse() const { return model != nullptr; }
  frAnimPlaybackNode* Node(uint32_t anim) const { return slots[anim] ? slots[anim]->Get() : nullptr; }

  Vec4 position{0, 0, 0, 0};
  Matrix33 orientation{};
  Vec4 cullCentre{0, 0, 0, 0};
  float cullRadius = 0.0f;
  frModelData* model = nullptr;  // non-null: in use
  frModelInstance* instance = nullptr;
  float gust = 0.0f;  // -1..1
  float smoothedGust = 0.0f;
  float breezeTarget = 0.0f;  // 0..1
  float breeze = 0.0f;
  float direction = 0.0f;  // -1, 0 or 1
  float pendingGust = 0.0f;
  float gustDelay = -1.0f;  // seconds; negative when none
  uint8_t breezeRunning = 0;
  uint8_t visible = 1;  // the last culling test's answer
  frAnimManagerRoot* root = nullptr;
  fResHandle animations[kAnimCount];
  frAnimNodeSlot* slots[kAnimCount] = {};
  StricmpStringMap overrides;
};

class SceneryManager {
 public:
  static constexpr uint32_t kInitialRecords = 256;
  static constexpr uint32_t kGrowth = 32;

  // Models and animations are looked up in `container` (the overlay
  // manager's combined one when null) and drawn by `renderer` (the render
  // set-up's model stage when null).
  explicit SceneryManager(fResSymbolSource* container = nullptr, uint32_t records = kInitialRecords,
                          frModelRenderer* renderer = nullptr);
  // Releases every record, including the model instances and animation
  // managers of instances still in use.
  virtual ~SceneryManager();
  SceneryManager(const SceneryManager&) = delete;
  SceneryManager& operator=(const SceneryManager&) = delete;
  static SceneryManager* Current();

  // The record index, or -1 when the model is not loaded. The four
  // animations are used only when the negative-gust name is given and all
  // four are loaded.
  int32_t CreateInstance(const char* model, const char* negativeGust = nullptr, const char* idle = nullptr,
                         const char* positiveGust = nullptr, const char* breeze = nullptr);
  void DestroyInstance(int32_t index);
  // Destroys every instance whose model or animations are among `held`:
  // their level is about to unload them, and an instance outliving its model
  // would draw and release freed data.
  void DestroyInstancesOf(const OverlayResources& held);
  void SetInstancePosition(int32_t index, const Vec4& position);
  void SetInstanceOrientation(int32_t index, const Matrix33& orientation);
  void SetBreezeTarget(int32_t index, float value);
  float GetBreezeTarget(int32_t index) const;
  void SetGustTarget(int32_t index, float value);
  void SetGustTargetWithDelay(int32_t index, float value, float delay);
  void SetIdleAnimRate(int32_t index, float rate);
  void SetMaterialOverride(int32_t index, const char* text);

  virtual void Advance(float dt);
  virtual void AnimateModels();
  virtual void Render(fFragmentView* view);
  // Into a view of the sun's shadow maps: the instances inside its frustum,
  // leaving the main view's visibility and counts alone.
  virtual void RenderShadowCaster(fFragmentView* view);

  uint32_t RecordCount() const { return m_records.Count(); }
  uint32_t InUseCount() const { return m_inUse; }
  uint32_t SubmittedCount() const { return m_submitted; }
  // The record at an index below RecordCount, else null.
  SceneryInstance* Record(int32_t index) const;

 private:
  SceneryInstance* InUse(int32_t index) const;
  bool Grow();
  void CreateModelInstance(SceneryInstance& r);
  void ReleaseAnimations(SceneryInstance& r);
  void AdvanceAnimation(SceneryInstance& r, float dt);
  fResSymbolSource* Container() const;
  frModelRenderer* Renderer() const;

  fResSymbolSource* m_container;
  frModelRenderer* m_renderer;
  DynArray<SceneryInstance*> m_records;  // one entry per record, into the blocks
  DynArray<SceneryInstance*> m_blocks;   // the blocks, for freeing
  uint32_t m_inUse = 0;
  uint32_t m_submitted = 0;
};
