// The script asset registry over overlays written by the overlay writer: a
// model overlay and a texture overlay loaded into the overlay manager's slots
// (plain model2 and Texture types, whose data is the raw block).
#include "Code/world/ScriptAssetRegistry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "Code/world/SpriteData.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace fs = std::filesystem;

namespace {

// "_Win32/<base>.ovl" with one 16-byte resource of the type per name.
void WriteOverlay(const std::string& base, const std::string& type, uint16_t version,
                  const std::vector<std::string>& names) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{type, version}};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < names.size(); i++) {
    o.symbols.push_back({names[i], 0, 0});
    group.blocks.push_back(Block{std::vector<uint8_t>(16), i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  fs::create_directories("_Win32");
  std::string error;
  EXPECT_TRUE(Write(o, "_Win32/" + base, &error)) << error;
}

std::vector<std::string> Numbered(const char* prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

}  // namespace

class ScriptAssetRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("assets_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_previous = fs::current_path();
    fs::current_path(m_dir);
    fResKitTypeStart(kResTypeModel2);
    fResKitTypeStart(kResTypeTexture);
    WriteOverlay("models", "VRAX:model2:mdl2", 8, {"rock", "tree"});
    WriteOverlay("textures", "VRAX:Texture:tex", 2, Numbered("t", 1025));
    m_overlays = std::make_unique<OverlayManager>();
    m_registry = std::make_unique<ScriptAssetRegistry>();
  }
  void TearDown() override {
    m_registry.reset();
    m_overlays.reset();
    fResKitTypeStop(kResTypeTexture);
    fResKitTypeStop(kResTypeModel2);
    fs::current_path(m_previous);
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }
  void LoadModels() { ASSERT_TRUE(m_overlays->SetOverlaySlot(6, "models")); }
  void LoadTextures() { ASSERT_TRUE(m_overlays->SetOverlaySlot(7, "textures")); }

  fs::path m_dir, m_previous;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<ScriptAssetRegistry> m_registry;
};

TEST_F(ScriptAssetRegistryTest, EachNameAndKindGetsOneIndexAndKeepsItsHandle) {
  LoadModels();
  ScriptAssetRegistry& r = *m_registry;
  WriteOverlay("both", "VRAX:Texture:tex", 2, {"rock"});
  ASSERT_TRUE(m_overlays->SetOverlaySlot(8, "both"));

  EXPECT_TRUE(r.RegisterAsset("rock", kAssetModel));
  EXPECT_TRUE(r.RegisterAsset("rock", kAssetTexture));
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.FindIndex("rock", kAssetModel), 1);
  EXPECT_EQ(r.FindIndexByName("rock", kAssetTexture), 2);
  EXPECT_EQ(r.FindIndex("rock", kAssetAnimation), 0);
  ASSERT_NE(r.GetByIndex(1), nullptr);
  EXPECT_EQ(r.GetByIndex(1)->Name(), fString("rock:mdl2"));
  EXPECT_EQ(r.GetByIndex(2)->Name(), fString("rock:tex"));
  EXPECT_TRUE(r.GetByIndex(2)->IsLoaded());

  // Again: true, and nothing new.
  fResHandle* first = r.GetByIndex(1);
  EXPECT_TRUE(r.RegisterAsset("rock", kAssetModel));
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.GetByIndex(1), first);

  // Keys are case-sensitive, though the resource lookup is not.
  EXPECT_TRUE(r.RegisterAsset("Rock", kAssetModel));
  EXPECT_EQ(r.FindIndex("Rock", kAssetModel), 3);
  EXPECT_EQ(r.FindIndex("rock", kAssetModel), 1);
  EXPECT_EQ(r.FindIndex("ROCK", kAssetModel), 0);

  const int32_t count = r.Count();
  for (int32_t index : {count + 1, 0, -1, 1 << 30}) EXPECT_EQ(r.GetByIndex(index), nullptr) << index;
  for (int32_t kind : {-1, 4}) {
    EXPECT_FALSE(r.RegisterAsset("tree", kind));
    EXPECT_EQ(r.FindIndex("tree", kind), 0);
  }
  EXPECT_FALSE(r.RegisterAsset("nothing", kAssetModel));
  EXPECT_EQ(r.Count(), count);
}

TEST_F(ScriptAssetRegistryTest, TheKeyMapGrowsFromSeventeenToTwentyNineBuckets) {
  LoadTextures();
  ScriptAssetRegistry& r = *m_registry;
  EXPECT_EQ(r.KeyBuckets(), 17u);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(r.RegisterAsset(("t" + std::to_string(i)).c_str(), kAssetTexture));
  EXPECT_EQ(r.KeyBuckets(), 17u);
  ASSERT_TRUE(r.RegisterAsset("t16", kAssetTexture));
  EXPECT_EQ(r.KeyBuckets(), 29u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(r.FindIndex(("t" + std::to_string(i)).c_str(), kAssetTexture), i + 1);
}

TEST_F(ScriptAssetRegistryTest, AnAssetOfAnUnloadedOverlayIsRefusedUntilItLoads) {
  ScriptAssetRegistry& r = *m_registry;
  EXPECT_FALSE(r.RegisterAsset("tree", kAssetModel));
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.FindIndex("tree", kAssetModel), 0);
  EXPECT_EQ(r.GetByIndex(1), nullptr);
  LoadModels();
  EXPECT_TRUE(r.RegisterAsset("tree", kAssetModel));
  EXPECT_EQ(r.FindIndex("tree", kAssetModel), 1);
  EXPECT_TRUE(r.GetByIndex(1)->IsLoaded());
}

TEST_F(ScriptAssetRegistryTest, TheThousandAndTwentyFifthAssetGrowsTheSlots) {
  LoadTextures();
  ScriptAssetRegistry& r = *m_registry;
  EXPECT_EQ(r.SlotCapacity(), 1024u);
  for (int i = 0; i < 1025; ++i) ASSERT_TRUE(r.RegisterAsset(("t" + std::to_string(i)).c_str(), kAssetTexture)) << i;
  EXPECT_EQ(r.Count(), 1025);
  EXPECT_GT(r.SlotCapacity(), 1024u);
  EXPECT_EQ(r.GetByIndex(1025)->Name(), fString("t1024:tex"));
  EXPECT_EQ(r.GetByIndex(1)->Name(), fString("t0:tex"));
  EXPECT_TRUE(r.GetByIndex(1)->IsLoaded());
  EXPECT_EQ(r.FindIndex("t1024", kAssetTexture), 1025);
}

TEST_F(ScriptAssetRegistryTest, OneNameAsModelAndAsSpriteGivesTwoIndices) {
  LoadModels();
  RegisterSpriteType();
  overlaywriter::SpriteDesc rock;
  rock.name = "rock";
  rock.frames = {overlaywriter::SpriteFrameDesc{}};
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(overlaywriter::SpriteOverlay({rock}), "_Win32/sprites", &error)) << error;
  ASSERT_TRUE(m_overlays->SetOverlaySlot(8, "sprites"));
  ScriptAssetRegistry& r = *m_registry;
  EXPECT_TRUE(r.RegisterAsset("rock", kAssetModel));
  EXPECT_TRUE(r.RegisterAsset("rock", kAssetSprite));
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.FindIndex("rock", kAssetModel), 1);
  EXPECT_EQ(r.FindIndex("rock", kAssetSprite), 2);
  EXPECT_EQ(r.GetByIndex(1)->Name(), fString("rock:mdl2"));
  EXPECT_EQ(r.GetByIndex(2)->Name(), fString("rock:sprite"));
  ASSERT_NE(SpriteDataFromHandle(*r.GetByIndex(2)), nullptr);
  EXPECT_EQ(SpriteDataFromHandle(*r.GetByIndex(2))->FrameCount(), 1);
  m_registry.reset();
  m_overlays.reset();
  UnregisterSpriteType();
}
