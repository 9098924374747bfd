// Start-up, frame loop and shut-down of the application base. Each frame's
// delta is clamped to 10..50 ms, so one frame never advances game time by less
// than 0.01 s or more than 0.05 s, and a frame shorter than 10 ms sleeps out
// the rest (a test run's fixed rate replaces it with an exact step, paced);
// input is read before the update, and Present shows the frame rendered in the
// previous iteration, unless the application held that frame back.
#include "core/runtime/fApplication.h"

#include "core/device/f3dDevice.h"
#include "core/fkernel/JobSystem.h"
#include "core/fkernel/fKernel.h"
#include "core/f3dx/f3dxContext.h"
#include "core/files/fFileSystem.h"
#include "core/finput/fInput.h"
#include "core/runtime/fConfig.h"
#include "core/runtime/fPlatformInfo.h"
#include "core/runtime/fWin32Utils.h"
#include "core/runtime/fXml.h"
#include "core/runtime/fReport.h"
#include "platform/os/osClock.h"
#include "platform/os/osWaitLedger.h"

namespace {

fApplication* g_application = nullptr;

constexpr uint64_t kMinFrameMicroseconds = 10000;
constexpr uint64_t kMaxFrameMicroseconds = 50000;
constexpr uint32_t kEffectParameterStoreBytes = 65536;

void UnbindFromDevice(f3dDevice* device, f3dSurface* surface) {
  if (!device) return;
  if (device->DepthSurface() == surface) device->SetDepthStencilSurface(nullptr);
  for (uint32_t i = 0; i < 4; ++i)
    if (device->RenderTarget(i) == surface) device->SetRenderTarget(i, nullptr);
}

}  // namespace

fApplication* GetApplication() { return g_application; }

fApplication::fApplication(const char* name, bool startJobThreads, bool useKernel, void* platformSource)
    : m_useKernelCopy(useKernel),
      m_name(name),
      m_startJobThreads(startJobThreads),
      m_useKernel(useKernel),
      m_platformSource(platformSource) {
  g_application = this;
}

fApplication::~fApplication() {
  if (g_application == this) g_application = nullptr;
}

void fApplication::Run() {
  Initialise();
  MainLoop();
  Shutdown();
}

void fApplication::Initialise() {
  FileSystemStart();
  if (m_useKernel) {
    KernelModuleStart();
  } else {
    JobSystemModuleStart();
    if (m_startJobThreads) {
      uint32_t mask;
      for (uint32_t i = 1; i < GetProcessorCount(); ++i)
        JobSystem::StartThread(&mask, JobThreadLoop, nullptr, 0x40000, nullptr, -1);
    }
  }

  DisplayConfig config;
  config.windowTitle = m_name;
  LoadConfigXml(&m_configDocument, &m_configRoot, &config);

  // A kernel whose main thread renders may have made the window already.
  if (!GetAppWindow() && !CreateAppWindow(config.windowTitle.CStr(), nullptr, nullptr, false, 0, nullptr, true))
    return;
  StartInputModule();
  if (m_platformSource) {
    if (PlatformInfoStart(static_cast<PlatformSource*>(m_platformSource)) == 3) PlatformInfoRun();
  } else {
    PlatformInfoModuleStart();
  }
  PlaceWindow(int(config.width), int(config.height), config.fullScreen != 0, true);

  m_graphicsSystem = f3dSystem::Create();
  if (!m_graphicsSystem) return;
  if (CreateDevice(config.width, config.height, config.fullScreen != 0, config.vsync != 0)) m_running = 1;
}

bool fApplication::CreateDevice(uint32_t width, uint32_t height, bool fullScreen, bool vsync) {
  f3dDeviceParams params{};
  if (fullScreen) {
    f3dDisplayMode mode{};
    m_graphicsSystem->GetDisplayMode(0, -1, &mode);
    params.backBufferFormat = params.displayFormat = mode.format;
    params.width = params.displayWidth = mode.width;
    params.height = params.displayHeight = mode.height;
    params.refreshRate = mode.refreshRate;
    params.windowed = 0;
    m_aspectRatio = mode.aspect;
  } else {
    params.backBufferFormat = params.displayFormat = kF3dFormatB8G8R8A8un_In8;
    params.width = params.displayWidth = width;
    params.height = params.displayHeight = height;
    params.windowed = 1;
    m_aspectRatio = float(width) / float(height);
  }
  params.vsync = vsync ? 1 : 0;
  params.window = GetAppWindow();

  m_device = m_graphicsSystem->CreateDevice(0, GetAppWindow(), params, nullptr, false);
  if (!m_device) {
    m_graphicsSystem->Release();
    m_graphicsSystem = nullptr;
    return false;
  }
  m_backBuffer = m_device->BackBuffer();
  m_backBuffer->AddRef();
  m_effectContext = f3dxContext::Create(m_device, kEffectParameterStoreBytes);
  return true;
}

void fApplication::ReleaseDevice() {
  if (m_effectContext) {
    m_effectContext->Release();
    m_effectContext = nullptr;
  }
  if (m_backBuffer) {
    if (m_backBuffer->RefCount() == 1) UnbindFromDevice(m_device, m_backBuffer);
    m_backBuffer->Release();
    m_backBuffer = nullptr;
  }
  if (m_device) {
    m_device->Release();
    m_device = nullptr;
  }
}

void fApplication::ApplyDisplaySettings(int32_t mode) { SetScreenOrientation(mode); }

uint64_t fApplication::ReadMicroseconds() const {
  return uint64_t(os::QueryPerformanceCounter()) * 1000000ull / uint64_t(os::QueryPerformanceFrequency());
}

float fApplication::AdvanceFrameClock(uint64_t& previous) {
  uint64_t now = ReadMicroseconds();
  // A frame shorter than the least step waits out the rest of it, so that the
  // step it advances the game by is the time it took: the game keeps real
  // time at any display rate, vsync off too. The fixed step paces itself.
  if (!m_fixedFrameRate && now >= previous && now - previous < kMinFrameMicroseconds) {
    os::WaitScope waiting(os::kWaitStep);
    const uint64_t due = previous + kMinFrameMicroseconds;
    // A sleep never ends early; the bound keeps a clock that stands still (a
    // test's) from holding the loop.
    for (int round = 0; now < due && round < 4; ++round) {
      os::SleepMicroseconds(uint32_t(due - now));
      now = ReadMicroseconds();
    }
  }
  uint64_t diff = now - previous;
  // The frame that just ended ran from `previous` to now: one that stalled
  // is told with where it waited, so the next one seen on a busy machine can
  // be found.
  uint64_t waits[os::kWaitKinds];
  os::TakeWaits(waits);
  os::ThreadTimes times;
  const bool timed = os::ReadThreadTimes(&times);
  if (m_framesEnded && now >= previous) {
    os::ThreadTimes spent;
    spent.running = times.running - m_threadTimes.running;
    spent.runnable = times.runnable - m_threadTimes.runnable;
    const bool known = timed && m_threadTimed && times.running >= m_threadTimes.running &&
                       times.runnable >= m_threadTimes.runnable;
    const std::string slow = DescribeLongFrame(m_framesEnded, diff, waits, known ? &spent : nullptr);
    if (!slow.empty()) DebugOutput(slow.c_str());
  }
  m_threadTimes = times;
  m_threadTimed = timed;
  uint64_t delta;
  if (m_fixedFrameRate) {
    // Due times come from the count, not from the previous frame, so the
    // rounding of one sleep never adds up over the run.
    if (m_fixedFrames == 0) m_fixedStart = previous;
    ++m_fixedFrames;
    const uint64_t due = m_fixedStart + m_fixedFrames * 1000000ull / m_fixedFrameRate;
    while (m_fixedPaced && now < due) {
      os::SleepMicroseconds(uint32_t(due - now));
      now = ReadMicroseconds();
    }
    // The first wake-up can come late on a busy machine; the later frames'
    // due times count from when the first frame really began, so that none
    // follows it by less than its steps.
    if (m_fixedFrames == 1) m_fixedStart = now - 1000000ull / m_fixedFrameRate;
    delta = 1000000ull / m_fixedFrameRate;
  } else if (diff > 0xFFFFFFFFull)
    delta = kMaxFrameMicroseconds;  // also a clock that went backwards
  else if (diff < kMinFrameMicroseconds)
    delta = kMinFrameMicroseconds;
  else if (diff > kMaxFrameMicroseconds)
    delta = kMaxFrameMicroseconds;
  else
    delta = diff;
  previous = now;

  if (m_ringCount == 0) {
    m_frameRing[m_ringCurrent] = 0;
  } else {
    uint64_t before = m_frameRing[m_ringCurrent];
    m_ringCurrent = (m_ringCurrent + 1) % kFrameRingSize;
    if (m_ringCurrent == m_ringHead) m_ringHead = (m_ringHead + 1) % kFrameRingSize;
    m_frameRing[m_ringCurrent] = before + delta;
  }
  if (m_ringCount < kFrameRingSize) ++m_ringCount;
  if (m_ringCount >= 2)
    m_averageFrameTime =
        float(double(m_frameRing[m_ringCurrent] - m_frameRing[m_ringHead]) * 0.000001 / double(m_ringCount - 1));

  if (m_fixedFrameRate) return 1.0f / float(m_fixedFrameRate);
  float frameTime = float(delta) * 0.000001f;
  return frameTime < 0.01f ? 0.01f : (frameTime > 0.05f ? 0.05f : frameTime);
}

std::string fApplication::DescribeLongFrame(uint64_t frame, uint64_t microseconds, const uint64_t waits[],
                                            const os::ThreadTimes* scheduled) {
  constexpr uint64_t kLongFrame = 1000000;
  if (microseconds <= kLongFrame) return std::string();
  std::string text = "[fApplication] frame " + std::to_string(frame) + " took " +
                     std::to_string(microseconds / 1000) + " ms;";
  // The scheduler's figures split the frame whole: running, ready but kept off
  // its processor by other work (no wait of the program's own), and asleep,
  // which the waits below explain.
  if (scheduled) {
    const uint64_t awake = scheduled->running + scheduled->runnable;
    text += " it ran " + std::to_string(scheduled->running / 1000) + " ms, was ready to run but kept off its " +
            "processor by other work for " + std::to_string(scheduled->runnable / 1000) + " ms and slept " +
            std::to_string((awake < microseconds ? microseconds - awake : 0) / 1000) + " ms;";
  }
  text += " it waited";
  for (int k = 0; k < os::kWaitKinds; ++k)
    text += std::string(k ? "," : "") + " " + std::to_string(waits[k] / 1000) + " ms on " + os::WaitKindName(k);
  return text;
}

void fApplication::MainLoop() {
  DestroyConfigDocument();
  if (fKernel* kernel = fKernel::Get()) {
    kernel->BuildWorkSources();
    kernel->EnterMainLoop();
  }

  DISystem* input = GetInputSystem();
  if (input) {
    input->m_recordMouseMessages = 1;
    input->m_bufferedEventCount = 0;
  }
  m_enterReceiver = new InputReceiver;
  m_enterReceiver->AddChord(InputChord(0x0200001C));
  m_enterReceiver->AddChord(InputChord(0x0200006A));
  m_altReceiver = new InputReceiver;
  m_altReceiver->AddChord(InputChord(0x02000038));
  m_altReceiver->AddChord(InputChord(0x02000076));
  m_modifierReceiver = new InputReceiver;
  m_modifierReceiver->AddChord(InputChord(0x0200002A));
  m_modifierReceiver->AddChord(InputChord(0x02000036));
  m_modifierReceiver->AddChord(InputChord(0x0200001D));
  m_modifierReceiver->AddChord(InputChord(0x0200006B));

  uint64_t previous = ReadMicroseconds();
  m_framesEnded = 0;
  while (m_running) {
    float frameTime = AdvanceFrameClock(previous);
    FrameBegin();
    if (m_enterReceiver->PressesThisUpdate() > 0 && m_altReceiver->IsDown() && !m_modifierReceiver->IsDown())
      ToggleFullScreen();
    PumpMessages();
    if (AppWindowQuitRequested()) m_running = 0;  // the frame still completes
    UpdateInput(frameTime);

    void* events = nullptr;
    uint32_t eventCount = 0;
    if ((input = GetInputSystem())) {
      events = input->m_bufferedEvents;
      eventCount = input->m_bufferedEventCount;
      input->m_recordMouseMessages = 1;
      input->m_bufferedEventCount = 0;
    }
    ProcessInputEvents(frameTime, events, eventCount);
    PostProcessInputEvents(frameTime, events, eventCount);
    if (fKernel* kernel = fKernel::Get()) kernel->BeginFrame(1000.0, 0.0);

    PreUpdate(frameTime);
    Update(frameTime);
    PostUpdate(frameTime);
    m_presentLeftOut = m_holdBack;
    m_holdBack = false;
    if (m_device && !m_presentLeftOut) m_device->Present();
    if (fKernel* kernel = fKernel::Get()) kernel->PollJobCounters();
    if (BeginScene()) {
      Render();
      EndScene();
    }
    if (fKernel* kernel = fKernel::Get()) kernel->EndFrame(true);
    FrameEnd();
    ++m_framesEnded;
  }

  delete m_altReceiver;
  delete m_enterReceiver;
  delete m_modifierReceiver;
  m_altReceiver = m_enterReceiver = m_modifierReceiver = nullptr;
}

void fApplication::Shutdown() {
  ReleaseDevice();
  if (m_graphicsSystem) {
    m_graphicsSystem->Release();
    m_graphicsSystem = nullptr;
  }
  FileSystemStop();
  PlatformInfoModuleStop();
  StopInputModule();
  DestroyAppWindow();
  if (fKernel* kernel = fKernel::Get();
      kernel && kernel->State() >= kKernelRunning && kernel->State() <= kKernelFrameClosed)
    kernel->StopKernel();
  if (m_useKernelCopy)
    KernelModuleStop();
  else
    JobSystemModuleStop();
  g_application = nullptr;
}

void fApplication::ProcessInputEvents(float, void*, uint32_t) {}
void fApplication::Update(float) {}
void fApplication::Render() {}

void fApplication::UpdateInput(float frameTime) {
  if (DISystem* input = GetInputSystem()) input->Update(frameTime);
}

void fApplication::PostProcessInputEvents(float, void*, uint32_t) {}
void fApplication::PreUpdate(float) {}
void fApplication::PostUpdate(float) {}

bool fApplication::BeginScene() { return m_device && m_device->BeginScene(); }

void fApplication::EndScene() {
  if (m_device) m_device->EndScene();
}

void fApplication::FrameBegin() {}
void fApplication::FrameEnd() {}

void fApplication::ToggleFullScreen() {
  PlaceWindow(AppWindowWidth(), AppWindowHeight(), !AppWindowIsFullScreen(), true);
}

void fApplication::DestroyConfigDocument() {
  delete m_configDocument;
  m_configDocument = nullptr;
  m_configRoot = nullptr;
}
