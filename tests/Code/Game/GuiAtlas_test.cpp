// The in-text icons: token matching, the icon sources (button regions read
// from TextureRegion resources of a real overlay written by the authored-font
// writer, texture cuts without their textures) and how icons lay out.
#include "Code/Game/GuiAtlas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "Code/Game/GameDataResourceType.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/TextLookup.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fMemory.h"
#include "gui_text_fixture.h"
#include "overlay_fixture.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace {

int32_t Icon(const char* name) {
  for (int32_t i = 0; i < kGuiIconCount; ++i)
    if (std::strcmp(kGuiIconNames[i], name) == 0) return i;
  return -1;
}

TEST(GuiAtlas, TokensMatchNamesAsPrefixesInTableOrder) {
  struct Case {
    const char16_t* text;
    int32_t icon, highlight, length;
  } cases[] = {
      {u"[[cross]]", 0, 2, 9},        {u"[[CrOsS]] x", 0, 2, 9},     {u"[[c]]", 0, 2, 5},  // "c" selects "cross"
      {u"[[key_esc]]", 60, 2, 11},    {u"[[l]]", 4, 2, 5},           // "l" is a prefix of "l1" first
      {u"[[highlight]]", 62, 0, 13},  {u"[[/highlight]]", 62, 1, 14}, {u"[[/h]]", 62, 1, 6},
      {u"[[]]", 62, 2, 0},            {u"[[cross]", 62, 2, 0},        {u"[[nothing]]", 62, 2, 0},
      {u"[cross]]", 62, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str());
    int32_t iconLength = 0, highlightLength = 0;
    EXPECT_EQ(FindGuiIconToken(U16(c.text), &iconLength), c.icon);
    EXPECT_EQ(FindGuiHighlightToken(U16(c.text), &highlightLength), c.highlight);
    if (c.icon != kGuiNoIcon) {
      EXPECT_EQ(iconLength, c.length);
    }
    if (c.highlight != kGuiNoHighlight) {
      EXPECT_EQ(highlightLength, c.length);
    }
  }
}

class GuiAtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextureRegionType::Start();
    FontAuthoredType::Start();
    RegisterTextType();
  }
  void TearDown() override {
    UnregisterTextType();
    FontAuthoredType::Stop();
    TextureRegionType::Stop();
    // Starting a type brings up the resource system, whose file system keeps
    // the working directory it started in: the next test has its own.
    fResShutdown();
  }
  GameWorkDir work;
};

TEST_F(GuiAtlasTest, IconsShareTheirSourcesAndMissingPicturesDrawNothing) {
  const std::vector<std::string> buttons = {"Cross", "Triangle", "Square", "Circle", "DUp", "DDown", "L1"};
  std::string error;
  std::filesystem::create_directories("_Win32");
  ASSERT_TRUE(overlaywriter::Write(
      fontauthoredwriter::GuiOverlay(fontauthoredwriter::SyntheticFont(), buttons), "_Win32/gui", &error))
      << error;
  OverlayManager overlays;
  ASSERT_TRUE(overlays.SetOverlaySlot(3, "gui"));
  BuildGuiAtlasTable();
  GuiTextRig rig;  // the GUI copies the atlas into the icon table
  const TextureRegion* icons = GuiIcons();
  auto same = [](const TextureRegion& a, const TextureRegion& b) {
    return a.uvMin.u == b.uvMin.u && a.uvMin.v == b.uvMin.v && a.uvMax.u == b.uvMax.u && a.uvMax.v == b.uvMax.v &&
           a.width == b.width && a.height == b.height && a.texture == b.texture;
  };
  // Triangle is the second cell of the sheet's top row.
  EXPECT_FLOAT_EQ(icons[Icon("triangle")].uvMin.u, 0.25f);
  EXPECT_FLOAT_EQ(icons[Icon("triangle")].uvMax.u, 0.5f);
  EXPECT_EQ(icons[Icon("triangle")].width, 64);
  const char* pairs[][2] = {{"cancel", "triangle"}, {"dpad", "up"}, {"confirm", "cross"}, {"l", "l1"}};
  for (const auto& p : pairs) EXPECT_TRUE(same(icons[Icon(p[0])], icons[Icon(p[1])])) << p[0];
  EXPECT_FALSE(same(icons[Icon("cross")], icons[Icon("triangle")]));
  EXPECT_FALSE(same(icons[Icon("up")], icons[Icon("down")]));
  // No button region for R1: the default region, no width.
  EXPECT_EQ(icons[Icon("r1")].width, 0);
  // Without "GUIButtonSheet2" loaded, "l3" is a square cut of no texture.
  EXPECT_EQ(icons[Icon("l3")].texture, nullptr);
  EXPECT_FLOAT_EQ(GuiIconWidth(Icon("l3"), 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(icons[Icon("l3")].uvMax.u, 0.25f);

  // The GUI found "StandardFont" in the overlay and its words point into its block.
  const FontAuthoredData* font = rig.gui->Fonts()->entries[0].font;
  rig.gui->Fonts()->Load(overlays.GetContainer());
  font = rig.gui->Fonts()->entries[0].font;
  ASSERT_NE(font, nullptr);
  EXPECT_NE(rig.gui->Fonts()->UsableFont(0), nullptr);

  // Icons in text: "x" takes only the gap after a character; "l3" keeps a
  // line height of width and neither draws anything.
  EXPECT_FLOAT_EQ(rig.Size(u"a[[x]]", 0.0f).x, 0.5f + 0.1f);
  EXPECT_FLOAT_EQ(rig.Size(u"[[x]]a", 0.0f).x, 0.5f + 0.1f);
  EXPECT_FLOAT_EQ(rig.Size(u"[[l3]]", 0.0f).x, 1.0f);
  EXPECT_FLOAT_EQ(rig.Size(u"a[[l3]]b", 0.0f).x, 0.5f + 0.1f + 1.0f + 0.1f + 0.5f);
  rig.Draw(u"a[[x]][[l3]]b", 0.0f);
  std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_FLOAT_EQ(quads[1].x0, 0.5f + 0.1f + 0.1f + 1.0f + 0.1f);
}

TEST_F(GuiAtlasTest, AnIconWithATextureDrawsWhiteWithTheTextAlphaAtItsPen) {
  GuiTextRig rig;
  fTextureResource* texture = new fTextureResource{};  // kit memory: global new is the kit heap
  TextureRegion& cross = GuiIcons()[Icon("cross")];
  const TextureRegion saved = cross;
  cross.SetFromPixelRect(0, 0, 64, 32, texture, 256, 256);  // twice as wide as high
  EXPECT_FLOAT_EQ(rig.Size(u"a[[cross]]b", 0.0f).x, 0.5f + 0.1f + 2.0f + 0.1f + 0.5f);
  rig.Draw(u"a[[cross]]b", 0.0f, false, 0x7FFFFFFF, nullptr, 0, 100.0f, 0x80123456u);
  std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 3u);  // the glyph run, then the icon
  EXPECT_FLOAT_EQ(quads[1].x0, 2.7f);  // 'b' after the icon and its gap
  EXPECT_FLOAT_EQ(quads[2].x0, 0.6f);
  EXPECT_FLOAT_EQ(quads[2].x1, 2.6f);
  EXPECT_FLOAT_EQ(quads[2].y0, 99.0f);
  EXPECT_FLOAT_EQ(quads[2].y1, 100.0f);
  EXPECT_EQ(quads[2].colour, 0x80FFFFFFu);
  EXPECT_EQ(quads[0].colour, 0x80123456u);
  cross = saved;
  delete texture;
}

}  // namespace

namespace {

TEST_F(GuiAtlasTest, RegionResourcesThatCannotBeReadWhollyAreRefusedAndChangeNothing) {
  std::vector<uint8_t> region{1, 0, 2, 0, 30, 0, 40, 0, 0, 0, 0, 0, 64, 0, 64, 0};
  const overlaywriter::Type type{"QK2K:TextureRegion:textureregion", 2};
  const overlaywriter::Overlay overlay = overlaywriter::AddressedBlockOverlay(
      type, {{"Controls_Button_Start", {{1, 0, 2, 0, 3, 0, 4, 0}, {}}},
             // The texture word takes the region's own address: loaded, but no texture.
             {"Controls_Button_Cross", {region, {{8, 0}}}},
             {"Controls_Button_Circle", {region, {}}}});
  std::string error;
  std::filesystem::create_directories("_Win32");
  ASSERT_TRUE(overlaywriter::Write(overlay, "_Win32/regions", &error)) << error;
  OverlayManager overlays;
  ASSERT_TRUE(overlays.SetOverlaySlot(3, "regions"));
  struct Case {
    const char* name;
    bool accepted;
    size_t reports;
  } cases[] = {{"Controls_Button_Start", false, 1},  // 8 bytes of a region's 16
               {"Controls_Button_Cross", false, 1},
               {"Controls_Button_Select", false, 0},  // not there: no report
               {"Controls_Button_Circle", true, 0}};
  for (const Case& c : cases) {
    GameReportCapture reports;
    TextureRegion target;
    target.SetFromPixelRect(0, 0, 8, 8, nullptr, 16, 16);
    const TextureRegion before = target;
    EXPECT_EQ(ApplyTextureRegionResource(c.name, target), c.accepted) << c.name;
    EXPECT_EQ(reports.texts.size(), c.reports) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(target.width, before.width) << c.name;
      EXPECT_FLOAT_EQ(target.uvMax.u, before.uvMax.u) << c.name;
      EXPECT_EQ(target.texture, nullptr) << c.name;
    }
  }
  TextureRegion circle;
  ASSERT_TRUE(ApplyTextureRegionResource("Controls_Button_Circle", circle));
  EXPECT_EQ(circle.width, 29);
  EXPECT_EQ(circle.texture, nullptr);
}

}  // namespace
