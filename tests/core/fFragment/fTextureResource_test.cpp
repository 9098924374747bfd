// The Texture resource type over real overlays: dropped top levels, the
// stream order of cube faces, the 4-byte minimum row, refused headers and
// short streams, member listing and release at unload.
#include "core/fFragment/fTextureResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device/f3dSurface.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResType.h"
#include "render_resource_fixture.h"
#include "tests/support/HandLaid.h"

using namespace fragmentwriter;

namespace {

class TextureResource : public RenderResourceTest {
 protected:
  // Loads one texture "t" and answers its header (null when it did not load).
  fTextureResource* LoadOne(const Texture& t) { return LoadOne(RenderOverlay({t}, {})); }
  fTextureResource* LoadOne(const overlaywriter::Overlay& o) {
    overlay = Load(o, "tex");
    handle = new fResHandle("t:tex", overlay);
    return static_cast<fTextureResource*>(handle->Data());
  }
  void TearDown() override {
    delete handle;
    if (overlay) Unload(overlay);
    RenderResourceTest::TearDown();
  }
  void UnloadOne() {
    delete handle;
    handle = nullptr;
    Unload(overlay);
    overlay = nullptr;
  }
  // A byte of a face and level (the first one of row y, or byte x in it),
  // read back through a lock.
  static int ByteAt(f3dTexture* t, uint32_t face, uint32_t level, uint32_t x = 0, uint32_t y = 0) {
    f3dSurface* s = t->GetSurface(face, level);
    if (!s) return -1;
    f3dLockResult lock = s->Lock(nullptr, 0);
    int b = lock.data ? static_cast<uint8_t*>(lock.data)[y * lock.pitch + x] : -1;
    if (lock.data) s->Unlock();
    s->Release();
    return b;
  }

  fResOverlay* overlay = nullptr;
  fResHandle* handle = nullptr;
};

uint32_t DropEight(void*, const char*, uint32_t) { return 8; }

TEST_F(TextureResource, DetailDropsTopLevelsDownToTheBlockMinimum) {
  SetTextureDetailPolicy(&DropEight, nullptr);
  Texture t{"t", 97, 9, 1, 256, 64, {}};
  t.pixels = LevelStream(t);
  fTextureResource* h = LoadOne(t);
  ASSERT_NE(h, nullptr) << Reports();
  f3dTexture* tex = h->texture.Get();
  ASSERT_NE(tex, nullptr);
  // min(8, 9 - 1) = 8 would leave 1 x 0; lowered until 64 >> d is at least 4.
  EXPECT_EQ(tex->MipCount(), 5u);
  EXPECT_EQ(tex->Width(), 16u);
  EXPECT_EQ(tex->Height(), 4u);
  // The texture's top level holds the stream's level 4.
  EXPECT_EQ(ByteAt(tex, 0, 0), 4);
  EXPECT_EQ(ByteAt(tex, 0, 4), 8);
}

TEST_F(TextureResource, WithoutAPolicyEveryLevelLoads) {
  Texture t{"t", 74, 3, 1, 8, 4, {}};
  t.pixels = LevelStream(t);
  fTextureResource* h = LoadOne(t);
  ASSERT_NE(h, nullptr) << Reports();
  EXPECT_EQ(h->texture.Get()->MipCount(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ByteAt(h->texture.Get(), 0, k), int(k));
}

TEST_F(TextureResource, CubeMapReadsItsFacesLevelByLevel) {
  Texture t{"t", 74, 2, 3, 4, 0, {}};
  t.pixels = LevelStream(t);
  fTextureResource* h = LoadOne(t);
  ASSERT_NE(h, nullptr) << Reports();
  f3dTexture* tex = h->texture.Get();
  ASSERT_EQ(tex->Kind(), kF3dTextureKindCube);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t f = 0; f < 6; ++f) EXPECT_EQ(ByteAt(tex, f, k), int(k * 6 + f)) << "level " << k << " face " << f;
}

TEST_F(TextureResource, OneByOneLevelsTakeFourBytesOfStream) {
  struct Case {
    uint32_t format;
    const char* name;
  } cases[] = {{74, "a 4-byte format"}, {95, "L8un_In8"}};
  for (const Case& c : cases) {
    EXPECT_EQ(TextureLevelFaceBytes(c.format, 1, 1, 0), 4u) << c.name;
    // A 2 x 1 texture's second level is 1 x 1 too.
    EXPECT_EQ(TextureLevelFaceBytes(c.format, 2, 1, 1), 4u) << c.name;
  }
  Texture t{"t", 95, 1, 1, 1, 1, {7, 0, 0, 0}};
  fTextureResource* h = LoadOne(t);
  ASSERT_NE(h, nullptr) << Reports();
  EXPECT_EQ(ByteAt(h->texture.Get(), 0, 0), 7);
}

// A header and pixel stream laid down by hand from the layout, not by the
// texture writer: a 2 x 3 L8un_In8 texture of two levels. Every stored row is
// 4 bytes (the minimum row length), wider than the level's pixels.
TEST_F(TextureResource, ATextureLaidOutByHandReadsEveryRowOfEveryLevel) {
  HandLaid header;
  header.U16(95 | 2 << 8 | 1 << 12);  // format L8un_In8, 2 levels, a 2D texture
  header.U16(0xBEEF);                  // not read
  header.U16(2).U16(3);                // width, height
  header.U32(0).Zeros(52);             // the texture (run time); the rest of the 64 bytes
  HandLaid pixels;
  pixels.U8(11).U8(12).U8(0xEE).U8(0xEE);  // level 0, row 0 (two pixels, two bytes of row padding)
  pixels.U8(21).U8(22).U8(0xEE).U8(0xEE);  // row 1
  pixels.U8(31).U8(32).U8(0xEE).U8(0xEE);  // row 2
  pixels.U8(41).U8(0xEE).U8(0xEE).U8(0xEE);  // level 1: 1 x 1
  overlaywriter::Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.symbols = {{"t", 0, 0}};
  overlaywriter::Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {overlaywriter::Group{4, {overlaywriter::Block{header.Data(), 0}}}};
  p.definitions = {{0, 0, 0}};
  p.typeGroups = {overlaywriter::TypeGroup{0, 0, {overlaywriter::Entry{0, pixels.Data()}}}};
  o.parts = {p};
  fTextureResource* h = LoadOne(o);
  ASSERT_NE(h, nullptr) << Reports();
  f3dTexture* tex = h->texture.Get();
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->Width(), 2u);
  EXPECT_EQ(tex->Height(), 3u);
  EXPECT_EQ(tex->MipCount(), 2u);
  EXPECT_EQ(ByteAt(tex, 0, 0, 0, 0), 11);
  EXPECT_EQ(ByteAt(tex, 0, 0, 1, 0), 12);
  EXPECT_EQ(ByteAt(tex, 0, 0, 0, 1), 21);
  EXPECT_EQ(ByteAt(tex, 0, 0, 1, 2), 32);
  EXPECT_EQ(ByteAt(tex, 0, 1, 0, 0), 41);
}

TEST_F(TextureResource, BadHeadersAndShortStreamsFailWithoutATexture) {
  struct Case {
    const char* what;
    Texture texture;
    int streamDelta;  // bytes added to (or taken from) the full stream
    const char* report;
  } cases[] = {
      {"kind 2", {"t", 74, 1, 2, 4, 4, {}}, 0, "kind"},
      {"kind 0", {"t", 74, 1, 0, 4, 4, {}}, 0, "kind"},
      {"no levels", {"t", 74, 0, 1, 4, 4, {}}, 16, "no levels"},
      {"a stream one byte short", {"t", 74, 2, 1, 4, 4, {}}, -1, "pixel stream holds"},
      {"a cube missing its last face", {"t", 74, 1, 3, 4, 4, {}}, -16, "pixel stream holds"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.texture.pixels = LevelStream(c.texture);
    c.texture.pixels.resize(size_t(int(c.texture.pixels.size()) + c.streamDelta), 0);
    EXPECT_EQ(LoadOne(c.texture), nullptr);
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    EXPECT_EQ(device->TextureCount(), 0u);
    UnloadOne();
  }
}

TEST_F(TextureResource, AHeaderCutShortOfItsBlockFailsWithoutATexture) {
  Texture t{"t", 74, 1, 1, 4, 4, {}};
  t.pixels = LevelStream(t);
  overlaywriter::Overlay o = RenderOverlay({t}, {});
  o.parts[0].plainGroups[0].blocks[0].data.resize(8);  // format and size only
  overlay = Load(o, "tex");
  handle = new fResHandle("t:tex", overlay);
  EXPECT_EQ(handle->Data(), nullptr);
  EXPECT_NE(Reports().find("header does not fit its block"), std::string::npos) << Reports();
  EXPECT_EQ(device->TextureCount(), 0u);
}

// The header's texture word holds what the file stored until the loader
// fills it: a stored word is never released as a texture, whether the header
// then loads or fails.
TEST_F(TextureResource, AStoredTextureWordIsNeverTakenForATexture) {
  for (const uint16_t levels : {1, 0}) {
    SCOPED_TRACE(levels);
    Texture t{"t", 74, levels, 1, 4, 4, {}};
    t.pixels = LevelStream(t);
    if (t.pixels.empty()) t.pixels.resize(16, 0);
    overlaywriter::Overlay o = RenderOverlay({t}, {});
    std::vector<uint8_t>& header = o.parts[0].plainGroups[0].blocks[0].data;
    ASSERT_GE(header.size(), 12u);
    const uint32_t stored = 0x3C000000;
    std::memcpy(header.data() + 8, &stored, 4);
    fTextureResource* h = LoadOne(o);
    if (levels) {
      ASSERT_NE(h, nullptr) << Reports();
      ASSERT_NE(h->texture.Get(), nullptr);
      EXPECT_NE(h->texture.Word(), stored);
      EXPECT_EQ(device->TextureCount(), 1u);
    } else {
      EXPECT_EQ(h, nullptr);
      EXPECT_NE(Reports().find("no levels"), std::string::npos) << Reports();
      EXPECT_EQ(device->TextureCount(), 0u);
    }
    UnloadOne();
    EXPECT_EQ(device->TextureCount(), 0u);
  }
}

// A texture that cannot be loaded stays unloaded with its report, and the
// good texture after it in the same part loads its own pixels; at the unload
// only the good one has a texture to release.
TEST_F(TextureResource, ADamagedTextureLeavesTheGoodOneOfItsPartLoaded) {
  struct Case {
    const char* what;
    uint32_t kind;
    size_t headerBytes;  // the damaged header's block, 64 as written
    const char* report;
  } cases[] = {
      {"kind 0", 0, 64, "kind"},
      {"kind 2", 2, 64, "kind"},
      {"a header cut short of its block", 1, 8, "header does not fit its block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Texture bad{"bad", 74, 1, c.kind, 4, 4, {}}, good{"t", 74, 1, 1, 4, 4, {}};
    bad.pixels.assign(64, 0xEE);
    good.pixels = LevelStream(good);
    good.pixels[0] = 0x5C;
    overlaywriter::Overlay o = RenderOverlay({bad, good}, {});
    o.parts[0].plainGroups[0].blocks[0].data.resize(c.headerBytes);
    fTextureResource* h = LoadOne(o);
    EXPECT_EQ(overlay->State(), kOverlayLoaded);
    ASSERT_NE(h, nullptr) << Reports();
    ASSERT_NE(h->texture.Get(), nullptr);
    EXPECT_EQ(ByteAt(h->texture.Get(), 0, 0), 0x5C) << "read from its own entry";
    EXPECT_EQ(fResHandle("bad:tex", overlay).Data(), nullptr);
    EXPECT_NE(Reports().find("Texture bad: "), std::string::npos) << Reports();
    EXPECT_NE(Reports().find(c.report), std::string::npos) << Reports();
    EXPECT_EQ(device->TextureCount(), 1u);
    UnloadOne();
    EXPECT_EQ(device->TextureCount(), 0u);
  }
}

// A texture in a shared block is given up by the overlay that owns the block
// when its header does not fit the block: the other overlay of the group,
// which shares the block, neither uses it nor releases it, and the unloads
// complete in either order with only the good textures made and released.
TEST_F(TextureResource, AGivenUpSharedTextureIsUsedAndReleasedByNoOverlay) {
  for (const bool ownerFirst : {true, false}) {
    SCOPED_TRACE(ownerFirst ? "the owner unloads first" : "the owner unloads last");
    Texture bad{"bad", 74, 1, 1, 4, 4, {}}, good{"t", 74, 1, 1, 4, 4, {}};
    bad.pixels = LevelStream(bad);
    good.pixels = LevelStream(good);
    overlaywriter::Overlay o = RenderOverlay({bad, good}, {});
    ShareFirstBlock(o, 8);
    fResOverlay *one = nullptr, *two = nullptr;
    LoadTwice(o, one, two);
    ASSERT_EQ(one->State(), kOverlayLoaded) << Reports();
    ASSERT_EQ(two->State(), kOverlayLoaded) << Reports();
    EXPECT_EQ(fResHandle("bad:tex", one).Data(), nullptr);
    EXPECT_EQ(fResHandle("bad:tex", two).Data(), nullptr) << "given up by its owner: usable nowhere";
    EXPECT_NE(fResHandle("t:tex", two).Data(), nullptr);
    EXPECT_NE(Reports().find("header does not fit its block"), std::string::npos) << Reports();
    EXPECT_EQ(device->TextureCount(), 2u) << "one good texture in each overlay";
    Unload(ownerFirst ? one : two);
    Unload(ownerFirst ? two : one);
    EXPECT_EQ(device->TextureCount(), 0u);
  }
}

// Two type groups naming one header would have two loaders build one record,
// the second clearing the first one's texture word: the part is refused and
// no texture is made.
TEST_F(TextureResource, TwoTypeGroupsNamingOneHeaderRefuseThePart) {
  Texture t{"t", 74, 1, 1, 4, 4, {}}, u{"u", 74, 1, 1, 4, 4, {}};
  t.pixels = u.pixels = LevelStream(t);
  overlaywriter::Overlay o = RenderOverlay({t, u}, {});
  o.parts[0].typeGroups[1].symbol = 0;
  EXPECT_EQ(LoadOne(o), nullptr);
  EXPECT_NE(overlay->State(), kOverlayLoaded);
  EXPECT_EQ(device->TextureCount(), 0u);
}

TEST_F(TextureResource, ListsItsMembersAndMemoryAndReleasesTheTextureAtUnload) {
  Texture t{"t", 97, 3, 1, 16, 8, {}};
  t.pixels = LevelStream(t);
  fTextureResource* h = LoadOne(t);
  ASSERT_NE(h, nullptr) << Reports();
  fString items[4];
  fResMemberTextList names{items, 0, 4, {}};
  TextureType()->ListMemberNames(names);
  EXPECT_STREQ(items[0].CStr(), "Width");
  EXPECT_STREQ(items[3].CStr(), "Levels");
  fString values[4];
  fResMemberTextList list{values, 0, 4, {}};
  TextureType()->ListMemberValues(list, h);
  EXPECT_STREQ(values[0].CStr(), "16");
  EXPECT_STREQ(values[1].CStr(), "8");
  EXPECT_STREQ(values[2].CStr(), "BC_DXT1");
  EXPECT_STREQ(values[3].CStr(), "3");
  fResMemoryUsage usage;
  ASSERT_TRUE(TextureType()->GetMemoryUsage(usage, h));
  EXPECT_EQ(usage.first, h->texture.Get()->ByteSize());
  EXPECT_GT(usage.first, 0u);
  EXPECT_EQ(usage.second, 64u);
  EXPECT_EQ(device->TextureCount(), 1u);
  UnloadOne();
  EXPECT_EQ(device->TextureCount(), 0u);
}

}  // namespace
