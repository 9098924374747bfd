// LuaMinigameGUI: minigame panels, quads and looked-up texts drawn in
// indexed colours through the game GUI. DrawQuad picks its form from its
// arguments (a number first: solid; six or more: four free corners; else a
// textured rectangle); DrawClippedQuad cuts a textured quad to a rectangle,
// moving the region's coordinates with the cut edges.
#include "Code/lualib/LuaMinigameGUI.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "Code/Game/GameGUI.h"
#include "Code/Game/TextLookup.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "Code/lualib/LuaPreload.h"
#include "Code/lualib/LuaTextureRegion.h"
#include "core/runtime/f3dColour.h"
#include "res/frlua/frLuaClass.h"

namespace {

const char* const kMinigameGUIName = "LuaMinigameGUI";

extern const frLuaClassDesc kMinigameGUIClass;
using MinigameGUIClass = frLuaClass<kMinigameGUIClass>;

// The object's record (argument 1 removed), or null for a destroyed one.
MinigameGUIRecord* Self(lua_State* L, const char* method) {
  return MinigameGUIClass::SelfObject<MinigameGUIRecord>(L, method);
}

// The text lookups' argument: only its number is formatted (it fills "%s");
// the record's text is never read, so the number argument serves.
using TextStringArgument = TextNumberArgument;

Vec4 ReadVector2(lua_State* L, int index) {
  const Vec4 v = frLuaReadVector(L, index);
  return Vec4{v.x, v.y, 0.0f, 0.0f};
}

int SetBorder(lua_State* L) {
  if (MinigameGUIRecord* record = Self(L, "SetBorder")) record->gui->SetBorder(ReadVector2(L, 1), 0);
  return 0;
}

// A second argument that is no colour leaves the colour; MinigameGUI keeps
// indices outside 0..7 out of its table.
int SetCustomColour(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "SetCustomColour");
  const f3dColour* colour = frLuaToColour(L, 2);
  if (record && colour) record->gui->SetCustomColour(frLuaReadInteger(L, 1), colour->argb);
  return 0;
}

int CalcTextLength(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "CalcTextLength");
  int32_t length = 0;
  GameGUI* gui = GetGameGUI();
  if (record && gui) {
    TextStringArgument argument(0.0f);
    gui->CalcTextLength(length, frLuaReadString(L, 1), &argument);
  }
  lua_pushnumber(L, length);
  return 1;
}

int CalcTextSize(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "CalcTextSize");
  const int count = lua_gettop(L);
  GuiScale size{0.0f, 0.0f};
  GameGUI* gui = GetGameGUI();
  if (record && gui) {
    const float wrap = count >= 3 ? float(frLuaReadNumber(L, 3)) : 0.0f;
    const Vec4 scale = count >= 4 ? ReadVector2(L, 4) : Vec4{};
    const GuiScale characterSize{scale.x, scale.y};
    TextStringArgument argument(0.0f);
    gui->CalcTextSize(size, frLuaReadString(L, 1), frLuaReadInteger(L, 2), wrap, &characterSize, &argument);
  }
  lua_pushvector2(L, size.x, size.y);
  return 1;
}

// Arguments 8 to 14 count only when present; a result slot of 0 or more
// is the text drawer's start index, returned after the draw.
int DrawText(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "DrawText");
  if (!record) return 0;
  const int count = lua_gettop(L);
  const char* key = frLuaReadString(L, 1);
  const int32_t style = frLuaReadInteger(L, 2);
  const int32_t colour = frLuaReadInteger(L, 3);
  const Vec4 position = ReadVector2(L, 4);
  (void)ReadVector2(L, 5);
  const int32_t hAlign = frLuaReadInteger(L, 6);
  const int32_t vAlign = frLuaReadInteger(L, 7);
  const float wrap = count >= 8 ? float(frLuaReadNumber(L, 8)) : 0.0f;
  const float alpha = count >= 9 ? float(frLuaReadNumber(L, 9)) : 1.0f;
  const Vec4 size = count >= 10 ? ReadVector2(L, 10) : Vec4{};
  const float number = count >= 11 ? float(frLuaReadNumber(L, 11)) : FLT_MAX;
  if (count >= 12) (void)frLuaReadNumber(L, 12);
  const uint32_t budget = count >= 13 ? uint32_t(frLuaReadInteger(L, 13)) : 0x7FFFFFFFu;
  int32_t start = count >= 14 ? frLuaReadInteger(L, 14) : -1;
  const GuiScale scale{size.x, size.y};
  TextStringArgument argument(number);
  record->gui->DrawText(key, style, colour, position, position, hAlign, vAlign, wrap, alpha, &scale, &argument, budget,
                        start >= 0 ? &start : nullptr);
  if (start < 0) return 0;
  lua_pushnumber(L, start);
  return 1;
}

// Without a region where one belongs nothing is drawn.
int DrawQuad(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "DrawQuad");
  if (!record) return 0;
  const int count = lua_gettop(L);
  if (lua_isnumber(L, 1)) {
    record->gui->DrawSolidQuad(ReadVector2(L, 3), ReadVector2(L, 4), frLuaReadInteger(L, 1),
                               float(frLuaReadNumber(L, 2)));
    return 0;
  }
  const TextureRegion* region = frLuaToTextureRegion(L, 1);
  if (!region) return 0;
  const int32_t colour = frLuaReadInteger(L, 2);
  const float alpha = float(frLuaReadNumber(L, 3));
  if (count < 6) {
    record->gui->DrawTexturedQuad(ReadVector2(L, 4), ReadVector2(L, 5), region, colour, alpha);
    return 0;
  }
  const Vec4 corners[4] = {ReadVector2(L, 4), ReadVector2(L, 5), ReadVector2(L, 6), ReadVector2(L, 7)};
  record->gui->DrawQuadCorners(corners, region, colour, alpha);
  return 0;
}

float Clamp(float v, float low, float high) { return std::min(std::max(v, low), high); }

int DrawClippedQuad(lua_State* L) {
  MinigameGUIRecord* record = Self(L, "DrawClippedQuad");
  const TextureRegion* region = frLuaToTextureRegion(L, 1);
  if (!record || !region) return 0;
  const int32_t colour = frLuaReadInteger(L, 2);
  const float alpha = float(frLuaReadNumber(L, 3));
  const Vec4 clipMin = ReadVector2(L, 4), clipMax = ReadVector2(L, 5);
  const Vec4 quadMin = ReadVector2(L, 6), quadMax = ReadVector2(L, 7);
  const Vec4 low{Clamp(quadMin.x, clipMin.x, clipMax.x), Clamp(quadMin.y, clipMin.y, clipMax.y), 0.0f, 0.0f};
  const Vec4 high{Clamp(quadMax.x, clipMin.x, clipMax.x), Clamp(quadMax.y, clipMin.y, clipMax.y), 0.0f, 0.0f};
  // Clamping only brings corners closer, so the divisions below are by at
  // least this much.
  if (std::fabs(high.x - low.x) < 0.00001f || std::fabs(high.y - low.y) < 0.00001f) return 0;
  const float du = region->uvMax.u - region->uvMin.u, dv = region->uvMax.v - region->uvMin.v;
  const float w = quadMax.x - quadMin.x, h = quadMax.y - quadMin.y;
  TextureRegion cut = *region;
  cut.uvMin = {region->uvMin.u + du * (low.x - quadMin.x) / w, region->uvMin.v + dv * (low.y - quadMin.y) / h};
  cut.uvMax = {region->uvMin.u + du * (high.x - quadMin.x) / w, region->uvMin.v + dv * (high.y - quadMin.y) / h};
  record->gui->DrawTexturedQuad(low, high, &cut, colour, alpha);
  return 0;
}

void Functions(lua_State* L) {
  frLuaSetFunction({L}, "SetBorder", SetBorder, -1);
  frLuaSetFunction({L}, "SetCustomColour", SetCustomColour, -1);
  frLuaSetFunction({L}, "CalcTextLength", CalcTextLength, -1);
  frLuaSetFunction({L}, "CalcTextSize", CalcTextSize, -1);
  frLuaSetFunction({L}, "DrawText", DrawText, -1);
  frLuaSetFunction({L}, "DrawQuad", DrawQuad, -1);
  frLuaSetFunction({L}, "DrawClippedQuad", DrawClippedQuad, -1);
  frLuaSetFunction({L}, "DrawQuadForSnapShot", frLuaNoResultMethod, -1);
}

const frLuaClassDesc kMinigameGUIClass{.name = &kMinigameGUIName,
                                       .preload = MinigameGUIClass::Preload,
                                       .eq = frLuaEq,
                                       .functions = Functions};

}  // namespace

MinigameGUIRecord* NewMinigameGUIRecord() {
  auto* record = new (std::nothrow) MinigameGUIRecord;
  if (!record) return nullptr;
  record->gui = new (std::nothrow) MinigameGUI;
  if (!record->gui) {
    delete record;
    return nullptr;
  }
  return record;
}

void DeleteMinigameGUIRecord(MinigameGUIRecord* record) { delete record; }

int frLuaPushCreatedMinigameGUI(lua_State* L, MinigameGUIRecord* record) {
  return MinigameGUIClass::PushCreated(L, record);
}

bool frLuaIsMinigameGUI(lua_State* L, int index) { return MinigameGUIClass::Is(L, index); }

MinigameGUIRecord* frLuaToMinigameGUI(lua_State* L, int index) {
  return MinigameGUIClass::To<MinigameGUIRecord>(L, index);
}

void LuaPreload_LuaMinigameGUI(lua_State* L) { MinigameGUIClass::Preload(L); }
