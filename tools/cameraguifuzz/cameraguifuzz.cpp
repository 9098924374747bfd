// Fuzz target of the camera, screen and gui libraries and the LuaMinigameGUI
// class: each input is a run of calls, every one a library function or a
// method of one of two minigame objects (live or destroyed), made from any
// script slot and split-screen layout, with up to seven arguments of any
// type (numbers from raw bit patterns, so NaN, infinities and huge values
// too; player numbers around 1..4; texts up to 5,000 characters). Script
// errors are expected; a sanitizer report, a hang or a crash is the fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Code/Game/Camera.h"
#include "Code/Game/Camera2D.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/lualib/LuaBinding.h"
#include "Code/lualib/LuaColour.h"
#include "Code/lualib/LuaOrientation.h"
#include "Code/lualib/LuaTextureRegion.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fMemory.h"
#include "lua/stdlib/lualibs.h"
#include "res/frlua/frLua.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"
#include "tools/fuzzsupport/FuzzReader.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace {

const char* const kLibraries[] = {"camera", "screen", "gui"};
const char* const kCamera[] = {
    "setmode",        "getposition",    "setposition",       "getorientation",
    "setorientation", "getfov",         "setfov",            "SetFollowPos",
    "SetFollowOr",    "SetFollowNormal", "IsYAxisInvertedGlobal", "getScreenPointFrom3DCoord",
    "getNonSplitScreenPointFrom3DCoord", "get3DCoordFromNonSplitScreenPoint", "getposition2d", "setposition2d",
    "getzoom2d",      "setzoom2d",      "getangle2d",        "setangle2d",
    "getvisiblearea2d", "getvisibleareaunscaled2d", "getvisiblewidth2d", "getvisibleheight2d",
};
const char* const kScreen[] = {"aspectratio", "width", "height", "extent", "screenToWorldDir", "GetPixelSize"};
// CreateMinigameGUI is the harness's own: scripts own what it makes.
const char* const kGui[] = {"drawbegin", "drawend", "drawquad", "drawquadalpha", "drawtext", "drawscore",
                            "DestroyMinigameGUI"};
const char* const kMethods[] = {"SetBorder", "SetCustomColour", "CalcTextLength",  "CalcTextSize",
                                "DrawText",  "DrawQuad",        "DrawClippedQuad", "DrawQuadForSnapShot"};
constexpr int kObjects = 2;

template <class T, size_t N>
constexpr size_t Count(T (&)[N]) {
  return N;
}

std::string g_long;
const char* String(uint8_t k) {
  static const char* const kStrings[] = {"", "Real", "Missing", "`abc", "`x[[%s]]y", "ab\ncd", "[[highlight]]a"};
  if (k % 8 == 7) return g_long.c_str();
  return kStrings[k % 8];
}

struct World {
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<SubGameDesc> desc;
  std::unique_ptr<LuaSubgame> game;
  std::unique_ptr<Camera> cameras[4];
  std::unique_ptr<Camera2D> cameras2D[4];
  GameGUI* gui = nullptr;
  std::unique_ptr<GameLuaEnvironment> environment;
  lua_State* L = nullptr;
};

// "_Win32/textures.ovl": the texture "Real", whose data is its 64 x 32 header.
void WriteTextureOverlay() {
  using namespace overlaywriter;
  fTextureResource header{};
  header.width = 64;
  header.height = 32;
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.symbols.push_back({"Real", 0, 0});
  Part part;
  part.name = "main";
  part.isStatic = true;
  part.plainGroups = {Group{4, {Block{bytes, 0}}}};
  part.definitions.push_back({0, 0, 0});
  o.parts = {part};
  std::string error;
  Write(o, "_Win32/textures", &error);
}

// The overlay is written to a folder of the target's own, which becomes the
// working folder and goes at exit.
World* MakeWorld() {
  auto* world = new World;
  g_long = "`" + std::string(5000, 'a');
  EnterFuzzWorkFolder("cameraguifuzz", "_Win32");
  fResKitTypeStart(kResTypeTexture);
  WriteTextureOverlay();
  world->overlays = std::make_unique<OverlayManager>();
  world->overlays->SetOverlaySlot(3, "textures");
  const float origin[3] = {10, 20, 30};
  const float basis[3][3] = {{0, 0, -1}, {0, 2, 0}, {1, 0, 1}};  // not orthonormal
  world->desc = std::make_unique<SubGameDesc>(nullptr);
  world->desc->SetWorldFrame(origin, basis);
  // The sub-game before the script world, so it loads no script modules.
  world->game = std::make_unique<LuaSubgame>(world->desc.get(), [] { return static_cast<GameWorld*>(nullptr); });
  world->game->Assets()->RegisterAsset("Real", kAssetTexture);
  CreateScreen();
  world->gui = new GameGUI(nullptr, nullptr, new GuiDrawContext(nullptr, nullptr, "no_gui_effect.fxb"));
  const fontauthoredwriter::Block block = fontauthoredwriter::FontBlock(fontauthoredwriter::SyntheticFont());
  auto* memory = static_cast<uint8_t*>(MemAlloc(block.bytes.size()));
  fontauthoredwriter::Place(block, memory, 0);
  for (int32_t e = 0; e < 2; ++e)
    world->gui->Fonts()->SetFont(e, reinterpret_cast<FontAuthoredData*>(memory), MemSize(memory));
  frLuaInitialise();
  world->environment = std::make_unique<GameLuaEnvironment>(nullptr);
  world->L = world->environment->GetState();
  const char kRequire[] =
      "camera = require 'camera'; screen = require 'screen'; gui = require 'gui'\n"
      "LuaMinigameGUI = require 'LuaMinigameGUI'; require 'orientation'; require 'textureregion'; require 'colour'";
  luaL_loadbuffer(world->L, kRequire, sizeof(kRequire) - 1, "=require");
  lua_pcall(world->L, 0, 0, 0);
  return world;
}

std::string ObjectKey(int k) { return "cameraguifuzz.m" + std::to_string(k); }

void PushObject(lua_State* L, int k) { lua_getfield(L, LUA_REGISTRYINDEX, ObjectKey(k).c_str()); }

void CallGui(lua_State* L, const char* name, int object) {
  lua_getglobal(L, "gui");
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  PushObject(L, object);
  lua_pcall(L, 1, 1, 0);
}

void PushArgument(lua_State* L, FuzzReader& r) {
  switch (r.Byte() % 12) {
    case 0: lua_pushnil(L); return;
    case 1: lua_pushnumber(L, r.Float()); return;
    case 2: lua_pushnumber(L, int(r.Byte() % 12) - 3); return;  // players -3..8
    case 3: lua_pushboolean(L, r.Byte() & 1); return;
    case 4: lua_pushstring(L, String(r.Byte())); return;
    case 5: lua_pushvector2(L, r.Float(), r.Float()); return;
    case 6: lua_pushvector3(L, r.Float(), r.Float(), r.Float()); return;
    case 7: {
      Matrix33 m{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
      if (r.Byte() & 1) m = Matrix33{{r.Float(), r.Float(), r.Float(), 0}, {r.Float(), r.Float(), r.Float(), 0},
                                     {r.Float(), r.Float(), r.Float(), 0}};
      frLuaNewOrientation(L, m);
      return;
    }
    case 8: frLuaPushColour(L, f3dColour{r.Word()}); return;
    case 9: {
      TextureRegion region;
      region.SetFromPixelRect(r.Int(), r.Int(), r.Int(), r.Int(), nullptr, r.Int(), r.Int());
      frLuaPushTextureRegion(L, region);
      return;
    }
    case 10: PushObject(L, r.Byte() % kObjects); return;
    default: lua_newtable(L); return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = MakeWorld();
  lua_State* L = world->L;
  LuaSubgame& game = *world->game;
  for (int32_t p = 0; p < 4; ++p) {
    world->cameras[p] = std::make_unique<Camera>(p);
    world->cameras[p]->SetMode(1);
    world->cameras2D[p] = std::make_unique<Camera2D>(p);
  }
  game.SetCurrentSlot(1);
  game.SetSplitScreen(0, 1);
  for (int k = 0; k < kObjects; ++k) {
    lua_settop(L, 0);
    lua_getglobal(L, "gui");
    lua_getfield(L, -1, "CreateMinigameGUI");
    lua_pcall(L, 0, 1, 0);
    lua_setfield(L, LUA_REGISTRYINDEX, ObjectKey(k).c_str());
  }
  FuzzReader r{data, size};
  for (int call = 0; call < 64 && r.More(); ++call) {
    lua_settop(L, 0);
    if (!lua_checkstack(L, 32)) break;
    const uint8_t which = r.Byte();
    if (which == 0xFF) {
      // Another slot, layout and set of active players.
      game.SetCurrentSlot(r.Byte() % LuaSubgame::kSlots);
      game.SetSplitScreen(r.Byte() % 9, r.Byte() % 6);
      game.SetSlotActive(1 + r.Byte() % 4, r.Byte() & 1);
      continue;
    }
    int first = 0;
    const size_t pick = which >> 2;
    switch (which & 3) {
      case 0:
      case 1:
      case 2: {
        const int library = which & 3;
        const char* name = library == 0 ? kCamera[pick % Count(kCamera)]
                                        : library == 1 ? kScreen[pick % Count(kScreen)] : kGui[pick % Count(kGui)];
        lua_getglobal(L, kLibraries[library]);
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
        break;
      }
      default:
        lua_getglobal(L, "LuaMinigameGUI");
        lua_getfield(L, -1, kMethods[pick % Count(kMethods)]);
        lua_remove(L, -2);
        PushObject(L, r.Byte() % kObjects);
        first = 1;
        break;
    }
    const int count = r.Byte() % 8;
    for (int i = 0; i < count; ++i) PushArgument(L, r);
    lua_pcall(L, first + count, LUA_MULTRET, 0);
  }
  lua_settop(L, 0);
  for (int k = 0; k < kObjects; ++k) {
    CallGui(L, "DestroyMinigameGUI", k);
    lua_settop(L, 0);
  }
  world->gui->Batch()->Flush();
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}
