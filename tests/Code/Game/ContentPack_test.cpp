// The built content pack (build/data) loaded through the real resource
// system: the overlays in the slots the game gives them, every type the game
// registers, and the resources the sub-game reaches by name: the save texts,
// the textures (pixels read back from the device), the sprites and regions
// pointing at them, the sound bank and its effects, the GUI font, the level's
// ground and the script module. A truncated overlay gets the resource
// system's report while the pack's other overlays still load.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameDataResourceType.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GuiAtlas.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/TextLookup.h"
#include "Code/Game/TextureRegion.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/world/Hitcheck2D.h"
#include "Code/world/SpriteData.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResRecordReader.h"
#include "gui_text_fixture.h"
#include "layer_fixture.h"
#include "overlay_fixture.h"
#include "platform/d3d9/d3d9Test.h"
#include "res/frLandscape/fLandscape.h"
#include "res/frlua/frLua.h"

#ifndef KIT_BINARY_DIR
#error "the test reads the pack the build wrote"
#endif

namespace fs = std::filesystem;

namespace {

struct Slot {
  int32_t slot;
  const char* name;
};
// As the game's render set-up, the sub-game and the level set them.
const Slot kSlots[] = {{6, "Main"},
                       {7, "production/gui/gui_highres"},
                       {8, "Main_Audio"},
                       {3, "Production\\Quillmoor"},
                       {4, "production\\levels\\q01_m\\q01_meadow"}};

class ContentPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(KIT_BINARY_DIR) / "data" / "_Win32", work.Path() / "_Win32", fs::copy_options::recursive);
    ASSERT_TRUE(layer.device);
    ASSERT_TRUE(RegisterTextureType(layer.device));
    ASSERT_TRUE(RegisterLandscapeType(layer.device));
    RegisterTextType();
    frLuaInitialise();
    TextureRegionType::Start();
    FontAuthoredType::Start();
    RegisterSpriteType();
    QKAudioTypeInit();
    SoundEffectDescTypeInit();
    RegisterHitcheck2DType();
    overlays = std::make_unique<OverlayManager>();
  }
  void TearDown() override {
    overlays.reset();
    UnregisterHitcheck2DType();
    SoundEffectDescTypeShutdown();
    QKAudioTypeShutdown();
    UnregisterSpriteType();
    FontAuthoredType::Stop();
    TextureRegionType::Stop();
    frLuaShutdown();
    UnregisterTextType();
    UnregisterLandscapeType();
    UnregisterTextureType();
  }
  void* Data(const char* qualified) { return fResHandle(fString(qualified), overlays->GetContainer()).Data(); }
  std::string Text(const char* name) {
    const void* entry = Data((std::string(name) + ":txt").c_str());
    if (!entry) return "(missing)";
    fWString wide;
    DecodeTextEntry(entry, fResRecordReader::Loaded(entry).Bytes().size, wide);
    std::string out;
    for (uint32_t i = 0; i < wide.Length(); ++i) out += char(wide[i]);
    return out;
  }
  std::string Reports() const {
    std::string all;
    for (const std::string& r : reports.texts) all += r + "\n";
    return all;
  }

  GameWorkDir work;
  GameLayer layer;
  GameReportCapture reports;
  std::unique_ptr<OverlayManager> overlays;
};

}  // namespace

TEST_F(ContentPackTest, EveryOverlayLoadsAndHoldsWhatTheGameLooksUp) {
  for (const Slot& s : kSlots) ASSERT_TRUE(overlays->SetOverlaySlot(s.slot, s.name)) << s.name << "\n" << Reports();
  EXPECT_EQ(Reports(), "");

  EXPECT_EQ(Text("GameName"), "Quillmoor");
  EXPECT_EQ(Text("FolderName"), "Quillmoor");
  EXPECT_EQ(Text("FileName"), "Progress");
  EXPECT_EQ(Text("TitleText"), "QUILLMOOR");
  EXPECT_EQ(Text("TitlePrompt"), "Press Enter or (A) to start");
  EXPECT_EQ(Text("PausedText"), "Paused");

  // The player's texture on the device holds the PNG's texels, last row first
  // (sprite textures are kept bottom-up).
  auto* player = static_cast<fTextureResource*>(Data("player:tex"));
  ASSERT_NE(player, nullptr);
  ASSERT_NE(player->texture.Get(), nullptr);
  EXPECT_EQ(player->width, 32);
  EXPECT_EQ(player->height, 32);
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(KIT_SOURCE_DIR "/data/art/player.png", rgba, w, h));
  f3dSurface* surface = player->texture.Get()->GetSurface(0, 0);
  ASSERT_NE(surface, nullptr);
  f3dLockResult lock = surface->Lock(nullptr, 0);
  ASSERT_NE(lock.data, nullptr);
  int wrong = 0;
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* texel = static_cast<const uint8_t*>(lock.data) + y * lock.pitch + 4 * x;
      const uint8_t* source = &rgba[4 * ((31 - y) * 32 + x)];
      wrong += texel[0] != source[2] || texel[1] != source[1] || texel[2] != source[0] || texel[3] != source[3];
    }
  surface->Unlock();
  surface->Release();
  EXPECT_EQ(wrong, 0);
  // The blob shadows look their picture up once, at start-up, when only
  // these overlays are loaded.
  for (const char* name :
       {"crate:tex", "ground:tex", "spark:tex", "StandardFontPage:tex", "GUI_Buttons:tex", "BlobShadow:tex"})
    EXPECT_NE(Data(name), nullptr) << name;

  // Sprites and regions point at their texture's header.
  const SpriteData* sprite = SpriteDataFromHandle(fResHandle(fString("player:sprite"), overlays->GetContainer()));
  ASSERT_NE(sprite, nullptr);
  ASSERT_EQ(sprite->FrameCount(), 1);
  EXPECT_EQ(sprite->frames.Get()[0].texture.Get(), player);
  EXPECT_FLOAT_EQ(sprite->frames.Get()[0].width, 1.0f);
  EXPECT_GE(sprite->FindAnimation("default"), 0);
  auto* cross = static_cast<const TextureRegionRecord*>(Data("Controls_Button_Cross:textureregion"));
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->texture.Get(), Data("GUI_Buttons:tex"));
  EXPECT_EQ(cross->x1, 32);
  auto* spark = static_cast<const TextureRegionRecord*>(Data("spark:textureregion"));
  ASSERT_NE(spark, nullptr);
  EXPECT_EQ(spark->texture.Get(), Data("spark:tex"));
  EXPECT_NE(Data("StandardFont:fontauthored"), nullptr);

  // The GUI takes the pack's font as usable, and its cross icon is the sheet's first cell.
  BuildGuiAtlasTable();
  GuiTextRig rig;  // the GUI copies the atlas into the icon table
  rig.gui->Fonts()->Load(overlays->GetContainer());
  EXPECT_EQ(rig.gui->Fonts()->entries[0].font, Data("StandardFont:fontauthored"));
  EXPECT_NE(rig.gui->Fonts()->UsableFont(0), nullptr) << Reports();
  // Glyphs are as wide as their inked columns: "." is narrower than "M", a blank half a cell.
  EXPECT_LT(rig.Size(u".", 0.0f).x, rig.Size(u"M", 0.0f).x);
  EXPECT_GT(rig.Size(u"QUILLMOOR", 0.0f).x, 9 * rig.Size(u".", 0.0f).x);
  const TextureRegion& crossIcon = GuiIcons()[0];  // "cross"
  EXPECT_EQ(crossIcon.texture, Data("GUI_Buttons:tex"));
  EXPECT_FLOAT_EQ(crossIcon.uvMax.u, 0.25f);

  // The collision effect plays the bump sound, whose samples are loaded.
  auto* bump = static_cast<const SoundEffectDesc*>(Data("bump:sfx"));
  ASSERT_NE(bump, nullptr);
  ASSERT_EQ(bump->VariantCount(), 1u);
  const SoundBankEntry* sound = bump->variants.Get()[0].sound.Get();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound, Data("bump:aud"));
  EXPECT_EQ(sound->channels, 1);
  EXPECT_FALSE(sound->Looping());
  ASSERT_NE(sound->Samples(), nullptr);
  // A sharp onset: the very first sample is loud.
  EXPECT_GT(sound->Samples()[0], 16000);
  auto* theme = static_cast<const SoundBankEntry*>(Data("theme:aud"));
  ASSERT_NE(theme, nullptr);
  EXPECT_TRUE(theme->Looping());
  EXPECT_GT(theme->frameCount, theme->sampleRate * 2);  // a few seconds
  EXPECT_NE(Data("select:sfx"), nullptr);

  // The level's ground: three closed shapes, the floor's top at y = 0.
  const Hitcheck2DData* ground = Hitcheck2DFromHandle(fResHandle(fString("Q01:Hitcheck2D"), overlays->GetContainer()));
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->polygonCount, 3u);
  EXPECT_FLOAT_EQ(ground->minX, -20.0f);
  EXPECT_FLOAT_EQ(ground->maxY, 12.0f);
  EXPECT_NE(Data("Q01_Meadow:landscape"), nullptr);

  // The sub-game's module runs and leaves the game table with its phases.
  GameLuaEnvironment environment(overlays->GetContainer());
  lua_State* L = environment.GetState();
  frLuaContextRef(environment.Context())->Require("_quillmoorModule");
  lua_getglobal(L, "Quillmoor");
  ASSERT_TRUE(lua_istable(L, -1)) << Reports();
  for (const char* phase : {"GameStartup", "PlayerAdvance", "RenderGui", "GameShutdown"}) {
    lua_getfield(L, -1, phase);
    EXPECT_TRUE(lua_isfunction(L, -1)) << phase;
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

TEST_F(ContentPackTest, ATruncatedOverlayIsReportedAndTheOthersStillLoad) {
  const fs::path audio = work.Path() / "_Win32" / "main_audio.ovl";
  fs::resize_file(audio, fs::file_size(audio) / 2);
  // The header and blocks are whole; the theme's samples are cut off.
  overlays->SetOverlaySlot(8, "Main_Audio");
  EXPECT_NE(Reports().find("QKAudio theme: its data cannot be read"), std::string::npos) << Reports();
  EXPECT_EQ(Data("theme:aud"), nullptr);
  EXPECT_EQ(Data("bump:sfx"), nullptr);
  for (const Slot& s : kSlots)
    if (s.slot != 8) { EXPECT_TRUE(overlays->SetOverlaySlot(s.slot, s.name)) << s.name; }
  EXPECT_EQ(Text("GameName"), "Quillmoor");
  EXPECT_NE(Data("player:tex"), nullptr);
  EXPECT_NE(Data("StandardFont:fontauthored"), nullptr);
}
