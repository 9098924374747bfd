// VelmarshLib from Lua over the synthetic level: one current level, the
// friction table, the extra model, and who deletes which physics world. The
// worlds are real ones that count their making and deletion; the sanitizer
// build catches any world deleted twice or used after its deletion.
#include "Code/lualib/VelmarshLib.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/Level.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/PhysicsWorld.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/RenderStyles.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDebug.h"
#include "platform/window/wMessageBox.h"
#include "tests/Code/lualib/level_fixture.h"
#include "tests/Code/lualib/script_fixture.h"
#include "tests/support/DamagedOverlay.h"
#include "tests/support/LuaChunk.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"

namespace {

class CountingWorld final : public PhysicsWorld {
 public:
  CountingWorld() { ++made; }
  ~CountingWorld() override { ++deleted; }
  static PhysicsWorld* Make() { return new CountingWorld; }
  static inline int made = 0, deleted = 0;
};

struct Reports : ReportListener {
  Reports() { ReportListenerAttach(this, PhysicsReportChannel()); }
  void OnReport(ReportRecord& record) override {
    texts.push_back(record.text);
    record.result = kReportIgnored;
  }
  std::vector<std::string> texts;
};

}  // namespace

class VelmarshLibTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    Load(LuaPreload_VelmarshLib, "VelmarshLib");
    ASSERT_EQ(Run("V = VelmarshLib"), "");
    m_overlays = std::make_unique<OverlayManager>();
    CountingWorld::made = CountingWorld::deleted = 0;
    SetPhysicsWorldMaker(CountingWorld::Make);
  }
  void TearDown() override {
    DestroySharedLevelState();
    EXPECT_EQ(CountingWorld::made, CountingWorld::deleted) << "every world made is deleted once";
    SetPhysicsWorldMaker(nullptr);
    m_overlays.reset();
    ScriptTest::TearDown();
  }
  static PhysicsWorld* LevelWorld() { return GetCurrentLevel() ? GetCurrentLevel()->World() : nullptr; }

  LevelWorkDir m_dir;
  std::unique_ptr<OverlayManager> m_overlays;
  Reports reports;
};

// Create answers whether the level has ground; a level whose overlay gave it
// none answers false, names that file as this machine has it and answers
// whether the file is there: one that is not is missing, one whose header is
// damaged (its string size runs past the file's end) is there, unreadable.
TEST_F(VelmarshLibTest, CreateAnswersWhetherTheLevelHasGroundAndNamesAMissingOrDamagedFile) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(Check("result = select('#', V.Create('G01_Ground', '')) == 1"));
  ASSERT_EQ(Run("V.Destroy() made = V.Create('G01_Ground', '')"), "");
  EXPECT_TRUE(Check("result = made == true"));

  // The ground's own overlay under another level's name, damaged (unharmed,
  // it would give that level the ground).
  fs::create_directories("_Win32/production/levels/g01_d");
  const fs::path damaged = "_Win32/production/levels/g01_d/g01_damaged.ovl";
  fs::copy_file("_Win32/production/levels/g01_g/g01_ground.ovl", damaged);
  ASSERT_TRUE(DamageOverlayHeader(damaged));
  struct Case {
    const char* level;
    std::string file;
    bool there;
  } cases[] = {
      {"Z09_Nowhere", (fs::current_path() / "_Win32/production/levels/z09_n/z09_nowhere.ovl").string(), false},
      {"G01_Damaged", (fs::current_path() / damaged).string() + " (its level cannot be read)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(Run(std::string("V.Destroy() made, file, there = V.Create('") + c.level + "', '')"), "");
    EXPECT_TRUE(Check("result = made == false"));
    lua_getglobal(L, "file");
    EXPECT_EQ(lua_isstring(L, -1) ? lua_tostring(L, -1) : "", c.file);
    lua_pop(L, 1);
    EXPECT_TRUE(Check(std::string("result = there == ") + (c.there ? "true" : "false")));
    EXPECT_NE(GetCurrentLevel(), nullptr) << "the level stays until the script destroys it";
  }
}

// A level refused for want of ground leaves one line on the log naming its
// file and what is wrong there: a missing file, a file that is no overlay
// (the overlay reader itself says nothing of it), a collision of no polygon
// or of none that makes a shape. Such a collision is also damage, reported
// as any damaged resource is (a box in a window, the log); a level that
// stands says nothing.
TEST_F(VelmarshLibTest, ALevelRefusedForWantOfGroundIsLoggedNamingItsFileAndWhatIsWrong) {
  namespace fs = std::filesystem;
  static std::string log;
  static std::vector<std::string> boxes;
  log.clear();
  boxes.clear();
  const os::DebugOutputSink savedSink = os::SetDebugOutputSink([](const char* text) { log += text; });
  const ReportDisplay savedDisplay = ReportGetDisplay();
  ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                      boxes.push_back(text);
                      return 5;  // Ignore
                    }});
  // A collision over three corners, holding the given polygons and no landscape.
  const auto collision = [](const char* level, const char* name,
                            std::vector<overlaywriter::Hitcheck2DPolygonDesc> polygons) {
    overlaywriter::Hitcheck2DDesc d;
    d.name = name;
    d.minX = d.minY = -10;
    d.maxX = d.maxY = 10;
    d.vertices = {{0, 0}, {65535, 0}, {65535, 65535}};
    d.polygons = std::move(polygons);
    const std::string folder = std::string("_Win32/production/levels/") + level;
    std::string error;
    return overlaywriter::Write(overlaywriter::Hitcheck2DOverlay({d}), folder, &error);
  };
  fs::create_directories("_Win32/production/levels/g02_h");
  fs::create_directories("_Win32/production/levels/g03_p");
  fs::create_directories("_Win32/production/levels/g04_m");
  ASSERT_TRUE(collision("g02_h/g02_hollow", "G02", {}));
  ASSERT_TRUE(collision("g03_p/g03_points", "G03", {{0, {0}}, {0, {1, 1}}}));
  const fs::path magic = "_Win32/production/levels/g04_m/g04_magic.ovl";
  fs::copy_file("_Win32/production/levels/g01_g/g01_ground.ovl", magic);
  {
    std::fstream file(magic, std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(16, '\0').data(), 16);
  }
  struct Case {
    const char* level;
    const char* file;
    const char* log;  // what the line says is wrong; null: no line
    const char* box;  // the collision's report; null: none
  } cases[] = {
      {"G01_Ground", "g01_g/g01_ground.ovl", nullptr, nullptr},
      {"Z09_Nowhere", "z09_n/z09_nowhere.ovl", "cannot be opened", nullptr},
      {"G04_Magic", "g04_m/g04_magic.ovl", "it is not an overlay", nullptr},
      {"G02_Hollow", "g02_h/g02_hollow.ovl", "no polygon of its collision makes a shape", "it holds no polygon"},
      {"G03_Points", "g03_p/g03_points.ovl", "no polygon of its collision makes a shape",
       "none of its polygons makes a shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    log.clear();
    boxes.clear();
    ASSERT_EQ(Run(std::string("V.Destroy() V.Create('") + c.level + "', '')"), "");
    const std::string file = (fs::current_path() / "_Win32/production/levels" / c.file).string();
    size_t lines = 0, named = 0;
    for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
      end = std::min(log.find('\n', at), log.size());
      const std::string line = log.substr(at, end - at);
      if (line.find(file) == std::string::npos) continue;
      ++lines;
      named += c.log && line.find(c.log) != std::string::npos;
    }
    EXPECT_EQ(lines, c.log ? 1u : 0u) << log;
    EXPECT_EQ(named, lines) << "not \"" << (c.log ? c.log : "") << "\": " << log;
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u) << log;
    if (c.box) {
      EXPECT_NE(boxes[0].find("is damaged: "), std::string::npos) << boxes[0];
      EXPECT_NE(boxes[0].find(c.box), std::string::npos) << boxes[0];
    }
  }
  ReportSetDisplay(savedDisplay);
  os::SetDebugOutputSink(savedSink);
}

TEST_F(VelmarshLibTest, ASecondCreateLeavesTheFirstLevel) {
  ASSERT_EQ(Run("V.Create('G01_Ground', '')"), "");
  Level* first = GetCurrentLevel();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(Run("V.Create('G02_Other', 'Rock', 1, {0.5})"), "");
  EXPECT_EQ(GetCurrentLevel(), first);
  EXPECT_STREQ(first->Name().CStr(), "G01_Ground");
  EXPECT_EQ(first->MaterialRenames(), &RenderStyleFallbacks::General()) << "its materials follow the fallbacks";
  EXPECT_EQ(first->Backdrop(), nullptr) << "an empty model name loads no model";
  EXPECT_EQ(CountingWorld::made, 1);
  EXPECT_TRUE(Check("result = V.IsVelmarshLoading() == false and V.IsVelmarshLoading(1, 'x') == false"));
  EXPECT_EQ(Run("V.SetGrayLandscape(true) V.SetGrayLandscape()"), "");
  ASSERT_EQ(Run("V.Destroy() V.Create('G01_Ground', 'Rock')"), "");
  ASSERT_NE(GetCurrentLevel(), nullptr);
  EXPECT_NE(GetCurrentLevel()->Backdrop(), nullptr) << "a model name gives the level its extra model";
}

// A level's name becomes the path of its overlay: names that climb out of
// the levels' folder, start at a root, name a drive, hide a NUL or pass
// through a link to elsewhere make no level and are reported; names inside
// (a subfolder too) make their level.
TEST_F(VelmarshLibTest, LevelNamesThatLeaveTheLevelsFolderAreRefusedWithAReport) {
  namespace fs = std::filesystem;
  fs::create_directories("elsewhere");
  fs::create_directory_symlink(fs::current_path() / "elsewhere", "_Win32/production/levels/out");
  const std::string outside = (fs::current_path() / "outside").string();
  struct Case {
    std::string name;
    bool allowed;
    std::string shown = "";
  } cases[] = {
      {"G01_Ground", true},
      {"sub/G01_Ground", true},
      {"../G01_Ground", false},
      {"..\\..\\outside", false},
      {"G01_G/../../../x", false},
      {"out/x", false},
      {outside, false},
      {"\\" + outside.substr(1), false},
      {"C:" + outside, false},
      {std::string("G01_Ground\0/../x", 16), false, "G01_Ground\\x00/../x"},
  };
  wnd::MessageBoxScript boxes{};
  for (const Case& c : cases) {
    ASSERT_EQ(Run("V.Destroy()"), "");
    lua_pushlstring(L, c.name.data(), c.name.size());
    lua_setglobal(L, "name");
    const size_t before = boxes.Shown().size();
    ASSERT_EQ(Run("V.Create(name, '')"), "");
    EXPECT_EQ(GetCurrentLevel() != nullptr, c.allowed) << c.name;
    ASSERT_EQ(boxes.Shown().size(), before + (c.allowed ? 0 : 1)) << c.name;
    if (!c.allowed) {
      EXPECT_NE(boxes.Shown().back().text.find("VelmarshLib.Create refused: " + (c.shown.empty() ? c.name : c.shown)),
                std::string::npos)
          << boxes.Shown().back().text;
    }
  }
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(VelmarshLibTest, FrictionFactorsComeOnlyFromATableWithTheSharedWorld) {
  struct Case {
    const char* args;
    float bit0, bit1;
  } cases[] = {
      {"1, {0.5, 0.25}", 0.5f, 0.25f},
      {"'shared', 'not a table'", 1.0f, 1.0f},
      {"1, {'a', 0.75}", 0.0f, 0.75f},  // an entry that is not a number is 0
      {"nil, {0.5}", 1.0f, 1.0f},       // no shared flag: the level's own world takes none
      {"{}, {0.5}", 1.0f, 1.0f},        // a table is no shared flag either
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(std::string("V.InitSharedPhyWorld() V.Create('G01_Ground', '', ") + c.args + ")"), "") << c.args;
    PhysicsWorld* world = LevelWorld();
    ASSERT_NE(world, nullptr) << c.args;
    EXPECT_EQ(world->GetCategoryFrictionFactor(1), c.bit0) << c.args;
    EXPECT_EQ(world->GetCategoryFrictionFactor(2), c.bit1) << c.args;
    ASSERT_EQ(Run("V.Destroy() V.ShutdownSharedPhyWorld()"), "") << c.args;
    EXPECT_EQ(GetSharedPhysicsWorld(), nullptr) << c.args;
    DestroySharedLevelState();  // and the shared world a level's own replaced
    EXPECT_EQ(CountingWorld::made, CountingWorld::deleted) << c.args;
  }
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(VelmarshLibTest, NothingToDestroyDoesNothing) {
  ASSERT_EQ(Run("V.Destroy() V.ShutdownSharedPhyWorld() V.Destroy()"), "");
  DestroySharedLevelState();
  EXPECT_EQ(GetCurrentLevel(), nullptr);
  EXPECT_EQ(GetSharedPhysicsWorld(), nullptr);
  EXPECT_EQ(CountingWorld::made, 0);
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(VelmarshLibTest, ALevelsOwnWorldGoesWithTheLevelOnly) {
  // Create, Destroy, Shutdown, tear-down.
  ASSERT_EQ(Run("V.Create('G01_Ground', '')"), "");
  ASSERT_NE(LevelWorld(), nullptr);
  EXPECT_EQ(GetSharedPhysicsWorld(), LevelWorld());
  EXPECT_FALSE(SharedPhysicsWorldIsOwned());
  ASSERT_EQ(Run("V.Destroy()"), "");
  EXPECT_EQ(GetSharedPhysicsWorld(), nullptr) << "emptied with the level";
  EXPECT_EQ(CountingWorld::deleted, 1);
  ASSERT_EQ(Run("V.ShutdownSharedPhyWorld()"), "");
  DestroySharedLevelState();
  EXPECT_EQ(CountingWorld::deleted, 1);

  // Create, Shutdown (only empties the pointer), a step, tear-down.
  ASSERT_EQ(Run("V.Create('G01_Ground', '') V.ShutdownSharedPhyWorld()"), "");
  EXPECT_EQ(GetSharedPhysicsWorld(), nullptr);
  EXPECT_EQ(CountingWorld::deleted, 1);
  GetCurrentLevel()->Advance(PhysicsWorld::kStep * 1.5f);
  DestroySharedLevelState();
  EXPECT_EQ(GetCurrentLevel(), nullptr);
  EXPECT_EQ(CountingWorld::deleted, 2);
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(VelmarshLibTest, ASharedWorldInUseOutlivesShutdown) {
  ASSERT_EQ(Run("V.InitSharedPhyWorld() V.Create('G01_Ground', '', 'yes')"), "");
  PhysicsWorld* shared = GetSharedPhysicsWorld();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(LevelWorld(), shared);
  LuaPhyBody body;
  ASSERT_TRUE(body.CreatePhysicsBody(shared, false, nullptr));
  ASSERT_EQ(Run("V.ShutdownSharedPhyWorld()"), "");
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("still uses the shared physics world"), std::string::npos) << reports.texts[0];
  EXPECT_EQ(GetSharedPhysicsWorld(), shared);
  EXPECT_EQ(CountingWorld::deleted, 0);
  GetCurrentLevel()->Advance(PhysicsWorld::kStep * 1.5f);  // the world the level steps is alive
  EXPECT_EQ(shared->GetStepCount(), 1);
  // The level goes, but not its shared world; then the world goes and the
  // script object forgets its body.
  ASSERT_EQ(Run("V.Destroy()"), "");
  EXPECT_EQ(CountingWorld::deleted, 0);
  EXPECT_NE(body.Body(), nullptr);
  ASSERT_EQ(Run("V.ShutdownSharedPhyWorld()"), "");
  EXPECT_EQ(CountingWorld::deleted, 1);
  EXPECT_EQ(body.Body(), nullptr);
  EXPECT_EQ(GetSharedPhysicsWorld(), nullptr);
}

// A new shared world while the level uses the old one: the level keeps
// stepping the old world, which outlives the level too (a replaced world is
// not destroyed) and goes, its bodies forgotten, with the sub-game.
TEST_F(VelmarshLibTest, ANewSharedWorldLeavesTheOneInUseToItsLevel) {
  ASSERT_EQ(Run("V.InitSharedPhyWorld() V.Create('G01_Ground', '', 'yes')"), "");
  EXPECT_EQ(GetCurrentLevel()->MaterialRenames(), &RenderStyleFallbacks::General());
  PhysicsWorld* old = GetSharedPhysicsWorld();
  ASSERT_NE(old, nullptr);
  LuaPhyBody body;
  ASSERT_TRUE(body.CreatePhysicsBody(old, false, nullptr));
  ASSERT_EQ(Run("V.InitSharedPhyWorld()"), "");
  PhysicsWorld* fresh = GetSharedPhysicsWorld();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(SharedPhysicsWorldIsOwned());
  EXPECT_EQ(CountingWorld::made, 2);
  EXPECT_EQ(CountingWorld::deleted, 0);
  EXPECT_EQ(LevelWorld(), old);
  GetCurrentLevel()->Advance(PhysicsWorld::kStep * 1.5f);
  EXPECT_EQ(old->GetStepCount(), 1);
  EXPECT_EQ(fresh->GetStepCount(), 0);
  ASSERT_EQ(Run("V.Destroy()"), "");
  EXPECT_EQ(CountingWorld::deleted, 0);
  EXPECT_NE(body.Body(), nullptr);
  EXPECT_EQ(GetSharedPhysicsWorld(), fresh);
  // A later level shares the new world.
  ASSERT_EQ(Run("V.Create('G01_Ground', '', 'yes')"), "");
  EXPECT_EQ(LevelWorld(), fresh);
  DestroySharedLevelState();
  EXPECT_EQ(CountingWorld::deleted, 2);
  EXPECT_EQ(body.Body(), nullptr);
  EXPECT_TRUE(reports.texts.empty());
}

// Whatever replaces a shared world no level uses (a new shared world, or a
// level's own world taking the pointer), the replaced world and the bodies a
// script made in it stay until the sub-game's shared state goes.
TEST_F(VelmarshLibTest, AReplacedSharedWorldKeepsItsBodiesUntilTheSubGameEnds) {
  for (const char* replace : {"V.InitSharedPhyWorld()", "V.Create('G01_Ground', '')"}) {
    SCOPED_TRACE(replace);
    CountingWorld::made = CountingWorld::deleted = 0;
    ASSERT_EQ(Run("V.InitSharedPhyWorld()"), "");
    PhysicsWorld* first = GetSharedPhysicsWorld();
    ASSERT_NE(first, nullptr);
    LuaPhyBody body;
    ASSERT_TRUE(body.CreatePhysicsBody(first, false, nullptr));
    ASSERT_EQ(Run(replace), "");
    EXPECT_NE(GetSharedPhysicsWorld(), first);
    EXPECT_EQ(CountingWorld::deleted, 0);
    EXPECT_NE(body.Body(), nullptr);
    DestroySharedLevelState();
    EXPECT_EQ(body.Body(), nullptr);
    EXPECT_EQ(CountingWorld::deleted, CountingWorld::made);
  }
  EXPECT_TRUE(reports.texts.empty());
}

TEST_F(VelmarshLibTest, AnUnusedOwnedWorldIsReplacedNotLost) {
  ASSERT_EQ(Run("V.InitSharedPhyWorld() V.InitSharedPhyWorld()"), "");
  EXPECT_EQ(CountingWorld::made, 2);
  EXPECT_EQ(CountingWorld::deleted, 0);
  EXPECT_TRUE(SharedPhysicsWorldIsOwned());
  // A level of its own takes the pointer; the replaced worlds stay.
  ASSERT_EQ(Run("V.Create('G01_Ground', '')"), "");
  EXPECT_EQ(CountingWorld::deleted, 0);
  EXPECT_EQ(GetSharedPhysicsWorld(), LevelWorld());
  EXPECT_FALSE(SharedPhysicsWorldIsOwned());
  // A new shared world beside the level's own: the tear-down deletes every
  // world once.
  ASSERT_EQ(Run("V.InitSharedPhyWorld()"), "");
  EXPECT_NE(GetSharedPhysicsWorld(), LevelWorld());
  EXPECT_EQ(CountingWorld::deleted, 0);
  DestroySharedLevelState();
  EXPECT_EQ(CountingWorld::deleted, 4);
  EXPECT_TRUE(reports.texts.empty());
}

// The tear-down destroys the level, whose destructor runs a full collection
// of the game's scripts; a finaliser run there that loads a level (in a
// world of its own, or in a new shared world) is refused: no level is left
// standing in a world the tear-down deletes next, nor past the sub-game,
// and a physics call after it finds no level. Every world made is deleted
// once (TearDown counts them).
TEST_F(VelmarshLibTest, ALevelAskedForByTheTearDownsCollectionIsRefused) {
  const struct {
    const char* what;
    const char* load;
  } loads[] = {
      {"its own world", "made, why = VelmarshLib.Create('G01_Ground', '')"},
      {"a new shared world", "VelmarshLib.InitSharedPhyWorld() made, why = VelmarshLib.Create('G01_Ground', '', 1)"},
  };
  for (const auto& load : loads) {
    SCOPED_TRACE(load.what);
    GameLuaEnvironment scripts(nullptr);
    lua_State* S = scripts.GetState();
    const std::string chunk = std::string(
                                  "VelmarshLib.Create('G01_Ground', '')\n"
                                  "local p = newproxy(true)\n"
                                  "getmetatable(p).__gc = function()\n  ") +
                              load.load + "\n  body = physics.CreateBody(false)\nend\n";
    ASSERT_EQ(RunLuaChunk(S, chunk), "");
    ASSERT_NE(GetCurrentLevel(), nullptr);
    const size_t reportsBefore = reports.texts.size();

    DestroySharedLevelState();
    ASSERT_EQ(GetCurrentLevel(), nullptr) << "a level stands after the tear-down";
    EXPECT_EQ(GetSharedPhysicsWorld(), nullptr);
    EXPECT_EQ(CountingWorld::made, CountingWorld::deleted);
    ASSERT_EQ(RunLuaChunk(S, "result = made == false and type(why) == 'string' and body == nil\n"
                             "after = physics.CreateBody(false)"),
              "");
    lua_getglobal(S, "result");
    EXPECT_TRUE(lua_toboolean(S, -1)) << "the finaliser ran and its Create was refused";
    lua_getglobal(S, "after");
    EXPECT_TRUE(lua_isnil(S, -1)) << "a body made after the tear-down";
    lua_pop(S, 2);
    ASSERT_EQ(reports.texts.size(), reportsBefore + 1);
    EXPECT_NE(reports.texts.back().find("VelmarshLib.Create: refused"), std::string::npos) << reports.texts.back();
  }
  // Once the tear-down is over, levels load again.
  ASSERT_EQ(Run("V.Create('G01_Ground', '')"), "");
  EXPECT_NE(GetCurrentLevel(), nullptr);
}

TEST_F(VelmarshLibTest, ASharedCreateWithoutASharedWorldOwnsItsOwn) {
  ASSERT_EQ(Run("V.Create('G01_Ground', '', 0)"), "");
  ASSERT_NE(LevelWorld(), nullptr);
  EXPECT_EQ(GetSharedPhysicsWorld(), nullptr);
  ASSERT_EQ(Run("V.Destroy()"), "");
  EXPECT_EQ(CountingWorld::deleted, 1);
}
