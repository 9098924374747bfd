// The portal and landscape stages (see the header). Where a piece's material
// and light set come from: the instance's binding block holds one material
// instance per piece (entry = piece index) and its per-pass table the light
// set of each pass; a piece without a material draws nothing. A geometry
// item maps to the visibility tree at its own index in its geometry block,
// and its vertices use the landscape declaration named by the item's third
// word. The tree walk runs in place on the main thread, as the job list does.
// Props are picked with the pieces: every range of a chunk item whose box the
// frustum keeps gives its instances, each at the level its distance chooses.
#include "res/frLandscape/fFragmentLandscapeStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
#include "core/runtime/fFrameCounts.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frLandscape/fFragmentOcclusionQuery.h"

// ---- per-view records ----

fFragmentPortalViewData::fFragmentPortalViewData(fFragmentPortalStage* stage, fFragmentView* view)
    : fFragmentViewStageData(stage, view) {
  m_link.Init(this);
  frustum.planes = m_planes;
  frustum.points = m_points;
  frustum.flags = 0;
  frustum.planeCount = frustum.pointCount = 0;
}

fFragmentPortalViewData::~fFragmentPortalViewData() {
  if (!m_link.Empty()) m_link.Unlink();
}

void fFragmentPortalViewData::Clear() {
  submitted.Clear();
  visible.Clear();
  props.Clear();
  queries.Clear();
  highestLevelCount = 0;
}

// ---- the Portal stage ----

fFragmentPortalStage::fFragmentPortalStage(fFragmentRenderLayer* layer, f3dDevice* device, f3dxContext* context)
    : fFragmentStage(layer, "Portal"), m_device(device), m_hulls(device, context) {
  if (m_device) m_device->AddRef();
  m_views.Init(nullptr);
  if (Slot() != -1) layer->AttachStage(this);
}

fFragmentPortalStage::~fFragmentPortalStage() {
  if (Slot() != -1) Layer()->DetachStage(this);
  while (!m_views.Empty()) delete static_cast<fFragmentPortalViewData*>(m_views.next->object);
  if (m_device) m_device->Release();
}

void fFragmentPortalStage::ViewAdded(fFragmentView* view) {
  auto* data = new fFragmentPortalViewData(this, view);
  data->m_link.InsertBefore(&m_views);
}

void fFragmentPortalStage::ViewRemoved(fFragmentView* view) {
  fFragmentPortalViewData* data = ViewData(view);
  if (data) delete data;
}

fFragmentPortalViewData* fFragmentPortalStage::ViewData(fFragmentView* view) const {
  auto* data = view ? view->StageData(Slot()) : nullptr;
  return data && data->Stage() == this ? static_cast<fFragmentPortalViewData*>(data) : nullptr;
}

void fFragmentPortalStage::SubmissionOpen() { ClearLists(); }

void fFragmentPortalStage::ClearLists() {
  for (fFragmentLink* l = m_views.next; l != &m_views; l = l->next)
    static_cast<fFragmentPortalViewData*>(l->object)->Clear();
}

bool fFragmentPortalStage::Submit(fFragmentView* view, fLandscapeInstance* instance, f3dQuery* gate, uint32_t lowest,
                                  uint32_t value) {
  fFragmentPortalViewData* data = ViewData(view);
  return data && instance && data->submitted.PushBack({instance, gate, lowest, value});
}

bool fFragmentPortalStage::SubmitQuery(fFragmentView* view, fFragmentPass* pass, fFragmentOcclusionQuery* query,
                                       uint32_t lowest, uint32_t value) {
  fFragmentPortalViewData* data = ViewData(view);
  if (!data || !query) return false;
  const fFragmentOcclusionQuery::Decision d = query->Draw();
  if (d.issue && !data->queries.PushBack({d.issue, query->Instance(), query->Group(), pass, value})) return false;
  return Submit(view, query->Instance(), d.gate, lowest, value);
}

void fFragmentPortalStage::PrepareFrame() {
  for (fFragmentLink* l = m_views.next; l != &m_views; l = l->next)
    PrepareView(*static_cast<fFragmentPortalViewData*>(l->object));
}

namespace {

// A tree's frame placed by the piece frame: tree axes and origin, then m.
Matrix44 TreeFrame(const fLandscapeTree& tree, const Matrix44& m) {
  Matrix44 t{};
  for (int r = 0; r < 4; ++r) {
    const float* src = r < 3 ? tree.axes[r] : tree.origin;
    const float w = r < 3 ? 0.0f : 1.0f;
    t.row[r] = {src[0] * m.row[0].x + src[1] * m.row[1].x + src[2] * m.row[2].x + w * m.row[3].x,
                src[0] * m.row[0].y + src[1] * m.row[1].y + src[2] * m.row[2].y + w * m.row[3].y,
                src[0] * m.row[0].z + src[1] * m.row[1].z + src[2] * m.row[2].z + w * m.row[3].z, w};
  }
  return t;
}

// The instance's transform as a row-vector matrix.
Matrix44 InstanceFrame(const fLandscapeInstance& inst) {
  Matrix44 m{};
  for (int r = 0; r < 3; ++r) m.row[r] = {inst.rotation[r][0], inst.rotation[r][1], inst.rotation[r][2], 0};
  m.row[3] = {inst.position[0], inst.position[1], inst.position[2], 1};
  return m;
}

// a x b for row-vector matrices.
Matrix44 Multiply(const Matrix44& a, const Matrix44& b) {
  Matrix44 out{};
  const float* x = &a.row[0].x;
  const float* y = &b.row[0].x;
  float* o = &out.row[0].x;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      o[4 * r + c] = x[4 * r] * y[c] + x[4 * r + 1] * y[4 + c] + x[4 * r + 2] * y[8 + c] + x[4 * r + 3] * y[12 + c];
  return out;
}

}  // namespace

void fFragmentPortalStage::PrepareView(fFragmentPortalViewData& data) {
  fFragmentView* view = data.View();
  // Instances whose gating query saw no pixels last frame are hidden; the
  // last entry fills the gap.
  for (uint32_t i = 0; i < data.submitted.Count();) {
    if (fFragmentOcclusionQuery::Passed(data.submitted[i].gate)) {
      ++i;
      continue;
    }
    data.submitted[i] = data.submitted[data.submitted.Count() - 1];
    data.submitted.SetCount(data.submitted.Count() - 1);
  }
  f3dxCamera& camera = view->camera;
  if (camera.dirty) camera.UpdateFrustum();
  if (camera.frustum.planeCount > fFragmentView::kFrustumPlanes ||
      camera.frustum.pointCount > fFragmentView::kFrustumPoints)
    return;
  data.frustum.Assign(camera.frustum);
  fFragmentArena& arena = Layer()->Arena();
  for (uint32_t si = 0; si < data.submitted.Count(); ++si) {
    const fLandscapeSubmission& s = data.submitted[si];
    const fLandscape* l = s.instance->Landscape();
    if (!l) continue;
    PrepareProps(data, si);
    if (!l->pieceCount) continue;
    auto* pieces = static_cast<fLandscapeVisiblePiece*>(
        arena.Allocate(sizeof(fLandscapeVisiblePiece) * l->pieceCount, alignof(fLandscapeVisiblePiece)));
    if (!pieces) continue;
    const uint32_t n = fLandscapeCullPieces(*s.instance, data.frustum, camera.position, s.lowest, pieces, l->pieceCount);
    for (uint32_t i = 0; i < n; ++i) {
      const fLandscapePiece& piece = l->pieces.Get()[pieces[i].piece];
      const fLandscapeLevel& level = piece.levels.Get()[pieces[i].level];
      const fLandscapeGeometryItem* item = l->geometryById.Get()[level.geometryId].Get();
      uint32_t itemIndex = 0;
      const fLandscapeGeometryBlock* block = fLandscape::GeometryBlockOf(l, item, &itemIndex);
      if (!block || itemIndex >= block->treeCount || !block->trees.Get()) continue;
      const fLandscapeTree tree = block->trees.Load(itemIndex);
      // The frustum in the tree's space; at most one range per node.
      const uint32_t capacity = tree.nodeCount;
      auto* ranges = static_cast<uint16_t(*)[2]>(arena.Allocate(4 * size_t(capacity) + 4, 4));
      auto* local = static_cast<Vec4*>(
          arena.Allocate(sizeof(Vec4) * (data.frustum.planeCount + data.frustum.pointCount) + 16, 16));
      if (!ranges || !local) continue;
      f3dxFrustum treeFrustum;
      treeFrustum.planes = local;
      treeFrustum.points = local + data.frustum.planeCount;
      data.frustum.Transform(treeFrustum, TreeFrame(tree, fLandscapePieceFrame(*s.instance, piece)));
      auto test = [&treeFrustum](const fLandscapeTreeNode& node) {
        const Vec4 lo{node.boxMin[0], node.boxMin[1], node.boxMin[2], 1};
        const Vec4 hi{node.boxMax[0], node.boxMax[1], node.boxMax[2], 1};
        return treeFrustum.TestBox(lo, hi);
      };
      const uint32_t count = fLandscapeWalkTree(tree, test, ranges, capacity);
        if (count)
        data.visible.PushBack({s.instance, &level, item, block, pieces[i].piece, s.value, ranges, count});
    }
  }
}

void fFragmentPortalStage::PrepareProps(fFragmentPortalViewData& data, uint32_t submission) {
  const fLandscapeSubmission& s = data.submitted[submission];
  const fLandscape* l = s.instance->Landscape();
  const fLandscapeChunk* chunks = l->chunks.Get();
  if (!chunks) return;
  const Matrix44 frame = InstanceFrame(*s.instance);
  const Vec4& camera = data.View()->camera.position;
  const fLandscapeGeometryItem* lastGeometry = nullptr;
  const fLandscapeGeometryBlock* lastBlock = nullptr;
  for (uint32_t k = 0; k < l->chunkCount; ++k) {
    const fLandscapeChunkItem* items = chunks[k].items.Get();
    for (uint32_t i = 0; items && i < chunks[k].itemCount; ++i) {
      const fLandscapeProp prop = fLandscapePropOf(items[i]);
      if (prop.levelCount > data.highestLevelCount) data.highestLevelCount = prop.levelCount;
      for (uint32_t r = 0; r < prop.rangeCount; ++r) {
        const fLandscapePropRange& range = prop.ranges[r];
        const Vec4 lo{range.boxMin[0], range.boxMin[1], range.boxMin[2], 1};
        const Vec4 hi{range.boxMax[0], range.boxMax[1], range.boxMax[2], 1};
        if (data.frustum.TestBoxTransformed(frame, lo, hi) < 0) continue;
        for (uint32_t n = range.first; n < range.end; ++n) {
          const fLandscapePropInstance& p = prop.instances[n];
          const float x = p.position[0], y = p.position[1], z = p.position[2];
          const Vec4 &a = frame.row[0], &b = frame.row[1], &c = frame.row[2], &t = frame.row[3];
          const float dx = x * a.x + y * b.x + z * c.x + t.x - camera.x;
          const float dy = x * a.y + y * b.y + z * c.y + t.y - camera.y;
          const float dz = x * a.z + y * b.z + z * c.z + t.z - camera.z;
          const int32_t level =
              fLandscape::SelectPropLevel(l, prop, s.lowest, std::sqrt(dx * dx + dy * dy + dz * dz));
          if (level < 0) continue;
          const fLandscapeLevel& chosen = prop.levels[level].level;
          const fLandscapeGeometryItem* geometry = l->geometryById.Get()[chosen.geometryId].Get();
          // Neighbouring instances mostly share a level: its block is looked up once.
          if (geometry != lastGeometry) {
            uint32_t itemIndex = 0;
            lastGeometry = geometry;
            lastBlock = fLandscape::GeometryBlockOf(l, geometry, &itemIndex);
          }
          const fLandscapeGeometryBlock* block = lastBlock;
          if (!block) continue;
          data.props.PushBack({s.instance, &chosen, geometry, block, &p, submission, items[i].id, s.value});
        }
      }
    }
  }
}

bool fLandscapeInstance::SubmitToView(fFragmentView* view, fFragmentOcclusionQuery* query, uint32_t value,
                                      uint32_t lowest) {
  fFragmentRenderLayer* layer = view ? view->Layer() : nullptr;
  if (!layer) return false;
  // The view's record of a Portal stage, wherever the stage took its slot.
  for (uint32_t slot = 0; slot < layer->StageCapacity(); ++slot) {
    auto* stage = dynamic_cast<fFragmentPortalStage*>(layer->Stage(slot));
    if (!stage || !stage->ViewData(view)) continue;
    if (!query) return stage->Submit(view, this, nullptr, lowest, value);
    // Hulls are tested in the main scene pass, where the occluders draw.
    return stage->SubmitQuery(view, layer->Pass(kFragmentPassMain), query, lowest, value);
  }
  return false;
}

// ---- the landscape stage ----

namespace {
constexpr uint32_t kFormatShort4Normalised = 42;  // four signed 16-bit values / 32767
}  // namespace

fFragmentLandscapeStage::fFragmentLandscapeStage(fFragmentRenderLayer* layer)
    : fFragmentPortalStage(layer, layer->DrawContext().Device(), layer->DrawContext().EffectContext()) {
  const f3dVertexElement elements[2] = {{kF3dFormatR32G32B32f_In32, "texcoord", 6},
                                        {kFormatShort4Normalised, "texcoord", 7}};
  if (Device())
    m_instanceDeclaration =
        Device()->GetVertexDeclaration(elements, 2, kF3dStreamPerInstance, sizeof(fLandscapePropInstance));
}

fFragmentLandscapeStage::~fFragmentLandscapeStage() {
  if (m_instanceDeclaration) m_instanceDeclaration->Release();
}

void fFragmentLandscapeStage::PassBegin(fFragmentView* view, fFragmentPass* pass) {
  m_pieces = m_piecesEnd = nullptr;
  m_props = m_propsEnd = nullptr;
  m_queryCount = 0;
  fFragmentPortalViewData* data = ViewData(view);
  if (!data) return;
  fFragmentArena& arena = Layer()->Arena();
  const uint32_t passIndex = pass->Index();
  if (data->visible.Count()) {
    auto* draws = static_cast<PieceDraw*>(arena.Allocate(sizeof(PieceDraw) * data->visible.Count(), alignof(void*)));
    if (draws) {
      const uint32_t K = pass->ClientCount() + 1, M = pass->MaxBindingCount();
      uint32_t n = 0;
      for (const fLandscapeVisibleEntry& e : data->visible) {
        RenderBindingBlock* block = e.instance->BindingBlock();
        if (!block || e.piece >= (block->Header() >> 16 & 0x3FFF)) continue;
        auto* material = static_cast<fFragmentMaterialInstance*>(block->Entries()[e.piece]);
        fFragmentPassBinding* binding = material ? material->Binding(passIndex) : nullptr;
        if (!binding || binding->Number() == 0xFFFF || !binding->Bucket()) continue;
        frModelTextureSet* clients = e.instance->PassClients();
        fFragmentPassClient* client = clients ? clients->Client(passIndex) : nullptr;
        const uint32_t clientNumber = client && client->Number() >= 0 ? uint32_t(client->Number()) + 1 : 0;
        const uint32_t order = uint32_t(binding->Bucket()->OrderNumber());
        draws[n++] = {order * K * M + clientNumber * M + binding->Number(), order, &e, client, binding};
      }
      std::stable_sort(draws, draws + n, [](const PieceDraw& a, const PieceDraw& b) { return a.key < b.key; });
      m_pieces = draws;
      m_piecesEnd = draws + n;
    }
  }
  if (data->props.Count()) {
    auto* draws = static_cast<PropDraw*>(arena.Allocate(sizeof(PropDraw) * data->props.Count(), alignof(void*)));
    uint32_t n = 0;
    for (uint32_t i = 0; draws && i < data->props.Count(); ++i) {
      const fLandscapePropEntry& e = data->props[i];
      RenderBindingBlock* block = e.instance->BindingBlock();
      const uint32_t entry = uint32_t(e.instance->Landscape()->pieceCount) + e.item;
      if (!block || entry >= (block->Header() >> 16 & 0x3FFF)) continue;
      auto* material = static_cast<fFragmentMaterialInstance*>(block->Entries()[entry]);
      fFragmentPassBinding* binding = material ? material->Binding(passIndex) : nullptr;
      if (!binding || binding->Number() == 0xFFFF || !binding->Bucket()) continue;
      frModelTextureSet* clients = e.instance->PassClients();
      fFragmentPassClient* client = clients ? clients->Client(passIndex) : nullptr;
      const uint32_t clientNumber = client && client->Number() >= 0 ? uint32_t(client->Number()) + 1 : 0;
      draws[n++] = {uint32_t(binding->Bucket()->OrderNumber()), clientNumber, binding->Number(), &e, client, binding};
    }
    std::stable_sort(draws, draws + n, [](const PropDraw& a, const PropDraw& b) {
      return std::make_tuple(a.bucketOrder, a.client, a.binding, a.entry->level->geometryId, a.entry->submission) <
             std::make_tuple(b.bucketOrder, b.client, b.binding, b.entry->level->geometryId, b.entry->submission);
    });
    m_props = draws;
    m_propsEnd = draws + n;
  }
  if (data->queries.Count()) {
    m_queries = static_cast<const fLandscapeQueryDraw**>(
        arena.Allocate(sizeof(void*) * data->queries.Count(), alignof(void*)));
    if (m_queries)
      for (const fLandscapeQueryDraw& q : data->queries)
        if (q.pass == pass) m_queries[m_queryCount++] = &q;
  }
}

void fFragmentLandscapeStage::DrawBucket(fFragmentView* view, fFragmentPass*, fFragmentBucket* bucket) {
  // Buckets need not come in order: the run is looked up, not consumed.
  const uint32_t order = uint32_t(bucket->OrderNumber());
  PieceDraw* first = std::lower_bound(m_pieces, m_piecesEnd, order,
                                      [](const PieceDraw& d, uint32_t o) { return d.bucketOrder < o; });
  PieceDraw* end = first;
  while (end != m_piecesEnd && end->bucketOrder == order) ++end;
  PropDraw* props = std::lower_bound(m_props, m_propsEnd, order,
                                     [](const PropDraw& d, uint32_t o) { return d.bucketOrder < o; });
  PropDraw* propsEnd = props;
  while (propsEnd != m_propsEnd && propsEnd->bucketOrder == order) ++propsEnd;
  if (end == first && propsEnd == props) return;
  fFragmentDrawContext& context = Layer()->DrawContext();
  // Byte normals decode as n * 255/127 - 1 while landscape pieces and props draw.
  const Vec4 saved = context.ObjectRegisters()[0];
  context.SetObjectRegister(0, {saved.x, saved.y, 255.0f / 127.0f, -1.0f});
  if (end != first) DrawPieces(view, first, end);
  if (propsEnd != props) DrawProps(props, propsEnd);
  context.SetObjectRegister(0, {saved.x, saved.y, 1.0f, 0.0f});
  context.CommitObjectConstants();
}

void fFragmentLandscapeStage::PassEnd(fFragmentView* view, fFragmentPass* pass) {
  // The hulls go after the pass's buckets, so every occluder of the pass has
  // written its depth first.
  if (m_queryCount) DrawQueries(view, pass);
  m_pieces = m_piecesEnd = nullptr;
  m_props = m_propsEnd = nullptr;
  m_queryCount = 0;
}

void fFragmentLandscapeStage::DrawPieces(fFragmentView* view, const PieceDraw* first, const PieceDraw* end) {
  fFragmentDrawContext& context = Layer()->DrawContext();
  f3dDevice* device = Device();
  fFragmentPassClient* client = nullptr;
  fFragmentPassBinding* binding = nullptr;
  const fLandscapeInstance* instance = nullptr;
  uint32_t piece = 0xFFFFFFFF;
  bool applied = false, firstDraw = true;
  for (const PieceDraw* d = first; d != end; ++d) {
    const fLandscapeVisibleEntry& e = *d->entry;
    bool dirty = firstDraw;
    if (firstDraw || d->client != client) {
      client = d->client;
      context.ApplyLightSet(client);
      context.ApplyLightSetTextures(client);
      dirty = true;
    }
    if (firstDraw || d->binding != binding) {
      binding = d->binding;
      binding->ApplyParameters();
      dirty = true;
    }
    if (firstDraw || e.instance != instance || e.piece != piece) {
      instance = e.instance;
      piece = e.piece;
      // Vertices are stored about the centre of the piece's box.
      const fLandscapePiece& p = instance->Landscape()->pieces.Get()[piece];
      Matrix44 world = fLandscapePieceFrame(*instance, p);
      const float c[3] = {(p.boxMin[0] + p.boxMax[0]) * 0.5f, (p.boxMin[1] + p.boxMax[1]) * 0.5f,
                          (p.boxMin[2] + p.boxMax[2]) * 0.5f};
      world.row[3] = {c[0] * world.row[0].x + c[1] * world.row[1].x + c[2] * world.row[2].x + world.row[3].x,
                      c[0] * world.row[0].y + c[1] * world.row[1].y + c[2] * world.row[2].y + world.row[3].y,
                      c[0] * world.row[0].z + c[1] * world.row[1].z + c[2] * world.row[2].z + world.row[3].z, 1};
      context.SetWorldMatrices(world, world);
      context.CommitObjectConstants();
    }
    firstDraw = false;
    if (dirty) {
      context.SetInstancingMode(0);
      f3dxEffect* effect = binding->Effect();
      if (effect) effect->Context()->SetCurrent(effect, 0);
      applied = effect && EffectApplyPass(effect, 0);
    }
    if (!applied) continue;
    const fLandscape* l = instance->Landscape();
    const uint32_t declarationIndex = fLoadAt(e.geometry).declaration & 0xFFFF;
    f3dVertexDeclaration* declaration =
        declarationIndex < l->declarationCount ? l->declarations.Get()[declarationIndex].Get() : nullptr;
    f3dIndexBuffer* indices = e.block->indices.Get();
    f3dVertexBuffer* vertices = e.block->vertices.Get();
    if (!declaration || !indices || !vertices || !declaration->Stride()) continue;
    const uint32_t vertexCount = vertices->Count() / declaration->Stride();
    device->SetIndices(indices, 0);
    device->SetStreamSource(0, vertices, 0, declaration);
    bool drawn = false;
    for (uint32_t r = 0; r < e.rangeCount; ++r) {
      const uint32_t start = e.ranges[r][0], length = uint32_t(e.ranges[r][1]) - start;
      // A strip needs three indices, and must lie inside the index buffer.
      if (length < 3 || start + length > indices->Count()) continue;
      device->DrawIndexedPrimitive(kF3dTriangleStrip, length - 2, 0, vertexCount, start, 0);
      drawn = true;
    }
    if (drawn) fFrameCountAdd(kCountLandscapePieces);
  }
}

void fFragmentLandscapeStage::DrawProps(const PropDraw* first, const PropDraw* end) {
  fFragmentDrawContext& context = Layer()->DrawContext();
  f3dDevice* device = Device();
  auto together = [](const PropDraw& a, const PropDraw& b) {
    return a.client == b.client && a.binding == b.binding && a.clientObject == b.clientObject &&
           a.bindingObject == b.bindingObject && a.entry->geometry == b.entry->geometry &&
           a.entry->submission == b.entry->submission;
  };
  const PropDraw* last = nullptr;  // the group drawn before
  int32_t mode = -1;
  bool applied = false;
  for (const PropDraw* g = first; g != end;) {
    const PropDraw* groupEnd = g + 1;
    while (groupEnd != end && together(*g, *groupEnd)) ++groupEnd;
    const uint32_t count = uint32_t(groupEnd - g);
    bool dirty = !last;
    if (!last || g->clientObject != last->clientObject) {
      context.ApplyLightSet(g->clientObject);
      context.ApplyLightSetTextures(g->clientObject);
      dirty = true;
    }
    if (!last || g->bindingObject != last->bindingObject) {
      g->bindingObject->ApplyParameters();
      dirty = true;
    }
    const int32_t wanted = count > 1 && m_instanceDeclaration ? 2 : 0;
    if (wanted != mode) {
      mode = wanted;
      context.SetInstancingMode(mode);
      dirty = true;
    }
    last = g;
    if (dirty) {
      f3dxEffect* effect = g->bindingObject->Effect();
      if (effect) effect->Context()->SetCurrent(effect, 0);
      applied = effect && EffectApplyPass(effect, 0);
    }
    const fLandscapePropEntry& e = *g->entry;
    const fLandscape* l = e.instance->Landscape();
    const uint32_t declarationIndex = fLoadAt(e.geometry).declaration & 0xFFFF;
    f3dVertexDeclaration* declaration =
        declarationIndex < l->declarationCount ? l->declarations.Get()[declarationIndex].Get() : nullptr;
    f3dIndexBuffer* indices = e.block->indices.Get();
    f3dVertexBuffer* vertices = e.block->vertices.Get();
    // The whole prop: its tree's root range, as a root inside the view gives.
    const uint32_t itemIndex = uint32_t(e.geometry - e.block->items.Get());
    const fLandscapeTree tree = itemIndex < e.block->treeCount ? e.block->trees.Load(itemIndex) : fLandscapeTree{};
    const bool hasRoot = tree.nodeCount && tree.nodes.Get();
    const fLandscapeTreeNode root = hasRoot ? tree.nodes.Load(0) : fLandscapeTreeNode{};
    const PropDraw* group = g;
    g = groupEnd;
    if (!applied || !declaration || !indices || !vertices || !declaration->Stride() || !hasRoot) continue;
    const uint32_t start = root.first, length = root.endInside > start ? uint32_t(root.endInside) - start : 0;
    if (length < 3 || start + length > indices->Count()) continue;
    const uint32_t vertexCount = vertices->Count() / declaration->Stride();
    const Matrix44 frame = InstanceFrame(*e.instance);
    device->SetIndices(indices, 0);
    device->SetStreamSource(0, vertices, 0, declaration);
    if (mode == 0) {
      for (const PropDraw* d = group; d != groupEnd; ++d) {
        const Matrix44 world = Multiply(fLandscapePropFrame(*d->entry->prop), frame);
        context.SetWorldMatrices(world, world);
        context.CommitObjectConstants();
        device->DrawIndexedPrimitive(kF3dTriangleStrip, length - 2, 0, vertexCount, start, 0);
      }
      continue;
    }
    // The instances' own records go to stream 1; the shader turns and places
    // each vertex by them before the instance's world matrix.
    context.SetWorldMatrices(frame, frame);
    context.CommitObjectConstants();
    auto* out = static_cast<fLandscapePropInstance*>(device->LockDynamicVertices(1, m_instanceDeclaration, count));
    if (!out) continue;
    for (uint32_t i = 0; i < count; ++i) out[i] = *group[i].entry->prop;
    device->UnlockDynamicVertices(1);
    device->DrawIndexedInstanced(kF3dTriangleStrip, length - 2, count, 0, vertexCount, start, 0);
    device->SetStreamSource(1, nullptr, 0, nullptr);
  }
  if (mode > 0) context.SetInstancingMode(0);
}

void fFragmentLandscapeStage::DrawQueries(fFragmentView* view, fFragmentPass*) {
  f3dxCamera& camera = view->camera;
  if (camera.dirty & f3dxCamera::kDirtyViewProjection) camera.UpdateViewProjection();
  for (uint32_t i = 0; i < m_queryCount; ++i) {
    const fLandscapeQueryDraw& q = *m_queries[i];
    const fLandscapeInstance& inst = *q.instance;
    const Matrix44 m = Multiply(InstanceFrame(inst), camera.viewProjection);
    Hulls().DrawQuery(q.query, inst.Landscape(), q.group, &m.row[0].x);
  }
  m_queryCount = 0;
}
