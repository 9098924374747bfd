// Overlays read from files the overlay writer lays out: loading through the
// outermost Unlock, byte order, versions, table padding, streams, children,
// debug data, compression, type binding, the load-count transitions and the
// refusal of out-of-range tables.
#include "core/fres/fResOverlay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/fres/fResManager.h"
#include "core/fres/fResNames.h"
#include "overlay_fixture.h"

using namespace overlaywriter;

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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

TEST_F(OverlayTest, HeaderOnlyOverlayLoads) {
  Overlay o;
  Write(o, "empty");
  fResOverlay* overlay = LoadOverlay("empty");
  EXPECT_EQ(overlay->State(), kOverlayLoaded);
  UnloadAndRelease(overlay);
}

TEST_F(OverlayTest, VersionsBelowFourteenAndWrongMagicAreRejectedQuietly) {
  struct Case {
    uint8_t version;
    bool loads;
  } cases[] = {{13, false}, {14, true}, {15, true}};
  for (const Case& c : cases) {
    Overlay o = BallAndBox();
    o.version = c.version;
    std::string name = "v" + std::to_string(c.version);
    Write(o, name);
    fResOverlay* overlay = LoadOverlay(name);
    fResHandle ball("ball:tex", overlay);
    EXPECT_EQ(overlay->State(), c.loads ? kOverlayLoaded : kOverlayNotLoaded) << int(c.version);
    EXPECT_EQ(ball.IsLoaded(), c.loads);
    UnloadAndRelease(overlay);
  }
  Write(BallAndBox(), "magic");
  std::vector<uint8_t> bytes = ReadAll(Host("magic.ovl"));
  bytes[0] = 'X';
  WriteAll(Host("magic.ovl"), bytes);
  fResOverlay* overlay = LoadOverlay("magic");
  EXPECT_EQ(overlay->State(), kOverlayNotLoaded);
  UnloadAndRelease(overlay);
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

TEST_F(OverlayTest, CompressedOverlayInflatesItsBlocks) {
  Overlay o = StreamedOverlay(true, true);
  o.compression = 1;
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 19);
  o.parts[4].plainGroups[0].blocks.push_back(Block{Bytes(big + '\0'), 0});
  o.symbols.push_back({"long", 0, 0});
  o.parts[4].definitions.push_back({5, 1, 0});
  Write(o, "packed");
  EXPECT_LT(std::filesystem::file_size(Host("packed.ovl")), 20000u);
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

// Thousands of small blocks go through the staging buffer in runs; a block
// larger than the buffer is read straight into place.
TEST_F(OverlayTest, ManySmallBlocksAndOneLargeBlockLoadInBothForms) {
  for (uint32_t compression : {0u, 1u}) {
    Overlay o;
    o.compression = compression;
    o.types = {{"VRAX:Texture:tex", 2}};
    Part p;
    p.name = "main";
    p.isStatic = true;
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
    o.parts = {p};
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
