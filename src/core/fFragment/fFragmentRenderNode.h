// Scene render nodes: render-graph nodes that draw a contiguous range of one
// pass's buckets through one view. Several nodes may share a view and split
// the buckets between them, each continuing in the colour and depth of the
// node before it; the node that draws bucket 0 begins the pass and the node
// that draws its last bucket ends it. A node whose depth is read as a texture
// (a link from its depth row to an input above 1) owns a depth sub-node that
// draws the Depth pass of the same view into an R32F texture.
//
// The scene texture node is a scene render node that, while it draws,
// publishes an earlier node's colour and depth as "gSceneColourTexture" and
// "gSceneDepthTexture" (screen-distortion materials sample them).
#pragma once
#include <cstdint>

#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/runtime/DynArray.h"

class f3dSurface;
class f3dTexture;
class fFragmentPass;
class fFragmentView;
class fFragmentRenderLayer;
class fFragmentRenderNode;
struct fFragmentShadowRecord;
struct fFragmentShadowLayout;
class fFragmentDirectionalLight;
class fFragmentSpotLight;
class fFragmentShadowBox;

// Shadow kinds of a shadow-map node's role; 4 is the shadow box.
enum fFragmentShadowKind : uint32_t { kShadowNone = 0, kShadowDirectional = 2, kShadowSpot = 3, kShadowBox = 4 };

// The surfaces a node draws into, as render hooks see them.
struct fFragmentRenderTargets {
  f3dSurface* colour;
  f3dSurface* depth;
};

// Shadow constants a node applies for its own drawing and lends to a node
// that draws later with the same lights.
class fFragmentShadowBindings {
 public:
  virtual ~fFragmentShadowBindings() = default;
  virtual void Reserved() {}
  virtual void Apply(bool last) = 0;
  virtual void Withdraw(bool last) = 0;
  // The bindings object of the node that borrowed these, or null.
  fFragmentShadowBindings* borrower = nullptr;
};

// Work the shadow code does around a scene render node's drawing.
class fFragmentRenderHook {
 public:
  virtual ~fFragmentRenderHook() = default;
  virtual void BeforeRender(fFragmentNode* node) {}
  virtual void AfterRender(fFragmentNode* node) {}
  virtual void Withdrawn() {}
  virtual void BeforeBuckets(fFragmentRenderLayer* layer) = 0;
  virtual void AfterBuckets(fFragmentRenderLayer* layer) = 0;
  virtual void BeforeDraw(fFragmentNode* node, const fFragmentRenderTargets& targets) = 0;
  virtual void AfterDraw(fFragmentNode* node, const fFragmentRenderTargets& targets) = 0;
  // The hook reads the node's depth texture after the node has drawn.
  uint8_t needsDepthAfter = 0;
};

class fFragmentRenderNode : public fFragmentNode, public fFragmentNodeObserver, public fFragmentShadowBindings {
 public:
  static constexpr uint32_t kDepthPass = 2;
  static constexpr uint32_t kDepthFormat = 16;  // R32F
  static constexpr float kDepthClear = 2000.0f;

  // Draws through the given view.
  fFragmentRenderNode(fFragmentRenderGraph* graph, fFragmentView* view, uint32_t passIndex);
  // Makes and owns its own view.
  fFragmentRenderNode(fFragmentRenderGraph* graph, uint32_t passIndex);
  ~fFragmentRenderNode() override;

  void PrepareFrame() override;
  void Execute() override;
  void OutputConnected(uint32_t row, fFragmentNode* target, uint32_t index) override;
  void OutputDisconnected(uint32_t row, fFragmentNode* target, uint32_t index) override;
  fFragmentView* GetView() override { return m_view; }
  f3dTexture* GetDepthTexture() override;

  // Observer part: told around this node's drawing (and its shadow-map nodes').
  void BeforeRender(fFragmentNode* node) override;
  void AfterRender(fFragmentNode* node) override;
  // Bindings part: for a borrowing node that draws later.
  void Apply(bool last) override;
  void Withdraw(bool last) override;

  // The bucket drawing: begins the node on the layer, draws its bucket range
  // and ends the pass when the range reaches the pass's last bucket.
  void Render();

  void SetBucketRange(uint32_t first, uint32_t count) {
    firstBucket = first;
    bucketCount = count;
  }
  // Hooks are the caller's; the node only calls them.
  bool AddRenderHook(fFragmentRenderHook* hook) { return m_hooks.PushBack(hook); }
  // A node that draws later with this node's shadow constants borrows them.
  void Borrow(fFragmentShadowBindings* bindings);
  void ReturnBorrowed(fFragmentShadowBindings* bindings);

  // Shadow maps (fFragmentShadowMaps.cpp). Adding refuses a layout with no
  // cascades or tiles of 22 texels or fewer (false and a report).
  bool AddDirectionalShadow(fFragmentDirectionalLight* light, uint32_t flags);
  bool AddDirectionalShadowWithLayout(fFragmentDirectionalLight* light, const fFragmentShadowLayout& layout,
                                      uint32_t flags);
  void RemoveDirectionalShadow(const fFragmentDirectionalLight* light);
  // Spot and box records keep the chain order the removal expects.
  bool AddSpotShadow(fFragmentSpotLight* light);
  void RemoveSpotShadow(const fFragmentSpotLight* light);
  bool AddShadowBox(fFragmentShadowBox* box, uint32_t texels);
  void RemoveShadowBox(const fFragmentShadowBox* box);
  void FitDirectionalCascades(float nearDistance, float farDistance, const f3dxCamera& viewCamera);
  void LayOutSpotShadows(const f3dxCamera& viewCamera);
  void FitShadowBoxes(const f3dxCamera& viewCamera);
  static void FinishDirectionalCascade(const fFragmentShadowRecord& record);
  static void FinishShadowBox(const fFragmentShadowRecord& record);
  uint32_t DirectionalShadowCount() const { return m_directionalRecords.Count(); }
  uint32_t SpotShadowCount() const { return m_spotRecords.Count(); }
  uint32_t ShadowBoxCount() const { return m_boxRecords.Count(); }
  const fFragmentShadowRecord* DirectionalShadow(uint32_t i) const {
    return i < m_directionalRecords.Count() ? m_directionalRecords[i] : nullptr;
  }
  const fFragmentShadowRecord* SpotShadow(uint32_t i) const {
    return i < m_spotRecords.Count() ? m_spotRecords[i] : nullptr;
  }
  const fFragmentShadowRecord* ShadowBox(uint32_t i) const {
    return i < m_boxRecords.Count() ? m_boxRecords[i] : nullptr;
  }
  fFragmentRenderHook* DeferredShadowHook() const { return m_shadowHook; }

  fFragmentPass* Pass() const { return m_pass; }
  fFragmentView* View() const { return m_view; }
  bool OwnsView() const { return m_ownsView != 0; }
  fFragmentRenderNode* DepthNode() const { return m_depthNode; }
  uint32_t DepthReferences() const { return m_depthReferences; }
  fFragmentRenderLayer* Layer() const;

  uint32_t firstBucket = 0;
  uint32_t bucketCount = 22;
  // Set only on shadow-map nodes.
  uint32_t shadowKind = kShadowNone;
  uint32_t shadowRecord = 0;
  uint32_t shadowCascade = 0;
  // Read by the directional shadow layout.
  float directionalRange = 1000.0f;
  uint8_t directionalFlag = 1;
  // Written into the view camera's near scale offset while the node draws.
  float depthBias = 0.0f;
  // Copied into the node's shadow render hook.
  uint32_t deferredShadowValue = 5;
  uint8_t deferredShadowFlag = 1;
  float deferredShadowScale = 1.0f;
  // With the flag set, the frame's shadow camera sees at least this angle.
  uint8_t wideAngle = 0;
  float minimumAngle = 1.5707964f;
  // The view camera as this frame's shadow layout sees it.
  f3dxCamera frameCamera;

 protected:
  // Construction shared by both constructors.
  void Setup(fFragmentView* view, uint32_t passIndex);
  void RunBuckets();
  void AcquireDepthNode();
  void ReleaseDepthNode();
  // Around a shadow-map node's drawing and the node's own (shadow maps).
  void ShadowMapBeforeRender(fFragmentNode* node);
  void ShadowMapAfterRender(fFragmentNode* node);
  void DestroyShadowRecords();
  fFragmentRenderNode* MakeShadowMapNode(uint32_t kind, uint32_t record, uint32_t cascade, uint32_t width,
                                         uint32_t height);
  void AddShadowChild(fFragmentNode* child);
  void RemoveShadowChild(fFragmentNode* child);
  void ApplyBorrowed(bool last);
  void WithdrawBorrowed(bool last);

  uint8_t m_ownsView = 0;
  uint32_t m_depthReferences = 0;
  fFragmentView* m_view = nullptr;
  fFragmentPass* m_pass = nullptr;
  fFragmentRenderNode* m_depthNode = nullptr;
  fFragmentRenderHook* m_shadowHook = nullptr;
  DynArray<fFragmentNode*> m_shadowSharers;
  DynArray<fFragmentShadowRecord*> m_directionalRecords;
  DynArray<fFragmentShadowRecord*> m_spotRecords;
  DynArray<fFragmentShadowRecord*> m_boxRecords;
  DynArray<fFragmentRenderHook*> m_hooks;
  DynArray<fFragmentShadowBindings*> m_borrowed;
};

class fFragmentSceneTextureNode : public fFragmentRenderNode {
 public:
  fFragmentSceneTextureNode(fFragmentRenderGraph* graph, fFragmentView* view, uint32_t passIndex);
  ~fFragmentSceneTextureNode() override;

  void Execute() override;
  void BeforeRender(fFragmentNode* node) override;
  void AfterRender(fFragmentNode* node) override;

  // Continues drawing in the colour source's colour and depth, reads its
  // colour (through the intermediate node when given) and the depth source's
  // depth as textures, and borrows `bindings`.
  virtual void Attach(fFragmentRenderNode* depthSource, fFragmentRenderNode* colourSource,
                      fFragmentShadowBindings* bindings, fFragmentNode* intermediate);
  // Attach with one node as both sources and its bindings.
  virtual void AttachToNode(fFragmentRenderNode* source, fFragmentNode* intermediate);
  // Removes every link Attach made.
  virtual void Detach();

  // A source deleted without Detach reads as none (see ForgetGoneSources).
  fFragmentRenderNode* DepthSource() const { return Feeds(m_depthSource, 3) ? m_depthSource : nullptr; }
  fFragmentRenderNode* ColourSource() const { return Feeds(m_colourSource, 1) ? m_colourSource : nullptr; }
  fFragmentNode* Intermediate() const { return Feeds(m_intermediate, 2) ? m_intermediate : nullptr; }
  f3dxEffectParameter* SceneColourTexture() const { return m_sceneColour; }
  f3dxEffectParameter* SceneDepthTexture() const { return m_sceneDepth; }
  f3dxEffectParameter* SceneTexturesAvailable() const { return m_sceneAvailable; }

 private:
  void Publish(f3dTexture* colour, f3dTexture* depth);
  void SetAvailable(int32_t value);
  bool InGraph(const fFragmentNode* node) const;
  // Whether the input still names the node: the graph clears every input a
  // deleted node fed, so a pointer kept here is only followed while it does.
  bool Feeds(const fFragmentNode* node, uint32_t input) const {
    return node && input < InputCount() && Input(input).source == node;
  }
  // Forgets a deleted source and takes back, unread, the bindings that were
  // its own; whether one was gone.
  bool ForgetGoneSources();

  fFragmentRenderNode* m_depthSource = nullptr;
  fFragmentRenderNode* m_colourSource = nullptr;
  fFragmentNode* m_intermediate = nullptr;
  fFragmentShadowBindings* m_bindings = nullptr;
  f3dxEffectParameter* m_sceneColour = nullptr;
  f3dxEffectParameter* m_sceneDepth = nullptr;
  f3dxEffectParameter* m_sceneAvailable = nullptr;
};
