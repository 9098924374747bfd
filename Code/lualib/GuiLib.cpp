// gui: immediate-mode GUI quads and texts through the game GUI, and the
// making and freeing of LuaMinigameGUI objects. Textures are named as the
// sub-game's scripts registered them; an unregistered name draws nothing.
// The align constants keep the scripts' values; the text drawer gets its own codes.
#include "Code/Game/GameGUI.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaMinigameGUI.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fWString.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kGuiName = "gui";

extern const frLuaClassDesc kGuiClass;
using GuiClass = frLuaClass<kGuiClass>;

fTextureResource* RegisteredTexture(const char* name) {
  ScriptAssetRegistry* assets = ScriptAssetRegistry::Current();
  if (!assets) return nullptr;
  const fResHandle* handle = assets->GetByIndex(assets->FindIndexByName(name, kAssetTexture));
  return handle ? static_cast<fTextureResource*>(handle->Data()) : nullptr;
}

Vec4 Corner(lua_State* L, int first) {
  return Vec4{float(frLuaReadNumber(L, first)), float(frLuaReadNumber(L, first + 1)), 0.0f, 0.0f};
}

int DrawBegin(lua_State*) {
  if (GameGUI* gui = GetGameGUI()) gui->DrawBegin();
  return 0;
}

int DrawEnd(lua_State*) {
  if (GameGUI* gui = GetGameGUI()) gui->DrawEnd();
  return 0;
}

int DrawQuad(lua_State* L) {
  const int count = lua_gettop(L);
  const Vec4 min = Corner(L, 1), max = Corner(L, 3);
  fTextureResource* texture = RegisteredTexture(frLuaReadString(L, 5));
  GameGUI* gui = GetGameGUI();
  if (!texture || !gui) return 0;
  const int32_t left = count > 5 ? frLuaReadInteger(L, 6) : 0;
  const int32_t top = count > 6 ? frLuaReadInteger(L, 7) : 0;
  const int32_t right = count > 7 ? frLuaReadInteger(L, 8) : texture->width;
  const int32_t bottom = count >= 9 ? frLuaReadInteger(L, 9) : texture->height;
  TextureRegion region;
  region.SetFromPixelRect(left, top, right, bottom, texture, 0, 0);
  gui->DrawQuad(min, max, &region);
  return 0;
}

int DrawQuadAlpha(lua_State* L) {
  const Vec4 min = Corner(L, 1), max = Corner(L, 3);
  fTextureResource* texture = RegisteredTexture(frLuaReadString(L, 5));
  const float alpha = float(frLuaReadNumber(L, 6));
  GameGUI* gui = GetGameGUI();
  if (!texture || !gui) return 0;
  TextureRegion region;
  region.SetFromPixelRect(0, 0, texture->width, texture->height, texture, 0, 0);
  gui->DrawQuadAlpha(min, max, f3dColour::FromFloatRGBA(1.0f, 1.0f, 1.0f, alpha).argb, &region);
  return 0;
}

// Only the rectangle's height counts: it is the character size, and the
// text sits at x1 in the band from y1 to y2.
int DrawText(lua_State* L) {
  const fWString text(frLuaReadString(L, 1));
  const int32_t style = frLuaReadInteger(L, 2);
  const float x1 = float(frLuaReadNumber(L, 3)), y1 = float(frLuaReadNumber(L, 4));
  (void)frLuaReadNumber(L, 5);
  const float y2 = float(frLuaReadNumber(L, 6));
  const int32_t hAlign = GameGUI::DrawerHAlign(frLuaReadInteger(L, 8));
  const int32_t vAlign = GameGUI::DrawerVAlign(frLuaReadInteger(L, 9));
  const float wrap = float(frLuaReadNumber(L, 10));
  GameGUI* gui = GetGameGUI();
  if (!gui) return 0;
  const GuiScale size{y2 - y1, y2 - y1};
  gui->DrawText(reinterpret_cast<const uint16_t*>(text.CStr()), style, Vec4{x1, y1, 0, 0}, Vec4{x1, y2, 0, 0},
                GameGUI::kWhite, hAlign, vAlign, wrap, &size, true, GameGUI::kHighlightColour, 0x7FFFFFFFu, nullptr);
  return 0;
}

// The number is read and has no use.
int CreateMinigameGUI(lua_State* L) {
  (void)frLuaReadNumber(L, 1);
  return frLuaPushCreatedMinigameGUI(L, NewMinigameGUIRecord());
}

// The wrapper given is emptied, so its methods and a second destroy find no record.
int DestroyMinigameGUI(lua_State* L) {
  if (lua_type(L, 1) != LUA_TUSERDATA || !frLuaIsMinigameGUI(L, 1)) return 0;
  DeleteMinigameGUIRecord(static_cast<MinigameGUIRecord*>(frLuaTakeObjectPointer(L, 1)));
  return 0;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "drawbegin", DrawBegin, -1);
  frLuaSetFunction({L}, "drawend", DrawEnd, -1);
  frLuaSetFunction({L}, "drawquad", DrawQuad, -1);
  frLuaSetFunction({L}, "drawquadalpha", DrawQuadAlpha, -1);
  frLuaSetFunction({L}, "drawtext", DrawText, -1);
  frLuaSetFunction({L}, "drawscore", frLuaNoResult, -1);
  frLuaSetFunction({L}, "CreateMinigameGUI", CreateMinigameGUI, -1);
  frLuaSetFunction({L}, "DestroyMinigameGUI", frLuaDeferrable<DestroyMinigameGUI>, -1);
  static const struct {
    const char* name;
    int32_t value;
  } kConstants[] = {{"type_standard", 0}, {"type_menu", 0},       {"type_speech", 0},      {"halign_left", 0},
                    {"halign_right", 1},  {"halign_centre", 2},   {"valign_top", 0},       {"valign_bottom", 1},
                    {"valign_centre", 2}, {"valign_OldCentre", 3}};
  for (const auto& c : kConstants) frLuaSetIntegerField(L, c.name, c.value);
}

const frLuaClassDesc kGuiClass{.name = &kGuiName, .preload = GuiClass::Preload, .functions = Functions};

}  // namespace

void LuaPreload_gui(lua_State* L) { GuiClass::Preload(L); }
