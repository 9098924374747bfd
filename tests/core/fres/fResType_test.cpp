// Resource types: ids over the exact bytes, the type list in construction
// order, the lookup's case and version rules, and the registered kinds.
#include "core/fres/fResType.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/runtime/fModule.h"

static std::vector<fResType*> ListedTypes() {
  std::vector<fResType*> out;
  for (fResType* t = fResType::First(); t; t = t->Next()) out.push_back(t);
  return out;
}

TEST(fResType, IdIsDjb2OfTagNameVersion) {
  struct Case {
    const char* tag;
    const char* name;
    uint32_t version;
    uint32_t id;
  } cases[] = {
      {"VRAX", "Texture", 2, 0x2FB937DFu},
      {"VRAX", "texture", 2, 0xBF4757FFu},  // names are hashed as given
      {"VRAX", "Animation", 267, 0xAF670A5Bu},
      {"VRAX", "Animation", 266, 0xAF670A5Au},
      {"QK2K", "Sprite", 102, 0x567745BEu},
  };
  for (const Case& c : cases) {
    fResType type(c.tag, c.name, c.version, "x");
    EXPECT_EQ(type.Id(), c.id) << c.name << " " << c.version;
  }
}

TEST(fResType, ListKeepsConstructionOrderAndDestroyRemovesOnlyOne) {
  size_t before = ListedTypes().size();
  fResType* a = new fResType("TEST", "A", 1, "a");
  fResType* b = new fResType("TEST", "B", 1, "b");
  fResType* c = new fResType("TEST", "C", 1, "c");
  std::vector<fResType*> listed = ListedTypes();
  ASSERT_EQ(listed.size(), before + 3);
  EXPECT_EQ(listed[before], a);
  EXPECT_EQ(listed[before + 1], b);
  EXPECT_EQ(listed[before + 2], c);
  delete b;
  listed = ListedTypes();
  ASSERT_EQ(listed.size(), before + 2);
  EXPECT_EQ(listed[before], a);
  EXPECT_EQ(listed[before + 1], c);
  delete a;
  delete c;
  EXPECT_EQ(ListedTypes().size(), before);
}

TEST(fResType, FindTypeIgnoresCaseButNotVersion) {
  fResType texture("VRAX", "Texture", 2, "TEX");
  fResType region("QK2K", "TextureRegion", 2, "TextureRegion");
  EXPECT_STREQ(texture.Extension().CStr(), "tex");
  EXPECT_STREQ(region.Extension().CStr(), "textureregion");

  struct Case {
    const char *tag, *name;
    uint32_t version;
    const char* extension;
    fResType* expected;
  } cases[] = {
      {"VRAX", "Texture", 2, "tex", &texture},
      {"vrax", "texture", 2, "TEX", &texture},
      {"VRAX", "Texture", 3, "tex", nullptr},
      {"VRAX", "Texture", 1, "tex", nullptr},
      {"QK2K", "Texture", 2, "tex", nullptr},
      {"VRAX", "Textur", 2, "tex", nullptr},
      {"VRAX", "Texture", 2, "texx", nullptr},
      {"qk2k", "textureregion", 2, "TEXTUREREGION", &region},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fResFindType(c.tag, c.name, c.version, c.extension), c.expected)
        << c.tag << ":" << c.name << ":" << c.extension << " v" << c.version;

  // Of two equal matches the first constructed wins.
  fResType later("VRAX", "Texture", 2, "tex");
  EXPECT_EQ(fResFindType("VRAX", "Texture", 2, "tex"), &texture);
}

TEST(fResType, BaseOperationsDoNothing) {
  fResType type("VRAX", "Thing", 1, "thg");
  int data = 0;
  fResMemoryUsage usage{7, 9};
  EXPECT_EQ(type.CreateResourceObjectInContext("ctx", &data), nullptr);
  EXPECT_FALSE(type.GetMemoryUsage(usage, &data));
  EXPECT_EQ(usage.first, 7u);
  EXPECT_EQ(usage.second, 9u);
  EXPECT_FALSE(type.WantsResourceEvents());
  EXPECT_EQ(type.Hook14(nullptr, nullptr), 0u);
  EXPECT_FALSE(type.Hook15());
}

TEST(fResType, MemberTextListGrowsUpToItsCapacity) {
  fString storage[3];
  fResMemberTextList list;
  list.items = storage;
  list.capacity = 3;
  EXPECT_TRUE(list.EnsureItem(1));
  EXPECT_EQ(list.count, 2u);
  list.Item(1) = "width";
  EXPECT_TRUE(list.EnsureItem(0));
  EXPECT_EQ(list.count, 2u);
  EXPECT_FALSE(list.EnsureItem(3));
  list.Item(5) = "overflow";
  EXPECT_STREQ(list.scratch.CStr(), "overflow");
  EXPECT_STREQ(storage[1].CStr(), "width");
}

TEST(fResBlockTypeInfo, LastReleaseDeletes) {
  fResBlockTypeInfo* info = new fResBlockTypeInfo("level1");
  info->AddRef();
  fString name;
  info->GetName(name);
  EXPECT_STREQ(name.CStr(), "level1");
  info->Release();
  EXPECT_EQ(info->m_count, 1);
  info->Release();  // freed; a double free would show in the heap checks
}

TEST(fResKitTypes, RegisteredTypesAndIds) {
  struct Case {
    fResKitType kind;
    const char* tag;
    const char* name;
    uint32_t version;
    const char* extension;
  } cases[] = {
      {kResTypeAnimation, "VRAX", "Animation", 267, "mani"},
      {kResTypeAnimationSet, "VRAX", "AnimationSet", 257, "manis"},
      {kResTypeBlendHierarchy, "VRAX", "BlendHierarchy", 14, "hier"},
      {kResTypeHierarchyMapping, "VRAX", "HierarchyMapping", 11, "amxml"},
      {kResTypeTextureRegion, "QK2K", "TextureRegion", 2, "textureregion"},
      {kResTypeFontAuthored, "QK2K", "FontAuthored", 2, "fontauthored"},
      {kResTypeIrradianceVolume, "VRAX", "IrradianceVolume", 1, "irradiancevolume"},
      {kResTypeSoundEffectDesc, "QK2K", "SoundEffectDesc", 1, "sfx"},
      {kResTypeModel2, "VRAX", "model2", 8, "mdl2"},
      {kResTypeModelSet2, "VRAX", "modelSet2", 8, "ms2"},
      {kResTypeFont, "VRAX", "Font", 2, "fct"},
      {kResTypeQKAudio, "QK2K", "QKAudio", 2, "aud"},
      {kResTypeHitcheck2D, "QK2K", "Hitcheck2D", 2, "hitcheck2d"},
      {kResTypeLuaModule, "VRAX", "LuaModule", 3, "lua"},
      {kResTypeSprite, "QK2K", "Sprite", 102, "sprite"},
      {kResTypeText, "VRAX", "Text", 1, "txt"},
      {kResTypeTexture, "VRAX", "Texture", 2, "tex"},
      {kResTypeLandscape, "VRAX", "landscape", 9, "landscape"},
      {kResTypeFragmentMaterial, "VRAX", "FragmentMaterial", 2, "fgm"},
  };
  static_assert(sizeof(cases) / sizeof(cases[0]) == kResKitTypeCount);
  for (const Case& c : cases) {
    fResType* type = fResKitTypeStart(c.kind);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(fResKitTypeStart(c.kind), type) << "a second user shares the type";
    EXPECT_STREQ(type->Tag().CStr(), c.tag);
    EXPECT_STREQ(type->Name().CStr(), c.name);
    EXPECT_EQ(type->Version(), c.version);
    EXPECT_STREQ(type->Extension().CStr(), c.extension);
    fString idText = fString(c.tag) + ";" + c.name + ";";
    idText.AppendUnsigned(c.version);
    EXPECT_EQ(type->Id(), HashDjb2(idText.CStr())) << c.name;
    EXPECT_EQ(fResFindType(c.tag, c.name, c.version, c.extension), type);
  }
  EXPECT_NE(g_fResManager, nullptr) << "registering starts the resource system";
  // Types follow the order their registrars started in.
  fResType* t = fResKitTypeGet(kResTypeAnimation);
  for (uint32_t k = 1; k < kResKitTypeCount; ++k) {
    t = t->Next();
    EXPECT_EQ(t, fResKitTypeGet(fResKitType(k)));
  }
  for (const Case& c : cases) {
    fResKitTypeStop(c.kind);
    EXPECT_NE(fResKitTypeGet(c.kind), nullptr);
    fResKitTypeStop(c.kind);
    EXPECT_EQ(fResKitTypeGet(c.kind), nullptr);
  }
  EXPECT_EQ(fResFindType("VRAX", "Texture", 2, "tex"), nullptr);
  EXPECT_EQ(g_fResManager, nullptr) << "the last registration's stop shut the resource system down";
  fResShutdown();
}

// Every registration is one counted hold on the resource system, whichever
// type it registers; a stop with no registration drops no one else's hold.
TEST(fResKitTypes, EachRegistrationHoldsTheResourceSystem) {
  struct Case {
    const char* steps;  // a letter starts that type's registration, '-' and the letter stops it
    bool running;       // after the steps
  } cases[] = {
      {"q", true},          {"q-q", false},        {"qs-q", true},      {"qs-q-s", false},
      {"qq-q", true},       {"qq-q-q", false},     {"q-s-q", false},    {"-sq", true},
      {"fx-x-f", false},    {"f-x", true},
  };
  const auto kindOf = [](char c) {
    return c == 'q' ? kResTypeQKAudio : c == 's' ? kResTypeSoundEffectDesc : c == 'f' ? kResTypeFragmentMaterial
                                                                                       : kResTypeTextureRegion;
  };
  for (const Case& c : cases) {
    for (const char* at = c.steps; *at; ++at) {
      if (*at == '-') fResKitTypeStop(kindOf(*++at));
      else ASSERT_NE(fResKitTypeStart(kindOf(*at)), nullptr) << c.steps;
    }
    EXPECT_EQ(g_fResManager != nullptr, c.running) << c.steps;
    for (char k : {'q', 's', 'f', 'x'})
      while (fResKitTypeGet(kindOf(k))) fResKitTypeStop(kindOf(k));
    EXPECT_EQ(g_fResManager, nullptr) << c.steps;
  }
  // A user of its own keeps the system past the registrations.
  ModuleStart(g_fResModuleCount, fResInitialise);
  fResKitTypeStart(kResTypeQKAudio);
  fResKitTypeStop(kResTypeQKAudio);
  EXPECT_NE(g_fResManager, nullptr);
  ModuleStop(g_fResModuleCount, fResShutdown);
  EXPECT_EQ(g_fResManager, nullptr);
}

TEST(fResKitTypes, FactoryBuildsTheSubsystemsOwnType) {
  struct CountingType : fResType {
    using fResType::fResType;
    void* CreateResourceObject(void* data) override { return data; }
  };
  fResType* type = fResKitTypeStart(kResTypeText, [](const fResTypeDescriptor& d) -> fResType* {
    return new CountingType(d.tag, d.name, d.version, d.extension);
  });
  int data = 0;
  EXPECT_EQ(type->CreateResourceObjectInContext("x", &data), &data);
  fResKitTypeStop(kResTypeText);
  fResShutdown();
}
