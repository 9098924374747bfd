// Shared by the Legacy state tests: a recording stand-in of the sound pool
// and music player, installed for its lifetime.
#pragma once
#include <string>
#include <vector>

#include "Code/Game/Legacy/LegacyAudio.h"

class RecordingAudio : public LegacyAudio {
 public:
  RecordingAudio() { SetLegacyAudio(this); }
  ~RecordingAudio() override { SetLegacyAudio(nullptr); }
  void StopAllSounds() override { calls.push_back("StopAll"); }
  void PauseSounds(bool paused) override { calls.push_back(paused ? "PauseSounds" : "ResumeSounds"); }
  void PauseMusic(bool paused, int32_t, float) override { calls.push_back(paused ? "PauseMusic" : "ResumeMusic"); }
  int Count(const std::string& call) const {
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }
  std::vector<std::string> calls;
};
