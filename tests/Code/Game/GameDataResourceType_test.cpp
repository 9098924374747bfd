// The game's plain data types: their names and ids, the start and the
// uncounted stop, and a block written by the overlay writer coming back as
// {resource-object interface, block} with the block's whole allocation;
// resources sharing their part's allocation count their own read block.
#include "Code/Game/GameDataResourceType.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fMemory.h"
#include "overlay_fixture.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

namespace {

uint32_t Djb2(const std::string& text) {
  uint32_t h = 5381;
  for (char c : text) h = h * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
  return h;
}

struct TypeCase {
  const char* name;
  void (*start)();
  void (*stop)();
  fResType* (*get)();
  const char* extension;
};
const TypeCase kTypes[] = {
    {"TextureRegion", &TextureRegionType::Start, &TextureRegionType::Stop, &TextureRegionType::Get, "textureregion"},
    {"FontAuthored", &FontAuthoredType::Start, &FontAuthoredType::Stop, &FontAuthoredType::Get, "fontauthored"},
};

TEST(GameDataResourceType, NamesIdsAndUncountedRegistration) {
  // The resource system runs from this folder while the overlay manager lives.
  GameWorkDir work;
  OverlayManager overlays;
  const int32_t running = g_fResModuleCount.count;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.get(), nullptr);
    c.start();
    fResType* type = c.get();
    ASSERT_NE(type, nullptr);
    EXPECT_NE(dynamic_cast<GameDataResourceType*>(type), nullptr);
    EXPECT_STREQ(type->Tag().CStr(), "QK2K");
    EXPECT_STREQ(type->Name().CStr(), c.name);
    EXPECT_EQ(type->Version(), 2u);
    EXPECT_STREQ(type->Extension().CStr(), c.extension);
    EXPECT_EQ(type->Id(), Djb2(std::string("QK2K;") + c.name + ";2"));
    // Start, Start, Stop: a second Start registers nothing more and the
    // first Stop deletes the type; each Start's hold on the resource system
    // lasts until a Stop of its own.
    c.start();
    EXPECT_EQ(c.get(), type);
    EXPECT_EQ(g_fResModuleCount.count, running + 2);
    c.stop();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_EQ(g_fResModuleCount.count, running + 1);
    c.start();  // registered anew
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c.get()->Id(), Djb2(std::string("QK2K;") + c.name + ";2"));
    c.stop();
    EXPECT_EQ(c.get(), nullptr);
    c.stop();
    EXPECT_EQ(c.get(), nullptr);
    EXPECT_EQ(g_fResModuleCount.count, running);
    c.stop();  // one Stop too many drops no other user's hold
    EXPECT_EQ(g_fResModuleCount.count, running);
  }
  // The two types are apart: stopping one leaves the other registered.
  TextureRegionType::Start();
  FontAuthoredType::Start();
  TextureRegionType::Stop();
  TextureRegionType::Stop();
  EXPECT_EQ(TextureRegionType::Get(), nullptr);
  EXPECT_NE(FontAuthoredType::Get(), nullptr);
  EXPECT_EQ(g_fResModuleCount.count, running + 1);
  FontAuthoredType::Stop();
  EXPECT_EQ(FontAuthoredType::Get(), nullptr);
  EXPECT_EQ(g_fResModuleCount.count, running);
}

TEST(GameDataResourceType, AnOverlayBlockComesBackWithItsWholeAllocation) {
  GameWorkDir work;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.name);
    c.start();
    std::vector<uint8_t> block(40);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(0xA0 + i);
    WriteBlockOverlay(std::string("_Win32/") + c.extension, std::string("QK2K:") + c.name + ":" + c.extension, 2,
                      {{"Atlas", block}});
    {
      OverlayManager overlays;
      ASSERT_TRUE(overlays.SetOverlaySlot(3, c.extension));
      ASSERT_NE(overlays.Overlay(3), nullptr);
      fResHandle handle((std::string("Atlas:") + c.extension).c_str(), overlays.GetContainer());
      void* data = handle.Data();
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::memcmp(data, block.data(), block.size()), 0);  // used as it lies

      auto* object = static_cast<fResDataLoader*>(c.get()->CreateResourceObject(data));
      auto* resource = dynamic_cast<GameDataResource*>(object);
      ASSERT_NE(resource, nullptr);
      EXPECT_EQ(resource->Block(), data);
      delete object;

      fResMemoryUsage usage{7, 7};
      EXPECT_TRUE(c.get()->GetMemoryUsage(usage, data));
      EXPECT_EQ(usage.first, 0u);
      EXPECT_EQ(usage.second, MemSize(data));
      EXPECT_GE(usage.second, block.size());
    }
    c.stop();
  }
}

// The GUI overlay's font is the first block of the part's one allocation;
// the button regions lie inside it after the font, 16 bytes each.
TEST(GameDataResourceType, ResourcesSharingAReadAllocationCountTheirOwnBlock) {
  GameWorkDir work;
  struct Types {
    Types() { TextureRegionType::Start(), FontAuthoredType::Start(); }
    ~Types() { FontAuthoredType::Stop(), TextureRegionType::Stop(); }
  } types;
  const fontauthoredwriter::Font font = fontauthoredwriter::SyntheticFont();
  const size_t fontBytes = fontauthoredwriter::FontBlock(font).bytes.size();
  std::filesystem::create_directories("_Win32");
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(fontauthoredwriter::GuiOverlay(font, {"Cross", "Triangle"}), "_Win32/gui", &error))
      << error;
  {
    OverlayManager overlays;
    ASSERT_TRUE(overlays.SetOverlaySlot(3, "gui"));
    fResHandle standard("StandardFont:fontauthored", overlays.GetContainer());
    fResHandle cross("Controls_Button_Cross:textureregion", overlays.GetContainer());
    fResHandle triangle("Controls_Button_Triangle:textureregion", overlays.GetContainer());
    ASSERT_NE(standard.Data(), nullptr);
    ASSERT_NE(cross.Data(), nullptr);
    ASSERT_NE(triangle.Data(), nullptr);
    ASSERT_GT(cross.Data(), standard.Data());

    fResMemoryUsage usage{7, 7};
    EXPECT_TRUE(FontAuthoredType::Get()->GetMemoryUsage(usage, standard.Data()));
    EXPECT_EQ(usage.first, 0u);
    EXPECT_EQ(usage.second, MemSize(standard.Data()));  // it starts the allocation
    EXPECT_GE(usage.second, fontBytes + 2 * 16);
    for (const fResHandle* region : {&cross, &triangle}) {
      usage = {7, 7};
      EXPECT_TRUE(TextureRegionType::Get()->GetMemoryUsage(usage, region->Data()));
      EXPECT_EQ(usage.first, 0u);
      EXPECT_EQ(usage.second, 16u);
    }
  }
}

}  // namespace
