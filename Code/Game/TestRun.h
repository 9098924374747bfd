// The game's test-only run mode, read from the command line: --TestFrames N
// (end after N frames), --TestFixedStep (every frame advances 1/60 s and is
// paced to 1/60 s of real time; movies keep that time, frame by frame, not
// the wall clock's), --TestInput FILE (scripted input, see
// TestInputScript.h), --TestSaveFrame FILE.png (the last presented frame
// saved at exit), --TestFrameDelay MS (each frame sleeps MS milliseconds
// first: a slow machine, for checks that a fixed-step run does not change
// with the machine's speed) and --TestMix FILE (with --TestFixedStep: the
// game's sound is mixed 1/60 s a frame into FILE, a WAVE file, in place of
// the sound device, so a sound started in frame F begins F/60 s into it on
// any machine; a movie's sound keeps the device). Without any of them
// nothing here runs, and the game runs exactly as it does for a player. What
// the run does shows in the step log:
//   TestRun::Audio open|off D         the audio device, opened in D microseconds
//   TestRun::Frame F T                frame F began T microseconds after the
//                                     opening began (the mix starts within D)
//   TestRun::Inject F line L          the script's line L went in at frame F
//   TestRun::KeySeen F 0xSC down|up   the game's input system saw the key so in F
//   TestRun::SaveFrame written|failed
//   TestRun::SaveWorker late F        the save worker neither ran nor finished
//                                     its jobs within two minutes of frame F
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Game/TestInputScript.h"
#include "core/runtime/fString.h"

class CommandLine;
class f3dDevice;
class InputReceiver;

constexpr uint32_t kTestFrameRate = 60;

class TestRun {
 public:
  TestRun() = default;
  ~TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Reads the switches and the input script. False, with *error naming the
  // file and what is wrong ("input.txt: line 3: unknown key name"), when the
  // script cannot be read or has a bad line.
  bool Load(const CommandLine& commandLine, std::string* error);
  bool Active() const { return m_active; }
  uint32_t FrameLimit() const { return m_frames; }
  bool FixedStep() const { return m_fixedStep; }
  const std::vector<TestInputEvent>& Events() const { return m_events; }

  // Before the input module starts: the test keyboard and mouse, and a fake
  // pad for each pad the script names, so that they enumerate.
  void AttachDevices();
  // Around the opening of the audio device: the mix's time 0 falls between.
  void NoteAudioStarting();
  void NoteAudioStarted(bool open);
  // As each frame begins, before input is read: the frame's events go to the
  // devices; the keys' receivers report what the last frame saw.
  void BeginFrame();
  // In a fixed-step run, until the save worker has answered the jobs it was
  // given (as at a frame's beginning): the game calls it after queueing one,
  // so a check later in the same frame sees the answer on any machine.
  void AwaitSaveWorker();
  // Before the device and the input system go: saves the frame, drops the
  // receivers.
  void Finish(f3dDevice* device);

 private:
  void Inject(const TestInputEvent& event);
  void WatchKeys();
  void ReportKeys();

  bool m_active = false;
  bool m_fixedStep = false;
  bool m_waitForSaves = true;  // cleared once the save worker kept a frame waiting too long
  uint32_t m_frames = 0;
  uint32_t m_frameDelayMs = 0;
  fString m_inputPath;
  fString m_saveFramePath;
  fString m_mixPath;
  std::vector<TestInputEvent> m_events;
  size_t m_next = 0;
  uint32_t m_frame = 0;
  uint64_t m_audioStartMicroseconds = 0;
  bool m_loopStarted = false;
  int32_t m_pads[kTestPadCount] = {-1, -1, -1, -1};
  struct PadState {
    uint16_t buttons = 0;
    uint8_t triggers[2] = {};
    int16_t thumbs[4] = {};
  } m_padStates[kTestPadCount];
  struct KeyWatch {
    uint32_t scanCode;
    InputReceiver* receiver;
    bool down;
  };
  std::vector<KeyWatch> m_keys;
};

// The run's object for the game's hooks; null in a normal run.
TestRun* GetTestRun();
void SetTestRun(TestRun* run);
