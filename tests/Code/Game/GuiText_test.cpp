// GUI text layout over the writer's synthetic font at scale (1, 1), so that
// positions are font units: glyphs 0.5 wide (space 0.25, '-' 0.3), top 0.75,
// bottom -0.25; 'A' then 'V' kern by -0.125; 'e' has an accent above, 'u'
// one below. The box is (0, 0)-(20, h): the first baseline is h - 1.
#include "Code/Game/GuiText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Code/Game/GuiAtlas.h"
#include "Code/Game/TextLookup.h"
#include "core/device/f3dDevice.h"
#include "core/fFragment/fTextureResource.h"
#include "res/frFont/frFont.h"
#include "tests/support/TestDevice.h"
#include "tools/fontwriter/FontWriter.h"
#include "core/runtime/fMemory.h"
#include "gui_text_fixture.h"
#include "tests/support/HandLaid.h"
#include "overlay_fixture.h"

namespace {

struct LayoutCase {
  const char16_t* text;
  float wrap;
  bool breakAnywhere;
  int32_t lines;
  float width;  // of the widest line
};

TEST(GuiText, LinesAndWidthsFollowWrapBreaksAndNewlines) {
  const LayoutCase cases[] = {
      {u"aaaa aaaa aaaa", 0.0f, false, 1, 6.5f},  // no wrapping: one line whatever its width
      {u"aaaa aaaa", 2.5f, false, 2, 2.0f},       // broken at the space, which is not counted
      {u"aaaaaaaa", 2.0f, false, 1, 4.0f},        // a long word stays whole...
      {u"aaaaaaaa", 2.0f, true, 2, 2.0f},         // ...or is cut at the width
      {u"ab-cd", 1.6f, false, 2, 1.3f},           // broken after the hyphen, which stays
      {u"\n", 0.0f, false, 1, 0.0f},              // one newline: one line of width 0
      {u"a\n\nb", 0.0f, false, 3, 0.5f},
      {u"@", 0.0f, false, 1, 0.5f},               // no glyph of its own: the fallback '?'
  };
  GuiTextRig rig;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str());
    const GuiScale size = rig.Size(c.text, c.wrap, c.breakAnywhere);
    EXPECT_FLOAT_EQ(size.x, c.width);
    EXPECT_FLOAT_EQ(size.y, float(c.lines));
    EXPECT_EQ(rig.Draw(c.text, c.wrap, c.breakAnywhere), c.lines);
    rig.Quads();
  }
  EXPECT_FLOAT_EQ(rig.Size(u"", 0.0f).y, 1.0f);  // empty: no width, one line high
  EXPECT_EQ(rig.Draw(u"", 0.0f), 0);
}

TEST(GuiText, HighlightTokensRecolourWithoutBreakingTheLine) {
  GuiTextRig rig;
  const char16_t* text = u"ab[[highlight]]cd[[/highlight]]hi";
  ASSERT_EQ(rig.Draw(text, 0.0f), 1);
  std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 6u);
  const uint32_t green = 0xFF00FF00u, white = 0xFFFFFFFFu;
  const uint32_t expected[6] = {white, white, green, green, white, white};
  for (int q = 0; q < 6; ++q) {
    EXPECT_EQ(quads[q].colour, expected[q]) << q;
    EXPECT_FLOAT_EQ(quads[q].x0, 0.5f * float(q)) << q;
    EXPECT_FLOAT_EQ(quads[q].y0, 99.0f - 0.25f) << q;
  }
  // Black text never highlights.
  ASSERT_EQ(rig.Draw(text, 0.0f, false, 0x7FFFFFFF, nullptr, 0, 100.0f, 0xFF000000u), 1);
  for (const DrawnQuad& q : rig.Quads()) EXPECT_EQ(q.colour, 0xFF000000u);
}

TEST(GuiText, TheBudgetChargesIconsSpaceBreaksButNotHyphenBreaks) {
  struct Case {
    const char16_t* text;
    float wrap;
    uint32_t budget;
    size_t glyphs;
  } cases[] = {
      {u"ab cd", 1.5f, 3, 2},  // "ab" and the space that broke the line
      {u"ab cd", 1.5f, 4, 3},
      {u"ab-cd", 1.6f, 3, 3},  // a hyphen break costs nothing
      {u"ab-cd", 1.6f, 4, 4},
      {u"a[[x]]b", 0.0f, 2, 1},  // the icon takes one
      {u"a[[x]]b", 0.0f, 3, 2},
      {u"ab cd", 1.5f, 0, 0},
  };
  GuiTextRig rig;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                                    << " budget " << c.budget);
    rig.Draw(c.text, c.wrap, false, c.budget);
    EXPECT_EQ(rig.Quads().size(), c.glyphs);
  }
}

TEST(GuiText, VerticalAlignmentAndPaging) {
  GuiTextRig rig;
  // Bottom alignment: the last baseline lies on the box bottom.
  ASSERT_EQ(rig.Draw(u"a\nb\nc", 0.0f, false, 0x7FFFFFFF, nullptr, 2), 3);
  std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_FLOAT_EQ(quads[0].y0, 2.0f - 0.25f);
  EXPECT_FLOAT_EQ(quads[2].y0, 0.0f - 0.25f);

  // A box two lines high pages through five lines.
  const char16_t* text = u"1\n2\n3\n4\n5";
  int32_t start = 0;
  struct Page {
    int32_t lines, next;
  } pages[] = {{2, 4}, {2, 8}, {1, 9}};
  for (const Page& page : pages) {
    const int32_t from = start;
    EXPECT_EQ(rig.Draw(text, 0.0f, false, 0x7FFFFFFF, &start, 0, 2.0f), page.lines);
    EXPECT_EQ(start, page.next);
    quads = rig.Quads();
    ASSERT_EQ(quads.size(), size_t(page.lines));
    EXPECT_FLOAT_EQ(quads[0].y0, 1.0f - 0.25f) << "page from " << from;
  }
  start = 10;  // beyond the end
  EXPECT_EQ(rig.Draw(text, 0.0f, false, 0x7FFFFFFF, &start, 0, 2.0f), 0);
  start = 0;  // a box lower than a line draws nothing and stays
  EXPECT_EQ(rig.Draw(text, 0.0f, false, 0x7FFFFFFF, &start, 0, 0.5f), 0);
  EXPECT_EQ(start, 0);
}

TEST(GuiText, KerningAndAccentsLandOnTheirQuads) {
  GuiTextRig rig;
  struct Case {
    const char16_t* text;
    std::vector<DrawnQuad> quads;  // colour unused
  } cases[] = {
      {u"AV", {{0.0f, 98.75f, 0.5f, 99.75f, 0}, {0.375f, 98.75f, 0.875f, 99.75f, 0}}},
      {u"VA", {{0.0f, 98.75f, 0.5f, 99.75f, 0}, {0.5f, 98.75f, 1.0f, 99.75f, 0}}},
      // above: bottom = top + offset, 0.125 high, 0.25 wide, centred
      {u"e", {{0.0f, 98.75f, 0.5f, 99.75f, 0}, {0.125f, 99.8125f, 0.375f, 99.9375f, 0}}},
      // below: top = bottom - offset, 0.0625 high, 0.375 wide
      {u"u", {{0.0f, 98.75f, 0.5f, 99.75f, 0}, {0.0625f, 98.5625f, 0.4375f, 98.625f, 0}}},
      {u"g", {{0.0f, 98.5f, 0.5f, 99.75f, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str());
    rig.Draw(c.text, 0.0f);
    const std::vector<DrawnQuad> quads = rig.Quads();
    ASSERT_EQ(quads.size(), c.quads.size());
    for (size_t q = 0; q < quads.size(); ++q) {
      EXPECT_FLOAT_EQ(quads[q].x0, c.quads[q].x0) << q;
      EXPECT_FLOAT_EQ(quads[q].y0, c.quads[q].y0) << q;
      EXPECT_FLOAT_EQ(quads[q].x1, c.quads[q].x1) << q;
      EXPECT_FLOAT_EQ(quads[q].y1, c.quads[q].y1) << q;
    }
  }
  // The measured width matches where the pen went.
  EXPECT_FLOAT_EQ(rig.Size(u"AV", 0.0f).x, 0.875f);
}

// An authored font laid down field by field from the layout, not by the font
// writer: codes 'A'..'C' with no glyph for 'B' and no fallback, kerning
// between 'A' and 'C', and an accent above 'C'. Nothing pads its records: it
// is read as the writer would order them, with the map first (three entries
// leave the glyphs and the accent at 2 mod 4), and after a stray byte (every
// record at an odd address).
TEST(GuiText, AFontLaidOutByHandMeasuresKernsAndPlacesItsAccent) {
  struct Layout {
    const char* what;
    bool mapFirst;
    uint32_t gap;  // bytes after the head
  } layouts[] = {{"accents, glyphs, map", false, 0}, {"map first", true, 0}, {"map first at an odd address", true, 1}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const uint32_t map = l.mapFirst ? 36 + l.gap : 132, glyphs = l.mapFirst ? map + 6 : 68;
    const uint32_t accents = l.mapFirst ? glyphs + 64 : 36;
    HandLaid b;
    fontauthoredwriter::Block block;
    auto pointer = [&](uint32_t target) {
      block.pointers.push_back(uint32_t(b.At()));
      b.U32(target);
    };
    b.U32(0);                                // 0 page texture: none
    b.U32(0xEEEEEEEE).U32(0xEEEEEEEE);       // 4 not read
    b.F32(-0.125f);                          // 12 kerning
    pointer(accents);                        // 16 accents
    b.U8(1).U8(0xEE);                        // 20 one accent; not read
    b.U16(0xFFFF);                           // 22 no fallback slot
    b.U16('A').U16('C');                     // 24 first and last code
    pointer(map);                            // 28 character map
    pointer(glyphs);                         // 32 glyphs
    b.Zeros(l.gap);
    auto layMap = [&] {
      ASSERT_EQ(b.At(), map);
      b.U16(0).U16(0xFFFF).U16(1);           // 'A', no 'B', 'C'
    };
    auto layAccent = [&] {
      ASSERT_EQ(b.At(), accents);
      b.F32(0).F32(0).F32(1).F32(1);         // accent 0: uv rectangle,
      b.F32(0.25f).F32(0.125f).F32(0.0625f); //   width, height, offset
      b.U8(0).Zeros(3);                      //   above
    };
    if (l.mapFirst) layMap();
    else layAccent();
    ASSERT_EQ(b.At(), glyphs);
    b.F32(0).F32(1).F32(0.5f).F32(0.5f);     // glyph 0 ('A'): uv rectangle,
    b.F32(0.5f).F32(0.75f).F32(-0.25f);      //   advance, top, bottom
    b.U8(0).U8(1).U8(0xFF).U8(0);            //   kerning bits left, right; no accent
    b.F32(0.5f).F32(1).F32(1).F32(0.5f);     // glyph 1 ('C')
    b.F32(0.25f).F32(0.5f).F32(0);
    b.U8(1).U8(0).U8(0).U8(0);               //   kerns after 'A'; accent 0
    if (l.mapFirst) layAccent();
    else layMap();
    block.bytes = b.Data();
    GuiTextRig rig(block);
    ASSERT_EQ(fAddressWord(rig.font) % 4, 0u);
    const char* why = "";
    EXPECT_TRUE(CheckFontAuthored(rig.font, block.bytes.size(), &why)) << why;
    EXPECT_FLOAT_EQ(rig.Size(u"A", 0.0f).x, 0.5f);
    EXPECT_FLOAT_EQ(rig.Size(u"AB", 0.0f).x, 0.5f);
    EXPECT_FLOAT_EQ(rig.Size(u"AC", 0.0f).x, 0.5f - 0.125f + 0.25f);
    EXPECT_FLOAT_EQ(rig.Size(u"CA", 0.0f).x, 0.75f);
    rig.Draw(u"AC", 0.0f);
    const std::vector<DrawnQuad> quads = rig.Quads();
    ASSERT_EQ(quads.size(), 3u);
    // Baseline at y 99 in a box 100 high with a line height of 1; y grows upwards.
    EXPECT_FLOAT_EQ(quads[0].y0, 98.75f);
    EXPECT_FLOAT_EQ(quads[0].y1, 99.75f);
    EXPECT_FLOAT_EQ(quads[1].x0, 0.375f);
    EXPECT_FLOAT_EQ(quads[1].x1, 0.625f);
    EXPECT_FLOAT_EQ(quads[1].y0, 99.0f);
    EXPECT_FLOAT_EQ(quads[1].y1, 99.5f);
    EXPECT_FLOAT_EQ(quads[2].x0, 0.375f);  // centred over the glyph, as wide as it
    EXPECT_FLOAT_EQ(quads[2].y0, 99.5625f);
    EXPECT_FLOAT_EQ(quads[2].y1, 99.6875f);
  }
}

TEST(GuiText, CharactersWithoutAGlyphTakeNoRoom) {
  fontauthoredwriter::Font font = fontauthoredwriter::SyntheticFont();
  font.fallback = 0xFFFF;
  GuiTextRig rig(font);
  EXPECT_FLOAT_EQ(rig.Size(u"a@b\u4E00", 0.0f).x, 1.0f);
  rig.Draw(u"a@b", 0.0f);
  const std::vector<DrawnQuad> quads = rig.Quads();
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_FLOAT_EQ(quads[1].x0, 0.5f);
}

TEST(GuiText, HorizontalAlignment) {
  GuiTextRig rig;
  const float expected[] = {0.0f, 9.5f, 19.0f, 0.0f};  // left, centre, right; other codes at 0
  for (int32_t code = 0; code < 4; ++code) {
    rig.Draw(u"ab", 0.0f, false, 0x7FFFFFFF, nullptr, 0, 100.0f, 0xFFFFFFFF, code);
    const std::vector<DrawnQuad> quads = rig.Quads();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_FLOAT_EQ(quads[0].x0, expected[code]) << code;
  }
}

// Corruptions of the synthetic font's block, each of which the check refuses.
TEST(GuiText, AFontThatFailsItsCheckDrawsAndMeasuresNothingReportedOnce) {
  const fontauthoredwriter::Block good = fontauthoredwriter::FontBlock(fontauthoredwriter::SyntheticFont());
  struct Corruption {
    const char* what;
    uint32_t offset;
    uint32_t size;
    uint32_t value;  // added to the word (pointers) or stored
    bool add;
  } corruptions[] = {
      {"first above last", 24, 2, 'z' + 1, false},
      {"map outside", fontauthoredwriter::kMapWord, 4, 0x100000, true},
      {"glyphs outside", fontauthoredwriter::kGlyphWord, 4, 0x100000, true},
      {"fallback slot past the map", 22, 2, 'z' - ' ' + 1, false},
      {"fallback slot without a glyph", 22, 2, '@' - ' ', false},
      {"accents past the block", 20, 1, 250, false},
      {"page texture naming nothing loaded", fontauthoredwriter::kTextureWord, 4, 0x40, false},
  };
  for (const Corruption& c : corruptions) {
    SCOPED_TRACE(c.what);
    auto* memory = static_cast<uint8_t*>(MemAlloc(good.bytes.size()));
    fontauthoredwriter::Place(good, memory, 0);
    const auto* font = reinterpret_cast<const FontAuthoredData*>(memory);
    EXPECT_TRUE(CheckFontAuthored(font, MemSize(memory), nullptr));
    uint32_t word = 0;
    std::memcpy(&word, memory + c.offset, c.size);
    word = c.add ? word + c.value : c.value;
    std::memcpy(memory + c.offset, &word, c.size);
    const char* why = nullptr;
    EXPECT_FALSE(CheckFontAuthored(font, MemSize(memory), &why));
    EXPECT_NE(why, nullptr);
    MemFree(memory);
  }
  // A page texture word naming the font's own bytes: readable, but no texture.
  {
    auto* memory = static_cast<uint8_t*>(MemAlloc(good.bytes.size()));
    fontauthoredwriter::Place(good, memory, fAddressWord(memory));
    const char* why = nullptr;
    EXPECT_FALSE(CheckFontAuthored(reinterpret_cast<const FontAuthoredData*>(memory), MemSize(memory), &why));
    EXPECT_STREQ(why, "its page texture is no loaded texture");
    MemFree(memory);
  }
  // A map entry naming a glyph past the block.
  fontauthoredwriter::Font wild = fontauthoredwriter::SyntheticFont();
  GuiTextRig rig(wild);
  const uint16_t far = 0x7000;
  std::memcpy(const_cast<uint16_t*>(rig.font->map.Get()) + ('b' - ' '), &far, 2);
  GameReportCapture reports;
  EXPECT_EQ(rig.Draw(u"ab", 0.0f), 0);
  EXPECT_EQ(rig.Draw(u"ab", 0.0f), 0);
  EXPECT_FLOAT_EQ(rig.Size(u"ab", 0.0f).x, 0.0f);
  EXPECT_TRUE(rig.Quads().empty());
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST(GuiText, OtherFontIndicesUseTheSmallFontReportedOnce) {
  GuiTextRig rig;
  GameReportCapture reports;
  for (int32_t index : {2, -1}) {
    const GuiScale unused{1.0f, 1.0f};
    EXPECT_EQ(rig.gui->Renderer()->DrawTextBlock(U16(u"ab"), index, Vec4{0, 0, 0, 0}, Vec4{20, 20, 0, 0},
                                                 0xFFFFFFFF, 0, 0, 0.0f, &unused, false, 0, 0x7FFFFFFF, nullptr),
              1);
    const std::vector<DrawnQuad> quads = rig.Quads();
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_FLOAT_EQ(quads[1].x0, 0.5f * 23.0f / 512.0f);  // entry 1's own scale
  }
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST(GuiText, DrawTextKeepsTheFirst4095Units) {
  GuiTextRig rig;
  std::u16string text(5000, u'a');
  const GuiScale small{0.001f, 1.0f};
  EXPECT_EQ(rig.gui->DrawText(U16(text.c_str()), 0, Vec4{0, 0, 0, 0}, Vec4{20, 20, 0, 0}, 0xFFFFFFFF, 0, 0, 0.0f,
                              &small, false, 0, 0x7FFFFFFF, nullptr),
            1);
  EXPECT_EQ(rig.Quads().size(), 4095u);
}

TEST(GuiText, LimitsOfSegmentsAndLinesCutTheText) {
  GuiTextRig rig;
  std::u16string lines;
  for (int l = 0; l < 45; ++l) lines += u"a\n";
  EXPECT_EQ(rig.Draw(lines.c_str(), 0.0f), 40);
  rig.Quads();
  int32_t start = 0;  // paging goes on where the layout stopped
  EXPECT_EQ(rig.Draw(lines.c_str(), 0.0f, false, 0x7FFFFFFF, &start, 0, 100.0f), 40);
  EXPECT_EQ(start, 80);
  rig.Quads();
}

}  // namespace

namespace {

// The kit-font path: a font of the font writer placed in kit memory and added
// to the packed glyph cache on a software device.
class GuiKitFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = f3dSystem::Create();
    ASSERT_NE(system, nullptr);
    device = system->CreateDevice(0, nullptr, DeviceTestParams(16, 16), nullptr, false);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(FontModuleInit(device, nullptr, 256, 256, 1));
    fontwriter::Font f;
    f.direct = fontwriter::EmptyMap(128);
    f.glyphs.push_back(fontwriter::SolidGlyph(4, 6, 200, 5, 0, 6));
    f.direct['A'] = fontwriter::Column0(0);
    const fontwriter::Bytes bytes = fontwriter::FontData(f);
    data = static_cast<fFontData*>(MemAlloc(bytes.size()));
    std::memcpy(data, bytes.data(), bytes.size());
    ASSERT_TRUE(FixUpFontData(data, uint32_t(bytes.size()), "kit"));
    record = new fFont{1.0f / 256.0f, 1.0f, 0.0f, {}, data, uint32_t(bytes.size())};
    AddFont(data, record);
  }
  void TearDown() override {
    if (data) RemoveFont(data);
    FontModuleShutdown();
    delete record;
    MemFree(data);
    if (device) device->Release();
    if (system) system->Release();
  }
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  fFontData* data = nullptr;
  fFont* record = nullptr;
};

TEST_F(GuiKitFontTest, ALongRunBetweenTwoIconsDrawsCompletely) {
  GuiTextRig rig;
  rig.gui->SetUseTumbletFont(record);
  std::u16string run(250, u'A');
  const std::u16string text = u"[[x]]" + run + u"[[x]]";
  // The kit font breaks anywhere; with no wrap the run stays one line.
  ASSERT_EQ(rig.gui->DrawText(U16(text.c_str()), 0, Vec4{0, 0, 0, 0}, Vec4{20, 100, 0, 0}, 0xFFFFFFFF, 0, 0, 0.0f,
                              nullptr, false, 0, 0x7FFFFFFF, nullptr),
            1);
  rig.gui->Batch()->Flush();
  EXPECT_EQ(rig.vertices.size(), 250u * 6u);
  // The pieces continue one another: the last vertex ends where the whole run measures.
  fFontGlyphRun measured{};
  ASSERT_GE(fFont::MeasureString(record, 0.8f * 0.0625f, U16(run.c_str()), &measured), 0);
  float right = 0.0f;
  for (const GuiVertex& v : rig.vertices) right = std::fmax(right, v.x);
  EXPECT_NEAR(right, measured.width, 1e-3f);
  EXPECT_GT(measured.width, 0.0f);
}

TEST_F(GuiKitFontTest, IconsSitBetweenKitRunsWithoutGaps) {
  GuiTextRig rig;
  rig.gui->SetUseTumbletFont(record);
  auto* picture = new fTextureResource{};
  TextureRegion& cross = GuiIcons()[0];
  const TextureRegion saved = cross;
  cross.SetFromPixelRect(0, 0, 64, 64, picture, 256, 256);
  const float sy = 0.0625f;
  fFontGlyphRun one{};
  ASSERT_GE(fFont::MeasureString(record, 0.8f * sy, U16(u"A"), &one), 0);
  const float a = one.width;
  ASSERT_EQ(rig.gui->DrawText(U16(u"A[[cross]]A"), 0, Vec4{0, 0, 0, 0}, Vec4{20, 100, 0, 0}, 0xFFFFFFFF, 0, 0, 0.0f,
                              nullptr, false, 0, 0x7FFFFFFF, nullptr),
            1);
  rig.gui->Batch()->Flush();
  // The two runs share the glyph texture and are drawn first, then the icon.
  ASSERT_EQ(rig.vertices.size(), 6u + 6u + 4u);
  float secondLeft = 1e9f, iconLeft = 1e9f, iconRight = -1e9f;
  for (size_t v = 6; v < 12; ++v) secondLeft = std::fmin(secondLeft, rig.vertices[v].x);
  for (size_t v = 12; v < 16; ++v)
    iconLeft = std::fmin(iconLeft, rig.vertices[v].x), iconRight = std::fmax(iconRight, rig.vertices[v].x);
  EXPECT_NEAR(iconLeft, a, 1e-5f);
  EXPECT_NEAR(iconRight, a + sy, 1e-5f);
  EXPECT_NEAR(secondLeft, a + sy, 1e-5f);
  cross = saved;
  delete picture;
}

}  // namespace

namespace {

TEST(GuiText, TheGuiMeasuresLookedUpTexts) {
  GuiTextRig rig;
  const GuiScale one{1.0f, 1.0f};
  GuiScale size{};
  rig.gui->CalcTextSize(size, "`ab cd\naV", 1, 0.0f, &one);
  EXPECT_FLOAT_EQ(size.x, 2.25f);
  EXPECT_FLOAT_EQ(size.y, 2.0f);
  rig.gui->CalcTextSize(size, "`ab", 0, 0.0f);  // the small entry's own scale
  EXPECT_FLOAT_EQ(size.x, 1.0f * 23.0f / 512.0f);
  EXPECT_FLOAT_EQ(size.y, 23.0f / 512.0f);
  TextNumberArgument twelve(12.7f);
  int32_t length = 0;
  rig.gui->CalcTextLength(length, "`[[%s]] [[cross]]", &twelve);
  EXPECT_EQ(length, 12);  // "12 [[cross]]": markup counts
  rig.gui->CalcTextLength(length, nullptr);
  EXPECT_EQ(length, 0);
}

}  // namespace
