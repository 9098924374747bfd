// Without any OpenAL backend (a configuration that names none) there is no
// device, and DirectSoundCreate8 fails the way DirectSound does without a
// sound card.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/dsound/dsound.h"

TEST(DirectSoundNoDevice, CreateFailsWithNoDriverAndHandsBackNothing) {
  const auto conf = std::filesystem::temp_directory_path() / ("dsnone_" + std::to_string(getpid()) + ".conf");
  std::ofstream(conf) << "[general]\ndrivers = none\n";
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  IDirectSound8* device = reinterpret_cast<IDirectSound8*>(uintptr_t(1));
  EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  std::filesystem::remove(conf);
}
