// Scene render nodes and the scene texture node (see the header).
#include "core/fFragment/fFragmentRenderNode.h"

#include <algorithm>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}

constexpr uint32_t kProjectionChanged =
    f3dxCamera::kDirtyFrustum | f3dxCamera::kDirtyProjection | f3dxCamera::kDirtyViewProjection;

void SetNearOffset(fFragmentView* view, float offset) {
  view->camera.nearScaleOffset = offset;
  view->camera.dirty |= kProjectionChanged;
}

}  // namespace

// ---- construction ----

fFragmentRenderNode::fFragmentRenderNode(fFragmentRenderGraph* graph, fFragmentView* view, uint32_t passIndex)
    : fFragmentNode(graph) {
  Setup(view, passIndex);
}

fFragmentRenderNode::fFragmentRenderNode(fFragmentRenderGraph* graph, uint32_t passIndex) : fFragmentNode(graph) {
  // The node's own view, named "Unknown" by the layer's convention.
  fFragmentView* view = graph && graph->Owner() ? new fFragmentView(graph) : nullptr;
  m_ownsView = view ? 1 : 0;
  Setup(view, passIndex);
}

void fFragmentRenderNode::Setup(fFragmentView* view, uint32_t passIndex) {
  m_view = view;
  fFragmentRenderLayer* layer = Graph() ? Graph()->Owner() : nullptr;
  m_pass = layer ? layer->Pass(passIndex) : nullptr;
  if (layer && !m_pass) Report(TempFormat("scene render node: the layer has no pass %u; the node draws nothing", passIndex));
  if (m_view && m_pass) {
    const uint32_t kind = m_pass->Kind();
    uint32_t flags = 0;
    if (kind & kFragmentKindMain) flags |= kViewKindMain;
    if (kind & kFragmentKindDepth) flags |= kViewKindDepth;
    if (kind & kFragmentKindShadow) flags |= kViewKindShadow;
    if (kind & kFragmentKindVelocity) flags |= kViewKindVelocity;
    m_view->AddKindFlags(flags);
    m_view->AddPass(m_pass);
  }
  hasView = 1;
  needsDepth = 1;
  depthReadable = 1;
  AddObserver(this);
}

fFragmentRenderNode::~fFragmentRenderNode() {
  if (m_depthNode) {
    fFragmentRenderNode* depthNode = m_depthNode;
    m_depthNode = nullptr;
    if (Graph()) Graph()->RemoveNode(depthNode, this);
    delete depthNode;
  }
  DestroyShadowRecords();
  m_depthReferences = 0;
  delete m_shadowHook;
  for (fFragmentShadowBindings* b : m_borrowed)
    if (b->borrower == this) b->borrower = nullptr;
  // The node that borrowed these bindings forgets them.
  if (auto* node = dynamic_cast<fFragmentRenderNode*>(borrower)) node->ReturnBorrowed(this);
  if (m_ownsView) delete m_view;
  m_view = nullptr;
}

fFragmentRenderLayer* fFragmentRenderNode::Layer() const { return Graph() ? Graph()->Owner() : nullptr; }

// ---- the frame ----

void fFragmentRenderNode::PrepareFrame() {
  if (!m_view) return;
  m_view->SetDrawn(true);
  frameCamera = m_view->camera;
  if (wideAngle && frameCamera.fieldOfView < minimumAngle) {
    frameCamera.fieldOfView = minimumAngle;
    frameCamera.dirty |= kProjectionChanged;
  }
  if (m_directionalRecords.Count())
    FitDirectionalCascades(frameCamera.nearDistance, frameCamera.farDistance, frameCamera);
  if (m_spotRecords.Count()) LayOutSpotShadows(frameCamera);
  if (m_boxRecords.Count()) FitShadowBoxes(frameCamera);
}

void fFragmentRenderNode::Execute() {
  f3dSurface* depth = nullptr;
  f3dSurface* colour = Graph()->RunBlock(this, &depth);
  const fFragmentRenderTargets targets = {colour, depth};
  fFragmentRenderLayer* layer = Layer();
  if (m_hooks.Count()) {
    if (f3dTexture* texture = GetDepthTexture()) texture->CreateDeviceObject();
    for (fFragmentRenderHook* hook : m_hooks) hook->BeforeDraw(this, targets);
  }
  for (fFragmentRenderHook* hook : m_hooks) hook->BeforeBuckets(layer);
  Render();
  bool depthAfter = false;
  for (fFragmentRenderHook* hook : m_hooks) {
    hook->AfterBuckets(layer);
    hook->AfterDraw(this, targets);
    depthAfter |= hook->needsDepthAfter != 0;
  }
  if (depthAfter) GetDepthTexture();
}

void fFragmentRenderNode::Render() {
  fFragmentRenderLayer* layer = Layer();
  if (!layer || !m_view || !m_pass) return;
  fFragmentRenderObserver* observer = layer->Observer();
  layer->SetCurrentRenderNode(this, m_view);
  SetNearOffset(m_view, depthBias);
  layer->BeginView(this, m_view);
  // Items that set no object registers must not see the last model's.
  layer->ResetObjectConstants();
  if (observer) observer->NodeBegin(this);
  f3dDevice* device = layer->Device();
  const bool gamma = layer->UseGammaWrites() && (m_pass->Kind() & kFragmentKindMain);
  if (gamma && device) device->SetSrgbWrite(1);

  // A node continuing a pass no earlier node began (its first bucket is not
  // 0) begins it itself: the stages would otherwise draw without a pass.
  const bool begun = layer->CurrentPass() == m_pass && layer->CurrentView() == m_view;
  if (firstBucket == 0 || !begun) {
    layer->BeginPassDraw(m_view, m_pass);
    // A scene drawn through a view: counted by the node that begins its main pass.
    if ((m_pass->Kind() & kFragmentKindMain) && !(m_view->KindFlags() & kViewKindShadow))
      fFrameCountAdd(kCountViewsDrawn);
  }
  RunBuckets();
  if (uint64_t(firstBucket) + bucketCount == m_pass->BucketCount()) layer->EndPassDraw();

  if (gamma && device) device->SetSrgbWrite(0);
  if (observer) observer->NodeEnd(this);
  layer->SetCurrentRenderNode(nullptr, nullptr);
}

void fFragmentRenderNode::RunBuckets() {
  fFragmentRenderLayer* layer = Layer();
  fFragmentRenderObserver* observer = layer->Observer();
  const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(firstBucket) + bucketCount, m_pass->BucketCapacity()));
  for (uint32_t b = firstBucket; b < end; ++b) {
    fFragmentBucket* bucket = m_pass->Bucket(b);
    if (!bucket) continue;
    const bool biased = (bucket->Mode() & kBucketModeDepthBias) != 0;
    if (biased) SetNearOffset(m_view, depthBias + layer->DepthBiasStep());
    if (observer) observer->BucketBegin(bucket);
    layer->DrawBucket(bucket);
    if (observer) observer->BucketEnd(bucket);
    if (biased) SetNearOffset(m_view, depthBias);
  }
}

// ---- the depth sub-node ----

void fFragmentRenderNode::OutputConnected(uint32_t row, fFragmentNode* target, uint32_t index) {
  if (row == 0 && index > 1 && target && target->Kind() == kKindRender) AcquireDepthNode();
}

void fFragmentRenderNode::OutputDisconnected(uint32_t row, fFragmentNode* target, uint32_t index) {
  if (row == 0 && index > 1 && target && target->Kind() == kKindRender) ReleaseDepthNode();
}

void fFragmentRenderNode::AcquireDepthNode() {
  if (++m_depthReferences > 1 || !Graph()) return;
  m_depthNode = new fFragmentRenderNode(Graph(), m_view, kDepthPass);
  // Multisampled depth textures are never asked for: the depth sub-node
  // always draws without multisampling.
  m_depthNode->SetTargetDesc(RequestedWidth(), RequestedHeight(), kDepthFormat, 0);
  const float far[4] = {kDepthClear, kDepthClear, kDepthClear, kDepthClear};
  m_depthNode->SetClear(kClearAll, far, 1.0f, 0);
  Graph()->AddNode(m_depthNode, this);
}

void fFragmentRenderNode::ReleaseDepthNode() {
  if (!m_depthReferences || --m_depthReferences > 0 || !m_depthNode) return;
  fFragmentRenderNode* depthNode = m_depthNode;
  m_depthNode = nullptr;
  if (Graph()) Graph()->RemoveNode(depthNode, this);
  delete depthNode;
}

f3dTexture* fFragmentRenderNode::GetDepthTexture() {
  if (!m_depthNode) return nullptr;
  return m_depthNode->ResolveTexture() ? m_depthNode->ResolveTexture() : m_depthNode->ColourTexture();
}

// ---- observer and bindings ----

void fFragmentRenderNode::Borrow(fFragmentShadowBindings* bindings) {
  if (!bindings || !m_borrowed.PushBack(bindings)) return;
  bindings->borrower = this;
}

void fFragmentRenderNode::ReturnBorrowed(fFragmentShadowBindings* bindings) {
  for (uint32_t i = 0; i < m_borrowed.Count(); ++i)
    if (m_borrowed[i] == bindings) {
      m_borrowed.Erase(i);
      if (bindings->borrower == this) bindings->borrower = nullptr;
      return;
    }
}

void fFragmentRenderNode::ApplyBorrowed(bool last) {
  for (fFragmentShadowBindings* b : m_borrowed) b->Apply(last);
}

void fFragmentRenderNode::WithdrawBorrowed(bool last) {
  for (fFragmentShadowBindings* b : m_borrowed) b->Withdraw(last);
}

void fFragmentRenderNode::BeforeRender(fFragmentNode* node) {
  ShadowMapBeforeRender(node);
  if (node != this) return;
  // Bindings lent on are applied again by the borrower; the last in the
  // chain is told so.
  ApplyBorrowed(borrower == nullptr);
  for (fFragmentRenderHook* hook : m_hooks) hook->BeforeRender(node);
}

void fFragmentRenderNode::AfterRender(fFragmentNode* node) {
  ShadowMapAfterRender(node);
  if (node != this) return;
  for (fFragmentRenderHook* hook : m_hooks) hook->AfterRender(node);
  WithdrawBorrowed(borrower == nullptr);
}

void fFragmentRenderNode::Apply(bool last) {
  // This node's own drawing dropped its maps; the borrower draws with them.
  ReapplyShadowConstants();
  ApplyBorrowed(last);
  fFragmentRenderLayer* layer = Layer();
  for (fFragmentRenderHook* hook : m_hooks) hook->BeforeBuckets(layer);
}

void fFragmentRenderNode::Withdraw(bool last) {
  DropShadowConstants();
  WithdrawBorrowed(last);
  fFragmentRenderLayer* layer = Layer();
  for (fFragmentRenderHook* hook : m_hooks) hook->AfterBuckets(layer);
  if (last)
    for (fFragmentRenderHook* hook : m_hooks) hook->Withdrawn();
}

// ---- the scene texture node ----

fFragmentSceneTextureNode::fFragmentSceneTextureNode(fFragmentRenderGraph* graph, fFragmentView* view,
                                                     uint32_t passIndex)
    : fFragmentRenderNode(graph, view, passIndex) {
  SetInputCount(4);
  fFragmentRenderLayer* layer = Layer();
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  if (!globals) return;
  m_sceneColour = EffectFindParameter(globals, nullptr, "gSceneColourTexture", true);
  m_sceneDepth = EffectFindParameter(globals, nullptr, "gSceneDepthTexture", true);
  m_sceneAvailable = EffectFindParameter(globals, nullptr, "gSceneTexturesAvailable", true);
  if (!m_sceneColour || !m_sceneDepth || !m_sceneAvailable)
    Report("scene texture node: the globals effect lacks a scene texture global; those are not published");
}

fFragmentSceneTextureNode::~fFragmentSceneTextureNode() { Detach(); }

void fFragmentSceneTextureNode::Execute() {
  Graph()->RunBlock(this, nullptr);
  Render();
}

void fFragmentSceneTextureNode::SetAvailable(int32_t value) {
  fFragmentRenderLayer* layer = Layer();
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  if (uint8_t* available = globals && m_sceneAvailable ? EffectParameterData(globals, m_sceneAvailable) : nullptr)
    std::memcpy(available, &value, sizeof value);
}

void fFragmentSceneTextureNode::Publish(f3dTexture* colour, f3dTexture* depth) {
  fFragmentRenderLayer* layer = Layer();
  f3dxEffect* globals = layer ? layer->GlobalsEffect() : nullptr;
  if (!globals) return;
  if (m_sceneColour) EffectSetParameterObject(globals, m_sceneColour, colour);
  if (m_sceneDepth) EffectSetParameterObject(globals, m_sceneDepth, depth);
  SetAvailable(colour && depth ? 1 : 0);
}

void fFragmentSceneTextureNode::BeforeRender(fFragmentNode* node) {
  if (node != this) {
    SetAvailable(0);
    return;
  }
  if (ForgetGoneSources()) Detach();
  f3dTexture* colour = nullptr;
  if (m_colourSource)
    colour = m_colourSource->ResolveTexture() ? m_colourSource->ResolveTexture() : m_colourSource->ColourTexture();
  f3dTexture* depth = m_depthSource ? m_depthSource->GetDepthTexture() : nullptr;
  // Without both there is nothing to sample: neither is published.
  if (!colour || !depth) colour = depth = nullptr;
  Publish(colour, depth);
  ApplyBorrowed(borrower == nullptr);
}

void fFragmentSceneTextureNode::AfterRender(fFragmentNode* node) {
  if (node != this) return;
  Publish(nullptr, nullptr);
  WithdrawBorrowed(borrower == nullptr);
}

void fFragmentSceneTextureNode::Attach(fFragmentRenderNode* depthSource, fFragmentRenderNode* colourSource,
                                       fFragmentShadowBindings* bindings, fFragmentNode* intermediate) {
  fFragmentRenderGraph* graph = Graph();
  if (!graph || !depthSource || !colourSource) return;
  if (m_colourSource || m_depthSource) Detach();
  m_depthSource = depthSource;
  m_colourSource = colourSource;
  m_intermediate = intermediate;
  m_bindings = bindings;
  Borrow(bindings);
  graph->Connect(colourSource, 1, this, 1);
  graph->Connect(colourSource, 0, this, 0);
  if (intermediate) {
    graph->Connect(colourSource, 1, intermediate, 2);
    graph->Connect(depthSource, 0, intermediate, 3);
    graph->Connect(intermediate, 1, this, 2);
  } else {
    graph->Connect(colourSource, 1, this, 2);
  }
  graph->Connect(depthSource, 0, this, 3);
  const uint32_t w = colourSource->RequestedWidth(), h = colourSource->RequestedHeight();
  const uint32_t format = colourSource->RequestedFormat(), samples = colourSource->RequestedMultisample();
  SetTargetDesc(w, h, format, samples);
  if (intermediate) intermediate->SetTargetDesc(w, h, format, samples);
}

void fFragmentSceneTextureNode::AttachToNode(fFragmentRenderNode* source, fFragmentNode* intermediate) {
  Attach(source, source, source, intermediate);
}

bool fFragmentSceneTextureNode::ForgetGoneSources() {
  const bool colourGone = m_colourSource && !Feeds(m_colourSource, 1);
  const bool depthGone = m_depthSource && !Feeds(m_depthSource, 3);
  if (!colourGone && !depthGone) return false;
  // Bindings that were a gone source's own are taken back without a word to them.
  for (uint32_t i = m_borrowed.Count(); i-- > 0;) {
    const fFragmentShadowBindings* b = m_borrowed[i];
    if ((colourGone && b == static_cast<fFragmentShadowBindings*>(m_colourSource)) ||
        (depthGone && b == static_cast<fFragmentShadowBindings*>(m_depthSource)))
      m_borrowed.Erase(i);
  }
  if (colourGone) m_colourSource = nullptr;
  if (depthGone) m_depthSource = nullptr;
  return true;
}

bool fFragmentSceneTextureNode::InGraph(const fFragmentNode* node) const {
  if (!node || !Graph()) return false;
  for (const fFragmentNode* n : Graph()->Nodes())
    if (n == node) return true;
  return false;
}

void fFragmentSceneTextureNode::Detach() {
  fFragmentRenderGraph* graph = Graph();
  ForgetGoneSources();
  // A source that went away took its links with it; a live one's are undone.
  if (m_intermediate && !InGraph(m_intermediate)) m_intermediate = nullptr;
  fFragmentRenderNode* colour = graph && InGraph(m_colourSource) ? m_colourSource : nullptr;
  fFragmentRenderNode* depth = graph && InGraph(m_depthSource) ? m_depthSource : nullptr;
  if (colour) {
    graph->Disconnect(colour, 1, this, 1);
    graph->Disconnect(colour, 0, this, 0);
  }
  if (m_intermediate) {
    if (colour) graph->Disconnect(colour, 1, m_intermediate, 2);
    if (depth) graph->Disconnect(depth, 0, m_intermediate, 3);
    graph->Disconnect(m_intermediate, 1, this, 2);
    m_intermediate->ClearInput(2);
    m_intermediate->ClearInput(3);
  } else if (colour) {
    graph->Disconnect(colour, 1, this, 2);
  }
  if (depth) graph->Disconnect(depth, 0, this, 3);
  for (uint32_t i = 0; i < InputCount(); ++i) ClearInput(i);
  while (m_borrowed.Count()) ReturnBorrowed(m_borrowed[0]);
  m_depthSource = m_colourSource = nullptr;
  m_intermediate = nullptr;
  m_bindings = nullptr;
}
