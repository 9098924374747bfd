// The sub-game's frame on one core, drawn through the game's own render
// set-up on the software device at the default 1280 x 720: the application
// started in a synthetic pack folder, the Quillmoor sub-game made from its
// description with a script that creates 500 sprite objects through LuaLib
// and keeps them bouncing across the screen, one particle effect emitting
// (up to 400 particles), and two lines of GUI text drawn by the script. A
// frame is the application's update, the sub-game's advance, the 2D render
// into the sprite batcher and the GUI, the fragment pipeline's frame (the
// main, scene-texture, depth-of-field, glare, late and final nodes; the
// final node draws the sprites and flushes the GUI) and the present.
// Target: under 4 ms per frame with every core. A second benchmark draws the
// same frame with the 3D layer full of varied pixels (a 1280 x 720 texture of
// noise copied into the main node's target after its buckets), so the glare
// passes meet no runs of one value: target under 6 ms. The device's drawing
// threads share the pixel work (the argument: 1, 2, 4, 8 workers or 0 for
// all; each figure is printed at the end beside the one-worker figure of the
// same run, with the speed-ups), so the figure is wall time. The plain frame
// and the 3D level also run on the OpenGL device (llvmpipe without a graphics
// driver; each frame waited for after its present), with one thread and with
// every core (BothDevices.h), printed beside the software device's with the
// GL calls and bytes a frame sends.
// The breakdown by pass comes from the game's step log and the nodes' render
// observers (wall time between their events; queued draws count where they
// are waited for):
// counters per node and phase, and the full table printed after the run.
// A third benchmark draws the sample pack's 3D level at 1280 x 720: the
// built content pack (build/data, beside the benchmark's folder) copied to a
// scratch folder, the game started in it, its splash skipped and the level
// entered as key 3 would, the walker wandering in circles; target under
// 16.7 ms with every core, with the same breakdown.
// BENCH_FRAME_PNG=file saves one more frame as drawn (the 3D level's beside
// it, its name ending "-3d.png").
#include <benchmark/benchmark.h>
#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Code/Game/Camera2D.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameManager.h"
#include "Code/Game/GameRenderSetup.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/GuiText.h"
#include "Code/Game/Legacy/GameStateMode.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Winbox/Audio.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/ScriptAssetRegistry.h"
#include "Code/world/SpriteData.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentCopyNode.h"
#include "core/fFragment/fFragmentDOF2.h"
#include "core/fFragment/fFragmentGlare.h"
#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderNode.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fkernel/fKernel.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fMemory.h"
#include "lua/stdlib/lualibs.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/d3d9/d3d9Workers.h"
#include "bench/BothDevices.h"
#include "bench/RatioReporter.h"
#include "platform/d3d9gl/glChoice.h"
#include "tests/Code/Game/render_work_dir.h"
#include "tests/Code/QkvLuaLib/script_module_overlay.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr float kStep = 1.0f / 60.0f;

// The script: 500 objects on two sprites, each with its own velocity,
// turned back at the screen's edges; a fountain of sparks; a title and a
// status line; depth of field switched off, as the game's own scripts do. It starts once the benchmark has given it the screen's
// bounds in world units (WorldX0..WorldY1, a 32-pixel sprite WorldW x
// WorldH) and in the GUI's units (GuiX0..GuiY1).
const char kScript[] = R"(
local gui = require 'gui'
local objects = {}
local frames = 0
local function Start()
  LuaLib.RegisterSprite('player')
  LuaLib.RegisterSprite('crate')
  local seed = 1
  local function random()
    seed = (seed * 75 + 74) % 65537
    return seed / 65537
  end
  local w, h = WorldX1 - WorldX0, WorldY1 - WorldY0
  for i = 1, 500 do
    local o = LuaLib.CreateGameObject2D(1, false)
    o:SetVisibleOnPlayer(1, true)
    o:SetSprite(i % 2 == 0 and 'player' or 'crate')
    o:SetHScale(WorldW)
    o:SetVScale(WorldH)
    o:SetPosition(WorldX0 + random() * w, WorldY0 + random() * h)
    o:SetVelocity((random() - 0.5) * 0.5 * w, (random() - 0.5) * 0.5 * h)
    objects[i] = o
  end
  LuaLib.CacheParticleEffectDescriptions({[1] = {NumParticles = 400, Lifetime = 2, MinSize = 0.15, MaxSize = 0.3,
      InitialSpeedMin = 1, InitialSpeedMax = 2, Gravity = fv3(0, -1, 0), EmitterCone = 0.5,
      StartColour = 0xFFFFC040, EndColour = 0x00FF2000}})
  sparks = LuaLib.ParticleCreate('Quasi2D', 1, fv3(0, -1.5, 8), fv3(0, 1, 0))
  LuaLib.SetDOFOverride(true)  -- as the Quillmoor scripts do: depth of field off
end
function Quillmoor.PlayerAdvance(dt, slot)
  if not WorldX0 then return end
  if frames == 0 then Start() end
  frames = frames + 1
  for i = 1, #objects do
    local o = objects[i]
    local x, y = o:GetPosition()
    local vx, vy = o:GetVelocity()
    if (x < WorldX0 and vx < 0) or (x > WorldX1 and vx > 0) then vx = -vx end
    if (y < WorldY0 and vy < 0) or (y > WorldY1 and vy > 0) then vy = -vy end
    o:SetVelocity(vx, vy)
  end
end
function Quillmoor.RenderFullScreenGui()
  if not GuiX0 then return end
  local w, h = GuiX1 - GuiX0, GuiY1 - GuiY0
  gui.drawtext('QUILLMOOR', 0, GuiX0 + 0.05 * w, GuiY1 - 0.12 * h, 0.5 * w, GuiY1 - 0.05 * h, nil, 0, 0, 0)
  gui.drawtext('Frame ' .. frames .. '  objects ' .. #objects, 0, GuiX0 + 0.05 * w, GuiY1 - 0.18 * h, 0.5 * w,
               GuiY1 - 0.14 * h, nil, 0, 0, 0)
end
)";

using Clock = std::chrono::steady_clock;

// A node's class name, for nodes the table has no name for.
std::string TypeName(const fFragmentNode& node) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(node).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(node).name();
  std::free(name);
  return out;
}

// Time between events goes to the label in force: an outside phase, the
// game's last step, or a node of the graph (a step inside a node names
// both). Labels keep their first-seen order for the table.
class FrameTimer final : public fFragmentNodeObserver {
 public:
  void Name(fFragmentNode* node, const std::string& name) { m_names[node] = name; }
  void Phase(const std::string& label) {
    Switch();
    m_stack = {label};
  }
  void Step(const char* name) {
    Switch();
    if (m_stack.empty()) m_stack.push_back("");
    std::string& top = m_stack.back();
    top = m_stack.size() > 1 ? m_nodeOf.back() + " / " + name : std::string(name);
  }
  void BeforeRender(fFragmentNode* node) override {
    Switch();
    auto it = m_names.find(node);
    const std::string name = it != m_names.end() ? it->second
                                                  : TypeName(*node) + " " +
                                                        std::to_string(node->ResolvedWidth()) + "x" +
                                                        std::to_string(node->ResolvedHeight());
    m_nodeOf.push_back(name);
    m_stack.push_back(name);
  }
  void AfterRender(fFragmentNode*) override {
    Switch();
    if (m_stack.size() > 1) m_stack.pop_back();
    if (!m_nodeOf.empty()) m_nodeOf.pop_back();
  }
  void Stop() {
    Switch();
    m_stack.clear();
    m_nodeOf.clear();
  }
  void Reset() {
    m_totals.clear();
    m_order.clear();
  }
  struct Total {
    std::string label;
    double seconds, waited;  // waited: for the drawing threads
  };
  // Seconds per label, in first-seen order.
  std::vector<Total> Totals() const {
    std::vector<Total> out;
    for (const std::string& label : m_order) {
      const auto& [seconds, waited] = m_totals.at(label);
      out.push_back({label, seconds, waited});
    }
    return out;
  }

 private:
  void Switch() {
    const Clock::time_point now = Clock::now();
    const unsigned long long waited = d3d9RoundWaitNanoseconds();
    if (!m_stack.empty()) {
      const std::string& label = m_stack.back();
      auto [it, fresh] = m_totals.try_emplace(label, 0.0, 0.0);
      if (fresh) m_order.push_back(label);
      it->second.first += std::chrono::duration<double>(now - m_last).count();
      it->second.second += double(waited - m_waited) * 1e-9;
    }
    m_last = now;
    m_waited = waited;
  }

  std::map<fFragmentNode*, std::string> m_names;
  std::vector<std::string> m_stack, m_nodeOf;
  std::map<std::string, std::pair<double, double>> m_totals;
  unsigned long long m_waited = 0;
  std::vector<std::string> m_order;
  Clock::time_point m_last;
};

void TimeStep(const char* name, void* user) { static_cast<FrameTimer*>(user)->Step(name); }

class BenchApp : public QuendrickApp {
 public:
  BenchApp() { Audio_TestReset(); }
};

// A texture in kit memory, as a loaded texture resource would be, its
// texels from `texel` (x, y) in A8R8G8B8.
template <typename Texel>
fTextureResource* MakeTexture(f3dDevice* device, uint16_t width, uint16_t height, Texel texel) {
  auto* resource = static_cast<fTextureResource*>(MemAlloc(sizeof(fTextureResource)));
  std::memset(resource, 0, sizeof *resource);
  resource->width = width;
  resource->height = height;
  f3dTexture* texture = device->CreateTexture(kF3dFormatA8R8G8B8, width, height, 1, 0);
  if (!texture) return resource;
  if (f3dSurface* level = texture->GetSurface(0, 0)) {
    const f3dLockResult lock = level->Lock(nullptr, 3);
    if (lock.data) {
      for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lock.data) + y * lock.pitch);
        for (uint32_t x = 0; x < width; ++x) row[x] = texel(x, y);
      }
      level->Unlock();
    }
    level->Release();
  }
  resource->texture = texture;
  return resource;
}

// A 32 x 32 sprite: an opaque disc with a darker rim over transparent corners.
fTextureResource* MakeSpriteTexture(f3dDevice* device, uint32_t colour) {
  return MakeTexture(device, 32, 32, [colour](uint32_t x, uint32_t y) {
    const float dx = (float(x) + 0.5f) / 32.0f - 0.5f, dy = (float(y) + 0.5f) / 32.0f - 0.5f;
    const float r = dx * dx + dy * dy;
    return r > 0.25f ? 0u : r > 0.16f ? (colour & 0xFF7F7F7Fu) : colour;
  });
}

// The font page: a 16 x 8 grid of 16-texel cells, each holding a blocky
// mark that differs from cell to cell, white on transparent.
fTextureResource* MakeFontPage(f3dDevice* device) {
  return MakeTexture(device, 256, 128, [](uint32_t x, uint32_t y) {
    const uint32_t cell = (y / 16) * 16 + x / 16, cx = (x % 16) / 4, cy = (y % 16) / 4;
    const bool inside = x % 16 >= 2 && x % 16 < 14 && y % 16 >= 2 && y % 16 < 14;
    return inside && ((cell * 2654435761u) >> (cx * 4 + cy)) & 1 ? 0xFFFFFFFFu : 0x00FFFFFFu;
  });
}

void FreeTexture(fTextureResource* resource) {
  if (!resource) return;
  if (f3dTexture* t = resource->texture.Get()) t->Release();
  MemFree(resource);
}

// One frame, one unit square about its centre; the script scales it.
overlaywriter::SpriteDesc Sprite(const char* name) {
  overlaywriter::SpriteDesc s;
  s.name = name;
  overlaywriter::SpriteFrameDesc f;
  f.hitboxes = {{1.0f, 1.0f, -0.5f, -0.5f, 0.5f, 0.5f}};
  s.frames = {f};
  return s;
}

// Globals <prefix>X0, Y0, X1, Y1 (the screen's corners in the units the
// matrix takes to clip space) and <prefix>W, H (32 pixels in those units).
void SetBounds(lua_State* L, const std::string& prefix, const Matrix44& toClip) {
  const float ax = toClip.row[0].x ? toClip.row[0].x : 1.0f, ay = toClip.row[1].y ? toClip.row[1].y : 1.0f;
  const float x0 = (-1.0f - toClip.row[3].x) / ax, x1 = (1.0f - toClip.row[3].x) / ax;
  const float y0 = (-1.0f - toClip.row[3].y) / ay, y1 = (1.0f - toClip.row[3].y) / ay;
  const float values[6] = {std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1),
                           32.0f * std::fabs(x1 - x0) / float(kWidth), 32.0f * std::fabs(y1 - y0) / float(kHeight)};
  const char* names[6] = {"X0", "Y0", "X1", "Y1", "W", "H"};
  for (int i = 0; i < 6; ++i) {
    lua_pushnumber(L, values[i]);
    lua_setglobal(L, (prefix + names[i]).c_str());
  }
}

// Fills the main node's target with a texture of varied pixels once the
// node's buckets are drawn, as a busy 3D layer would leave it.
class VariedLayer final : public fFragmentRenderHook {
 public:
  void BeforeBuckets(fFragmentRenderLayer*) override {}
  void AfterBuckets(fFragmentRenderLayer*) override {}
  void BeforeDraw(fFragmentNode*, const fFragmentRenderTargets&) override {}
  void AfterDraw(fFragmentNode*, const fFragmentRenderTargets& targets) override {
    if (!on || !layer || !layer->Utils() || !texture || !texture->texture.Get()) return;
    if (layer->Utils()->Copy(texture->texture.Get(), targets.colour)) ++copies;
  }
  fFragmentRenderLayer* layer = nullptr;
  fTextureResource* texture = nullptr;
  bool on = false;
  uint64_t copies = 0;
};

// Noise over the whole range of every channel, no two neighbours alike,
// with enough bright texels for the glare to pick out.
uint32_t VariedTexel(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return 0xFF000000u | (h & 0x00FFFFFFu);
}

// The timer watches every node of the render graph, by name where it has one.
void WatchNodes(const GameRenderObjects& r, FrameTimer* timer) {
  const struct {
    fFragmentNode* node;
    const char* name;
  } nodes[] = {{static_cast<fFragmentNode*>(r.mainNode), "main node"},
               {static_cast<fFragmentNode*>(r.sceneTextureNode), "scene-texture node"},
               {static_cast<fFragmentNode*>(r.cameraNode), "camera node (depth of field)"},
               {static_cast<fFragmentNode*>(r.glareNode), "glare node"},
               {static_cast<fFragmentNode*>(r.lateNode), "late node"},
               {static_cast<fFragmentNode*>(r.copyNode), "copy node"},
               {r.finalNode, "final node"}};
  for (const auto& n : nodes)
    if (n.node) timer->Name(n.node, n.name);
  for (fFragmentNode* node : r.layer->DefaultGraph()->Ordered()) node->AddObserver(timer);
}

// Where the game's main loop presents the last frame, after the update and
// before drawing the next: by then that frame's pixels are drawn, on either
// device (the software device's drawing threads run behind its calls, the
// OpenGL device's driver behind its).
void PresentPoint(FrameTimer& timer, BenchApp& app) {
  timer.Phase("present (the last frame's pixels)");
  bothdevices::Wait(app.Device()->Device());
}

struct FrameScene {
  std::unique_ptr<RenderWorkDir> dir;
  std::unique_ptr<BenchApp> app;
  std::vector<fTextureResource*> textures;
  FrameTimer timer;
  VariedLayer varied;  // outlives the application's nodes: they only call it
  std::string error;
  bool gl = false;  // drawn by the OpenGL device

  bool Start(bool variedLayer) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("STEAM_OFFLINE", "1", 0);
    fragmentwriter::Material particles;
    particles.name = "ParticleSolidColour";
    particles.effect = "frame_particle";
    particles.materialName = "ParticleSolidColour";
    particles.parameters = {{"pRenderLayer", kMaterialInt, fragmentwriter::Int(kBucketAlpha)}};
    RenderWorkOptions options;
    options.archiveEffects = {"bench/frame_particle.fx"};
    options.looseEffects = {"Code/Game/qk2_sprite.fx", "Code/Game/qk2_blobshadow.fx", "Code/Game/qk2_gui.fx"};
    options.materials = {particles};
    dir = std::make_unique<RenderWorkDir>(kWidth, kHeight, options);
    if (!dir->Error().empty()) return Fail(dir->Error());
    std::filesystem::create_directories("_Win32/production/gui");
    if (!overlaywriter::Write(fontauthoredwriter::GuiOverlay(fontauthoredwriter::SyntheticFont(), {}),
                              "_Win32/production/gui/gui_highres", &error))
      return false;

    app = std::make_unique<BenchApp>();
    app->Initialise();
    if (!app->Started() || !app->RenderObjects().layer) return Fail("the application did not start");
    GameGUI* gui = new GameGUI(app->Device(), app->EffectContext());
    // The writer leaves the font's page word empty; the pack's font names its page.
    textures.push_back(MakeFontPage(app->Device()));
    for (int32_t e = 0; e < 2; ++e)
      if (const FontAuthoredData* font = gui->Fonts()->entries[e].font)
        const_cast<FontAuthoredData*>(font)->texture = textures.back();

    overlaywriter::Overlay overlay = overlaywriter::SpriteOverlay({Sprite("player"), Sprite("crate")});
    AddQuillmoorModule(overlay, kScript);
    if (!overlaywriter::Write(overlay, "_Win32/production/quillmoor", &error)) return false;

    // The game's own flow from here: the front end hands over to the
    // sub-game state, which makes the sub-game from its description.
    LuaSubgame* lua = nullptr;
    for (int i = 0; i < 600 && !(lua && lua->Module(1)); ++i) {
      Frame();
      GameStateMode* mode = GameStateMode::Get();
      lua = mode ? dynamic_cast<LuaSubgame*>(mode->GetSubGame()) : nullptr;
    }
    if (!lua) return Fail("the sub-game did not start");
    Frame();  // one drawn frame puts the screen in the sub-game's area mode
    // The screen in the units of the 2D pass and of the GUI: clip -1..1
    // taken back through each one's matrix. The script starts with them.
    const Matrix44 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Camera2D* camera = GetPlayerCamera2D(lua->GetCurrentPlayerIndex());
    const Matrix44 view2D =
        camera ? camera->GetViewMatrix(lua->SplitScreenMode(), lua->PlayerCount(), 0) : identity;
    lua_State* L = GameManager::Get()->LuaEnvironment()->GetState();
    SetBounds(L, "World", SpritePassMatrix(view2D));
    SetBounds(L, "Gui", SpritePassMatrix(identity));
    for (int i = 0; i < 10 && ObjectManager::Current()->Objects2D().Count() < 500; ++i) Frame();
    if (ObjectManager::Current()->Objects2D().Count() != 500) return Fail("the script did not create its objects");
    const struct {
      const char* name;
      uint32_t colour;
    } sprites[] = {{"player", 0xFF40A0FFu}, {"crate", 0xFFC08040u}};
    for (const auto& s : sprites) {
      fResHandle* handle = lua->Assets()->GetByIndex(lua->Assets()->FindIndexByName(s.name, kAssetSprite));
      auto* data = handle ? static_cast<SpriteData*>(handle->Data()) : nullptr;
      if (!data) return Fail(std::string("sprite not loaded: ") + s.name);
      // The writer leaves the frames' texture words empty; the pack's sprites name their sheet.
      textures.push_back(MakeSpriteTexture(app->Device(), s.colour));
      for (int32_t f = 0; f < data->FrameCount(); ++f) data->frames.Get()[f].texture = textures.back();
    }
    for (int i = 0; i < 30; ++i) Frame();  // the particles fill up, the buffers grow

    const GameRenderObjects& r = app->RenderObjects();
    if (variedLayer) {
      textures.push_back(MakeTexture(app->Device(), kWidth, kHeight, VariedTexel));
      varied.layer = r.layer;
      varied.texture = textures.back();
      varied.on = r.mainNode && r.mainNode->AddRenderHook(&varied);
      if (!varied.on) return Fail("the main node took no render hook");
      Frame();
      if (varied.copies == 0) return Fail("the varied 3D layer was not drawn");
    }
    WatchNodes(r, &timer);
    return true;
  }

  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // One frame as the application's main loop runs it; with `rgba` the back
  // buffer is read before the present.
  void Frame(std::vector<uint8_t>* rgba = nullptr) {
    timer.Phase("QuendrickApp::Update");
    app->Update(kStep);
    PresentPoint(timer, *app);
    timer.Phase("BeginScene");
    if (app->BeginScene()) {
      timer.Phase("QuendrickApp::Render");
      app->Render();
      UINT w = 0, h = 0;
      if (rgba) d3d9ReadSurfaceRGBA(app->BackBufferSurface()->Surface(), *rgba, w, h);
      timer.Phase("EndScene");
      app->EndScene();
    }
    timer.Phase("QuendrickApp::FrameEnd");
    app->FrameEnd();
    timer.Stop();
  }

  ~FrameScene() {
    SetGameStepSink(nullptr, nullptr);
    if (app) {
      for (fTextureResource* t : textures) FreeTexture(t);
      app->Shutdown();
    }
    app.reset();
    dir.reset();
  }
};

// Prints the timer's table per frame and sets the counters by node and phase.
void ReportBreakdown(benchmark::State& state, const FrameTimer& timer, const char* what, double target) {
  const double frames = double(state.iterations());
  std::map<std::string, double> passes;
  std::printf("\nFrame breakdown%s, %u workers, ms per frame (%d x %d, %.0f frames):\n", what, d3d9WorkerCount(),
              kWidth, kHeight, frames);
  std::printf("  %8s  %8s\n", "ms", "waiting");
  double sum = 0, waitedSum = 0;
  for (const auto& [label, seconds, waited] : timer.Totals()) {
    const double ms = seconds * 1000.0 / frames, waitedMs = waited * 1000.0 / frames;
    sum += ms;
    waitedSum += waitedMs;
    if (waitedMs >= 0.0005)
      std::printf("  %8.3f  %8.3f  %s\n", ms, waitedMs, label.c_str());
    else
      std::printf("  %8.3f  %8s  %s\n", ms, "", label.c_str());
    // Counters by pass: a node with what ran inside it, else the label's own phase.
    const size_t cut = label.find(" / ");
    passes[cut == std::string::npos ? label : label.substr(0, cut)] += ms;
  }
  std::printf("  %8.3f  %8.3f  total (waiting: for the drawing threads' queued pixels)\n", sum, waitedSum);
  for (const auto& [pass, ms] : passes)
    if (ms >= 0.005) state.counters[pass] = ms;
  state.counters["target_ms"] = target;
  std::fflush(stdout);
}

// Makes the game's next device the OpenGL one (true where a context could be
// made) or the software one.
bool ChooseDevice(benchmark::State& state, bool gl) {
  const d3d9glChoice choice = d3d9glChooseDevice(gl ? "opengl" : "software");
  if (choice.openGL == gl) return true;
  state.SkipWithError(choice.line.c_str());
  return false;
}

void RunFrames(benchmark::State& state, bool variedLayer, bool gl) {
  if (!ChooseDevice(state, gl)) return;
  auto scene = std::make_unique<FrameScene>();
  scene->gl = gl;
  const bool started = scene->Start(variedLayer);
  d3d9glChooseDevice("software");
  if (!started) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  state.counters["workers"] = bothdevices::UseThreads(state.range(0), gl);
  SetGameStepSink(TimeStep, &scene->timer);
  scene->timer.Reset();
  const uint64_t copies = scene->varied.copies;
  const glWorkCounts work = glWorkCountsNow();
  for (auto _ : state) scene->Frame();
  SetGameStepSink(nullptr, nullptr);
  if (gl) bothdevices::ReportGLWork(state, work);
  if (variedLayer && scene->varied.copies - copies != uint64_t(state.iterations()))
    state.SkipWithError("the varied 3D layer was not drawn every frame");

  ReportBreakdown(state, scene->timer, variedLayer ? " (varied 3D layer)" : "", variedLayer ? 6.0 : 4.0);

  if (const char* png = std::getenv("BENCH_FRAME_PNG")) {
    // One more frame saved as drawn, to see what the benchmark draws.
    std::vector<uint8_t> rgba;
    scene->Frame(&rgba);
    d3d9WritePNG(png, rgba.data(), kWidth, kHeight);
  }
  d3d9SetWorkerCount(0);
}
// Runs a chunk in the game's Lua state; true when it ran and answered true.
bool RunLua(const char* code) {
  GameManager* manager = GameManager::Get();
  GameLuaEnvironment* environment = manager ? manager->LuaEnvironment() : nullptr;
  lua_State* L = environment ? environment->GetState() : nullptr;
  if (!L) return false;
  if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    lua_pop(L, 1);
    return false;
  }
  const bool answer = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return answer;
}

// The pack's controls made to skip the splash, take the title's way into the
// 3D level once, and walk the walker round in circles; false until the game
// script has loaded them.
const char kLevelControls[] = R"(
local c = package.loaded.qm_controls
if not c then return false end
if not BenchLevelControls then
  BenchLevelControls = true
  local entered, n = false, 0
  c.Skip = function() return true end
  c.Start = function() return false end
  c.Meadow = function() if entered then return false end entered = true return true end
  c.MoveX = function() n = n + 1 return math.sin(n / 45) end
  c.MoveZ = function() return math.cos(n / 45) end
  c.Pause = function() return false end
  c.Leave = function() return false end
  c.Join = function() return false end
end
return true
)";

struct LevelScene {
  std::filesystem::path root, previous;
  std::unique_ptr<BenchApp> app;
  FrameTimer timer;
  std::string error;
  bool gl = false;

  bool Start() {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::filesystem::path data =
        n > 0 ? std::filesystem::path(std::string(exe, size_t(n))).parent_path().parent_path() / "data" : "";
    if (data.empty() || !std::filesystem::exists(data / "_Win32"))
      return Fail("no built content pack beside the benchmark (build/data)");
    root = std::filesystem::temp_directory_path() / ("bench-frame-level-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    std::filesystem::copy(data, root / "work", std::filesystem::copy_options::recursive);
    std::ofstream(root / "work" / "config.xml") << "<config><display width=\"" << kWidth << "\" height=\"" << kHeight
                                                << "\" fullscreen=\"0\" vsync=\"0\" windowTitle=\"Quillmoor\"/></config>";
    previous = std::filesystem::current_path();
    std::filesystem::current_path(root / "work");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("STEAM_OFFLINE", "1", 0);
    app = std::make_unique<BenchApp>();
    app->Initialise();
    if (!app->Started() || !app->RenderObjects().layer) return Fail("the game did not start from the content pack");
    bool controls = false;
    for (int i = 0; i < 600 && !controls; ++i) {
      Frame();
      controls = RunLua(kLevelControls);
    }
    if (!controls) return Fail("the game script did not load its controls");
    // In the level once its landscape is drawn frame after frame.
    int drawn = 0;
    for (int i = 0; i < 600 && drawn < 30; ++i) {
      const uint64_t before = fFrameCountGet(kCountLandscapePieces);
      Frame();
      drawn = fFrameCountGet(kCountLandscapePieces) > before ? drawn + 1 : 0;
    }
    if (drawn < 30) return Fail("the 3D level did not start");
    WatchNodes(app->RenderObjects(), &timer);
    return true;
  }

  bool Fail(const std::string& message) {
    error = message;
    return false;
  }

  // One frame as the application's main loop runs it, the kernel's jobs
  // (the walker's skinning) included.
  void Frame(std::vector<uint8_t>* rgba = nullptr) {
    fKernel* kernel = fKernel::Get();
    timer.Phase("QuendrickApp::Update");
    if (kernel) kernel->BeginFrame(1000.0, 0.0);
    app->Update(kStep);
    PresentPoint(timer, *app);
    if (kernel) kernel->PollJobCounters();
    timer.Phase("BeginScene");
    if (app->BeginScene()) {
      timer.Phase("QuendrickApp::Render");
      app->Render();
      UINT w = 0, h = 0;
      if (rgba) d3d9ReadSurfaceRGBA(app->BackBufferSurface()->Surface(), *rgba, w, h);
      timer.Phase("EndScene");
      app->EndScene();
    }
    timer.Phase("QuendrickApp::FrameEnd");
    app->FrameEnd();
    if (kernel) kernel->EndFrame(true);
    timer.Stop();
  }

  ~LevelScene() {
    SetGameStepSink(nullptr, nullptr);
    if (app) app->Shutdown();
    app.reset();
    std::error_code ignored;
    if (!previous.empty()) std::filesystem::current_path(previous, ignored);
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

void Level3D(benchmark::State& state, bool gl) {
  if (!ChooseDevice(state, gl)) return;
  auto scene = std::make_unique<LevelScene>();
  scene->gl = gl;
  const bool started = scene->Start();
  d3d9glChooseDevice("software");
  if (!started) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  state.counters["workers"] = bothdevices::UseThreads(state.range(0), gl);
  SetGameStepSink(TimeStep, &scene->timer);
  scene->timer.Reset();
  const uint64_t pieces = fFrameCountGet(kCountLandscapePieces), models = fFrameCountGet(kCountModelDraws);
  const glWorkCounts work = glWorkCountsNow();
  for (auto _ : state) scene->Frame();
  SetGameStepSink(nullptr, nullptr);
  if (gl) bothdevices::ReportGLWork(state, work);
  // Every timed frame drew the level's landscape and its walker.
  if (fFrameCountGet(kCountLandscapePieces) - pieces < uint64_t(state.iterations()) ||
      fFrameCountGet(kCountModelDraws) - models < uint64_t(state.iterations()))
    state.SkipWithError("the 3D level was not drawn every frame");
  ReportBreakdown(state, scene->timer, " (the 3D level)", 16.7);
  if (const char* png = std::getenv("BENCH_FRAME_PNG")) {
    std::vector<uint8_t> rgba;
    scene->Frame(&rgba);
    std::string name = png;
    name = (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 ? name.substr(0, name.size() - 4) : name) +
           "-3d.png";
    // The scene's folder is the working one: the name is made absolute first.
    d3d9WritePNG((scene->previous / name).c_str(), rgba.data(), kWidth, kHeight);
  }
  d3d9SetWorkerCount(0);
}

const char kPlainName[] = "frame/500 sprites + particles + GUI text, 1280x720";
const char kVariedName[] = "frame/the same over a varied 3D layer, 1280x720";
const char kLevelName[] = "frame/the 3D level, 1280x720";

void Frame(benchmark::State& state, bool gl) { RunFrames(state, false, gl); }
void FrameVaried(benchmark::State& state, bool gl) { RunFrames(state, true, gl); }

// The plain 2D frame and the 3D level on both devices with this process's
// thread count (1, or 0 for every core); the varied frame on the software
// device; the software device also with 2, 4 and 8 workers in the one-thread
// process, for its speed-ups.
void RegisterCases(unsigned workers) {
  using Case = void (*)(benchmark::State&, bool);
  const struct {
    const char* name;
    Case run;
    bool both;
  } cases[] = {{kPlainName, Frame, true}, {kVariedName, FrameVaried, false}, {kLevelName, Level3D, true}};
  for (const auto& c : cases)
    for (const bool gl : {false, true}) {
      if (gl && !c.both) continue;
      auto* b = benchmark::RegisterBenchmark((std::string(c.name) + (gl ? "/opengl" : "/software")).c_str(), c.run, gl)
                    ->Arg(workers);
      if (!gl && workers == 1) b->Arg(2)->Arg(4)->Arg(8);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
    }
}

void PrintSummary(const RatioReporter& reporter) {
  std::printf("\nthe two devices side by side, ms per frame (the ratio: software time over OpenGL time)\n");
  for (const char* workers : {"1", "0"}) {
    std::printf("  %s\n", workers[0] == '1' ? "one thread" : "every core");
    for (const char* name : {kPlainName, kLevelName})
      bothdevices::PrintRatio(reporter, std::string(name) + "/software/" + workers + "/real_time",
                              std::string(name) + "/opengl/" + workers + "/real_time", name + 6);
  }
  std::printf("\nms per frame on the software device beside one worker's, and the speed-up over one worker\n");
  for (const auto& [name, target] :
       {std::pair<std::string, double>{kPlainName, 4.0}, {kVariedName, 6.0}, {kLevelName, 16.7}}) {
    const auto one = reporter.times.find(name + "/software/1/real_time");
    if (one == reporter.times.end()) continue;
    std::printf("  %s (target under %.1f ms with all cores)\n", name.c_str(), target);
    for (const char* n : {"2", "4", "8", "0"}) {
      const auto other = reporter.times.find(name + "/software/" + n + "/real_time");
      if (other != reporter.times.end() && other->second > 0)
        std::printf("    %-9s %7.2f ms   1 worker %7.2f ms   %.2fx\n",
                    n[0] == '0' ? "all cores" : (std::string(n) + " workers").c_str(), other->second, one->second,
                    one->second / other->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bothdevices::Start(argc, argv);
  benchmark::Initialize(&argc, argv);
  RegisterCases(bothdevices::GroupWorkers());
  RatioReporter reporter;
  if (bothdevices::RunGroups(reporter)) PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
