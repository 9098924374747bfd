// The Font type, glyph cache and layout over fonts loaded from real overlays:
// packed and quadtree placement, four pages, eviction, lookup through the
// direct and extended maps, measuring, the three layouts, errors and
// damaged font blocks.
#include "res/frFont/frFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/device/f3dSurface.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "platform/d3d9/d3d9Test.h"
#include "font_fixture.h"
#include "tests/support/HandLaid.h"

using namespace fontwriter;

namespace {

constexpr uint32_t kOrange = 0xFFFF8000u;

// A font whose direct map covers codes 0..direct-1 with 'A' + i naming glyph i.
Font Letters(std::vector<Glyph> glyphs, uint32_t direct = 128) {
  Font f;
  f.glyphs = std::move(glyphs);
  f.direct = EmptyMap(direct);
  for (uint32_t i = 0; i < f.glyphs.size() && 'A' + i < direct; ++i) f.direct['A' + i] = Column0(uint16_t(i));
  return f;
}

// Vertices as {x, y, z, colour, u, v}, stride 24.
struct Vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(Vertex) == 24);

std::vector<float> Floats(const std::vector<Vertex>& v) {
  std::vector<float> out;
  for (const Vertex& x : v) out.insert(out.end(), {x.x, x.y, x.z, x.u, x.v});
  return out;
}

using FontPacked = FontTest;

TEST_F(FontPacked, AGlyphInTheCornerCellSitsInsideItsBorder) {
  Start(1216, 512, 1);
  ASSERT_EQ(FontAtlasEdge(), 1216u);
  fFont* f = LoadFonts({Letters({SolidGlyph(10, 12, 200)})});
  ASSERT_NE(f, nullptr) << Reports();
  const fFontGlyph& g = f->data->glyphs.Get()[0];
  ASSERT_NE(g.cell.Get(), nullptr);
  EXPECT_EQ(g.cell->x, 0);
  EXPECT_EQ(g.cell->y, 0);
  EXPECT_FLOAT_EQ(g.s0, 1.0f / 1216);
  EXPECT_FLOAT_EQ(g.t0, 1.0f / 1216);
  EXPECT_FLOAT_EQ(g.s1, 11.0f / 1216);
  EXPECT_FLOAT_EQ(g.t1, 13.0f / 1216);
  EXPECT_EQ(g.extent, 12);
  // Coverage in every channel of the box; the border stays clear.
  EXPECT_EQ(AtlasTexel(1, 1), std::vector<uint8_t>(4, 200));
  EXPECT_EQ(AtlasTexel(10, 12), std::vector<uint8_t>(4, 200));
  EXPECT_EQ(AtlasTexel(0, 0), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(AtlasTexel(11, 12), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(AtlasTexel(10, 13), std::vector<uint8_t>(4, 0));
}

TEST_F(FontPacked, GlyphsPackTallestFirstAcrossFontsAndLeaveWithTheirFont) {
  Start(64, 512, 1);
  fFont* low = LoadFonts({Letters({SolidGlyph(4, 2, 9)})});
  ASSERT_NE(low, nullptr) << Reports();
  Font tallFont = Letters({SolidGlyph(3, 8, 7)});
  tallFont.name = "tall";
  fFont* tall = LoadFonts({tallFont});
  ASSERT_NE(tall, nullptr) << Reports();
  // The rebuild put the taller glyph (of the later font) in the corner.
  EXPECT_FLOAT_EQ(tall->data->glyphs.Get()[0].s0, 1.0f / 64);
  EXPECT_FLOAT_EQ(low->data->glyphs.Get()[0].s0, 6.0f / 64);  // right of the 5-wide cell
  EXPECT_EQ(AtlasTexel(1, 8), std::vector<uint8_t>(4, 7));
  delete handles[1];
  handles.pop_back();
  {
    fResOverlay* o = overlays.back();
    overlays.pop_back();
    g_fResManager->Lock();
    o->Unload();
    g_fResManager->Unlock();
    o->Release();
  }
  // Only the first font is left; it moves back into the corner.
  EXPECT_FLOAT_EQ(low->data->glyphs.Get()[0].s0, 1.0f / 64);
  EXPECT_EQ(AtlasTexel(1, 8), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(AtlasTexel(1, 1), std::vector<uint8_t>(4, 9));
}

TEST_F(FontPacked, AGlyphThatDoesNotFitStaysUncachedAndIsNotDrawn) {
  Start(16, 512, 1);
  fFont* f = LoadFonts({Letters({SolidGlyph(10, 10, 50), SolidGlyph(10, 10, 60), SolidGlyph(10, 10, 70)})});
  ASSERT_NE(f, nullptr) << Reports();
  const fFontGlyph* g = f->data->glyphs.Get();
  EXPECT_NE(g[0].cell.Get(), nullptr);
  EXPECT_EQ(g[1].cell.Get(), nullptr);
  EXPECT_EQ(g[2].cell.Get(), nullptr);
  EXPECT_EQ(FontUnplacedGlyphs(), 2u);
  EXPECT_EQ(ReportCount(), 1u) << Reports();  // one report for the font
  // "AB": the second quad has no area.
  std::vector<Vertex> v(12);
  const float origin[2] = {0, 16};
  ASSERT_EQ(
      fFont::LayoutString8(f, 1, 1, "AB", &v[0].x, &v[0].colour, &v[0].u, 24, nullptr, 0, origin, kOrange, nullptr), 0);
  EXPECT_GT(v[1].x - v[0].x, 0.0f);
  for (uint32_t k = 6; k < 12; ++k) EXPECT_EQ(v[k].x, v[6].x) << k;
  for (uint32_t k = 6; k < 12; ++k) EXPECT_EQ(v[k].y, v[6].y) << k;
}

TEST_F(FontPacked, TheDefaultFontRefillsAnAtlasThatLostItsDeviceObject) {
  Start(64, 512, 1);
  fFont* f = LoadFonts({Letters({SolidGlyph(2, 2, 77)})});
  ASSERT_NE(f, nullptr) << Reports();
  f3dTexture* atlas = FontAtlas();
  ASSERT_TRUE(atlas->HasDeviceObject());
  atlas->ReleaseDeviceObject();  // as a device reset does
  ASSERT_FALSE(atlas->HasDeviceObject());
  EXPECT_EQ(GetDefaultFont(), atlas);
  EXPECT_TRUE(atlas->HasDeviceObject());
  EXPECT_EQ(AtlasTexel(2, 2), std::vector<uint8_t>(4, 77));
}

using FontQuadtree = FontTest;

TEST_F(FontQuadtree, ASmallGlyphTakesAFourTexelCell) {
  Start(1216, 16, 0);  // S = 2 x 16
  ASSERT_FALSE(FontPackedMode());
  ASSERT_EQ(FontAtlasEdge(), 32u);
  fFont* f = LoadFonts({Letters({SolidGlyph(3, 3, 90)})});
  ASSERT_NE(f, nullptr) << Reports();
  const fFontGlyph& g = f->data->glyphs.Get()[0];
  EXPECT_EQ(g.cell.Get(), nullptr);  // cached on demand
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "A", &run), 0);
  EXPECT_EQ(run.allCached, 0u);
  // Measured before it has a cell, the glyph is as wide as after.
  const float before = run.width;
  ASSERT_TRUE(CacheGlyphs(&run));
  fFontGlyphRun after;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "A", &after), 0);
  EXPECT_EQ(after.allCached, 1u);
  EXPECT_FLOAT_EQ(before, after.width);
  EXPECT_FLOAT_EQ(after.width, 1 * (1 - 0) * 32 * 1 * (3.0f / 32 + 1.0f / 32));
  ASSERT_NE(g.cell.Get(), nullptr);
  EXPECT_EQ(g.cell->width, 4);
  EXPECT_EQ(g.cell->height, 4);
  EXPECT_FLOAT_EQ(g.s0, 0.0f);
  EXPECT_FLOAT_EQ(g.s1, 3.0f / 32);
  EXPECT_EQ(AtlasTexel(2, 2), std::vector<uint8_t>(4, 90));
  EXPECT_EQ(AtlasTexel(3, 3), std::vector<uint8_t>(4, 0));
}

TEST_F(FontQuadtree, TheLeastRecentlyUsedGlyphMakesRoom) {
  Start(1216, 4, 0);  // S = 8: one 5 x 5 glyph at a time
  fFont* f = LoadFonts({Letters({SolidGlyph(5, 5, 11), SolidGlyph(5, 5, 22)})});
  ASSERT_NE(f, nullptr) << Reports();
  const fFontGlyph* g = f->data->glyphs.Get();
  std::vector<Vertex> v(6);
  const float origin[2] = {0, 0};
  ASSERT_EQ(fFont::LayoutString8(f, 1, 1, "A", &v[0].x, nullptr, &v[0].u, 24, nullptr, 0, origin, 0, nullptr), 0);
  EXPECT_NE(g[0].cell.Get(), nullptr);
  EXPECT_EQ(AtlasTexel(4, 4)[0], 11);
  ASSERT_EQ(fFont::LayoutString8(f, 1, 1, "B", &v[0].x, nullptr, &v[0].u, 24, nullptr, 0, origin, 0, nullptr), 0);
  EXPECT_EQ(g[0].cell.Get(), nullptr);
  ASSERT_NE(g[1].cell.Get(), nullptr);
  EXPECT_EQ(AtlasTexel(4, 4)[0], 22);
  // A glyph larger than the atlas never fits, even with everything evicted.
  Font big = Letters({SolidGlyph(9, 2, 1)});
  big.name = "big";
  fFont* b = LoadFonts({big});
  ASSERT_NE(b, nullptr) << Reports();
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(b, 1, "A", &run), 0);
  EXPECT_FALSE(CacheGlyphs(&run));
  EXPECT_EQ(FontUnplacedGlyphs(), 1u);
}

TEST_F(FontQuadtree, FourPagesWriteOnlyTheirOwnChannel) {
  Start(1216, 8, 4);  // four pages of 8 x 8
  fFont* f = LoadFonts({Letters({SolidGlyph(5, 5, 33), SolidGlyph(5, 5, 44)})});
  ASSERT_NE(f, nullptr) << Reports();
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "AB", &run), 0);
  ASSERT_TRUE(CacheGlyphs(&run));
  const fFontGlyph* g = f->data->glyphs.Get();
  EXPECT_EQ(g[0].cell->page, 0);
  EXPECT_EQ(g[1].cell->page, 1);
  // Page 0 is red (byte 2), page 1 green (byte 1); both share texel (2, 2).
  EXPECT_EQ(AtlasTexel(2, 2), (std::vector<uint8_t>{0, 44, 33, 0}));
}

// Glyph drawing on the GPU (unused by the game): the box is cleared and each
// run drawn as a line into page 0's channel only.
TEST_F(FontQuadtree, GlyphsDrawnOnTheGpuLandInTheirPageChannel) {
  Start(1216, 16, 2, true);  // S = 32, a render-target atlas
  ASSERT_EQ(FontAtlasEdge(), 32u);
  const std::vector<uint8_t> coverage = {10, 20, 30, 0, 0, 40, 50, 60, 70, 80, 0, 90};
  fFont* f = LoadFonts({Letters({PatternGlyph(4, 3, coverage)})});
  ASSERT_NE(f, nullptr) << Reports();
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "A", &run), 0);
  ASSERT_TRUE(CacheGlyphs(&run));
  const fFontGlyph& g = f->data->glyphs.Get()[0];
  ASSERT_NE(g.cell.Get(), nullptr);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const std::vector<uint8_t> t = AtlasTexel(x, y);
      ASSERT_EQ(t.size(), 4u);
      EXPECT_EQ(t[2], coverage[y * 4 + x]) << x << ", " << y;
      EXPECT_EQ(t[0] | t[1] | t[3], 0) << x << ", " << y;
    }
  EXPECT_EQ(AtlasTexel(4, 0)[2], 0);
}

TEST_F(FontQuadtree, GlyphsAreNotDrawnWhileTheDeviceIsLost) {
  Start(1216, 16, 2, true);
  fFont* f = LoadFonts({Letters({SolidGlyph(4, 3, 50), SolidGlyph(4, 3, 60)})});
  ASSERT_NE(f, nullptr) << Reports();
  fFontGlyphRun first, second;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "A", &first), 0);
  ASSERT_TRUE(CacheGlyphs(&first));  // the vertex ring exists from here on
  ASSERT_TRUE(d3d9SetDeviceLost(device->Device(), true));
  ASSERT_EQ(fFont::MeasureString8(f, 1, "B", &second), 0);
  EXPECT_FALSE(CacheGlyphs(&second));
  EXPECT_EQ(f->data->glyphs.Get()[1].cell.Get(), nullptr);
  ASSERT_TRUE(d3d9SetDeviceLost(device->Device(), false));
  EXPECT_TRUE(CacheGlyphs(&second));
  EXPECT_NE(f->data->glyphs.Get()[1].cell.Get(), nullptr);
}

using FontLookup = FontTest;

TEST_F(FontLookup, ExtendedCodesAreFoundOnceAndThenFromTheCache) {
  Start(1216, 512, 1);
  Font font = Letters({SolidGlyph(2, 2, 1), SolidGlyph(2, 2, 2), SolidGlyph(2, 2, 3)});
  font.extended = {{0x3042, Column0(1)}, {0x20AC, {2, 0, 0xFFFF, 0xFFFF}}};
  fFont* f = LoadFonts({font});
  ASSERT_NE(f, nullptr) << Reports();
  fFontData* d = f->data.Get();
  fFontGlyph* g = d->glyphs.Get();
  const uint32_t hits = FontLookupCacheHits();
  EXPECT_EQ(FontFindGlyph(d, 0x20AC, 0), g + 2);
  EXPECT_EQ(FontLookupCacheHits(), hits);
  EXPECT_EQ(d->cachedCount, 1u);
  EXPECT_EQ(FontFindGlyph(d, 0x20AC, 1), g + 0);
  EXPECT_EQ(FontLookupCacheHits(), hits + 1);
  EXPECT_EQ(d->cachedCount, 1u);
  EXPECT_EQ(FontFindGlyph(d, 0x20AC, 2), nullptr);  // 0xFFFF: no glyph
  EXPECT_EQ(FontFindGlyph(d, 0x4E00, 0), nullptr);  // in no map
  EXPECT_EQ(FontFindGlyph(d, 'B', 0), g + 1);
}

// With D = 128 a code from 128 to 255 goes to the extended map; reading the
// direct map at code x 4 would leave the block (AddressSanitizer).
TEST_F(FontLookup, ACodeAtOrPastTheDirectMapReadsOnlyTheExtendedMap) {
  Start(1216, 512, 1);
  Font font = Letters({SolidGlyph(2, 2, 1), SolidGlyph(2, 2, 2)}, 128);
  font.extended = {{200, Column0(1)}};
  fFont* f = LoadFonts({font});
  ASSERT_NE(f, nullptr) << Reports();
  fFontData* d = f->data.Get();
  EXPECT_EQ(FontFindGlyph(d, 200, 0), d->glyphs.Get() + 1);
  EXPECT_EQ(FontFindGlyph(d, 128, 0), nullptr);
  EXPECT_EQ(FontFindGlyph(d, 255, 0), nullptr);
  const uint16_t wide[] = {'A', 200, 0};
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString(f, 1, wide, &run), 0);
  EXPECT_EQ(run.glyphCount, 2u);
}

using FontLayout = FontTest;

// Two letters with box offsets and advances, at S = 64 so numbers stay exact.
class FontLayoutWords : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Start(64, 512, 1);
    Font font = Letters({SolidGlyph(3, 5, 10, 1, 1, 2), SolidGlyph(4, 2, 20, 2, 0, -1)});
    font.scale = 2, font.upper = 0.75f, font.lower = -0.25f;
    font.extended = {{0x3042, Column0(1)}};
    f = LoadFonts({font});
    ASSERT_NE(f, nullptr) << Reports();
  }
  fFont* f = nullptr;
};

TEST_F(FontLayoutWords, MeasureScalesByTheRecordAndTheAtlas) {
  EXPECT_FLOAT_EQ(f->upper, 1.5f);
  EXPECT_FLOAT_EQ(f->lower, -0.5f);
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 0.5f, "AB?", &run), 0);
  EXPECT_EQ(run.glyphCount, 2u);
  EXPECT_EQ(run.glyphCount2, 2u);
  EXPECT_EQ(run.vertexCount, 12u);
  EXPECT_EQ(run.allCached, 1u);
  // h = 0.5 x (1.5 + 0.5) x 64 x 2 = 128 units of 1/64: 2 pixels a texel.
  EXPECT_FLOAT_EQ(run.width, 2 * ((3 + 1) + (4 + 2)));
}

TEST_F(FontLayoutWords, EightAndSixteenBitStringsAndTheOrientedLayoutAgree) {
  const float origin[3] = {5, 30, 0};
  std::vector<Vertex> a(18), b(18), c(18);
  std::vector<uint16_t> ia(18, 0xAAAA), ib(18, 0xBBBB);
  ASSERT_EQ(fFont::LayoutString8(f, 0.5f, 1.5f, "ABA", &a[0].x, &a[0].colour, &a[0].u, 24, ia.data(), 7, origin,
                                 kOrange, nullptr),
            0);
  const uint16_t wide[] = {'A', 'B', 'A', 0};
  ASSERT_EQ(fFont::LayoutString(f, 0.5f, 1.5f, wide, &b[0].x, &b[0].colour, &b[0].u, 24, ib.data(), 7, origin, kOrange,
                                nullptr),
            0);
  EXPECT_EQ(Floats(a), Floats(b));
  EXPECT_EQ(ia, ib);
  for (uint32_t k = 0; k < 18; ++k) EXPECT_EQ(ia[k], 7 + k);
  const float axes[6] = {1, 0, 0, 0, 1, 0};
  ASSERT_EQ(fFont::LayoutStringOriented(f, 0.5f, 1.5f, nullptr, wide, &c[0].x, &c[0].colour, &c[0].u, 24, nullptr, 0,
                                        axes, origin, kOrange, nullptr),
            0);
  EXPECT_EQ(Floats(a), Floats(c));
  // h = 2, w = 3: glyph A's box from x = 5 + 3 x 1 to 5 + 3 + 9, bottom at
  // 30 - 2 x 2, top 10 above it; the pen moves on by 3 x (3 + 1).
  EXPECT_FLOAT_EQ(a[0].x, 8);
  EXPECT_FLOAT_EQ(a[1].x, 17);
  EXPECT_FLOAT_EQ(a[0].y, 26);
  EXPECT_FLOAT_EQ(a[2].y, 16);
  EXPECT_FLOAT_EQ(a[6].x, 17);  // B: offset 0 at pen 5 + 12
  EXPECT_FLOAT_EQ(a[6].y, 32);  // offset -1: below the baseline
  EXPECT_EQ(a[0].colour, kOrange);
  const fFontGlyph& g = f->data->glyphs.Get()[0];
  const float corners[6][2] = {{g.s0, g.t1}, {g.s1, g.t1}, {g.s1, g.t0}, {g.s1, g.t0}, {g.s0, g.t0}, {g.s0, g.t1}};
  for (uint32_t k = 0; k < 6; ++k) {
    EXPECT_EQ(a[k].u, corners[k][0]) << k;
    EXPECT_EQ(a[k].v, corners[k][1]) << k;
  }
}

TEST_F(FontLayoutWords, TheOrientedLayoutFollowsItsAxes) {
  const float origin[3] = {1, 2, 3};
  const float axes[6] = {0, 0, 1, 0, -1, 0};  // the line runs along z, up is -y
  std::vector<Vertex> v(12);
  ASSERT_EQ(fFont::LayoutStringOriented(f, 0.5f, 1, "AB", nullptr, &v[0].x, nullptr, &v[0].u, 24, nullptr, 0, axes,
                                        origin, 0, nullptr),
            0);
  // A: X0 = 2, Y0 = -4 -> (1, 2 + 4, 3 + 2); the pen then sits at z = 3 + 8.
  EXPECT_FLOAT_EQ(v[0].x, 1);
  EXPECT_FLOAT_EQ(v[0].y, 6);
  EXPECT_FLOAT_EQ(v[0].z, 5);
  EXPECT_FLOAT_EQ(v[6].z, 11);
}

TEST_F(FontLayoutWords, SeparateOutputsMatchTheInterleavedOne) {
  const float origin[2] = {0, 10};
  std::vector<Vertex> a(12);
  ASSERT_EQ(
      fFont::LayoutString8(f, 0.5f, 1, "AB", &a[0].x, &a[0].colour, &a[0].u, 24, nullptr, 0, origin, kOrange, nullptr),
      0);
  std::vector<float> positions(12 * 4), uv(12 * 4);
  std::vector<uint32_t> colours(12 * 4);
  ASSERT_EQ(fFont::LayoutString8(f, 0.5f, 1, "AB", positions.data(), colours.data(), uv.data(), 16, nullptr, 0, origin,
                                 kOrange, nullptr),
            0);
  for (uint32_t k = 0; k < 12; ++k) {
    EXPECT_EQ(positions[4 * k], a[k].x);
    EXPECT_EQ(positions[4 * k + 1], a[k].y);
    EXPECT_EQ(colours[4 * k], kOrange);
    EXPECT_EQ(uv[4 * k + 1], a[k].v);
  }
}

TEST_F(FontLayoutWords, AMeasuredRunIsLaidOutWithoutLookingUp) {
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 0.5f, "BAB", &run), 0);
  const uint32_t lookups = FontLookupCount();
  std::vector<Vertex> v(18);
  const float origin[2] = {0, 0};
  ASSERT_EQ(fFont::LayoutString8(f, 0.5f, 1, "this text is not read", &v[0].x, nullptr, &v[0].u, 24, nullptr, 0, origin,
                                 0, &run),
            0);
  EXPECT_EQ(FontLookupCount(), lookups);
  EXPECT_EQ(v[0].u, f->data->glyphs.Get()[1].s0);  // the run's first glyph, B
}

TEST_F(FontLayoutWords, AStringWithoutGlyphsWritesNothing) {
  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "?? !", &run), 0);
  EXPECT_EQ(run.glyphCount, 0u);
  EXPECT_EQ(run.vertexCount, 0u);
  EXPECT_EQ(run.width, 0.0f);
  std::vector<uint8_t> out(64, 0xCD);
  std::vector<uint16_t> indices(8, 0xCDCD);
  const float origin[2] = {0, 0};
  float* p = reinterpret_cast<float*>(out.data());
  ASSERT_EQ(fFont::LayoutString8(f, 1, 1, "?? !", p, nullptr, p + 3, 24, indices.data(), 0, origin, 0, nullptr), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xCD));
  EXPECT_EQ(indices, std::vector<uint16_t>(8, 0xCDCD));
}

TEST_F(FontLayoutWords, MissingFontDataAndStringAreReported) {
  fFont empty = *f;
  empty.data = nullptr;
  fFontGlyphRun run;
  float out[6 * 6 * 2] = {};
  const float origin[3] = {0, 0, 0};
  const float axes[6] = {1, 0, 0, 0, 1, 0};
  const uint16_t wide[] = {'A', 0};
  struct Case {
    const char* what;
    fFont* font;
    bool text;
    int32_t measure, measure16, layout, layout16, oriented;
  } cases[] = {
      {"no font", nullptr, true, -2, -2, -2, -2, -2},
      {"no data", &empty, true, -3, -3, -3, -3, -3},
      {"no string", f, false, -1, -1, -4, -4, -4},
      {"all given", f, true, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fFont::MeasureString8(c.font, 1, c.text ? "A" : nullptr, &run), c.measure);
    EXPECT_EQ(fFont::MeasureString(c.font, 1, c.text ? wide : nullptr, &run), c.measure16);
    EXPECT_EQ(fFont::LayoutString8(c.font, 1, 1, c.text ? "A" : nullptr, out, nullptr, out + 3, 24, nullptr, 0, origin,
                                   0, nullptr),
              c.layout);
    EXPECT_EQ(fFont::LayoutString(c.font, 1, 1, c.text ? wide : nullptr, out, nullptr, out + 3, 24, nullptr, 0, origin,
                                  0, nullptr),
              c.layout16);
    EXPECT_EQ(fFont::LayoutStringOriented(c.font, 1, 1, c.text ? "A" : nullptr, nullptr, out, nullptr, out + 3, 24,
                                          nullptr, 0, axes, origin, 0, nullptr),
              c.oriented);
  }
}

TEST_F(FontLayoutWords, TheTypeIsNamedAndCountsTheRecordAndTheDataBlock) {
  ASSERT_NE(FontType(), nullptr);
  EXPECT_STREQ(FontType()->Tag().CStr(), "VRAX");
  EXPECT_STREQ(FontType()->Name().CStr(), "Font");
  EXPECT_EQ(FontType()->Version(), 2u);
  EXPECT_STREQ(FontType()->Extension().CStr(), "fct");
  fResMemoryUsage usage;
  ASSERT_TRUE(FontType()->GetMemoryUsage(usage, f));
  EXPECT_EQ(usage.first, 0u);
  EXPECT_EQ(usage.second, 32 + MemSize(f->data.Get()));
  EXPECT_GE(usage.second, 32 + f->dataSize);
}

using FontBlocks = FontTest;

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST_F(FontBlocks, DamagedBlocksFailTheirLoadWithAReport) {
  Start(1216, 512, 1);
  Font good = Letters({SolidGlyph(3, 2, 5), SolidGlyph(2, 2, 6)}, 70);
  good.extended = {{0x3042, Column0(1)}};
  const Bytes block = FontData(good);
  const size_t glyph0 = 556, runs = 556 + 2 * 48, direct = runs + 2 * (1 + 3) + 2 * (1 + 3);
  ASSERT_EQ(block.size(), direct + 70 * 8 + 10);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    int64_t size;  // the record's data size, -1 the block's
    const char* report;
    size_t recordBytes = 32;  // fewer: the record cut short of its block
  } cases[] = {
      {"a block shorter than its head", [](Bytes& b) { b.resize(300); }, -1, "shorter than its head"},
      {"a glyph count past the block", [](Bytes& b) { Put32(b, 0, 0x10000000); }, -1, "glyph table"},
      {"run data past the block", [&](Bytes& b) { b[glyph0 + 6] = 0xFF, b[glyph0 + 7] = 0xFF; }, -1,
       "past the data block"},
      {"a run leaving the box", [&](Bytes& b) { b[runs + 1] = 2; }, -1, "leaves its box"},  // start 2, length 3
      {"rows leaving the box", [&](Bytes& b) { b[glyph0 + 4] = 1; }, -1, "coded rows leave"},
      {"more runs than the data holds", [&](Bytes& b) { b[runs] = 9; }, -1, "past its run data"},
      {"a direct map past the block", [](Bytes& b) { Put32(b, 4, 100000); }, -1, "character maps"},
      {"an extended map past the block", [](Bytes& b) { Put32(b, 8, 2); }, -1, "character maps"},
      {"a direct entry naming no glyph", [&](Bytes& b) { b[direct + 8 * 'A'] = 2; }, -1, "direct map names"},
      {"an extended entry naming no glyph", [&](Bytes& b) { b[direct + 70 * 8 + 2] = 7; }, -1, "extended map names"},
      {"a record size past the block", [](Bytes&) {}, 5000, "exceeds its block"},
      {"a record cut before its size", [](Bytes&) {}, -1, "record does not fit its block", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = block;
    c.damage(bad);
    EXPECT_EQ(LoadFonts({good}, {bad}, {c.size}, c.recordBytes), nullptr);
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    UnloadAll();
  }
  // The undamaged block loads.
  EXPECT_NE(LoadFonts({good}, {block}), nullptr) << Reports();
}

// A font that cannot be read stays unloaded with its report, and the good
// font after it in the same part loads from its own entry, whether the bad
// one's bytes were read before it was refused or not read at all.
TEST_F(FontBlocks, ADamagedFontLeavesTheGoodOneOfItsPartLoaded) {
  Start(1216, 512, 1);
  Font good = Letters({SolidGlyph(3, 2, 5), SolidGlyph(2, 2, 6)}, 70), bad = good;
  good.name = "good", bad.name = "bad";
  const Bytes block = FontData(good);
  Bytes countPastBlock = block;
  Put32(countPastBlock, 0, 0x10000000);
  struct Case {
    const char* what;
    Bytes data;
    int64_t size;  // the bad record's data size, -1 its block's
    const char* report;
  } cases[] = {
      {"a glyph count past the block", countPastBlock, -1, "glyph table"},
      {"a record size past the block", block, 5000, "exceeds its block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadFonts({bad, good}, {c.data, block}, {c.size, -1}), nullptr);
    EXPECT_EQ(overlays.back()->State(), kOverlayLoaded);
    EXPECT_NE(Reports().find("Font bad: "), std::string::npos) << Reports();
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    fFont* f = Find("good");
    ASSERT_NE(f, nullptr) << Reports();
    ASSERT_NE(f->data.Get(), nullptr);
    uint32_t glyphs;
    std::memcpy(&glyphs, f->data.Get(), 4);
    EXPECT_EQ(glyphs, 2u) << "read from its own entry";
    UnloadAll();
  }
}

// A font reads block 0 only: an entry of any other id, before or after it,
// is passed over and the font loads from block 0 with nothing said; a font
// without block 0 is given up with a report.
TEST_F(FontBlocks, BlocksOtherThanZeroAreIgnoredWhereverTheyStand) {
  Start(1216, 512, 1);
  const Font good = Letters({SolidGlyph(3, 2, 5), SolidGlyph(2, 2, 6)}, 70);
  const std::vector<uint32_t> orders[] = {{1, 0}, {0, 1}, {0xFFFFFFFFu, 0, 2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    overlaywriter::Overlay o = FontOverlay({good});
    std::vector<overlaywriter::Entry>& entries = o.parts[0].typeGroups[0].entries;
    const Bytes block = entries[0].data;
    entries.clear();
    for (uint32_t id : order) entries.push_back({id, id == 0 ? block : Bytes(40, 0xEE)});
    fFont* f = LoadOverlay(o, {good.name});
    ASSERT_NE(f, nullptr) << Reports();
    EXPECT_EQ(ReportCount(), 0u) << Reports();
    fFontGlyphRun run;
    ASSERT_EQ(fFont::MeasureString8(f, 1, "AB", &run), 0);
    EXPECT_EQ(run.glyphCount, 2u);
    UnloadAll();
  }
  // Without block 0 there is no font: its data word would be the file's.
  overlaywriter::Overlay o = FontOverlay({good});
  o.parts[0].typeGroups[0].entries[0].value = 2;
  EXPECT_EQ(LoadOverlay(o, {good.name}), nullptr);
  EXPECT_NE(Reports().find("Resource f: given up: it has no block 0"), std::string::npos) << Reports();
}

// A font given up after its block 0 was built (its part's file ends inside
// its next entry) leaves the glyph cache with its data: the next font loaded
// packs alone into the atlas and is laid out.
TEST_F(FontBlocks, AFontGivenUpAfterItsBlockWasBuiltLeavesTheGlyphCache) {
  Start(1216, 512, 1);
  // The next font's block is far larger, so it cannot take the given-up
  // one's place in the heap.
  Font cut = Letters({SolidGlyph(9, 9, 7)}), next = Letters({SolidGlyph(3, 2, 5)}, 4096);
  cut.name = "cut", next.name = "next";
  overlaywriter::Overlay o = FontOverlay({cut});
  const Bytes tail(256, 0xAB);
  o.parts[0].typeGroups[0].entries.push_back({1, tail});
  int cuts = 0;
  EXPECT_EQ(LoadOverlay(o, {cut.name},
                        [&](std::vector<overlaywriter::OutFile>& files) {
                          for (overlaywriter::OutFile& file : files) {
                            auto at = std::search(file.bytes.begin(), file.bytes.end(), tail.begin(), tail.end());
                            if (at == file.bytes.end()) continue;
                            file.bytes.erase(at + 100, file.bytes.end());
                            ++cuts;
                          }
                        }),
            nullptr);
  ASSERT_EQ(cuts, 1);
  EXPECT_NE(overlays.back()->State(), kOverlayLoaded) << "its part failed";
  fFont* f = LoadFonts({next});
  ASSERT_NE(f, nullptr) << Reports();
  const fFontGlyph& g = f->data->glyphs.Get()[0];
  EXPECT_FLOAT_EQ(g.s0, 1.0f / 1216) << "the corner cell: no other font's glyph packed before it";
  EXPECT_FLOAT_EQ(g.t1, 3.0f / 1216);
  std::vector<Vertex> v(6);
  const float origin[2] = {0, 0};
  ASSERT_EQ(fFont::LayoutString8(f, 1, 1, "A", &v[0].x, nullptr, &v[0].u, 24, nullptr, 0, origin, 0, nullptr), 0);
  EXPECT_FLOAT_EQ(v[0].u, g.s0);
  EXPECT_FLOAT_EQ(v[1].u, g.s1);
}

// A font data block laid down field by field from the layout, not by the font
// writer: two glyphs, a direct map of codes 0..66 and one extended code.
Bytes HandLaidFontBlock() {
  HandLaid b;
  b.U32(2).U32(67).U32(1).U32(0);       // 0 glyphs, direct codes, extended codes, cache slots in use
  b.Zeros(556 - 16);                    // 16 run-time pointers and lookup cache, 540 not read, 552 record
  // 556 glyph 0: 3 x 2 texels, one coded row below one empty row
  b.U32(0).U8(1).U8(1).U16(4).U8(3).U8(2).U16(0);
  b.F32(8).F32(2);                      // metric, advance (texels)
  b.Zeros(16);                          // s0, t0, s1, t1 (run time)
  b.F32(1).F32(-1).U32(0);              // box offsets (texels), atlas cell (run time)
  // 604 glyph 1: 1 x 1 texel
  b.U32(0).U8(0).U8(1).U16(4).U8(1).U8(1).U16(0);
  b.F32(0).F32(1).Zeros(16).F32(0).F32(0).U32(0);
  b.U8(1).U8(1).U8(2).U8(200);          // 652 glyph 0's row: one run from column 1, 2 long, coverage 200
  b.U8(1).U8(0).U8(1).U8(90);           // 656 glyph 1's row: one run at column 0 of coverage 90
  for (uint32_t code = 0; code < 67; ++code) {  // 660 direct map, four style columns a code
    const uint16_t glyph = code == 'A' ? 0 : code == 'B' ? 1 : 0xFFFF;
    b.U16(glyph).U16(0xFFFF).U16(code == 'A' ? 1 : 0xFFFF).U16(0xFFFF);
  }
  b.U16(0x3042).U16(1).U16(0xFFFF).U16(0xFFFF).U16(0xFFFF);  // 1196 extended map: U+3042 is glyph 1
  EXPECT_EQ(b.At(), 1206u);
  return b.Data();
}

TEST_F(FontBlocks, ABlockLaidOutByHandIsFixedUpMeasuredAndDrawnIntoTheAtlas) {
  Start(1216, 512, 1);
  Font record;  // the writer's 32-byte record: scale 1, extents 1 and 0
  fFont* f = LoadFonts({record}, {HandLaidFontBlock()});
  ASSERT_NE(f, nullptr) << Reports();
  fFontData* d = f->data.Get();
  ASSERT_NE(d, nullptr);
  const uint8_t* block = reinterpret_cast<const uint8_t*>(d);
  fFontGlyph* g = d->glyphs.Get();
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(g), block + 556);
  EXPECT_EQ(g[0].runs.Get(), block + 652);
  EXPECT_EQ(g[1].runs.Get(), block + 656);
  EXPECT_EQ(g[0].extent, 3);
  EXPECT_FLOAT_EQ(g[0].advance, 2.0f / 1216);
  EXPECT_FLOAT_EQ(g[0].metric, 8.0f / 1216);
  EXPECT_FLOAT_EQ(g[0].offsetY, -1.0f / 1216);
  EXPECT_EQ(FontFindGlyph(d, 'A', 0), g);
  EXPECT_EQ(FontFindGlyph(d, 'A', 2), g + 1);
  EXPECT_EQ(FontFindGlyph(d, 'C', 0), nullptr);
  EXPECT_EQ(FontFindGlyph(d, 0x3042, 0), g + 1);

  // Packed tallest first: glyph 0 in the corner cell (box at 1, 1), glyph 1
  // beside it (box at 6, 1); the coded row of glyph 0 is its second row.
  EXPECT_FLOAT_EQ(g[0].s0, 1.0f / 1216);
  EXPECT_FLOAT_EQ(g[0].t1, 3.0f / 1216);
  EXPECT_FLOAT_EQ(g[1].s0, 6.0f / 1216);
  EXPECT_EQ(AtlasTexel(2, 2)[2], 200);
  EXPECT_EQ(AtlasTexel(3, 2)[2], 200);
  EXPECT_EQ(AtlasTexel(1, 2)[2], 0);
  EXPECT_EQ(AtlasTexel(2, 1)[2], 0);
  EXPECT_EQ(AtlasTexel(6, 1)[2], 90);

  fFontGlyphRun run;
  ASSERT_EQ(fFont::MeasureString8(f, 1, "AB", &run), 0);
  EXPECT_EQ(run.glyphCount, 2u);
  EXPECT_FLOAT_EQ(run.width, 3 + 2 + 1 + 1);  // box widths and advances, in texels at size 1
}

}  // namespace
