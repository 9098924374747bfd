// The "IrradianceVolume" type over a real overlay: the record's arrays bound
// by relocations sample as loaded, and a record whose grid names no cell
// arrays fails its load with a report.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/f3dx/IrradianceVolume.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "tests/support/HandLaid.h"
#include "tools/overlaywriter/VolumeOverlay.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_reports;

using Bytes = std::vector<uint8_t>;
template <typename T>
void Put(Bytes& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

using overlaywriter::VolumeBlocks;
using overlaywriter::IrradianceVolumeOverlay;

class IrradianceVolumeType : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    m_saved = ReportGetDisplay();
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        g_reports.push_back(text);
                        return 5;
                      }});
    InitSharedNameTable();
    ASSERT_TRUE(RegisterIrradianceVolumeType());
    ASSERT_NE(g_fResManager, nullptr);  // registering started the resource system
    m_host = fs::temp_directory_path() / ("kitirradiance_" + std::to_string(getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_host);
    fs::create_directories(m_host);
    std::string kit = "C:" + m_host.string() + "/";
    for (char& c : kit) c = c == '/' ? '\\' : c;
    g_fResManager->SetRootFolder(fString(kit.c_str()));
  }
  void TearDown() override {
    Unload();
    UnregisterIrradianceVolumeType();
    EXPECT_EQ(g_fResManager, nullptr);  // the last user stopped it
    ReleaseSharedNameTable();
    ReportSetDisplay(m_saved);
    fs::remove_all(m_host);
  }
  void Unload() {
    delete m_handle;
    m_handle = nullptr;
    if (m_overlay) {
      g_fResManager->Lock();
      m_overlay->Unload();
      g_fResManager->Unlock();
      m_overlay->Release();
      m_overlay = nullptr;
    }
  }
  IrradianceVolume* Load(const overlaywriter::Overlay& overlay) {
    std::string error;
    std::vector<overlaywriter::OutFile> files;
    EXPECT_TRUE(overlaywriter::Build(overlay, files, &error)) << error;
    for (const auto& file : files) {
      std::ofstream out(m_host / ("vol" + file.suffix), std::ios::binary);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
    }
    g_fResManager->Lock();
    m_overlay = fResCreateOverlay(fString("vol"), nullptr);
    m_overlay->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    m_handle = new fResHandle("vol:irradianceVolume", m_overlay);
    return static_cast<IrradianceVolume*>(m_handle->Data());
  }
  fResOverlay* m_overlay = nullptr;
  fResHandle* m_handle = nullptr;
  ReportDisplay m_saved;
  fs::path m_host;
};

TEST_F(IrradianceVolumeType, ALoadedVolumeSamplesThroughItsBoundArrays) {
  IrradianceVolume* v = Load(IrradianceVolumeOverlay(1));
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(g_reports.empty());
  IrradianceVolume::Lighting l;
  const float p[3] = {0.3f, 0.6f, 0.2f};
  IrradianceVolume::SampleLighting(v, p, &l);
  EXPECT_NEAR(l.v[0][0], std::bit_cast<float>(0x3FC91533u), 1e-5f);
  EXPECT_NEAR(l.v[27][0], 1.0f, 1e-5f);
}

// A volume laid down field by field from the record's layout, not by the
// volume writer: a box and grid from (0, 0, 0) to (2, 2, 2) in two cells
// along x, the first without tetrahedra, the second with one over four probes
// whose first three coefficients are their positions.
TEST_F(IrradianceVolumeType, AVolumeLaidOutByHandSamplesItsCells) {
  HandLaid record;
  record.U32(0xEEEEEEEE).U32(0);           // 0 not read; 4 probes (relocated)
  record.F32(0).F32(0).F32(0).F32(2).F32(2).F32(2);  // 8 volume box minimum, maximum
  record.F32(0).F32(0).F32(0).F32(2).F32(2).F32(2);  // 32 grid minimum, maximum
  record.I32(2).I32(1).I32(1);             // 56 cells along x, y, z
  record.U32(0).U32(0);                    // 68 cell counts, 72 cell lists (relocated)
  HandLaid probes;
  const float at[4][3] = {{1, 0, 0}, {2, 0, 0}, {1, 2, 0}, {1, 0, 2}};
  for (const auto& p : at) {
    probes.F32(p[0]).F32(p[1]).F32(p[2]);  // position
    probes.F32(p[0]).F32(p[1]).F32(p[2]).Zeros(24 * 4).F32(1);  // 28 coefficients
  }
  HandLaid counts, heads, list;
  counts.U32(0).U32(4);                    // cell 0: none; cell 1: one tetrahedron
  heads.U32(0).U32(0);                     // each cell's list (relocated)
  list.U16(0).U16(1).U16(2).U16(3);
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:IrradianceVolume:irradianceVolume", 1}};
  o.symbols = {{"vol", 0, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{record.Data(), 0}, Block{probes.Data(), 0}, Block{counts.Data(), 0},
                             Block{heads.Data(), 0}, Block{list.Data(), 0}}}};
  p.definitions = {{0, 0, 0}};
  p.relocations = {{0, 4, 1, 0}, {0, 68, 2, 0}, {0, 72, 3, 0}, {3, 0, 4, 0}, {3, 4, 4, 0}};
  p.typeGroups = {TypeGroup{0, 0, {Entry{0, std::vector<uint8_t>(8, 7)}}}};
  o.parts = {p};
  IrradianceVolume* v = Load(o);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(g_reports.empty());
  IrradianceVolume::Lighting l;
  const float inside[3] = {1.25f, 0.5f, 0.25f};
  IrradianceVolume::SampleLighting(v, inside, &l);
  EXPECT_NEAR(l.v[0][0], 1.25f * std::bit_cast<float>(0x3FC91533u), 1e-5f);
  EXPECT_NEAR(l.v[1][0], 0.5f * std::bit_cast<float>(0x3F8613DAu), 1e-5f);
  EXPECT_NEAR(l.v[2][0], 0.25f * std::bit_cast<float>(0x3F8613DAu), 1e-5f);
  EXPECT_NEAR(l.v[27][0], 1.0f, 1e-5f);
  const float empty[3] = {0.5f, 0.5f, 0.5f};
  IrradianceVolume::SampleLighting(v, empty, &l);
  EXPECT_EQ(l.v[0][0], 0.0f);
  EXPECT_EQ(l.v[27][0], 0.0f);
}

// Block 0 is the volume's; an entry of any other id, before or after it, is
// passed over and the volume loads with nothing said. A volume without block
// 0 never has its record checked: it is given up, and the report says why.
TEST_F(IrradianceVolumeType, OtherBlocksAreIgnoredButBlockZeroIsNeeded) {
  const struct {
    std::vector<uint32_t> ids;
    bool loads;
  } cases[] = {{{1, 0}, true}, {{0, 1}, true}, {{0xFFFFFFFFu, 0, 2}, true}, {{1}, false}, {{2, 1}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    g_reports.clear();
    overlaywriter::Overlay o = IrradianceVolumeOverlay(1);
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    const overlaywriter::Entry block = entries[0];
    entries.clear();
    for (uint32_t id : c.ids) entries.push_back({id, block.data});
    IrradianceVolume* v = Load(o);
    if (c.loads) {
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(g_reports.empty()) << g_reports[0];
      IrradianceVolume::Lighting l;
      const float p[3] = {0.3f, 0.6f, 0.2f};
      IrradianceVolume::SampleLighting(v, p, &l);
      EXPECT_NEAR(l.v[27][0], 1.0f, 1e-5f);
    } else {
      EXPECT_EQ(v, nullptr);
      ASSERT_FALSE(g_reports.empty());
      EXPECT_NE(g_reports[0].find("Resource vol: given up: it has no block 0 to check its record with"),
                std::string::npos)
          << g_reports[0];
    }
    Unload();
  }
}

TEST_F(IrradianceVolumeType, ARecordWithANegativeGridFailsWithAReport) {
  EXPECT_EQ(Load(IrradianceVolumeOverlay(-2)), nullptr);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_NE(g_reports[0].find("IrradianceVolume vol"), std::string::npos) << g_reports[0];
}

// Every array the record names is checked against the block that holds it:
// the cell arrays must hold all cells, a cell's list must end inside its
// block and name only probes the probe block holds; the grid's cell count
// must be counted without wrapping.
TEST_F(IrradianceVolumeType, ArraysPastTheirBlocksFailWithAReport) {
  struct Case {
    const char* what;
    int32_t cellsX;
    void (*damage)(VolumeBlocks&);
  } cases[] = {
      {"a probe index past the probes", 1, [](VolumeBlocks& b) { Put<uint16_t>(b.list, 46, 8); }},
      {"a cell list longer than its block", 1, [](VolumeBlocks& b) { Put<uint32_t>(b.counts, 0, 28); }},
      {"fewer cell counts than cells", 2, nullptr},
      {"a probe block too short for its last probe", 1, [](VolumeBlocks& b) { b.probes.resize(b.probes.size() - 4); }},
      // 127 x 2^23 cells along each axis: their product wraps 64 bits to 0, no cells.
      {"cell counts whose product wraps", 1,
       [](VolumeBlocks& b) {
         for (int k = 0; k < 3; ++k) Put<int32_t>(b.record, size_t(56 + 4 * k), 127 << 23);
       }},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    EXPECT_EQ(Load(IrradianceVolumeOverlay(c.cellsX, c.damage)), nullptr) << c.what;
    ASSERT_FALSE(g_reports.empty()) << c.what;
    EXPECT_NE(g_reports[0].find("IrradianceVolume vol"), std::string::npos) << g_reports[0];
    Unload();
  }
}

// The format bounds a grid by nothing but its arrays: a grid of more than
// 2^24 cells whose count and list arrays lie inside their block loads. Here
// the record, the counts and the lists share one block of zeros (no cell
// lists anything), loaded from held bytes.
TEST_F(IrradianceVolumeType, AGridIsBoundedOnlyByItsArrays) {
  const int32_t nx = 4097, ny = 4097;  // 16,785,409 cells
  const uint64_t bytes = 76 + 4 * uint64_t(nx) * uint64_t(ny);
  auto* block = static_cast<uint8_t*>(MemAllocAligned(16, bytes));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0, bytes);
  const uint32_t arrays = fAddressWord(block + 76);
  HandLaid record;
  record.U32(0).U32(0);                              // not read; no probes
  record.F32(0).F32(0).F32(0).F32(1).F32(1).F32(1);  // volume box
  record.F32(0).F32(0).F32(0).F32(1).F32(1).F32(1);  // grid
  record.I32(nx).I32(ny).I32(1);
  record.U32(arrays).U32(arrays);                    // counts and lists over the same zeros
  std::memcpy(block, record.Data().data(), 76);
  auto* volume = reinterpret_cast<IrradianceVolume*>(block);
  auto loader = [&] {
    auto* l = static_cast<fResDataLoader*>(::IrradianceVolumeType()->CreateResourceObjectInContext("big", volume));
    l->m_held = {block, bytes};
    return l;
  };
  const fResEntryValue entry{0, 8};
  const uint8_t entryBytes[8] = {};
  fResBytesStream stream(entryBytes, sizeof entryBytes);
  fResLoadRecord* load = fResLoadAlone(loader(), ::IrradianceVolumeType(), volume, &entry, 1, stream);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->state, kResLoadBuilt) << (g_reports.empty() ? "" : g_reports[0]);
  EXPECT_TRUE(g_reports.empty());
  IrradianceVolume::Lighting l;
  const float p[3] = {0.5f, 0.5f, 0.5f};
  IrradianceVolume::SampleLighting(volume, p, &l);
  EXPECT_EQ(l.v[27][0], 0.0f);
  fResReleaseAlone(loader(), &entry, load);
  MemFree(block);
}

}  // namespace
