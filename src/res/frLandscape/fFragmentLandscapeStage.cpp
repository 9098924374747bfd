// The portal and landscape stages (see the header). Where a piece's material
// and light set come from: the instance's binding block holds one material
// instance per piece (entry = piece index) and its per-pass table the light
// set of each pass; a piece without a material draws nothing. A geometry
// item maps to the visibility tree at its own index in its geometry block,
// and its vertices use the landscape declaration named by the item's third
// word. The tree walk runs in place on the main thread, as the job list does.
#include "res/frLandscape/fFragmentLandscapeStage.h"

#include <algorithm>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentView.h"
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
  queries.Clear();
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

// The geometry block holding an item (items are laid out inside their block).
const fLandscapeGeometryBlock* BlockOf(const fLandscape* l, const fLandscapeGeometryItem* item, uint32_t* index) {
  const fLandscapeGeometryBlock* blocks = l->geometryBlocks.Get();
  for (uint32_t b = 0; blocks && b < l->geometryCount; ++b) {
    const fLandscapeGeometryItem* items = blocks[b].items.Get();
    if (items && item >= items && item < items + blocks[b].itemCount) {
      *index = uint32_t(item - items);
      return &blocks[b];
    }
  }
  return nullptr;
}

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
  for (const fLandscapeSubmission& s : data.submitted) {
    const fLandscape* l = s.instance->Landscape();
    if (!l || !l->pieceCount) continue;
    auto* pieces = static_cast<fLandscapeVisiblePiece*>(
        arena.Allocate(sizeof(fLandscapeVisiblePiece) * l->pieceCount, alignof(fLandscapeVisiblePiece)));
    if (!pieces) continue;
    const uint32_t n = fLandscapeCullPieces(*s.instance, data.frustum, camera.position, s.lowest, pieces, l->pieceCount);
    for (uint32_t i = 0; i < n; ++i) {
      const fLandscapePiece& piece = l->pieces.Get()[pieces[i].piece];
      const fLandscapeLevel& level = piece.levels.Get()[pieces[i].level];
      const fLandscapeGeometryItem* item = l->geometryById.Get()[level.geometryId].Get();
      uint32_t itemIndex = 0;
      const fLandscapeGeometryBlock* block = BlockOf(l, item, &itemIndex);
      if (!block || itemIndex >= block->treeCount || !block->trees.Get()) continue;
      const fLandscapeTree& tree = block->trees.Get()[itemIndex];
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

fFragmentLandscapeStage::fFragmentLandscapeStage(fFragmentRenderLayer* layer)
    : fFragmentPortalStage(layer, layer->DrawContext().Device(), layer->DrawContext().EffectContext()) {}

void fFragmentLandscapeStage::PassBegin(fFragmentView* view, fFragmentPass* pass) {
  m_pieces = m_piecesEnd = nullptr;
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
  if (end != first) DrawPieces(view, first, end);
}

void fFragmentLandscapeStage::PassEnd(fFragmentView* view, fFragmentPass* pass) {
  // The hulls go after the pass's buckets, so every occluder of the pass has
  // written its depth first.
  if (m_queryCount) DrawQueries(view, pass);
  m_pieces = m_piecesEnd = nullptr;
  m_queryCount = 0;
}

void fFragmentLandscapeStage::DrawPieces(fFragmentView* view, const PieceDraw* first, const PieceDraw* end) {
  fFragmentDrawContext& context = Layer()->DrawContext();
  f3dDevice* device = Device();
  // Byte normals decode as n * 255/127 - 1 while landscape pieces draw.
  const Vec4 saved = context.ObjectRegisters()[0];
  context.SetObjectRegister(0, {saved.x, saved.y, 255.0f / 127.0f, -1.0f});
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
    const uint32_t declarationIndex = e.geometry->declaration & 0xFFFF;
    f3dVertexDeclaration* declaration =
        declarationIndex < l->declarationCount ? l->declarations.Get()[declarationIndex].Get() : nullptr;
    f3dIndexBuffer* indices = e.block->indices.Get();
    f3dVertexBuffer* vertices = e.block->vertices.Get();
    if (!declaration || !indices || !vertices || !declaration->Stride()) continue;
    const uint32_t vertexCount = vertices->Count() / declaration->Stride();
    device->SetIndices(indices, 0);
    device->SetStreamSource(0, vertices, 0, declaration);
    for (uint32_t r = 0; r < e.rangeCount; ++r) {
      const uint32_t start = e.ranges[r][0], length = uint32_t(e.ranges[r][1]) - start;
      // A strip needs three indices, and must lie inside the index buffer.
      if (length < 3 || start + length > indices->Count()) continue;
      device->DrawIndexedPrimitive(kF3dTriangleStrip, length - 2, 0, vertexCount, start, 0);
    }
  }
  context.SetObjectRegister(0, {saved.x, saved.y, 1.0f, 0.0f});
  context.CommitObjectConstants();
}

void fFragmentLandscapeStage::DrawQueries(fFragmentView* view, fFragmentPass*) {
  f3dxCamera& camera = view->camera;
  if (camera.dirty & f3dxCamera::kDirtyViewProjection) camera.UpdateViewProjection();
  for (uint32_t i = 0; i < m_queryCount; ++i) {
    const fLandscapeQueryDraw& q = *m_queries[i];
    const fLandscapeInstance& inst = *q.instance;
    Matrix44 world{};
    for (int r = 0; r < 3; ++r) world.row[r] = {inst.rotation[r][0], inst.rotation[r][1], inst.rotation[r][2], 0};
    world.row[3] = {inst.position[0], inst.position[1], inst.position[2], 1};
    const Matrix44 m = Multiply(world, camera.viewProjection);
    Hulls().DrawQuery(q.query, inst.Landscape(), q.group, &m.row[0].x);
  }
  m_queryCount = 0;
}
