// A controller manager over a running input system fed only by injected
// devices (keyboard, mouse, fake joysticks and XInput pads), with a fake of
// the game's services: screen, rumble option, game state and language.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/finput/ControllerManager.h"
#include "core/finput/ControllerServices.h"
#include "core/finput/fInput.h"
#include "core/runtime/fWin32Utils.h"
#include "platform/input/iXInput.h"
#include "platform/window/wWindow.h"

struct FakeControllerServices final : ControllerServices {
  bool rumble = true;
  bool screen = true;
  float width = 640.0f, height = 480.0f;
  bool idleCounts = false;
  int32_t language = 0;

  bool RumbleEnabled() override { return rumble; }
  bool GetScreenSize(float* w, float* h, float* aspect) override {
    if (!screen) return false;
    *w = width;
    *h = height;
    *aspect = width / height;
    return true;
  }
  bool IdleTimeCounts() override { return idleCounts; }
  int32_t CurrentLanguageId() override { return language; }
};

class ControllerFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kScanEnter = 0x1C, kScanEscape = 0x01;

  void SetUp() override {
    dinput::HideRealGameDevices(true);
    dinput::AttachTestDevices(true, true);
    ASSERT_TRUE(CreateAppWindow("controllers", nullptr, nullptr, false, 0, nullptr, true));
    PlaceWindow(320, 256, false, true);
    PumpMessages();
    SetControllerServices(&services);
  }
  void TearDown() override {
    delete manager;
    SetControllerServices(nullptr);
    InputSystemShutdown();
    DestroyAppWindow();
    xinput::DetachTestPads();
    dinput::DetachTestJoysticks();
    dinput::AttachTestDevices(false, false);
    dinput::HideRealGameDevices(false);
  }
  // Starts the input system over the devices attached so far; with a
  // manager, also builds it (and its mouse pointer, when asked).
  void Start(bool withManager = true, bool withPointer = true) {
    ASSERT_TRUE(InputSystemStartup());
    system = GetInputSystem();
    system->m_recordMouseMessages = 1;
    system->Update(0.0f);  // acquires the devices
    if (!withManager) return;
    manager = new ControllerManager;
    if (withPointer) manager->CreateMousePointer();
  }
  void Frame(float dt = 0.02f) {
    system->Update(dt);
    if (manager) manager->Update(dt);
  }
  void MoveMouse(int x, int y) {
    LRESULT result;
    DISystem::OnWindowMessage(&result, GetAppWindow(), wnd::WM_MOUSEMOVE, 0,
                              LPARAM(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16));
  }
  // Joystick-format records: axis X in -1..1, button n (0-based) down or up.
  static void StickX(int joystick, float x) {
    dinput::InjectJoystick(joystick, 0, uint32_t(int32_t(x * 1000.0f)));
  }
  static void JoyButton(int joystick, uint32_t button, bool down) {
    dinput::InjectJoystick(joystick, 48 + button, down ? 0x80 : 0);
  }
  GameController& Controller(int i) { return *manager->GetController(i); }

  FakeControllerServices services;
  DISystem* system = nullptr;
  ControllerManager* manager = nullptr;
};

// The first codes of a receiver's chords, in binding order.
inline std::vector<uint32_t> ChordCodes(const InputReceiver& receiver) {
  std::vector<uint32_t> codes;
  for (InputLink* l = receiver.m_chords.First(); l; l = receiver.m_chords.Next(l))
    codes.push_back(static_cast<InputChordBinding*>(l->owner)->chord.codes[0]);
  return codes;
}
