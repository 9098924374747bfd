// The script tests of the music library and the Sound class: a script world
// (ScriptTest) beside a real audio device on OpenAL Soft's wave backend, so
// voices play for their real length without a sound card; a working folder
// whose "_Win32/sounds" overlay holds the test's sounds and effect
// descriptions; the game options, the sound pool, the music player and a Lua
// sub-game when the test starts one (identity world frame unless it sets one).
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameOptions.h"
#include "Code/Game/LuaSubgame.h"
#include "Code/Game/MusicPlayer.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/SoundPool.h"
#include "tests/Code/lualib/script_fixture.h"
#include "tests/support/Await.h"
#include "tools/overlaywriter/SoundOverlay.h"

class SoundScriptTest : public ScriptTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // A mono 1 kHz tone of the given length at the rate.
  static overlaywriter::Sound Tone(const std::string& name, float seconds, bool looping, uint32_t rate = 44100);
  // A 2D description playing sound `index` at volume and pitch 1.
  static overlaywriter::SoundEffect Effect(const std::string& name, int32_t index);
  void LoadSounds(const std::vector<overlaywriter::Sound>& sounds,
                  const std::vector<overlaywriter::SoundEffect>& effects);
  void StartSubgame();
  // One game frame of audio, then real time for the device to play it.
  void Frame(float dt = 0.02f);
  // Frames until done() holds: the device plays in real time, so a slow
  // machine only takes more of them (up to two minutes); a failure names what.
  template <class Done>
  bool FramesUntil(Done done, const char* what) {
    const Awaited waited = Await(
        [&] {
          if (done()) return true;
          Frame();
          return false;
        },
        0);
    EXPECT_TRUE(waited.done) << what << ": not after " << waited.seconds << " s";
    return waited.done;
  }

  GameOptions options;
  std::unique_ptr<OverlayManager> overlays;
  std::unique_ptr<SoundPool> pool;
  std::unique_ptr<MusicPlayer> player;
  std::unique_ptr<LuaSubgame> game;

 private:
  static inline std::filesystem::path s_mixDir;
  std::filesystem::path m_dir, m_previous;
};
