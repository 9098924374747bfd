// Passes, buckets, clients and the pass table (see the header). Every part
// registers itself at construction (the layer's table, every stage told) and
// unregisters at destruction, so stages and views stay informed.
#include "core/fFragment/fFragmentPass.h"

#include <cstring>
#include <new>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

const char* const kBucketNames[kFragmentBucketCount] = {
    "ReducedSizeBackground", "TerruneOpaque", "TerruneAlpha", "TerruneStencil", "Opaque", "OpaqueZBias",
    "OpaquePost", "AlphaDepth", "AlphaFadeDepth", "AlphaFadeColour", "Alpha", "AlphaSort", "ReducedSizeAlpha",
    "ScreenDistortion", "ScreenDistortionSecondPass", "ScreenDistortionAlphaDepth", "ScreenDistortionAlphaSort",
    "PostScreenDistortionAlphaSortDepth", "PostScreenDistortionAlphaSort", "PostGUI", "PostGUISecondPassDepth",
    "PostGUISecondPass",
};

}  // namespace

void** fFragmentZeroedTable(uint32_t n) {
  size_t bytes = (n ? n : 1) * sizeof(void*);
  void* p = MemAlloc(bytes);
  if (p) std::memset(p, 0, bytes);
  return static_cast<void**>(p);
}

const char* fFragmentPassName(uint32_t index) {
  static const char* const names[kFragmentStandardPasses] = {"Main", "Main", "Depth", "Shadow", "Velocity"};
  return index < kFragmentStandardPasses ? names[index] : "User";
}

const char* fFragmentBucketName(uint32_t index) { return index < kFragmentBucketCount ? kBucketNames[index] : nullptr; }

// ---- clients ----

fFragmentPassClient::fFragmentPassClient(fFragmentRenderLayer* layer, uint32_t passIndex)
    : m_pass(layer ? layer->Pass(passIndex) : nullptr) {
  m_link.Init(this);
  if (m_pass) {
    m_link.InsertBefore(&m_pass->m_clients);
    m_pass->m_clientCount = 0;
  }
}

fFragmentPassClient::~fFragmentPassClient() {
  if (!m_link.Empty()) {
    m_link.Unlink();
    if (m_pass) m_pass->m_clientCount = 0;
  }
}

// ---- buckets ----

fFragmentBucket::fFragmentBucket(fFragmentPass* pass, const char* name, uint32_t index, bool depthSorted)
    : m_pass(pass), m_index(index), m_depthSorted(depthSorted ? 1 : 0) {
  m_bindings.Init(nullptr);
  fFragmentRenderLayer* layer = pass->Layer();
  m_stageData = fFragmentTable<fFragmentPassStageData>(layer->StageCapacity());
  pass->m_buckets[index] = this;
  ++pass->m_bucketCount;
  pass->m_numberedBuckets = 0;
  layer->ForEachStage([this](fFragmentStage* s) { s->BucketAdded(this); });
}

fFragmentBucket::~fFragmentBucket() {
  fFragmentRenderLayer* layer = m_pass->Layer();
  layer->ForEachStage([this](fFragmentStage* s) { s->BucketRemoved(this); });
  if (m_pass->m_buckets[m_index] == this) m_pass->m_buckets[m_index] = nullptr;
  --m_pass->m_bucketCount;
  m_pass->m_numberedBuckets = 0;
  // Bindings outlive no bucket: they are released with their material instances first.
  while (!m_bindings.Empty()) m_bindings.next->Unlink();
  MemFree(m_stageData);
}

void fFragmentBucket::LinkBinding(fFragmentLink& link) {
  link.InsertBefore(&m_bindings);
  m_pass->MarkBindingsChanged();
}

void fFragmentBucket::UnlinkBinding(fFragmentLink& link) {
  link.Unlink();
  m_pass->MarkBindingsChanged();
}

// ---- passes ----

fFragmentPass::fFragmentPass(fFragmentRenderLayer* layer, const char* name, uint32_t index, uint32_t bucketCapacity,
                             uint32_t kind, const char* const* aliases, uint32_t aliasCount)
    : m_index(index), m_maskBit(1u << index), m_bucketCapacity(bucketCapacity), m_layer(layer), m_kind(kind) {
  m_clients.Init(nullptr);
  m_buckets = fFragmentTable<fFragmentBucket>(bucketCapacity);
  m_stageData = fFragmentTable<fFragmentPassStageData>(layer->StageCapacity());
  AddAliases(aliases, aliasCount, false);
  layer->RegisterPass(this);
  layer->ForEachStage([this](fFragmentStage* s) { s->PassAdded(this); });
}

void fFragmentPass::SetDefaultClient(fFragmentPassClient* client) {
  if (client) client->AddRef();
  if (m_defaultClient) m_defaultClient->Release();
  m_defaultClient = client;
}

fFragmentPass::~fFragmentPass() {
  m_layer->ForEachStage([this](fFragmentStage* s) { s->PassRemoved(this); });
  for (uint32_t i = 0; i < m_layer->ViewCount(); ++i) m_layer->View(i)->ClearPassBit(m_maskBit);
  m_layer->UnregisterPass(this);
  SetDefaultClient(nullptr);
  // Clients the application still holds stay valid but leave the list.
  while (!m_clients.Empty()) {
    auto* client = static_cast<fFragmentPassClient*>(m_clients.next->object);
    client->m_link.Unlink();
    client->m_pass = nullptr;
  }
  MemFree(m_buckets);
  MemFree(m_stageData);
  for (uint32_t i = 0; i < m_aliasCount; ++i) m_aliases[i].~fString();
  MemFree(m_aliases);
}

void fFragmentPass::AddAliases(const char* const* aliases, uint32_t count, bool inFront) {
  if (!count) return;
  uint32_t total = m_aliasCount + count;
  auto* fresh = static_cast<fString*>(MemAlloc(total * sizeof(fString)));
  if (!fresh) {
    ReportMessage(kReportError, nullptr, "no memory for technique aliases", "fFragment", 0, __FILE__, __LINE__,
                  __func__);
    return;
  }
  uint32_t first = inFront ? 0 : m_aliasCount;
  uint32_t old = inFront ? count : 0;
  for (uint32_t i = 0; i < count; ++i) new (&fresh[first + i]) fString(aliases[i] ? aliases[i] : "");
  for (uint32_t i = 0; i < m_aliasCount; ++i) {
    new (&fresh[old + i]) fString(m_aliases[i]);
    m_aliases[i].~fString();
  }
  MemFree(m_aliases);
  m_aliases = fresh;
  m_aliasCount = total;
}

void fFragmentPass::NumberClients() {
  if (m_clientCount) return;
  uint32_t n = 0;
  for (fFragmentLink* l = m_clients.next; l != &m_clients; l = l->next)
    static_cast<fFragmentPassClient*>(l->object)->m_number = int32_t(n++);
  m_clientCount = n;
}

void fFragmentPass::NumberBuckets() {
  if (m_numberedBuckets) return;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_bucketCapacity; ++i)
    if (m_buckets[i] && m_buckets[i]->m_depthSorted) m_buckets[i]->m_orderNumber = int32_t(n++);
  m_sortedBuckets = n;
  for (uint32_t i = 0; i < m_bucketCapacity; ++i)
    if (m_buckets[i] && !m_buckets[i]->m_depthSorted) m_buckets[i]->m_orderNumber = int32_t(n++);
  m_numberedBuckets = n;
}

void fFragmentPass::NumberBindings() {
  if (m_maxBindings) return;
  uint32_t longest = 0;
  for (uint32_t i = 0; i < m_bucketCapacity; ++i) {
    fFragmentBucket* b = m_buckets[i];
    if (!b) continue;
    uint32_t n = 0;
    for (fFragmentLink* l = b->m_bindings.next; l != &b->m_bindings; l = l->next)
      fFragmentPassBinding::FromLink(l)->SetNumber(uint16_t(n++));
    if (n > longest) longest = n;
  }
  m_maxBindings = longest;
}

void fFragmentPass::AttachStageData(fFragmentPassStageData* data) {
  int32_t slot = data->Stage()->Slot();
  if (slot >= 0 && !m_stageData[slot]) m_stageData[slot] = data;
}

void fFragmentPass::DetachStageData(fFragmentPassStageData* data) {
  int32_t slot = data->Stage()->Slot();
  if (slot >= 0 && m_stageData[slot] == data) m_stageData[slot] = nullptr;
}

// ---- the pass table ----

namespace {

struct StandardPass {
  uint32_t kind;
  const char* aliases[7];
  uint32_t aliasCount;
};
const StandardPass kStandardPasses[kFragmentStandardPasses] = {
    {kFragmentKindMain, {""}, 1},
    {kFragmentKindMain, {"HPT", "HPTP", "HDRPreTonemap", "HDRPreTonemapPure", "VertexToneMap"}, 5},
    {kFragmentKindDepth, {"DW", "DWM", "DepthWrite", "DepthWriteMask"}, 4},
    {kFragmentKindShadow, {"SW", "SWM", "SWD", "SWDT", "ShadowWrite", "ShadowWriteMask", "ShadowWriteDither"}, 7},
    {kFragmentKindVelocity, {"VW", "VWM", "VelocityWrite", "VelocityWriteMask"}, 4},
};

}  // namespace

fFragmentPassTable::fFragmentPassTable(fFragmentRenderLayer* layer) : m_owner(layer) {
  for (uint32_t i = 0; i < kFragmentStandardPasses && i < layer->PassCapacity(); ++i) {
    const StandardPass& s = kStandardPasses[i];
    new fFragmentPass(layer, fFragmentPassName(i), i, kFragmentBucketCount, s.kind, s.aliases, s.aliasCount);
  }
  for (uint32_t i = 0; i < layer->PassCapacity(); ++i)
    if (fFragmentPass* pass = layer->Pass(i)) CreateBuckets(pass);
}

fFragmentPassTable::~fFragmentPassTable() = default;

void fFragmentPassTable::DestroyPasses() {
  for (uint32_t i = 0; i < m_owner->PassCapacity(); ++i) {
    fFragmentPass* pass = m_owner->Pass(i);
    if (!pass) continue;
    for (uint32_t b = 0; b < pass->BucketCapacity(); ++b) delete pass->Bucket(b);
    delete pass;
  }
}

int32_t fFragmentPassTable::AddPass(uint32_t bucketCount, const char* const* aliases, uint32_t aliasCount) {
  uint32_t index = m_owner->PassCount();
  if (index >= m_owner->PassCapacity() || index >= kFragmentMaxPasses || m_owner->Pass(index)) {
    ReportMessage(kReportError, nullptr, TempFormat("AddPass: no free pass slot (capacity %u)", m_owner->PassCapacity()),
                  "fFragment", 0, __FILE__, __LINE__, __func__);
    return -1;
  }
  fFragmentPass* pass = new fFragmentPass(m_owner, fFragmentPassName(index), index, bucketCount, 0, aliases, aliasCount);
  CreateBuckets(pass);
  return int32_t(index);
}

void fFragmentPassTable::AddTechniqueNames(uint32_t passIndex, const char* const* aliases, uint32_t aliasCount,
                                           bool inFront) {
  if (fFragmentPass* pass = m_owner->Pass(passIndex)) pass->AddAliases(aliases, aliasCount, inFront);
}

void fFragmentPassTable::CreateBuckets(fFragmentPass* pass) {
  bool main = pass->Index() == 0 || pass->Index() == 1;
  for (uint32_t i = 0; i < pass->BucketCapacity(); ++i) {
    bool sorted = main && (i == kBucketAlphaSort || i == kBucketScreenDistortionAlphaSort);
    uint32_t mode = 0;
    if (main && i == kBucketTerruneStencil) mode = 4;
    else if (main && i == kBucketOpaque) mode = 1;
    else if (main && i == kBucketAlpha) mode = 18;
    else if (i == kBucketOpaqueZBias) mode = kBucketModeDepthBias;
    else if (i == kBucketTerruneAlpha || (i >= kBucketAlphaDepth && i <= kBucketAlphaSort) ||
             i == kBucketScreenDistortionAlphaDepth || i == kBucketScreenDistortionAlphaSort)
      mode = 16;
    auto* bucket = new fFragmentBucket(pass, fFragmentBucketName(i), i, sorted);
    bucket->SetMode(mode);
  }
  pass->SetDefaultBucket(kBucketOpaque);
}
