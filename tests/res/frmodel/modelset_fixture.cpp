#include "modelset_fixture.h"

#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "tests/support/TestDevice.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> g_texts;
ReportDisplay g_saved;
std::string g_log;
os::DebugOutputSink g_savedSink;
}  // namespace

void ModelSetTest::SetUp() {
  g_texts.clear();
  g_log.clear();
  g_savedSink = os::SetDebugOutputSink([](const char* text) { g_log += text; });
  g_saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                      g_texts.push_back(text);
                      return 5;
                    }});
  system = f3dSystem::Create();
  ASSERT_NE(system, nullptr);
  const f3dDeviceParams p = DeviceTestParams(64, 32);
  device = system->CreateDevice(0, nullptr, p, nullptr, false);
  ASSERT_NE(device, nullptr);
  InitSharedNameTable();
  fResInitialise();
  frModelInit(device);
  ASSERT_NE(fResKitTypeGet(kResTypeModelSet2), nullptr);
  m_host = fs::temp_directory_path() / ("kitmodelset_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(m_host);
  fs::create_directories(m_host);
  std::string kit = "C:" + m_host.string() + "/";
  for (char& c : kit) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(kit.c_str()));
}

void ModelSetTest::TearDown() {
  UnloadDirect();
  Unload();
  frModelShutdown();
  fResShutdown();
  ReleaseSharedNameTable();
  if (device) device->Release();
  if (system) system->Release();
  ReportSetDisplay(g_saved);
  os::SetDebugOutputSink(g_savedSink);
  fs::remove_all(m_host);
}

frModelSetData* ModelSetTest::Load(const modelsetwriter::ModelSet& set) {
  return LoadOverlay(modelsetwriter::ModelSetOverlay(modelsetwriter::Write(set), set), set.name);
}

frModelSetData* ModelSetTest::LoadOverlay(const overlaywriter::Overlay& o, const std::string& name) {
  std::string error;
  std::vector<overlaywriter::OutFile> files;
  EXPECT_TRUE(overlaywriter::Build(o, files, &error)) << error;
  for (const auto& file : files) {
    std::ofstream out(m_host / ("models" + file.suffix), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
  }
  g_fResManager->Lock();
  overlay = fResCreateOverlay(fString("models"), nullptr);
  overlay->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  handle = new fResHandle((name + ":ms2").c_str(), overlay);
  return static_cast<frModelSetData*>(handle->Data());
}

frModelData* ModelSetTest::FindModel(const std::string& name) {
  models.push_back(new fResHandle((name + ":mdl2").c_str(), overlay));
  return static_cast<frModelData*>(models.back()->Data());
}

void ModelSetTest::Unload() {
  for (fResHandle* h : models) delete h;
  models.clear();
  delete handle;
  handle = nullptr;
  if (!overlay) return;
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  overlay->Release();
  overlay = nullptr;
}

frModelSetData* ModelSetTest::LoadDirect(const modelsetwriter::Written& w, uint32_t recordBytes) {
  direct = static_cast<frModelSetData*>(MemAlloc(24));
  std::memcpy(direct, w.header.data(), 24);
  m_directRecordBytes = recordBytes;
  std::vector<const modelsetwriter::Bytes*> blocks = {&w.block0, &w.block1};
  for (const auto& s : w.streams) blocks.push_back(&s);
  m_directEntries.clear();
  m_directBytes.clear();
  for (uint32_t id = 0; id < blocks.size(); ++id) {
    m_directEntries.push_back({id, uint32_t(blocks[id]->size())});
    m_directBytes.insert(m_directBytes.end(), blocks[id]->begin(), blocks[id]->end());
  }
  fResBytesStream stream(m_directBytes.data(), m_directBytes.size());
  directLoad = fResLoadAlone(DirectLoader(), fResKitTypeGet(kResTypeModelSet2), direct, m_directEntries.data(),
                             uint32_t(m_directEntries.size()), stream);
  directBlocks = 0;
  for (uint32_t e = 0; directLoad && e < directLoad->entryCount; ++e)
    directBlocks += directLoad->entries[e].state == kResEntryBuilt;
  return direct;
}

fResDataLoader* ModelSetTest::DirectLoader() const {
  auto* loader = static_cast<fResDataLoader*>(fResKitTypeGet(kResTypeModelSet2)->CreateResourceObjectInContext("direct", direct));
  loader->m_held = {reinterpret_cast<const uint8_t*>(direct), m_directRecordBytes};
  return loader;
}

void ModelSetTest::ReleaseDirectEntry(uint32_t value) {
  for (uint32_t e = 0; directLoad && e < directLoad->entryCount; ++e) {
    fResLoadEntry& entry = directLoad->entries[e];
    if (entry.value != value || entry.state != kResEntryBuilt) continue;
    fResDataLoader* loader = DirectLoader();
    loader->m_load = directLoad;
    loader->ReleaseEntry(value);
    delete loader;
    entry.state = kResEntryReleased;
    --directBlocks;
  }
}

void ModelSetTest::UnloadDirect() {
  if (!direct) return;
  fResReleaseAlone(DirectLoader(), m_directEntries.data(), directLoad);
  directLoad = nullptr;
  directBlocks = 0;
  MemFree(direct);
  direct = nullptr;
}

std::string ModelSetTest::Log() const { return g_log; }

std::string ModelSetTest::Reports() const {
  std::string all;
  for (const std::string& t : g_texts) all += t + "\n";
  return all;
}

modelsetwriter::ModelSet SimpleSet() {
  using namespace modelsetwriter;
  ModelSet set;
  set.declarations = {{{"texcoord", 11}}};
  set.streams = {Stream{Bytes(64, 0), 12, 240}};
  Model m;
  m.name = "box";
  m.slots = {{"stone"}};
  m.lods = {{0, 0, 0, 1}};
  m.draws = {{0, 0}};
  Part p;
  p.indexCount = 6, p.vertexCount = 4;
  m.parts = {p};
  set.models = {m};
  return set;
}
