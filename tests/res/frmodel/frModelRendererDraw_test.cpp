// The model stage's draw lists through real layer frames: which records,
// parts and material variants become packets, their keys and order, the
// hand-over of depth-sorted buckets, the view-facing index of face-sorted
// parts, and the skinning queue's output rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentObject.h"
#include "core/fkernel/JobSystem.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMemory.h"
#include "effects/model_draw.fxb.h"
#include "modelstage_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "res/frmodel/RenderBindingBlock.h"
#include "res/frmodel/frModelSkin.h"
#include "res/frmodel/frModelSkinJob.h"
#include "res/frmodel/frModelVertexLayout.h"

namespace {

struct DrawPart {
  uint16_t flags = 0;                 // mode and the draw flags
  std::vector<frModelBatch> batches;  // in the stream's copy
  uint16_t slot = 0;
};

class ModelDrawList : public ModelStageTest {
 protected:
  // The layer's job list (which the skinning jobs go on) needs the job system.
  void SetUp() override {
    JobSystem::Init();
    ModelStageTest::SetUp();
  }
  void TearDown() override {
    for (fFragmentMaterialInstance* m : materials) m->Release();
    for (fFragmentPassClient* c : clients) c->Release();
    ModelStageTest::TearDown();
    JobSystem::Shutdown();
  }

  void* Kit(size_t bytes) {
    void* p = MemAllocAligned(16, bytes ? bytes : 16, 0);
    std::memset(p, 0, bytes ? bytes : 16);
    blocks.push_back(p);
    return p;
  }

  // A model of one loaded LOD drawing every part, with material slots whose
  // alternatives end at `ends` and the alternatives table `alternatives`.
  frModelData* DrawModel(const std::vector<DrawPart>& parts, const std::vector<uint8_t>& ends = {0},
                         const std::vector<uint8_t>& alternatives = {}, frAnimHierarchyData* skeleton = nullptr) {
    TestModel desc;
    desc.skeleton = skeleton;
    for (const DrawPart& p : parts) desc.parts.push_back({.mode = uint16_t(p.flags & 3), .lodMask = 1, .vertexCount = 4});
    frModelData* m = Model(desc);
    m->lods.Get()[0].stream = kModelLodLoaded;
    m->lods.Get()[0].partEnd = uint16_t(parts.size());
    m->drawEntryCount = uint16_t(parts.size());
    auto* entries = static_cast<frModelDrawEntry*>(Kit(parts.size() * sizeof(frModelDrawEntry)));
    m->drawEntries = entries;
    m->materialCount = uint16_t(ends.size());
    auto* slots = static_cast<frModelMaterialSlot*>(Kit(ends.size() * sizeof(frModelMaterialSlot)));
    for (size_t i = 0; i < ends.size(); ++i) slots[i].alternativesEnd = ends[i];
    m->materials = slots;
    if (!alternatives.empty()) {
      auto* table = static_cast<uint8_t*>(Kit(alternatives.size()));
      std::memcpy(table, alternatives.data(), alternatives.size());
      m->alternatives = table;
    }
    uint32_t batchBytes = 0;
    for (const DrawPart& p : parts) batchBytes += uint32_t(p.batches.size() * sizeof(frModelBatch));
    auto* stream = static_cast<frModelStream*>(Kit(sizeof(frModelStream)));
    // A stray byte first: nothing aligns a batch table in the copy.
    auto* copy = static_cast<uint8_t*>(Kit(batchBytes + 1));
    stream->cpu = copy;
    stream->cpuBytes = batchBytes + 1;
    uint32_t at = 1;
    for (size_t i = 0; i < parts.size(); ++i) {
      frModelPart& part = m->parts.Get()[i];
      part.flags = parts[i].flags;
      part.boneTable = kModelNoBoneTable;  // the copy holds batches alone
      part.stream = stream;
      part.batchTable = at;
      part.batchCount = uint16_t(parts[i].batches.size());
      part.indexCount = 36;
      if (!parts[i].batches.empty())
        std::memcpy(copy + at, parts[i].batches.data(), parts[i].batches.size() * sizeof(frModelBatch));
      at += uint32_t(parts[i].batches.size() * sizeof(frModelBatch));
      entries[i] = {parts[i].slot, uint16_t(i)};
    }
    return m;
  }

  // A material drawn in the main pass into `bucket` (null: not in that pass).
  fFragmentMaterialInstance* Material(int32_t bucket = kBucketOpaque) {
    auto* m = new fFragmentMaterialInstance(layer);
    if (bucket >= 0) m->SetBinding(kFragmentPassMain, new fFragmentPassBinding(MainPass()->Bucket(uint32_t(bucket))));
    materials.push_back(m);
    return m;
  }
  fFragmentPassClient* Client() {
    clients.push_back(new fFragmentPassClient(layer, kFragmentPassMain));
    return clients.back();
  }
  // Binds entry i of the instance's material block to materials[i]; lit by `client` in the main pass.
  // The block the instance bound at construction (its slots' lookups) goes.
  void Dress(frModelInstance* instance, const std::vector<fFragmentMaterialInstance*>& entries,
             fFragmentPassClient* client) {
    if (instance->materials) instance->materials->Release();
    instance->materials = RenderBindingBlock::Create(uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) instance->materials->Set(uint32_t(i), entries[i]);
    if (client) instance->SetTextureOverride(kFragmentPassMain, client);
  }
  fFragmentPass* MainPass() const { return layer->Pass(kFragmentPassMain); }

  // Builds the main pass's list of `view` inside a frame and hands it to `check`.
  void Build(const std::function<void()>& submit, const std::function<void(frModelDrawPacket*)>& check) {
    Frame(submit, [&] {
      layer->BeginPassDraw(view, MainPass());
      check(renderer->PendingPackets());
      layer->EndPassDraw();
    });
  }
  static std::vector<frModelDrawPacket*> List(frModelDrawPacket* p) {
    std::vector<frModelDrawPacket*> out;
    for (; p; p = p->Next()) out.push_back(p);
    return out;
  }

  std::vector<fFragmentMaterialInstance*> materials;
  std::vector<fFragmentPassClient*> clients;
};

TEST_F(ModelDrawList, AZeroFactorInTheKeyRangeBuildsNothing) {
  struct Case {
    const char* what;
    bool client, binding;
    size_t packets;
  };
  for (const Case& c : {Case{"no light set in the pass", false, true, 0}, Case{"no technique in the pass", true, false, 0},
                        Case{"both", true, true, 1}}) {
    frModelData* model = DrawModel({{}});
    frModelInstance* a = Instance(model);
    Dress(a, {Material(c.binding ? int32_t(kBucketOpaque) : -1)}, c.client ? Client() : nullptr);
    size_t packets = 99;
    Build([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); },
          [&](frModelDrawPacket* p) { packets = List(p).size(); });
    EXPECT_EQ(packets, c.packets) << c.what;
    for (fFragmentMaterialInstance* m : materials) m->Release();
    for (fFragmentPassClient* cl : clients) cl->Release();
    materials.clear();
    clients.clear();
  }
}

// Batches flagged by visibility bytes choose the variants: value v gives
// variant v, drawn with alternative v - 1 of the slot (the table position
// end - (v - 1)); value 0 hides a batch.
TEST_F(ModelDrawList, BatchVisibilityValuesChooseTheVariantsAndTheirMaterials) {
  struct Case {
    std::vector<uint8_t> values;  // of visibility flags 0 and 1
    std::vector<uint8_t> variants;
  };
  const Case cases[] = {{{0, 0}, {}}, {{1, 1}, {1}}, {{1, 3}, {1, 3}}, {{3, 0}, {3}}};
  for (const Case& c : cases) {
    animwriter::Skeleton s = Bones(1);
    s.visibility = {"a", "b"};
    frAnimHierarchyData* skeleton = Skeleton(s);
    // Slot 0's alternatives end at 3: position 3 - 2 = 1 holds slot 2 for variant 3.
    frModelData* model = DrawModel({{.flags = 0x40, .batches = {{2, 0, 0}, {4, 1, 0}}}}, {3, 0, 0, 0}, {9, 2, 1});
    model->skeleton = skeleton;
    frModelInstance* a = Instance(model);
    a->visibilityOverride = static_cast<uint8_t*>(MemAlloc(2));
    std::memcpy(a->visibilityOverride, c.values.data(), 2);
    std::vector<fFragmentMaterialInstance*> own = {Material(), Material(), Material(), Material()};
    Dress(a, own, Client());
    std::vector<std::pair<uint8_t, uint16_t>> got;
    Build([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); },
          [&](frModelDrawPacket* p) {
            for (frModelDrawPacket* q : List(p)) {
              got.push_back({q->variant, q->materialSlot});
              EXPECT_EQ(q->technique, own[q->materialSlot]->Binding(kFragmentPassMain));
            }
          });
    ASSERT_EQ(got.size(), c.variants.size()) << int(c.values[0]) << "," << int(c.values[1]);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.variants[i]);
      EXPECT_EQ(got[i].second, c.variants[i] == 1 ? 0 : 2);
    }
  }
}

TEST_F(ModelDrawList, EqualKeysKeepTheOrderOfTheirRecords) {
  frModelData* model = DrawModel({{}});
  fFragmentMaterialInstance* material = Material();
  fFragmentPassClient* client = Client();
  frModelInstance* a = Instance(model);
  frModelInstance* b = Instance(model);
  Dress(a, {material}, client);
  Dress(b, {material}, client);
  for (bool aFirst : {true, false}) {
    std::vector<frModelInstance*> order;
    Build(
        [&] {
          frModelInstance::AddToDrawList(renderer, view, aFirst ? a : b, 0, ~0u);
          frModelInstance::AddToDrawList(renderer, view, aFirst ? b : a, 0, ~0u);
        },
        [&](frModelDrawPacket* p) {
          for (frModelDrawPacket* q : List(p)) order.push_back(q->instance);
        });
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], aFirst ? a : b);
    EXPECT_EQ(order[1], aFirst ? b : a);
  }
}

// Keys: layout serial + 2L x (technique + T x (light set + S x 2 x bucket));
// the list comes out in key order whatever the record order.
TEST_F(ModelDrawList, PacketsSortByBucketThenLightSetThenTechniqueThenLayout) {
  frModelData* rigid = DrawModel({{}});
  frModelData* other = DrawModel({{}});
  other->parts.Get()[0].layout = frModelFindVertexLayout(nullptr, 0x4, nullptr);  // one tangent: a second layout
  fFragmentPassClient* first = Client();
  fFragmentPassClient* second = Client();
  fFragmentMaterialInstance* opaque = Material(kBucketOpaque);
  fFragmentMaterialInstance* late = Material(kBucketOpaquePost);
  frModelInstance* a = Instance(rigid);
  frModelInstance* b = Instance(other);
  frModelInstance* c = Instance(rigid);
  frModelInstance* d = Instance(rigid);
  Dress(a, {late}, first);
  Dress(b, {opaque}, first);
  Dress(c, {opaque}, second);
  Dress(d, {opaque}, first);
  std::vector<frModelInstance*> order;
  std::vector<uint32_t> keys;
  Build(
      [&] {
        for (frModelInstance* i : {a, b, c, d}) frModelInstance::AddToDrawList(renderer, view, i, 0, ~0u);
      },
      [&](frModelDrawPacket* p) {
        for (frModelDrawPacket* q : List(p)) order.push_back(q->instance), keys.push_back(q->key);
        const uint32_t L = frModelVertexLayoutCount();
        const uint32_t T = MainPass()->MaxBindingCount(), S = MainPass()->ClientCount();
        const fFragmentPassBinding* t = opaque->Binding(kFragmentPassMain);
        const uint32_t bucket = uint32_t(t->Bucket()->OrderNumber());
        const uint32_t light = uint32_t(first->Number());
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys[0], rigid->parts.Get()[0].layout.Get()->serial + 2 * L * (t->Number() + T * (light + S * 2 * bucket)));
      });
  // The later bucket last; in the first bucket the lower light set first,
  // and within one light set the lower layout.
  const bool firstLower = first->Number() < second->Number();
  const std::vector<frModelInstance*> expected =
      firstLower ? std::vector<frModelInstance*>{d, b, c, a} : std::vector<frModelInstance*>{c, d, b, a};
  EXPECT_EQ(order, expected);
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i - 1], keys[i]);
}

TEST_F(ModelDrawList, DepthSortedBucketsGetItemsThatCallTheStageBack) {
  frModelData* model = DrawModel({{}, {}});
  model->drawEntries.Get()[1].materialSlot = 1;
  model->materialCount = 2;
  model->radius = 1.0f;
  frModelInstance* a = Instance(model);
  Dress(a, {Material(kBucketOpaque), Material(kBucketAlphaSort)}, Client());
  Build([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); },
        [&](frModelDrawPacket* p) {
          const auto pending = List(p);
          ASSERT_EQ(pending.size(), 1u);
          EXPECT_EQ(pending[0]->materialSlot, 0);
          fFragmentBucket* sorted = MainPass()->Bucket(kBucketAlphaSort);
          auto* item = static_cast<frModelBucketItem*>(sorted->Depth().head);
          ASSERT_NE(item, nullptr);
          EXPECT_EQ(item->next, nullptr);
          EXPECT_EQ(item->packet->materialSlot, 1);
          EXPECT_EQ(item->packet->bucketDigit, 2u * uint32_t(sorted->OrderNumber()));
          ASSERT_NE(item->draw, nullptr);
          EXPECT_EQ(item->draw->function, &frModelRenderer::DrawSortedItems);
          EXPECT_EQ(item->draw->context, renderer);
        });
}

// The view axis (the view matrix's third column) against the world's rows:
// the row most nearly along it wins, + 3 when it points the other way.
TEST_F(ModelDrawList, FaceSortedPartsStoreTheViewFacingIndex) {
  struct Case {
    Matrix44 world;
    uint32_t face;
  };
  const Case cases[] = {
      {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 2},
      {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}}, 5},
      {{{{0, 0.6f, 0.8f, 0}, {0, 0.8f, -0.6f, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}, 0},
      {{{{0, 1, 0, 0}, {0, 0, -1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}}, 4},
      {{{{0.6f, 0, 0.8f, 0}, {0.8f, 0, -0.8f, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}}, 0},  // a tie: the lower row
  };
  for (const Case& c : cases) {
    frModelData* model = DrawModel({{.flags = 0x100}});
    frModelInstance* a = Instance(model);
    Dress(a, {Material()}, Client());
    a->SetTransform(c.world);
    Build(
        [&] {
          view->camera.view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
          view->camera.dirty &= ~uint32_t(f3dxCamera::kDirtyView);
          frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        },
        [&](frModelDrawPacket* p) { EXPECT_EQ(List(p).size(), 1u); });
    EXPECT_EQ(a->Flags() >> kModelInstanceViewIndexShift, c.face);
  }
}

// A CPU-skinned part draws only when its output was made this frame: its
// LOD's stream loaded (so its stored vertices are there) and its jobs queued
// into a locked buffer.
TEST_F(ModelDrawList, CpuSkinnedPartsDrawOnlyWhenTheirOutputWasMade) {
  struct Case {
    const char* what;
    bool loaded;
    uint16_t ranges;
    size_t packets;
  };
  for (const Case& c : {Case{"skinned", true, 1, 1}, Case{"stream not loaded", false, 1, 0},
                        Case{"no range to skin", true, 0, 0}}) {
    frModelData* model = DrawModel({{.flags = 2}});
    frModelPart& part = model->parts.Get()[0];
    // Stored vertices (layout 0, 24 bytes each) and one range over them in a copy of their own.
    auto* copy = static_cast<uint8_t*>(Kit(16 + 4 * 24));
    const frModelSkinRange range = {4, 0xFFFF, 0, 0, 0.0f};
    std::memcpy(copy, &range, sizeof range);
    auto* stream = static_cast<frModelStream*>(Kit(sizeof(frModelStream)));
    stream->cpu = copy;
    stream->cpuBytes = 16 + 4 * 24;
    part.stream = stream;
    part.rangeTable = 0;
    part.rangeCount = c.ranges;
    part.skinSource = 16;
    part.runCounts[0] = 4;
    frModelInstance* a = Instance(model);
    Dress(a, {Material()}, Client());
    size_t packets = 99;
    Build(
        [&] {
          model->lods.Get()[0].stream = c.loaded ? kModelLodLoaded : 0;
          frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
        },
        [&](frModelDrawPacket* p) {
          packets = List(p).size();
          ASSERT_NE(a->binding->placements, nullptr);
          EXPECT_NE(a->binding->placements[0].buffer, nullptr) << c.what;  // planned in every case
          EXPECT_EQ(a->binding->placements[0].queued != 0, c.packets == 1) << c.what;
        });
    EXPECT_EQ(packets, c.packets) << c.what;
    // Locked for the jobs or not, the output buffer is unlocked by the frame's end.
    EXPECT_EQ(device->LockedBufferCount(), 0u) << c.what;
  }
}

// ---- drawing, on a recording device ----

// Half-float positions already in clip space, one triangle list quad per
// four vertices; a single technique writes red.
class ModelDraw : public ModelDrawList {
 protected:
  void SetUp() override {
    d3d9SetRecordingDevices(true);
    ModelDrawList::SetUp();
    d3d9SetRecordingDevices(false);
    effect = EffectLoad(context, kEffect_model_draw, kEffect_model_drawSize, false, nullptr);
    ASSERT_NE(effect, nullptr);
  }
  // Device objects go before the device (the base's tear-down releases it).
  void TearDown() override {
    if (texcoord) texcoord->Release();
    for (f3dResource* r : buffers) r->Release();
    if (effect) effect->Release();
    ModelDrawList::TearDown();
  }
  fFragmentMaterialInstance* DrawnMaterial() {
    fFragmentMaterialInstance* m = Material();
    fFragmentPassBinding* b = m->Binding(kFragmentPassMain);
    b->SetEffect(effect);
    b->SetEffectPassCount(1);
    return m;
  }
  // Device buffers for the model's stream: `indices` indices and 1 KiB of
  // vertices, and layouts on the device for the stream declaration
  // {texcoord: two floats} (the fixture's own layouts have no declarations).
  void Geometry(frModelData* model, uint32_t indices) {
    StreamBuffers(model->parts.Get()[0].stream.Get(), indices);
    for (uint32_t p = 0; p < model->partCount; ++p) {
      frModelPart& part = model->parts.Get()[p];
      part.layout = frModelFindVertexLayout(device, part.flags & 0x1F, texcoord);
      part.vertexCount = 4;
    }
  }
  void StreamBuffers(frModelStream* stream, uint32_t indices) {
    if (!texcoord) {
      const f3dVertexElement element[1] = {{11, "texcoord", 0}};
      texcoord = device->GetVertexDeclaration(element, 1, kF3dStreamPerVertex, -1);
      ASSERT_NE(texcoord, nullptr);
    }
    f3dIndexBuffer* ib = device->CreateIndexBuffer(kF3dFormatR16u_In16, indices, 64);
    ASSERT_NE(ib, nullptr);
    auto* i16 = static_cast<uint16_t*>(ib->Lock(0, indices, 3));
    ASSERT_NE(i16, nullptr);
    for (uint32_t i = 0; i < indices; ++i) i16[i] = uint16_t(i % 4);
    ib->Unlock();
    ib->PreLoad();  // uploads, as the model loader does
    f3dVertexBuffer* vb = device->CreateVertexBuffer(nullptr, 64 * 16, 64);
    ASSERT_NE(vb, nullptr);
    auto* v = static_cast<uint16_t*>(vb->Lock(0, 64 * 16, 3));
    ASSERT_NE(v, nullptr);
    std::memset(v, 0, 64 * 16);
    for (uint32_t i = 0; i < 64; ++i) v[8 * i + 3] = 0x3C00;  // w = 1
    vb->Unlock();
    vb->PreLoad();
    buffers.push_back(ib);
    buffers.push_back(vb);
    stream->indices = ib;
    stream->vertices = vb;
    stream->indexBytes = 2 * indices;
    stream->vertexBytes = 64 * 16;
  }
  // The streams bound at the first indexed draw: {buffer, byte offset, stride}.
  struct Binding {
    uint64_t buffer, offset, stride;
    bool operator==(const Binding&) const = default;
  };
  Binding streams[2] = {};
  struct Draw {
    uint64_t type, start, count;
    bool operator==(const Draw&) const = default;
  };
  // Draws the main pass of the view in the frame's run; answers the indexed draws.
  std::vector<Draw> DrawFrame(const std::function<void()>& submit, bool previousBones = false) {
    std::vector<Draw> draws;
    const uint64_t counted = fFrameCountGet(kCountModelDraws);
    Frame(submit, [&] {
      if (previousBones) view->AddKindFlags(kViewKindVelocity);
      layer->DrawContext().BeginViewSized(view, 16, 16);
      device->BeginScene();
      device->SetRenderTarget(0, device->BackBuffer());
      const f3dViewport full = {0, 0, 16, 16, 0.0f, 1.0f};
      device->SetViewport(&full);
      device->Clear(0x11, 0xFF0000FFu, 1.0f, 0);
      d3d9ClearRecordedCalls(device->Device());
      fFragmentPass* pass = MainPass();
      layer->BeginPassDraw(view, pass);
      for (uint32_t b = 0; b < pass->BucketCapacity(); ++b)
        if (fFragmentBucket* bucket = pass->Bucket(b)) layer->DrawBucket(bucket);
      layer->EndPassDraw();
      device->EndScene();
      streams[0] = streams[1] = {};
      for (const d3d9Call& c : *d3d9RecordedCalls(device->Device())) {
        if (std::string(c.name) == "SetStreamSource" && c.args[0] < 2 && draws.empty())
          streams[c.args[0]] = {c.args[1], c.args[2], c.args[3]};
        if (std::string(c.name) == "DrawIndexedPrimitive") draws.push_back({c.args[0], c.args[4], c.args[5]});
      }
    });
    // Every indexed draw of the frame is a model's, counted for the step log.
    EXPECT_EQ(fFrameCountGet(kCountModelDraws) - counted, draws.size());
    return draws;
  }

  std::vector<uint8_t> BackBuffer() {
    std::vector<uint8_t> rgba;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9ReadSurfaceRGBA(device->BackBuffer()->Surface(), rgba, w, h));
    return rgba;
  }

  f3dxEffect* effect = nullptr;
  f3dVertexDeclaration* texcoord = nullptr;
  std::vector<f3dResource*> buffers;
};

// One indexed draw per run of batches: lists start at 3 x the run's first
// triangle, strips at its first index with end - start - 2 triangles; the
// part's first index (its byte offset / 2, and the view-facing block of a
// face-sorted part) comes first.
TEST_F(ModelDraw, EachRunOfBatchesIsOneIndexedDraw) {
  constexpr uint64_t kList = 4, kStrip = 5;
  struct Case {
    const char* what;
    uint16_t flags;
    std::vector<frModelBatch> batches;
    uint32_t indexOffset;
    std::vector<Draw> draws;
  };
  const Case cases[] = {
      {"list", 0, {{2, 0xFFFF, 0}, {5, 0xFFFF, 0}}, 12, {{kList, 6, 5}}},
      {"strip", 0x20, {{4, 0xFFFF, 0}, {10, 0xFFFF, 0}}, 0, {{kStrip, 0, 8}}},
      // Identity world and view: the view axis is the world's z row, face 2 of 36 / 6 indices.
      {"face-sorted", 0x100, {{2, 0xFFFF, 0}}, 4, {{kList, 2 + 2 * 6, 2}}},
  };
  for (const Case& c : cases) {
    frModelData* model = DrawModel({{.flags = c.flags, .batches = c.batches}});
    model->parts.Get()[0].indexOffset = c.indexOffset;
    Geometry(model, 64);
    frModelInstance* a = Instance(model);
    Dress(a, {DrawnMaterial()}, Client());
    const std::vector<Draw> draws = DrawFrame([&] {
      view->camera.view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
      view->camera.dirty &= ~uint32_t(f3dxCamera::kDirtyView);
      frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
    });
    EXPECT_EQ(draws, c.draws) << c.what;
  }
}

// Variants draw only the batches of their own visibility value, each run of
// them as one draw, with their own material.
TEST_F(ModelDraw, EachVariantDrawsOnlyItsOwnBatches) {
  animwriter::Skeleton s = Bones(1);
  s.visibility = {"a", "b"};
  frAnimHierarchyData* skeleton = Skeleton(s);
  frModelData* model = DrawModel({{.flags = 0x40, .batches = {{1, 0, 0}, {2, 1, 0}, {3, 0, 0}}}}, {2, 0}, {1, 1});
  model->skeleton = skeleton;
  Geometry(model, 64);
  frModelInstance* a = Instance(model);
  a->visibilityOverride = static_cast<uint8_t*>(MemAlloc(2));
  a->visibilityOverride[0] = 1;
  a->visibilityOverride[1] = 3;
  Dress(a, {DrawnMaterial(), DrawnMaterial()}, Client());
  const std::vector<Draw> draws = DrawFrame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); });
  // Variant 1 (slot 0, technique 0) first: batches 0 and 2; then variant 3 (slot 1): batch 1.
  const std::vector<Draw> expected = {{4, 0, 1}, {4, 6, 1}, {4, 3, 1}};
  EXPECT_EQ(draws, expected);
}

// Hardware skinning cuts a run where the next batch's bone base would leave
// the bones one upload holds: 17, or 8 while previous-frame bones go too.
TEST_F(ModelDraw, HardwareSkinningCutsRunsAtTheBonesPerUpload) {
  struct Case {
    bool previousBones;
    std::vector<Draw> draws;
    uint16_t lastBase = 17;  // a base past the palette's 18 bones draws nothing of its batch
  };
  const Case cases[] = {{false, {{4, 0, 3}, {4, 9, 1}}},
                        {false, {{4, 0, 3}}, 18},
                        {true, {{4, 0, 1}, {4, 3, 1}, {4, 6, 2}}},
                        {true, {{4, 0, 1}, {4, 3, 1}, {4, 6, 1}}, 0xFFFF}};
  for (const Case& c : cases) {
    frAnimHierarchyData* skeleton = Skeleton(Bones(18));
    frModelData* model = DrawModel(
        {{.flags = 1, .batches = {{1, 0xFFFF, 0}, {2, 0xFFFF, 8}, {3, 0xFFFF, 16}, {4, 0xFFFF, c.lastBase}}}}, {0}, {},
        skeleton);
    model->lods.Get()[0].boneCount = 18;
    Geometry(model, 64);
    TestRoot& root = Root(skeleton);
    frModelInstance* a = Instance(model, &root);
    ASSERT_TRUE(a->Flags() & kModelInstanceBoneMatrices);
    Dress(a, {DrawnMaterial()}, Client());
    const std::vector<Draw> draws =
        DrawFrame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); }, c.previousBones);
    EXPECT_EQ(draws, c.draws) << (c.previousBones ? "with previous-frame bones" : "current bones only");
  }
}

// What each part mode binds: rigid parts their attribute vertices alone,
// following their bone when the instance has bone matrices; stored skinning
// vertices (mode 3) and CPU-skinned output (mode 2) on stream 0 with the
// attributes on stream 1, at the instance's own matrices.
TEST_F(ModelDraw, EachPartModeBindsItsStreamsAndMatrices) {
  struct Case {
    const char* what;
    uint16_t mode;
    bool boneMatrices;
    uint64_t stream0Offset, stream0Stride, stream1Stride;  // stride 0: nothing bound
    float worldX;  // the world translation's x the draw used
    uint16_t followBone = 1;
  };
  const Case cases[] = {
      {"rigid", 0, false, 48, 20, 0, 1.0f},
      {"rigid following bone 1", 0, true, 48, 20, 0, 11.0f},
      {"rigid following a bone past the palette", 0, true, 48, 20, 0, 1.0f, 2},
      {"rigid following the last bone the file can name", 0, true, 48, 20, 0, 1.0f, 0xFFFF},
      {"stored skinning vertices", 3, true, 512, 24, 8, 1.0f},
      {"skinned on the processor", 2, true, 0, 20, 8, 1.0f},
  };
  for (const Case& c : cases) {
    frAnimHierarchyData* skeleton = Skeleton(Bones(2));
    frModelData* model = DrawModel({{.flags = c.mode, .batches = {{2, 0xFFFF, 0}}}}, {0}, {}, skeleton);
    model->lods.Get()[0].boneCount = 2;
    Geometry(model, 64);
    frModelPart& part = model->parts.Get()[0];
    part.vertexOffset = 48;
    part.skinVertexOffset = 512;
    part.followBone = c.followBone;
    // Stored vertices and one range over them, for the processor's skinning.
    auto* copy = static_cast<uint8_t*>(Kit(16 + 4 * 24));
    const frModelSkinRange range = {4, 0xFFFF, 0, 0, 0.0f};
    std::memcpy(copy, &range, sizeof range);
    frModelStream* stream = part.stream.Get();
    stream->cpu = copy;
    stream->cpuBytes = 16 + 4 * 24;
    part.batchTable = 16 + 4 * 24;  // past the copy: no batch table
    part.rangeCount = 1;
    part.skinSource = 16;
    part.runCounts[0] = 4;
    TestRoot& root = Root(skeleton);
    root.bones[1].row[3] = {10, 0, 0, 1};
    frModelInstance* a = Instance(model, c.boneMatrices ? &root : nullptr);
    a->SetTransform({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}}});
    Dress(a, {DrawnMaterial()}, Client());
    const std::vector<Draw> draws = DrawFrame([&] {
      view->camera.position = {0, 0, 0, 1};  // world registers are camera-relative
      view->camera.dirty |= f3dxCamera::kDirtyView;
      frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u);
    });
    const float worldX = device->m_vsFloat[17][3];
    ASSERT_EQ(draws.size(), 1u) << c.what;
    EXPECT_EQ(streams[0].offset, c.stream0Offset) << c.what;
    EXPECT_EQ(streams[0].stride, c.stream0Stride) << c.what;
    EXPECT_EQ(streams[1].buffer != 0 ? streams[1].stride : 0, c.stream1Stride) << c.what;
    EXPECT_FLOAT_EQ(worldX, c.worldX) << c.what;
  }
}

// The writer's hanging cloth drawn through frames: one triangle list from
// the cloth ring at this frame's output of its state, beside the part's own
// attributes; nothing once its state no longer writes it.
TEST_F(ModelDraw, AClothPartDrawsTheRingOutputItsStateWroteThisFrame) {
  frAnimHierarchyData* skeleton = Skeleton(Bones(2));
  frModelData* model = ClothModel(skeleton);
  model->lods.Get()[0].stream = kModelLodLoaded;
  model->lods.Get()[0].softEnd = 1;
  auto* entry = static_cast<frModelDrawEntry*>(Kit(sizeof(frModelDrawEntry)));
  *entry = {0, 0};
  model->drawEntries = entry;
  model->drawEntryCount = 1;
  model->materialCount = 1;
  model->materials = static_cast<frModelMaterialSlot*>(Kit(sizeof(frModelMaterialSlot)));
  frModelSoftPart& part = model->softParts.Get()[0];
  StreamBuffers(part.stream.Get(), 64);
  part.format = frModelFindSoftFormat(texcoord);
  ASSERT_NE(part.format.Get(), nullptr);
  part.indexOffset = 12;  // first index 6
  part.indexCount = 54;   // the 3 x 3 quads of the 4 x 4 grid
  part.vertexOffset = 32;
  // The draw list is keyed over the vertex layouts made so far: there must be one.
  ASSERT_NE(frModelFindVertexLayout(device, 0, texcoord), nullptr);
  TestRoot& root = Root(skeleton);
  // A shared state ran in model space and takes the instance's world; a
  // private one already ran in its owner's world.
  const auto along = [](float x) { return Matrix44{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, 0, 0, 1}}}; };
  frModelInstance* own = Instance(model, &root, 1);
  own->SetTransform(along(5));
  Dress(own, {DrawnMaterial()}, Client());
  const auto camera = [&] {
    view->camera.position = {0, 0, 0, 1};  // world registers are camera-relative
    view->camera.dirty |= f3dxCamera::kDirtyView;
  };
  ASSERT_EQ(DrawFrame([&] { camera(), frModelInstance::AddToDrawList(renderer, view, own, 0, ~0u); }).size(), 1u);
  EXPECT_FLOAT_EQ(device->m_vsFloat[17][3], 0.0f);

  frModelInstance* a = Instance(model, &root);
  ASSERT_NE(a->softState, nullptr);
  a->SetTransform(along(3));
  Dress(a, {DrawnMaterial()}, Client());
  const auto submit = [&] { camera(), frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); };
  constexpr uint64_t kList = 4;
  for (uint32_t frame = 0; frame < 2; ++frame) {
    const std::vector<Draw> draws = DrawFrame(submit);
    EXPECT_FLOAT_EQ(device->m_vsFloat[17][3], 3.0f) << frame;
    ASSERT_EQ(draws.size(), 1u) << frame;
    EXPECT_EQ(draws[0], (Draw{kList, 6, 18})) << frame;
    // The ring moved past each earlier frame's 16 vertices.
    EXPECT_EQ(streams[0].offset, (frame + 1) * 16u * kClothVertexSize) << frame;
    EXPECT_EQ(streams[0].stride, kClothVertexSize) << frame;
    EXPECT_EQ(streams[1].offset, 32u) << frame;
    EXPECT_EQ(streams[1].stride, 8u) << frame;
    EXPECT_NE(streams[0].buffer, streams[1].buffer) << frame;
  }
  a->softState->slots[0].usable = 0;  // no longer stepped nor written
  EXPECT_EQ(DrawFrame(submit).size(), 0u);
}

uint16_t Half(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  if (!(bits & 0x7FFFFFFFu)) return uint16_t(bits >> 16);
  // The test's values are exact halves: only the exponent is rebased.
  return uint16_t(((bits >> 16) & 0x8000u) | ((((bits >> 23) & 0xFFu) - 112u) << 10) | ((bits >> 13) & 0x3FFu));
}

// The same quad skinned on the processor by the stage and, skinned by the
// scalar skinner beforehand, drawn as a rigid part: the same pixels.
TEST_F(ModelDraw, ASkinnedPartDrawsThePixelsOfItsScalarSkinnedMeshDrawnRigid) {
  const float corners[4][2] = {{-0.5f, 0.5f}, {0.25f, 0.5f}, {-0.5f, -0.5f}, {0.25f, -0.75f}};
  frAnimHierarchyData* skeleton = Skeleton(Bones(1));
  // Skinned: four one-influence vertices of layout 0 following bone 0.
  frModelData* skinned = DrawModel({{.flags = 2, .batches = {{2, 0xFFFF, 0}}}}, {0}, {}, skeleton);
  skinned->lods.Get()[0].boneCount = 1;
  Geometry(skinned, 64);
  frModelPart& part = skinned->parts.Get()[0];
  auto* copy = static_cast<uint8_t*>(Kit(16 + 16 + 4 * 24));
  std::memcpy(copy + 16, part.stream.Get()->cpu.Get() + part.batchTable, sizeof(frModelBatch));  // the batch table
  const frModelSkinRange range = {4, 0xFFFF, 0, 0, 0.0f};
  std::memcpy(copy, &range, sizeof range);
  uint8_t* stored = copy + 32;
  for (uint32_t v = 0; v < 4; ++v) {
    uint8_t* s = stored + 24 * v;
    s[4] = 255;  // weight of the one influence
    const uint16_t position[4] = {Half(corners[v][0]), Half(corners[v][1]), Half(0.5f), Half(1.0f)};
    std::memcpy(s + 8, position, 8);
    s[16] = s[17] = 127, s[18] = 254, s[19] = 127;
  }
  frModelStream* stream = part.stream.Get();
  stream->cpu = copy;
  stream->cpuBytes = 32 + 4 * 24;
  part.batchTable = 16;
  part.rangeCount = 1;
  part.skinSource = 32;
  part.runCounts[0] = 4;
  TestRoot& root = Root(skeleton);
  root.bones[0].row[3] = {0.25f, 0.125f, 0.0f, 1.0f};
  frModelInstance* a = Instance(skinned, &root);
  ASSERT_NE(a->binding->bindMatrices, nullptr);
  // The test skeleton's bind matrix: a quarter turn about z, so the skinning shows.
  const_cast<Matrix44*>(a->binding->bindMatrices)[0] = {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Dress(a, {DrawnMaterial()}, Client());
  Matrix44 palette{};
  const std::vector<Draw> skinnedDraws = DrawFrame([&] { frModelInstance::AddToDrawList(renderer, view, a, 0, ~0u); });
  ASSERT_EQ(skinnedDraws.size(), 1u);
  ASSERT_NE(a->binding->palette, nullptr);
  palette = a->binding->palette[0];
  const std::vector<uint8_t> skinnedPixels = BackBuffer();

  // Rigid: the scalar skinner's positions as halves.
  uint8_t reference[4 * 20];
  frModelSkinReference(kSkinStoredRuns, 0, false, reference, stored, 4, &palette, nullptr, part.runCounts);
  frModelData* rigid = DrawModel({{.flags = 0, .batches = {{2, 0xFFFF, 0}}}});
  Geometry(rigid, 64);
  auto* vertices = static_cast<uint8_t*>(rigid->parts.Get()[0].stream.Get()->vertices.Get()->Lock(0, 64 * 16, 3));
  ASSERT_NE(vertices, nullptr);
  const uint32_t stride = rigid->parts.Get()[0].layout.Get()->mainStride;
  for (uint32_t v = 0; v < 4; ++v) {
    float p[3];
    std::memcpy(p, reference + 20 * v, 12);
    const uint16_t position[4] = {Half(p[0]), Half(p[1]), Half(p[2]), Half(1.0f)};
    std::memcpy(vertices + stride * v, position, 8);
  }
  rigid->parts.Get()[0].stream.Get()->vertices.Get()->Unlock();
  rigid->parts.Get()[0].stream.Get()->vertices.Get()->PreLoad();
  frModelInstance* b = Instance(rigid);
  Dress(b, {DrawnMaterial()}, Client());
  const std::vector<Draw> rigidDraws = DrawFrame([&] { frModelInstance::AddToDrawList(renderer, view, b, 0, ~0u); });
  ASSERT_EQ(rigidDraws.size(), 1u);
  const std::vector<uint8_t> rigidPixels = BackBuffer();

  size_t red = 0;
  for (size_t i = 0; i < skinnedPixels.size(); i += 4) red += skinnedPixels[i] > 200 && skinnedPixels[i + 2] < 50;
  EXPECT_GT(red, 0u);
  EXPECT_EQ(skinnedPixels, rigidPixels);
}

}  // namespace
