// Points OpenAL Soft at its wave-file backend in a test folder, so sound tests
// run without a sound card and can measure what was mixed (dir/mix.wav).
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>

inline void UseOpenAlWaveBackend(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "alsoft.conf") << "[general]\ndrivers = wave\n[wave]\nfile = " << (dir / "mix.wav").string()
                                     << "\n";
  setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
}
