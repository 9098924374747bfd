// Walking tool-written effect archives: members without effects, interning of
// equal members, and refused files and members (the archive is outside input).
#include "core/f3dx/f3dxEffectArchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/device/f3dShader.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/files/fFileSystem.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"
#include "platform/d3d9/d3d9Test.h"
#include "tests/support/HandLaid.h"
#include "tests/support/HandLaidEffect.h"
#include "tests/support/TestDevice.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Blob(uint16_t value) {
  EffectBlobParts p;
  p.techniqueCount = 1;
  p.program = {2, EffectBlobName(p, "main"), 18};
  p.techniquePos = 0;
  p.records.push_back({2, EffectBlobName(p, "c_value"), 4, 0x8000 | (3 << 1)});
  p.instanceValues = {uint8_t(value), uint8_t(value >> 8), 0, 0};
  p.instanceBlockBytes = 4;
  return WriteEffectBlob(p);
}

struct Seen {
  std::string name;
  f3dxEffect* effect;
};
struct Recorder final : f3dxEffectArchiveVisitor {
  std::vector<Seen> visits;
  void Visit(const char* name, f3dxEffect* effect) override { visits.push_back({name, effect}); }
  ~Recorder() {
    for (auto& v : visits)
      if (v.effect) v.effect->Release();
  }
};

class EffectArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    FileSystemStart();
    m_dir = fs::temp_directory_path() / ("kitarc_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
    context = f3dxContext::Create(nullptr, 65536);
  }
  void TearDown() override {
    context->Release();
    fs::remove_all(m_dir);
    FileSystemStop();
  }
  // Writes the bytes and answers the kit's path of the file.
  std::string Write(const std::vector<uint8_t>& bytes, const char* name = "Effects.arc") {
    std::ofstream(m_dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string p = "C:" + (m_dir / name).string();
    for (char& c : p) c = c == '/' ? '\\' : c;
    return p;
  }
  bool Walk(const std::vector<uint8_t>& bytes, Recorder& r) { return EffectArchiveLoad(context, Write(bytes).c_str(), &r); }

  fs::path m_dir;
  f3dxContext* context = nullptr;
};

std::vector<uint8_t> ThreeMembers() {
  return WriteEffectArchive({}, {{"first", Blob(7)}, {"nothing", {}}, {"second", Blob(7)}, {"other", Blob(9)}});
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(EffectArchive, MembersReachTheVisitorInOrderAndIntern) {
  Recorder r;
  ASSERT_TRUE(Walk(ThreeMembers(), r));
  ASSERT_EQ(r.visits.size(), 4u);
  const char* names[] = {"first", "nothing", "second", "other"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.visits[i].name, names[i]);
  EXPECT_EQ(r.visits[1].effect, nullptr);  // third word 0: nothing loaded
  ASSERT_NE(r.visits[0].effect, nullptr);
  ASSERT_NE(r.visits[2].effect, nullptr);
  ASSERT_NE(r.visits[3].effect, nullptr);
  EXPECT_EQ(context->EffectCount(), 3u);
  // Equal blobs share one shared part; a different one has its own.
  EXPECT_EQ(r.visits[0].effect->Shared(), r.visits[2].effect->Shared());
  EXPECT_NE(r.visits[0].effect, r.visits[2].effect);
  EXPECT_NE(r.visits[0].effect->Shared(), r.visits[3].effect->Shared());
  EXPECT_EQ(r.visits[2].effect->References(), 1u);  // the walk kept no reference
  // Registration interns each member: the two equal members end as one.
  for (size_t i : {0, 2, 3}) r.visits[i].effect = context->InternEffect(r.visits[i].effect);
  EXPECT_EQ(r.visits[0].effect, r.visits[2].effect);
  EXPECT_EQ(r.visits[0].effect->References(), 2u);
  EXPECT_EQ(context->InternedCount(), 2u);
  EXPECT_EQ(context->EffectCount(), 2u);
  f3dxEffect* clone = context->InternEffect(EffectClone(r.visits[2].effect));
  EXPECT_EQ(clone, r.visits[2].effect);
  clone->Release();
}

// The walk holds each loaded member until it ends, so a visitor that drops
// an effect at once still gets the equal member after it.
TEST_F(EffectArchive, EqualMembersLoadThoughTheVisitorDropsTheFirst) {
  struct Dropper final : f3dxEffectArchiveVisitor {
    std::vector<bool> loaded;
    void Visit(const char*, f3dxEffect* effect) override {
      loaded.push_back(effect != nullptr);
      if (effect) effect->Release();
    }
  } dropper;
  ASSERT_TRUE(EffectArchiveLoad(context, Write(ThreeMembers()).c_str(), &dropper));
  EXPECT_EQ(dropper.loaded, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(context->EffectCount(), 0u);
}

TEST_F(EffectArchive, BadFilesFailWithoutEffects) {
  const std::vector<uint8_t> good = ThreeMembers();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 39)},
      {"cut inside the member table", std::vector<uint8_t>(good.begin(), good.begin() + Get32(good, 20) + 20)},
      {"shader offset past the end", good},
      {"name table past the end", good},
      {"blob data past the end", good},
      {"member count overflows", good},
  };
  Put32(cases[3].bytes, 12, uint32_t(good.size() + 1));
  Put32(cases[4].bytes, 28, 0xFFFFFFF0u);
  Put32(cases[5].bytes, 36, uint32_t(good.size() + 4));
  Put32(cases[6].bytes, 16, 0x40000000u);  // 12 x count wraps a 32-bit sum
  for (const Case& c : cases) {
    Recorder r;
    EXPECT_FALSE(Walk(c.bytes, r)) << c.name;
    EXPECT_TRUE(r.visits.empty()) << c.name;
    EXPECT_EQ(context->EffectCount(), 0u) << c.name;
  }
  Recorder r;
  EXPECT_FALSE(EffectArchiveLoad(context, ("C:" + (m_dir / "missing.arc").string()).c_str(), &r));
  EXPECT_TRUE(r.visits.empty());
}

TEST_F(EffectArchive, BadMembersReachTheVisitorAsNull) {
  const std::vector<uint8_t> good = ThreeMembers();
  const size_t table = Get32(good, 20);
  struct Case {
    const char* name;
    size_t word;  // in member 0's entry
    uint32_t value;
    const char* seenName;
  } cases[] = {
      {"name outside the file", 0, 0x7FFFFFFF, ""},
      {"blob outside the file", 4, 0x7FFFFFF0, "first"},
      {"blob starting in the next member's", 4, 8, "first"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    Put32(bytes, table + c.word, c.value);
    Recorder r;
    ASSERT_TRUE(Walk(bytes, r)) << c.name;
    ASSERT_EQ(r.visits.size(), 4u) << c.name;
    EXPECT_EQ(r.visits[0].name, c.seenName) << c.name;
    EXPECT_EQ(r.visits[0].effect, nullptr) << c.name;
    EXPECT_NE(r.visits[2].effect, nullptr) << c.name;  // the others still load
  }
  // The last member's blob cut short at the file's end.
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 8);
  Recorder r;
  ASSERT_TRUE(Walk(cut, r));
  ASSERT_EQ(r.visits.size(), 4u);
  EXPECT_EQ(r.visits[3].effect, nullptr);
  EXPECT_NE(r.visits[0].effect, nullptr);
  // A name without its NUL before the end of the file.
  std::vector<uint8_t> open = WriteEffectArchive({}, {{"last", {}}});
  open.resize(Get32(open, 28) + 4);  // drop the NUL and padding
  Put32(open, 36, uint32_t(open.size()));
  Recorder n;
  ASSERT_TRUE(Walk(open, n));
  ASSERT_EQ(n.visits.size(), 1u);
  EXPECT_EQ(n.visits[0].name, "");
}

// Deterministic mutations of a good archive: every walk ends, and whatever
// loads is a whole effect the visitor can release.
TEST_F(EffectArchive, MutatedArchivesWalkCleanly) {
  const std::vector<uint8_t> good = ThreeMembers();
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + int(next() % 4);
    for (int k = 0; k < flips; ++k) bytes[next() % bytes.size()] = uint8_t(next() >> 24);
    if (round % 7 == 0) bytes.resize(next() % bytes.size());
    Recorder r;
    const bool ok = Walk(bytes, r);
    if (!ok) {
      EXPECT_TRUE(r.visits.empty());
    }
  }
  EXPECT_EQ(context->EffectCount(), 0u);  // every visited effect was released
}

// Two members over the archive's shared shader table, on a software device:
// after the walk dropped the table, each effect still holds it and its shaders.
// An archive laid down field by field from the layout, not by the archive
// writer: no shader records, the name table before the member table, and the
// blob data last; member offsets count from their table's start.
TEST_F(EffectArchive, AnArchiveLaidOutByHandWalksItsMembersInTableOrder) {
  const std::vector<uint8_t> blob = Blob(42);
  HandLaid a;
  a.U32(0xAAAAAAAA).U16(0xBBBB);    // 0, 4 not read
  a.U16(0);                         // 6 shader records
  a.U32(0xCCCCCCCC);                // 8 for the table builder (not used)
  a.U32(40);                        // 12 first shader record (none)
  a.U32(3);                         // 16 members
  a.U32(60);                        // 20 member table
  a.U32(0);                         // 24 not read
  a.U32(40);                        // 28 name table
  a.U32(0);                         // 32 not read
  a.U32(96);                        // 36 blob data
  a.Text("none").Text("second").Text("first").PadTo(4);  // 40 names at 0, 5 and 12, padded to 60
  a.U32(12).U32(8).U32(1);          // 60 member "first": blob at 8 in the blob data
  a.U32(0).U32(0).U32(0);           // 72 member "none": no effect
  a.U32(5).U32(8).U32(1);           // 84 member "second": the same blob
  a.Zeros(8).Bytes(blob);           // 96 blob data: the blob 8 bytes in
  Recorder r;
  ASSERT_TRUE(Walk(a.Data(), r));
  ASSERT_EQ(r.visits.size(), 3u);
  EXPECT_EQ(r.visits[0].name, "first");
  EXPECT_EQ(r.visits[1].name, "none");
  EXPECT_EQ(r.visits[1].effect, nullptr);
  EXPECT_EQ(r.visits[2].name, "second");
  for (int i : {0, 2}) {
    ASSERT_NE(r.visits[i].effect, nullptr) << i;
    ASSERT_NE(r.visits[i].effect->Bank(0), nullptr);
    EXPECT_EQ(r.visits[i].effect->Bank(0)[0], 42) << i;
  }
}

// Member blobs start where the member table says, at any byte: here 2 bytes
// past a 16-byte boundary of the file (which the walk reads into one block),
// each blob's sections 2 bytes past a word too.
TEST_F(EffectArchive, MemberBlobsTwoBytesPastA16ByteBoundaryLoad) {
  auto blob = [](uint8_t value) {
    HandLaidEffect e;
    e.names = {"", "main", "c_value"};
    e.descriptors = {0, 2, 4, 0x8000 | (3 << 1)};
    e.localRecords = 1, e.parameters = 1, e.localParameters = 1;
    e.techniques = 1;
    e.program = {2, 1, 18};
    e.instanceValues = {value, 0, 0, 0};
    e.instanceBlock = 4;
    e.residue = 2;
    return e.Lay();
  };
  const std::vector<uint8_t> one = blob(11), two = blob(22);
  const size_t second = (one.size() + 15) / 16 * 16;
  HandLaid a;
  a.U32(0).U16(0).U16(0);                 // 0, 4 not read; 6 no shader records
  a.U32(0).U32(40);                       // 8 for the table builder; 12 first shader record (none)
  a.U32(2).U32(48);                       // 16 two members, their table at 48
  a.U32(0).U32(40);                       // 24 not read; 28 names at 40
  a.U32(0).U32(82);                       // 32 not read; 36 blob data at 82
  a.Text("one").Text("two");              // 40 names
  a.U32(0).U32(0).U32(1);                 // 48 "one": its blob at 82
  a.U32(4).U32(uint32_t(second)).U32(1);  // 60 "two": 16 bytes a step further
  a.Zeros(82 - a.At()).Bytes(one).Zeros(second - one.size()).Bytes(two);
  ASSERT_EQ((82 + second) % 16, 2u);
  Recorder r;
  ASSERT_TRUE(Walk(a.Data(), r));
  ASSERT_EQ(r.visits.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(r.visits[i].effect, nullptr) << r.visits[i].name;
    ASSERT_NE(r.visits[i].effect->Bank(0), nullptr);
    EXPECT_EQ(r.visits[i].effect->Bank(0)[0], i ? 22 : 11);
  }
}

TEST_F(EffectArchive, SharedShadersOutliveTheWalk) {
  f3dSystem* system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  f3dDeviceParams params = DeviceTestParams(64, 32);
  d3d9SetRecordingDevices(true);
  f3dDevice* device = system->CreateDevice(0, nullptr, params, nullptr, false);
  d3d9SetRecordingDevices(false);
  ASSERT_NE(device, nullptr);
  f3dxContext* dc = f3dxContext::Create(device, 65536);

  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/tests/tools/effecttool/kit_small.fx");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<uint8_t>> shaders;
  std::vector<EffectArchiveMember> members;
  for (const char* name : {"one", "two"}) {
    EffectBlobParts parts;
    std::string error;
    // Two blobs that differ in a value, so each keeps its own shared part.
    std::string source = text;
    const size_t value = source.find("c_colour = 1");
    ASSERT_NE(value, std::string::npos);
    if (name[0] == 't') source[value + 11] = '0';
    ASSERT_TRUE(CompileEffect("kit_small.fx", source, parts, error, &shaders)) << error;
    members.push_back({name, WriteEffectBlob(parts)});
  }
  ASSERT_EQ(shaders.size(), 2u);  // equal records are stored once
  Recorder r;
  ASSERT_TRUE(EffectArchiveLoad(dc, Write(WriteEffectArchive(shaders, members)).c_str(), &r));
  ASSERT_EQ(r.visits.size(), 2u);
  ASSERT_NE(r.visits[0].effect, nullptr);
  ASSERT_NE(r.visits[1].effect, nullptr);
  f3dxSharedEffect* one = r.visits[0].effect->Shared();
  f3dxSharedEffect* two = r.visits[1].effect->Shared();
  ASSERT_NE(one->m_sharedTable, nullptr);
  EXPECT_EQ(one->m_sharedTable, two->m_sharedTable);
  EXPECT_EQ(one->m_sharedTable->RefCount(), 2u);  // the walk's own reference is gone
  f3dRefCounted* vertex = one->m_shaders[1];
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex, two->m_shaders[1]);
  EXPECT_EQ(vertex->RefCount(), 3u);  // the table and each effect
  vertex->AddRef();  // keeps the object readable after the effects go
  r.visits[0].effect->Release();
  r.visits[0].effect = nullptr;
  EXPECT_EQ(vertex->RefCount(), 3u);
  EXPECT_EQ(two->m_sharedTable->RefCount(), 1u);
  r.visits[1].effect->Release();
  r.visits[1].effect = nullptr;
  EXPECT_EQ(vertex->RefCount(), 1u);  // the table went with the last effect
  vertex->Release();
  dc->Release();
  EXPECT_EQ(device->Release(), 0);
  EXPECT_EQ(system->Release(), 0);
}

}  // namespace
