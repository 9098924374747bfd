// Model sets loaded through overlays: where the fix-up puts each array, the
// stream blocks and their LOD bits, shared layout records, the memory query,
// what unloading gives back, and sets refused by their checks.
#include "res/frmodel/frModelData.h"

#include <cstring>

#include "core/device/f3dBuffer.h"
#include "core/fFragment/PackedGeometryBlock.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "modelset_fixture.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/frmodel/frModelDataListener.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tests/support/HandLaid.h"

using namespace modelsetwriter;

namespace {

uint64_t Align(uint64_t p, uint64_t a) { return (p + a - 1) & ~(a - 1); }

// Offsets in block 1's file bytes.
uint64_t At(const frModelSetData* set, const void* p) {
  return uint64_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(set->streams.Get()));
}

TEST_F(ModelSetTest, ArraysArePlacedAndAbsentOnesKeepTheirWords) {
  ModelSet set = SimpleSet();
  Model a = set.models[0];
  a.name = "a";  // last slot ends at 0: no alternatives although the first has an end
  a.slots = {{"stone", -2, 1}, {"wood", 0, 0}};
  a.lods = {{0, 0, 0, 1}};
  a.capsules = 2, a.spheres = 1;
  Model b;
  b.name = "b";  // no materials, parts or soft parts: their words stay as stored
  b.lods = {{0, 0, 0, 0}};
  b.partsWord = 0x1234, b.softPartsWord = 0x5678;
  Model c = set.models[0];
  c.name = "c";
  c.slots = {{"stone", 0, 0}, {"wood", 0, 3}};
  c.alternatives = {1, 0, 1};
  c.softParts = {{0, 0}};
  set.models = {a, b, c};
  const Written w = Write(set);
  frModelSetData* s = Load(set);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->main.Get(), nullptr) << Reports();
  frModelData* ma = FindModel("a");
  frModelData* mb = FindModel("b");
  frModelData* mc = FindModel("c");
  ASSERT_TRUE(ma && mb && mc);
  EXPECT_EQ(ma->set.Get(), s);
  EXPECT_EQ(s->models.Get(), ma);

  EXPECT_EQ(At(s, ma->materials), Align(w.variableAt[0], 2));
  EXPECT_EQ(ma->alternatives.Word(), 0u);
  EXPECT_EQ(At(s, ma->lods), Align(w.variableAt[0] + 8, 4));
  EXPECT_EQ(At(s, ma->parts), At(s, ma->drawEntries) + 4);
  EXPECT_EQ(At(s, ma->capsules), At(s, ma->parts) + 64);
  EXPECT_EQ(At(s, ma->spheres), At(s, ma->capsules) + 72);
  EXPECT_EQ(ma->materials.Get()[0].depthBias, -2);
  EXPECT_EQ(ma->materials.Get()[0].alternativesEnd, 0);  // no table: its end names nothing
  EXPECT_STREQ(SharedNameTable()->GetText(ma->materials.Get()[1].name), "wood");

  EXPECT_EQ(At(s, mb->lods), Align(w.variableAt[1], 4));
  EXPECT_EQ(mb->parts.Word(), 0x1234u);
  EXPECT_EQ(mb->softParts.Word(), 0x5678u);
  EXPECT_EQ(mb->capsules.Word(), 0u);
  EXPECT_EQ(mb->spheres.Word(), 0u);
  EXPECT_EQ(mb->drawEntries.Word(), 0u);

  ASSERT_NE(mc->alternatives.Get(), nullptr);
  EXPECT_EQ(At(s, mc->alternatives), At(s, mc->materials) + 8);
  EXPECT_EQ(At(s, mc->lods), Align(At(s, mc->alternatives) + 3, 4));
  ASSERT_NE(mc->softParts.Get(), nullptr);
  EXPECT_EQ(mc->softParts->stream.Get(), &s->streams.Get()[0]);
  ASSERT_NE(mc->softParts->format.Get(), nullptr);
  EXPECT_EQ(mc->softParts->format->declaration, s->Declaration(0));
}

// A set laid down field by field from the layout, not by the set writer:
// one stream, one model with two material slots and their alternatives, two
// LODs, a draw entry, a part, a capsule, a sphere and a two-bone skeleton.
// Comments give each field's offset in block 1's file bytes.
Written HandLaidSet() {
  Written w;
  HandLaid header;
  header.U16(0).U16(0);           // not read; live instances
  header.U16(1).U16(1);           // streamCount, modelCount
  header.U16(8).U16(1);           // nameCount, declarationCount
  header.U32(0).U32(0).U32(0);    // run time: main block, streams, models
  w.header = header.Data();

  HandLaid b0;  // names and declarations
  const char* names[] = {"stone", "wood", "texcoord", "root", "arm", "face", "smile", "blink"};
  const uint32_t hashes[] = {0x106184CE, 0x7CA0377E, 0x076B02CD, 0x7C9D79A9,
                             0x0B885EA5, 0x7C96A7F4, 0x105D945F, 0x0F2967B5};  // djb2 of each
  for (uint32_t h : hashes) b0.U32(h);
  for (const char* n : names) b0.Text(n);
  b0.PadTo(2);
  b0.U16(1).U16(2).U8(0).U8(11);  // declaration: 1 element {name "texcoord", usage 0, format 11 (2 floats)}
  w.block0 = b0.Data();

  HandLaid b1;
  b1.U32(16).U32(0).U32(12).U32(0).U32(0).U32(80).U32(0).U32(0);  // 0 stream: cpu 16, index 12, vertex 80 bytes
  // 32 model record.
  b1.U32(0).Zeros(24);            // set (run time); not read
  b1.F32(1).F32(2).F32(3).F32(4); // 28 sphere centre, 40 radius
  b1.U16(2).U16(2).U16(1).U16(1); // 44 materials, LODs, draw entries, parts
  b1.U16(0).U16(1).U16(1).U16(0); // 52 soft parts, capsules, spheres; not read
  b1.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);  // 60 symbol word .. 80 parts (run time)
  b1.U32(0x5678);                 // 84 soft parts: kept as stored with none
  b1.U32(0).U32(0);               // 88 capsules, 92 spheres (run time)
  b1.U32(1).U32(0);               // 96 skeleton present, 100 no packed geometry
  EXPECT_EQ(b1.At(), 136u);
  b1.U16(0).U8(0xFD).U8(0x81);    // 136 slot 0: "stone", bias -3, alternatives end 1 (bit 7 not read)
  b1.U16(1).U8(2).U8(3);          // 140 slot 1: "wood", bias 2, end 3: a table of 3 follows
  b1.U8(1).U8(0).U8(1).U8(0);     // 144 alternatives, then padding to 4
  b1.U32(0).U16(0).U16(2).U16(0).U16(1).U16(0).U16(0);  // 148 LOD 0: stream 0, 2 bones, draws [0, 1)
  b1.U32(0).U16(0).U16(0).U16(1).U16(1).U16(0).U16(0);  // 164 LOD 1: no draws
  b1.U16(1).U16(0);               // 180 draw entry: slot 1, the first part
  b1.U32(0).U32(0);               // 184 part: stream 0, declaration 0
  b1.U32(6).U32(4).U32(0).U32(0); //   index count, vertex count, batch table, skin source
  b1.U32(0xFFFFFFFF).U32(0).U32(0).U32(0);  // bone table none, index, vertex, skin offsets
  b1.U16(0).U16(0).U16(0).U16(1).U16(0).U16(0).U32(0).Zeros(8);  // bone, batches, ranges, LOD mask 1, flags
  b1.Zeros(36);                   // 248 capsule
  b1.Zeros(20);                   // 284 sphere
  EXPECT_EQ(b1.At(), 304u);       // 16-aligned: the skeleton starts here
  b1.U16(2).U16(1).U16(1).U16(1); // 304 skeleton: bones, groups, float tracks, visibility flags
  b1.U16(255).U16(0);             //   motion root none; size (written by the load)
  for (int f = 0; f < 13; ++f) b1.U32(1);  // 316 fields 12..60 present
  b1.U32(0).U32(0);               //   field 64 absent; header ends at 72
  b1.PadTo(16);                   // 384
  b1.U16(3).U16(4);               // 384 bone names root, arm
  b1.U16(5);                      // 388 group names: face
  b1.U16(6);                      // 390 float-track names: smile
  b1.U16(7);                      // 392 visibility names: blink
  b1.PadTo(16).Zeros(128);        // 400 matrices
  for (int b = 0; b < 2; ++b) b1.F32(0).F32(float(b)).F32(0).F32(0).F32(0).F32(0).F32(0).F32(1);  // 528 rest poses
  b1.U8(255).U8(0);               // 592 parents
  b1.U16(0).U16(1);               // 594 group range [0, 1)
  b1.U8(1).U8(0);                 // 598 mirror partners
  b1.U32(3);                      // 600 mirrored bones
  b1.U16(0x0100).U16(0);          // 604 bend spread
  b1.U32(2);                      // 608 bend bones
  b1.U32(1).U32(0);               // 612 table: 1 record, its address (run time)
  b1.U16(4).Zeros(34);            // 620 record naming "arm"
  EXPECT_EQ(b1.At(), 656u);
  w.block1 = b1.Data();

  HandLaid stream;
  stream.Chars("sixteen cpu byte");                          // main-memory copy
  for (uint16_t i : {0, 1, 2, 0, 2, 3}) stream.U16(i);       // indices
  stream.Zeros(80);                                          // 4 vertices of 20 bytes (rigid part, see the layouts)
  w.streams = {stream.Data()};
  return w;
}

TEST_F(ModelSetTest, ASetLaidOutByHandIsFixedUpWhereTheLayoutSays) {
  const Written w = HandLaidSet();
  frModelSetData* s = LoadDirect(w);
  ASSERT_EQ(directBlocks, 3u) << Reports();
  ASSERT_NE(s->main.Get(), nullptr) << Reports();
  const frModelStream& stream = s->streams.Get()[0];
  ASSERT_NE(stream.cpu.Get(), nullptr) << Reports();
  EXPECT_EQ(std::memcmp(stream.cpu.Get(), "sixteen cpu byte", 16), 0);
  ASSERT_NE(stream.indices.Get(), nullptr);
  EXPECT_EQ(stream.indices->Count(), 6u);
  ASSERT_NE(stream.vertices.Get(), nullptr);
  EXPECT_EQ(stream.vertices->Count(), 80u);  // one-byte elements

  frModelData* m = s->models.Get();
  EXPECT_EQ(At(s, m), 32u);
  EXPECT_EQ(m->set.Get(), s);
  EXPECT_EQ(m->centre[2], 3.0f);
  EXPECT_EQ(m->radius, 4.0f);
  EXPECT_EQ(At(s, m->materials), 136u);
  const frModelMaterialSlot* slots = m->materials.Get();
  EXPECT_STREQ(SharedNameTable()->GetText(slots[0].name), "stone");
  EXPECT_STREQ(SharedNameTable()->GetText(slots[1].name), "wood");
  EXPECT_EQ(slots[0].depthBias, -3);
  EXPECT_EQ(slots[1].alternativesEnd, 3);
  ASSERT_NE(m->alternatives.Get(), nullptr);
  EXPECT_EQ(At(s, m->alternatives), 144u);
  EXPECT_EQ(At(s, m->lods), 148u);
  EXPECT_EQ(m->lods.Get()[0].stream, kModelLodLoaded);
  EXPECT_EQ(m->lods.Get()[0].boneCount, 2);
  EXPECT_EQ(At(s, m->drawEntries), 180u);
  EXPECT_EQ(m->drawEntries->materialSlot, 1);
  EXPECT_EQ(At(s, m->parts), 184u);
  const frModelPart& part = m->parts.Get()[0];
  EXPECT_EQ(part.stream.Get(), &stream);
  ASSERT_NE(part.layout.Get(), nullptr);
  EXPECT_EQ(part.indexCount, 6u);
  EXPECT_EQ(part.lodMask, 1);
  EXPECT_EQ(m->softParts.Word(), 0x5678u);
  EXPECT_EQ(At(s, m->capsules), 248u);
  EXPECT_EQ(At(s, m->spheres), 284u);

  frAnimHierarchyData* h = m->skeleton.Get();
  EXPECT_EQ(At(s, h), 304u);
  EXPECT_EQ(h->unread10, 656 - 304);
  EXPECT_EQ(At(s, h->boneNames), 384u);
  EXPECT_EQ(At(s, h->visibilityNames), 392u);
  EXPECT_EQ(At(s, h->matrices), 400u);
  EXPECT_EQ(At(s, h->restPose), 528u);
  EXPECT_EQ(At(s, h->parents), 592u);
  EXPECT_EQ(At(s, h->groupRanges), 594u);
  EXPECT_EQ(At(s, h->mirrorPartners), 598u);
  EXPECT_EQ(At(s, h->mirrorBones), 600u);
  EXPECT_EQ(At(s, h->bendSpread), 604u);
  EXPECT_EQ(At(s, h->bendBones), 608u);
  EXPECT_EQ(At(s, h->table), 612u);
  EXPECT_EQ(At(s, h->table->items), 620u);
  EXPECT_EQ(h->further.Word(), 0u);
  EXPECT_EQ(h->FindBoneByName("arm"), 1);
  EXPECT_EQ(h->FindVisibilityFlagByName("blink"), 0);
  EXPECT_STREQ(SharedNameTable()->GetText(h->groupNames.Get()[0]), "face");
  EXPECT_STREQ(SharedNameTable()->GetText(h->floatTrackNames.Get()[0]), "smile");
  EXPECT_EQ(h->groupRanges->end, 1);
  EXPECT_EQ(h->restPose.Get()[1].translation[1], 1.0f);
  EXPECT_STREQ(SharedNameTable()->GetText(*reinterpret_cast<const uint16_t*>(h->table->items.Get())), "arm");
}

// The format gives the index data's size in bytes, with no multiple: an odd
// last byte has no index to go into and is left out, and the vertex data
// after it is read where it lies.
TEST_F(ModelSetTest, AnOddIndexByteCountLoadsTheWholeIndicesAndTheVerticesAfterThem) {
  Written w = HandLaidSet();
  w.block1[8] = 13;  // stream 0's index bytes: six indices and one byte
  Bytes& stream = w.streams[0];
  stream.insert(stream.begin() + 16 + 12, 0xEE);
  for (uint32_t i = 0; i < 80; ++i) stream[16 + 13 + i] = uint8_t(i);
  frModelSetData* s = LoadDirect(w);
  ASSERT_EQ(directBlocks, 3u) << Reports();
  const frModelStream& loaded = s->streams.Get()[0];
  ASSERT_NE(loaded.indices.Get(), nullptr) << Reports();
  EXPECT_EQ(loaded.indices->Count(), 6u);
  ASSERT_NE(loaded.vertices.Get(), nullptr);
  const auto* bytes = static_cast<const uint8_t*>(loaded.vertices->Lock(0, 80, kF3dLockRead));
  ASSERT_NE(bytes, nullptr);
  for (uint32_t i = 0; i < 80; ++i) EXPECT_EQ(bytes[i], i) << "vertex byte " << i;
  loaded.vertices->Unlock();
  EXPECT_EQ(s->models.Get()->lods.Get()[0].stream, kModelLodLoaded);
  EXPECT_EQ(Reports(), "");
}

// An odd name count puts the prefix's declaration words at 2 mod 4: the
// declarations are stored there, used by the parts and released on unload.
TEST_F(ModelSetTest, DeclarationsAfterAnOddNameCountAreStoredAndReleased) {
  Written w;
  HandLaid header;
  header.U16(0).U16(0).U16(1).U16(1);  // not read; live instances; streamCount, modelCount
  header.U16(3).U16(2);                // nameCount, declarationCount
  header.U32(0).U32(0).U32(0);
  w.header = header.Data();

  HandLaid b0;
  const char* names[] = {"stone", "texcoord", "colour"};
  for (const char* n : names) b0.U32(SharedNameTable()->Hash(n));
  for (const char* n : names) b0.Text(n);
  b0.PadTo(2);
  b0.U16(1).U16(1).U8(0).U8(11);                  // declaration 0: texcoord
  b0.U16(2).U16(1).U8(0).U8(11).U16(2).U8(0).U8(59);  // declaration 1: texcoord, colour
  w.block0 = b0.Data();

  HandLaid b1;
  b1.Zeros(32);                                   // 0 stream: no bytes
  b1.Zeros(44);                                   // 32 model record: set, not read, sphere
  b1.U16(1).U16(1).U16(1).U16(1);                 // 76 materials, LODs, draw entries, parts
  b1.Zeros(8);                                    // 84 no soft parts, capsules, spheres
  b1.Zeros(44);                                   // 92 run-time words; no skeleton, no geometry
  EXPECT_EQ(b1.At(), 136u);
  b1.U16(0).U8(0).U8(0);                          // 136 slot: "stone"
  b1.U32(0).U16(0).U16(0).U16(0).U16(1).U16(0).U16(0);  // 140 LOD: stream 0, draws [0, 1)
  b1.U16(0).U16(0);                               // 156 draw entry
  b1.U32(0).U32(1);                               // 160 part: stream 0, declaration 1
  b1.U32(0).U32(0).U32(0).U32(0).U32(0xFFFFFFFF).U32(0).U32(0).U32(0);
  b1.U16(0).U16(0).U16(0).U16(1).U16(0).U16(0).U32(0).Zeros(8);  // LOD mask 1
  w.block1 = b1.Data();
  w.streams = {{}};

  frModelSetData* s = LoadDirect(w);
  ASSERT_EQ(directBlocks, 3u) << Reports();
  ASSERT_NE(s->Declaration(0), nullptr);
  f3dVertexDeclaration* second = s->Declaration(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(s->Declaration(0)->ElementCount(), 1u);
  EXPECT_EQ(second->ElementCount(), 2u);
  const frModelVertexLayout* layout = s->models.Get()->parts.Get()[0].layout.Get();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->streamDeclaration, second);

  second->AddRef();
  const uint16_t held = second->RefCount();
  UnloadDirect();
  EXPECT_EQ(second->RefCount(), held - 1) << "the set gave back its reference";
  second->Release();
}

TEST_F(ModelSetTest, StreamsGetBuffersAndMarkOnlyTheirLods) {
  ModelSet set = SimpleSet();
  set.streams = {Stream{Bytes(16, 1), 0, 80}, Stream{{}, 12, 80}};
  Model& m = set.models[0];
  Part second = m.parts[0];
  second.stream = 1, second.indexCount = 6;
  m.parts[0].indexCount = 0;
  m.parts.push_back(second);
  m.draws = {{0, 0}, {0, 1}};
  m.lods = {{0, 0, 0, 1}, {1, 0, 1, 2}, {0, 0, 0, 1}};
  const Written w = Write(set);
  frModelSetData* s = LoadDirect(w);
  ASSERT_EQ(directBlocks, 4u) << Reports();
  const frModelStream* streams = s->streams.Get();
  EXPECT_EQ(streams[0].indices.Word(), 0u);  // indexBytes 0: no index buffer
  ASSERT_NE(streams[0].vertices.Get(), nullptr);
  ASSERT_NE(streams[0].cpu.Get(), nullptr);
  EXPECT_EQ(streams[0].cpu.Get()[15], 1);
  EXPECT_EQ(streams[1].cpu.Word(), 0u);
  ASSERT_NE(streams[1].indices.Get(), nullptr);
  EXPECT_EQ(streams[1].indices->Count(), 6u);

  // The memory query counts the main block and stream 0, not stream 1 (no copy).
  fResMemoryUsage usage;
  EXPECT_TRUE(fResKitTypeGet(kResTypeModelSet2)->GetMemoryUsage(usage, s));
  EXPECT_EQ(usage.second, MemSize(s->main.Get()) + 24 + MemSize(streams[0].cpu.Get()));
  EXPECT_EQ(usage.first, streams[0].vertices->ByteSize());

  const frModelData* model = s->models.Get();
  const frModelLod* lods = model->lods.Get();
  EXPECT_EQ(lods[0].stream, 0x8000);
  EXPECT_EQ(lods[1].stream, 0x8001);
  EXPECT_EQ(lods[2].stream, 0x8000);
  ReleaseDirectEntry(3);  // stream 1 goes
  EXPECT_EQ(lods[0].stream, 0x8000);
  EXPECT_EQ(lods[1].stream, 0x0001);
  EXPECT_EQ(lods[2].stream, 0x8000);
  EXPECT_EQ(streams[1].indices.Word(), 0u);
}

TEST_F(ModelSetTest, PartsShareLayoutRecordsByFlagsAndDeclaration) {
  ModelSet set = SimpleSet();
  set.declarations.push_back({{"texcoord", 11}, {"colour", 59}});
  Model& m = set.models[0];
  Part p = m.parts[0];
  p.indexCount = 0;
  Part same = p, otherFlags = p, otherDeclaration = p;
  otherFlags.flags = 1;
  otherDeclaration.declaration = 1;
  m.parts = {p, same, otherFlags, otherDeclaration};
  const uint32_t before = frModelVertexLayoutCount();
  ASSERT_NE(Load(set), nullptr);
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  const frModelPart* parts = model->parts.Get();
  EXPECT_EQ(parts[0].layout.Get(), parts[1].layout.Get());
  EXPECT_NE(parts[0].layout.Get(), parts[2].layout.Get());
  EXPECT_NE(parts[0].layout.Get(), parts[3].layout.Get());
  EXPECT_EQ(parts[0].layout->serial, before);
  EXPECT_EQ(parts[2].layout->serial, before + 1);
  EXPECT_EQ(parts[3].layout->serial, before + 2);
  EXPECT_EQ(frModelVertexLayoutCount(), before + 3);
}

// A declaration of no elements is the device's to make: the set loads, and a
// part over it gets a layout of the rigid elements alone.
TEST_F(ModelSetTest, EmptyDeclarationLoadsAndItsPartsUseTheRigidElements) {
  ModelSet set = SimpleSet();
  set.declarations.push_back({});
  Model& m = set.models[0];
  Part empty = m.parts[0];
  empty.indexCount = 0;
  empty.declaration = 1;
  m.parts.push_back(empty);
  frModelSetData* loaded = Load(set);
  ASSERT_NE(loaded, nullptr);
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  f3dVertexDeclaration* made = loaded->Declaration(1);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ElementCount(), 0u);
  const frModelVertexLayout* layout = model->parts.Get()[1].layout.Get();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->streamDeclaration, made);
  ASSERT_NE(layout->mainDeclaration, nullptr);
  EXPECT_EQ(layout->mainDeclaration->ElementCount(), 2u);
  EXPECT_EQ(layout->mainStride, 8 + 4);
}

// A long declaration is stored as the device makes it; one longer than the
// device can keep is stored as null. Either way the set loads.
TEST_F(ModelSetTest, LongDeclarationsAreTheDevicesToMakeOrRefuse) {
  struct Case {
    size_t elements;
    bool made;
  } cases[] = {{65, true}, {255, true}, {256, false}, {300, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    ModelSet set = SimpleSet();
    set.declarations.push_back(std::vector<Element>(c.elements, Element{"texcoord", 11}));
    frModelSetData* loaded = Load(set);
    ASSERT_NE(loaded, nullptr) << Reports();
    ASSERT_NE(FindModel("box"), nullptr) << Reports();
    f3dVertexDeclaration* stored = loaded->Declaration(1);
    EXPECT_EQ(stored != nullptr, c.made);
    if (stored) {
      EXPECT_EQ(stored->ElementCount(), c.elements);
    }
    Unload();
  }
}

TEST_F(ModelSetTest, UnloadingGivesBackNamesAndDeclarations) {
  ModelSet set = SimpleSet();
  // Declaration 1 is used by no part, so only the set holds it.
  set.declarations.push_back({{"blendthing", 16}});
  f3dVertexElement element{16, "blendthing", 0};
  f3dVertexDeclaration* held = device->GetVertexDeclaration(&element, 1, 1, 4);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(Load(set), nullptr);
  ASSERT_NE(FindModel("box"), nullptr) << Reports();
  EXPECT_EQ(held->RefCount(), 2u);
  fNameTable* names = SharedNameTable();
  const fName stone = names->Find("stone", names->Hash("stone"));
  ASSERT_NE(stone, 0);
  EXPECT_EQ(names->GetRefCount(stone), 1);
  Unload();
  EXPECT_EQ(held->RefCount(), 1u);
  EXPECT_EQ(names->Find("stone", names->Hash("stone")), 0);
  held->Release();
}

TEST_F(ModelSetTest, HitMeshArraysFollowTheModelBlockOrder) {
  ModelSet set = SimpleSet();
  set.models[0].geometry = HitMesh{5, 3, 2, true, 2, 3, true};
  ASSERT_NE(Load(set), nullptr);
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  PackedGeometryBlock* block = model->geometry.Get();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(uintptr_t(block) % 16, 0u);
  auto* member = block->groups.Get() ? reinterpret_cast<PackedGeometryGroup*>(block->groups.Get())->members.Get()[0].Get()
                                     : nullptr;
  ASSERT_NE(member, nullptr);
  auto* mesh = reinterpret_cast<HitMeshBlock*>(member + 96);
  auto* header = reinterpret_cast<HitMeshNodeHeader*>(mesh->nodeHeader.Get());
  const uintptr_t headerAt = uintptr_t(header);
  EXPECT_EQ(headerAt % 16, 0u);
  EXPECT_EQ(uintptr_t(header->nodes.Get()), Align(headerAt + 40, 16));
  EXPECT_EQ(uintptr_t(header->entries.Get()), uintptr_t(header->nodes.Get()) + 160);
  EXPECT_EQ(uintptr_t(mesh->vertices.Get()), Align(uintptr_t(header->entries.Get()) + 12, 16));
  EXPECT_EQ(uintptr_t(mesh->triangles.Get()), uintptr_t(mesh->vertices.Get()) + 60);
  EXPECT_EQ(uintptr_t(mesh->flags.Get()), uintptr_t(mesh->triangles.Get()) + 18);  // no alignment
  EXPECT_EQ(uintptr_t(mesh->words.Get()), Align(uintptr_t(mesh->flags.Get()) + 3, 4));
  EXPECT_EQ(uintptr_t(mesh->triangleWords.Get()), uintptr_t(mesh->words.Get()) + 8);
}

TEST_F(ModelSetTest, SkeletonIsLaidOutWithNameHandlesAndItsSize) {
  ModelSet set = SimpleSet();
  animwriter::Skeleton skeleton;
  skeleton.bones = {{"root"}, {"spine", 0}, {"head", 1}};
  skeleton.groups = {{"face", {"smile", "blink"}}};
  skeleton.visibility = {"hat"};
  set.models[0].skeleton = skeleton;
  set.models[0].lods[0].bones = 3;
  set.models[0].geometry = HitMesh{1, 1, 0};
  ASSERT_NE(Load(set), nullptr);
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  frAnimHierarchyData* h = model->skeleton.Get();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(uintptr_t(h) % 16, 0u);
  EXPECT_EQ(h->FindBoneByName("head"), 2);
  EXPECT_EQ(h->FindVisibilityFlagByName("hat"), 0);
  EXPECT_STREQ(SharedNameTable()->GetText(h->floatTrackNames.Get()[1]), "blink");
  EXPECT_EQ(uintptr_t(h->matrices.Get()) % 16, 0u);
  EXPECT_EQ(uintptr_t(h->restPose.Get()), uintptr_t(h->matrices.Get()) + 192);
  // The packed geometry follows the skeleton on the next 16-byte boundary.
  EXPECT_EQ(uintptr_t(model->geometry.Get()), Align(uintptr_t(h) + h->unread10, 16));
}

struct Heard : frModelDataListener {
  void OnHierarchyReleased(frAnimHierarchyData* h) override { released.push_back(h); }
  std::vector<frAnimHierarchyData*> released;
};

TEST_F(ModelSetTest, UnloadingTellsListenersAndFreesTheSkeletonsRemaps) {
  ModelSet set = SimpleSet();
  animwriter::Skeleton skeleton;
  skeleton.bones = {{"root"}, {"tail", 0}};
  set.models[0].skeleton = skeleton;
  ASSERT_NE(Load(set), nullptr);
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  animwriter::Skeleton rootSkeleton;
  rootSkeleton.bones = {{"tail"}, {"root"}};
  std::vector<std::string> names;
  frAnimHierarchyData* root = animwriter::RelocateSkeleton(animwriter::StoredSkeleton(rootSkeleton, names), names);
  ASSERT_NE(frModelGetHierarchyRemap(model->skeleton.Get(), root), nullptr);
  Heard heard;
  AddModelDataListener(&heard);
  frAnimHierarchyData* skeletonAt = model->skeleton.Get();
  Unload();
  RemoveModelDataListener(&heard);
  EXPECT_EQ(heard.released, std::vector<frAnimHierarchyData*>{skeletonAt});
  frModelRemapList* list = root->remaps.Get();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->head.next, &list->head);  // the remap left the root's list too
  frModelFreeHierarchyRemaps(root);
  animwriter::FreeSkeleton(root);
}

// Each row damages one field; the set is given up (no handle gets it or its
// model), and the report names the model and the field.
TEST_F(ModelSetTest, DamagedSetsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    void (*damage)(ModelSet&);
    const char* report;
  };
  const Case cases[] = {
      {"part stream", [](ModelSet& s) { s.models[0].parts[0].stream = 1; }, "a part's stream"},
      {"part declaration", [](ModelSet& s) { s.models[0].parts[0].declaration = 4; }, "a part's declaration"},
      {"tangent count 3", [](ModelSet& s) { s.models[0].parts[0].flags = 0xC; }, "a part's tangent count"},
      {"draw entry part", [](ModelSet& s) { s.models[0].draws[0].part = 1; }, "a draw entry"},
      {"draw entry slot", [](ModelSet& s) { s.models[0].draws[0].slot = 3; }, "a draw entry"},
      {"LOD range", [](ModelSet& s) { s.models[0].lods[0].partEnd = 2; }, "a LOD's draw-entry range"},
      {"LOD stream", [](ModelSet& s) { s.models[0].lods[0].stream = 7; }, "a LOD's stream"},
      {"LOD bones without a skeleton", [](ModelSet& s) { s.models[0].lods[0].bones = 1; }, "a LOD's bone count"},
      {"alternatives end", [](ModelSet& s) { s.models[0].slots = {{"a", 0, 5}, {"b", 0, 2}}; }, "alternatives end"},
      {"part count past the block", [](ModelSet& s) { s.models[0].partCountOverride = 60000; }, "does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelSet set = SimpleSet();
    c.damage(set);
    EXPECT_EQ(Load(set), nullptr);
    EXPECT_EQ(FindModel("box"), nullptr);
    EXPECT_NE(Reports().find("model 0"), std::string::npos) << Reports();
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    EXPECT_EQ(Reports().find("Resource set: given up"), std::string::npos) << "the set's report is the one";
    Unload();
    TearDown();
    SetUp();
  }
}

TEST_F(ModelSetTest, DamagedNameBlockIsRefused) {
  const ModelSet set = SimpleSet();
  Written w = Write(set);
  w.block0[0] ^= 1;  // the first name's hash
  frModelSetData* s = LoadDirect(w);
  EXPECT_EQ(s->main.Word(), 0u);
  EXPECT_NE(Reports().find("block 0"), std::string::npos) << Reports();
  // Block 1 cannot be fixed up without its names: the set is given up there,
  // not kept as a set that loaded with nothing in it.
  ASSERT_NE(directLoad, nullptr);
  EXPECT_EQ(directLoad->state, kResLoadGivenUp);
  EXPECT_EQ(directBlocks, 0u);
  EXPECT_EQ(Reports().find("given up"), std::string::npos) << "the set's report is the one: " << Reports();
  EXPECT_FALSE(frModelSetLoaded(s));
}

TEST_F(ModelSetTest, ARecordCutShortOfItsBlockIsRefused) {
  frModelSetData* s = LoadDirect(Write(SimpleSet()), 8);  // the counts end at 12
  EXPECT_EQ(s->main.Word(), 0u);
  EXPECT_EQ(s->models.Word(), 0u);
  EXPECT_NE(Reports().find("the record"), std::string::npos) << Reports();
}

// A stream whose block does not hold a part's ranges stays unloaded; the set
// itself stays bound.
TEST_F(ModelSetTest, StreamThatDoesNotHoldItsPartsLeavesItsLodsUnloaded) {
  struct Case {
    const char* what;
    void (*damage)(Part&);
  };
  const Case cases[] = {
      {"indices", [](Part& p) { p.indexOffset = 2; }},
      {"vertices", [](Part& p) { p.vertexCount = 13; }},
      {"batch table without a copy", [](Part& p) { p.batchCount = 1, p.batchTable = 64; }},
      {"bone table", [](Part& p) { p.boneTable = 64; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelSet set = SimpleSet();
    c.damage(set.models[0].parts[0]);
    frModelSetData* s = LoadDirect(Write(set));
    ASSERT_NE(s->models.Get(), nullptr) << Reports();
    EXPECT_EQ(s->models->lods->stream, 0);
    EXPECT_EQ(s->streams->vertices.Word(), 0u);
    EXPECT_NE(Reports().find("model 0: a part's"), std::string::npos) << Reports();
    UnloadDirect();
  }
}

// Nothing aligns a part's batch table in the main-memory copy: laid by hand
// after a stray byte, it is read where its offset says.
TEST_F(ModelSetTest, ABatchTableAtAnOddOffsetIsRead) {
  ModelSet set = SimpleSet();
  HandLaid copy;
  copy.U8(0xEE);
  copy.U32(1).U16(0xFFFF).U16(0);  // 1: ends after triangle 1, no visibility flag, bone base 0
  copy.U32(2).U16(0xFFFF).U16(0);  // 9: ends after triangle 2
  set.streams[0].cpu = copy.Data();
  Part& part = set.models[0].parts[0];
  part.batchTable = 1, part.batchCount = 2;
  frModelSetData* s = LoadDirect(Write(set));
  ASSERT_NE(s->models.Get(), nullptr) << Reports();
  EXPECT_TRUE(s->models->lods->stream & kModelLodLoaded) << Reports();
  EXPECT_EQ(s->models->parts->batchTable, 1u);
}

}  // namespace

namespace {

TEST_F(ModelSetTest, StreamBlockOfTheWrongSizeIsReportedAndSkipped) {
  Written w = Write(SimpleSet());
  w.streams[0].push_back(0);  // one byte more than its three sizes
  frModelSetData* s = LoadDirect(w);
  ASSERT_EQ(directBlocks, 3u);
  ASSERT_NE(s->models.Get(), nullptr);
  EXPECT_EQ(s->models->lods->stream, 0);
  EXPECT_EQ(s->streams->vertices.Word(), 0u);
  EXPECT_EQ(s->streams->cpu.Word(), 0u);
  EXPECT_NE(Reports().find("its size is not the sum of its three sizes"), std::string::npos) << Reports();
}

// A stream block given again (here with a size its stream does not have) is
// refused before the loader sees it: the first copy stays loaded with its
// LODs marked, and the unload gives it back once.
TEST_F(ModelSetTest, AStreamBlockGivenAgainLeavesTheFirstWhole) {
  const ModelSet set = SimpleSet();
  const Written w = Write(set);
  overlaywriter::Overlay o = ModelSetOverlay(w, set);
  Bytes again = w.streams[0];
  again.push_back(0);
  o.parts[0].typeGroups[0].entries.push_back({2, again});
  frModelSetData* s = LoadOverlay(o, set.name);
  ASSERT_NE(s, nullptr) << Reports();
  frModelData* model = FindModel("box");
  ASSERT_NE(model, nullptr) << Reports();
  EXPECT_TRUE(frModelSetLoaded(s));
  EXPECT_EQ(model->lods->stream, kModelLodLoaded);
  ASSERT_NE(s->streams->cpu.Get(), nullptr);
  EXPECT_NE(s->streams->vertices.Get(), nullptr);
  EXPECT_NE(s->streams->indices.Get(), nullptr);
  EXPECT_NE(Reports().find("Resource set: block 0x2 comes twice; the second is left out"), std::string::npos) << Reports();
  EXPECT_EQ(Reports().find("its size is not the sum"), std::string::npos) << Reports();
}

// A stream may never come: the set loads without it, its models bound and
// the levels of detail of what came marked, and one note on the log names
// the set and the stream blocks that never came. A stream that came and was
// refused is told by its own report, and not again as one that never came.
TEST_F(ModelSetTest, StreamsThatNeverCameAreNotedOnceAndTheSetStaysUsable) {
  // Level 0 draws part 0 from stream 0, level 1 part 1 from stream 1.
  ModelSet set = SimpleSet();
  set.streams.push_back(set.streams[0]);
  Model& m = set.models[0];
  Part second = m.parts[0];
  second.stream = 1;
  m.parts.push_back(second);
  m.draws = {{0, 0}, {0, 1}};
  m.lods = {{0, 0, 0, 1}, {1, 0, 1, 2}};
  const Written w = Write(set);
  Bytes cut = w.streams[0];
  cut.pop_back();
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, Bytes>> entries;
    uint16_t lod0, lod1;  // the levels' stream words after the load
    const char* note;     // null: no note
    const char* report;   // a box, or null
  } cases[] = {
      {"no stream", {{0, w.block0}, {1, w.block1}}, 0, 1, "Resource set: blocks 0x2-0x3 never came", nullptr},
      {"stream 1 missing", {{0, w.block0}, {1, w.block1}, {2, w.streams[0]}}, kModelLodLoaded, 1,
       "Resource set: blocks 0x3 never came", nullptr},
      {"stream 0 refused, stream 1 missing", {{0, w.block0}, {1, w.block1}, {2, cut}}, 0, 1,
       "Resource set: blocks 0x3 never came", "its size is not the sum of its three sizes"},
      {"both streams", {{0, w.block0}, {1, w.block1}, {2, w.streams[0]}, {3, w.streams[1]}}, kModelLodLoaded,
       kModelLodLoaded | 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    overlaywriter::Overlay o = ModelSetOverlay(w, set);
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.clear();
    for (const auto& [id, bytes] : c.entries) entries.push_back({id, bytes});
    const size_t logged = Log().size(), reported = Reports().size();
    frModelSetData* s = LoadOverlay(o, set.name);
    const std::string log = Log().substr(logged), reports = Reports().substr(reported);
    ASSERT_NE(s, nullptr) << reports;
    frModelData* model = FindModel("box");
    ASSERT_NE(model, nullptr) << reports;
    EXPECT_EQ(model->set.Get(), s);
    EXPECT_EQ(model->lods.Get()[0].stream, c.lod0);
    EXPECT_EQ(model->lods.Get()[1].stream, c.lod1);
    size_t notes = 0;
    for (size_t at = log.find("never came"); at != std::string::npos; at = log.find("never came", at + 1)) ++notes;
    EXPECT_EQ(notes, c.note ? 1u : 0u) << log;
    if (c.note) EXPECT_NE(log.find(c.note), std::string::npos) << log;
    if (c.report) {
      EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    } else {
      EXPECT_EQ(reports, "") << "a usable set shows no box";
    }
    Unload();
  }
}

// Block 1 binds the models wherever its entry stands: after a block 0 given
// again (left out) the set loads with its models bound and its stream read.
// Only block 1 says what a stream holds, and block 0 holds the names block
// 1 takes: a stream before block 1, block 1 before block 0, or a set without
// block 1 is given up with a report, and no model of it is found.
TEST_F(ModelSetTest, BlockOneBindsTheModelsWhereverItStandsAndTheSetIsGivenUpWithoutIt) {
  const ModelSet set = SimpleSet();
  const Written w = Write(set);
  const struct {
    std::vector<uint32_t> ids;
    const char* report;  // null: loads
  } cases[] = {
      {{0, 0, 1, 2}, nullptr},
      {{0, 2, 1}, "Model set set: a stream block: it comes before block 1"},
      {{0, 7}, "Model set set: a stream block: it comes before block 1"},
      {{1, 0, 2}, "Model set set: block 1: it comes before block 0"},
      {{0}, "Resource set: given up: it has no main block (block 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    overlaywriter::Overlay o = ModelSetOverlay(w, set);
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    entries.clear();
    for (uint32_t id : c.ids) entries.push_back({id, id == 0 ? w.block0 : id == 1 ? w.block1 : w.streams[0]});
    const size_t before = Reports().size();
    frModelSetData* s = LoadOverlay(o, set.name);
    const std::string reports = Reports().substr(before);
    frModelData* model = FindModel("box");
    if (!c.report) {
      ASSERT_NE(s, nullptr) << reports;
      ASSERT_NE(model, nullptr) << "bound at block 1's entry";
      EXPECT_EQ(model->set.Get(), s);
      EXPECT_EQ(model->lods->stream, kModelLodLoaded) << "the stream read after block 1";
    } else {
      EXPECT_EQ(s, nullptr) << reports;
      EXPECT_EQ(model, nullptr);
      EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    }
    Unload();
  }
}

}  // namespace
