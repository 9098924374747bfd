// The real program, run headless (SDL's dummy video driver, the software
// device) for three frames: it starts every module in order, runs the frames,
// stops everything in reverse order and exits 0; in the sanitizer build the
// run must also leave no leak or memory error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/osFileLock.h"
#include "tests/support/TempHome.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Start-up, by the application's numbered steps (the game manager's own
// making nested in step 13).
const std::vector<std::string> kStartup = {
    "QuendrickApp::SetProcessFlags",                      // 1
    "fApplication::Initialise",                           // 2
    "fApplication::ApplyDisplaySettings",                 // 3
    "QuendrickApp::ReadRegistrySettings",                 // 4
    "QuendrickApp::StartupBlank",                         // 5
    "Audio_InternalInitialise",                           // 6
    "AppIdentity::Init",                                  // 7
    "fResInitialise", "InputSystemStartup",               // 8
    "frModelInit", "RegisterTextureType", "RegisterLandscapeType", "RegisterFontType",  // 9
    "QuendrickAnimHandlerSet::QuendrickAnimHandlerSet", "frAnimInit", "RegisterHitcheck2DType",
    "InitParticleVertexDecl", "InitParticleIndexBuffer", "RegisterTextType", "frLuaInitialise",
    "TextureRegionType::Start", "FontAuthoredType::Start", "RegisterSpriteType", "QKAudioTypeInit",
    "SoundEffectDescTypeInit", "RegisterIrradianceVolumeType",
    "SaveSystemInit",                                     // 10
    "HttpSystemCreate",                                   // 11
    "QuendrickApp::HoldBackBuffer",                       // 12
    "GameManager::GameManager",                           // 13
    "ControllerManager::ControllerManager", "SoundPool::SoundPool", "MusicPlayer::MusicPlayer",
    "SaveGameBlock::SaveGameBlock", "GameOptions::GameOptions", "GameOptions::Load", "ScriptKeyTable::Create",
    "OverlayManager::OverlayManager", "FadeRenderer::FadeRenderer", "ScreenFader::ScreenFader",
    "FadeRequest::FadeRequest", "GameLuaEnvironment::GameLuaEnvironment", "AppState::AppState", "Screen::Create",
    "ControllerManager::CreateMousePointer",
    "SelectRegion", "SetupLanguageTable", "SelectLanguage",  // 14
    "frAnimBlockCacheCreate", "frAnimBlockCache::Init",   // 15
    "QuendrickApp::SetupRendering",                       // 16
    "TrailSystemInitialise",                              // 17
    "BlobShadowEffect::BlobShadowEffect",                 // 18
    "QuendrickApp::CreateSunLights",                      // 19
    "ShowAppCursor",                                      // 20
    "fHeapCore::Validate",                                // 21
    "PlatformServices::PlatformServices",                 // 22
    "GameOptions::GetGameUUID",                           // 23
    "HttpSystem::CreateConnection",                       // 24
    "TouchRequest",                                       // 25
};

const std::vector<std::string> kShutdown = {
    "PlatformServices::~PlatformServices",                // 1
    "fHeapCore::Validate",                                // 2
    "UnloadOverlaySlot",                                  // 3
    "GameManager::~GameManager",                          // 4
    "Screen::Destroy", "AppState::~AppState", "GameLuaEnvironment::~GameLuaEnvironment",
    "ScreenFader::~ScreenFader", "FadeRenderer::~FadeRenderer", "FadeRequest::~FadeRequest",
    "OverlayManager::~OverlayManager", "ScriptKeyTable::Destroy", "GameOptions::~GameOptions",
    "SaveGameBlock::~SaveGameBlock", "MusicPlayer::~MusicPlayer", "SoundPool::~SoundPool",
    "ControllerManager::~ControllerManager",
    "BlobShadowEffect::~BlobShadowEffect",                // 5
    "TrailSystemShutdown",                                // 6
    "QuendrickApp::ReleaseRendering",                     // 7
    "QuendrickApp::ReleaseBackBuffer",                    // 8
    "HttpSystemDestroy",                                  // 9
    "SaveSystemShutdown",                                 // 10
    "UnregisterIrradianceVolumeType", "frAnimBlockCacheDestroy", "SoundEffectDescTypeShutdown",
    "QKAudioTypeShutdown",                                // 11
    "GameGUI::~GameGUI",                                  // 12
    "UnregisterSpriteType", "FontAuthoredType::Stop", "TextureRegionType::Stop", "ShutdownParticleIndexBuffer",
    "ShutdownParticleVertexDecl", "ReleaseParticleDescriptionCache",  // 13
    "frLuaShutdown", "UnregisterTextType",                // 14
    "UnregisterHitcheck2DType", "UnregisterFontType", "frAnimShutdown", "UnregisterFragmentMaterialType",
    "UnregisterLandscapeType", "frModelShutdown", "UnregisterTextureType",  // 15
    "InputSystemShutdown", "fResShutdown",                // 16
    "AppIdentity::Shutdown",                              // 17
    "QuendrickAnimHandlerSet::~QuendrickAnimHandlerSet",  // 18
    "fApplication::Shutdown",                             // 19
};

// The first line names the device: the variable wins over "GraphicsDevice" in
// options.txt; OpenGL, where asked, draws where a context can be made and
// says why not where none can.
TEST(QuendrickProgram, TheDeviceIsTheOneTheVariableOrTheOptionsFileNames) {
  struct Case {
    const char* variable;
    const char* setting;
    bool openGL;
  } const cases[] = {{nullptr, "software", false}, {nullptr, "opengl", true}, {"software", "opengl", false},
                     {"opengl", "software", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(none)") + " / " + c.setting);
    TempHome home;
    fs::path work = home.MakeFolder("work");
    std::ofstream(work / "config.xml") << "<config><display width=\"64\" height=\"48\"/></config>";
    std::ofstream(work / "options.txt") << "GraphicsDevice: " << c.setting << "\n";
    const std::string variable = c.variable ? std::string("QUENDRICK_D3D9_DEVICE=") + c.variable + " " : "";
    const std::string command = "cd '" + work.string() +
                                "' && env -u QUENDRICK_D3D9_DEVICE SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
                                "QUENDRICK_FRAME_LIMIT=1 " + variable + "'" KIT_PROGRAM "' 2> stderr.txt";
    const int status = std::system(command.c_str());
    const std::string errorText = ReadText(work / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status)) << errorText;
    EXPECT_EQ(WEXITSTATUS(status), 0) << errorText;
    const std::string first = errorText.substr(0, errorText.find('\n'));
    if (!c.openGL)
      EXPECT_EQ(first, "Direct3D 9 device: software");
    else
      EXPECT_TRUE(first.rfind("Direct3D 9 device: OpenGL: ", 0) == 0 ||
                  first.rfind("Direct3D 9 device: software (no OpenGL 3.3 core context: ", 0) == 0)
          << first;
  }
}

TEST(QuendrickProgram, RunsThreeFramesHeadlessAndStopsInReverseOrder) {
  TempHome home;
  fs::path work = home.MakeFolder("work");
  std::ofstream(work / "config.xml") << "<config><display width=\"320\" height=\"200\"/></config>";
  const fs::path steps = work / "steps.txt", errors = work / "stderr.txt";
  std::string command = "cd '" + work.string() +
                        "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUENDRICK_D3D9_DEVICE=software QUENDRICK_FRAME_LIMIT=3 "
                        "QUENDRICK_STEP_LOG=steps.txt '" KIT_PROGRAM "' 2> stderr.txt";
  int status = std::system(command.c_str());
  std::string errorText = ReadText(errors);
  ASSERT_TRUE(WIFEXITED(status)) << errorText;
  EXPECT_EQ(WEXITSTATUS(status), 0) << errorText;
  EXPECT_EQ(errorText.find("Sanitizer"), std::string::npos) << errorText;

  std::vector<std::string> lines = ReadLines(steps);
  // The work counts follow the shut-down: one view drawn each frame.
  std::vector<std::string> counts;
  while (!lines.empty() && lines.back().rfind("Count ", 0) == 0) {
    counts.insert(counts.begin(), lines.back());
    lines.pop_back();
  }
  EXPECT_EQ(counts, std::vector<std::string>{"Count ViewsDrawn 3"});
  // Without a content pack the game's three overlays are missing: each is
  // named in a box of its own (each box a step, taken out before the order
  // is read).
  std::vector<std::string> boxes;
  for (auto it = lines.begin(); it != lines.end();)
    if (it->rfind("MessageBox ", 0) == 0) {
      boxes.push_back(*it);
      it = lines.erase(it);
    } else {
      ++it;
    }
  ASSERT_GE(boxes.size(), 3u);
  for (const char* file : {"/_Win32/main.ovl", "/_Win32/production/gui/gui_highres.ovl", "/_Win32/main_audio.ovl"})
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [&](const std::string& b) {
                              return b.find("The game's data is incomplete: the file " + work.string() + file) !=
                                     std::string::npos;
                            }),
              1)
        << file;
  ASSERT_GE(lines.size(), kStartup.size() + kShutdown.size());
  std::vector<std::string> first(lines.begin(), lines.begin() + long(kStartup.size()));
  std::vector<std::string> last(lines.end() - long(kShutdown.size()), lines.end());
  EXPECT_EQ(first, kStartup);
  EXPECT_EQ(last, kShutdown);

  // Three frames, each the same steps; the animation end of frame runs twice in each.
  std::vector<std::string> frames(lines.begin() + long(kStartup.size()), lines.end() - long(kShutdown.size()));
  ASSERT_EQ(frames.size() % 3, 0u);
  const size_t perFrame = frames.size() / 3;
  ASSERT_GT(perFrame, 0u);
  EXPECT_EQ(frames.front(), "GameManager::Advance");
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "GameManager::Advance"), 3);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "frAnimEndFrame"), 6);
  for (size_t i = 0; i < perFrame; ++i) {
    EXPECT_EQ(frames[i], frames[perFrame + i]) << i;
    EXPECT_EQ(frames[i], frames[2 * perFrame + i]) << i;
  }
  // Nothing counts Lua calls: no call-count file is left in the game's folder.
  EXPECT_FALSE(fs::exists(work / "LuaFuncCallCount.txt"));
}

// A second game for the same user while one runs (here: the test holding the
// game's lock in the user's Saved Games folder) does not start: the player is
// told why, no frame runs and the program ends with 1. Once the lock is free
// the game starts again.
TEST(QuendrickProgram, ASecondGameForTheSameUserIsRefusedWithAMessage) {
  const char kAnotherGame[] =
      "Quillmoor is already running. Only one game can run at a time, as both would save to the same file: "
      "play on in the game that is open, or close it first.";
  TempHome home;
  fs::path work = home.MakeFolder("work");
  const fs::path saves = home.MakeFolder(".local/share/Saved Games");
  std::ofstream(work / "config.xml") << "<config><display width=\"320\" height=\"200\"/></config>";
  int held = -1;
  ASSERT_EQ(os::TryLockFile((saves / "Quendrick.lock").c_str(), &held), os::FileLockResult::kTaken);
  const std::string command = "cd '" + work.string() +
                              "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUENDRICK_D3D9_DEVICE=software "
                              "QUENDRICK_FRAME_LIMIT=3 QUENDRICK_STEP_LOG=steps.txt '" KIT_PROGRAM "' 2> stderr.txt";
  int status = std::system(command.c_str());
  const std::string errorText = ReadText(work / "stderr.txt");
  ASSERT_TRUE(WIFEXITED(status)) << errorText;
  EXPECT_EQ(WEXITSTATUS(status), 1) << errorText;
  EXPECT_NE(errorText.find(kAnotherGame), std::string::npos) << errorText;
  std::vector<std::string> lines = ReadLines(work / "steps.txt");
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("MessageBox Quillmoor: ") + kAnotherGame), lines.end())
      << "the player is not told";
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "GameManager::Advance"), lines.end()) << "a frame ran";

  os::UnlockFile(held);
  status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(work / "stderr.txt");
  lines = ReadLines(work / "steps.txt");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GameManager::Advance"), 3);
}

}  // namespace
