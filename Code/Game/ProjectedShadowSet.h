// Real shadows for up to four 3D objects while the sub-game has a shadow
// direction: each caster is drawn into its own 128 x 128 map from an
// orthographic camera looking along that direction, and the scene's effects
// read the maps and their transforms through effect globals. Casters are the
// candidates with the smallest (shadow priority, address) keys, kept in a
// fixed array of four with binary-search insertion: no allocation a frame.
#pragma once
#include <cstdint>

#include "Code/Game/ShadowWorld.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentRenderNode.h"

class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentRenderGraph;
class fFragmentRenderLayer;
class ViewVolume;

// Draws render pass 5 (the shadow-writing technique) through its own view,
// which carries the shadow-view bits so only the slot's caster draws into
// it; its colour target is published in its texture global.
class ShadowMapNode : public fFragmentRenderNode {
 public:
  static constexpr uint32_t kShadowPass = 5;
  static constexpr uint32_t kSize = 128;
  ShadowMapNode(fFragmentRenderGraph* graph, f3dxEffectParameter* textureGlobal);
  ~ShadowMapNode() override;
  void Execute() override;
  f3dxEffectParameter* TextureGlobal() const { return m_textureGlobal; }

 private:
  void BindTexture(f3dTexture* texture);
  f3dxEffectParameter* m_textureGlobal;
  f3dxEffect* m_globals;
};

struct ProjectedShadowSlot {
  f3dxCamera camera;
  float inUse = 0.0f;
  ShadowCaster* caster = nullptr;
  ShadowMapNode* node = nullptr;
  f3dxEffectParameter* transform = nullptr;
};

// What the sub-game says about projected shadows this frame.
struct ProjectedShadowSettings {
  Vec4 direction;
  float fadeScalar;
  uint32_t colour;  // A8R8G8B8
};

class ProjectedShadowSet final : public ShadowCasterKeeper {
 public:
  static constexpr uint32_t kSlots = 4;
  ProjectedShadowSet(fFragmentRenderGraph* graph, fFragmentRenderNode* mainNode);
  ~ProjectedShadowSet();
  ProjectedShadowSet(const ProjectedShadowSet&) = delete;
  ProjectedShadowSet& operator=(const ProjectedShadowSet&) = delete;

  // From BeginScene: player 0's camera, the current sub-game's settings and
  // the registered world; count 0 when any is missing.
  void Update(fFragmentRenderLayer* layer);
  // The per-frame work once those are known.
  void Setup(ShadowWorld* world, const ViewVolume& volume, const ProjectedShadowSettings& settings);
  // Fills `out` (room for `max`, at most 4) with the chosen casters; their count.
  static uint32_t ChooseCasters(ShadowWorld* world, const ViewVolume& volume, float radius, uint32_t max,
                                ShadowCaster** out);
  // For a shadow view: the caster of the slot whose node owns the view draws into it.
  void DrawCaster(fFragmentView* view);
  // Whether the view is one of the slots' (the sun's shadow maps have views
  // with the same shadow kind flags).
  bool OwnsView(const fFragmentView* view) const;
  bool HasSlot(const ShadowCaster* object) const;
  // A caster that dies after the choice leaves its slot unused.
  void ForgetCaster(const ShadowCaster* caster) override;
  // Deletes the slots' nodes (the render set-up's release), while the main
  // node they were added under still exists.
  void ReleaseSlots();

  uint32_t Count() const { return m_count; }
  const ProjectedShadowSlot& Slot(uint32_t i) const { return m_slots[i]; }

 private:
  void SetUpSlot(ProjectedShadowSlot& slot, ShadowCaster* caster, const ProjectedShadowSettings& settings);

  ProjectedShadowSlot m_slots[kSlots];
  fFragmentRenderGraph* m_graph;
  fFragmentRenderNode* m_owner;
  uint32_t m_count = 0;
  f3dxEffect* m_globals = nullptr;
  f3dxEffectParameter* m_colourParameter = nullptr;
};
