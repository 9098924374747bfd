// The script key table over the input system: a held key reads down every
// frame until it is released, and only changed receivers write their byte.
#include "Code/Game/Legacy/ScriptKeyTable.h"

#include <gtest/gtest.h>

#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/window/wWindow.h"

namespace {

constexpr uint32_t kScanA = 0x1E;  // keyboard control 30

class ScriptKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    dinput::AttachTestDevices(true, true);
    ASSERT_TRUE(CreateAppWindow("keys", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(320, 256, false, true);
    PumpMessages();
    ASSERT_TRUE(InputSystemStartup());
    system = GetInputSystem();
    system->Update(0.0f);
  }
  void TearDown() override {
    InputSystemShutdown();
    DestroyAppWindow();
    dinput::AttachTestDevices(false, false);
  }
  void Frame(ScriptKeyTable& table) {
    system->Update(0.02f);
    table.Update(0.02f);
  }
  DISystem* system = nullptr;
};

}  // namespace

TEST_F(ScriptKeys, AKeyHeldThreeFramesReadsDownThenUpOnRelease) {
  ScriptKeyTable table;
  EXPECT_EQ(ScriptKeyTable::Get(), &table);
  dinput::InjectKey(kScanA, true);
  for (int frame = 0; frame < 3; ++frame) {
    Frame(table);
    EXPECT_TRUE(ScriptKeyDown(30)) << frame;
    EXPECT_FALSE(ScriptKeyDown(31)) << frame;
  }
  dinput::InjectKey(kScanA, false);
  Frame(table);
  EXPECT_FALSE(ScriptKeyDown(30));
  Frame(table);
  EXPECT_FALSE(ScriptKeyDown(30));
}

TEST_F(ScriptKeys, ControlsOutsideTheTableReadUpAndANewTableStartsClear) {
  {
    ScriptKeyTable table;
    dinput::InjectKey(kScanA, true);
    Frame(table);
    ASSERT_TRUE(ScriptKeyDown(30));
    dinput::InjectKey(kScanA, false);
  }
  EXPECT_EQ(ScriptKeyTable::Get(), nullptr);
  ScriptKeyTable table;
  EXPECT_FALSE(ScriptKeyDown(30));
  for (int32_t k : {0, -1, 147, 1000}) EXPECT_FALSE(ScriptKeyDown(k)) << k;
}
