// Overlays read from files the overlay writer lays out: loading through the
// outermost Unlock, byte order, versions, table padding, streams, children,
// debug data, compression, type binding, the load-count transitions and the
// refusal of out-of-range tables.
#include "core/fres/fResOverlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/fres/fResManager.h"
#include "core/fres/fResNames.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "overlay_fixture.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"

using namespace overlaywriter;

namespace {

// An overlay of the Texture type whose one part is the static part "main".
Overlay TextureOverlay(uint32_t compression) {
  Overlay o;
  o.compression = compression;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.parts = {Part{}};
  o.parts[0].name = "main";
  o.parts[0].isStatic = true;
  return o;
}

}  // namespace

TEST_F(OverlayTest, LittleAndBigEndianTwinsLoadToTheSameValues) {
  Overlay little = BallAndBox();
  Overlay big = BallAndBox();
  big.bigEndian = true;
  big.tableA = little.tableA = true;
  Write(little, "little");
  Write(big, "big");
  fResOverlay* a = LoadOverlay("little");
  fResOverlay* b = LoadOverlay("big");
  ASSERT_EQ(a->State(), kOverlayLoaded);
  ASSERT_EQ(b->State(), kOverlayLoaded);

  const fResOverlayData& da = *a->Data();
  const fResOverlayData& db = *b->Data();
  fResOverlayHeader ha = da.m_header, hb = db.m_header;
  EXPECT_EQ(hb.bigEndian, 1);
  hb.bigEndian = 0;
  EXPECT_EQ(std::memcmp(&ha, &hb, sizeof ha), 0);
  EXPECT_EQ(std::memcmp(&da.m_extension, &db.m_extension, sizeof da.m_extension), 0);
  ASSERT_EQ(da.m_tables.layout.size, db.m_tables.layout.size);
  EXPECT_EQ(std::memcmp(da.m_tablesBlock, db.m_tablesBlock, da.m_tables.layout.size), 0);

  for (fResOverlay* overlay : {a, b}) {
    fResHandle ball("Ball:tex", overlay), box("box:tex", overlay), none("ball:wav", overlay);
    EXPECT_EQ(HandleText(ball), "round");
    EXPECT_EQ(HandleText(box), "square");
    EXPECT_FALSE(none.IsLoaded());
  }
  UnloadAndRelease(a);
  UnloadAndRelease(b);
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, HandlesBindOnLoadAndFallBackOnUnload) {
  Write(BallAndBox(), "level");
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay("Level", nullptr);
  fResHandle ball("ball:tex", overlay);
  overlay->Load(fString(), -86400.0f);
  EXPECT_FALSE(ball.IsLoaded());  // nothing is read before the outermost Unlock
  EXPECT_TRUE(g_fResManager->Unlock());
  EXPECT_EQ(HandleText(ball), "round");

  // Load twice, unload once: still loaded; the second unload unloads.
  overlay->Load(fString(), -86400.0f);
  EXPECT_FALSE(overlay->Unload());
  EXPECT_EQ(overlay->State(), kOverlayLoaded);
  EXPECT_TRUE(overlay->Unload());
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  EXPECT_FALSE(ball.IsLoaded());
  EXPECT_EQ(ball.Record(), &fResNullResource);
  overlay->Release();
}

// The load count stops at 0xFFFF: as many Unloads as that take it back to
// none, and an Unload with none left changes nothing.
TEST_F(OverlayTest, LoadCountStopsAtItsLargestValueAndAtZero) {
  Write(BallAndBox(), "level");
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay("Level", nullptr);
  for (uint32_t i = 0; i < 0x10001; ++i) overlay->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  g_fResManager->Lock();
  uint32_t stoppedAt = 0;
  for (uint32_t i = 1; i <= 0xFFFF && !stoppedAt; ++i)
    if (overlay->Unload()) stoppedAt = i;
  EXPECT_EQ(stoppedAt, 0xFFFFu);
  EXPECT_FALSE(overlay->Unload());
  g_fResManager->Unlock();
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  overlay->Release();
}

TEST_F(OverlayTest, HeaderOnlyOverlayLoads) {
  Overlay o;
  Write(o, "empty");
  fResOverlay* overlay = LoadOverlay("empty");
  EXPECT_EQ(overlay->State(), kOverlayLoaded);
  UnloadAndRelease(overlay);
}

// Nothing goes to the log (a caller may be probing what kind of file it
// is), but the overlay keeps why its header read failed for a caller that
// tells the player.
TEST_F(OverlayTest, VersionsBelowFourteenAndWrongMagicAreRejectedQuietly) {
  std::string log;
  static std::string* s_log;
  s_log = &log;
  const os::DebugOutputSink saved = os::SetDebugOutputSink([](const char* text) { *s_log += text; });
  const std::string notOverlay = "it is not an overlay";
  struct Case {
    const char* what;
    uint8_t version;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool loads;
  } cases[] = {
      {"version 13", 13, nullptr, false},
      {"version 14", 14, nullptr, true},
      {"version 15", 15, nullptr, true},
      {"magic XRES", 14, [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
      {"16 zero bytes", 14, [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 16, 0); }, false},
      {"16 bytes of 0xA5", 14, [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.begin() + 16, 0xA5); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o = BallAndBox();
    o.version = c.version;
    const std::string name = "v" + std::to_string(&c - cases);
    Write(o, name);
    if (c.damage) {
      std::vector<uint8_t> bytes = ReadAll(Host(name + ".ovl"));
      c.damage(bytes);
      WriteAll(Host(name + ".ovl"), bytes);
    }
    fResOverlay* overlay = LoadOverlay(name);
    fResHandle ball("ball:tex", overlay);
    EXPECT_EQ(overlay->State(), c.loads ? kOverlayLoaded : kOverlayNotLoaded);
    EXPECT_EQ(ball.IsLoaded(), c.loads);
    EXPECT_EQ(std::string(overlay->Data()->QuietFailure().CStr()).find(notOverlay),
              c.loads ? std::string::npos : 0)
        << overlay->Data()->QuietFailure().CStr();
    UnloadAndRelease(overlay);
  }
  os::SetDebugOutputSink(saved);
  EXPECT_EQ(log, "");
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, MissingHeaderFileStaysNotLoaded) {
  fResOverlay* overlay = LoadOverlay("nowhere");
  fResHandle ball("ball:tex", overlay);
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  EXPECT_FALSE(ball.IsLoaded());
  UnloadAndRelease(overlay);
}

TEST_F(OverlayTest, TablePaddingAndOptionalSymbolTables) {
  // Part names "a", "main" (7 bytes) and one child name: the auxiliary
  // records start after padding to a word from the tables block's start.
  Overlay o = BallAndBox();
  o.parts.push_back(Part{});
  o.parts.back().name = "a";
  o.tableA = false;
  o.tableB = true;
  o.aux = {{1, "mip", 77}};
  Write(o, "padded");
  fResOverlay* overlay = LoadOverlay("padded");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  const fResOverlayTables& t = overlay->Data()->m_tables;
  EXPECT_EQ(t.layout.partNames, 16u * 1 + 16u * 2);  // 12 per symbol and 4 of table B
  EXPECT_EQ(overlay->Data()->m_extension.partNameSize, 7u);
  EXPECT_EQ(t.layout.aux % 4, 0u);
  EXPECT_GT(t.layout.aux, t.layout.children);
  EXPECT_EQ(t.aux[0].value, 77u);
  EXPECT_STREQ(t.String(t.aux[0].name), "mip");
  EXPECT_EQ(t.aux[0].symbol, t.symbols[0].hash == NameHash("box") ? 0u : 1u);
  UnloadAndRelease(overlay);
}

TEST_F(OverlayTest, TypeVersionMustMatchToBind) {
  for (uint16_t version : {2, 3}) {
    Overlay o = BallAndBox();
    o.types[0].version = version;
    std::string name = "t" + std::to_string(version);
    Write(o, name);
    fResOverlay* overlay = LoadOverlay(name);
    fResHandle ball("ball:tex", overlay);
    EXPECT_EQ(overlay->State(), kOverlayLoaded);
    EXPECT_EQ(overlay->Data()->BoundType(0) != nullptr, version == 2);
    EXPECT_EQ(ball.IsLoaded(), version == 2);
    UnloadAndRelease(overlay);
  }
}

// Five parts a..e with e static; a and c begin streams: map {2, 5}.
Overlay StreamedOverlay(bool numbered, bool secondStream) {
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.streams = true;
  o.numbered = numbered;
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (uint32_t i = 0; i < 5; ++i) {
    o.symbols.push_back({std::string("r") + names[i], 0, 0});
    Part p;
    p.name = names[i];
    p.isStatic = i == 4;
    p.newStream = i == 0 || (i == 2 && secondStream);
    p.plainGroups = {Group{2, {Block{Bytes(std::string("data ") + names[i] + '\0'), 0}}}};
    p.definitions = {{i, 0, 0}};
    o.parts.push_back(p);
  }
  return o;
}

TEST_F(OverlayTest, NumberedStreamsFollowTheStreamMap) {
  Write(StreamedOverlay(true, true), "num");
  EXPECT_TRUE(std::filesystem::exists(Host("num01.ovs")));
  EXPECT_TRUE(std::filesystem::exists(Host("num02.ovs")));
  fResOverlay* overlay = LoadOverlay("num");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  const fResOverlayData& d = *overlay->Data();
  ASSERT_EQ(d.m_streamMapCount, 2u);
  EXPECT_EQ(d.m_streamMap[0], 2u);
  EXPECT_EQ(d.m_streamMap[1], 5u);
  uint32_t expected[] = {1, 1, 2, 2, 0};
  for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(d.StreamOfPart(p), expected[p]) << p;

  fResHandle re("re:tex", overlay), ra("ra:tex", overlay), rd("rd:tex", overlay);
  EXPECT_EQ(HandleText(re), "data e");
  EXPECT_FALSE(ra.IsLoaded());
  g_fResManager->Lock();
  EXPECT_TRUE(overlay->LoadPart("A", fString(), -1.0f, 0));
  EXPECT_TRUE(overlay->LoadPart("d", fString(), -1.0f, 0));
  EXPECT_FALSE(overlay->LoadPart("zz", fString(), -1.0f, 0));
  g_fResManager->Unlock();
  EXPECT_EQ(HandleText(ra), "data a");
  EXPECT_EQ(HandleText(rd), "data d");
  EXPECT_TRUE(overlay->IsPartLoaded("a"));
  EXPECT_FALSE(overlay->IsPartLoaded("b"));

  g_fResManager->Lock();
  EXPECT_TRUE(overlay->UnloadPart("a"));
  g_fResManager->Unlock();
  EXPECT_FALSE(ra.IsLoaded());
  EXPECT_EQ(HandleText(rd), "data d");
  UnloadAndRelease(overlay);
}

TEST_F(OverlayTest, OneStreamStartMeansTheUnnumberedStream) {
  for (bool numbered : {false, true}) {
    std::string name = numbered ? "one" : "plain";
    Write(StreamedOverlay(numbered, false), name);
    EXPECT_TRUE(std::filesystem::exists(Host(name + ".ovs")));
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded);
    EXPECT_EQ(overlay->Data()->m_streamMapCount, 0u);
    fResHandle rc("rc:tex", overlay);
    g_fResManager->Lock();
    overlay->LoadPart("c", fString(), -1.0f, 0);
    g_fResManager->Unlock();
    EXPECT_EQ(HandleText(rc), "data c");
    UnloadAndRelease(overlay);
  }
}

TEST_F(OverlayTest, ChildrenLoadWithTheParentAndAreSearchedAfterIt) {
  Overlay parent;
  parent.types = {{"VRAX:Texture:tex", 2}};
  parent.children = {"kid1", "kid2"};
  Overlay kid = BallAndBox();
  Overlay kid2 = BallAndBox();
  kid2.symbols.push_back({"cone", 0, 0});
  kid2.parts[0].plainGroups[0].blocks.push_back(Block{Bytes(std::string("pointed\0", 8)), 0});
  kid2.parts[0].definitions.push_back({2, 2, 0});
  std::filesystem::create_directories(Host("sub"));
  Write(parent, "sub/parent");
  Write(kid, "sub/kid1");
  Write(kid2, "sub/kid2");
  fResOverlay* overlay = LoadOverlay("sub\\parent");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResOverlayData& d = *overlay->Data();
  ASSERT_NE(d.m_children[0], nullptr);
  ASSERT_NE(d.m_children[1], nullptr);
  EXPECT_EQ(d.m_children[0]->State(), kOverlayLoaded);
  EXPECT_EQ(d.m_children[1]->State(), kOverlayLoaded);
  fResHandle ball("ball:tex", overlay), cone("cone:tex", overlay);
  EXPECT_EQ(HandleText(ball), "round");
  EXPECT_EQ(ball.Record()->owner, d.m_children[0]->Data());
  EXPECT_EQ(HandleText(cone), "pointed");
  EXPECT_EQ(fResOverlayRegistry::Count(), 3u);
  UnloadAndRelease(overlay);
  EXPECT_FALSE(ball.IsLoaded());
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, DebugFileIsReadOnRequestInBothByteOrders) {
  for (bool big : {false, true}) {
    Overlay o = BallAndBox();
    o.bigEndian = big;
    o.writeDebug = true;
    o.debug.blob = Bytes("src\\ball.tga;1");
    o.debug.records = {{1, 2, 3, 4}};
    o.debug.index = {7};
    o.debug.locations = {{1, 2, 3, 4, 5, 6}};
    std::string name = big ? "dbig" : "dlittle";
    Write(o, name);
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded);
    EXPECT_TRUE(overlay->LoadDebugData());
    const fResOverlayData& d = *overlay->Data();
    ASSERT_TRUE(d.m_hasDebug);
    EXPECT_EQ(std::memcmp(d.m_debugData, "src\\ball.tga;1", 14), 0);
    uint32_t words[4];
    std::memcpy(words, d.m_debugData + 14, 16);
    EXPECT_EQ(words[3], 4u);
    uint32_t index;
    std::memcpy(&index, d.m_debugData + 30, 4);
    EXPECT_EQ(index, 7u);
    EXPECT_TRUE(overlay->UnloadDebugData());
    EXPECT_FALSE(d.m_hasDebug);
    UnloadAndRelease(overlay);
  }
}

// With a compression kind every part's blocks come from the segments its
// descriptor names, stored as they are.
TEST_F(OverlayTest, CompressedOverlayReadsItsBlocksFromTheirSegments) {
  Overlay o = StreamedOverlay(true, true);
  o.compression = 1;
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 19);
  o.parts[4].plainGroups[0].blocks.push_back(Block{Bytes(big + '\0'), 0});
  o.symbols.push_back({"long", 0, 0});
  o.parts[4].definitions.push_back({5, 1, 0});
  Write(o, "packed");
  fResOverlay* overlay = LoadOverlay("packed");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle re("re:tex", overlay), rc("rc:tex", overlay), longer("long:tex", overlay);
  EXPECT_EQ(HandleText(re), "data e");
  EXPECT_EQ(HandleText(longer), big);
  g_fResManager->Lock();
  overlay->LoadPart("c", fString(), -1.0f, 0);
  g_fResManager->Unlock();
  EXPECT_EQ(HandleText(rc), "data c");
  UnloadAndRelease(overlay);
}

TEST_F(OverlayTest, LoadAndUnloadBeforeTheLoaderLooksReadsNothingAndFreesTheOverlay) {
  Write(BallAndBox(), "brief");
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay("brief", nullptr);
  overlay->Load(fString(), -86400.0f);
  EXPECT_TRUE(overlay->Unload());
  overlay->Release();
  EXPECT_EQ(fResOverlayRegistry::Count(), 1u);  // the dirty list still holds it
  g_fResManager->Unlock();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, ReleaseDuringTheLoadKeepsTheOverlayUntilItUnloads) {
  Write(BallAndBox(), "kept");
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay("kept", nullptr);
  fResHandle ball("ball:tex", overlay);
  overlay->Load(fString(), -86400.0f);
  overlay->Release();
  g_fResManager->Unlock();
  EXPECT_EQ(HandleText(ball), "round");
  EXPECT_EQ(fResOverlayRegistry::Count(), 1u);
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
  EXPECT_FALSE(ball.IsLoaded());
  EXPECT_EQ(ball.Source(), nullptr);
}

// The game's overlay slots release an overlay they replace without unloading
// it: only the loader's reference is left, and shutdown must drop it once.
TEST_F(OverlayTest, ReleasedWhileLoadedGoesOnceAtShutdown) {
  Write(BallAndBox(), "left");
  fResOverlay* overlay = LoadOverlay("left");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  overlay->Release();
  EXPECT_EQ(fResOverlayRegistry::Count(), 1u);
  fResShutdown();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

TEST_F(OverlayTest, CreateFoldsCaseAndSlashes) {
  g_fResManager->Lock();
  fResOverlay* a = fResCreateOverlay("Sub/Level", nullptr);
  fResOverlay* b = fResCreateOverlay("sub\\LEVEL", nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->m_refCount, 2);
  g_fResManager->Unlock();
  a->Release();
  b->Release();
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

// Each case breaks one field of a valid file: the read fails, the overlay
// stays not loaded and its handle unbound.
TEST_F(OverlayTest, OutOfRangeTablesFailTheReadAndLoadNothing) {
  Overlay o = BallAndBox();
  o.parts.push_back(Part{});
  o.parts.back().name = "zz";
  o.children = {};
  std::vector<OutFile> files;
  std::string error;
  ASSERT_TRUE(Build(o, files, &error)) << error;
  const std::vector<uint8_t> good = files[0].bytes;
  fResOverlayHeader h;
  std::memcpy(&h, good.data(), 80);
  uint32_t tables = 144 + h.stringSize;
  uint32_t parts = tables + 16 + 2 * 12 + 2 * 4 + 8;  // types, symbols, table B, names "main\0zz\0"
  uint32_t staticAt = 0;
  std::memcpy(&staticAt, good.data() + 12, 4);
  uint32_t staticRecord = parts + 68 * staticAt;
  // The static part comes first: group, block records, definitions, block
  // data; then the empty part "zz" (one padding word).
  uint32_t staticData = uint32_t(good.size()) - 4 - 13 - 12 * 2 - 20 * 2 - 4;
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } cases[] = {
      {"static part index", 12, 2},
      {"symbol count past the file", 36, 0x10000},
      {"type's first symbol", tables + 8, 2},
      {"type's symbol count", tables + 12, 3},
      {"symbol's type index", tables + 16 + 8, 0x00050000},
      {"part name offset", staticRecord + 0, 99},
      {"part block range", staticRecord + 12, 9},
      {"definition's block", staticData + 4 + 40 + 4, 7},
      {"definition's symbol", staticData + 4 + 40, 9},
      {"block size past the file", staticData + 4, 0x7FFF0000},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + c.offset, &c.value, 4);
    std::string name = "bad" + std::to_string(i++);
    WriteAll(Host(name + ".ovl"), bytes);
    fResOverlay* overlay = LoadOverlay(name);
    fResHandle ball("ball:tex", overlay);
    EXPECT_EQ(overlay->State(), kOverlayNotLoaded) << c.what;
    EXPECT_FALSE(ball.IsLoaded()) << c.what;
    UnloadAndRelease(overlay);
  }
  // Truncated anywhere: never loaded, never a crash.
  for (size_t cut : {size_t(10), size_t(100), size_t(150), good.size() - 8}) {
    std::vector<uint8_t> bytes(good.begin(), good.begin() + cut);
    WriteAll(Host("short.ovl"), bytes);
    fResOverlay* overlay = LoadOverlay("short");
    EXPECT_EQ(overlay->State(), kOverlayNotLoaded) << cut;
    UnloadAndRelease(overlay);
  }
  // The unchanged bytes load.
  WriteAll(Host("fine.ovl"), good);
  fResOverlay* overlay = LoadOverlay("fine");
  EXPECT_EQ(overlay->State(), kOverlayLoaded);
  UnloadAndRelease(overlay);
}

// A cut or damaged overlay is told to the debugger output only: in a window,
// where an error report would open a "Runtime Error" box, no box appears.
TEST_F(OverlayTest, DamagedOverlaysGoToTheDebugOutputWithoutABox) {
  Overlay o = BallAndBox();
  o.children = {};
  std::vector<OutFile> files;
  std::string error;
  ASSERT_TRUE(Build(o, files, &error)) << error;
  const std::vector<uint8_t> good = files[0].bytes;
  std::vector<uint8_t> badTables = good;
  const uint32_t beyond = 0x10000;
  std::memcpy(badTables.data() + 36, &beyond, 4);  // symbol count past the file
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"cut", std::vector<uint8_t>(good.begin(), good.end() - 8)},
      {"tables", badTables},
  };
  ReportDisplay saved = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, nullptr});  // windowed
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  for (const Case& c : cases) {
    g_debugText.clear();
    wnd::MessageBoxScript boxes;
    WriteAll(Host(std::string(c.name) + ".ovl"), c.bytes);
    fResOverlay* overlay = LoadOverlay(c.name);
    EXPECT_EQ(overlay->State(), kOverlayNotLoaded) << c.name;
    UnloadAndRelease(overlay);
    EXPECT_TRUE(boxes.Shown().empty()) << c.name << ": " << boxes.Shown()[0].caption;
    EXPECT_NE(g_debugText.find(std::string("[_fRes] overlay ") + c.name + ": "), std::string::npos)
        << c.name << ": " << g_debugText;
  }
  os::SetDebugOutputSink(previous);
  ReportSetDisplay(saved);
}

// A missing overlay file shows no box either; its note names the file the
// way this machine's file system does, so a player can see what is missing.
TEST_F(OverlayTest, AMissingOverlayIsNamedAsTheMachineNamesIt) {
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  g_debugText.clear();
  wnd::MessageBoxScript boxes;
  const std::string note = "the file " + Host("nowhere.ovl").string() + " cannot be opened";
  fResOverlay* overlay = LoadOverlay("nowhere");
  // The failed open can come back after the load's unlock: the manager's
  // next turns see it. A busy machine can hold the file thread back for a
  // long while, so the bound is only there to end a run that never sees it.
  int turns = 0;
  for (; turns < 120000 && !DebugTextHas(note); ++turns) {
    g_fResManager->Lock();
    g_fResManager->Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  UnloadAndRelease(overlay);
  os::SetDebugOutputSink(previous);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_NE(g_debugText.find(note), std::string::npos) << "after " << turns << " turns: " << g_debugText;
  EXPECT_EQ(g_debugText.find('\\'), std::string::npos) << g_debugText;
}

// The block records' address words belong to the loader: a part whose
// tables fail their checks frees nothing a file wrote there, even the address
// of a live block.
TEST_F(OverlayTest, AddressWordsFromTheFileAreNeverFreed) {
  Overlay o = BallAndBox();
  std::vector<OutFile> files;
  std::string error;
  ASSERT_TRUE(Build(o, files, &error)) << error;
  std::vector<uint8_t> bytes = files[0].bytes;
  // The static part ends the file: group, two block records, two
  // definitions, 13 bytes of block data. An alignment exponent of 17 (which
  // the writer refuses to write) fails the part tables' checks.
  const size_t group = bytes.size() - 13 - 2 * 12 - 2 * 20 - 4;
  ASSERT_EQ(bytes[group], o.parts[0].plainGroups[0].alignmentExponent);
  bytes[group] = 17;
  uint32_t address = uint32_t(bytes.size()) - 13 - 2 * 12 - 2 * 20 + 8;
  uint32_t size = 0;
  std::memcpy(&size, bytes.data() + address - 8, 4);
  ASSERT_EQ(size, 6u) << "block 0's record";
  void* victim = MemAlloc(64);
  std::memset(victim, 0x77, 64);
  uint32_t word = fAddressWord(victim);
  std::memcpy(bytes.data() + address, &word, 4);
  WriteAll(Host("hostile.ovl"), bytes);
  fResOverlay* overlay = LoadOverlay("hostile");
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  UnloadAndRelease(overlay);
  void* next = MemAlloc(64);  // a freed victim would come back first
  EXPECT_NE(next, victim);
  EXPECT_EQ(static_cast<uint8_t*>(victim)[63], 0x77);
  MemFree(next);
  MemFree(victim);
  EXPECT_TRUE(GetMemoryManager()->DefaultHeap()->Validate(true));
}

// Thousands of small blocks and one large one arrive in one read, plain or
// from their segment, each at its place in the part's allocation.
TEST_F(OverlayTest, ManySmallBlocksAndOneLargeBlockLoadInBothForms) {
  for (uint32_t compression : {0u, 1u}) {
    Overlay o = TextureOverlay(compression);
    Part& p = o.parts[0];
    p.plainGroups = {Group{4, {}}, Group{6, {}}};
    for (uint32_t i = 0; i < 6000; ++i) {
      std::string text = "block " + std::to_string(i) + std::string(100, char('a' + i % 26));
      p.plainGroups[0].blocks.push_back(Block{Bytes(text + '\0'), 0});
    }
    std::string large(3u << 19, 'z');
    large[12345] = 'q';
    p.plainGroups[1].blocks.push_back(Block{Bytes(large + '\0'), 0});
    for (uint32_t i : {0u, 4321u, 5999u}) {
      o.symbols.push_back({"b" + std::to_string(i), 0, 0});
      p.definitions.push_back({uint32_t(o.symbols.size() - 1), i, 0});
    }
    o.symbols.push_back({"large", 0, 0});
    p.definitions.push_back({3, 6000, 0});
    std::string name = compression ? "manypacked" : "many";
    Write(o, name);
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded) << compression;
    fResHandle b4321("b4321:tex", overlay), b5999("b5999:tex", overlay), big("large:tex", overlay);
    EXPECT_EQ(HandleText(b4321).substr(0, 10), "block 4321") << compression;
    EXPECT_EQ(HandleText(b5999).substr(0, 10), "block 5999") << compression;
    EXPECT_EQ(HandleText(big), large) << compression;
    UnloadAndRelease(overlay);
  }
}

TEST_F(OverlayTest, AuxiliaryFilesAreNamedFromTheOverlayAndTheResource) {
  Overlay o = BallAndBox();
  o.aux = {{0, "Mip", 41}, {1, "lod", 42}};
  Write(o, "auxy");
  g_fResManager->SetAuxFolder("aux");
  fResOverlay* overlay = LoadOverlay("auxy");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle ball("ball:tex", overlay);
  fString path;
  uint32_t value = 0;
  ASSERT_TRUE(overlay->Data()->AuxFilePathOfRecord(ball.Record(), "MIP", path, &value));
  EXPECT_EQ(value, 41u);
  EXPECT_EQ(path, fResAuxFileName(g_fResManager->AuxFolderPath() + "auxy", "ball_tex", "Mip", 256, false));
  fResType* texture = overlay->Data()->BoundType(0);
  EXPECT_TRUE(overlay->Data()->AuxFilePathOfName("box", texture, "lod", path, &value));
  EXPECT_EQ(value, 42u);
  EXPECT_FALSE(overlay->Data()->AuxFilePathOfName("Box", texture, "lod", path, &value));  // not folded
  EXPECT_FALSE(overlay->Data()->AuxFilePathOfRecord(ball.Record(), "lod", path, &value));
  UnloadAndRelease(overlay);
}

namespace {

// Plain block groups: {alignment exponent, sizes}.
struct AlignedGroup {
  uint8_t exponent;
  std::vector<uint32_t> sizes;
};
using AlignedGroups = std::vector<AlignedGroup>;
// Sizes that break their groups' alignments: the read lands most blocks
// before their places.
const AlignedGroups kSpreadGroups = {
    {4, {7, 16, 1, 33}}, {5, {100, 0, 3}}, {8, {300, 17}}, {12, {5000, 1}}, {0, {9, 2, (1u << 20) + 3}}};
// Every size a multiple of the largest alignment: the blocks lie as streamed.
const AlignedGroups kPackedGroups = {{8, {256, 512}}, {4, {256, 0, 768}}, {6, {1024}}};

Overlay Aligned(const AlignedGroups& groups, uint32_t compression) {
  Overlay o = TextureOverlay(compression);
  Part& p = o.parts[0];
  uint32_t block = 0;
  for (const AlignedGroup& g : groups) {
    p.plainGroups.push_back(Group{g.exponent, {}});
    for (uint32_t size : g.sizes) {
      std::vector<uint8_t> data(size);
      for (uint32_t i = 0; i < size; ++i) data[i] = uint8_t('a' + (block * 7 + i) % 26);
      p.plainGroups.back().blocks.push_back(Block{data, 0});
      if (size) {
        o.symbols.push_back({"b" + std::to_string(block), 0, 0});
        p.definitions.push_back({uint32_t(o.symbols.size() - 1), block, 0});
      }
      ++block;
    }
  }
  return o;
}

// Every block with data sits at its group's alignment (at least 16) and holds
// its bytes.
void ExpectAlignedBlocks(fResOverlay* overlay, const AlignedGroups& groups, uint32_t compression) {
  uint32_t block = 0;
  for (const AlignedGroup& g : groups) {
    uint32_t alignment = std::max(1u << g.exponent, 16u);
    for (uint32_t size : g.sizes) {
      if (size) {
        fResHandle h(("b" + std::to_string(block) + ":tex").c_str(), overlay);
        ASSERT_TRUE(h.IsLoaded()) << block;
        const uint8_t* data = static_cast<const uint8_t*>(h.Data());
        EXPECT_EQ(uintptr_t(data) % alignment, 0u) << "block " << block << " form " << compression;
        bool same = true;
        for (uint32_t i = 0; i < size; ++i) same &= data[i] == uint8_t('a' + (block * 7 + i) % 26);
        EXPECT_TRUE(same) << "block " << block << " form " << compression;
      }
      ++block;
    }
  }
}

void Reload(fResOverlay* overlay) {
  g_fResManager->Lock();
  overlay->Unload();
  g_fResManager->Unlock();
  g_fResManager->Lock();
  overlay->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
}

}  // namespace

TEST_F(OverlayTest, PlainBlocksKeepTheirAlignmentsAndBytesThroughUnloadAndReload) {
  for (const AlignedGroups* groups : {&kSpreadGroups, &kPackedGroups})
    for (uint32_t compression : {0u, 1u}) {
      std::string name = std::string(groups == &kSpreadGroups ? "spread" : "packed") + (compression ? "segmented" : "");
      Write(Aligned(*groups, compression), name);
      fResOverlay* overlay = LoadOverlay(name);
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << name;
      ExpectAlignedBlocks(overlay, *groups, compression);
      Reload(overlay);
      ASSERT_EQ(overlay->State(), kOverlayLoaded) << name;
      ExpectAlignedBlocks(overlay, *groups, compression);
      UnloadAndRelease(overlay);
    }
  EXPECT_TRUE(GetMemoryManager()->DefaultHeap()->Validate(true));
}

// A file cut inside its blocks, plain or in their segment: the load fails,
// the blocks' memory goes back, the heap stays sound and a good file of the
// same name loads afterwards.
TEST_F(OverlayTest, CutOrDamagedBlocksFailTheLoadAndGiveTheirMemoryBack) {
  // The file thread frees into the main heap meanwhile: its count is read under the heap's lock.
  auto inUse = [] {
    fHeap* heap = GetMemoryManager()->DefaultHeap();
    fScopedLock<fCriticalSection> hold(heap->Lock());
    return heap->Core().BytesInUse();
  };
  for (uint32_t compression : {0u, 1u}) {
    std::string name = compression ? "brokenpacked" : "broken";
    Write(Aligned(kSpreadGroups, compression), name);
    UnloadAndRelease(LoadOverlay(name));  // the file layer's own buffers exist from here on
    std::filesystem::path path = Host(name + ".ovl");
    std::vector<uint8_t> good = ReadAll(path);
    std::vector<uint8_t> bad = good;
    bad.resize(bad.size() - 100);
    WriteAll(path, bad);
    size_t before = inUse();
    fResOverlay* overlay = LoadOverlay(name);
    EXPECT_EQ(overlay->State(), kOverlayNotLoaded) << compression;
    {
      fResHandle h("b0:tex", overlay);
      EXPECT_FALSE(h.IsLoaded());
    }
    overlay->Release();
    // The file layer lets its buffers go on its own thread's time, hence
    // the slack; the blocks are four times as much.
    EXPECT_LE(inUse(), before + (256u << 10)) << compression;
    EXPECT_TRUE(GetMemoryManager()->DefaultHeap()->Validate(true)) << compression;
    WriteAll(path, good);
    overlay = LoadOverlay(name);
    EXPECT_EQ(overlay->State(), kOverlayLoaded) << compression;
    UnloadAndRelease(overlay);
  }
}

namespace {

// What the part read looked like from inside: the request's name the tag
// stack carried and the heap that was current, when the object was made and
// when it prepared its entry.
struct Seen {
  std::string tagName;
  fHeap* heap = nullptr;
};
std::vector<Seen> g_seen;

void Look() {
  Seen seen;
  fThreadRecord* t = GetThreadRecord();
  if (t->tagStackCount) {
    auto* info = reinterpret_cast<fResBlockTypeInfo*>(uintptr_t(t->tagStack[t->tagStackCount - 1]));
    fString name;
    info->GetName(name);
    seen.tagName = name.CStr();
  }
  seen.heap = MemCurrentHeap();
  g_seen.push_back(seen);
}

class LookingObject : public fResDataLoader {
 public:
  bool PrepareRequest(uint32_t, uint32_t) override {
    Look();
    return true;
  }
};

class LookingType : public fResType {
 public:
  LookingType() : fResType("VRAX", "Look", 1, "look") {}
  void* CreateResourceObjectInContext(const char*, void* data) override {
    Look();
    return data ? new LookingObject : nullptr;
  }
};

// The static part "a" and a part "b" with one block each and an entry for the
// looking type.
Overlay Looking() {
  Overlay o;
  o.types = {{"VRAX:Look:look", 1}};
  o.symbols = {{"first", 0, 0}, {"second", 0, 0}};
  for (const char* name : {"a", "b"}) {
    Part p;
    p.name = name;
    p.isStatic = name[0] == 'a';
    p.plainGroups = {Group{4, {Block{std::vector<uint8_t>(3000, uint8_t(name[0])), 0}}}};
    p.definitions = {{p.isStatic ? 0u : 1u, 0, 0}};
    p.typeGroups = {TypeGroup{p.isStatic ? 0u : 1u, 0, {Entry{5, Bytes("xy")}}}};
    o.parts.push_back(p);
  }
  return o;
}

bool PartLoad(fResOverlay* overlay, const char* part, const char* tag, int32_t size) {
  g_fResManager->Lock();
  bool queued = overlay->LoadPart(part, fString(tag), -1.0f, size);
  g_fResManager->Unlock();
  return queued;
}

void PartUnload(fResOverlay* overlay, const char* part) {
  g_fResManager->Lock();
  overlay->UnloadPart(part);
  g_fResManager->Unlock();
}

}  // namespace

// A part asked for with size -2 gets a heap of its own, sized from its address
// range: its blocks and what its objects prepare live there, and the heap
// goes when the part unloads. Every step of a read runs under the request's
// carrier on the tag stack.
TEST_F(OverlayTest, SizedPartReadsIntoItsOwnHeapUnderTheRequestsTag) {
  LookingType type;
  Write(Looking(), "look");
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay("look", nullptr);
  overlay->Load(fString("level7"), -86400.0f);
  g_seen.clear();
  g_fResManager->Unlock();
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResOverlayData& data = *overlay->Data();
  fHeap* main = GetMemoryManager()->DefaultHeap();
  ASSERT_EQ(g_seen.size(), 2u);  // made, prepared
  for (const Seen& seen : g_seen) {
    EXPECT_EQ(seen.tagName, "level7");
    EXPECT_EQ(seen.heap, main) << "the static part has no heap of its own";
  }
  EXPECT_EQ(GetThreadRecord()->tagStackCount, 0u);

  uint32_t b = data.FindPart("b");
  EXPECT_EQ(data.PartSizeEstimate(b), 512u << 10);
  fResPartEntry& entry = data.m_tables.parts[b];
  uint32_t high = entry.highAddress;
  entry.highAddress = 0xFFFFFFF0u;  // as a hostile file may say
  EXPECT_EQ(data.PartSizeEstimate(b), 128u << 20);
  entry.highAddress = entry.lowAddress;
  EXPECT_EQ(data.PartSizeEstimate(b), 0u);
  entry.highAddress = high;
  g_seen.clear();
  ASSERT_TRUE(PartLoad(overlay, "b", "zone", -2));
  ASSERT_TRUE(overlay->IsPartLoaded("b"));
  fHeap* own = data.PartHeap(b);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].tagName, "zone");
  EXPECT_EQ(g_seen[1].tagName, "zone");
  EXPECT_EQ(g_seen[1].heap, own) << "objects prepare on the part's heap";
  fResHandle second("second:look", overlay);
  ASSERT_TRUE(second.IsLoaded());
  EXPECT_EQ(GetMemoryManager()->FindHeap(second.Data()), own);
  EXPECT_EQ(static_cast<const uint8_t*>(second.Data())[2999], uint8_t('b'));
  EXPECT_EQ(GetThreadRecord()->tagStackCount, 0u);

  PartUnload(overlay, "b");
  EXPECT_FALSE(overlay->IsPartLoaded("b"));
  EXPECT_EQ(data.PartHeap(b), nullptr) << "an empty part heap goes with its part";

  // Without a size the part reads into the current heap.
  ASSERT_TRUE(PartLoad(overlay, "b", "zone", 0));
  EXPECT_EQ(data.PartHeap(b), nullptr);
  EXPECT_EQ(GetMemoryManager()->FindHeap(second.Data()), main);
  UnloadAndRelease(overlay);
}

// A heap still holding memory when its part unloads stays until the data goes.
TEST_F(OverlayTest, PartHeapHoldingMemoryOutlivesItsPartUntilTheOverlayGoes) {
  Write(Looking(), "keep");
  fResOverlay* overlay = LoadOverlay("keep");
  fResOverlayData& data = *overlay->Data();
  uint32_t b = data.FindPart("b");
  ASSERT_TRUE(PartLoad(overlay, "b", "", -2));
  fHeap* own = data.PartHeap(b);
  ASSERT_NE(own, nullptr);
  void* kept = own->Allocate(16, 100, 0);  // as a type that keeps a block past its part
  ASSERT_NE(kept, nullptr);
  uint32_t heaps = GetMemoryManager()->HeapCount();
  PartUnload(overlay, "b");
  EXPECT_EQ(data.PartHeap(b), own);
  MemFree(kept);
  ASSERT_TRUE(PartLoad(overlay, "b", "", 0));
  PartUnload(overlay, "b");  // any part's unload sweeps the empty heaps
  EXPECT_EQ(data.PartHeap(b), nullptr);
  EXPECT_EQ(GetMemoryManager()->HeapCount(), heaps - 1);
  UnloadAndRelease(overlay);
}

// Memory queries on loaded data: the part's plain blocks share one
// allocation, so only its first block is measured by the heap; the others
// count the rest of their block (0 at its very end), a shared block is its
// own allocation, and an address no overlay holds gets -1.
TEST_F(OverlayTest, DataUsableSizeMeasuresOnlyAllocationStartsWithTheHeap) {
  Overlay o = TextureOverlay(0);
  o.symbols = {{"first", 0, 0}, {"second", 0, 0}, {"empty", 0, 0}, {"common", 0, 0x100}};
  o.parts[0].plainGroups = {Group{4, {Block{std::vector<uint8_t>(16, 1), 0}, Block{Bytes("abcdefgh"), 0}}}};
  o.parts[0].sharedGroups = {Group{4, {Block{Bytes("shared!!"), 3}}}};
  o.parts[0].definitions = {{0, 0, 0}, {1, 1, 0}, {2, 1, 8}, {3, 2, 0}};
  Write(o, "measured");
  fResOverlay* overlay = LoadOverlay("measured");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle first("first:tex", overlay), second("second:tex", overlay), empty("empty:tex", overlay),
      common("common:tex", overlay);
  const auto* firstData = static_cast<const uint8_t*>(first.Data());
  const auto* secondData = static_cast<const uint8_t*>(second.Data());
  ASSERT_NE(firstData, nullptr);
  ASSERT_NE(secondData, nullptr);
  ASSERT_NE(common.Data(), nullptr);
  ASSERT_EQ(empty.Data(), secondData + 8);

  EXPECT_EQ(fResDataUsableSize(firstData), int64_t(MemSize(firstData)));
  EXPECT_GE(MemSize(firstData), size_t(secondData + 8 - firstData)) << "one allocation holds both plain blocks";
  EXPECT_EQ(fResDataUsableSize(secondData), 8);
  EXPECT_EQ(fResDataUsableSize(secondData + 4), 4);
  EXPECT_EQ(fResDataUsableSize(empty.Data()), 0);
  EXPECT_GE(MemSize(common.Data()), 8u);
  EXPECT_EQ(fResDataUsableSize(common.Data()), int64_t(MemSize(common.Data())));

  void* elsewhere = MemAlloc(32);
  EXPECT_EQ(fResDataUsableSize(elsewhere), -1);
  EXPECT_EQ(fResDataUsableSize(nullptr), -1);
  MemFree(elsewhere);
  UnloadAndRelease(overlay);
  EXPECT_EQ(fResDataUsableSize(secondData), -1) << "the overlay is gone";
}

namespace {

// A type whose first build cuts its part's file to nothing on disk, as a disk
// that fails in the middle of a read leaves it: every later read of the part
// fails in the file itself. Objects log their builds and releases.
std::filesystem::path g_cutFile;
std::vector<std::string> g_cutLog;

class CuttingObject : public fResDataLoader {
 public:
  explicit CuttingObject(std::string name) : m_name(std::move(name)) {}
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t) override {
    std::string bytes(size, '\0');
    return stream.Read(bytes.data(), size);
  }
  void Build(uint32_t value) override {
    g_cutLog.push_back("build " + m_name + " " + std::to_string(value));
    std::error_code ignored;
    if (g_cutLog.size() == 1) std::filesystem::resize_file(g_cutFile, 0, ignored);
  }
  void ReleaseEntry(uint32_t value) override { g_cutLog.push_back("release " + m_name + " " + std::to_string(value)); }

 private:
  std::string m_name;
};

class CuttingType : public fResType {
 public:
  CuttingType() : fResType("VRAX", "Cut", 1, "cut") {}
  bool BuildsResources() const override { return true; }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    return data ? new CuttingObject(name) : nullptr;
  }
};

}  // namespace

// A part whose file goes bad while its resources load fails whole, with the
// file's read error reported: its resources are not given up one by one with
// the part counted as read, and what was built before the failure is given
// back. The second entries, larger than the file's buffer, are read from the
// disk after the first builds cut the file.
TEST_F(OverlayTest, APartWhoseFileFailsMidwayFailsWithTheReadError) {
  CuttingType type;
  Overlay o;
  o.types = {{"VRAX:Cut:cut", 1}};
  o.symbols = {{"one", 0, 0}, {"two", 0, 0}, {"three", 0, 0}};
  Part p;
  p.name = "a";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{Bytes("1"), 0}, Block{Bytes("2"), 0}, Block{Bytes("3"), 0}}}};
  for (uint32_t i = 0; i < 3; ++i) {
    p.definitions.push_back({i, i, 0});
    p.typeGroups.push_back(
        TypeGroup{i, 0, {Entry{0, Bytes("head")}, Entry{1, std::vector<uint8_t>(300000, uint8_t('a' + i))}}});
  }
  o.parts = {p};
  Write(o, "cut");
  g_cutFile = Host("cut.ovl");
  g_cutLog.clear();
  g_debugText.clear();
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  fResOverlay* overlay = LoadOverlay("cut");
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  EXPECT_EQ(g_cutLog, (std::vector<std::string>{"build one 0", "build two 0", "build three 0", "release one 0",
                                                "release two 0", "release three 0"}));
  EXPECT_TRUE(DebugTextHas("[_fRes] overlay cut: the part's file cannot be read")) << g_debugText;
  EXPECT_FALSE(DebugTextHas("given up")) << g_debugText;
  UnloadAndRelease(overlay);
  os::SetDebugOutputSink(previous);
}
