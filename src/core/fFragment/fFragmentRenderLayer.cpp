// The render layer's construction, registration tables and frame steps (see
// the header). All stage loops run over the whole stage table in slot order
// and skip empty slots; all view loops run in view-array order.
#include "core/fFragment/fFragmentRenderLayer.h"

#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentOcclusion.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/fFragment/fFragmentView.h"
#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}

}  // namespace

// ---- the layer core ----

fFragmentLayerCore::fFragmentLayerCore(uint32_t extraPasses, uint32_t stageCapacity, uint32_t arenaReserve)
    : m_stageCapacity(stageCapacity), m_passCapacity(kFragmentStandardPasses + extraPasses) {
  m_stages = fFragmentTable<fFragmentStage>(m_stageCapacity);
  m_passes = fFragmentTable<fFragmentPass>(m_passCapacity);
  m_views.MakeRoom(0, kInitialViews);
  m_arena.Reserve(arenaReserve);
  if (JobSystem::Get()) m_jobList = JobList::Create(kJobBufferBytes, 0xFF, 0);
}

fFragmentLayerCore::~fFragmentLayerCore() {
  MemFree(m_passes);
  MemFree(m_stages);
  if (m_jobList) JobList::Destroy(m_jobList, 2);
}

void fFragmentLayerCore::RegisterPass(fFragmentPass* pass) {
  m_passes[pass->Index()] = pass;
  ++m_passCount;
}

void fFragmentLayerCore::UnregisterPass(fFragmentPass* pass) {
  if (m_passes[pass->Index()] == pass) m_passes[pass->Index()] = nullptr;
  --m_passCount;
}

void fFragmentLayerCore::RegisterView(fFragmentView* view) {
  if (!m_views.PushBack(view)) Report("no memory to register a view");
}

void fFragmentLayerCore::UnregisterView(fFragmentView* view) {
  for (fFragmentView*& v : m_views) {
    if (v == view) {
      m_views.EraseRange(&v, &v + 1);
      return;
    }
  }
}

uint32_t fFragmentLayerCore::TakeViewBit() {
  uint32_t bit = 1;
  if (m_viewBits & 1)
    while (bit & m_viewBits) bit <<= 1;
  m_viewBits |= bit;
  return bit;
}

void fFragmentLayerCore::ResetFrame() {
  if (++m_frameNumber == 0) m_frameNumber = 1;
  m_arena.Reset();
  for (uint32_t i = 0; i < m_passCapacity; ++i) {
    fFragmentPass* pass = m_passes[i];
    if (!pass) continue;
    pass->NumberClients();
    pass->NumberBuckets();
    pass->NumberBindings();
  }
  ForEachStage([](fFragmentStage* s) { s->FrameReset(); });
  m_arena.SetMark(m_arena.GetMark());
}

void fFragmentLayerCore::FinishFrame() {
  ForEachStage([](fFragmentStage* s) { s->FrameFinish(); });
  for (fFragmentView* view : m_views) {
    f3dxCamera& camera = view->camera;
    if (camera.dirty & f3dxCamera::kDirtyView) camera.UpdateView();
    view->previousView = camera.view;
    view->previousPosition = camera.position;
  }
}

// ---- the layer ----

fFragmentRenderLayer::fFragmentRenderLayer(fFragmentRenderObserver* observer, f3dDevice* device, f3dxContext* context,
                                           const char* effectFolder, const char* archivePath, uint32_t extraPasses,
                                           uint32_t stageCapacity, uint32_t arenaReserve)
    : fFragmentLayerCore(extraPasses, stageCapacity, arenaReserve),
      fFragmentPassTable(this),
      fFragmentDrawContext(this, device, context, effectFolder, archivePath),
      m_observer(observer),
      m_archivePath(archivePath) {
  m_materialCaches = new fFragmentMaterialCaches;
  m_utils = new fFragmentUtils(device, context);
  m_defaultGraph = new fFragmentRenderGraph(this);
  m_defaultGraph->SetObserver(observer);
  AddGraph(m_defaultGraph);
  m_occlusion = new fFragmentOcclusionResources(device, context, kOcclusionDepthSize);
  InitSharedNameTable();
  if (fNameTable* names = SharedNameTable()) m_renderLayerName = names->Intern("pRenderLayer", names->Hash("pRenderLayer"), false);
}

fFragmentRenderLayer::~fFragmentRenderLayer() {
  // Bindings live in the passes' buckets: they go before the passes.
  delete m_materialCaches;
  m_materialCaches = nullptr;
  if (fNameTable* names = SharedNameTable()) {
    if (m_renderLayerName) names->Release(m_renderLayerName);
  }
  ReleaseSharedNameTable();
  m_graphs.Clear();
  delete m_defaultGraph;
  delete m_occlusion;
  delete m_utils;
  DestroyPasses();
}

void fFragmentRenderLayer::SetDefaultMaterial(uint32_t index, const fResHandle& handle) {
  if (index >= kFallbackMaterials) {
    Report(TempFormat("SetDefaultMaterial: slot %u is not one of the %u fallback slots", index, kFallbackMaterials));
    return;
  }
  m_fallbacks[index].Assign(handle);
}

const fResHandle* fFragmentRenderLayer::GetDefaultMaterial(uint32_t index) const {
  return index < kFallbackMaterials ? &m_fallbacks[index] : nullptr;
}

bool fFragmentRenderLayer::AddGraph(fFragmentRenderGraph* graph) { return m_graphs.PushBack(graph); }

void fFragmentRenderLayer::RemoveGraph(fFragmentRenderGraph* graph) {
  for (fFragmentRenderGraph*& g : m_graphs) {
    if (g == graph) {
      m_graphs.EraseRange(&g, &g + 1);
      return;
    }
  }
}

// ---- stages ----

bool fFragmentRenderLayer::AddStage(fFragmentStage* stage) {
  for (uint32_t i = 0; i < m_stageCapacity; ++i) {
    if (!m_stages[i]) {
      m_stages[i] = stage;
      stage->SetSlot(int32_t(i));
      return true;
    }
  }
  return false;
}

void fFragmentRenderLayer::RemoveStage(fFragmentStage* stage) {
  int32_t slot = stage->Slot();
  if (slot >= 0 && uint32_t(slot) < m_stageCapacity && m_stages[slot] == stage) m_stages[slot] = nullptr;
}

void fFragmentRenderLayer::AttachStage(fFragmentStage* stage) {
  for (uint32_t i = 0; i < m_passCapacity; ++i) {
    fFragmentPass* pass = m_passes[i];
    if (!pass) continue;
    stage->PassAdded(pass);
    for (uint32_t b = 0; b < pass->BucketCapacity(); ++b)
      if (fFragmentBucket* bucket = pass->Bucket(b)) stage->BucketAdded(bucket);
  }
  for (fFragmentView* view : m_views) stage->ViewAdded(view);
}

void fFragmentRenderLayer::DetachStage(fFragmentStage* stage) {
  for (fFragmentView* view : m_views) stage->ViewRemoved(view);
  for (uint32_t i = 0; i < m_passCapacity; ++i) {
    fFragmentPass* pass = m_passes[i];
    if (!pass) continue;
    for (uint32_t b = 0; b < pass->BucketCapacity(); ++b)
      if (fFragmentBucket* bucket = pass->Bucket(b)) stage->BucketRemoved(bucket);
    stage->PassRemoved(pass);
  }
}

// ---- the frame ----

void fFragmentRenderLayer::EndFrame() {
  for (fFragmentView* view : m_views) view->SetDrawn(false);
  for (fFragmentRenderGraph* graph : m_graphs) graph->Prepare();
  ForEachStage([](fFragmentStage* s) { s->SubmissionOpen(); });
  if (m_observer) {
    for (fFragmentRenderGraph* graph : m_graphs)
      for (uint32_t i = 0; i < m_views.Count(); ++i) {
        fFragmentView* view = m_views[i];
        if (view->Drawn() && view->Graph() == graph) m_observer->ViewDrawn(view);
      }
  }
  ForEachStage([](fFragmentStage* s) { s->SubmissionClose(); });
}

void fFragmentRenderLayer::RunFrame() {
  // The occlusion depth surface gives its device memory back every frame.
  if (f3dSurface* depth = m_occlusion ? m_occlusion->DepthSurface() : nullptr) {
    f3dxContext* context = m_occlusion->EffectContext();
    if (context) context->Begin();
    depth->ReleaseDeviceObject();
    if (context) context->End();
  }
  ResetFrame();
  if (m_context) m_context->Begin();
  for (fFragmentRenderGraph* graph : m_graphs) graph->Run();
  BindDefaultTextures();
  ResetLidlTextures();
  if (m_context) m_context->End();
  FinishFrame();
  ReleaseDeviceBindings();
  for (fFragmentRenderGraph* graph : m_graphs) graph->SetFrameOpen();
}

void fFragmentRenderLayer::ReleaseDeviceBindings() {
  ForEachStage([](fFragmentStage* s) { s->FrameClose(); });
  if (!m_device) return;
  f3dDevice& d = *m_device;
  if (d.CurrentVertexShader()) d.SetVertexShader(nullptr);
  if (d.CurrentPixelShader()) d.SetPixelShader(nullptr);
  d.SetIndices(nullptr, 0);
  for (uint32_t s = 0; s < d.Caps().streams && s < kF3dStreams; ++s) d.SetStreamSource(s, nullptr, 0, nullptr);
  for (uint32_t i = 0; i < d.Caps().vertexSamplers && i < 4; ++i)
    if (d.TextureBinding(16 + i)) d.SetTextureBinding(16 + i, nullptr);
  for (uint32_t i = 0; i < d.Caps().pixelSamplers && i < 16; ++i)
    if (d.TextureBinding(i)) d.SetTextureBinding(i, nullptr);
}

// ---- pass drawing ----

void fFragmentRenderLayer::BeginPassDraw(fFragmentView* view, fFragmentPass* pass) {
  m_currentView = view;
  m_currentPass = pass;
  for (uint32_t b = 0; b < pass->BucketCapacity(); ++b)
    if (fFragmentBucket* bucket = pass->Bucket(b)) bucket->Depth() = {nullptr, nullptr};
  ForEachStage([view, pass](fFragmentStage* s) { s->PassBegin(view, pass); });
}

void fFragmentRenderLayer::DrawBucket(fFragmentBucket* bucket) {
  m_currentBucket = bucket;
  fFragmentBucket::DepthChain& chain = bucket->Depth();
  if (chain.tail) chain.tail->next = nullptr;
  fFragmentView* view = m_currentView;
  fFragmentPass* pass = m_currentPass;
  ForEachStage([view, pass, bucket](fFragmentStage* s) { s->DrawBucket(view, pass, bucket); });
  auto* record = static_cast<fFragmentDepthRecord*>(fFragmentSortDepthChain(chain.head));
  chain = {nullptr, nullptr};
  while (record) {
    const fFragmentDepthDraw* draw = record->draw;
    if (!draw || !draw->function) {
      record = static_cast<fFragmentDepthRecord*>(record->next);
      continue;
    }
    record = draw->function(draw->context, record);
  }
}

void fFragmentRenderLayer::EndPassDraw() {
  fFragmentView* view = m_currentView;
  fFragmentPass* pass = m_currentPass;
  ForEachStage([view, pass](fFragmentStage* s) { s->PassEnd(view, pass); });
  m_arena.RestoreMark();
  m_currentView = nullptr;
  m_currentPass = nullptr;
  m_currentBucket = nullptr;
}

// ---- bucket choice ----

fFragmentBucket* fFragmentRenderLayer::BucketOrDefault(fFragmentPass* pass, int64_t index, const void* source) {
  if (index < 0 || index >= int64_t(pass->BucketCapacity())) {
    bool reported = false;
    for (const void* s : m_reportedBucketSources) reported |= s == source;
    if (!reported) {
      m_reportedBucketSources.PushBack(source);
      Report(TempFormat("\"pRenderLayer\" value %lld is outside the %u buckets of pass %u; the default bucket is used",
                        (long long)index, pass->BucketCapacity(), pass->Index()));
    }
    index = pass->DefaultBucket() < 0 ? 0 : pass->DefaultBucket();
  }
  return pass->Bucket(uint32_t(index));
}

fFragmentBucket* fFragmentRenderLayer::ChooseBucketFromLayout(uint32_t passIndex, const fFragmentParameterEntry* entries,
                                                              uint32_t count) {
  fFragmentPass* pass = Pass(passIndex);
  if (!pass || !entries || !m_renderLayerName) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].name != m_renderLayerName || entries[i].type != 6) continue;
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(entries) + entries[i].valueOffset, sizeof value);
    return BucketOrDefault(pass, value, entries);
  }
  return nullptr;
}

fFragmentBucket* fFragmentRenderLayer::ChooseBucket(uint32_t passIndex, const fFragmentMaterialParameters* material) {
  fFragmentPass* pass = Pass(passIndex);
  if (!pass || !material) return nullptr;
  if (pass->BucketCapacity() <= 1) return pass->Bucket(0);
  int64_t index = pass->DefaultBucket() < 0 ? 0 : pass->DefaultBucket();
  for (uint32_t i = 0; material->entries && i < material->count && m_renderLayerName; ++i) {
    const fFragmentMaterialParameter p = fLoadAt(material->entries + i);  // entries lie at any byte
    if (p.kind != 5 || uint16_t(p.name) != m_renderLayerName) continue;
    int32_t value;
    std::memcpy(&value, material->values + p.valueOffset, sizeof value);
    index = value;
    break;
  }
  return BucketOrDefault(pass, index, material->material);
}
