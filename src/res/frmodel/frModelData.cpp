// The model-set loader: block 0 (names and declarations), block 1 (the main
// block, checked whole and then fixed up in place) and the stream blocks
// (a main-memory copy and device buffers), with the two resource types, the
// soft-part format cache and the module's start and stop.
#include "res/frmodel/frModelData.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/fFragment/PackedGeometryBlock.h"
#include "core/fkernel/JobSystem.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "res/frmodel/frModelSkinJob.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/frmodel/frModelDataListener.h"
#include "res/frmodel/frModelHierarchyRemap.h"
#include "res/frmodel/frModelVertexLayout.h"

namespace {

f3dDevice* g_device = nullptr;
bool g_started = false;

// Whether a load record marks block 1 built: only then did the fix-up write
// the header's words, so only then do they name memory of the set's own.
bool BoundIn(const fResLoadRecord* load) { return load && load->Built(1); }

std::map<f3dVertexDeclaration*, frModelSoftFormat*>& frModelSoftFormatCache() {
  static std::map<f3dVertexDeclaration*, frModelSoftFormat*> cache;
  return cache;
}

uint64_t Align(uint64_t p, uint64_t a) { return (p + a - 1) & ~(a - 1); }

template <typename T>
T Load(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// What the check of block 1 found for one model: where each array goes.
struct ModelPlan {
  uint64_t materials, alternatives, lods, draws, parts, softs, capsules, spheres, skeleton, geometry;
  bool hasAlternatives;
};

class frModelSetLoader final : public fResDataLoader {
 public:
  frModelSetLoader(frModelSetData* set, const char* name) : m_set(set) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }
  ~frModelSetLoader() override { FreeBlock0(); }

  bool PrepareRequest(uint32_t size, uint32_t id) override {
    // The set's record must lie whole inside its block before its counts
    // and words are used.
    if (const fResRecordReader reader = Reader(m_set); !reader.Record<frModelSetData>())
      return Fail("the record", reader.Why());
    if (id == 0) {
      FreeBlock0();
      m_block0 = static_cast<uint8_t*>(MemAllocAligned(16, size ? size : 16));
      m_block0Size = size;
      return m_block0 ? true : Fail("block 0", "no memory");
    }
    if (id == 1) {
      m_set->main = nullptr, m_set->streams = nullptr, m_set->models = nullptr;
      auto* main = static_cast<uint8_t*>(MemAllocAligned(16, uint64_t(Prefix()) + (size ? size : 16)));
      if (!main) return Fail("block 1", "no memory");
      std::memset(main, 0, Prefix());
      m_set->main = main;
      m_mainOwned = true;
      m_mainSize = size;
      return true;
    }
    return PrepareStream(size, id - 2);
  }

  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t id) override {
    if (id == 0) return stream.Read(m_block0, size) ? true : Fail("block 0", "its bytes cannot be read");
    if (id == 1) return stream.Read(m_set->main.Get() + Prefix(), size) ? true : Fail("block 1", "its bytes cannot be read");
    frModelStream* s = UsableStream(id - 2);
    if (!s) return stream.Skip(size);
    void* indices = nullptr;
    void* vertices = nullptr;
    if (s->indices && !(indices = s->indices->Lock(0, s->indices->Count(), kF3dLockDiscard))) return StreamLockFailed(s);
    if (s->vertices && !(vertices = s->vertices->Lock(0, s->vertices->Count(), kF3dLockDiscard))) {
      if (s->indices) s->indices->Unlock();
      return StreamLockFailed(s);
    }
    m_locked = s;
    return (ReadSome(stream, s->cpu.Get(), s->cpuBytes) && ReadIndices(stream, indices, s->indexBytes) &&
            ReadSome(stream, vertices, s->vertexBytes))
               ? true
               : Fail("a stream block", "its bytes cannot be read");
  }

  void ReleaseBlock(uint32_t id) override {  // FreeBlock
    if (id == 0) return FreeBlock0();
    if (id == 1) return FreeMain();
    if (frModelStream* s = Stream(id - 2)) FreeStream(*s);
  }

  // The members go to block 1's entry, wherever it stands among the set's.
  int32_t CurrentEntry() override {
    const int32_t entry = m_load ? m_load->EntryOf(1) : -1;
    return entry >= 0 ? entry : 1;
  }
  // Block 1 is the set: without it no model is laid out or bound.
  const char* Missing() override { return Bound() ? nullptr : "it has no main block (block 1)"; }
  // A stream may be missing: the models stand, and the levels of detail
  // drawn from it are skipped.
  const char* Lacks() override {
    if (!Bound()) return nullptr;
    for (uint32_t n = 0; n < m_set->streamCount; ++n)
      if (!HasEntry(n + 2)) m_lacks.Add(n + 2);
    return m_lacks.Text();
  }
  void BuildWithMembers(uint32_t id, fResMember* members, uint32_t count) override {
    if (id == 1) return FixUp(members, count);
    Build(id);
  }
  void Build(uint32_t id) override {
    if (id == 1) return FixUp(nullptr, 0);
    if (id >= 2) FinaliseStream(id - 2);
  }

  void ReleaseEntry(uint32_t id) override {  // UnloadBlock
    if (id == 0) return FreeBlock0();
    if (id == 1) return UnloadMain();
    frModelStream* s = Stream(id - 2);
    if (!s) return;
    FreeStream(*s);
    MarkLods(id - 2, false);
  }

 private:
  bool Fail(const char* where, const char* what) {
    fERROR("frModel", "Model set %s: %s: %s", m_name, where, what);
    return false;
  }
  void FailModel(uint32_t model, const char* field) {
    fERROR("frModel", "Model set %s: model %u: %s does not fit", m_name, model, field);
  }

  static bool ReadSome(fResEntryStream& stream, void* into, uint32_t size) { return !size || stream.Read(into, size); }
  // The index buffer holds the whole 16-bit indices; an odd last byte has no
  // index to go into and is skipped.
  static bool ReadIndices(fResEntryStream& stream, void* into, uint32_t size) {
    const uint32_t whole = size & ~1u;
    return ReadSome(stream, into, whole) && (whole == size || stream.Skip(size - whole));
  }

  // ---- streams ----
  // The record is what the loader that builds and the fresh one that
  // unloads both ask.
  bool Bound() const { return BoundIn(m_load); }
  frModelStream* Stream(uint32_t n) {
    return Bound() && m_set->streams.Get() && n < m_set->streamCount ? &m_set->streams.Get()[n] : nullptr;
  }
  frModelStream* UsableStream(uint32_t n) { return n < m_streamOk.size() && m_streamOk[n] ? Stream(n) : nullptr; }

  bool PrepareStream(uint32_t size, uint32_t n) {
    // Only block 1 says what a stream holds and where its models find it.
    if (!Bound()) return Fail("a stream block", "it comes before block 1");
    if (m_streamOk.size() < m_set->streamCount) m_streamOk.assign(m_set->streamCount, false);
    // A stream the set does not have reads nothing.
    frModelStream* s = Stream(n);
    if (!s) return true;
    if (uint64_t(s->cpuBytes) + s->indexBytes + s->vertexBytes != size) {
      Fail("a stream block", "its size is not the sum of its three sizes");
      return true;
    }
    if (!g_device) {
      Fail("a stream block", "no device");
      return true;
    }
    s->cpu = nullptr, s->indices = nullptr, s->vertices = nullptr;
    if (s->cpuBytes && !(s->cpu = static_cast<uint8_t*>(MemAllocAligned(16, s->cpuBytes))).Get()) return StreamFailed(*s);
    if (s->indexBytes / 2) {
      s->indices = g_device->CreateIndexBuffer(kF3dFormatR16u_In16, s->indexBytes / 2, 64);
      if (!s->indices || !s->indices->CreateDeviceObject()) return StreamFailed(*s);
    }
    if (s->vertexBytes) {
      s->vertices = g_device->CreateVertexBuffer(nullptr, s->vertexBytes, 64);
      if (!s->vertices || !s->vertices->CreateDeviceObject()) return StreamFailed(*s);
    }
    m_streamOk[n] = true;
    return true;
  }
  bool StreamFailed(frModelStream& s) {
    FreeStream(s);
    return false;
  }
  bool StreamLockFailed(frModelStream* s) {
    FreeStream(*s);
    return false;
  }
  void FreeStream(frModelStream& s) {
    if (m_locked == &s) {
      if (s.indices) s.indices->Unlock();
      if (s.vertices) s.vertices->Unlock();
      m_locked = nullptr;
    }
    if (uint8_t* cpu = s.cpu.Get()) MemFree(cpu);
    if (f3dIndexBuffer* b = s.indices.Get()) b->Release();
    if (f3dVertexBuffer* b = s.vertices.Get()) b->Release();
    s.cpu = nullptr, s.indices = nullptr, s.vertices = nullptr;
    const uint32_t n = uint32_t(&s - m_set->streams.Get());
    if (n < m_streamOk.size()) m_streamOk[n] = false;
  }
  void MarkLods(uint32_t n, bool loaded) {
    frModelData* models = m_set->models.Get();
    if (!models) return;
    for (uint32_t m = 0; m < m_set->modelCount; ++m) {
      frModelLod* lods = models[m].lods.Get();
      for (uint32_t l = 0; lods && l < models[m].lodCount; ++l)
        if ((lods[l].stream & 0x7FFF) == n)
          lods[l].stream = uint16_t(loaded ? lods[l].stream | kModelLodLoaded : lods[l].stream & ~kModelLodLoaded);
    }
  }
  // The fewest palette matrices a part is skinned with: the smallest non-zero
  // bone count of its LODs (a LOD without bones skins nothing); 0 for none.
  static uint32_t SkinBoneLimit(const frModelData& model, const frModelPart& part) {
    uint32_t limit = 0;
    const frModelLod* lods = model.lodCount ? model.lods.Get() : nullptr;
    for (uint32_t l = 0; lods && l < model.lodCount && l < 16; ++l)
      if ((part.lodMask >> l) & 1 && lods[l].boneCount && (!limit || lods[l].boneCount < limit)) limit = lods[l].boneCount;
    return limit;
  }
  // The parts' fields that point into the stream, against its sizes.
  const char* CheckPartsOf(uint32_t n, uint32_t* model) {
    const frModelStream& s = *Stream(n);
    // The stream's CPU bytes are the loader's own copy; the index and vertex
    // bytes went to device buffers, so their spans bound offsets only.
    const fResSpan cpu{s.cpu.Get(), s.cpuBytes}, indices{nullptr, s.indexBytes & ~1u}, vertices{nullptr, s.vertexBytes};
    frModelData* models = m_set->models.Get();
    for (uint32_t m = 0; m < m_set->modelCount; ++m) {
      *model = m;
      frModelPart* parts = models[m].partCount ? models[m].parts.Get() : nullptr;
      for (uint32_t i = 0; parts && i < models[m].partCount; ++i) {
        const frModelPart& p = parts[i];
        if (p.stream.Get() != &s) continue;
        if (!indices.Holds(p.indexOffset, 2ull * p.indexCount)) return "a part's indices";
        const frModelVertexLayout* layout = p.layout.Get();
        const uint64_t stride = layout ? layout->mainStride : 0;
        if (!vertices.Holds(p.vertexOffset, stride * p.vertexCount)) return "a part's vertices";
        if (p.Mode() >= 2 && layout && !vertices.Holds(p.skinVertexOffset, uint64_t(layout->storedStride) * p.vertexCount))
          return "a part's skinning vertices";
        if (p.batchCount) {
          fResSpan batches;
          if (!cpu.Sub(p.batchTable, 8ull * p.batchCount, 1, &batches)) return "a part's batch table";
          const bool strips = p.flags & 0x20;
          const uint64_t limit = strips ? p.indexCount : p.indexCount / 3;
          uint64_t previous = 0;
          for (uint32_t b = 0; b < p.batchCount; ++b) {
            const auto batch = Load<frModelBatch>(static_cast<const uint8_t*>(batches.Element(b, 8)));
            if (batch.end < previous || batch.end > limit) return "a part's batch ends";
            previous = batch.end;
            if (p.boneTable != kModelNoBoneTable && !cpu.Holds(uint64_t(p.boneTable) + batch.boneBase, 1))
              return "a batch's bone base";
          }
        }
        if (p.boneTable != kModelNoBoneTable && !cpu.Holds(p.boneTable, 1)) return "a part's bone table";
        if (const char* skin = frModelCheckSkinnedPart(p, s.cpu.Get(), s.cpuBytes, SkinBoneLimit(models[m], p)))
          return skin;
      }
    }
    return nullptr;
  }
  void FinaliseStream(uint32_t n) {
    frModelStream* s = UsableStream(n);
    if (!s) return;
    if (m_locked == s) {
      if (s->indices) s->indices->Unlock(), s->indices->PreLoad();
      if (s->vertices) s->vertices->Unlock(), s->vertices->PreLoad();
      m_locked = nullptr;
    }
    uint32_t model = 0;
    if (const char* field = CheckPartsOf(n, &model)) {
      FailModel(model, field);
      FreeStream(*s);
      return;
    }
    MarkLods(n, true);
  }

  // ---- block 0 ----
  void FreeBlock0() {
    if (m_block0) MemFree(m_block0);
    m_block0 = nullptr;
    m_block0Size = 0;
  }
  // Where each name and declaration record starts in block 0; false when
  // the block does not hold them.
  bool ParseBlock0(std::vector<uint32_t>& names, std::vector<uint32_t>& declarations) {
    const uint32_t nameCount = m_set->nameCount;
    if (!m_block0 && (nameCount || m_set->declarationCount)) return false;
    // Every read goes through a span over the loader's own copy of the block.
    const fResSpan block{m_block0, m_block0Size};
    fResSpan hashes;
    if (!block.Sub(0, nameCount, 4, &hashes)) return false;
    uint64_t p = hashes.size;
    fNameTable* table = SharedNameTable();
    for (uint32_t i = 0; i < nameCount; ++i) {
      const char* text = block.NameAt(p);
      if (!text) return false;
      const auto* hash = static_cast<const uint8_t*>(hashes.Element(i, 4));
      if (!table || *text == 0 || table->Hash(text) != Load<uint32_t>(hash)) return false;
      names.push_back(uint32_t(p));
      p += std::strlen(text) + 1;
    }
    p = Align(p, 2);
    for (uint32_t d = 0; d < m_set->declarationCount; ++d) {
      if (!block.Holds(p, 2)) return false;
      const uint16_t elements = Load<uint16_t>(block.data + p);
      // Any count is the device's to make or refuse (then null), an empty
      // declaration and one longer than the device can keep included.
      fResSpan list;
      if (!block.Sub(p + 2, 4ull * elements, 1, &list)) return false;
      for (uint32_t e = 0; e < elements; ++e) {
        const auto* at = static_cast<const uint8_t*>(list.Element(e, 4));
        if (Load<uint16_t>(at) >= nameCount || at[3] >= kF3dFormatCount || f3dFormatBytes(at[3]) == 0) return false;
      }
      declarations.push_back(uint32_t(p));
      p += 2 + 4ull * elements;
    }
    return true;
  }

  // ---- block 1 ----
  // The prefix follows from the header's counts, so a fresh object (the
  // resource system unloads through one) finds the file bytes too.
  uint32_t Prefix() const { return uint32_t(Align(2ull * m_set->nameCount + 4ull * m_set->declarationCount, 16)); }
  uint8_t* Base() const { return m_set->main.Get() + Prefix(); }
  frModelData* Model(uint32_t i) const {
    return reinterpret_cast<frModelData*>(Base() + 32ull * m_set->streamCount + 104ull * i);
  }

  // The skeleton's arrays from `at` (16-aligned): false when they do not fit
  // or name outside the set; with `write` the words are written and the
  // names become handles.
  bool LaySkeleton(uint64_t at, uint64_t* end, bool write) {
    uint8_t* base = Base();
    const uint64_t n = m_mainSize;
    // The checks read through spans over the loader's own copy of block 1.
    const fResSpan main{base, n};
    if (!main.Holds(at, 72)) return false;
    auto* h = reinterpret_cast<frAnimHierarchyData*>(base + at);
    const uint64_t bones = h->boneCount, groups = h->GroupCount(), keys = h->floatTrackCount, flags = h->visibilityCount;
    if (bones > 255) return false;
    const uint64_t bitset = 4 * ((bones + 31) / 32);
    struct Field {
      uint64_t bytes, alignment;
    };
    const Field fields[13] = {{2 * bones, 1},  {2 * groups, 1}, {2 * keys, 1}, {2 * flags, 1},  {64 * bones, 16},
                              {32 * bones, 16}, {bones, 1},     {4 * groups, 2}, {bones, 1},    {bitset, 4},
                              {2 * bones, 2},  {bitset, 4},    {8, 4}};
    auto* words = reinterpret_cast<fPtr32<uint8_t>*>(base + at + 12);
    uint64_t p = Align(at + 72, 16);
    uint64_t placed[15] = {};
    fResSpan spans[13];
    for (uint32_t f = 0; f < 13; ++f) {
      if (!words[f].Word()) continue;
      p = Align(p, fields[f].alignment);
      if (!main.Sub(p, fields[f].bytes, 1, &spans[f])) return false;
      placed[f] = p;
      p += fields[f].bytes;
      if (f == 12) {  // the table: its count, then the records
        const uint32_t count = Load<uint32_t>(spans[f].data);
        fResSpan records;
        if (!main.Sub(p, 36ull * count, 1, &records)) return false;
        p += records.size;
        for (uint32_t r = 0; r < count; ++r)
          if (Load<uint16_t>(static_cast<const uint8_t*>(records.Element(r, 36))) >= m_set->nameCount) return false;
      }
    }
    // Name indices and group ranges, before anything is written.
    const uint64_t counts[4] = {bones, groups, keys, flags};
    for (uint32_t f = 0; f < 4; ++f)
      for (uint64_t i = 0; placed[f] && i < counts[f]; ++i)
        if (Load<uint16_t>(static_cast<const uint8_t*>(spans[f].Element(i, 2))) >= m_set->nameCount) return false;
    for (uint64_t g = 0; placed[7] && g < groups; ++g) {
      const auto range = Load<frAnimMemberRange>(static_cast<const uint8_t*>(spans[7].Element(g, 4)));
      if (range.start > range.end || range.end > keys) return false;
    }
    if (words[13].Word()) {
      p = Align(p, 16);
      placed[13] = p;
      auto* block = reinterpret_cast<PackedGeometryBlock*>(base + p);
      if (!write) {
        if (!main.Holds(p, sizeof(PackedGeometryBlock)) || !PackedGeometryBlock::Relocate(block, n - p)) return false;
      }
      p += block->totalSize;
    }
    if (p - at > 0xFFFF) return false;
    *end = p;
    if (!write) return true;
    for (uint32_t f = 0; f < 14; ++f)
      if (words[f].Word()) words[f] = base + placed[f];
    if (placed[12]) reinterpret_cast<frAnimHierarchyTable*>(base + placed[12])->items = base + placed[12] + 8;
    h->unread10 = uint16_t(p - at);
    h->remaps = nullptr;
    const fName* handles = m_set->Names();
    for (uint32_t f = 0; f < 4; ++f)
      for (uint64_t i = 0; placed[f] && i < counts[f]; ++i) {
        auto* name = reinterpret_cast<uint16_t*>(base + placed[f] + 2 * i);
        *name = handles[*name];
      }
    if (placed[12])
      for (uint32_t r = 0, count = Load<uint32_t>(base + placed[12]); r < count; ++r) {
        auto* name = reinterpret_cast<uint16_t*>(base + placed[12] + 8 + 36ull * r);
        *name = handles[*name];
      }
    return true;
  }

  // Checks model m's record and variable data from `p`; plans where its
  // arrays go and advances p. The field that fails, or null.
  const char* PlanModel(uint32_t m, uint64_t& p, ModelPlan& plan) {
    const uint64_t n = m_mainSize;
    uint8_t* base = Base();
    const frModelData& d = *Model(m);
    const uint64_t mc = d.materialCount, lc = d.lodCount, dc = d.drawEntryCount, pc = d.partCount, sc = d.softPartCount;
    // Every check reads through spans over the loader's own copy of block 1.
    const fResSpan main{base, n};
    plan = {};
    p = Align(p, 2);
    fResSpan slots;
    if (!main.Sub(p, 4 * mc, 1, &slots)) return "material slots";
    plan.materials = p;
    p += slots.size;
    const uint8_t last = mc ? static_cast<const uint8_t*>(slots.Element(mc - 1, 4))[3] & 0x7F : 0;
    // Without a table (the last end 0) the other ends name nothing: the
    // fix-up clears them; with one, each end must lie inside it.
    for (uint64_t i = 0; i < mc; ++i) {
      const auto slot = Load<frModelMaterialSlot>(static_cast<const uint8_t*>(slots.Element(i, 4)));
      if (slot.name >= m_set->nameCount) return "a material slot's name";
      if (last && (slot.alternativesEnd & 0x7F) > last) return "a material slot's alternatives end";
    }
    if (last) {
      plan.hasAlternatives = true;
      fResSpan alternatives;
      if (!main.Sub(p, last, 1, &alternatives)) return "material alternatives";
      plan.alternatives = p;
      p += last;
      for (uint32_t i = 0; i < last; ++i)
        if (alternatives.data[i] >= mc) return "a material alternative";
    }
    p = Align(p, 4);
    fResSpan lods, draws;
    plan.lods = p;
    plan.draws = p + 16 * lc;
    if (!main.Sub(plan.lods, 16 * lc, 1, &lods) || !main.Sub(plan.draws, 4 * dc, 1, &draws))
      return "LOD records and draw entries";
    p = plan.draws + draws.size;
    if (pc) plan.parts = p = Align(p, 4), p += 64 * pc;
    if (sc) plan.softs = p = Align(p, 4), p += 104 * sc;
    plan.capsules = p = Align(p, 4);
    p += 36ull * d.capsuleCount;
    plan.spheres = p = Align(p, 4);
    p += 20ull * d.sphereCount;
    fResSpan parts, softs;
    if (!main.Sub(plan.parts, 64 * pc, 1, &parts) || !main.Sub(plan.softs, 104 * sc, 1, &softs) ||
        !main.Holds(plan.capsules, 36ull * d.capsuleCount) || !main.Holds(plan.spheres, 20ull * d.sphereCount))
      return "parts, soft parts, capsules and spheres";
    for (uint64_t i = 0; i < pc; ++i) {
      const auto& part = *static_cast<const frModelPart*>(parts.Element(i, 64));
      if (part.stream.Word() >= m_set->streamCount) return "a part's stream";
      if (part.layout.Word() >= m_set->declarationCount) return "a part's declaration";
      if (part.Tangents() == 3) return "a part's tangent count";
    }
    for (uint64_t i = 0; i < sc; ++i) {
      const auto& soft = *static_cast<const frModelSoftPart*>(softs.Element(i, 104));
      if (soft.stream.Word() >= m_set->streamCount) return "a soft part's stream";
      if (soft.format.Word() >= m_set->declarationCount) return "a soft part's declaration";
    }
    const uint32_t skeletonWord = d.skeleton.Word();
    uint32_t boneCount = 0;
    if (skeletonWord) {
      plan.skeleton = p = Align(p, 16);
      if (!LaySkeleton(p, &p, false)) return "the skeleton";
      boneCount = reinterpret_cast<const frAnimHierarchyData*>(base + plan.skeleton)->boneCount;
    }
    for (uint64_t l = 0; l < lc; ++l) {
      const auto lod = Load<frModelLod>(static_cast<const uint8_t*>(lods.Element(l, 16)));
      if ((lod.stream & 0x7FFF) >= m_set->streamCount) return "a LOD's stream";
      if (lod.partFirst > lod.partEnd || lod.partEnd > dc || lod.softFirst > lod.softEnd || lod.softEnd > dc)
        return "a LOD's draw-entry range";
      if (lod.boneCount > boneCount) return "a LOD's bone count";
      for (uint32_t e = lod.partFirst; e < lod.partEnd; ++e) {
        const auto entry = Load<frModelDrawEntry>(static_cast<const uint8_t*>(draws.Element(e, 4)));
        if (entry.materialSlot >= mc || entry.part >= pc) return "a draw entry";
      }
      for (uint32_t e = lod.softFirst; e < lod.softEnd; ++e) {
        const auto entry = Load<frModelDrawEntry>(static_cast<const uint8_t*>(draws.Element(e, 4)));
        if (entry.materialSlot >= mc || entry.part >= sc) return "a soft draw entry";
      }
    }
    if (d.geometry.Word()) {
      plan.geometry = p = Align(p, 16);
      auto* block = reinterpret_cast<PackedGeometryBlock*>(base + p);
      if (!main.Holds(p, sizeof(PackedGeometryBlock))) return "the packed geometry";
      uint8_t* end = PackedGeometryBlock::Relocate(block, n - p);
      if (!end) return "the packed geometry";
      p = uint64_t(end - base);
    }
    return nullptr;
  }

  void WriteModel(uint32_t m, const ModelPlan& plan, fResMember* members, uint32_t memberCount) {
    uint8_t* base = Base();
    frModelData& d = *Model(m);
    d.set = m_set;
    if (m < memberCount) {
      fResBindSymbolData(members[m], uintptr_t(&d));
      d.symbolWord = HashDjb2(members[m].name);
    }
    const fName* names = m_set->Names();
    auto* slots = reinterpret_cast<frModelMaterialSlot*>(base + plan.materials);
    d.materials = slots;
    for (uint32_t i = 0; i < d.materialCount; ++i) {
      slots[i].name = names[slots[i].name];
      if (!plan.hasAlternatives) slots[i].alternativesEnd &= 0x80;
    }
    if (plan.hasAlternatives) d.alternatives = base + plan.alternatives;
    d.lods = d.lodCount ? reinterpret_cast<frModelLod*>(base + plan.lods) : nullptr;
    for (uint32_t l = 0; l < d.lodCount; ++l) d.lods.Get()[l].stream &= 0x7FFF;
    d.drawEntries = d.drawEntryCount ? reinterpret_cast<frModelDrawEntry*>(base + plan.draws) : nullptr;
    frModelStream* streams = m_set->streams.Get();
    if (d.partCount) {
      d.parts = reinterpret_cast<frModelPart*>(base + plan.parts);
      for (uint32_t i = 0; i < d.partCount; ++i) {
        frModelPart& part = d.parts.Get()[i];
        f3dVertexDeclaration* declaration = m_set->Declaration(part.layout.Word());
        part.stream = &streams[part.stream.Word()];
        part.layout = frModelFindVertexLayout(g_device, part.flags & 0x1F, declaration);
      }
    }
    if (d.softPartCount) {
      d.softParts = reinterpret_cast<frModelSoftPart*>(base + plan.softs);
      for (uint32_t i = 0; i < d.softPartCount; ++i) {
        frModelSoftPart& soft = d.softParts.Get()[i];
        soft.format = frModelFindSoftFormat(m_set->Declaration(soft.format.Word()));
        soft.stream = &streams[soft.stream.Word()];
      }
    }
    d.capsules = d.capsuleCount ? base + plan.capsules : nullptr;
    d.spheres = d.sphereCount ? base + plan.spheres : nullptr;
    if (d.skeleton.Word()) {
      uint64_t end;
      LaySkeleton(plan.skeleton, &end, true);
      d.skeleton = reinterpret_cast<frAnimHierarchyData*>(base + plan.skeleton);
    }
    if (d.geometry.Word()) d.geometry = reinterpret_cast<PackedGeometryBlock*>(base + plan.geometry);
  }

  // A block 1 that does not fit its counts is undone here; the set is then
  // given up, and block 0 with it.
  void FixUp(fResMember* members, uint32_t memberCount) {
    if (!m_set->main.Get()) {
      Fail("block 1", "was not read");
      FreeBlock0();
      return BuildFails();
    }
    std::vector<uint32_t> nameAt, declarationAt;
    const char* failed = nullptr;
    if (!m_block0 && (m_set->nameCount || m_set->declarationCount)) {
      Fail("block 1", "it comes before block 0, which holds its names and declarations");
      failed = "";
    } else if (!ParseBlock0(nameAt, declarationAt)) {
      failed = "block 0";
    }
    const uint64_t records = 32ull * m_set->streamCount + 104ull * m_set->modelCount;
    if (!failed && !fResSpan{Base(), m_mainSize}.Holds(0, records)) failed = "the stream and model records";
    std::vector<ModelPlan> plans(failed ? 0 : m_set->modelCount);
    uint64_t p = records;
    for (uint32_t m = 0; !failed && m < m_set->modelCount; ++m)
      if (const char* field = PlanModel(m, p, plans[m])) {
        FailModel(m, field);
        failed = "";
      }
    if (failed) {
      if (*failed) Fail(failed, "does not fit the set's counts");
      FreeMain();
      FreeBlock0();
      return BuildFails();
    }
    // Checked: from here every index names something of the set.
    fNameTable* table = SharedNameTable();
    fName* handles = m_set->Names();
    for (uint32_t i = 0; i < m_set->nameCount; ++i) {
      const char* text = reinterpret_cast<const char*>(m_block0 + nameAt[i]);
      handles[i] = table->Intern(text, Load<uint32_t>(m_block0 + 4ull * i), false);
    }
    for (uint32_t d = 0; d < m_set->declarationCount; ++d) {
      const uint8_t* at = m_block0 + declarationAt[d];
      const uint16_t count = Load<uint16_t>(at);
      std::vector<f3dVertexElement> elements(count);
      int32_t stride = 0;
      for (uint32_t e = 0; e < count; ++e) {
        const uint8_t* element = at + 2 + 4 * e;
        elements[e] = {element[3], table->GetText(handles[Load<uint16_t>(element)]), element[2]};
        stride += int32_t(f3dFormatBytes(element[3]));
      }
      m_set->SetDeclaration(d, g_device ? g_device->GetVertexDeclaration(elements.data(), count, 1, stride) : nullptr);
    }
    FreeBlock0();
    m_set->streams = reinterpret_cast<frModelStream*>(Base());
    for (uint32_t s = 0; s < m_set->streamCount; ++s) {
      frModelStream& stream = m_set->streams.Get()[s];
      stream.cpu = nullptr, stream.indices = nullptr, stream.vertices = nullptr;
    }
    m_set->models = m_set->modelCount ? Model(0) : nullptr;
    for (uint32_t m = 0; m < m_set->modelCount; ++m) WriteModel(m, plans[m], members, memberCount);
  }

  void FreeMain() {
    if (m_mainOwned || Bound())
      if (uint8_t* main = m_set->main.Get()) MemFree(main);
    m_set->main = nullptr, m_set->streams = nullptr, m_set->models = nullptr;
    m_mainOwned = false;
  }
  void UnloadMain() {
    if (Bound()) {
      for (uint32_t m = 0; m < m_set->modelCount; ++m)
        if (frAnimHierarchyData* skeleton = Model(m)->skeleton.Get()) NotifyModelDataReleased(skeleton);
      for (uint32_t d = 0; d < m_set->declarationCount; ++d)
        if (f3dVertexDeclaration* declaration = m_set->Declaration(d)) {
          m_set->SetDeclaration(d, nullptr);
          declaration->Release();
        }
      fName* names = m_set->Names();
      fNameTable* table = SharedNameTable();
      for (uint32_t i = 0; i < m_set->nameCount; ++i) {
        if (names[i] && table) table->Release(names[i]);
        names[i] = 0;
      }
    }
    FreeMain();
  }

  frModelSetData* m_set;
  uint8_t* m_block0 = nullptr;
  uint32_t m_block0Size = 0;
  uint32_t m_mainSize = 0;
  bool m_mainOwned = false;  // this object allocated the main block
  std::vector<bool> m_streamOk;
  fResBlockList m_lacks;
  frModelStream* m_locked = nullptr;
  char m_name[64];
};

class ModelSetType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(frModelSetData)); }
  bool BindsMembersOf(const fResType& type) const override { return &type == fResKitTypeGet(kResTypeModel2); }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    return data ? new (std::nothrow) frModelSetLoader(static_cast<frModelSetData*>(data), name) : nullptr;
  }
  void* CreateResourceObject(void* data) override { return CreateResourceObjectInContext(nullptr, data); }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    out = {};
    const auto* set = static_cast<const frModelSetData*>(data);
    // Only a set that loaded has words this module wrote.
    if (!set || !BoundIn(fResLoadOf(this, set))) return true;
    out.second = uint32_t(MemSize(set->main.Get()) + 24);
    for (uint32_t s = 0; set->streams.Get() && s < set->streamCount; ++s) {
      const frModelStream& stream = set->streams.Get()[s];
      if (!stream.cpu.Get()) continue;
      out.second += uint32_t(MemSize(stream.cpu.Get()));
      if (stream.indices.Get()) out.first += stream.indices->ByteSize();
      if (stream.vertices.Get()) out.first += stream.vertices->ByteSize();
    }
    return true;
  }
};

// A model is a symbol inside its set: no object of its own.
class ModelType final : public fResType {
 public:
  using fResType::fResType;
  void* CreateResourceObjectInContext(const char*, void*) override { return nullptr; }
  void* CreateResourceObject(void*) override { return nullptr; }
  bool GetMemoryUsage(fResMemoryUsage& out, void*) override {
    out = {};
    return true;
  }
};

fResType* MakeModelType(const fResTypeDescriptor& d) {
  return new (std::nothrow) ModelType(d.tag, d.name, d.version, d.extension);
}
fResType* MakeModelSetType(const fResTypeDescriptor& d) {
  return new (std::nothrow) ModelSetType(d.tag, d.name, d.version, d.extension);
}

}  // namespace

void frModelInit(f3dDevice* device) {
  if (g_started) return;
  g_started = true;
  fResKitTypeStart(kResTypeModel2, &MakeModelType);
  fResKitTypeStart(kResTypeModelSet2, &MakeModelSetType);
  g_device = device;
  JobSystemModuleStart();
}

void frModelShutdown() {
  if (!g_started) return;
  g_started = false;
  JobSystemModuleStop();
  frModelClearVertexLayouts();
  for (auto& [declaration, format] : frModelSoftFormatCache()) {
    if (format->declaration) format->declaration->Release();
    delete format;
  }
  frModelSoftFormatCache().clear();
  fResKitTypeStop(kResTypeModelSet2);
  fResKitTypeStop(kResTypeModel2);
  g_device = nullptr;
}

f3dDevice* frModelDevice() { return g_device; }

bool frModelSetLoaded(const frModelSetData* set) {
  return BoundIn(fResLoadOf(fResKitTypeGet(kResTypeModelSet2), set));
}

frModelSoftFormat* frModelFindSoftFormat(f3dVertexDeclaration* declaration) {
  auto& cache = frModelSoftFormatCache();
  if (auto it = cache.find(declaration); it != cache.end()) return it->second;
  auto* format = new (std::nothrow) frModelSoftFormat{declaration, uint32_t(cache.size())};
  if (!format) return nullptr;
  if (declaration) declaration->AddRef();
  cache.emplace(declaration, format);
  return format;
}

uint32_t frModelSoftFormatCount() { return uint32_t(frModelSoftFormatCache().size()); }

void NotifyModelDataReleased(frAnimHierarchyData* skeleton) {
  frModelNotifyHierarchyReleased(skeleton);
  frModelFreeHierarchyRemaps(skeleton);
}
