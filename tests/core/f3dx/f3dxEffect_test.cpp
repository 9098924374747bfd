// Effect blobs loading into a context: globals shared through the store,
// include loads, refused blobs, name and store limits, and interning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/device/f3dShader.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "tests/support/HandLaid.h"
#include "tests/support/HandLaidEffect.h"
#include "tests/support/ReportTexts.h"
#include "tools/effecttool/EffectBlobWriter.h"

namespace {

constexpr uint16_t kFloat4 = 0x8000 | (7 << 1) | (3 << 7);  // one row of four floats
constexpr uint16_t kInt = 0x8000 | (3 << 1);

std::vector<uint8_t> Floats(std::initializer_list<float> v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.begin(), b.size());
  return b;
}

// A blob with one technique {alpha reference from `slot`; end}.
EffectBlobParts OneTechnique(uint16_t slot) {
  EffectBlobParts p;
  p.techniqueCount = 1;
  p.program = {2, EffectBlobName(p, "main"), 3, slot, 18};
  p.techniquePos = 0;
  return p;
}

// One global float4 at blob offset 0, with the given flags and initial value.
EffectBlobParts GlobalUser(const char* name, uint16_t flags, std::vector<uint8_t> value) {
  EffectBlobParts p = OneTechnique(0 | 2);
  p.records.push_back({2, EffectBlobName(p, name), 16, flags});
  p.globalValues = std::move(value);
  p.relocations = {3};
  return p;
}

struct Loaded {
  f3dxContext* context;
  explicit Loaded(uint32_t store = 65536) : context(f3dxContext::Create(nullptr, store)) {}
  ~Loaded() { context->Release(); }
  f3dxEffect* Load(const std::vector<uint8_t>& blob, bool include = false) {
    return EffectLoad(context, blob.data(), uint32_t(blob.size()), include, nullptr);
  }
};

TEST(EffectLoad, PortalLikeBlobHasNoBankZeroBlock) {
  EffectBlobParts p;
  p.techniqueCount = 1;
  p.sharedBlockBytes = 4;
  p.sharedStateCount = 1;
  p.sharedStatePos = 2;
  p.program = {5, EffectBlobName(p, "portal"), 1 /*target*/, 2, 0, 1, 1, 18};
  Loaded c;
  f3dxEffect* e = c.Load(WriteEffectBlob(p));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Bank(0), nullptr);
  EXPECT_NE(e->Bank(1), nullptr);
  EXPECT_EQ(e->Shared()->m_parameterCount, 0);
  EXPECT_EQ(e->Shared()->m_stateGeneration, c.context->StateGeneration() - 1);
  EXPECT_EQ(c.context->Name(e->Shared()->m_program[1]), fString("portal"));
  e->Release();
  EXPECT_EQ(c.context->EffectCount(), 0u);
}

TEST(EffectLoad, TwoEffectsShareOneGlobalAndMergeFlags) {
  Loaded c;
  f3dxEffect* a = c.Load(WriteEffectBlob(GlobalUser("gColour", kFloat4 | 0x0800, Floats({1, 2, 3, 4}))));
  ASSERT_NE(a, nullptr);
  // The second declares another global first, so its gColour sits at blob offset 16.
  EffectBlobParts p = OneTechnique(16 | 2);
  p.records.push_back({2, EffectBlobName(p, "gOther"), 4, kInt});
  p.records.push_back({16 | 2, EffectBlobName(p, "gColour"), 16, kFloat4 | 0x1000});
  p.globalValues = Floats({7, 0, 0, 0, 9, 9, 9, 9});
  p.relocations = {3};
  f3dxEffect* b = c.Load(WriteEffectBlob(p));
  ASSERT_NE(b, nullptr);
  const f3dxGlobalParameter* g = c.context->FindGlobal(uint16_t(c.context->FindName("gColour")));
  ASSERT_NE(g, nullptr);
  const uint16_t offset = f3dxOffset(g->records[0].slot);
  float value[4];
  std::memcpy(value, c.context->ParameterStore() + offset, 16);
  EXPECT_EQ(value[0], 1.0f);
  EXPECT_EQ(value[3], 4.0f);
  EXPECT_EQ(g->records[0].flags & 0xF800, 0x8000 | 0x0800 | 0x1000);
  EXPECT_EQ(a->Shared()->m_program[3], offset | 2);
  EXPECT_EQ(b->Shared()->m_program[3], offset | 2);
  EXPECT_EQ(c.context->GlobalCount(), 2u);
  a->Release();
  b->Release();
}

TEST(EffectLoad, IncludeListsGlobals) {
  EffectBlobParts p = GlobalUser("gTime", kFloat4, Floats({0, 0, 0, 0}));
  p.instanceBlockBytes = 4;
  p.records.insert(p.records.begin(), {0, EffectBlobName(p, "c_scale"), 4, kInt});
  p.globalValues = Floats({0, 0, 0, 0});
  const struct {
    bool include, headerFlag;
    uint16_t parameters;
  } cases[] = {{false, false, 1}, {true, false, 2}, {false, true, 2}};
  for (const auto& k : cases) {
    p.include = k.headerFlag;
    Loaded c;
    f3dxEffect* e = c.Load(WriteEffectBlob(p), k.include);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Shared()->m_parameterCount, k.parameters);
    if (k.parameters == 2) {
      EXPECT_EQ(e->Shared()->m_parameters[1], c.context->FindGlobal(uint16_t(c.context->FindName("gTime")))->records);
    }
    e->Release();
  }
}

// Without globals the parameter list holds the locals alone, whatever order
// the blob declares them in; each instance and clone finds them all.
TEST(EffectLoad, LocalsAfterAGlobalAreListedWithoutIt) {
  EffectBlobParts p = GlobalUser("gTime", kFloat4, Floats({0, 0, 0, 0}));
  p.instanceBlockBytes = 8;
  p.records.push_back({0, EffectBlobName(p, "c_scale"), 4, kInt});
  p.records.push_back({4, EffectBlobName(p, "c_bias"), 4, kInt});
  Loaded c;
  f3dxEffect* e = c.Load(WriteEffectBlob(p));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->Shared()->m_parameterCount, 2);
  for (uint32_t i = 0; i < 2; ++i) ASSERT_NE(e->Shared()->m_parameters[i], nullptr) << i;
  EXPECT_EQ(c.context->Name(e->Shared()->m_parameters[0]->name), fString("c_scale"));
  EXPECT_EQ(c.context->Name(e->Shared()->m_parameters[1]->name), fString("c_bias"));
  f3dxEffect* clone = EffectClone(e);
  ASSERT_NE(clone, nullptr);
  clone->Release();
  e->Release();
}

TEST(EffectLoad, RefusesBadHeadersAndBadContents) {
  const std::vector<uint8_t> good = WriteEffectBlob(GlobalUser("gA", kFloat4, Floats({1, 2, 3, 4})));
  struct Case {
    const char* what;
    size_t at;
    uint32_t value, bytes;
  } cases[] = {
      {"magic", 0, 0x12345678, 4},         {"second magic", 4, 0, 4},
      {"version", 12, 2, 2},               {"name count", 14, 500, 2},
      {"record count", 16, 90, 2},         {"program words", 28, 4000, 2},
      {"relocation count", 30, 300, 2},    {"names section", 64, 0x7FFFFFF0, 4},
      {"technique position", 44, 4, 2},    {"top-level count", 20, 3, 2},
  };
  Loaded c;
  ASSERT_NE(c.Load(good), nullptr);
  for (const Case& k : cases) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + k.at, &k.value, k.bytes);
    EXPECT_EQ(c.Load(bad), nullptr) << k.what;
  }
  for (size_t cut = 0; cut < good.size(); cut += 4)
    EXPECT_EQ(EffectLoad(c.context, good.data(), uint32_t(cut), false, nullptr), nullptr) << cut;
}

TEST(EffectLoad, ProgramOperandsStayInTheirBanks) {
  const struct {
    const char* what;
    std::vector<uint16_t> body;  // technique program after the table
  } cases[] = {
      {"slot past the instance block", {3, 8, 18}},
      {"bank 3", {3, 3, 18}},
      {"state object from a value word", {0, 0, 18}},
      {"shader index past the table", {7, 1, 0, 18}},
      {"no end", {3, 0}},
      {"unknown opcode", {5, 0, 18}},
      {"constant program writing past the shadow file", {12, 223, 1, 7, 18, 5, 0, 5, 0, 5, 0, 99}},
      {"variant target past the list", {17, 1, 1, 0, 0, 99, 18}},
  };
  for (const auto& k : cases) {
    EffectBlobParts p;
    p.techniqueCount = 1;
    p.program = {2, EffectBlobName(p, "t")};
    p.program.insert(p.program.end(), k.body.begin(), k.body.end());
    p.instanceBlockBytes = 8;
    p.records.push_back({0, EffectBlobName(p, "c_v"), 8, kFloat4});
    p.keys = {0};
    Loaded c;
    EXPECT_EQ(c.Load(WriteEffectBlob(p)), nullptr) << k.what;
  }
}

// Constant ranges must fit the device layer's shadow files: 224 vertex float
// registers, 256 pixel float registers, 16 of each other kind.
TEST(EffectLoad, ConstantRangesFitTheDeviceFiles) {
  const struct {
    uint16_t op, start, count;
    bool loads;
  } cases[] = {
      {12, 216, 8, true}, {12, 220, 8, false}, {15, 248, 8, true}, {15, 250, 8, false},
      {10, 8, 8, true},   {10, 9, 8, false},   {14, 15, 1, true},  {14, 16, 1, false},
  };
  for (const auto& k : cases) {
    EffectBlobParts p;
    p.techniqueCount = 1;
    // The constant program at word 7 writes nothing.
    p.program = {2, EffectBlobName(p, "t"), k.op, k.start, k.count, 7, 18, 15};
    Loaded c;
    f3dxEffect* e = c.Load(WriteEffectBlob(p));
    EXPECT_EQ(e != nullptr, k.loads) << k.op << " from " << k.start;
    if (e) e->Release();
  }
}

TEST(EffectLoad, NamesBeyondTheContextLimitFailAndEarlierStay) {
  auto many = [](const char* prefix, int n) {
    EffectBlobParts p;
    for (int i = 0; i < n; ++i) p.names.push_back(prefix + std::to_string(i));
    return WriteEffectBlob(p);
  };
  Loaded c;
  f3dxEffect* first = c.Load(many("a", 40000));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(c.Load(many("b", 30000)), nullptr);
  EXPECT_EQ(c.context->NameCount(), 65535u);
  EXPECT_GE(c.context->FindName("a39999"), 0);
  EXPECT_EQ(c.context->FindName("b29999"), -1);
  first->Release();
}

TEST(EffectLoad, StoreCapacityIsTestedAfterAlignment) {
  const struct {
    uint16_t firstSize, secondSize;
    bool fits;
  } cases[] = {
      {4, 16, true},    // aligned to 16, ends exactly at the capacity
      {20, 12, false},  // 20 + 12 fits before aligning, 32 + 12 does not
      {20, 16, false},
  };
  for (const auto& k : cases) {
    Loaded c(32);
    EffectBlobParts a = GlobalUser("gFirst", kFloat4, std::vector<uint8_t>(k.firstSize, 1));
    a.records[0].size = k.firstSize;
    f3dxEffect* ea = c.Load(WriteEffectBlob(a));
    ASSERT_NE(ea, nullptr);
    EffectBlobParts b = GlobalUser("gSecond", kFloat4, std::vector<uint8_t>(k.secondSize, 2));
    b.records[0].size = k.secondSize;
    f3dxEffect* eb = c.Load(WriteEffectBlob(b));
    EXPECT_EQ(eb != nullptr, k.fits) << k.firstSize << "+" << k.secondSize;
    EXPECT_LE(c.context->ParameterStoreUsed(), 32u);
    if (eb) eb->Release();
    ea->Release();
  }
}

TEST(EffectLoad, ShaderRecordsWalkInEitherByteOrder) {
  std::vector<uint8_t> record(24, 0);
  const uint32_t header[3] = {0x68610008, 0x66336473, 24};
  std::memcpy(record.data(), header, 12);
  EXPECT_EQ(ShaderRecordSize(record.data()), 24u);
  std::vector<uint8_t> swapped = record;
  for (int w = 0; w < 3; ++w) std::reverse(swapped.begin() + 4 * w, swapped.begin() + 4 * w + 4);
  EXPECT_EQ(ShaderRecordSize(swapped.data()), 24u);
  EXPECT_EQ(ShaderRecordSize(nullptr), 0u);
  std::vector<uint8_t> unknown(24, 0);
  EXPECT_EQ(ShaderRecordSize(unknown.data()), 0u);

  // A swapped record followed by a normal one: only the swapped size reaches the second.
  EffectBlobParts p;
  p.shaders = {swapped, record};
  std::vector<uint8_t> blob = WriteEffectBlob(p);
  EXPECT_TRUE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), nullptr));
  blob.resize(blob.size() - 4);
  EXPECT_FALSE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), nullptr));
}

// A blob laid down field by field from the layout, not by the blob writer:
// names padded to words, one local int and one global float4, one technique
// {alpha reference from the int; blend factor from the global; end} whose
// global slot the relocation list names. Sections sit in header order, each
// offset counted from its own field.
std::vector<uint8_t> HandLaidBlob() {
  HandLaid b;
  b.U32(0x6678010A).U32(0x66336478);  // 0 magic words
  const size_t total = b.At();
  b.U32(0);                           // 8 total size, filled in below (not read)
  b.U16(1);                           // 12 version
  b.U16(4);                           // 14 names
  b.U16(2).U16(1);                    // 16 descriptor records, without the globals
  b.U16(2).U16(1);                    // 20 top-level parameters, without the globals
  b.U16(1);                           // 24 techniques
  b.U16(0);                           // 26 variant key words
  b.U16(7);                           // 28 program words
  b.U16(1);                           // 30 relocation entries
  b.U16(0).U16(0);                    // 32 shader records; not read
  b.U16(0).U16(0).U16(0).U16(0);      // 36 instance and shared state, binding records
  b.U16(0).U16(7).U16(7).U16(7).U16(7);  // 44 technique table at 0; record positions (none)
  b.U16(4).U16(4);                    // 54 instance initial bytes, instance block size
  b.U16(0).U16(0);                    // 58 shared initial bytes, shared block size
  b.U16(0);                           // 62 not an include
  size_t field[12];
  for (size_t& f : field) f = b.At(), b.U32(0);  // 64 .. 108 section offsets, filled in below
  auto section = [&](int i) { b.Set32(field[i], uint32_t(b.At() - field[i])); };
  section(0);                         // 112 names: "" "main" "gColour" "c_alpha", each to a word
  b.Text("").Zeros(3).Text("main").Zeros(3).Text("gColour").Text("c_alpha");
  section(1);                         // descriptors {slot, name, size, flags}
  b.U16(0).U16(3).U16(4).U16(0x8000 | (3 << 1));            // c_alpha: bank 0 at 0, int
  b.U16(2).U16(2).U16(16).U16(0x8000 | (7 << 1) | (3 << 7));  // gColour: bank 2 at 0, one row of 4 floats
  section(2);                         // initial instance values
  b.U32(0x7F);
  section(3);                         // initial shared values: none
  section(4);                         // initial global values
  b.F32(0.25f).F32(0.5f).F32(0.75f).F32(1);
  section(5);                         // variant keys: none
  section(6);                         // program list
  b.U16(2).U16(1);                    // technique table: program at 2, named "main"
  b.U16(3).U16(0);                    // alpha reference from c_alpha
  b.U16(6).U16(2);                    // blend factor from gColour (slot relocated)
  b.U16(18);                          // end
  b.PadTo(4);
  section(7);                         // relocation list: word 5 holds a global slot
  b.U16(5).PadTo(4);
  section(8);                         // source path (not read)
  b.Text("hand.fx").PadTo(4);
  section(9);                         // pairs (not read)
  section(10);                        // shader records: none
  section(11);                        // zero
  b.Set32(field[11], 0);
  b.Set32(total, uint32_t(b.At()));
  return b.Data();
}

TEST(EffectLoad, ABlobLaidOutByHandLoadsItsNamesValuesAndProgram) {
  Loaded c;
  // Another global first, so gColour's store offset differs from its blob offset.
  f3dxEffect* first = c.Load(WriteEffectBlob(GlobalUser("gOther", kFloat4, Floats({9, 9, 9, 9}))));
  ASSERT_NE(first, nullptr);
  const std::vector<uint8_t> blob = HandLaidBlob();
  ASSERT_TRUE(f3dxCheckEffectBlob(blob.data(), uint32_t(blob.size()), nullptr));
  f3dxEffect* e = c.Load(blob);
  ASSERT_NE(e, nullptr);
  const f3dxSharedEffect& s = *e->Shared();
  ASSERT_EQ(s.m_parameterCount, 1);
  EXPECT_EQ(c.context->Name(s.m_parameters[0]->name), fString("c_alpha"));
  EXPECT_EQ(EffectFindTechnique(e, "main"), 0);
  ASSERT_NE(e->Bank(0), nullptr);
  uint32_t alpha;
  std::memcpy(&alpha, e->Bank(0), 4);
  EXPECT_EQ(alpha, 0x7Fu);

  const f3dxGlobalParameter* colour = c.context->FindGlobal(uint16_t(c.context->FindName("gColour")));
  ASSERT_NE(colour, nullptr);
  const uint16_t slot = colour->records[0].slot;
  EXPECT_EQ(f3dxBank(slot), 2);
  EXPECT_EQ(f3dxOffset(slot), 16);  // after gOther
  float value[4];
  std::memcpy(value, c.context->ParameterStore() + f3dxOffset(slot), 16);
  EXPECT_EQ(value[1], 0.5f);
  EXPECT_EQ(s.m_program[5], slot) << "the relocated program word";
  EXPECT_EQ(s.m_program[3], 0) << "a local slot stays";
  e->Release();
  first->Release();
}

// Minimal bytecode: a pixel shader of model 2.0 with nothing but its end.
const std::vector<uint8_t> kEmptyPixelCode = {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00};

// The hand-laid blob's content again, with sections wherever `residue` puts
// them: one local int, one global float4 whose slot the relocation list
// names, a key, a pair list and shader records of 93 and 83 bytes. Its sizes
// (6 initial instance bytes, 8 program words, a 6-byte path) make the
// sections fall at odd places even when packed end to end.
HandLaidEffect OddSections(int residue) {
  HandLaidEffect e;
  e.names = {"", "main", "gColour", "c_alpha"};
  e.descriptors = {0, 3, 4, kInt, 2, 2, 16, kFloat4};
  e.localRecords = 1, e.parameters = 2, e.localParameters = 1;
  e.techniques = 1;
  e.instanceValues = {0x7F, 0, 0, 0, 9, 9};
  e.instanceBlock = 8;
  e.sharedValues = {1, 2, 3, 4};
  e.sharedBlock = 4;
  e.globalValues = Floats({0.25f, 0.5f, 0.75f, 1});
  e.keys = {0x5EED};
  e.program = {2, 1, 3, 0, 6, 2, 18, 0};  // alpha reference from c_alpha, blend factor from gColour
  e.relocations = {5};
  e.sourcePath = "hd.fx";
  e.pairs = {1, 2};
  e.shaders = {HandShaderRecord(kF3dShaderPixel, kEmptyPixelCode, 46, {}, 93),
               HandShaderRecord(kF3dShaderPixel, kEmptyPixelCode, 37, {}, 83)};
  e.residue = residue;
  return e;
}

// Sections start where the header's offsets say, at any byte: end to end with
// no padding, or all 1, 2 or 3 bytes past a word, in a blob that itself
// starts at any byte.
TEST(EffectLoad, SectionsAtAnyByteLoad) {
  for (int residue : {-1, 1, 2, 3}) {
    std::vector<size_t> at;
    const std::vector<uint8_t> bytes = OddSections(residue).Lay(&at);
    if (residue == -1) {
      // Packed: relocations, pairs and shader records 2 bytes past a word.
      EXPECT_EQ(at[7] % 4, 2u);
      EXPECT_EQ(at[9] % 4, 2u);
      EXPECT_EQ(at[10] % 4, 2u);
    }
    for (size_t offset : {0, 1, 2, 3}) {
      const PlacedBlob blob(bytes, offset);
      const char* why = "";
      EXPECT_TRUE(f3dxCheckEffectBlob(blob.Data(), blob.Size(), &why)) << residue << "/" << offset << ": " << why;
      Loaded c;
      f3dxEffect* e = EffectLoad(c.context, blob.Data(), blob.Size(), false, nullptr);
      ASSERT_NE(e, nullptr) << residue << "/" << offset;
      const f3dxSharedEffect& s = *e->Shared();
      EXPECT_EQ(EffectFindTechnique(e, "main"), 0);
      EXPECT_EQ(std::vector<uint8_t>(e->Bank(0), e->Bank(0) + 8), (std::vector<uint8_t>{0x7F, 0, 0, 0, 9, 9, 0, 0}));
      EXPECT_EQ(std::vector<uint8_t>(s.m_sharedValues, s.m_sharedValues + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(s.m_keys[0], 0x5EEDu);
      const f3dxGlobalParameter* colour = c.context->FindGlobal(uint16_t(c.context->FindName("gColour")));
      ASSERT_NE(colour, nullptr);
      EXPECT_EQ(s.m_program[5], colour->records[0].slot) << "the relocated word";
      float value[4];
      std::memcpy(value, c.context->ParameterStore() + f3dxOffset(colour->records[0].slot), 16);
      EXPECT_EQ(value[2], 0.75f);
      EXPECT_EQ(s.m_shaderEntries, 3u);
      e->Release();
    }
  }
}

// Each refusal names its cause. Shader records follow one another whatever
// their size (93 then 83 bytes here); one that ends past the blob, one of an
// unknown magic, one shorter than the words the loader reads are refused for
// that. Descriptors nest 32 levels below a top-level one at most.
TEST(EffectLoad, RefusalsNameTheirCause) {
  const HandLaidEffect base = OddSections(0);
  auto chain = [](uint32_t levels) {  // structures of one member, `levels` deep, over an int
    HandLaidEffect e;
    e.names = {"", "c_deep"};
    for (uint32_t i = 0; i < levels; ++i) e.descriptors.insert(e.descriptors.end(), {0, 1, 4, 0x8007});
    e.descriptors.insert(e.descriptors.end(), {0, 1, 4, kInt});
    e.localRecords = uint16_t(levels + 1), e.parameters = 1, e.localParameters = 1;
    e.instanceBlock = 4;
    return e;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* why;  // null: loads
  };
  std::vector<Case> cases;
  cases.push_back({"records of 93 and 83 bytes", base.Lay(), nullptr});
  HandLaidEffect cut = base;
  cut.shaders[1].pop_back();
  cases.push_back({"the second record cut by a byte", cut.Lay(), "shader record size outside the blob"});
  HandLaidEffect unknown = base;
  unknown.shaders[1][0] ^= 0xFF;
  cases.push_back({"a record of unknown magic", unknown.Lay(), "shader record of unknown magic"});
  HandLaidEffect small = base;
  small.shaders[1] = {0x08, 0x00, 0x61, 0x68, 0x73, 0x64, 0x33, 0x66, 19, 0, 0, 0};
  small.shaders[1].resize(83);
  cases.push_back({"a record of 19 bytes", small.Lay(), "shader record shorter than its header"});
  for (const auto& [field, why] : {std::pair<size_t, const char*>{104, "shader records outside the blob"},
                                   {64, "names outside the blob"}}) {
    std::vector<uint8_t> far = base.Lay();
    const uint32_t past = 0x7FFFFFF0;
    std::memcpy(far.data() + field, &past, 4);
    cases.push_back({"a section past the end", far, why});
  }
  cases.push_back({"32 levels of nesting", chain(32).Lay(), nullptr});
  cases.push_back({"33 levels of nesting", chain(33).Lay(), "descriptors nest deeper than 32 levels"});
  for (const Case& k : cases) {
    const char* why = nullptr;
    const bool ok = f3dxCheckEffectBlob(k.bytes.data(), uint32_t(k.bytes.size()), &why);
    EXPECT_EQ(ok, k.why == nullptr) << k.what << ": " << (why ? why : "");
    if (k.why) {
      EXPECT_STREQ(why, k.why) << k.what;
    }
    Loaded c;
    f3dxEffect* e = c.Load(k.bytes);
    EXPECT_EQ(e != nullptr, k.why == nullptr) << k.what;
    if (e) e->Release();
  }
}

// A blob with one local int c_a (bank 0, byte 0) and one global float4 gA at
// blob offset 16, which the store places at 0, so a relocated word moves by
// -16; technique "main" (name index and id 2, a word of bank 2's bits) runs
// `body` from word 2. `relocations` name program words.
std::vector<uint8_t> RelocatedBlob(std::vector<uint16_t> body, std::vector<uint16_t> relocations,
                                   std::vector<uint32_t> keys = {}) {
  HandLaidEffect e;
  e.names = {"", "gA", "main", "c_a"};
  e.descriptors = {0, 3, 4, kInt, 16 | 2, 1, 16, kFloat4};
  e.localRecords = 1, e.parameters = 2, e.localParameters = 1;
  e.instanceBlock = 4;
  e.globalValues = Floats({0, 0, 0, 0, 0.25f, 0.5f, 0.75f, 1});
  e.techniques = 1;
  e.program = {2, 2};
  e.program.insert(e.program.end(), body.begin(), body.end());
  e.relocations = std::move(relocations);
  e.keys = std::move(keys);
  return e.Lay();
}

// The relocation list names the words the program reads as global slots,
// each once: a state record's field, a technique's operand, a constant
// program's slot. Any other word is refused before it is moved, and a
// technique whose name word a walk reads as a slot (and so may be moved) is
// told by its index when the name is no longer one the context knows.
TEST(EffectLoad, RelocationsNameOnlyTheGlobalSlotsTheProgramReads) {
  const std::vector<uint16_t> blendFromGlobal = {3, 0, 6, 16 | 2, 18, 2};  // words 2-7; word 7 unread
  const struct {
    const char* what;
    std::vector<uint8_t> blob;
    const char* report;  // null: loads
    uint16_t word;       // for a blob that loads, the relocated word
  } cases[] = {
      {"the blend factor's global slot", RelocatedBlob(blendFromGlobal, {5}), nullptr, 5},
      {"a constant program's global slot", RelocatedBlob({15, 0, 1, 7, 18, 6, 16 | 2, 99}, {8}), nullptr, 8},
      {"the technique's name word", RelocatedBlob(blendFromGlobal, {5, 1}),
       "relocation entry 1: relocation of a word that holds no slot"},
      {"the technique's start word", RelocatedBlob(blendFromGlobal, {0}),
       "relocation entry 0: relocation of a word that holds no slot"},
      {"an opcode word", RelocatedBlob(blendFromGlobal, {4}),
       "relocation entry 0: relocation of a word that holds no slot"},
      {"a word no walk reads", RelocatedBlob(blendFromGlobal, {7}),
       "relocation entry 0: relocation of a word that holds no slot"},
      {"a constant program's count word", RelocatedBlob({15, 0, 1, 7, 18, 10, 2, 16 | 2, 99}, {8}),
       "relocation entry 0: relocation of a word that holds no slot"},
      {"the local int's slot", RelocatedBlob(blendFromGlobal, {3}),
       "relocation entry 0: relocation of a slot outside the global bank"},
      {"the global slot twice", RelocatedBlob(blendFromGlobal, {5, 5}),
       "relocation entry 1: relocation of a word named before"},
      // A variant whose target is word 0 reads words 0 and 1 as a raster
      // state opcode and its operand: the name word holds a slot, moves to
      // 0xFFF2, and the check finds no raster state there.
      {"a name word a variant reads as a slot", RelocatedBlob({17, 1, 1, 0, 0, 0}, {1}, {0}),
       "technique 0, opcode 2: its operand holds no device object, not a raster state"},
  };
  for (const auto& k : cases) {
    ReportTexts reports;
    Loaded c;
    f3dxEffect* e = c.Load(k.blob);
    EXPECT_EQ(e != nullptr, k.report == nullptr) << k.what;
    if (e) {
      EXPECT_EQ(e->Shared()->m_program[k.word], 0 | 2) << k.what << ": gA's store slot";
      EXPECT_EQ(c.context->Name(e->Shared()->m_program[1]), fString("main")) << k.what;
      e->Release();
    }
    if (!k.report) {
      EXPECT_TRUE(reports.texts.empty()) << k.what << ": " << reports.texts[0];
      continue;
    }
    ASSERT_EQ(reports.texts.size(), 1u) << k.what;
    EXPECT_NE(reports.texts[0].find(std::string("effect blob refused: ") + k.report), std::string::npos)
        << k.what << ": " << reports.texts[0];
  }
}

// Instances with one int of bank-0 value, made by cloning one loaded effect.
struct InternFixture : Loaded {
  f3dxEffect* base = nullptr;
  InternFixture() {
    EffectBlobParts p = OneTechnique(0);
    p.records.push_back({0, EffectBlobName(p, "c_n"), 4, kInt});
    p.instanceValues = {5, 0, 0, 0};
    p.instanceBlockBytes = 4;
    base = Load(WriteEffectBlob(p));
  }
  f3dxEffect* Clone(uint32_t value) {
    f3dxEffect* e = EffectClone(base);
    std::memcpy(e->Bank(0), &value, 4);
    return e;
  }
};

// A shared texture's offset is a bank-1 offset: cloning and destroying an
// instance must not take the bank-0 float at the same offset for an object.
TEST(EffectLoad, SharedObjectsAreNotReadFromBankZero) {
  EffectBlobParts p = OneTechnique(0);
  p.records.push_back({0, EffectBlobName(p, "c_v"), 4, 0x8000 | (6 << 1)});
  p.records.push_back({1, EffectBlobName(p, "t_s"), 4, 0x8400 | (9 << 1)});
  p.instanceValues = Floats({1});
  p.instanceBlockBytes = 4;
  p.sharedBlockBytes = 4;
  Loaded c;
  f3dxEffect* e = c.Load(WriteEffectBlob(p));
  ASSERT_NE(e, nullptr);
  f3dxEffect* clone = EffectClone(e);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(std::memcmp(clone->Bank(0), e->Bank(0), 4), 0);
  clone->Release();
  e->Release();
  EXPECT_EQ(c.context->EffectCount(), 0u);
}

TEST(InternEffect, EqualValuesShareOneInstance) {
  InternFixture f;
  ASSERT_NE(f.base, nullptr);
  f3dxEffect* a = f.context->InternEffect(f.Clone(1));
  f3dxEffect* b = f.context->InternEffect(f.Clone(1));
  f3dxEffect* c = f.context->InternEffect(f.Clone(2));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_TRUE(a->Interned());
  EXPECT_EQ(a->References(), 2u);
  EXPECT_EQ(f.context->InternEffect(a), a);
  EXPECT_EQ(a->References(), 2u);
  EXPECT_EQ(f.context->InternedCount(), 2u);
  a->Release();
  a->Release();
  c->Release();
  EXPECT_EQ(f.context->InternedCount(), 0u);
  EXPECT_EQ(f.context->EffectCount(), 1u);
  f.base->Release();
}

TEST(InternEffect, TableGrowsAfter4099Entries) {
  InternFixture f;
  std::vector<f3dxEffect*> kept;
  for (uint32_t i = 0; i < 4098; ++i) kept.push_back(f.context->InternEffect(f.Clone(i)));
  EXPECT_EQ(f.context->BucketCount(), 4099u);
  kept.push_back(f.context->InternEffect(f.Clone(4098)));
  EXPECT_EQ(f.context->BucketCount(), 6151u);
  // Every entry is found again in the grown table.
  for (uint32_t i = 0; i < kept.size(); i += 97) EXPECT_EQ(f.context->InternEffect(f.Clone(i)), kept[i]);
  EXPECT_EQ(f.context->InternedCount(), 4099u);
  // The context destroys what is left, held references included.
}

}  // namespace
