// textureregion as scripts use it: regions from pixel rectangles and from
// TextureRegion resources of a real overlay, copies and sizes.
#include "Code/lualib/LuaTextureRegion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameDataResourceType.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/LuaPreload.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fHeap.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLuaValue.h"
#include "tests/support/LuaChunk.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;

namespace {

using Records = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// "_Win32/<base>.ovl" holding one resource of the type per {name, record}.
void WriteOverlay(const std::string& base, const char* type, const Records& records) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{type, 2}};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < records.size(); i++) {
    o.symbols.push_back({records[i].first, 0, 0});
    group.blocks.push_back(Block{records[i].second, i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  fs::create_directories("_Win32");
  std::string error;
  ASSERT_TRUE(Write(o, "_Win32/" + base, &error)) << error;
}

void WriteRegionOverlay(const std::string& base, const Records& regions) {
  WriteOverlay(base, "QK2K:TextureRegion:textureregion", regions);
}

// {x0, y0, x1, y1, no texture, reference width, reference height}
std::vector<uint8_t> RegionRecord(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t w, uint16_t h) {
  const uint16_t words[8] = {x0, y0, x1, y1, 0, 0, w, h};
  std::vector<uint8_t> bytes(16);
  std::memcpy(bytes.data(), words, 16);
  return bytes;
}

// A texture's header, the whole of its data under the kit's plain Texture type.
std::vector<uint8_t> TextureRecord(uint16_t width, uint16_t height) {
  fTextureResource header{};
  header.width = width;
  header.height = height;
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

}  // namespace

class LuaTextureRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("luaregion_" + std::to_string(getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_previous = fs::current_path();
    fs::current_path(m_dir);
    TextureRegionType::Start();
    frLuaInitialise();
    m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
    m_allocator.reset(new GameLuaAllocator(m_heap.get()));
    m_context = frLuaCreate(m_allocator.get());
    ASSERT_TRUE(m_context);
    L = m_context->GetState();
    LuaPreload_textureregion(L);
    m_context->SetGlobal("textureregion", m_context->Require("textureregion"));
  }
  void TearDown() override {
    m_context = frLuaContextRef();
    m_allocator.reset();
    m_heap.reset();
    frLuaShutdown();
    TextureRegionType::Stop();
    fs::current_path(m_previous);
    fs::remove_all(m_dir);
  }
  std::string Run(const std::string& code) {
    return RunLuaChunk(L, code);
  }
  const TextureRegion* Region(const char* global) {
    lua_getglobal(L, global);
    const TextureRegion* region = frLuaToTextureRegion(L, -1);
    lua_pop(L, 1);  // the global keeps the wrapper alive
    return region;
  }

  fs::path m_dir, m_previous;
  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<GameLuaAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};

TEST_F(LuaTextureRegion, LoadCutsThePixelRectangleByTheReferenceSize) {
  WriteRegionOverlay("regions", {{"Quarter", RegionRecord(0, 0, 64, 32, 256, 128)},
                                 {"Wide", RegionRecord(0, 0, 64, 32, 512, 128)}});
  OverlayManager overlays;
  ASSERT_TRUE(overlays.SetOverlaySlot(3, "regions"));
  ASSERT_EQ(Run("q = textureregion.load('Quarter'); w = textureregion.load('Wide')\n"
                "none = textureregion.load('Missing'); size = textureregion.getSize(q)"),
            "");
  const TextureRegion* q = Region("q");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->width, 64);
  EXPECT_EQ(q->height, 32);
  EXPECT_FLOAT_EQ(q->uvMin.u, 0.0f);
  EXPECT_FLOAT_EQ(q->uvMin.v, 1.0f);
  EXPECT_FLOAT_EQ(q->uvMax.u, 0.25f);
  EXPECT_FLOAT_EQ(q->uvMax.v, 0.75f);
  ASSERT_NE(Region("w"), nullptr);
  EXPECT_FLOAT_EQ(Region("w")->uvMax.u, 0.125f);
  lua_getglobal(L, "none");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_getglobal(L, "size");
  EXPECT_TRUE(lua_isvector2(L, -1));
  const float* size = lua_tovector(L, -1);
  EXPECT_EQ(size[0], 64.0f);
  EXPECT_EQ(size[1], 32.0f);
  lua_pop(L, 2);
}

TEST_F(LuaTextureRegion, NewSetAndSizeWithoutLoadedTextures) {
  // No overlays: every name falls back to the null texture, which is not
  // loaded either, so the reference sizes alone give the coordinates.
  ASSERT_EQ(Run("e = textureregion.new(); es = textureregion.getSize(e)\n"
                "n = textureregion.new('NoSuchTexture')\n"
                "p = textureregion.new(0, 0, 64, 32, 'NoSuchTexture', 512, 128)\n"
                "a = textureregion.new(); textureregion.set(a, p); p = textureregion.new(1, 1, 2, 2)\n"
                "textureregion.set(a, 5); textureregion.set(7, a); bad = textureregion.getSize(nil)"),
            "");
  EXPECT_EQ(Region("n")->texture, nullptr);
  const TextureRegion* a = Region("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 64);  // the copy is its own: remaking p did not reach it
  EXPECT_EQ(a->height, 32);
  EXPECT_FLOAT_EQ(a->uvMax.u, 0.125f);
  EXPECT_FLOAT_EQ(a->uvMax.v, 0.75f);
  EXPECT_EQ(Region("p")->width, 1);
  for (const char* name : {"es", "bad"}) {
    lua_getglobal(L, name);
    ASSERT_TRUE(lua_isvector2(L, -1)) << name;
    EXPECT_EQ(lua_tovector(L, -1)[0], 0.0f) << name;
    EXPECT_EQ(lua_tovector(L, -1)[1], 0.0f) << name;
    lua_pop(L, 1);
  }
}

TEST_F(LuaTextureRegion, AnUnloadedNameTakesTheNullTexture) {
  // The kit's plain Texture type: a texture's data is its 64-byte header.
  fResKitTypeStart(kResTypeTexture);
  WriteOverlay("textures", "VRAX:Texture:tex", {{"NullTexture", TextureRecord(256, 128)}, {"Real", TextureRecord(64, 32)}});
  {
    OverlayManager overlays;
    ASSERT_TRUE(overlays.SetOverlaySlot(3, "textures"));
    fResHandle nullHandle(fString("NullTexture:tex"), overlays.GetContainer());
    fResHandle realHandle(fString("Real:tex"), overlays.GetContainer());
    const void* nullTexture = nullHandle.Data();
    ASSERT_NE(nullTexture, nullptr);
    ASSERT_NE(realHandle.Data(), nullptr);
    ASSERT_EQ(Run("n = textureregion.new('Missing'); r = textureregion.new('Real')\n"
                  "p = textureregion.new(0, 0, 64, 32, 'Missing'); d = textureregion.new(0, 0, 64, 32)"),
              "");
    EXPECT_EQ(Region("n")->texture, nullTexture);
    EXPECT_EQ(Region("n")->width, 256);
    EXPECT_EQ(Region("n")->height, 128);
    EXPECT_EQ(Region("r")->texture, realHandle.Data());
    EXPECT_EQ(Region("r")->width, 64);
    // The pixel rectangle is cut by the null texture's own 256 x 128.
    for (const char* name : {"p", "d"}) {
      const TextureRegion* p = Region(name);
      EXPECT_EQ(p->texture, nullTexture) << name;
      EXPECT_EQ(p->width, 64) << name;
      EXPECT_EQ(p->height, 32) << name;
      EXPECT_FLOAT_EQ(p->uvMin.u, 0.0f) << name;
      EXPECT_FLOAT_EQ(p->uvMin.v, 1.0f) << name;
      EXPECT_FLOAT_EQ(p->uvMax.u, 0.25f) << name;
      EXPECT_FLOAT_EQ(p->uvMax.v, 0.75f) << name;
    }
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  fResKitTypeStop(kResTypeTexture);
}
