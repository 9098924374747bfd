// Stages, stage data and the Geometry stage (see the header). A pass list is
// built in one walk: each object of the view's draw list drawn in the pass
// gets its key and goes into the bin of the key's first digit; the radix sort
// finishes the order; the depth-sorted buckets come first in that order and
// are peeled off into arena depth records, the rest waits for its buckets.
#include "core/fFragment/fFragmentStage.h"

#include <cstring>
#include <utility>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxCamera.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fReport.h"

// ---- the stage base ----

fFragmentStage::fFragmentStage(fFragmentRenderLayer* layer, const char* name) : m_layer(layer) {
  if (!layer->AddStage(this))
    ReportMessage(kReportError, nullptr,
                  TempFormat("stage \"%s\": the stage table (%u entries) is full; the stage is never called",
                             name ? name : "", layer->StageCapacity()),
                  "fFragment", 0, __FILE__, __LINE__, __func__);
}

fFragmentStage::~fFragmentStage() {
  if (m_slot != -1) m_layer->RemoveStage(this);
}

fFragmentPassStageData::fFragmentPassStageData(fFragmentStage* stage, fFragmentPass* pass)
    : m_stage(stage), m_pass(pass) {
  pass->AttachStageData(this);
}

fFragmentPassStageData::~fFragmentPassStageData() { m_pass->DetachStageData(this); }

fFragmentViewStageData::fFragmentViewStageData(fFragmentStage* stage, fFragmentView* view)
    : m_stage(stage), m_view(view) {
  view->AttachStageData(this);
}

fFragmentViewStageData::~fFragmentViewStageData() { m_view->DetachStageData(this); }

// ---- depth keys ----

uint32_t ComputeDepthSortKey(float x, float y, float z, float radius, f3dxCamera* camera, float bias) {
  if (camera->dirty & f3dxCamera::kDirtyProjection) camera->UpdateProjection();
  if (camera->dirty & f3dxCamera::kDirtyView) camera->UpdateView();
  const Matrix44& v = camera->view;
  float depth = x * v.row[0].z + y * v.row[1].z + z * v.row[2].z + v.row[3].z;
  float nearD = camera->nearDistance, farD = camera->farDistance;
  float d = depth - radius;
  if (d < nearD) d = nearD;
  float key = 4095.0f + bias - 4095.0f * (d - nearD) / (farD - nearD);
  if (!(key > 0.0f)) return 0;  // also a degenerate camera (NaN)
  if (key > 4095.0f) return 4095;
  return uint32_t(key);
}

fFragmentDrawRecord* fFragmentSortDepthChain(fFragmentDrawRecord* head) {
  if (!head || !head->next) return head;
  fFragmentRadixState state;
  state.Begin(12);
  // Runs of equal first digits move as one.
  for (fFragmentDrawRecord* r = head; r;) {
    uint32_t digit = r->key & 63;
    fFragmentDrawRecord* last = r;
    while (last->next && (last->next->key & 63) == digit) last = last->next;
    fFragmentDrawRecord* after = last->next;
    last->next = nullptr;
    if (state.heads[digit]) state.tails[digit]->next = r;
    else state.heads[digit] = r;
    state.tails[digit] = last;
    r = after;
  }
  return RadixSortDrawList(state);
}

// ---- the Geometry stage ----

fFragmentGeometryViewData::fFragmentGeometryViewData(fFragmentGeometryStage* stage, fFragmentView* view)
    : fFragmentViewStageData(stage, view) {
  m_link.Init(this);
}

fFragmentGeometryViewData::~fFragmentGeometryViewData() {
  if (!m_link.Empty()) m_link.Unlink();
}

fFragmentGeometryStage::fFragmentGeometryStage(fFragmentRenderLayer* layer, f3dDevice* device)
    : fFragmentStage(layer, "Geometry"), m_device(device) {
  if (m_device) m_device->AddRef();
  m_views.Init(nullptr);
  if (Slot() != -1) layer->AttachStage(this);
}

fFragmentGeometryStage::~fFragmentGeometryStage() {
  ClearDrawLists();
  if (m_device) m_device->Release();
  if (Slot() != -1) Layer()->DetachStage(this);
  // Views that outlive the stage lose its data here.
  while (!m_views.Empty()) delete static_cast<fFragmentGeometryViewData*>(m_views.next->object);
}

void fFragmentGeometryStage::SubmissionOpen() {
  if (!m_listsCleared) ClearDrawLists();
  m_listsCleared = 0;
}

void fFragmentGeometryStage::ClearDrawLists() {
  if (m_listsCleared) return;
  m_listsCleared = 1;
  for (fFragmentLink* l = m_views.next; l != &m_views; l = l->next)
    static_cast<fFragmentGeometryViewData*>(l->object)->m_drawList.Clear();
}

void fFragmentGeometryStage::ViewAdded(fFragmentView* view) {
  auto* data = new fFragmentGeometryViewData(this, view);
  data->m_link.InsertBefore(&m_views);
}

void fFragmentGeometryStage::ViewRemoved(fFragmentView* view) {
  auto* data = static_cast<fFragmentGeometryViewData*>(view->StageData(Slot()));
  if (data && data->Stage() == this) delete data;
}

void fFragmentGeometryStage::BuildPassList(fFragmentView* view, fFragmentPass* pass) {
  m_passIndex = pass->Index();
  m_pending = nullptr;
  auto* data = static_cast<fFragmentGeometryViewData*>(view->StageData(Slot()));
  if (!data || !data->m_drawList.Count()) return;
  const uint64_t B = pass->NumberedBucketCount(), K = pass->ClientCount(), M = pass->MaxBindingCount();
  const uint64_t range = B * K * M;
  if (!range) return;
  if (range > 0xFFFFFFFFull) {
    ReportMessage(kReportError, nullptr,
                  TempFormat("pass %u: %llu sort keys do not fit 32 bits", m_passIndex, (unsigned long long)range),
                  "fFragment", 0, __FILE__, __LINE__, __func__);
    return;
  }

  fFragmentArena& arena = Layer()->Arena();
  const uint32_t listed = data->m_drawList.Count();
  auto* records = static_cast<fFragmentGeometryRecord*>(
      arena.Allocate(2 * size_t(listed) * sizeof(fFragmentGeometryRecord), alignof(void*)));
  if (!records) return;
  const uint32_t bit = pass->MaskBit();
  const uint32_t km = uint32_t(K * M);
  uint32_t n = 0;
  for (const fFragmentDrawEntry& e : data->m_drawList) {
    if (!(e.passMask & bit)) continue;
    fFragmentObject* object = e.object;
    fFragmentPassClient* client = object->PassClient(m_passIndex);
    fFragmentMaterialInstance* material = object->MaterialInstance();
    fFragmentPassBinding* binding = material ? material->Binding(m_passIndex) : nullptr;
    // Parts added since the frame reset have no number yet: they wait for the next frame.
    if (!client || !binding || client->Number() < 0 || binding->Number() == 0xFFFF) continue;
    fFragmentGeometryRecord& r = records[n++];
    uint32_t order = uint32_t(binding->Bucket()->OrderNumber());
    r.key = order * km + uint32_t(client->Number()) * uint32_t(M) + binding->Number();
    r.bucketOrder = order;
    r.object = object;
    object->sortKey = r.key;
    object->bucketOrder = order;
  }
  fFragmentGeometryRecord* list = SortRecords(records, records + listed, n, fFragmentKeyBits(range));
  const uint32_t sorted = pass->SortedBucketCount();
  while (list && list->bucketOrder < sorted) {
    fFragmentGeometryRecord* item = list;
    list = item->Next();
    auto* record = static_cast<fFragmentDepthRecord*>(arena.Allocate(sizeof(fFragmentDepthRecord), 8));
    if (!record) continue;
    fFragmentObject* object = item->object;
    record->next = nullptr;
    record->zero[0] = record->zero[1] = 0;
    record->keyHolder = &record->key;
    record->draw = &m_depthDraw;
    record->object = object;
    record->key = ComputeDepthSortKey(object->position[0], object->position[1], object->position[2], object->radius,
                                      &view->camera, 0.0f);
    fFragmentBucket* bucket = object->MaterialInstance()->Binding(m_passIndex)->Bucket();
    fFragmentBucket::DepthChain& chain = bucket->Depth();
    if (chain.head) chain.tail->next = record;
    else chain.head = record;
    chain.tail = record;
  }
  m_pending = list;
}

// A stable least-significant-digit sort of a record array by key, in as few
// passes of at most 11 bits as the key bits allow, ping-ponging between the
// two arrays; the result is linked in order. Sequential passes over arrays
// keep a pass list of tens of thousands of objects within the frame budget,
// where linking through scattered records would not.
fFragmentGeometryRecord* fFragmentGeometryStage::SortRecords(fFragmentGeometryRecord* a, fFragmentGeometryRecord* b,
                                                             uint32_t n, uint32_t bits) {
  if (!n) return nullptr;
  constexpr uint32_t kMaxDigitBits = 11;
  uint32_t passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
  uint32_t digitBits = passes ? (bits + passes - 1) / passes : 0;
  uint32_t counts[1u << kMaxDigitBits];
  for (uint32_t p = 0, shift = 0; p < passes; ++p, shift += digitBits) {
    const uint32_t bins = 1u << digitBits, mask = bins - 1;
    std::memset(counts, 0, bins * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i) ++counts[(a[i].key >> shift) & mask];
    uint32_t sum = 0;
    for (uint32_t d = 0; d < bins; ++d) {
      uint32_t c = counts[d];
      counts[d] = sum;
      sum += c;
    }
    for (uint32_t i = 0; i < n; ++i) b[counts[(a[i].key >> shift) & mask]++] = a[i];
    std::swap(a, b);
  }
  for (uint32_t i = 0; i + 1 < n; ++i) a[i].next = &a[i + 1];
  a[n - 1].next = nullptr;
  return a;
}

fFragmentGeometryRecord* fFragmentGeometryStage::BucketRun(const fFragmentBucket* bucket) {
  uint32_t order = uint32_t(bucket->OrderNumber());
  while (m_pending && m_pending->bucketOrder < order) m_pending = m_pending->Next();
  return m_pending && m_pending->bucketOrder == order ? m_pending : nullptr;
}

void fFragmentGeometryStage::DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket* bucket) {
  fFragmentGeometryRecord* first = BucketRun(bucket);
  if (first) SetPending(Layer()->DrawItemRun(first));
}

fFragmentGeometryRecord* fFragmentGeometryStage::RunEnd(fFragmentGeometryRecord* first) {
  fFragmentGeometryRecord* r = first;
  while (r && r->bucketOrder == first->bucketOrder) r = r->Next();
  return r;
}
