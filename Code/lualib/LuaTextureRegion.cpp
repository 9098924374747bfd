// textureregion: new (whole texture, named texture or pixel rectangle),
// load (a TextureRegion resource), set and getSize. Regions hold their
// texture without a reference: the overlays keep textures loaded.
#include "Code/lualib/LuaTextureRegion.h"

#include "Code/Game/GuiAtlas.h"
#include "Code/Game/OverlayManager.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/ResourceHandle.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fString.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kTextureRegionName = "textureregion";

extern const frLuaClassDesc kTextureRegionClass;
using TextureRegionClass = frLuaClass<kTextureRegionClass>;

fResSymbolSource* Overlays() {
  OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

fTextureResource* LoadedTexture(const char* name) {
  fResHandle handle(fString(name).ConcatCString(":tex"), Overlays());
  return static_cast<fTextureResource*>(handle.Data());
}

int New(lua_State* L) {
  int count = lua_gettop(L);
  TextureRegion region;
  region.InitFull();
  if (count >= 1 && count < 4) {
    region.InitFromTexture(TextureByNameOrNull(frLuaReadString(L, 1)));
  } else if (count >= 4) {
    // Without a fifth argument the empty name is looked up: the null texture.
    region.SetFromPixelRect(frLuaReadInteger(L, 1), frLuaReadInteger(L, 2), frLuaReadInteger(L, 3),
                            frLuaReadInteger(L, 4), TextureByNameOrNull(frLuaReadString(L, 5)),
                            frLuaReadInteger(L, 6), frLuaReadInteger(L, 7));
  }
  return frLuaPushVisitor::ForFunction(L).VisitTextureRegion(region);
}

int Load(lua_State* L) {
  TextureRegion region;
  if (!ApplyTextureRegionResource(frLuaReadString(L, 1), region)) return 0;
  return frLuaPushVisitor::ForFunction(L).VisitTextureRegion(region);
}

// Without a region on either side nothing is copied.
int Set(lua_State* L) {
  TextureRegion* target = frLuaToTextureRegion(L, 1);
  const TextureRegion* source = frLuaToTextureRegion(L, 2);
  if (target && source) target->Assign(*source);
  return 0;
}

int GetSize(lua_State* L) {
  const TextureRegion* region = frLuaToTextureRegion(L, 1);
  Vec4 size{};
  if (region) size = Vec4{float(region->width), float(region->height), 0.0f, 0.0f};
  return frLuaPushVisitor::ForFunction(L).VisitVector2(size);
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "new", New, -1);
  frLuaSetFunction({L}, "load", Load, -1);
  frLuaSetFunction({L}, "set", Set, -1);
  frLuaSetFunction({L}, "getSize", GetSize, -1);
}

const frLuaClassDesc kTextureRegionClass{.name = &kTextureRegionName,
                                         .preload = TextureRegionClass::Preload,
                                         .gc = frLuaDestroyAndFreeValue<TextureRegion>,
                                         .eq = frLuaEq,
                                         .functions = Functions};

}  // namespace

fTextureResource* TextureByNameOrNull(const char* name) {
  if (fTextureResource* texture = LoadedTexture(name)) return texture;
  return LoadedTexture("NullTexture");
}

TextureRegion* frLuaToTextureRegion(lua_State* L, int index) {
  return TextureRegionClass::To<TextureRegion>(L, index);
}

void frLuaNewTextureRegion(lua_State* L, const TextureRegion& region) { TextureRegionClass::PushValue(L, region); }

int frLuaPushVisitor::VisitTextureRegion(const TextureRegion& region) {
  frLuaNewTextureRegion(out, region);
  return ++resultCount;
}

void LuaPreload_textureregion(lua_State* L) { TextureRegionClass::Preload(L); }
