// The FragmentMaterial type and the layer's material instances, over a real
// render layer whose effect archive the test writes: names and sections of a
// loaded block, the per-pass effect table through the pass aliases, clones
// with the material's values interned, the fallbacks, instances and bindings
// shared through the caches, and damaged blocks refused with a report.
#include "core/fFragment/FragmentMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResType.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "effects/GlobalInclude.fxb.h"
#include "effects/material_plain.fxb.h"
#include "effects/material_stone.fxb.h"
#include "effects/material_stone_hptp.fxb.h"
#include "fragment_fixture.h"
#include "render_resource_fixture.h"
#include "tests/support/HandLaid.h"
#include "tools/effecttool/EffectCompiler.h"

using namespace fragmentwriter;

namespace {

std::vector<uint8_t> Blob(const uint8_t* data, uint32_t size) { return {data, data + size}; }

Material Stone(const std::string& name, const std::string& materialName) {
  Material m;
  m.name = name;
  m.effect = "Stone";
  m.materialName = materialName;
  m.textures = {{"t_detail", kMaterialTextureFromTable, 0}};
  m.parameters = {{"c_tint", kMaterialFloat4, Floats({0.5f, 0.25f, 0.125f, 1})},
                  {"pRenderLayer", kMaterialInt, Int(kBucketAlphaSort)}};
  m.table = {0};
  return m;
}
Material Plain(const std::string& name, const std::string& materialName) {
  Material m;
  m.name = name;
  m.effect = "Plain";
  m.materialName = materialName;
  return m;
}

class Materials : public RenderResourceTest {
 protected:
  void SetUp() override {
    RenderResourceTest::SetUp();
    const auto arc = WriteEffectArchive(
        {}, {{"GlobalInclude", Blob(kEffect_GlobalInclude, kEffect_GlobalIncludeSize)},
             {"Stone", Blob(kEffect_material_stone, kEffect_material_stoneSize)},
             {"StoneHPTP", Blob(kEffect_material_stone_hptp, kEffect_material_stone_hptpSize)},
             {"Plain", Blob(kEffect_material_plain, kEffect_material_plainSize)},
             {"Broken", {}}});
    std::ofstream(m_host / "Effects.arc", std::ios::binary)
        .write(reinterpret_cast<const char*>(arc.data()), std::streamsize(arc.size()));
    std::string path = "C:" + (m_host / "Effects.arc").string();
    for (char& c : path) c = c == '/' ? '\\' : c;
    layer = new fFragmentRenderLayer(&observer, device, context, "EffectsBinary\\", path.c_str(), 0, 4, 0);
    ASSERT_TRUE(RegisterFragmentMaterialType(layer));
    stage = new RecordingStage(layer, log, "s");
  }
  void TearDown() override {
    handles.clear();
    for (fResOverlay* o : overlays) Unload(o);
    delete stage;
    UnregisterFragmentMaterialType();
    delete layer;
    if (heldPastLayer) {
      // The layer's caches dropped its bindings and let it go.
      for (uint32_t p = 0; p < kFragmentMaxPasses; ++p) EXPECT_EQ(heldPastLayer->Binding(p), nullptr);
      heldPastLayer->Release();
    }
    RenderResourceTest::TearDown();
  }
  // Loads the resources as one overlay; the textures are "rock" and whatever else is given.
  fResOverlay* LoadSet(const std::vector<Material>& materials, std::vector<Texture> textures = {}) {
    Texture rock{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}};
    textures.insert(textures.begin(), rock);
    static int count = 0;
    fResOverlay* o = Load(RenderOverlay(textures, materials), "set" + std::to_string(++count));
    overlays.push_back(o);
    return o;
  }
  fResHandle& Handle(const std::string& name, fResOverlay* o) {
    handles.push_back(std::make_unique<fResHandle>((name + ":fgm").c_str(), o));
    return *handles.back();
  }
  FragmentMaterialData* Data(const std::string& name, fResOverlay* o) {
    return static_cast<FragmentMaterialData*>(Handle(name, o).Data());
  }
  static fName Id(const char* name) {
    fNameTable* t = SharedNameTable();
    return t->Find(name, t->Hash(name));
  }
  f3dxEffect* Archive(const char* name) { return layer->FindEffect(Id(name)); }
  static uint8_t* Slot(f3dxEffect* e, const char* name) {
    return EffectParameterData(e, EffectFindParameter(e, nullptr, name, false));
  }
  static void* ObjectIn(f3dxEffect* e, const char* name) {
    uint32_t w;
    std::memcpy(&w, Slot(e, name), 4);
    return fAddressOf(w);
  }

  FrameLog log;
  RecordingObserver observer{log};
  fFragmentRenderLayer* layer = nullptr;
  RecordingStage* stage = nullptr;
  std::vector<fResOverlay*> overlays;
  std::vector<std::unique_ptr<fResHandle>> handles;
  fFragmentMaterialInstance* heldPastLayer = nullptr;  // released after the layer is gone
};

TEST_F(Materials, TheNamesSectionStartsWithTheEffectAndMaterialNames) {
  fResOverlay* o = LoadSet({Stone("stone", "StoneMat")});
  FragmentMaterialData* d = Data("stone", o);
  ASSERT_NE(d, nullptr) << Reports();
  fNameTable* names = SharedNameTable();
  EXPECT_STREQ(names->GetText(d->effectName), "Stone");
  EXPECT_STREQ(names->GetText(d->materialName), "StoneMat");
  ASSERT_NE(d->textures.Get(), nullptr);
  EXPECT_STREQ(names->GetText(uint16_t(d->textures.Load(0).name)), "t_detail");
  EXPECT_STREQ(names->GetText(uint16_t(d->parameters.Load(1).name)), "pRenderLayer");
  EXPECT_NE(d->values.Get(), nullptr);
  EXPECT_EQ(d->passTable.Get(), nullptr);  // built at first use
  fResMemoryUsage usage;
  ASSERT_TRUE(FragmentMaterialType()->GetMemoryUsage(usage, d));
  EXPECT_EQ(usage.second, 40 + MemSize(d->block.Get()));
  EXPECT_GE(MemSize(d->block.Get()), d->blockSize);
  FragmentMaterial::GetPassTechnique(d, 0);
  ASSERT_TRUE(FragmentMaterialType()->GetMemoryUsage(usage, d));
  EXPECT_GT(usage.second, 40 + MemSize(d->block.Get()));  // and the effect table now
}

TEST_F(Materials, PassTechniquesFollowThePassAliases) {
  fResOverlay* o = LoadSet({Stone("stone", "StoneMat")});
  FragmentMaterialData* d = Data("stone", o);
  ASSERT_NE(d, nullptr) << Reports();
  ASSERT_NE(FragmentMaterial::GetPassTechnique(d, 0), nullptr);
  FragmentMaterialPassEntry* table = d->passTable.Get();
  EXPECT_EQ(table[0].pass, Archive("Stone"));
  // "StoneHPT" is not in the archive; "StoneHPTP" is.
  EXPECT_EQ(table[1].pass, Archive("StoneHPTP"));
  ASSERT_NE(table[1].material, nullptr);
  EXPECT_EQ(table[1].material->Shared(), Archive("StoneHPTP")->Shared());
  // No "StoneDW" and the rest: the material is not drawn in the other passes.
  for (uint32_t p = 2; p < layer->PassCount(); ++p) EXPECT_EQ(FragmentMaterial::GetPassTechnique(d, p), nullptr) << p;
}

TEST_F(Materials, ClonesCarryTheMaterialsValuesAndEqualMaterialsShareOne) {
  Material grey = Stone("grey", "GreyMat");
  grey.table = {-1};
  fResOverlay* o = LoadSet({Stone("stone", "StoneMat"), Stone("stone2", "Other"), grey});
  FragmentMaterialData* a = Data("stone", o);
  FragmentMaterialData* b = Data("stone2", o);
  FragmentMaterialData* g = Data("grey", o);
  ASSERT_TRUE(a && b && g) << Reports();
  f3dxEffect* ea = FragmentMaterial::GetPassTechnique(a, 0);
  f3dxEffect* eb = FragmentMaterial::GetPassTechnique(b, 0);
  ASSERT_NE(ea, nullptr);
  EXPECT_NE(ea, Archive("Stone"));
  EXPECT_TRUE(ea->Interned());
  EXPECT_EQ(ea, eb);
  float tint[4];
  std::memcpy(tint, Slot(ea, "c_tint"), 16);
  EXPECT_EQ(tint[2], 0.125f);
  auto* rock = static_cast<fTextureResource*>(fResHandle("rock:tex", o).Data());
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(ObjectIn(ea, "t_detail"), rock->texture.Get());
  // An empty table slot takes the grey colour texture.
  f3dxEffect* eg = FragmentMaterial::GetPassTechnique(g, 0);
  ASSERT_NE(eg, nullptr);
  auto* greyTexture = static_cast<f3dTexture*>(ObjectIn(eg, "t_detail"));
  ASSERT_EQ(greyTexture, FragmentMaterial::GetColourTexture(kMaterialEmptySlotColour));
  f3dSurface* s = greyTexture->GetSurface(0, 0);
  f3dLockResult lock = s->Lock(nullptr, 0);
  uint32_t texel;
  std::memcpy(&texel, lock.data, 4);
  s->Unlock();
  s->Release();
  EXPECT_EQ(texel, 0xff141414u);
}

// A data block laid down field by field from the layout, not by the material
// writer, with its values and names in another order than the writer's and
// two bytes closing the values section, so that the entries lie at 2 mod 4
// (the header's offsets give them no alignment): it builds the same pass
// instance as the writer's block of the same material.
TEST_F(Materials, ADataBlockLaidOutByHandBuildsTheSameInstanceAsTheWritersBlock) {
  HandLaid b;
  b.U32(16).U32(38).U32(50).U32(74);  // offsets of the values, texture entries, parameter entries, names
  b.U32(kBucketAlphaSort);            // 16 values: +0 the bucket
  b.F32(0.5f).F32(0.25f).F32(0.125f).F32(1);  // +4 the tint
  b.U16(0xEEEE);                      // +20 not read
  b.U32(27).U32(8).U32(0);            // 38 texture entry: "t_detail", from the table, slot 0
  b.U32(36).U32(3).U32(4);            // 50 parameter entry: "c_tint", four floats at +4
  b.U32(14).U32(5).U32(0);            // 62 parameter entry: "pRenderLayer", an integer at +0
  b.Text("Stone").Text("HandMat").Text("pRenderLayer").Text("t_detail").Text("c_tint");  // 74 at 0, 6, 14, 27, 36
  const Material hand = Stone("hand", "unused");  // the record: one texture entry, two parameter entries, table {0}
  fResOverlay* o = Load(RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {hand, Stone("stone", "StoneMat")},
                                      {b.Data()}),
                        "hand");
  overlays.push_back(o);
  FragmentMaterialData* d = Data("hand", o);
  ASSERT_NE(d, nullptr) << Reports();
  fNameTable* names = SharedNameTable();
  EXPECT_STREQ(names->GetText(d->effectName), "Stone");
  EXPECT_STREQ(names->GetText(d->materialName), "HandMat");
  EXPECT_STREQ(names->GetText(uint16_t(d->textures.Load(0).name)), "t_detail");
  EXPECT_STREQ(names->GetText(uint16_t(d->parameters.Load(1).name)), "pRenderLayer");
  f3dxEffect* e = FragmentMaterial::GetPassTechnique(d, 0);
  ASSERT_NE(e, nullptr);
  float tint[4];
  std::memcpy(tint, Slot(e, "c_tint"), 16);
  EXPECT_EQ(tint[1], 0.25f);
  auto* rock = static_cast<fTextureResource*>(fResHandle("rock:tex", o).Data());
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(ObjectIn(e, "t_detail"), rock->texture.Get());
  FragmentMaterialData* written = Data("stone", o);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(FragmentMaterial::GetPassTechnique(written, 0), e);
}

TEST_F(Materials, AMaterialWithoutEntriesSharesThePassEffect) {
  fResOverlay* o = LoadSet({Plain("plain", "PlainMat")});
  FragmentMaterialData* d = Data("plain", o);
  ASSERT_NE(d, nullptr) << Reports();
  EXPECT_EQ(FragmentMaterial::GetPassTechnique(d, 0), Archive("Plain"));
}

TEST_F(Materials, AnEffectMissingForAPassDrawsWithFallbackOne) {
  Material broken = Plain("broken", "BrokenMat");
  broken.effect = "Broken";
  fResOverlay* o = LoadSet({broken, Plain("bad", "BADEFFECT")});
  layer->SetDefaultMaterial(1, Handle("bad", o));
  FragmentMaterialData* d = Data("broken", o);
  ASSERT_NE(d, nullptr) << Reports();
  EXPECT_EQ(FragmentMaterial::GetPassTechnique(d, 0), Archive("Plain"));
  EXPECT_EQ(d->passTable.Get()[0].pass, Archive("Plain"));
  // Without a fallback the pass has no effect.
  Material alone = broken;
  alone.name = "alone";
  alone.materialName = "Alone";
  fResOverlay* o2 = LoadSet({alone});
  layer->SetDefaultMaterial(1, fResHandle());
  EXPECT_EQ(FragmentMaterial::GetPassTechnique(Data("alone", o2), 0), nullptr);
}

TEST_F(Materials, DamagedBlocksFailTheirLoadWithAReport) {
  auto patch = [](Bytes b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  const Material good = Stone("m", "Mat");
  const Bytes block = MaterialData(good);
  uint32_t v, t, p, n;
  std::memcpy(&v, block.data(), 4), std::memcpy(&t, block.data() + 4, 4);
  std::memcpy(&p, block.data() + 8, 4), std::memcpy(&n, block.data() + 12, 4);
  Bytes unterminated = block;
  unterminated.back() = 'x';  // the last entry name runs off the end
  struct Case {
    const char* what;
    Bytes data;
    const char* report;
  } cases[] = {
      {"values after textures", patch(block, 0, t + 4), "out of order"},
      {"names past the end", patch(block, 12, uint32_t(block.size()) + 1), "out of order"},
      {"values inside the header", patch(block, 0, 8), "out of order"},
      {"parameters past their section", patch(block, 8, n - 12), "parameter entries run past"},
      {"textures past their section", patch(block, 4, p - 4), "texture entries run past"},
      {"a table index past the table", patch(block, t + 8, 1), "past the texture table"},
      {"a name offset past the names", patch(block, t, 0x10000), "outside the names section"},
      {"a value past its section", patch(block, p + 8, t - v - 12), "outside the values section"},
      {"an unknown kind", patch(block, p + 16, 7), "unknown kind"},
      {"an unterminated name", unterminated, "outside the names section"},
      {"a header cut short", Bytes(block.begin(), block.begin() + 12), "shorter than its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fResOverlay* o = Load(RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {good}, {c.data}), "bad");
    EXPECT_EQ(fResHandle("m:fgm", o).Data(), nullptr);
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    Unload(o);
  }
  // An index below the entry count but past the one-slot table the overlay holds.
  Material twoEntries = good;
  twoEntries.textures.push_back({"t_other", kMaterialTextureFromTable, 1});
  fResOverlay* shortTable = Load(RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {twoEntries}), "short");
  EXPECT_EQ(fResHandle("m:fgm", shortTable).Data(), nullptr);
  EXPECT_NE(Reports().find("past the texture table"), std::string::npos) << Reports();
  Unload(shortTable);
  Material empty = good;
  empty.emptyBlock = true;
  fResOverlay* o = Load(RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {empty}), "empty");
  EXPECT_EQ(fResHandle("m:fgm", o).Data(), nullptr);
  EXPECT_NE(Reports().find("data block is empty"), std::string::npos) << Reports();
  Unload(o);
}

// A material that cannot be read stays unloaded with its report, and the
// good material after it in the same part loads from its own entry, with
// the texture its table names.
TEST_F(Materials, ADamagedMaterialLeavesTheGoodOneOfItsPartLoaded) {
  const Material good = Stone("m", "Mat");
  Bytes unterminated = MaterialData(good);
  unterminated.back() = 'x';
  struct Case {
    const char* what;
    bool empty;
    Bytes data;
    const char* report;
  } cases[] = {
      {"an empty block", true, {}, "data block is empty"},
      {"a name run off its block", false, unterminated, "outside the names section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Material bad = Stone("bad", "Bad");
    bad.emptyBlock = c.empty;
    fResOverlay* o = Load(RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {bad, good}, {c.data}), "pair");
    EXPECT_EQ(o->State(), kOverlayLoaded);
    EXPECT_EQ(fResHandle("bad:fgm", o).Data(), nullptr);
    EXPECT_NE(Reports().find("FragmentMaterial bad: "), std::string::npos) << Reports();
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    FragmentMaterialData* m = Data("m", o);
    ASSERT_NE(m, nullptr) << Reports();
    f3dxEffect* e = FragmentMaterial::GetPassTechnique(m, 0);
    ASSERT_NE(e, nullptr);
    fTextureResource* rock = static_cast<fTextureResource*>(fResHandle("rock:tex", o).Data());
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(ObjectIn(e, "t_detail"), rock->texture.Get());
    handles.clear();
    Unload(o);
  }
  // A table slot naming a texture of the part that could not be loaded (kind
  // 0) is an empty slot: nothing of that texture reaches the effect.
  fResOverlay* o = Load(RenderOverlay({Texture{"rock", 74, 1, 0, 1, 1, {1, 2, 3, 4}}}, {good}), "slot");
  FragmentMaterialData* m = Data("m", o);
  ASSERT_NE(m, nullptr) << Reports();
  f3dxEffect* e = FragmentMaterial::GetPassTechnique(m, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ObjectIn(e, "t_detail"), FragmentMaterial::GetColourTexture(kMaterialEmptySlotColour));
}

// A texture or a material has one block: a second entry, of the same id or
// another, is left out with one report, and the resource loads whole from
// the first (the second holds other bytes, which would show); its unload
// gives back everything, the texture included.
TEST_F(Materials, ASecondBlockIsLeftOutAndTheFirstLoadsWhole) {
  const struct {
    const char* symbol;
    uint32_t secondId;
    const char* report;
  } cases[] = {
      {"rock", 0, "Resource rock: block 0x0 comes twice"},
      {"rock", 7, "Texture rock: a second block (0x7) is left out"},
      {"stone", 0, "Resource stone: block 0x0 comes twice"},
      {"stone", 7, "FragmentMaterial stone: a second block (0x7) is left out"},
  };
  const uint32_t textures = device->TextureCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    overlaywriter::Overlay set =
        RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}}, {Stone("stone", "StoneMat")});
    for (overlaywriter::TypeGroup& g : set.parts[0].typeGroups)
      if (set.symbols[g.symbol].name == c.symbol) g.entries.push_back({c.secondId, Bytes(g.entries[0].data.size(), 0xEE)});
    const size_t before = Reports().size();
    fResOverlay* o = Load(set, "twice");
    ASSERT_EQ(o->State(), kOverlayLoaded);
    const std::string reports = Reports().substr(before);
    EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
    auto* rock = static_cast<fTextureResource*>(fResHandle("rock:tex", o).Data());
    ASSERT_NE(rock, nullptr);
    f3dSurface* surface = rock->texture.Get() ? rock->texture.Get()->GetSurface(0, 0) : nullptr;
    ASSERT_NE(surface, nullptr);
    const f3dLockResult lock = surface->Lock(nullptr, 0);
    ASSERT_NE(lock.data, nullptr);
    EXPECT_EQ(static_cast<const uint8_t*>(lock.data)[0], 1) << "the first copy's texel";
    surface->Unlock();
    surface->Release();
    FragmentMaterialData* stone = Data("stone", o);
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(stone->materialName, Id("StoneMat"));
    EXPECT_EQ(device->TextureCount(), textures + 1);
    handles.clear();
    Unload(o);
    EXPECT_EQ(device->TextureCount(), textures);
    EXPECT_EQ(Id("StoneMat"), 0) << "its names went with it";
  }
}

// A record its block does not hold is refused before a word of it is read,
// and is never read or written again, the unload included (the cut record is
// the part's last bytes); the other material of the part loads.
TEST_F(Materials, ARecordCutShortIsRefusedAndNeverTouchedAgain) {
  for (size_t kept : {size_t(4), size_t(20), size_t(36)}) {
    SCOPED_TRACE(kept);
    overlaywriter::Overlay set = RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}},
                                               {Plain("plain", "PlainMat"), Plain("m", "Mat")});
    std::vector<overlaywriter::Block>& blocks = set.parts[0].plainGroups[0].blocks;
    ASSERT_EQ(blocks.size(), 3u);  // the texture header, then the two records
    blocks[2].data.resize(kept);
    fResOverlay* o = Load(set, "cut");
    EXPECT_EQ(fResHandle("m:fgm", o).Data(), nullptr);
    EXPECT_NE(fResHandle("plain:fgm", o).Data(), nullptr);
    EXPECT_NE(Reports().find("FragmentMaterial m: the record runs past its block"), std::string::npos) << Reports();
    Unload(o);
  }
}

// A material in a shared block whose record its block does not hold is given
// up by the overlay that owns the block; the other overlay of the group uses
// none of it, and neither unload, in either order, releases it.
TEST_F(Materials, AGivenUpSharedMaterialIsUsedAndReleasedByNoOverlay) {
  for (const bool ownerFirst : {true, false}) {
    SCOPED_TRACE(ownerFirst ? "the owner unloads first" : "the owner unloads last");
    overlaywriter::Overlay set = RenderOverlay({}, {Plain("bad", "BadMat"), Plain("m", "Mat")});
    ShareFirstBlock(set, 20);
    fResOverlay *one = nullptr, *two = nullptr;
    LoadTwice(set, one, two);
    ASSERT_EQ(two->State(), kOverlayLoaded) << Reports();
    EXPECT_EQ(fResHandle("bad:fgm", one).Data(), nullptr);
    EXPECT_EQ(fResHandle("bad:fgm", two).Data(), nullptr) << "given up by its owner: usable nowhere";
    EXPECT_NE(Data("m", two), nullptr) << Reports();
    EXPECT_NE(Reports().find("FragmentMaterial bad: the record runs past its block"), std::string::npos) << Reports();
    handles.clear();
    Unload(ownerFirst ? one : two);
    Unload(ownerFirst ? two : one);
  }
}

// Every table slot is an address word like any other: one that names no
// texture its loader built is an empty slot (the grey colour texture), and
// only a built texture's device texture reaches the effect.
TEST_F(Materials, TableSlotsNamingNoBuiltTextureDrawAsEmptySlots) {
  f3dTexture* grey = FragmentMaterial::GetColourTexture(kMaterialEmptySlotColour);
  ASSERT_NE(grey, nullptr);
  enum Slot { kRock, kRecord, kUnrelocated, kOrphan };
  const struct {
    const char* what;
    Slot slot;
  } cases[] = {
      {"a built texture", kRock},
      {"the material's own record", kRecord},
      {"a word the file stored without a relocation", kUnrelocated},
      {"a texture no type group builds", kOrphan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Blocks: rock's header, sand's header, the material's record, its table.
    const Texture sand{"sand", 74, 1, 1, 1, 1, {5, 6, 7, 8}};
    Material m = Stone("m", "Mat");
    m.table = {c.slot == kRock ? 0 : c.slot == kRecord ? 2 : c.slot == kOrphan ? 1 : -1};
    overlaywriter::Overlay set = RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}, sand}, {m});
    overlaywriter::Part& part = set.parts[0];
    std::vector<overlaywriter::Block>& blocks = part.plainGroups[0].blocks;
    ASSERT_EQ(blocks.size(), 4u);
    const uint32_t stored = 0x00ABCDE0;
    if (c.slot == kUnrelocated) std::memcpy(blocks[3].data.data(), &stored, 4);
    if (c.slot == kOrphan) {
      // Sand keeps the device-texture word its file stored, and nothing builds it.
      std::memcpy(blocks[1].data.data() + 8, &stored, 4);
      part.typeGroups.erase(part.typeGroups.begin() + 1);
    }
    fResOverlay* loaded = Load(set, "slots");
    FragmentMaterialData* d = Data("m", loaded);
    ASSERT_NE(d, nullptr) << Reports();
    f3dxEffect* e = FragmentMaterial::GetPassTechnique(d, 0);
    ASSERT_NE(e, nullptr);
    auto* rock = static_cast<fTextureResource*>(fResHandle("rock:tex", loaded).Data());
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(ObjectIn(e, "t_detail"), c.slot == kRock ? rock->texture.Get() : grey);
    handles.clear();
    Unload(loaded);
  }
}

// A resource whose type builds it is nobody's until its loader has: a
// texture or material no type group names gives its handles no data, and the
// typed address check does not take it, whatever its record stored.
TEST_F(Materials, AResourceNoLoaderBuiltGivesNoData) {
  Material m = Plain("m", "Mat");
  overlaywriter::Overlay set =
      RenderOverlay({Texture{"rock", 74, 1, 1, 1, 1, {1, 2, 3, 4}}, Texture{"sand", 74, 1, 1, 1, 1, {5, 6, 7, 8}}},
                    {m, Plain("kept", "Kept")});
  overlaywriter::Part& part = set.parts[0];
  std::vector<overlaywriter::Block>& blocks = part.plainGroups[0].blocks;
  const uint32_t stored = 0x00ABCDE0;
  std::memcpy(blocks[1].data.data() + 8, &stored, 4);   // sand's device-texture word
  std::memcpy(blocks[2].data.data() + 24, &stored, 4);  // m's pass-table word
  // The groups are rock, sand, m, kept: sand and m lose theirs.
  part.typeGroups.erase(part.typeGroups.begin() + 2);
  part.typeGroups.erase(part.typeGroups.begin() + 1);
  fResOverlay* o = Load(set, "orphans");
  overlays.push_back(o);
  ASSERT_NE(Data("kept", o), nullptr) << Reports();
  EXPECT_EQ(Data("m", o), nullptr);
  EXPECT_EQ(fResHandle("sand:tex", o).Data(), nullptr);
  void* rock = fResHandle("rock:tex", o).Data();
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(LoadedTexture(rock), rock);
  // Sand's header lies right after rock's in the block group.
  EXPECT_EQ(LoadedTexture(static_cast<uint8_t*>(rock) + 64), nullptr);
  EXPECT_EQ(LoadedTexture(Data("kept", o)), nullptr);  // a built resource of another type
}

// ---- instances ----

class TestRenderable final : public fFragmentRenderable {
 public:
  using fFragmentRenderable::fFragmentRenderable;
  void Setup(f3dDevice*) override {}
  void Draw(f3dDevice*) override {}
};

TEST_F(Materials, RenderablesOfOneMaterialShareAnInstanceThatLeavesTheCacheWithThem) {
  fResOverlay* o = LoadSet({Stone("stone", "StoneMat")});
  fResHandle& h = Handle("stone", o);
  auto* a = new TestRenderable(stage, h, nullptr, nullptr);
  auto* b = new TestRenderable(stage, h, nullptr, nullptr);
  ASSERT_NE(a->MaterialInstance(), nullptr);
  EXPECT_EQ(a->MaterialInstance(), b->MaterialInstance());
  EXPECT_EQ(a->MaterialInstance()->RefCount(), 2u);
  EXPECT_EQ(a->MaterialInstance()->NameText(), fString("StoneMat"));
  fFragmentPassBinding* binding = a->MaterialInstance()->Binding(0);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->Bucket()->Index(), kBucketAlphaSort);  // the material's "pRenderLayer"
  EXPECT_EQ(binding->Effect(), FragmentMaterial::GetPassTechnique(Data("stone", o), 0));
  EXPECT_EQ(binding->EffectPassCount(), 1u);
  EXPECT_EQ(layer->MaterialCaches()->InstanceCount(), 1u);
  delete a;
  EXPECT_EQ(layer->MaterialCaches()->InstanceCount(), 1u);
  delete b;
  EXPECT_EQ(layer->MaterialCaches()->InstanceCount(), 0u);
  EXPECT_EQ(layer->MaterialCaches()->BindingCount(), 0u);
}

TEST_F(Materials, TwoNameIdsMakeTwoInstancesSharingBindingsThatGoWithTheLayer) {
  fResOverlay* o = LoadSet({Plain("plain", "PlainMat")});
  fResHandle& h = Handle("plain", o);
  fNameTable* names = SharedNameTable();
  const fName one = names->Intern("one", names->Hash("one"), false), two = names->Intern("two", names->Hash("two"), false);
  fFragmentMaterialInstance* a = layer->GetMaterialInstance(h, nullptr, nullptr, false, one);
  fFragmentMaterialInstance* b = layer->GetMaterialInstance(h, nullptr, nullptr, false, two);
  ASSERT_NE(a, b);
  EXPECT_EQ(a->NameText(), fString("one"));
  ASSERT_NE(a->Binding(0), nullptr);
  EXPECT_EQ(a->Binding(0), b->Binding(0));
  EXPECT_EQ(a->Binding(0)->RefCount(), 2u);
  EXPECT_EQ(a->Binding(0)->EffectPassCount(), 2u);  // the effect's two techniques
  a->Release();
  names->Release(one);
  names->Release(two);
  heldPastLayer = b;
}

TEST_F(Materials, ARenderableMadeBeforeItsMaterialLoadsDrawsWithFallbackZero) {
  fResOverlay* o = LoadSet({Plain("null", "NULL")});
  layer->SetDefaultMaterial(0, Handle("null", o));
  fResHandle late("late:fgm", o);  // not in this overlay: never loads
  TestRenderable r(stage, late, nullptr, nullptr);
  fFragmentMaterialInstance* m = r.MaterialInstance();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->NameText(), fString("NULL"));
  ASSERT_NE(m->Binding(0), nullptr);
  EXPECT_EQ(m->Binding(0)->Effect(), Archive("Plain"));
  for (uint32_t p = 1; p < layer->PassCount(); ++p) EXPECT_EQ(m->Binding(p), nullptr) << p;
  // With the flag, a material that is not loaded gets no bindings.
  fFragmentMaterialInstance* bare = layer->GetMaterialInstance(late, nullptr, nullptr, true, 0);
  ASSERT_NE(bare, nullptr);
  EXPECT_NE(bare, m);
  for (uint32_t p = 0; p < layer->PassCount(); ++p) EXPECT_EQ(bare->Binding(p), nullptr);
  bare->Release();
}

// A Geometry stage whose buckets draw through the draw context, and a
// renderable that counts its hooks.
class DrawingStage final : public fFragmentGeometryStage {
 public:
  explicit DrawingStage(fFragmentRenderLayer* layer) : fFragmentGeometryStage(layer, nullptr), m_layer(layer) {}
  void DrawBucket(fFragmentView*, fFragmentPass*, fFragmentBucket* bucket) override {
    if (fFragmentGeometryRecord* first = BucketRun(bucket)) SetPending(m_layer->DrawItemRun(first));
  }

 private:
  fFragmentRenderLayer* m_layer;
};

class CountingRenderable final : public fFragmentRenderable {
 public:
  using fFragmentRenderable::fFragmentRenderable;
  void Setup(f3dDevice*) override { ++setups; }
  void Draw(f3dDevice*) override { ++draws; }
  int setups = 0, draws = 0;
};

TEST_F(Materials, AnUnloadedMaterialsRenderableIsDrawnByFallbackZerosTechnique) {
  fResOverlay* o = LoadSet({Plain("null", "NULL")});
  layer->SetDefaultMaterial(0, Handle("null", o));
  auto* drawing = new DrawingStage(layer);
  auto* view = new fFragmentView(layer->DefaultGraph());
  view->camera.nearDistance = 0.1f;
  view->camera.farDistance = 100.0f;
  view->camera.dirty = f3dxCamera::kDirtyAll;
  auto* client = new fFragmentPassClient(layer, 0);
  auto* graph = new RunGraph(layer);
  layer->AddGraph(graph);
  fResHandle late("late:fgm", o);
  auto* object = new CountingRenderable(drawing, late, nullptr, nullptr);
  object->SetPassClient(0, client);
  object->position[2] = 10.0f;

  layer->EndFrame();
  ASSERT_TRUE(drawing->AddToView(view, object, ~0u));
  graph->run = [&] {
    fFragmentPass* pass = layer->Pass(0);
    layer->BeginPassDraw(view, pass);
    for (uint32_t b = 0; b < pass->BucketCapacity(); ++b) layer->DrawBucket(pass->Bucket(b));
    layer->EndPassDraw();
  };
  layer->RunFrame();
  graph->run = nullptr;
  // Plain's two techniques are two effect passes of one object.
  EXPECT_EQ(object->setups, 1);
  EXPECT_EQ(object->draws, 2);

  delete object;
  client->Release();
  layer->RemoveGraph(graph);
  delete graph;
  delete view;
  delete drawing;
}

TEST_F(Materials, LayoutsAndBlocksAreKeptOnlyWhenTheTechniqueUsesThem) {
  fResOverlay* o = LoadSet({Stone("stone", "StoneMat")});
  fResHandle& h = Handle("stone", o);
  const float half = 0.5f;
  const int32_t bucket = kBucketOpaque;
  fFragmentParameterSource layoutValues[] = {{"pRenderLayer", kParamValue32, &bucket}, {"c_alpha", kParamFloat, &half}};
  auto* layout = new fFragmentParameterLayout;
  ASSERT_TRUE(layout->Build(layoutValues, 2));
  const float tint[4] = {9, 9, 9, 9};
  fFragmentParameterSource blockValues[] = {{"c_tint", kParamVector4, tint}};
  auto* block = new fFragmentParameterBlock;
  ASSERT_TRUE(block->Build(blockValues, 1));
  fFragmentParameterSource unusedValues[] = {{"c_elsewhere", kParamFloat, &half}};
  auto* unused = new fFragmentParameterLayout;
  ASSERT_TRUE(unused->Build(unusedValues, 1));

  fFragmentPassBinding* plain = layer->GetPassBinding(0, h, nullptr, nullptr, false);
  fFragmentPassBinding* withUnused = layer->GetPassBinding(0, h, unused, nullptr, false);
  EXPECT_EQ(plain, withUnused);  // the layout names nothing the technique uses
  auto* own = static_cast<fFragmentMaterialPassBinding*>(layer->GetPassBinding(0, h, layout, block, false));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, plain);
  EXPECT_EQ(own->Bucket()->Index(), kBucketOpaque);  // the layout's choice wins
  EXPECT_EQ(layout->RefCount(), 2u);
  ASSERT_NE(own->Effect(), own->Technique());
  float alpha;
  std::memcpy(&alpha, Slot(own->Effect(), "c_alpha"), 4);
  EXPECT_EQ(alpha, 0.5f);
  std::memcpy(&alpha, Slot(own->Technique(), "c_alpha"), 4);
  EXPECT_EQ(alpha, 0.0f);  // the material's shared instance is untouched
  block->SetVector(0, tint);
  own->ApplyParameters();
  float written[4];
  std::memcpy(written, Slot(own->Effect(), "c_tint"), 16);
  EXPECT_EQ(written[0], 9.0f);
  plain->Release();
  withUnused->Release();
  own->Release();
  layout->Release();
  unused->Release();
  block->Release();
}

TEST_F(Materials, NamedRequestsFollowTheRenameAndLayoutMaps) {
  fResOverlay* o = LoadSet({Plain("", "EmptyName"), Plain("water", "WaterMat"), Plain("waterlow", "LowMat")});
  StricmpStringMap renames;
  *renames["Rock"] = "";
  *renames["Water"] = "waterlow";
  const int32_t bucket = kBucketAlpha;
  fFragmentParameterSource values[] = {{"pRenderLayer", kParamValue32, &bucket}, {"c_alpha", kParamFloat, &bucket}};
  fFragmentParameterLayout layout;
  ASSERT_TRUE(layout.Build(values, 2));
  OrderedMap<fString, fFragmentParameterLayout*> layouts;
  layouts.Insert(fString("waterlow"), &layout);
  layout.AddRef();  // held by this test's map besides the bindings

  fFragmentMaterialInstance* rock = layer->GetMaterialInstanceByName("ROCK", o, nullptr, nullptr, nullptr, nullptr,
                                                                     &renames, false);
  ASSERT_NE(rock, nullptr);
  EXPECT_EQ(rock->NameText(), fString("EmptyName"));  // the handle named ":fgm"
  fFragmentMaterialInstance* water = layer->GetMaterialInstanceByName("water", o, &layouts, nullptr, nullptr,
                                                                      nullptr, &renames, false);
  ASSERT_NE(water, nullptr);
  EXPECT_EQ(water->NameText(), fString("LowMat"));
  ASSERT_NE(water->Binding(0), nullptr);
  EXPECT_EQ(water->Binding(0)->Bucket()->Index(), kBucketAlpha);
  rock->Release();
  water->Release();
  FragmentMaterialHandle handle;
  handle.ConstructFromCString("", o, true);
  EXPECT_STREQ(handle.Name().CStr(), ":fgm");
  handle.ConstructFromCString("Water", o, false);
  EXPECT_STREQ(handle.Name().CStr(), "Water");
}

}  // namespace
