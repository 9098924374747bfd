// Shared by the sound pool and music player tests: a working folder with an
// overlay of 1 kHz tones and effect descriptions loaded into slot 0, and a
// real audio device on OpenAL Soft's wave backend (the mix goes to
// mix.wav there), so voices play for their real length without a sound card.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Code/Game/GameOptions.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Winbox/Audio.h"
#include "Code/Winbox/AudioVoice.h"
#include "Code/Winbox/SoundBank.h"
#include "overlay_fixture.h"
#include "platform/dsound/dsTest.h"
#include "tests/support/Await.h"
#include "tests/support/WaveBackend.h"
#include "tools/overlaywriter/SoundOverlay.h"

// A mono tone (1 kHz unless told) at 44100 Hz of the given length.
inline overlaywriter::Sound ToneSound(const std::string& name, float seconds, bool looping, double hertz = 1000.0) {
  overlaywriter::Sound s{name};
  s.frames = uint32_t(seconds * 44100);
  s.flags = looping ? 1 : 0;
  for (uint32_t i = 0; i < s.frames; ++i) {
    const int16_t v = int16_t(12000 * std::sin(2 * M_PI * hertz * i / 44100));
    s.pcm.push_back(uint8_t(v & 0xFF));
    s.pcm.push_back(uint8_t((v >> 8) & 0xFF));
  }
  return s;
}

class AudioGameTest : public ::testing::Test {
 protected:
  // OpenAL Soft reads its configuration once a process: one folder serves every test.
  static void SetUpTestSuite() {
    s_mixDir = std::filesystem::temp_directory_path() / ("gameaudio_" + std::to_string(getpid()));
    UseOpenAlWaveBackend(s_mixDir);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(s_mixDir, ignored);
  }
  static std::filesystem::path MixFile() { return s_mixDir / "mix.wav"; }

  void SetUp() override {
    dsTestReset();
    Audio_TestReset();
    Audio_TestSetFocus(1);
    ASSERT_TRUE(Audio_InternalInitialise().success);
    QKAudioTypeInit();
    SoundEffectDescTypeInit();
    overlays = new OverlayManager;
    g_gameOptions = &options;
    options.m_sfxVolume = 1.0f;
    options.m_musicVolume = 1.0f;
  }
  void TearDown() override {
    g_gameOptions = nullptr;
    AudioVoice::AdvanceAll(0);  // the released voices go
    delete overlays;
    SoundEffectDescTypeShutdown();
    QKAudioTypeShutdown();
    Audio_TestSetFocus(-1);
    Audio_TestReset();
    dsTestReset();
  }
  void Load(const std::vector<overlaywriter::Sound>& sounds, const std::vector<overlaywriter::SoundEffect>& effects) {
    std::string error;
    std::filesystem::create_directories(work.Path() / "_Win32");
    ASSERT_TRUE(Write(overlaywriter::SoundOverlay(sounds, effects), "_Win32/sounds", &error)) << error;
    ASSERT_TRUE(overlays->SetOverlaySlot(0, "sounds"));
  }
  // A 2D description of one variant of sound 0 at a fixed volume.
  static overlaywriter::SoundEffect Effect(const std::string& name, float priority = 1, uint32_t flags = 0) {
    overlaywriter::SoundEffect e{name};
    e.priority = priority;
    e.flags = flags;
    e.minDistance = 2;
    e.maxDistance = 20;
    e.variants = {{0, 1, 1, 1, 1}};
    return e;
  }
  static void Wait(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  static inline std::filesystem::path s_mixDir;
  GameWorkDir work;
  GameOptions options;
  OverlayManager* overlays = nullptr;
};
