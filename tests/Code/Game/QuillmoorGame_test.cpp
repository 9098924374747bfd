// The Quillmoor game scripts (data/scripts) running in the Lua sub-game with
// everything they call being real: the overlays they load (the modules, the
// sprites and texts, the sounds and music, the level's Hitcheck2D ground),
// the physics world, the GUI over a recording draw context, the sound pool and
// music player on OpenAL Soft's wave backend, keys injected into the input
// system that feeds the script key table and player 1's controller, and the
// save worker writing under a fresh data home. Covered: the title and its
// start, walking right into a crate (a hit, the bump sound), jumping from the
// ground, the crates (their edges and corners too, at several frame rates)
// and into the walls, never in the air beside a crate, landings on a crate's
// corner, pause and resume, a save and a fresh start at the saved position,
// and a broken script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "Code/Game/GameOptions.h"
#include "Code/Game/Legacy/ScriptKeyTable.h"
#include "Code/Game/Level.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SaveGameBlock.h"
#include "Code/Game/SaveSystem.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/SpriteRenderer.h"
#include "Code/Game/SubGameDesc.h"
#include "Code/Game/TextLookup.h"
#include "Code/LuaGameObject2D.h"
#include "Code/lualib/LuaPhyBody.h"
#include "Code/lualib/PhysicsLib.h"
#include "Code/lualib/VelmarshLib.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "Code/world/GameWorld.h"
#include "Code/world/ObjectManager.h"
#include "Code/world/PhysicsBody.h"
#include "Code/world/PhysicsWorld.h"
#include "Code/world/SpriteData.h"
#include "core/files/fFileSystem.h"
#include "core/fres/fResKitTypes.h"
#include "core/fsavecontent/fSaveContent.h"
#include "core/runtime/fReport.h"
#include "audio_fixture.h"
#include "gui_text_fixture.h"
#include "level_fixture.h"
#include "lua/stdlib/lualibs.h"
#include "overlay_fixture.h"
#include "platform/dsound/dsTest.h"
#include "res/frlua/frLua.h"
#include "tests/core/finput/ControllerFixture.h"
#include "tests/support/Await.h"
#include "tests/support/DamagedOverlay.h"
#include "tests/support/WaveBackend.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"
#include "tools/overlaywriter/SoundOverlay.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace {

namespace fs = std::filesystem;

constexpr float kDt = 1.0f / 60.0f;
// Frame steps across the range a frame advances the game by: from 10 ms (a
// fast machine without vsync) to 50 ms, the most, which a slow machine
// drawing through OpenGL at 1280x720 (about 14 frames a second) gets every
// frame (the physics takes a step or two in each).
constexpr float kFrameSteps[] = {1.0f / 100, 1.0f / 60, 1.0f / 30, 1.0f / 20};

// The crates' corners a landing can meet: the first crate's top ones and the
// stack's upper ones.
struct CrateCorner {
  const char* what;
  float crateX, top;
  int side;  // of the crate the corner is on
  int id;
};
const CrateCorner kCrateCorners[] = {
    {"the first crate's left corner", 3, 1, -1, 101},
    {"the first crate's right corner", 3, 1, 1, 101},
    {"the stack's upper left corner", 6, 2, -1, 103},
    {"the stack's upper right corner", 6, 2, 1, 103},
};

// Scan codes of the keys the tests press.
constexpr uint32_t kScanD = 0x20, kScanP = 0x19, kScanS = 0x1F, kScanQ = 0x10, kScanRight = 0xCD, kScanLeft = 0xCB,
                   kScanUp = 0xC8, kScan3 = 0x04, kScanAlt = 0x38;

const char* const kModules[] = {"_quillmoorModule", "qm_util",  "qm_controls", "qm_level",  "qm_player",
                                "qm_fx",            "qm_hud",   "qm_save",     "q3_game",   "q3_level",
                                "q3_player",        "q3_camera", "q3_fx3d"};

std::string ReadScript(const std::string& name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/data/scripts/" + name + ".lua", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Text resource: its 16-bit count, then the 8-bit characters.
std::vector<uint8_t> TextEntry(const std::string& text) {
  std::vector<uint8_t> entry(2 + text.size());
  entry[0] = uint8_t(text.size() & 0xFF);
  entry[1] = uint8_t(text.size() >> 8);
  std::memcpy(entry.data() + 2, text.data(), text.size());
  return entry;
}

// The overlays the game loads, written into the working folder. `broken`,
// when given, replaces that module's text; without withBump the sound bank
// lacks the collision sound.
void WritePack(const std::string& broken = "", const std::string& brokenText = "", bool withBump = true) {
  using namespace overlaywriter;
  fs::create_directories("_Win32/production/levels/q01_m");

  std::vector<std::pair<std::string, std::string>> modules;
  for (const char* name : kModules) modules.push_back({name, name == broken ? brokenText : ReadScript(name)});
  WriteModuleOverlay("_Win32/production/quillmoor", modules);

  SpriteDesc player{"player"}, crate{"crate"}, ground{"ground"};
  player.frames = crate.frames = {SpriteFrameDesc{}};
  SpriteFrameDesc tile;
  tile.right = 64;
  tile.bottom = 16;
  tile.pivotX = 32;
  tile.pivotY = 8;
  tile.width = 2;
  tile.height = 0.5f;
  ground.frames = {tile};
  std::vector<Overlay> main{SpriteOverlay({player, crate, ground})};
  const std::pair<const char*, const char*> texts[] = {{"TitleText", "QUILLMOOR"},
                                                       {"TitlePrompt", "Press Enter or (A) to start"},
                                                       {"PausedText", "Paused"},
                                                       {"PausedWays", "P or Start: play on    Q or Back: to the title"},
                                                       {"MeadowMissingText", "The meadow in 3D cannot load. Missing:"},
                                                       {"MeadowDamagedText", "The meadow in 3D cannot load. Damaged:"},
                                                       {"Meadow2DMissingText", "The meadow in 2D cannot load. Missing:"},
                                                       {"Meadow2DDamagedText", "The meadow in 2D cannot load. Damaged:"},
                                                       {"HitsText", "Hits: [[%s]]"},
                                                       {"SavedText", "Saved"},
                                                       {"SaveFailedText", "The game could not be saved"},
                                                       {"SaveUnreadableText", "The save could not be read"},
                                                       {"SaveMovedText", "The saved place was off the level"}};
  for (const auto& [key, text] : texts) main.push_back(BlockOverlay("VRAX:Text:txt", 1, key, TextEntry(text)));
  WriteOverlay(JoinOverlays(main), "_Win32/main");

  std::string error;
  std::vector<SoundEffect> effects;
  if (withBump) effects.push_back(SoundEffect{"bump", 1, 2, 20, 0, -1, {{0, 1, 1, 1, 1}}});
  ASSERT_TRUE(Write(SoundOverlay({ToneSound("bump", 0.1f, false, 440), ToneSound("theme", 2.0f, true, 440)}, effects),
                    "_Win32/main_audio", &error))
      << error;

  // The level's ground as the content pack lays it out and quantises it: the
  // floor's top the line y = 0 from x = -19 to 19, a wall 12 high at each end.
  Hitcheck2DDesc level;
  level.name = "Q01";
  level.minX = -20;
  level.maxX = 20;
  level.minY = -1;
  level.maxY = 12;
  const float polygons[][8] = {{-20, -1, 20, -1, 20, 0, -20, 0},
                               {-20, 0, -19, 0, -19, 12, -20, 12},
                               {19, 0, 20, 0, 20, 12, 19, 12}};
  const auto quantise = [](float v, float lo, float hi) { return uint16_t(std::lround((v - lo) / (hi - lo) * 65535.0)); };
  for (const auto& corners : polygons) {
    Hitcheck2DPolygonDesc polygon;
    for (int i = 0; i < 8; i += 2) {
      polygon.indices.push_back(int16_t(level.vertices.size()));
      level.vertices.push_back({quantise(corners[i], level.minX, level.maxX),
                                quantise(corners[i + 1], level.minY, level.maxY)});
    }
    level.polygons.push_back(polygon);
  }
  ASSERT_TRUE(Write(Hitcheck2DOverlay({level}), "_Win32/production/levels/q01_m/q01_meadow", &error)) << error;
}

// Counts the sprites a 2D render hands over and keeps their middles.
class CountingSprites final : public SpriteRenderer {
 public:
  void AddSprite(const Vec4& c0, const Vec4&, const Vec4&, const Vec4& c3, uint32_t, const fTextureResource*, uint16_t,
                 uint16_t, uint16_t, uint16_t) override {
    ++count;
    middles.push_back({(c0.x + c3.x) / 2, (c0.y + c3.y) / 2});
  }
  // Whether a sprite was drawn with its middle at (x, y).
  bool DrawnAt(double x, double y) const {
    return std::any_of(middles.begin(), middles.end(),
                       [&](const auto& m) { return std::fabs(m.first - x) < 0.01 && std::fabs(m.second - y) < 0.01; });
  }
  int count = 0;
  std::vector<std::pair<float, float>> middles;
};

class QuillmoorGame : public ControllerFixture {
 protected:
  static void SetUpTestSuite() {
    s_mixDir = fs::temp_directory_path() / ("quillmoor_mix_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_mixDir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(s_mixDir, ignored);
  }

  void SetUp() override {
    // The working folder first: the file system takes it when it starts.
    std::string home = (fs::temp_directory_path() / "quillmoorXXXXXX").string();
    ASSERT_NE(mkdtemp(home.data()), nullptr);
    m_home = home;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    fs::create_directories(m_home / "work");
    m_previous = fs::current_path();
    fs::current_path(m_home / "work");
    WritePack("", "", m_withBump);
    FileSystemStart();

    ControllerFixture::SetUp();
    if (m_withPad) m_pad = dinput::AttachTestJoystick("Logitech Dual Action");
    Start();
    Frame();
    m_keys = std::make_unique<ScriptKeyTable>();

    dsTestReset();
    Audio_TestReset();
    Audio_TestSetFocus(1);
    ASSERT_TRUE(Audio_InternalInitialise().success);
    QKAudioTypeInit();
    SoundEffectDescTypeInit();
    RegisterTextType();
    RegisterSpriteType();
    RegisterLuaGameObject2DKind();
    fResKitTypeStart(kResTypeHitcheck2D);
    m_options.m_sfxVolume = 1.0f;
    m_options.m_musicVolume = 1.0f;
    g_gameOptions = &m_options;
    m_rig = std::make_unique<GuiTextRig>();

    frLuaInitialise();
    OpenOverlays();
    m_pool = std::make_unique<SoundPool>();
    m_music = std::make_unique<MusicPlayer>();
    StartSaves();
  }

  void TearDown() override {
    StopGame();
    m_music.reset();
    m_pool.reset();
    AudioVoice::AdvanceAll(0);
    m_overlays.reset();
    frLuaShutdown();
    StopSaves();
    m_rig.reset();
    g_gameOptions = nullptr;
    fResKitTypeStop(kResTypeHitcheck2D);
    ObjectManager::RegisterKind(kObjectKind2D, nullptr);
    UnregisterSpriteType();
    UnregisterTextType();
    SoundEffectDescTypeShutdown();
    QKAudioTypeShutdown();
    Audio_TestSetFocus(-1);
    Audio_TestReset();
    dsTestReset();
    m_keys.reset();
    ControllerFixture::TearDown();
    FileSystemStop();
    fs::current_path(m_previous);
    std::error_code ignored;
    fs::remove_all(m_home, ignored);
  }

  // One run's save system: the names, a fresh block, then the scan and the
  // load the front end makes before the sub-game starts.
  void StartSaves() {
    SaveSystemInit();
    SetSaveNames(fString("Quillmoor"), fString("Quillmoor"), fString("Progress"));
    m_block = std::make_unique<SaveGameBlock>();
    const Awaited queued = Await([] { return SaveSystem::Get()->ScanSaves(); });
    ASSERT_TRUE(queued.done) << "the save worker took no scan in " << queued.seconds << " s";
    WaitForSaves();
    SaveSystem::Get()->StartLoad();
    WaitForSaves();
  }
  void StopSaves() {
    SaveSystemShutdown();
    m_block.reset();
  }
  // A save file as the game writes it, its stored record holding this place
  // and hit count; damage, when given, changes the block before it is written.
  void WriteSave(float x, float y, uint16_t hits, const std::function<void(SaveGameBlock&)>& damage = {}) {
    SaveGameBlock block;
    block.Working(1)->Reset();
    block.Working(1)->SetCurLevel("Quillmoor");
    block.Working(1)->vaveX = x;
    block.Working(1)->vaveY = y;
    block.Working(1)->collectables = hits;
    block.SaveSnapshot(1, 0);
    if (damage) damage(block);
    std::vector<uint8_t> bytes(SaveGameBlock::GetPayloadSize());
    ASSERT_TRUE(block.StorePayload(bytes.data(), bytes.size()));
    fs::create_directories(SaveFolder());
    std::ofstream(SaveFolder() / "Quillmoor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // A new run that continues from a save of this place and hit count alone.
  void ContinueFrom(float x, float y, uint16_t hits) {
    StopSaves();
    fs::remove_all(SaveFolder());
    WriteSave(x, y, hits);
    StartSaves();
    StartGame();
  }
  fs::path SaveFolder() const { return m_home / "Saved Games/Tessaryn Developments/Quillmoor/Quillmoor"; }

  static void WaitForSaves() {
    const Awaited idle = Await([] { return !fSaveContentIsBusy(); });
    ASSERT_TRUE(idle.done) << "the save worker was still busy after " << idle.seconds << " s";
  }

  // The sub-game as the game state makes it: built, then initialised.
  void StartGame() {
    m_environment = std::make_unique<GameLuaEnvironment>(m_overlays->GetContainer());
    L = m_environment->GetState();
    m_description.reset(SubGameDesc::Make());
    ASSERT_NE(m_description, nullptr);
    m_game = std::make_unique<LuaSubgame>(m_description.get(), [] { return new GameWorld(nullptr); });
    ASSERT_NE(m_game->Module(1), nullptr);
    // The game manager binds the controllers for the running state's type.
    manager->SetControllerType(m_game->GetControllerType(), false);
    m_game->Init();
    // The game opens with its splash movie; without the application no movie
    // plays, so the splash ends on the first frame and the title follows.
    ASSERT_EQ(State(), "splash");
    Frames(1);
  }
  void StopGame() {
    if (m_game) {
      EXPECT_TRUE(m_game->Shutdown());
    }
    m_game.reset();
    m_description.reset();
    m_environment.reset();
    L = nullptr;
  }

  void OpenOverlays() {
    m_overlays = std::make_unique<OverlayManager>();
    ASSERT_TRUE(m_overlays->SetOverlaySlot(6, "Main"));
    ASSERT_TRUE(m_overlays->SetOverlaySlot(8, "Main_Audio"));
    ASSERT_TRUE(m_overlays->SetOverlaySlot(3, "Production\\Quillmoor"));
  }
  // The pack written again with one module's text replaced, and its overlays
  // opened afresh.
  void Repack(const std::string& module, const std::string& text) {
    WritePack(module, text);
    m_overlays.reset();
    OpenOverlays();
  }
  // The game module with these lines put into the title's Begin, after the
  // level has loaded.
  void RepackWithBeginLines(const std::string& lines) {
    std::string module = ReadScript("_quillmoorModule");
    const std::string begin = "local function Begin()\n  Load2D()\n";
    const size_t at = module.find(begin);
    ASSERT_NE(at, std::string::npos);
    module.insert(at + begin.size(), lines);
    Repack("_quillmoorModule", module);
  }

  // Frames as the game runs them, each advancing the game by dt: input, the
  // controller's hook, the sub-game's advance, then the audio.
  void Frames(int n, float dt = kDt) {
    for (int i = 0; i < n; ++i) {
      ControllerFixture::Frame(dt);
      m_keys->Update(dt);
      m_game->HandleControlInput(0, manager->GetPlayerController(0));
      m_game->Advance(dt);
      m_pool->UpdateListener(dt);
      m_music->Update(dt);
      Audio_Update(dt);
    }
  }
  // A key pressed for two frames and let go.
  void Tap(uint32_t scan) {
    dinput::InjectKey(scan, true);
    Frames(2);
    dinput::InjectKey(scan, false);
    Frames(1);
  }
  // Enter leaves the title.
  void Play() {
    Tap(ControllerFixture::kScanEnter);
    ASSERT_EQ(State(), "play");
  }
  void Hold(uint32_t scan, int frames) {
    dinput::InjectKey(scan, true);
    Frames(frames);
    dinput::InjectKey(scan, false);
    Frames(1);
  }

  // The value of the script expression, as text.
  std::string Eval(const std::string& expression) {
    const std::string code = "__answer = tostring(" + expression + ")";
    if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
      std::string error = lua_tostring(L, -1);
      lua_pop(L, 1);
      return "error: " + error;
    }
    lua_getglobal(L, "__answer");
    std::string answer = lua_tostring(L, -1);
    lua_pop(L, 1);
    return answer;
  }
  double Number(const std::string& expression) { return std::stod(Eval(expression)); }
  PhysicsBody* PlayerBody() {
    PhysicsWorld* world = GetCurrentLevel() ? GetCurrentLevel()->World() : nullptr;
    const int32_t id = int32_t(Number("require('qm_player').kId"));
    for (int i = 0; world && i < world->GetBodyCount(); ++i) {
      PhysicsBody* body = world->GetBody(i);
      const auto* data = static_cast<const LuaPhyUserdata*>(body->GetUserData());
      if (data && data->objectID == id) return body;
    }
    ADD_FAILURE() << "no body has the player's id";
    return nullptr;
  }
  // The player's body put at (x, y) and stopped.
  void PlaceBody(float x, float y) {
    PhysicsBody* body = PlayerBody();
    ASSERT_NE(body, nullptr);
    body->SetPositionAlsoSmoothed(x, y);
    body->SetVelocity(0, 0);
  }
  // Whether the player's foot stands on the ground or a crate: under its
  // middle or either end a top at the sole, give or take the skin the physics
  // keeps between shapes. A foot that hangs beside a crate has nothing there.
  bool FootStands() {
    PhysicsBody* body = PlayerBody();
    if (!body) return false;
    float x, y;
    body->GetPosition(x, y);
    const float sole = y - 0.45f;
    for (const float dx : {-0.42f, 0.0f, 0.42f}) {
      float fraction = 0;
      if (body->GetWorld()->RayCast(x + dx, sole + 0.1f, 0, -0.15f, kLevelGeometryCategory | 1u, &fraction, nullptr,
                                    nullptr, nullptr, 0, 0) &&
          fraction >= 0.6f)
        return true;
    }
    return false;
  }
  bool AtRest() {
    PhysicsBody* body = PlayerBody();
    float vx = 0, vy = 1;
    if (body) body->GetVelocity(vx, vy);
    return std::fabs(vy) < 0.05f;
  }
  // Frames for the given game time, failing if the player is at rest with
  // nothing under its foot for more than a frame or two (a body the game
  // moves off a corner is at rest until the next physics step); the player
  // must end standing.
  void FramesNeverHanging(float seconds, float dt) {
    float hanging = 0;
    for (int f = 0; f < int(seconds / dt); ++f) {
      Frames(1, dt);
      hanging = AtRest() && !FootStands() ? hanging + dt : 0;
      ASSERT_LT(hanging, 0.15f) << "the player hangs at (" << PlayerX() << ", " << PlayerY() << ")";
    }
    ASSERT_TRUE(AtRest() && FootStands()) << "the player does not stand, at (" << PlayerX() << ", " << PlayerY()
                                          << ")";
  }
  // Up tapped on the first frame and every `every` frames after (0: once)
  // for the given game time; the highest the player's middle got.
  double HighestWithUpTapped(float seconds, float dt, int every = 0) {
    double top = PlayerY();
    for (int f = 0; f < int(seconds / dt); ++f) {
      const int k = every ? f % every : f;
      if (k == 0) dinput::InjectKey(kScanUp, true);
      if (k == 1) dinput::InjectKey(kScanUp, false);
      Frames(1, dt);
      top = std::max(top, PlayerY());
    }
    dinput::InjectKey(kScanUp, false);
    return top;
  }
  double PlayerX() { return Number("(require('qm_player').Position())"); }
  // Where the body is, not where it is drawn (a physics step behind).
  double BodyX() {
    float x = 0, y = 0;
    if (PhysicsBody* body = PlayerBody()) body->GetPosition(x, y);
    return x;
  }
  // Where player 1's view draws the player: the middle of the drawn sprite
  // nearest its body (the crates and the ground's tiles lie farther off).
  double DrawnPlayerX() {
    float x = 0, y = 0;
    if (PhysicsBody* body = PlayerBody()) body->GetPosition(x, y);
    CountingSprites sprites;
    m_game->Render2D(0, 0);
    double drawn = NAN, nearest = INFINITY;
    for (const auto& [mx, my] : sprites.middles)
      if (std::hypot(mx - x, my - y) < nearest) {
        nearest = std::hypot(mx - x, my - y);
        drawn = mx;
      }
    return drawn;
  }
  double CrateX(int id) { return Number("(require('qm_level').CratePosition(" + std::to_string(id) + "))"); }
  double CrateY(int id) { return Number("select(2, require('qm_level').CratePosition(" + std::to_string(id) + "))"); }
  double PlayerY() { return Number("select(2, require('qm_player').Position())"); }
  std::string State() { return Eval("Quillmoor.game.state"); }

  // The GUI quads the full-screen GUI phase draws whose centre lies in the band of y.
  size_t QuadsNear(float y, const std::vector<DrawnQuad>& quads) {
    size_t n = 0;
    for (const DrawnQuad& q : quads)
      if (std::fabs((q.y0 + q.y1) / 2 - y) < 0.06f) ++n;
    return n;
  }
  // The lines of GUI text drawn with their tops above y, top first, read
  // back from the glyphs' cells in the rig's synthetic font (16 by 8 cells
  // from ' ', v kept as 1 - v); the accents' cells lie past 'z' and are left out.
  std::vector<std::string> TextLinesAbove(float y) {
    m_rig->vertices.clear();
    m_game->RenderFullScreenGui(0);
    m_rig->gui->Batch()->Flush();
    std::vector<std::tuple<float, float, char>> glyphs;  // top (negated), left, character
    const std::vector<GuiVertex>& v = m_rig->vertices;
    for (size_t i = 0; i + 3 < v.size(); i += 4) {
      float top = v[i].y, left = v[i].x, u = v[i].u, vMax = v[i].v;
      for (size_t k = i + 1; k < i + 4; ++k) {
        top = std::fmax(top, v[k].y), left = std::fmin(left, v[k].x);
        u = std::fmin(u, v[k].u), vMax = std::fmax(vMax, v[k].v);
      }
      const int cell = int(std::lround(vMax * 8) - 1) * 16 + int(std::lround(u * 16));
      if (top > y && cell >= 0 && cell <= 'z' - ' ') glyphs.emplace_back(-top, left, char(' ' + cell));
    }
    m_rig->vertices.clear();
    std::sort(glyphs.begin(), glyphs.end());
    std::vector<std::string> lines;
    float lineTop = 1.0f;
    for (const auto& [top, left, c] : glyphs) {
      if (lines.empty() || std::fabs(top - lineTop) > 0.01f) lines.emplace_back(), lineTop = top;
      lines.back() += c;
    }
    return lines;
  }
  std::vector<DrawnQuad> DrawGui() {
    m_rig->vertices.clear();
    m_game->RenderFullScreenGui(0);
    return m_rig->Quads();
  }

  static inline fs::path s_mixDir;
  bool m_withPad = false;
  bool m_withBump = true;
  int m_pad = -1;
  fs::path m_home, m_previous;
  GameOptions m_options;
  std::unique_ptr<ScriptKeyTable> m_keys;
  std::unique_ptr<GuiTextRig> m_rig;
  std::unique_ptr<OverlayManager> m_overlays;
  std::unique_ptr<SoundPool> m_pool;
  std::unique_ptr<MusicPlayer> m_music;
  std::unique_ptr<SaveGameBlock> m_block;
  std::unique_ptr<GameLuaEnvironment> m_environment;
  std::unique_ptr<SubGameDesc> m_description;
  std::unique_ptr<LuaSubgame> m_game;
  lua_State* L = nullptr;
};

}  // namespace

TEST_F(QuillmoorGame, TheTitleShowsWithTheMusicUntilEnterStartsThePlay) {
  StartGame();
  EXPECT_EQ(State(), "title");
  EXPECT_EQ(Eval("music.isplaying()"), "true");
  std::vector<DrawnQuad> quads = DrawGui();
  EXPECT_EQ(QuadsNear(0.65f, quads), 9u) << "one glyph per letter of QUILLMOOR";
  float left = 1e9f, right = -1e9f;
  for (const DrawnQuad& q : quads)
    if (std::fabs((q.y0 + q.y1) / 2 - 0.65f) < 0.06f) left = std::fmin(left, q.x0), right = std::fmax(right, q.x1);
  EXPECT_NEAR(left, -right, 0.02f) << "centred";
  EXPECT_GT(QuadsNear(0.45f, quads), 10u) << "the prompt";
  // Behind the title, player 1's view shows 19 ground tiles, 3 crates and the player.
  CountingSprites sprites;
  m_game->Render2D(0, 0);
  EXPECT_EQ(sprites.count, 23);

  // The title holds the player still.
  const double x = PlayerX();
  Hold(kScanD, 30);
  EXPECT_EQ(PlayerX(), x);

  Tap(ControllerFixture::kScanEnter);
  EXPECT_EQ(State(), "play");
  quads = DrawGui();
  EXPECT_EQ(QuadsNear(0.65f, quads), 0u);
  EXPECT_EQ(QuadsNear(0.45f, quads), 0u);
  EXPECT_GT(QuadsNear(0.93f, quads), 0u) << "the hit count";
}

TEST_F(QuillmoorGame, HoldingRightForTwoSecondsRunsIntoACrateOnce) {
  StartGame();
  Play();
  const double x0 = PlayerX(), y0 = PlayerY();
  const double crateX0 = Number("(require('qm_level').CratePosition(101))");
  EXPECT_EQ(Eval("Quillmoor.game.hits"), "0");

  Hold(kScanRight, 120);
  EXPECT_GT(PlayerX(), x0 + 3.0) << "the arrow key moves the player right";
  EXPECT_NEAR(PlayerY(), y0, 0.1) << "on the ground";
  EXPECT_EQ(Eval("Quillmoor.game.hits"), "1") << "pushing a crate along is one hit";
  EXPECT_GT(Number("(require('qm_level').CratePosition(101))"), crateX0 + 0.5) << "the crate was pushed";
  EXPECT_EQ(Eval("require('qm_fx').lastBump ~= nil"), "true") << "the bump sound was asked for";
  EXPECT_EQ(Eval("require('qm_fx').lastBump:IsValid()"), "true") << "and found its description";
}

TEST_F(QuillmoorGame, PauseStopsTheWorldAndTheMusicUntilPressedAgain) {
  StartGame();
  Play();
  Hold(kScanD, 20);
  Tap(kScanP);
  EXPECT_EQ(State(), "paused");
  EXPECT_EQ(Eval("music.ispaused()"), "true");
  EXPECT_GT(QuadsNear(0.6f, DrawGui()), 0u) << "the paused text";
  const double x = PlayerX();
  Hold(kScanD, 30);
  EXPECT_EQ(PlayerX(), x);

  // Escape is the controller's start button: it resumes too.
  Tap(ControllerFixture::kScanEscape);
  EXPECT_EQ(State(), "play");
  EXPECT_EQ(Eval("music.ispaused()"), "false");
  Hold(kScanD, 30);
  EXPECT_GT(PlayerX(), x + 1.0);
}

// Q at the pause leaves the level for the title, which shows the level as a
// new run finds it (the player at the start, no hits) with the music on;
// the pause says so under its title.
TEST_F(QuillmoorGame, QAtThePauseGoesBackToTheTitle) {
  StartGame();
  Play();
  Hold(kScanRight, 120);
  ASSERT_EQ(Eval("Quillmoor.game.hits"), "1");
  Tap(kScanP);
  ASSERT_EQ(State(), "paused");
  EXPECT_GT(QuadsNear(0.45f, DrawGui()), 20u) << "the way on and the way out";
  Tap(kScanQ);
  EXPECT_EQ(State(), "title");
  EXPECT_EQ(PlayerX(), Number("require('qm_player').kStartX"));
  EXPECT_EQ(Eval("Quillmoor.game.hits"), "0");
  EXPECT_EQ(Eval("music.ispaused()"), "false");
  EXPECT_GT(QuadsNear(0.65f, DrawGui()), 0u) << "the title";
  Frames(30);
  EXPECT_EQ(PlayerX(), Number("require('qm_player').kStartX")) << "the world runs, the title holds the player";
  Play();
}

// Alt+Enter is the window's full-screen chord: at the title it starts
// nothing; Enter alone does.
TEST_F(QuillmoorGame, AltEnterAtTheTitleStartsNothing) {
  StartGame();
  dinput::InjectKey(kScanAlt, true);
  Frames(1);
  Tap(ControllerFixture::kScanEnter);
  dinput::InjectKey(kScanAlt, false);
  Frames(2);
  EXPECT_EQ(State(), "title");
  Play();
}

TEST_F(QuillmoorGame, ASaveThenAFreshStartPutsThePlayerWhereItWas) {
  StartGame();
  const double startX = PlayerX();
  Play();
  // Short of the crates: a place among their start places moves aside
  // (ContinuingAmongTheCrates... below).
  Hold(kScanD, 30);
  Frames(30);  // comes to rest
  const double x = PlayerX(), y = PlayerY();
  const std::string hits = Eval("Quillmoor.game.hits");
  ASSERT_GT(x, startX + 1.0);
  Tap(kScanS);
  const fs::path file = m_home / "Saved Games/Tessaryn Developments/Quillmoor/Quillmoor/Quillmoor";
  EXPECT_TRUE(fs::exists(file)) << file;

  // A new run: the save system finds the file and loads it, then the game starts.
  StopGame();
  StopSaves();
  StartSaves();
  StartGame();
  EXPECT_EQ(State(), "title");
  EXPECT_NEAR(PlayerX(), x, 0.01);
  EXPECT_NEAR(PlayerY(), y, 0.01);
  EXPECT_EQ(Eval("Quillmoor.game.hits"), hits);
}

// Saves another program or a damaged disk changed. One the game cannot take
// (no record of this game's, another game's level, random records) starts a
// new game, says so, and is kept beside the first new save as
// "<name>.unreadable"; one whose place is outside the level (too far, not a
// number, under the ground) starts at the level's start and says so, its hits
// kept. Either way the word is told once, on the title, and play goes on.
TEST_F(QuillmoorGame, ADamagedSaveStartsAfreshOrAtTheStartAndSaysSo) {
  const fs::path folder = SaveFolder();
  const fs::path file = folder / "Quillmoor";
  struct Case {
    const char* what;
    std::function<void(SaveGameBlock&)> damage;
    const char* word;
    bool keptAside;
  } cases[] = {
      {"a record not marked used", [](SaveGameBlock& b) { b.Stored(0)->bUsed = 0; }, "SaveUnreadableText", true},
      {"another game's level", [](SaveGameBlock& b) { b.Stored(0)->SetCurLevel("YRA"); }, "SaveUnreadableText", true},
      {"random records",
       [](SaveGameBlock& b) {
         uint32_t seed = 12345;
         for (int k = 0; k < 7; ++k) {
           uint8_t* bytes = reinterpret_cast<uint8_t*>(b.Stored(k));
           for (size_t i = 0; i < sizeof(Snapshot); ++i) bytes[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
         }
       },
       "SaveUnreadableText", true},
      {"x of 1e30", [](SaveGameBlock& b) { b.Stored(0)->vaveX = 1e30f; }, "SaveMovedText", false},
      {"y of 3.4e38", [](SaveGameBlock& b) { b.Stored(0)->vaveY = 3.4e38f; }, "SaveMovedText", false},
      {"x of -1000", [](SaveGameBlock& b) { b.Stored(0)->vaveX = -1000; }, "SaveMovedText", false},
      {"x just past the right end", [](SaveGameBlock& b) { b.Stored(0)->vaveX = 19.5f; }, "SaveMovedText", false},
      {"y under the ground", [](SaveGameBlock& b) { b.Stored(0)->vaveY = -3; }, "SaveMovedText", false},
      {"x not a number", [](SaveGameBlock& b) { b.Stored(0)->vaveX = std::nanf(""); }, "SaveMovedText", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopSaves();
    fs::remove_all(folder);
    WriteSave(5, 0.5f, 7, c.damage);
    const std::string old = [&] {
      std::ifstream in(file, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    StartSaves();
    StartGame();
    EXPECT_EQ(State(), "title");
    EXPECT_EQ(PlayerX(), Number("require('qm_player').kStartX"));
    EXPECT_EQ(Eval("Quillmoor.game.notice"), c.word);
    EXPECT_GT(Number("Quillmoor.game.noticeTime"), 0);
    EXPECT_EQ(Eval("Quillmoor.game.hits"), c.keptAside ? "0" : "7");
    Play();
    Tap(kScanS);
    EXPECT_EQ(Eval("Quillmoor.game.notice"), "SavedText");
    const fs::path aside = folder / "Quillmoor.unreadable";
    EXPECT_EQ(fs::exists(aside), c.keptAside);
    if (c.keptAside) {
      std::ifstream in(aside, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), old);
    }
    StopGame();
  }
}

// A continued game finds the crates at their start places, wherever they
// were when it was saved. A saved place among them comes back beside them,
// and a crate the player comes back touching (against its side, standing on
// the stack) is no hit: standing still, the hits stay as saved and no crate
// moves.
TEST_F(QuillmoorGame, ContinuingAmongTheCratesCountsNoHitAndMovesNoCrate) {
  // The crates' start places, as the level lays them out; crates and player
  // are squares of 1 and 0.9.
  const struct {
    int id;
    double x, y;
  } crates[] = {{101, 3, 0.5}, {102, 6, 0.5}, {103, 6, 1.5}};
  constexpr double kReach = (1 + 0.9) / 2;
  const struct {
    const char* what;
    float x, y;
  } cases[] = {
      {"inside the first crate", 3, 0.45f},
      {"half inside the stack", 5.44f, 0.45f},
      {"in the air inside the first crate", 3.2f, 1.2f},
      {"against the first crate's left side", 2.05f, 0.45f},
      {"on top of the stack", 6, 2.45f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContinueFrom(c.x, c.y, 3);
    EXPECT_EQ(Eval("Quillmoor.game.notice"), "nil") << "a place among the crates is no damage";
    const double x = PlayerX(), y = PlayerY();
    for (const auto& crate : crates)
      EXPECT_FALSE(std::fabs(x - crate.x) < kReach - 0.01 && std::fabs(y - crate.y) < kReach - 0.01)
          << "the player came back at (" << x << ", " << y << "), inside crate " << crate.id;
    EXPECT_LT(std::fabs(x - c.x), 1.2) << "the player came back far from its place";
    Play();
    Frames(60);
    EXPECT_EQ(Eval("Quillmoor.game.hits"), "3");
    for (const auto& crate : crates) {
      const std::string at = "(require('qm_level').CratePosition(" + std::to_string(crate.id) + "))";
      EXPECT_NEAR(Number(at), crate.x, 0.05) << "crate " << crate.id << " was shoved";
    }
    StopGame();
  }
}

// The world goes on behind the title and the sprites show it: a game
// continued from a place that nothing holds up any more (saved standing on a
// crate that was pushed there and is back at its start now, or in a jump)
// shows the player where its body came down, not hanging at the saved
// height, and each crate where its body stands.
TEST_F(QuillmoorGame, TheTitleShowsAContinuedPlayerWhereItsBodyCameDown) {
  const struct {
    const char* what;
    float x, y;
  } cases[] = {
      {"standing on a crate pushed there", 8, 1.45f},
      {"in a jump", -5, 2.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContinueFrom(c.x, c.y, 0);
    Frames(30);
    ASSERT_EQ(State(), "title");
    ASSERT_NEAR(PlayerY(), 0.465, 0.02) << "the player did not come down to the ground";
    CountingSprites sprites;
    m_game->Render2D(0, 0);
    EXPECT_TRUE(sprites.DrawnAt(PlayerX(), PlayerY())) << "no sprite where the player is";
    for (int id = 101; id <= 103; ++id) {
      const std::string at = "require('qm_level').CratePosition(" + std::to_string(id) + ")";
      EXPECT_TRUE(sprites.DrawnAt(Number("(" + at + ")"), Number("select(2, " + at + ")")))
          << "no sprite where crate " << id << " is";
    }
    StopGame();
  }
}

// Up jumps from the ground and from a crate alike, wherever on the crate the
// player stands (its middle past the crate's edge, only the foot's end still
// on it), at any frame rate, and only from there: Up tapped every sixth of a
// second through one jump lifts the player once, as high as a jump at 9 units
// a second against a gravity of 20 goes (1.9 in the physics' 30 steps a
// second).
TEST_F(QuillmoorGame, UpJumpsFromTheGroundOrACrateAndNeverInTheAir) {
  // The crates are squares of 1, the player of 0.9 with a foot 0.8 wide.
  const struct {
    const char* what;
    float x, y;
  } cases[] = {
      {"on the ground", -2, 0.45f},
      {"on the first crate", 3, 1.45f},
      {"on top of the stack", 6, 2.45f},
      {"the middle just past the first crate's left edge", 2.4f, 1.45f},
      {"the foot's end on the first crate's left edge", 2.15f, 1.45f},
      {"the middle just past the first crate's right edge", 3.6f, 1.45f},
      {"the foot's end on the first crate's right edge", 3.85f, 1.45f},
      {"the foot's end on the stack's left edge", 5.15f, 2.45f},
      {"the middle just past the stack's left edge", 5.4f, 2.45f},
      {"the middle just past the stack's right edge", 6.6f, 2.45f},
      {"the foot's end on the stack's right edge", 6.85f, 2.45f},
  };
  for (const float dt : kFrameSteps)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(int(std::lround(1 / dt))) + " frames a second");
      ContinueFrom(c.x, c.y, 0);
      Play();
      Frames(int(0.5f / dt), dt);  // comes to rest
      const double y0 = PlayerY();
      ASSERT_NEAR(y0, c.y, 0.05) << "the player does not stand where it was put";
      const double top = HighestWithUpTapped(0.85f, dt, std::max(2, int(std::lround(1 / (6 * dt)))));
      EXPECT_GT(top, y0 + 1.5) << "Up did not lift the player";
      EXPECT_LT(top, y0 + 2.2) << "Up in the air lifted the player again";
      StopGame();
    }
}

// Up tapped every other frame from the ground against a crate's side lifts
// the player once: passing the crate's top, rising or falling (beside the
// stack a jump turns about level with its top), the player has nothing under
// it. Whatever the frame rate, taps that close fall while the body passes
// the top.
TEST_F(QuillmoorGame, UpBesideACratesSideJumpsOnlyFromTheGround) {
  const struct {
    const char* what;
    float x, crateX;
  } cases[] = {
      {"against the first crate's left side", 2.04f, 3},
      {"against the first crate's right side", 3.96f, 3},
      {"against the stack's left side", 5.04f, 6},
      {"against the stack's right side", 6.96f, 6},
  };
  for (const float dt : kFrameSteps)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(int(std::lround(1 / dt))) + " frames a second");
      ContinueFrom(c.x, 0.45f, 0);
      Play();
      Frames(int(0.5f / dt), dt);  // comes to rest
      const double y0 = PlayerY();
      ASSERT_NEAR(y0, 0.465, 0.02) << "the player is not on the ground";
      ASSERT_LT(std::fabs(std::fabs(PlayerX() - c.crateX) - 0.95), 0.03) << "the player is not against the side";
      const double top = HighestWithUpTapped(1.2f, dt, 2);
      EXPECT_GT(top, y0 + 1.5) << "Up did not lift the player";
      EXPECT_LT(top, y0 + 2.2) << "Up beside the crate lifted the player again";
      StopGame();
    }
}

// Come down with only the body's outer edge over a crate's corner (the foot,
// narrower, beside the crate), the player ends standing on the crate's top or
// on the ground beside it, never hanging from the corner in between, neither
// at once nor later, and the crate stays in place. From there Up jumps as
// from the ground, and the jump comes down as safely. A saved place cannot
// put the player there (a place among the crates' start places comes back
// beside them), so the body is let fall onto the corner from above it.
TEST_F(QuillmoorGame, ALandingOnACratesCornerEndsOnItsTopOrBesideIt) {
  // Hundredths of a unit of the body over the corner, and the height fallen.
  // The faster landings let the thin foot sink past the corner within one
  // physics step, so that the body meets the corner with its underside even
  // with the foot's end over the crate.
  const struct {
    int over;
    float drop;
  } landings[] = {{1, 0.3f}, {2, 0.3f}, {3, 0.3f}, {4, 0.3f}, {6, 0.3f}, {10, 0.9f}, {15, 0.9f}};
  for (const float dt : kFrameSteps)
    for (const CrateCorner& c : kCrateCorners)
      for (const auto& l : landings) {
        SCOPED_TRACE(std::string(c.what) + " under the outer " + std::to_string(l.over) + " hundredths from " +
                     std::to_string(l.drop) + " above, " + std::to_string(int(std::lround(1 / dt))) +
                     " frames a second");
        ContinueFrom(-2, 0.45f, 0);
        Play();
        const double crateX = CrateX(c.id), crateY = CrateY(c.id);
        PlaceBody(c.crateX + c.side * (0.95f - l.over / 100.0f), c.top + 0.45f + l.drop);
        ASSERT_NO_FATAL_FAILURE(FramesNeverHanging(1.5f, dt));
        // A landing at speed on a crate's edge shoves it a little; off the
        // stack, the top crate would fall a whole crate's height.
        EXPECT_LT(std::fabs(CrateX(c.id) - crateX), 0.25) << "the landing knocked the crate away";
        EXPECT_NEAR(CrateY(c.id), crateY, 0.05) << "the landing knocked the crate off";

        const double y0 = PlayerY();
        const double top = HighestWithUpTapped(0.5f, dt);
        EXPECT_GT(top, y0 + 1.5) << "Up did not lift the player";
        EXPECT_LT(top, y0 + 2.2) << "Up lifted the player higher than a jump";
        ASSERT_NO_FATAL_FAILURE(FramesNeverHanging(1.5f, dt));
        StopGame();
      }
}

// Walking off a crate's top and stopping at its edge, the player ends on the
// top or beside the crate, never hanging from the corner. The body moves a
// physics step's 0.13 at a time, so starts a fiftieth of a unit apart stop it
// at every place over the edge.
TEST_F(QuillmoorGame, StoppingAtACratesEdgeEndsOnItsTopOrBesideIt) {
  for (const float dt : kFrameSteps)
    for (const CrateCorner& c : kCrateCorners)
      for (int phase = 0; phase < 7; ++phase) {
        SCOPED_TRACE(std::string(c.what) + ", start " + std::to_string(phase) + ", " +
                     std::to_string(int(std::lround(1 / dt))) + " frames a second");
        ContinueFrom(c.crateX + c.side * 0.02f * phase, c.top + 0.45f, 0);
        Play();
        Frames(int(0.3f / dt), dt);  // comes to rest
        ASSERT_GT(PlayerY(), c.top) << "the player is not on the crate";
        const uint32_t away = c.side < 0 ? kScanLeft : kScanRight;
        dinput::InjectKey(away, true);
        // Until the foot, with the skin the physics keeps, has left the top.
        for (int f = 0; f < int(1 / dt) && (BodyX() - c.crateX) * c.side < 0.92; ++f) Frames(1, dt);
        dinput::InjectKey(away, false);
        ASSERT_NO_FATAL_FAILURE(FramesNeverHanging(1.5f, dt));
        StopGame();
      }
}

// The body let down onto a crate's corner with only its outer edge over it
// (the foot beside the crate and lower than the top), Up pressed as it comes
// down jumps, and moving toward the crate steps up onto its top and leaves
// the crate where it stands.
TEST_F(QuillmoorGame, FromACratesCornerThePlayerJumpsAndStepsUp) {
  for (const float dt : kFrameSteps)
    for (const CrateCorner& c : kCrateCorners)
      for (const int over : {2, 4})  // hundredths of a unit
        for (const bool step : {false, true}) {
          SCOPED_TRACE(std::string(c.what) + " under the outer 0.0" + std::to_string(over) + ", " +
                       std::to_string(int(std::lround(1 / dt))) + " frames a second, " +
                       (step ? "stepping" : "jumping"));
          ContinueFrom(-2, 0.45f, 0);
          Play();
          const double crateX = CrateX(c.id);
          // The underside just above the top, the foot below it.
          PlaceBody(c.crateX + c.side * (0.95f - over / 100.0f), c.top + 0.43f);
          const double y0 = PlayerY();
          if (!step) {
            EXPECT_GT(HighestWithUpTapped(0.5f, dt), y0 + 1.5) << "Up did not lift the player";
          } else {
            // Toward the crate until the player's middle is over it.
            const uint32_t toward = c.side < 0 ? kScanRight : kScanLeft;
            dinput::InjectKey(toward, true);
            for (int f = 0; f < int(0.5f / dt) && (PlayerX() - c.crateX) * c.side > 0.3; ++f) Frames(1, dt);
            dinput::InjectKey(toward, false);
            ASSERT_NO_FATAL_FAILURE(FramesNeverHanging(0.3f, dt));
            EXPECT_GT(PlayerY(), c.top) << "the player is not on the crate's top";
            EXPECT_NEAR(CrateX(c.id), crateX, 0.1) << "the crate was pushed along";
          }
          StopGame();
        }
}

// A jump into either wall with the direction held all along: the wall does
// not hold the player up, which is back on the ground in the time a jump
// takes to rise and fall (0.9 s), not hanging at the wall until the key goes.
TEST_F(QuillmoorGame, AJumpIntoAWallWithTheDirectionHeldFallsBack) {
  const struct {
    const char* what;
    float x;
    uint32_t toward;
    float wall;
  } cases[] = {
      {"the left wall", -17, kScanLeft, -19},
      {"the right wall", 17, kScanRight, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContinueFrom(c.x, 0.45f, 0);
    Play();
    dinput::InjectKey(c.toward, true);
    Frames(40);
    ASSERT_NEAR(PlayerX(), c.wall - std::copysign(0.45, c.wall), 0.05) << "the player did not reach the wall";
    dinput::InjectKey(kScanUp, true);
    Frames(2);
    dinput::InjectKey(kScanUp, false);
    double top = 0;
    int landed = -1;
    for (int f = 2; f < 180 && landed < 0; ++f) {
      Frames(1);
      top = std::max(top, PlayerY());
      if (top > 1.5 && PlayerY() < 0.5) landed = f;
    }
    dinput::InjectKey(c.toward, false);
    EXPECT_GT(top, 1.5) << "the player did not jump";
    EXPECT_GE(landed, 0) << "the player still hung on the wall after 3 s, at " << PlayerY();
    EXPECT_LE(landed, 66) << "the wall held the player up";
    StopGame();
  }
}

// A saved place whose square reaches into a wall or the ground (within the
// level, so no damage to tell of) comes back just clear of it, where play
// goes on without the physics throwing the player out.
TEST_F(QuillmoorGame, ASavedPlaceInAWallOrTheGroundComesBackBesideIt) {
  constexpr double kHalf = 0.45, kLeft = -19, kRight = 19;
  const struct {
    const char* what;
    float x, y;
  } cases[] = {
      {"against the left wall's face", -18.9f, 0.45f},
      {"on the right wall's face", 19, 0.45f},
      {"sunk into the ground", 0, 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContinueFrom(c.x, c.y, 2);
    EXPECT_EQ(Eval("Quillmoor.game.notice"), "nil");
    EXPECT_GE(PlayerX(), kLeft + kHalf - 1e-4);
    EXPECT_LE(PlayerX(), kRight - kHalf + 1e-4);
    EXPECT_GE(PlayerY(), kHalf - 1e-4);
    EXPECT_LT(std::fabs(PlayerX() - c.x), 0.5) << "the player came back far from its place";
    Play();
    Frames(30);
    EXPECT_LT(std::fabs(PlayerY() - kHalf), 0.05) << "the player did not come to rest on the ground";
    EXPECT_EQ(Eval("Quillmoor.game.hits"), "2");
    StopGame();
  }
}

// The hit count is kept in 16 bits: a count the field cannot hold is not
// saved (never wrapped to a small one): the player is told the game could
// not be saved, and the save on the disk stays as it was.
TEST_F(QuillmoorGame, HitsTheSaveCannotHoldAreNotSavedAsAnotherNumber) {
  StartGame();
  Play();
  Tap(kScanS);
  const fs::path file = m_home / "Saved Games/Tessaryn Developments/Quillmoor/Quillmoor/Quillmoor";
  ASSERT_TRUE(fs::exists(file));
  const auto written = fs::last_write_time(file);
  const std::string before = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  ASSERT_EQ(Eval("(function() Quillmoor.game.hits = 65536 return true end)()"), "true");
  Tap(kScanS);
  EXPECT_EQ(Eval("Quillmoor.game.notice"), "SaveFailedText");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before);
  EXPECT_EQ(fs::last_write_time(file), written);
  ASSERT_EQ(Eval("(function() Quillmoor.game.hits = 65535 return true end)()"), "true");
  Tap(kScanS);
  EXPECT_EQ(Eval("Quillmoor.game.notice"), "SavedText");
}

TEST_F(QuillmoorGame, WithoutASaveThePlayerStartsAtTheStart) {
  StartGame();
  EXPECT_EQ(PlayerX(), Number("require('qm_player').kStartX"));
}

// A pack without the 3D level's content (no walker, no level overlay): 3 at
// the title leaves the title up over the 2D level, loaded again, with a
// message at the top naming the level's missing file; Enter still starts
// the play.
TEST_F(QuillmoorGame, WithoutThe3DContentThreeAtTheTitleKeepsTheTitle) {
  StartGame();
  EXPECT_EQ(QuadsNear(0.9f, DrawGui()), 0u);
  Tap(kScan3);
  EXPECT_EQ(State(), "title");
  EXPECT_EQ(Eval("Quillmoor.meadow.state"), "none");
  EXPECT_EQ(Eval("require('q3_player').Exists(1)"), "false");
  EXPECT_EQ(Eval("Quillmoor.game.missing"), (m_home / "work/_Win32/production/levels/q02_m/q02_meadow.ovl").string());
  EXPECT_EQ(GetCurrentLevel()->Name().CStr(), std::string("Q01_Meadow")) << "the 2D level, not an empty 3D one";
  EXPECT_GT(QuadsNear(0.9f, DrawGui()), 60u) << "the message and the file's name";
  EXPECT_EQ(PlayerX(), Number("require('qm_player').kStartX"));
  Play();
  Hold(kScanRight, 30);
  EXPECT_GT(PlayerX(), Number("require('qm_player').kStartX") + 1.0) << "the 2D level plays";
}

// The message at the top of the title: its heading, then the file's name,
// which breaks into lines where it is wider than the screen, at a space or (a
// long folder name) anywhere, so it is compared without spaces.
static void ExpectTitleMessage(const std::vector<std::string>& lines, const char* heading, std::string file) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], heading);
  std::string shown;
  for (size_t i = 1; i < lines.size(); ++i) shown += lines[i];
  const auto withoutSpaces = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  };
  EXPECT_EQ(withoutSpaces(shown), withoutSpaces(file));
}

// The message at the top of the title names the 3D level's file and says
// whether it is missing (not there) or damaged (there, but its level cannot be
// read: here the 2D level's file under the 3D level's name, its header
// damaged). 3 again after the file came or went says it afresh.
TEST_F(QuillmoorGame, TheTitleSaysWhetherThe3DLevelsFileIsMissingOrDamaged) {
  const fs::path level = m_home / "work/_Win32/production/levels/q02_m/q02_meadow.ovl";
  struct Step {
    const char* what;
    bool there;
    const char* heading;
    std::string file;
  } steps[] = {
      {"missing", false, "The meadow in 3D cannot load. Missing:", level.string()},
      {"damaged", true, "The meadow in 3D cannot load. Damaged:", level.string() + " (its level cannot be read)"},
      {"missing again", false, "The meadow in 3D cannot load. Missing:", level.string()},
  };
  StartGame();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove(level);
    if (step.there) {
      fs::create_directories(level.parent_path());
      fs::copy_file(m_home / "work/_Win32/production/levels/q01_m/q01_meadow.ovl", level);
      ASSERT_TRUE(DamageOverlayHeader(level));
    }
    Tap(kScan3);
    ASSERT_EQ(State(), "title");
    EXPECT_EQ(Eval("Quillmoor.game.damaged"), step.there ? "true" : "false");
    ExpectTitleMessage(TextLinesAbove(0.8f), step.heading, step.file);
  }
}

// The same for the 2D level, which loads with the title: without its file,
// or with the file's header damaged, the title names it in the same words,
// shows nothing of the level, and Enter starts nothing.
TEST_F(QuillmoorGame, TheTitleSaysWhetherThe2DLevelsFileIsMissingOrDamaged) {
  const fs::path level = m_home / "work/_Win32/production/levels/q01_m/q01_meadow.ovl";
  const fs::path kept = m_home / "q01_meadow.ovl";
  ASSERT_TRUE(fs::copy_file(level, kept));
  const struct {
    const char* what;
    bool there;
    const char* heading;
    std::string file;
  } steps[] = {
      {"missing", false, "The meadow in 2D cannot load. Missing:", level.string()},
      {"damaged", true, "The meadow in 2D cannot load. Damaged:", level.string() + " (its level cannot be read)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    fs::remove(level);
    if (step.there) {
      fs::copy_file(kept, level);
      ASSERT_TRUE(DamageOverlayHeader(level));
    }
    StartGame();
    ASSERT_EQ(State(), "title");
    ExpectTitleMessage(TextLinesAbove(0.8f), step.heading, step.file);
    CountingSprites sprites;
    m_game->Render2D(0, 0);
    EXPECT_EQ(sprites.count, 0) << "nothing of the level is drawn";
    Tap(ControllerFixture::kScanEnter);
    EXPECT_EQ(State(), "title") << "Enter started a level that is not there";
    StopGame();
  }
}

// A finaliser that unloads the level and loads it again (a hostile script
// in the title's start): the level it loaded stands once the collection is
// over. Its bodies answer, the old level's bodies and sprites are gone, and
// the title and the play go on in it.
TEST_F(QuillmoorGame, ALevelLoadedAgainInsideAFinaliserOutlivesTheCollection) {
  RepackWithBeginLines(
      "  local saved = orientation.__gc\n"
      "  orientation.__gc = function() reloads = (reloads or 0) + 1 pcall(Unload2D) pcall(Load2D) end\n"
      "  orientation.new()\n"
      "  for _ = 1, 4 do pcall(collectgarbage) end\n"
      "  orientation.__gc = saved\n");
  StartGame();
  ASSERT_EQ(State(), "title");
  ASSERT_NE(Eval("reloads"), "nil") << "the finaliser ran";
  ASSERT_EQ(Eval("type((require('qm_player').Position()))"), "number") << "the player's body is alive";
  for (int id = 101; id <= 103; ++id)
    ASSERT_EQ(Eval("type((require('qm_level').CratePosition(" + std::to_string(id) + ")))"), "number")
        << "crate " << id << "'s body is alive";
  ASSERT_NE(GetCurrentLevel(), nullptr);
  EXPECT_EQ(GetCurrentLevel()->World()->GetBodyCount(), 4) << "the player and the crates, once";
  CountingSprites sprites;
  m_game->Render2D(0, 0);
  EXPECT_EQ(sprites.count, 23) << "19 ground tiles, 3 crates and the player, once";

  Frames(30);
  ASSERT_EQ(State(), "title");
  Play();
  const double x = PlayerX();
  Hold(kScanRight, 30);
  EXPECT_GT(PlayerX(), x + 1.0) << "the player runs in the level loaded again";
}

// A pad beside the keyboard: its buttons on the pad's built-in map (cross is
// button 1, start button 9, both 0-based) and its left stick.
// A pack whose sound bank lost the collision sound: the hit still counts and
// the game goes on; the sound asked for is simply not there.
class QuillmoorGameWithoutBump : public QuillmoorGame {
 protected:
  QuillmoorGameWithoutBump() { m_withBump = false; }
};

TEST_F(QuillmoorGameWithoutBump, AMissingSoundLeavesTheHitAndTheGameAlone) {
  StartGame();
  Play();
  Hold(kScanRight, 120);
  EXPECT_EQ(Eval("Quillmoor.game.hits"), "1");
  EXPECT_EQ(Eval("Quillmoor.game.state"), "play");
  EXPECT_EQ(Eval("require('qm_fx').lastBump ~= nil"), "true") << "the sound was asked for";
  EXPECT_EQ(Eval("require('qm_fx').lastBump:IsValid()"), "false") << "and nothing plays";
  Hold(kScanRight, 10);
  EXPECT_EQ(Eval("Quillmoor.game.state"), "play") << "the game keeps running";
}

class QuillmoorGameWithPad : public QuillmoorGame {
 protected:
  QuillmoorGameWithPad() { m_withPad = true; }
  void Button(uint32_t button) {
    JoyButton(m_pad, button, true);
    Frames(2);
    JoyButton(m_pad, button, false);
    Frames(1);
  }
};

TEST_F(QuillmoorGameWithPad, PadAStartsTheStickMovesAndStartPauses) {
  StartGame();
  Button(1);
  ASSERT_EQ(State(), "play");
  const double x = PlayerX();
  StickX(m_pad, 1.0f);
  Frames(60);
  StickX(m_pad, 0.0f);
  Frames(1);
  EXPECT_GT(PlayerX(), x + 2.0);
  StickX(m_pad, -1.0f);
  Frames(30);
  StickX(m_pad, 0.0f);
  Frames(1);
  EXPECT_LT(PlayerX(), x + 2.0) << "and back left";
  Button(9);
  EXPECT_EQ(State(), "paused");
  Button(9);
  EXPECT_EQ(State(), "play");
}

// Paused while running right, Right let go during the pause, then resumed
// with no key held: from the last frame drawn while paused through the frames
// after the resume the player is drawn at one place, the place its body
// stands (while the world runs, its drawn place is smoothed up to a physics
// step behind the body). Every way of pausing, at frame rates from 60 a
// second to the 20 the longest frame step allows.
TEST_F(QuillmoorGameWithPad, AfterAResumeThePlayerIsDrawnWhereThePauseShowedIt) {
  enum Way { kKeyP, kEscape, kPadStart, kFocusLost };
  const struct {
    const char* what;
    Way way;
    float dt;
  } cases[] = {
      {"P at 60 frames a second", kKeyP, 1.0f / 60}, {"P at 50", kKeyP, 1.0f / 50},
      {"P at 20", kKeyP, 1.0f / 20},                 {"Escape at 44", kEscape, 1.0f / 44},
      {"pad Start at 50", kPadStart, 1.0f / 50},     {"the focus lost at 50", kFocusLost, 1.0f / 50},
      {"the focus lost at 20", kFocusLost, 1.0f / 20},
  };
  // The way down or up; the focus goes or comes back.
  const auto press = [&](Way way, bool down) {
    if (way == kPadStart) {
      JoyButton(m_pad, 9, down);
    } else if (way == kFocusLost) {
      wnd::PostMessage(GetAppWindow(), down ? wnd::WM_KILLFOCUS : wnd::WM_SETFOCUS, 0, 0);
      PumpMessages();
    } else {
      dinput::InjectKey(way == kKeyP ? kScanP : ControllerFixture::kScanEscape, down);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartGame();
    Play();
    dinput::InjectKey(kScanRight, true);
    Frames(int(0.6f / c.dt), c.dt);
    const double before = DrawnPlayerX();
    Frames(1, c.dt);
    ASSERT_GT(DrawnPlayerX(), before + 0.01) << "the player is not drawn running";
    press(c.way, true);
    Frames(2, c.dt);
    ASSERT_EQ(State(), "paused");
    dinput::InjectKey(kScanRight, false);
    press(c.way, false);
    Frames(4, c.dt);
    const double paused = DrawnPlayerX();
    EXPECT_GT(paused, Number("require('qm_player').kStartX") + 1.0) << "the player did not run right";
    const Way resume = c.way == kFocusLost ? kKeyP : c.way;
    double moved = 0;
    int when = -1;
    for (int f = 0; f < 8; ++f) {
      if (f == 0 || f == 2) press(resume, f == 0);
      Frames(1, c.dt);
      if (std::fabs(DrawnPlayerX() - paused) > moved) moved = std::fabs(DrawnPlayerX() - paused), when = f;
    }
    EXPECT_EQ(State(), "play");
    EXPECT_LE(moved, 0.002) << "drawn moved on, the most in frame " << when << " of the resume";
    StopGame();
  }
}

using QuillmoorGameDeathTest = QuillmoorGame;

TEST_F(QuillmoorGameDeathTest, AScriptErrorEndsTheGameWithTheScriptReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string broken = ReadScript("qm_level");
  const std::string load = "function level.Load()\n";
  broken.insert(broken.find(load) + load.size(), "  error(\"the level broke\")\n");
  Repack("qm_level", broken);
  EXPECT_EXIT(StartGame(), ::testing::ExitedWithCode(kReportFatalExitCode),
              "Lua fatal error: .*qm_level.lua:[0-9]+: the level broke");
}

// A script that unloads the level under the title (here in the title's
// start, after the level loaded) leaves bodies that answer nothing: the
// title loads the level again rather than read them, and the game goes on.
// A run that ends the game fails the exit code and shows its report.
TEST_F(QuillmoorGameDeathTest, TheTitleLoadsAgainALevelWhoseBodiesAreGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RepackWithBeginLines("  VelmarshLib.Destroy()\n");
  const auto runTheTitle = [this] {
    StartGame();
    Frames(30);
    const std::string state = State(), player = Eval("type((require('qm_player').Position()))");
    CountingSprites sprites;
    m_game->Render2D(0, 0);
    std::fprintf(stderr, "state %s, player's position %s, %d sprites\n", state.c_str(), player.c_str(), sprites.count);
    std::fflush(nullptr);
    std::_Exit(state == "title" && player == "number" && sprites.count == 23 ? 0 : 1);
  };
  EXPECT_EXIT(runTheTitle(), ::testing::ExitedWithCode(0), "");
}

// A script that asks for a level while the game closes: its shutdown phase
// loads the level once more and leaves a finaliser, called by the collection
// the old level's destructor runs, that makes a new shared world and a level
// in it; a last finaliser makes a body when the scripts close. The level
// asked for is refused, so none stands in the world the tear-down deletes
// next and the last body finds no level (the sanitizer build catches any use
// of a deleted world). It runs in a process of its own, which such a use may
// crash.
TEST_F(QuillmoorGameDeathTest, ALevelAskedForWhileTheGameClosesIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Repack("_quillmoorModule", ReadScript("_quillmoorModule") + R"lua(
local phase = Quillmoor.GameShutdown
Quillmoor.GameShutdown = function(...)
  phase(...)
  pcall(Load2D)
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    pcall(VelmarshLib.InitSharedPhyWorld)
    CreatedAtClose = {pcall(VelmarshLib.Create, level.kName, "", 1)}
  end
end
KeptAtClose = newproxy(true)
getmetatable(KeptAtClose).__gc = function() local b = physics.CreateBody(false) if b then b:MakeCircle(1) end end
)lua");
  const auto closeTheGame = [this] {
    StartGame();
    Frames(30);
    const std::string state = State();
    m_game->Shutdown();
    m_game.reset();
    const bool noLevel = GetCurrentLevel() == nullptr && GetSharedPhysicsWorld() == nullptr;
    const std::string created = Eval("CreatedAtClose and CreatedAtClose[1] and CreatedAtClose[2]");
    m_environment.reset();
    std::fprintf(stderr, "state %s, the level asked for at the close made: %s, a level or world left: %s\n",
                 state.c_str(), created.c_str(), noLevel ? "no" : "yes");
    std::fflush(nullptr);
    std::_Exit(state == "title" && created == "false" && noLevel ? 0 : 1);
  };
  EXPECT_EXIT(closeTheGame(), ::testing::ExitedWithCode(0), "");
}
