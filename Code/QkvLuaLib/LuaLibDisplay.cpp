// LuaLib's display functions (see the header). Absent numbers take their
// defaults; a colour argument that is absent, or not a colour, takes its
// default. Without a sub-game or a manager a function does nothing.
#include "Code/QkvLuaLib/LuaLibDisplay.h"

#include <memory>

#include "Code/Game/GameGUI.h"
#include "Code/Game/LightManager.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/Screen.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/f3dColour.h"

namespace {

float NumberOr(lua_State* L, int index, float fallback) {
  return lua_isnone(L, index) ? fallback : float(frLuaReadNumber(L, index));
}
int32_t IntegerOr(lua_State* L, int index, int32_t fallback) {
  return lua_isnone(L, index) ? fallback : frLuaReadInteger(L, index);
}
bool BooleanOr(lua_State* L, int index, bool fallback) {
  return lua_isnone(L, index) ? fallback : frLuaReadBoolean(L, index);
}
uint32_t ColourOr(lua_State* L, int index, uint32_t fallback) {
  const f3dColour* colour = frLuaToColour(L, index);
  return colour ? colour->argb : fallback;
}
uint32_t Grey(float level) { return f3dColour::FromFloatRGBA(level, level, level, 1.0f).argb; }

int SetBloomOverride(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  const bool on = BooleanOr(L, 1, false);
  BloomSettings settings(false);
  if (BooleanOr(L, 2, true)) {
    const float b3 = NumberOr(L, 3, 0.45f), b4 = NumberOr(L, 4, 0.2f);
    const int32_t i5 = IntegerOr(L, 5, 3);
    const float b6 = NumberOr(L, 6, -1.0f), b7 = NumberOr(L, 7, -1.0f);
    const int32_t i8 = IntegerOr(L, 8, 3), i9 = IntegerOr(L, 9, 4);
    const float b10 = NumberOr(L, 10, 1.99f);
    const f3dColour* colour = frLuaToColour(L, 11);
    static const float kTail[10] = {1.0f, 1.75f, 0.8f, 0.0f, 0.9f, 0.0f, 1.0f, 0.05f, 0.9f, 0.2f};
    settings.Set(b3, b4, b10, b6, b7, colour != nullptr, colour ? colour->argb : 0u, i5, i8, i9, kTail);
  }
  if (game) game->SetBloomOverride(on, settings);
  return 0;
}

int SetFogOverride(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  const bool on = BooleanOr(L, 1, false);
  FogSettings settings(false);
  if (BooleanOr(L, 2, true)) {
    const uint32_t colour = ColourOr(L, 3, Grey(0.5f));
    settings.Set(colour, NumberOr(L, 4, 0.01f), NumberOr(L, 5, 0.85f), NumberOr(L, 6, 0.2f), NumberOr(L, 7, 0.2f),
                 NumberOr(L, 8, 1.0f), 0.0f, 3);
  }
  if (game) game->SetFogOverride(on, settings);
  return 0;
}

int SetWaterFogOverride(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  const bool on = BooleanOr(L, 1, false);
  WaterFogSettings settings{};
  const uint32_t colour = ColourOr(L, 5, f3dColour::FromFloatRGBA(0.059f, 0.117f, 0.117f, 1.0f).argb);
  settings.Set(true, IntegerOr(L, 3, 231), IntegerOr(L, 4, 255), colour);
  if (game) game->SetWaterFogOverride(on, settings);
  return 0;
}

int SetDOFOverride(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  const bool on = BooleanOr(L, 1, false);
  DOFSettings settings(false);
  if (BooleanOr(L, 2, false)) {
    const int32_t i10 = IntegerOr(L, 10, 1);
    settings.Set(on, true, NumberOr(L, 3, 24.0f), NumberOr(L, 4, 32.0f), IntegerOr(L, 5, 128), IntegerOr(L, 6, 0),
                 NumberOr(L, 7, 200.0f), NumberOr(L, 8, 0.2f), NumberOr(L, 9, 800.0f), i10);
  }
  if (game) game->SetDOFOverride(on, settings);
  return 0;
}

// Writes colours A, B and C (arguments first..first + 2) to the light's entries.
void WriteLightColours(lua_State* L, LuaSubgame::LightingBlock& block, int first, int32_t light) {
  const float kDefaults[3] = {0.1f, 0.4f, 0.5f};
  for (int c = 0; c < 3; ++c) block.colours[c][light].argb = ColourOr(L, first + c, Grey(kDefaults[c]));
}

int SetLighting(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  if (!game) return 0;
  LuaSubgame::LightingBlock& block = game->Lighting();
  const int32_t mode = frLuaReadInteger(L, 1);
  if (mode == 1 || mode == 2) {
    block.type = mode;
  } else if (mode == 3) {
    block.type = 3;
    WriteLightColours(L, block, 2, 0);
  } else if (mode == 4) {
    // The sub-game keeps four lights; any other index names none.
    const int32_t light = IntegerOr(L, 6, 0);
    if (light < 0 || light >= LuaSubgame::kLights) return 0;
    block.type = 4;
    block.directions[light] = frLuaReadVector(L, 2);
    WriteLightColours(L, block, 3, light);
  }
  return 0;
}

int SetSHLightingData(lua_State* L) {
  if (LightManager* lights = LightManager::Get()) lights->SetSHLightingData(float(frLuaReadNumber(L, 1)));
  return 0;
}

int UpdateFireLight(lua_State* L) {
  if (LightManager* lights = LightManager::Get()) lights->UpdateFireLight(frLuaReadVector(L, 2), frLuaReadBoolean(L, 1));
  return 0;
}

int LuaLevelUnloaded(lua_State*) {
  if (LightManager* lights = LightManager::Get()) lights->DeactivateFireLight();
  return 0;
}

int SetProjectedShadowDir(lua_State* L) {
  const bool enabled = frLuaReadBoolean(L, 1);
  const Vec4 direction = lua_gettop(L) >= 2 ? frLuaReadVector(L, 2) : Vec4{0, 0, 0, 0};
  if (LuaSubgame* game = LuaSubgame::Current()) game->SetProjectedShadowDir(enabled, &direction);
  return 0;
}

int SetProjectedShadowFadeDistScalar(lua_State* L) {
  if (LuaSubgame* game = LuaSubgame::Current()) game->SetShadowFadeScalar(float(frLuaReadNumber(L, 1)));
  return 0;
}

uint32_t LowByte(float value) { return uint32_t(frLuaSaturate<int32_t>(value)) & 0xFFu; }

int SetProjectedShadowColour(lua_State* L) {
  const Vec4 rgb = frLuaReadVector(L, 1);
  const uint32_t alpha = LowByte(float(frLuaReadNumber(L, 2)));
  const uint32_t argb = alpha << 24 | LowByte(rgb.x) << 16 | LowByte(rgb.y) << 8 | LowByte(rgb.z);
  if (LuaSubgame* game = LuaSubgame::Current()) game->SetShadowColour(argb);
  return 0;
}

// The optional second argument is the number of players sharing the screen,
// 1 to 4 (others keep the count): a game with players on one machine sets it
// as they join and leave.
int SetSplitScreenMode(lua_State* L) {
  LuaSubgame* game = LuaSubgame::Current();
  if (!game) return 0;
  int32_t count = game->PlayerCount();
  if (!lua_isnone(L, 2)) {
    const int32_t given = frLuaReadInteger(L, 2);
    if (given >= 1 && given <= SubGame::kPlayers) count = given;
  }
  game->SetSplitScreen(frLuaReadInteger(L, 1), count);
  return 0;
}

int EnablePhotoMode(lua_State* L) {
  g_photoMode = frLuaReadBoolean(L, 1) ? 1 : 0;
  return 0;
}

int SetTimeFactor(lua_State* L) {
  const float world = float(frLuaReadNumber(L, 1));
  const float script = lua_isnone(L, 2) ? -1.0f : float(frLuaReadNumber(L, 2));
  if (LuaSubgame* game = LuaSubgame::Current()) game->SetTimeFactor(world, script);
  return 0;
}

int GetScreenResolution(lua_State* L) {
  const Screen* screen = GetScreen();
  lua_pushvector2(L, screen ? float(screen->width) : 0.0f, screen ? float(screen->height) : 0.0f);
  return 1;
}

int GetRenderQualityLevel(lua_State* L) {
  lua_pushinteger(L, g_renderQualityLevel);
  return 1;
}

int UseHighResGui(lua_State* L) {
  const QuendrickApp* app = dynamic_cast<QuendrickApp*>(GetApplication());
  lua_pushboolean(L, app && app->UseHighResGui());
  return 1;
}

// The font this library switched the GUI to; the handle keeps it loaded while the GUI draws with it.
fResHandle* g_tumbletFont = nullptr;

int UseTumbletFont(lua_State* L) {
  GameGUI* gui = GetGameGUI();
  if (frLuaReadBoolean(L, 1)) {
    const OverlayManager* overlays = OverlayManager::Get();
    if (!gui || gui->OverrideFont() || !overlays || !overlays->GetContainer()) return 0;
    auto font = std::make_unique<fResHandle>(fString("TumbletFont:fct"), overlays->GetContainer());
    if (!font->IsLoaded()) return 0;
    gui->SetUseTumbletFont(static_cast<fFont*>(font->Data()));
    delete g_tumbletFont;
    g_tumbletFont = font.release();
  } else if (g_tumbletFont) {
    if (gui) gui->SetUseTumbletFont(nullptr);
    delete g_tumbletFont;
    g_tumbletFont = nullptr;
  }
  return 0;
}

int GetMagicScreenWorldFactor(lua_State* L) {
  lua_pushnumber(L, frLuaReadNumber(L, 1));
  return 1;
}

}  // namespace

const luaL_Reg kLuaLibDisplayFunctions[] = {
    {"SetBloomOverride", SetBloomOverride},
    {"SetFogOverride", SetFogOverride},
    {"SetWaterFogOverride", SetWaterFogOverride},
    {"SetDOFOverride", SetDOFOverride},
    {"SetLighting", SetLighting},
    {"SetSHLightingData", SetSHLightingData},
    {"UpdateFireLight", UpdateFireLight},
    {"LuaLevelUnloaded", LuaLevelUnloaded},
    {"SetProjectedShadowDir", SetProjectedShadowDir},
    {"SetProjectedShadowFadeDistScalar", SetProjectedShadowFadeDistScalar},
    {"SetProjectedShadowColour", SetProjectedShadowColour},
    {"SetSplitScreenMode", SetSplitScreenMode},
    {"EnablePhotoMode", EnablePhotoMode},
    {"SetTimeFactor", SetTimeFactor},
    {"GetScreenResolution", GetScreenResolution},
    {"GetRenderQualityLevel", GetRenderQualityLevel},
    {"UseHighResGui", UseHighResGui},
    {"UseTumbletFont", UseTumbletFont},
    {"GetMagicScreenWorldFactor", GetMagicScreenWorldFactor},
    {"OverrideEnvMap", frLuaNoResult},
    {nullptr, nullptr},
};
