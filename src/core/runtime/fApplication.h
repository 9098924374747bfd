// The application base: starts the kit's lower modules, runs the timed frame
// loop with its per-frame hooks and stops the modules again. Run is three
// virtual calls in a row (Initialise, MainLoop, Shutdown); a start-up that
// failed leaves the running flag clear, so the loop runs no frame.
#pragma once
#include <cstdint>
#include <string>

#include "platform/os/osWaitLedger.h"
#include "platform/wintypes.h"

class f3dSystem;
class f3dDevice;
class f3dSurface;
class f3dxContext;
class InputReceiver;
class XmlDocument;
class XmlElement;

class fApplication {
 public:
  static constexpr uint32_t kFrameRingSize = 30;

  fApplication(const char* name, bool startJobThreads, bool useKernel, void* platformSource);
  virtual ~fApplication();

  // Slots 1-15, in table order.
  virtual void Initialise();
  virtual void Shutdown();
  virtual void MainLoop();
  virtual void ProcessInputEvents(float frameTime, void* events, uint32_t count);
  virtual void Update(float frameTime);
  virtual void Render();
  virtual void UpdateInput(float frameTime);
  virtual void PostProcessInputEvents(float frameTime, void* events, uint32_t count);
  virtual void PreUpdate(float frameTime);
  virtual void PostUpdate(float frameTime);
  virtual bool BeginScene();
  virtual void EndScene();
  virtual void FrameBegin();
  virtual void FrameEnd();
  virtual void ToggleFullScreen();

  void Run();
  void SetRunMode(int32_t mode) { m_runMode = mode; }
  bool CreateDevice(uint32_t width, uint32_t height, bool fullScreen, bool vsync);
  void ReleaseDevice();
  // The mode is a screen-orientation code (the game passes 2, a landscape
  // code): the window is placed again only when the logical screen turns.
  void ApplyDisplaySettings(int32_t mode);

  bool IsRunning() const { return m_running != 0; }
  // The frame loop stops after the current frame.
  void RequestQuit() { m_running = 0; }
  float AverageFrameTime() const { return m_averageFrameTime; }
  // Test runs: every frame then advances exactly 1/framesPerSecond and frame
  // n of the loop begins no earlier than n+1 such steps after the loop began,
  // so game time keeps step with real time on any machine fast enough (a
  // slower one runs late frames back to back until it catches up). 0: off.
  // Unpaced, frames run back to back at once (a fuzzer's runs, where only
  // game time matters).
  void SetFixedFrameRate(uint32_t framesPerSecond, bool paced = true) {
    m_fixedFrameRate = framesPerSecond;
    m_fixedPaced = paced;
  }
  // What a frame of the loop that took longer than a second tells the
  // debugger output: its length, the scheduler's figures for the main thread
  // in it (time running, time ready but kept off its processor; null where the
  // system keeps none) and what it waited on, by kind (os::WaitKind); empty
  // for a frame of a second or less.
  static std::string DescribeLongFrame(uint64_t frame, uint64_t microseconds, const uint64_t waits[],
                                       const os::ThreadTimes* scheduled);
  float AspectRatio() const { return m_aspectRatio; }
  f3dDevice* Device() const { return m_device; }
  f3dSystem* GraphicsSystem() const { return m_graphicsSystem; }
  f3dxContext* EffectContext() const { return m_effectContext; }
  f3dSurface* BackBufferSurface() const { return m_backBuffer; }
  const char* Name() const { return m_name; }
  int32_t RunMode() const { return m_runMode; }

 protected:
  // The frame being rendered is not to be shown: the next frame's Present is
  // left out, so the screen keeps its picture and this one is drawn over.
  // Never two frames running, so the screen cannot stand still.
  void HoldBackFrame() {
    if (!m_presentLeftOut) m_holdBack = true;
  }

  f3dSystem* m_graphicsSystem = nullptr;
  f3dDevice* m_device = nullptr;
  f3dxContext* m_effectContext = nullptr;
  f3dSurface* m_backBuffer = nullptr;
  float m_aspectRatio = 1.0f;
  uint8_t m_running = 0;
  uint8_t m_useKernelCopy = 0;
  XmlDocument* m_configDocument = nullptr;
  XmlElement* m_configRoot = nullptr;
  const char* m_name;
  uint8_t m_startJobThreads;
  uint8_t m_useKernel;
  void* m_platformSource;
  InputReceiver* m_enterReceiver = nullptr;
  InputReceiver* m_altReceiver = nullptr;
  InputReceiver* m_modifierReceiver = nullptr;
  int32_t m_runMode = 0;
  uint64_t m_frameRing[kFrameRingSize] = {};
  uint32_t m_ringHead = 0;
  uint32_t m_ringCurrent = 0;
  uint32_t m_ringCount = 0;
  float m_averageFrameTime = 1.0f / 30.0f;
  uint32_t m_fixedFrameRate = 0;
  bool m_fixedPaced = true;
  uint64_t m_fixedFrames = 0;
  uint64_t m_fixedStart = 0;
  uint64_t m_framesEnded = 0;  // by the main loop
  os::ThreadTimes m_threadTimes;  // the main thread's figures as the last frame began
  bool m_threadTimed = false;
  bool m_holdBack = false;        // the frame being rendered is held back
  bool m_presentLeftOut = false;  // this frame's Present was left out

 private:
  void DestroyConfigDocument();
  uint64_t ReadMicroseconds() const;
  float AdvanceFrameClock(uint64_t& previous);
};

// The process's application object (null outside its lifetime).
fApplication* GetApplication();
