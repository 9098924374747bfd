// CreateGameObject2D and DestroyGameObject on the object manager of the
// current script module's world, their three errors, and the main road: a
// player script that makes a sprite object and moves it while D is held, its
// quad read from the sprite renderer's batches.
#include "Code/QkvLuaLib/LuaLibObjects.h"

#include <gtest/gtest.h>

#include "Code/Game/Legacy/ScriptKeyTable.h"
#include "Code/Game/SpriteRenderer.h"
#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"
#include "lualib_game_fixture.h"
#include "platform/window/wWindow.h"

namespace {

using LuaLibObjectsTest = LuaLibGameFixture;

TEST_F(LuaLibObjectsTest, CreateGameObject2DMakesAKindTwoObjectOfTheTruncatedType) {
  StartGame();
  struct Case {
    const char* args;
    int32_t type;
    bool mirrored, pending;
  } cases[] = {
      {"5, false", 5, false, false},       {"3.9, true", 3, true, false},   {"-3.9, true", -3, true, false},
      {"5, true, true", 5, true, true},    {"5, true, false", 5, true, false}, {"'x'", 0, false, false},
      {"5, false, nil", 5, false, false},
  };
  uint32_t count = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("o = LuaLib.CreateGameObject2D(") + c.args + ")"), "") << c.args;
    LuaGameObject* object = Global("o");
    ASSERT_NE(object, nullptr) << c.args;
    EXPECT_EQ(Objects()->Objects2D().Count(), ++count) << c.args;
    EXPECT_EQ(object->SubType(), kObjectKind2D);
    EXPECT_EQ(object->Type(), c.type) << c.args;
    EXPECT_EQ(object->Mirrored(), c.mirrored) << c.args;
    EXPECT_EQ((object->Flags() & kGameObjectCreatePending) != 0, c.pending) << c.args;
    EXPECT_EQ(Run("assert(o:GetType() == " + std::to_string(c.type) + " and o.SetSprite)"), "") << c.args;
  }
}

TEST_F(LuaLibObjectsTest, DelayingANonMirroredObjectRaisesAndCreatesNothing) {
  StartGame();
  EXPECT_EQ(Run("LuaLib.CreateGameObject2D(5, false, true)"),
            "LuaLib.CreateGameObject2D: can't delay creation message on a non-mirrored object.");
  EXPECT_EQ(Objects()->Objects2D().Count(), 0u);
  EXPECT_EQ(Objects()->HandleCount(), 0u);
}

TEST_F(LuaLibObjectsTest, ADelayedObjectCannotBeDestroyedUntilItsCreateMessagesAreSent) {
  StartGame();
  ASSERT_EQ(Run("o = LuaLib.CreateGameObject2D(5, true, true)"), "");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(Run("LuaLib.DestroyGameObject(o)"), "DestroyGameObject called when waiting for SendCreateMsgs.");
    ASSERT_NE(Global("o"), nullptr);
    EXPECT_EQ(Global("o")->Flags() & kGameObjectDestroyRequested, 0u);
  }
  ASSERT_EQ(Run("o:SendCreateMsgs() LuaLib.DestroyGameObject(o)"), "");
  EXPECT_EQ(Global("o"), nullptr);  // deleted: the wrapper went dead
  EXPECT_EQ(Objects()->Objects2D().Count(), 0u);
}

TEST_F(LuaLibObjectsTest, ASecondDestroyIsSilentWhetherTheObjectLivesOnOrIsGone) {
  StartGame();
  ASSERT_EQ(Run("gone = LuaLib.CreateGameObject2D(1, false) held = LuaLib.CreateGameObject2D(2, false)"), "");
  LuaGameObject* held = Global("held");
  ASSERT_NE(held, nullptr);
  held->SetRefCount(2);  // another owner keeps it past the script's request

  ASSERT_EQ(Run("LuaLib.DestroyGameObject(gone) LuaLib.DestroyGameObject(held)"), "");
  EXPECT_EQ(Global("gone"), nullptr);
  ASSERT_EQ(Global("held"), held);
  EXPECT_NE(held->Flags() & kGameObjectDestroyRequested, 0u);
  EXPECT_EQ(held->RefCount(), 1);

  ASSERT_EQ(Run("LuaLib.DestroyGameObject(gone) LuaLib.DestroyGameObject(held)"), "");
  EXPECT_EQ(held->RefCount(), 1);  // the request was counted once
  EXPECT_EQ(Objects()->Objects2D().Count(), 1u);
}

TEST_F(LuaLibObjectsTest, DestroyingWhatIsNoGameObjectRaisesExpectedLuaGameObject) {
  StartGame();
  for (const char* arg : {"42", "nil", "'o'", "{}", "LuaLib", "vector2 and vector2(1, 2) or 1"}) {
    EXPECT_EQ(Run(std::string("LuaLib.DestroyGameObject(") + arg + ")"), "Expected LuaGameObject") << arg;
  }
  EXPECT_EQ(Run("LuaLib.DestroyGameObject()"), "Expected LuaGameObject");
}

TEST_F(LuaLibObjectsTest, WithoutAScriptModuleInTheCurrentSlotNothingIsCreated) {
  StartGame();
  m_game->SetCurrentSlot(3);  // no module: player 3 is not active
  ASSERT_EQ(Run("o = LuaLib.CreateGameObject2D(5, false)"), "");
  EXPECT_EQ(Run("assert(o == nil)"), "");
  EXPECT_EQ(Objects()->Objects2D().Count(), 0u);
}

// ---- the main road ----

// The player script keeps one sprite object and moves it one unit right in
// every advance that sees D held.
const char* const kWalker =
    "function Quillmoor.PlayerAdvance(dt, slot)\n"
    "  if not walker then\n"
    "    walker = LuaLib.CreateGameObject2D(1, false)\n"
    "    walker:SetVisibleOnPlayer(1, true)\n"
    "    walker:SetSprite('box')\n"
    "    walker:SetPosition(2, 3)\n"
    "  end\n"
    "  if LuaLib.IsKeyDDown() then\n"
    "    local x, y = walker:GetPosition()\n"
    "    walker:SetPosition(x + 1, y)\n"
    "  end\n"
    "end\n";

class LuaLibMainRoad : public LuaLibGameFixture {
 protected:
  void SetUp() override {
    dinput::AttachTestDevices(true, false);
    ASSERT_TRUE(CreateAppWindow("mainroad", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(320, 256, false, true);
    PumpMessages();
    ASSERT_TRUE(InputSystemStartup());
    GetInputSystem()->Update(0.0f);
    m_keys = std::make_unique<ScriptKeyTable>();
  }
  void TearDown() override {
    LuaLibGameFixture::TearDown();
    m_keys.reset();
    InputSystemShutdown();
    DestroyAppWindow();
    dinput::AttachTestDevices(false, false);
  }
  // One frame: input, the sub-game's advance, its 2D render into the sprite
  // batcher; answers the first batched quad's centre (x, y), or none.
  bool Frame(float* x, float* y) {
    GetInputSystem()->Update(0.02f);
    m_keys->Update(0.02f);
    m_game->Advance(0.02f);
    m_game->Render2D(0, 0);
    bool drawn = false;
    const DynArray<SpriteBatch>& batches = m_sprites.Batches();
    if (batches.Count() == 1 && batches[0].count == 6) {
      const SpriteVertex* v = batches[0].first;
      // Two triangles over the quad: 0 and 5 are opposite corners.
      *x = (v[0].x + v[5].x) / 2;
      *y = (v[0].y + v[5].y) / 2;
      EXPECT_FLOAT_EQ(v[5].x - v[0].x, 1.0f);  // the frame is one unit wide
      drawn = true;
    }
    EXPECT_LE(batches.Count(), 1u);
    m_sprites.EndFrame();
    return drawn;
  }

  std::unique_ptr<ScriptKeyTable> m_keys;
  SpriteRenderer m_sprites;
};

TEST_F(LuaLibMainRoad, APlayerScriptsObjectMovesRightWhileDIsHeldAndIsDrawnThere) {
  StartGame(kWalker);
  ASSERT_EQ(GetSpriteRenderer(), &m_sprites);
  float x = 0, y = 0;
  ASSERT_TRUE(Frame(&x, &y));
  EXPECT_FLOAT_EQ(x, 2.0f);
  EXPECT_FLOAT_EQ(y, 3.0f);
  LuaGameObject* walker = Global("walker");
  ASSERT_NE(walker, nullptr);
  EXPECT_EQ(Objects()->Objects2D().Count(), 1u);

  constexpr uint32_t kScanD = 0x20;
  dinput::InjectKey(kScanD, true);
  ASSERT_TRUE(Frame(&x, &y));
  ASSERT_TRUE(Frame(&x, &y));
  EXPECT_FLOAT_EQ(x, 4.0f);  // two frames held: two units right
  EXPECT_FLOAT_EQ(y, 3.0f);
  dinput::InjectKey(kScanD, false);
  ASSERT_TRUE(Frame(&x, &y));
  EXPECT_FLOAT_EQ(x, 4.0f);
  EXPECT_EQ(Global("walker"), walker);  // the same object throughout
  EXPECT_EQ(Objects()->Objects2D().Count(), 1u);
}

}  // namespace
