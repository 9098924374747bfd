// Events reach the game through the input stand-ins' test seams (keyboard and
// mouse records, fake pads), so they travel the same chain as a player's. The
// keys are watched through receivers of the game's own input system, which is
// how a test sees that they arrived.
#include "Code/Game/TestRun.h"

#include <cstdio>

#include "Code/Game/CommandLine.h"
#include "Code/Game/GameSteps.h"
#include "core/device/f3dDevice.h"
#include "core/finput/InputReceiver.h"
#include "core/finput/fInput.h"
#include "core/fsavecontent/fSaveContent.h"
#include "platform/d3d9/d3d9Test.h"
#include "platform/dshow/dshow.h"
#include "platform/dsound/dsTest.h"
#include "platform/input/iDirectInput.h"
#include "platform/input/iXInput.h"
#include "platform/os/osClock.h"
#include "platform/os/osWaitLedger.h"

static_assert(xinput::XINPUT_GAMEPAD_A == 0x1000 && xinput::XINPUT_GAMEPAD_DPAD_UP == 0x0001,
              "the script's pad button bits are XInput's");

namespace {

TestRun* g_testRun = nullptr;

constexpr uint32_t kKeyboardFamily = 0x02000000u;
constexpr uint32_t kMaxScriptBytes = 4u << 20;

uint64_t NowMicroseconds() {
  return uint64_t(os::QueryPerformanceCounter()) * 1000000ull / uint64_t(os::QueryPerformanceFrequency());
}

// The game's key index of a scan code (the input system's control number), 0 when none.
uint32_t KeyIndexOfScanCode(uint32_t scanCode) {
  for (uint32_t k = 1; k < DirectInputKeyboard::kControls; ++k)
    if (DirectInputKeyboard::KeyIndexToScanCode(k) == scanCode) return k;
  return 0;
}

bool ReadWholeFile(const char* path, std::string* text) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    text->append(buffer, n);
    if (text->size() > kMaxScriptBytes) ok = false;
    if (!ok) break;
  }
  ok = ok && !std::ferror(f);
  std::fclose(f);
  return ok;
}

// At least two minutes of 1 ms sleeps: a worker that never runs is let go.
constexpr uint32_t kSaveWorkerWaits = 120000;

// Until the save worker runs and has done the jobs it was given; false when
// it did not in the time allowed. The title waits for the save scan, so
// without this the frame it comes up in would hang on how soon a busy
// machine runs the worker's thread.
bool WaitForSaveWorker() {
  if (!fSaveContentExists()) return true;
  os::WaitScope waiting(os::kWaitFile);
  for (uint32_t i = 0; !fSaveContentIsRunning() || fSaveContentIsBusy(); ++i) {
    if (i == kSaveWorkerWaits) return false;
    os::Sleep(1);
  }
  return true;
}

int16_t StickValue(float v) { return int16_t(v >= 0.0f ? v * 32767.0f + 0.5f : v * 32768.0f - 0.5f); }

}  // namespace

TestRun* GetTestRun() { return g_testRun; }
void SetTestRun(TestRun* run) { g_testRun = run; }

TestRun::~TestRun() {
  for (KeyWatch& k : m_keys) delete k.receiver;
  if (g_testRun == this) g_testRun = nullptr;
}

bool TestRun::Load(const CommandLine& commandLine, std::string* error) {
  const fWString none, framesName(u"TestFrames");
  m_fixedStep = commandLine.HasSwitch(fWString(u"TestFixedStep"));
  // Movies keep the frames' time too, so that a slow machine shows the same
  // pictures in the same frames.
  if (m_fixedStep) dsSetSteppedClock(true);
  // HasSwitch also answers for "--TestFrames 30"; GetInt alone for "--TestFrames:30".
  const bool framesGiven = commandLine.HasSwitch(framesName) || commandLine.GetInt(framesName, -1) != -1;
  const int32_t frames = commandLine.GetInt(framesName, 0);
  m_frames = frames > 0 ? uint32_t(frames) : 0;
  const int32_t delay = commandLine.GetInt(fWString(u"TestFrameDelay"), 0);
  m_frameDelayMs = delay > 0 ? uint32_t(delay) : 0;
  m_inputPath = fString(commandLine.GetValue(fWString(u"TestInput"), none));
  m_saveFramePath = fString(commandLine.GetValue(fWString(u"TestSaveFrame"), none));
  m_mixPath = fString(commandLine.GetValue(fWString(u"TestMix"), none));
  m_active = m_fixedStep || framesGiven || m_frameDelayMs || !m_inputPath.IsEmpty() || !m_saveFramePath.IsEmpty() ||
             !m_mixPath.IsEmpty();
  if (framesGiven && frames <= 0) {
    if (error) *error = "--TestFrames needs a frame count above 0";
    return false;
  }
  if (!m_mixPath.IsEmpty()) {
    if (!m_fixedStep) {
      if (error) *error = "--TestMix needs --TestFixedStep";
      return false;
    }
    dsTestMixInSteps(m_mixPath.CStr());
  }
  if (m_inputPath.IsEmpty()) return true;
  std::string text;
  if (!ReadWholeFile(m_inputPath.CStr(), &text)) {
    if (error) *error = std::string(m_inputPath.CStr()) + ": cannot be read (missing, unreadable or over 4 MiB)";
    return false;
  }
  std::string problem;
  if (!ParseTestInputScript(text.data(), text.size(), &m_events, &problem)) {
    if (error) *error = std::string(m_inputPath.CStr()) + ": " + problem;
    return false;
  }
  return true;
}

void TestRun::AttachDevices() {
  dinput::AttachTestDevices(true, true);
  for (const TestInputEvent& e : m_events) {
    if ((e.kind == TestInputKind::PadButton || e.kind == TestInputKind::PadAxis) && m_pads[e.pad] < 0) {
      // Pads enumerate in attach order, so pad n of the script is attached n-th.
      for (uint32_t p = 0; p <= e.pad; ++p)
        if (m_pads[p] < 0) m_pads[p] = xinput::AttachTestPad();
    }
  }
}

void TestRun::NoteAudioStarting() { m_audioStartMicroseconds = NowMicroseconds(); }

void TestRun::NoteAudioStarted(bool open) {
  GameStepF("TestRun::Audio %s %llu", open ? "open" : "off",
            static_cast<unsigned long long>(NowMicroseconds() - m_audioStartMicroseconds));
}

void TestRun::AwaitSaveWorker() {
  if (m_fixedStep && m_waitForSaves && !WaitForSaveWorker()) {
    m_waitForSaves = false;
    GameStepF("TestRun::SaveWorker late %u", m_frame);
  }
}

void TestRun::BeginFrame() {
  if (m_frameDelayMs) os::Sleep(m_frameDelayMs);
  // A fixed-step frame begins with the save worker's answers in, as a fast
  // machine always has them.
  AwaitSaveWorker();
  if (!m_loopStarted) {
    m_loopStarted = true;
    WatchKeys();
  } else {
    ReportKeys();
    ++m_frame;
    if (m_fixedStep) {
      dsStepClock(1.0 / kTestFrameRate);
      // The step the last frame played: a sound started in frame F begins
      // F/60 s into the recorded mix.
      if (!m_mixPath.IsEmpty()) dsTestMixStep(1.0 / kTestFrameRate);
    }
  }
  // Where the frame falls in the recorded mix, which starts as the audio
  // device opens: a frame late on a slow machine is late in the mix too.
  const uint64_t now = NowMicroseconds();
  GameStepF("TestRun::Frame %u %llu", m_frame,
            static_cast<unsigned long long>(m_audioStartMicroseconds ? now - m_audioStartMicroseconds : 0));
  for (; m_next < m_events.size() && m_events[m_next].frame <= m_frame; ++m_next) Inject(m_events[m_next]);
}

void TestRun::Inject(const TestInputEvent& e) {
  GameStepF("TestRun::Inject %u line %u", m_frame, e.line);
  switch (e.kind) {
    case TestInputKind::Key:
      dinput::InjectKey(e.code, e.down);
      break;
    case TestInputKind::MouseMove:
      if (e.x) dinput::InjectMouse(dinput::DIMOFS_X, e.x);
      if (e.y) dinput::InjectMouse(dinput::DIMOFS_Y, e.y);
      break;
    case TestInputKind::MouseButton:
      dinput::InjectMouse(dinput::DIMOFS_BUTTON0 + e.code, e.down ? 0x80 : 0);
      break;
    case TestInputKind::MouseWheel:
      dinput::InjectMouse(dinput::DIMOFS_Z, e.x);
      break;
    case TestInputKind::PadButton:
    case TestInputKind::PadAxis: {
      PadState& s = m_padStates[e.pad];
      if (e.kind == TestInputKind::PadButton) {
        s.buttons = uint16_t(e.down ? (s.buttons | e.code) : (s.buttons & ~e.code));
      } else if (e.code >= 4) {
        s.triggers[e.code - 4] = uint8_t(e.value * 255.0f + 0.5f);
      } else {
        s.thumbs[e.code] = StickValue(e.value);
      }
      xinput::XINPUT_GAMEPAD pad{};
      pad.wButtons = s.buttons;
      pad.bLeftTrigger = s.triggers[0];
      pad.bRightTrigger = s.triggers[1];
      pad.sThumbLX = s.thumbs[0];
      pad.sThumbLY = s.thumbs[1];
      pad.sThumbRX = s.thumbs[2];
      pad.sThumbRY = s.thumbs[3];
      if (m_pads[e.pad] >= 0) xinput::SetTestPadState(m_pads[e.pad], pad);
      break;
    }
  }
}

void TestRun::WatchKeys() {
  for (const TestInputEvent& e : m_events) {
    if (e.kind != TestInputKind::Key) continue;
    bool known = false;
    for (const KeyWatch& k : m_keys) known = known || k.scanCode == e.code;
    const uint32_t key = KeyIndexOfScanCode(e.code);
    if (known || !key) continue;
    InputReceiver* receiver = new InputReceiver;
    receiver->AddChord(InputChord(kKeyboardFamily | key));
    m_keys.push_back(KeyWatch{e.code, receiver, false});
  }
}

void TestRun::ReportKeys() {
  for (KeyWatch& k : m_keys) {
    const bool down = k.receiver->IsDown();
    if (down == k.down) continue;
    k.down = down;
    GameStepF("TestRun::KeySeen %u 0x%02X %s", m_frame, k.scanCode, down ? "down" : "up");
  }
}

void TestRun::Finish(f3dDevice* device) {
  if (m_loopStarted) ReportKeys();
  if (m_loopStarted && !m_mixPath.IsEmpty()) dsTestMixStep(1.0 / kTestFrameRate);
  for (KeyWatch& k : m_keys) delete k.receiver;
  m_keys.clear();
  if (m_saveFramePath.IsEmpty()) return;
  const bool saved = device && d3d9WritePresentedFramePNG(device->Device(), m_saveFramePath.CStr());
  GameStepF("TestRun::SaveFrame %s", saved ? "written" : "failed");
  if (!saved) std::fprintf(stderr, "%s: the last presented frame could not be saved\n", m_saveFramePath.CStr());
}
