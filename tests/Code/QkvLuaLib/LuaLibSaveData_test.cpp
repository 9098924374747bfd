// LuaLib's save data over a real save block, called from scripts through a
// "LuaLib" table of the family: flags and the ever-set area, snapshots in
// and out of tables, stored slots and the last-played mark, the payload's
// bytes, numbers out of range and over-long texts writing nothing outside
// their fields, and the autosave waiting for a fake save worker.
#include "Code/QkvLuaLib/LuaLibSaveData.h"

#include <cstring>
#include <vector>

#include "Code/Game/SaveGameBlock.h"
#include "tests/Code/lualib/ScriptClassFixture.h"

namespace {

// The fake worker: busy for as many polls as asked, counting yields and saves.
struct FakeWorker {
  int busyPolls = 0;
  int yields = 0;
  int saves = 0;
  int savesWhileBusy = 0;
  bool written = true;
  std::string id, name;
};
FakeWorker g_worker;

bool FakeBusy() { return g_worker.busyPolls > 0 && g_worker.busyPolls--; }
bool FakeAutosave() {
  ++g_worker.saves;
  if (g_worker.busyPolls > 0) ++g_worker.savesWhileBusy;
  return g_worker.written;
}
void FakeYield() { ++g_worker.yields; }
void FakeNames(fString* id, fString* name) {
  *id = g_worker.id.c_str();
  *name = g_worker.name.c_str();
}
const LuaLibSaveServices kFakeServices{FakeBusy, FakeAutosave, FakeYield, FakeNames};

class LuaLibSaveDataTest : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override {
    g_worker = FakeWorker{};
    LuaLibSetSaveServices(&kFakeServices);
    Open({});
    luaL_register(L, "LuaLib", kLuaLibSaveDataFunctions);
    lua_pop(L, 1);
    ASSERT_EQ(Run("for name, f in pairs(LuaLib) do _G[name] = f end"), "");
    block = std::make_unique<SaveGameBlock>();
  }
  void TearDown() override {
    block.reset();
    LuaLibSetSaveServices(nullptr);
    ScriptClassTest::TearDown();
  }
  // The payload and the working records, as one run of bytes.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes(sizeof(SavePayload) + 3 * sizeof(Snapshot));
    std::memcpy(bytes.data(), &block->Payload(), sizeof(SavePayload));
    for (int n = 1; n <= 3; ++n)
      std::memcpy(bytes.data() + sizeof(SavePayload) + (n - 1) * sizeof(Snapshot), block->Working(n), sizeof(Snapshot));
    return bytes;
  }

  std::unique_ptr<SaveGameBlock> block;
};

TEST_F(LuaLibSaveDataTest, SetFlagMarksTheRecordAndTheEverSetAreaAndClearFlagLeavesTheEverSetBit) {
  EXPECT_TRUE(Check("QKSetFlag(1, 1) result = QKTestFlag(1, 1) and QKTestGlobalFlag(1) and not QKTestFlag(2, 1)"));
  EXPECT_TRUE(Check("QKClearFlag(1, 1) result = not QKTestFlag(1, 1) and QKTestGlobalFlag(1)"));
  ASSERT_EQ(Run("QKSetFlag(2, 9) QKSetFlag(3, 1024) QKSetFlag(3, 8.9)"), "");
  EXPECT_EQ(block->Working(2)->flags[1], 0x01);   // flag 9: bit 0 of the second byte
  EXPECT_EQ(block->Working(3)->flags[127], 0x80);  // flag 1024: bit 7 of the last
  EXPECT_EQ(block->Working(3)->flags[0], 0x80);    // 8.9 truncates to flag 8
  EXPECT_EQ(block->Payload().globalFlags[0], 0x81);
  EXPECT_EQ(block->Payload().globalFlags[1], 0x01);
  EXPECT_EQ(block->Payload().globalFlags[127], 0x80);
  EXPECT_TRUE(Check("result = QKTestGlobalFlag(1024) and QKTestFlag(2, 9) and not QKTestFlag(1, 9)"));
}

TEST_F(LuaLibSaveDataTest, NumbersOutOfRangeChangeNoByteAndAnswerFalseOrAnEmptyTable) {
  ASSERT_EQ(Run("QKInitSnapshot(1, 'LVL') QKSetFlag(1, 5) QKInitSnapshot(2)"), "");
  const std::vector<uint8_t> before = Bytes();
  const char* calls[] = {
      "QKSetFlag(4, 1)",        "QKSetFlag(0, 1)",          "QKSetFlag(-1, 1)",       "QKSetFlag(1, 1025)",
      "QKSetFlag(1, 0)",        "QKSetFlag(1, -3)",         "QKSetFlag(1, 1/0)",      "QKSetFlag(0/0, 1)",
      "QKClearFlag(0, 5)",      "QKClearFlag(1, 1029)",     "QKInitSnapshot(0)",      "QKInitSnapshot(4, 'x')",
      "QKClearSnapshot(0)",     "QKClearSnapshot(-2147483648)", "QKSetSnapshot(0, {health = 9})",
      "QKSetSnapshot(1, 5)",    "QKSetSnapshot(1)",         "QKSaveSnapshot(0, 1)",   "QKSaveSnapshot(1, 7)",
      "QKSaveSnapshot(1, -1)",  "QKSaveSnapshot(4, 2)",     "QKLoadSnapshot(0, 1)",   "QKLoadSnapshot(1, 7)",
      "QKCopySnapshot(0, 1)",   "QKCopySnapshot(1, 4)",     "QKCopySnapshot(1/0, 1)", "QKSetFlag('x', 'y')",
      // A counter its field cannot hold is never cut to its low bits.
      "QKSetSnapshot(1, {collectables = 65536})", "QKSetSnapshot(1, {health = 256})",
      "QKSetSnapshot(1, {collectables = -1})",    "QKSetSnapshot(1, {saveSlot = 1/0})",
  };
  for (const char* call : calls) {
    ASSERT_EQ(Run(call), "") << call;
    EXPECT_EQ(Bytes(), before) << call;
  }
  EXPECT_TRUE(Check("result = not QKTestFlag(4, 5) and not QKTestFlag(0, 5) and not QKTestFlag(1, 1025) "
                    "and not QKTestGlobalFlag(0) and not QKTestGlobalFlag(1025) and next(QKGetSnapshot(0)) == nil "
                    "and next(QKGetSnapshot(4)) == nil and QKTestFlag(1, 5)"));
}

TEST_F(LuaLibSaveDataTest, InitSnapshotGivesTheResetRecordWithTheCreatorCutToItsWidth) {
  g_worker.id = "id-1";
  g_worker.name = std::string(70, 'n');
  EXPECT_TRUE(Check(R"(
    QKInitSnapshot(2)
    local t = QKGetSnapshot(2)
    local keys = 0
    for _ in pairs(t) do keys = keys + 1 end
    result = t.sCurLevel == "YRA" and math.abs(t.vaveX + 49.39) < 1e-4 and math.abs(t.vaveY - 5.62) < 1e-4
      and t.health == 4 and t.healthMax == 4 and t.continuesMax == 3 and t.bUsed == true
      and t.bLastPlayed == false and t.sKingLevel == nil and t.kingWaypoint == nil and keys == 20
      and t.creatorId == "id-1" and t.creatorName == string.rep("n", 63) and next(t.tWindPowers) == nil)"));
  EXPECT_EQ(block->Working(2)->creatorName[63], '\0');
  // A long level name is cut to 31 characters; given coordinates replace the reset ones.
  EXPECT_TRUE(Check("QKInitSnapshot(3, string.rep('L', 40), 1.5, 1e9) local t = QKGetSnapshot(3) "
                    "result = t.sCurLevel == string.rep('L', 31) and t.vaveX == 1.5 and "
                    "math.abs(t.vaveY - 5.62) < 1e-4"));
  EXPECT_EQ(block->Working(3)->sCurLevel[31], '\0');
}

TEST_F(LuaLibSaveDataTest, SetSnapshotStoresEachFieldInItsWidthAndGetSnapshotGivesItBack) {
  EXPECT_TRUE(Check(R"(
    result = QKSetSnapshot(1, {collectables = 65536}) == false and QKSetSnapshot(1, {health = 256}) == false
      and QKSetSnapshot(1, {collectables = 65535, health = 255}) == true
      and QKGetSnapshot(1).collectables == 65535 and QKGetSnapshot(1).health == 255)"));
  EXPECT_TRUE(Check(R"(
    QKSetSnapshot(1, {health = 4, healthMax = 3.6, wind = 2, windMax = 5, windRestored = 1, collectables = 7000,
      equippedItem = 3, continuesMax = 2, continueBits = 6, saveSlot = 4, playTime = 1234, vaveX = 7.5, vaveY = -1,
      sCurLevel = "L2", sKingLevel = "K1", kingWaypoint = 3, creatorId = "c", creatorName = "Dee",
      tWindPowers = {true, nil, true}, tItems = {[16] = true, [17] = true, [2] = false}})
    local t = QKGetSnapshot(1)
    result = t.bUsed and t.health == 4 and t.healthMax == 4 and t.wind == 2 and t.windMax == 5
      and t.windRestored == 1 and t.collectables == 7000 and t.equippedItem == 3
      and t.continuesMax == 2 and t.continueBits == 6 and t.saveSlot == 4 and t.playTime == 1234
      and t.vaveX == 7.5 and t.vaveY == -1 and t.sCurLevel == "L2" and t.sKingLevel == "K1"
      and t.kingWaypoint == 3 and t.creatorId == "c" and t.creatorName == "Dee"
      and t.tWindPowers[1] and t.tWindPowers[2] == nil and t.tWindPowers[3] and t.tItems[16] and t.tItems[2] == nil)"));
  EXPECT_EQ(block->Working(1)->windPowers, 0b101);
  EXPECT_EQ(block->Working(1)->items, 0x8000);

  // Missing fields: strings empty, bit tables cleared, no king level.
  const std::vector<uint8_t> other = [&] {
    std::vector<uint8_t> b(sizeof(Snapshot));
    std::memcpy(b.data(), block->Working(2), b.size());
    return b;
  }();
  ASSERT_EQ(Run("QKSetSnapshot(1, 'ignored', {sCurLevel = string.rep('x', 40), creatorId = string.rep('i', 80)})"), "");
  const Snapshot& r = *block->Working(1);
  EXPECT_EQ(r.CurLevel(), std::string(31, 'x'));
  EXPECT_EQ(r.CreatorId(), std::string(63, 'i'));
  EXPECT_EQ(r.CreatorName(), "");
  EXPECT_EQ(r.KingLevel(), "");
  EXPECT_EQ(r.kingWaypoint, 0);
  EXPECT_EQ(r.windPowers, 0);
  EXPECT_EQ(r.items, 0);
  EXPECT_EQ(r.vaveX, 0.0f);  // the field after sCurLevel is whole
  EXPECT_EQ(r.sCurLevel[31], '\0');
  EXPECT_EQ(std::memcmp(block->Working(2), other.data(), other.size()), 0);
  EXPECT_TRUE(Check("result = QKGetSnapshot(1).sKingLevel == nil"));
}

TEST_F(LuaLibSaveDataTest, SaveSnapshotMovesTheLastPlayedMarkExceptIntoSlotZero) {
  ASSERT_EQ(Run("QKInitSnapshot(1, 'A') QKSaveSnapshot(1, 2) QKSaveSnapshot(1, 3)"), "");
  EXPECT_EQ(block->Stored(3)->bLastPlayed, 1);
  EXPECT_EQ(block->Stored(2)->bLastPlayed, 0);
  EXPECT_EQ(block->Stored(3)->CurLevel(), "A");
  ASSERT_EQ(Run("QKInitSnapshot(2, 'B') QKSaveSnapshot(2, 0)"), "");
  EXPECT_EQ(block->Stored(0)->bLastPlayed, 1);
  EXPECT_EQ(block->Stored(0)->CurLevel(), "B");
  EXPECT_EQ(block->Stored(3)->bLastPlayed, 1);  // slots 1..6 untouched
  // Load and copy move the named bytes between records.
  EXPECT_TRUE(Check("QKLoadSnapshot(3, 3) QKCopySnapshot(3, 2) local t = QKGetSnapshot(2) "
                    "result = t.sCurLevel == 'A' and t.bLastPlayed"));
}

// Writes little-endian values at payload offsets.
struct ByteTable {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(SavePayload), 0);
  void U8(size_t at, uint8_t v) { bytes[at] = v; }
  void U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  void F32(size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(at, v);
  }
  void Text(size_t at, const char* text) { std::memcpy(&bytes[at], text, std::strlen(text) + 1); }
  // A stored record as a clear leaves it, used or not.
  void Record(size_t at, bool used) {
    U8(at + 0, used);
    U8(at + 1, 4);
    U8(at + 2, 4);
    U8(at + 13, 3);
    Text(at + 24, "YRA");
    F32(at + 56, -49.39f);
    F32(at + 60, 5.62f);
  }
};

TEST_F(LuaLibSaveDataTest, ThePayloadBytesFollowTheFileLayout) {
  ASSERT_EQ(Run("QKInitSnapshot(1, 'LVL', 1.5, -2) QKSetFlag(1, 9) QKSetFlag(1, 1024) QKSetVersionID(-7.8) "
                "QKSetSnapshot(2, {health = 2, playTime = 65537, sKingLevel = 'KG', kingWaypoint = 5, "
                "tItems = {true}}) QKSaveSnapshot(1, 1) QKSaveSnapshot(2, 6)"),
            "");
  ByteTable expected;
  expected.U32(0, 1);
  expected.U8(8 + 1, 0x01);
  expected.U8(8 + 127, 0x80);
  expected.U32(136, uint32_t(-7));
  for (int slot = 0; slot < 7; ++slot) expected.Record(1028 + 1024 * slot, false);
  const size_t one = 1028 + 1024;
  expected.U8(one + 0, 1);
  // bLastPlayed of slot 1 went with the save into slot 6.
  expected.Text(one + 24, "LVL");
  expected.F32(one + 56, 1.5f);
  expected.F32(one + 60, -2.0f);
  expected.U8(one + 100 + 1, 0x01);
  expected.U8(one + 100 + 127, 0x80);
  const size_t six = 1028 + 6 * 1024;
  std::memset(&expected.bytes[six], 0, 356);
  expected.U8(six + 0, 1);
  expected.U8(six + 1, 2);
  expected.U8(six + 10, 0x01);  // tItems {true}
  expected.U8(six + 25, 'R');   // an empty level name writes one NUL over "YRA"
  expected.U8(six + 26, 'A');
  expected.U8(six + 16, 1);
  expected.U32(six + 20, 65537);
  expected.U32(six + 96, 5);
  expected.Text(six + 64, "KG");
  std::vector<uint8_t> stored(SaveGameBlock::GetPayloadSize());
  ASSERT_TRUE(block->StorePayload(stored.data(), stored.size()));
  ASSERT_EQ(stored.size(), 8196u);
  for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], expected.bytes[i]) << "byte " << i;
}

TEST_F(LuaLibSaveDataTest, AutosaveWaitsForABusyWorkerAndThenSavesExactlyOnce) {
  g_worker.busyPolls = 5;
  ASSERT_EQ(Run("QKAutosave()"), "");
  EXPECT_EQ(g_worker.yields, 5);
  EXPECT_EQ(g_worker.saves, 1);
  EXPECT_EQ(g_worker.savesWhileBusy, 0);
  ASSERT_EQ(Run("QKAutosave()"), "");  // idle: at once
  EXPECT_EQ(g_worker.yields, 5);
  EXPECT_EQ(g_worker.saves, 2);
  // The game's own worker: without a save system nothing waits and nothing is saved.
  LuaLibSetSaveServices(nullptr);
  ASSERT_EQ(Run("QKAutosave()"), "");
  EXPECT_EQ(g_worker.saves, 2);
}

// The script learns whether its save reached the file.
TEST_F(LuaLibSaveDataTest, AutosaveAnswersWhetherTheSaveWasWritten) {
  for (const bool written : {true, false}) {
    g_worker.written = written;
    ASSERT_EQ(Run("saved = QKAutosave()"), "");
    lua_getglobal(L, "saved");
    EXPECT_TRUE(lua_isboolean(L, -1));
    EXPECT_EQ(lua_toboolean(L, -1) != 0, written);
    lua_pop(L, 1);
  }
}

TEST_F(LuaLibSaveDataTest, PlatformAnswersAndTheVersionId) {
  EXPECT_TRUE(Check("QKInitSaveTRC() QKSetVersionID(12.9) result = QKGetVersionID() == 12 and "
                    "QKIsGameReturningFromManual() == false and QKIsSaveSystemBusy() == false and "
                    "QKIsSavingEnabled() == true"));
  EXPECT_EQ(block->GetVersionId(), 12);
  // Without a save block every function is quiet.
  block.reset();
  EXPECT_TRUE(Check("QKSetFlag(1, 1) QKInitSnapshot(1) QKSetSnapshot(1, {}) QKSaveSnapshot(1, 1) QKSetVersionID(3) "
                    "result = not QKTestFlag(1, 1) and not QKTestGlobalFlag(1) and next(QKGetSnapshot(1)) == nil "
                    "and QKGetVersionID() == 0"));
}

}  // namespace

// The load at start as the game's script hears of it, and its word that the
// loaded save is unusable; without the game's save system: no save.
TEST_F(LuaLibSaveDataTest, LoadStateAndKeepingAnUnusableSave) {
  static int32_t state;
  static int kept;
  state = 1;
  kept = 0;
  LuaLibSaveServices services = kFakeServices;
  services.loadState = [] { return state; };
  services.keepLoadedAside = [] {
    ++kept;
    const bool was = state == 1;
    state = 2;
    return was;
  };
  LuaLibSetSaveServices(&services);
  EXPECT_TRUE(Check("result = QKSaveLoadState() == 'loaded' and QKKeepUnreadableSave() == true "
                    "and QKSaveLoadState() == 'unreadable' and QKKeepUnreadableSave() == false"));
  EXPECT_EQ(kept, 2);
  LuaLibSetSaveServices(&kFakeServices);
  EXPECT_TRUE(Check("result = QKSaveLoadState() == 'none' and QKKeepUnreadableSave() == false"));
}
