#include "tests/Code/lualib/sound_script_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "platform/dsound/dsTest.h"
#include "tests/support/WaveBackend.h"

namespace fs = std::filesystem;

// OpenAL Soft reads its configuration once a process: one folder serves every test.
void SoundScriptTest::SetUpTestSuite() {
  s_mixDir = fs::temp_directory_path() / ("soundscript_" + std::to_string(getpid()));
  UseOpenAlWaveBackend(s_mixDir);
}

void SoundScriptTest::TearDownTestSuite() {
  std::error_code ignored;
  fs::remove_all(s_mixDir, ignored);
}

// The working folder comes first: the file system takes its current folder
// when the script world starts it.
void SoundScriptTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  m_dir = s_mixDir / (std::string("work_") + info->name());
  fs::create_directories(m_dir / "_Win32");
  m_previous = fs::current_path();
  fs::current_path(m_dir);
  ScriptTest::SetUp();
  dsTestReset();
  Audio_TestReset();
  Audio_TestSetFocus(1);
  ASSERT_TRUE(Audio_InternalInitialise().success);
  QKAudioTypeInit();
  SoundEffectDescTypeInit();
  overlays = std::make_unique<OverlayManager>();
  options.m_sfxVolume = 1.0f;
  options.m_musicVolume = 1.0f;
  g_gameOptions = &options;
  pool = std::make_unique<SoundPool>();
  player = std::make_unique<MusicPlayer>();
}

// Without a script environment the sub-game's modules report that they cannot load; nothing else is lost.
void SoundScriptTest::StartSubgame() {
  game = std::make_unique<LuaSubgame>(nullptr, [] { return static_cast<GameWorld*>(nullptr); });
}

void SoundScriptTest::TearDown() {
  // Scripts go first: collecting a looping Sound stops its channel.
  ScriptTest::TearDown();
  game.reset();
  player.reset();
  pool.reset();
  g_gameOptions = nullptr;
  AudioVoice::AdvanceAll(0);  // the released voices go
  overlays.reset();
  SoundEffectDescTypeShutdown();
  QKAudioTypeShutdown();
  Audio_TestSetFocus(-1);
  Audio_TestReset();
  dsTestReset();
  fs::current_path(m_previous);
  std::error_code ignored;
  fs::remove_all(m_dir, ignored);
}

overlaywriter::Sound SoundScriptTest::Tone(const std::string& name, float seconds, bool looping, uint32_t rate) {
  overlaywriter::Sound s{name};
  s.rate = rate;
  s.frames = uint32_t(seconds * 44100);
  s.flags = looping ? 1 : 0;
  for (uint32_t i = 0; i < s.frames; ++i) {
    const int16_t v = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
    s.pcm.push_back(uint8_t(v & 0xFF));
    s.pcm.push_back(uint8_t((v >> 8) & 0xFF));
  }
  return s;
}

overlaywriter::SoundEffect SoundScriptTest::Effect(const std::string& name, int32_t index) {
  overlaywriter::SoundEffect e{name};
  e.minDistance = 2;
  e.maxDistance = 20;
  e.variants = {{index, 1, 1, 1, 1}};
  return e;
}

void SoundScriptTest::LoadSounds(const std::vector<overlaywriter::Sound>& sounds,
                                 const std::vector<overlaywriter::SoundEffect>& effects) {
  std::string error;
  ASSERT_TRUE(Write(overlaywriter::SoundOverlay(sounds, effects), "_Win32/sounds", &error)) << error;
  ASSERT_TRUE(overlays->SetOverlaySlot(0, "sounds"));
}

void SoundScriptTest::Frame(float dt) {
  pool->UpdateListener(dt);
  player->Update(dt);
  Audio_Update(dt);
  std::this_thread::sleep_for(std::chrono::milliseconds(int(dt * 1000)));
}
