// The logo screen: its pictures are Texture resources found by name in the
// overlay container.
#include "Code/Game/Legacy/LogoGameMode.h"

#include <cstdio>
#include <new>

#include "Code/Game/FrontEndState.h"
#include "Code/Game/GameGUI.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/OverlayManager.h"
#include "core/finput/GameController.h"
#include "core/fres/fResKitTypes.h"
#include "core/runtime/fReport.h"

namespace {

constexpr int32_t kLogoOverlaySlot = 4;
constexpr int32_t kSkipButtons = 38;
bool g_loadingFrontEnd = false;

fResHandle LogoTexture(const fString& name) {
  OverlayManager* overlays = OverlayManager::Get();
  fResSymbolSource* container = overlays ? overlays->GetContainer() : nullptr;
  if (!container) return fResHandle();
  fString qualified = name;
  qualified += ':';
  qualified += g_fResKitTypes[kResTypeTexture].extension;
  return fResHandle(qualified, container);
}

fString Suffixed(const char* name, const char* suffix) {
  fString text = name;
  text += suffix;
  return text;
}

}  // namespace

LogoGameMode::LogoGameMode(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a, float b,
                           const char* overlay, bool loadFrontEnd)
    : m_kind(kind),
      m_duration(duration),
      m_skipDelay(skippableAtOnce ? 0.0f : duration),
      m_loadFrontEnd(loadFrontEnd),
      m_kept{a, b} {
  if (!name) name = "";
  m_picture = LogoTexture(name);
  const char* const corners[4] = {"TL", "TR", "BL", "BR"};
  for (int32_t i = 0; i < 4; ++i) m_corners[i] = LogoTexture(Suffixed(name, corners[i]));
  if (overlay && *overlay)
    if (OverlayManager* overlays = OverlayManager::Get()) overlays->SetOverlaySlot(kLogoOverlaySlot, overlay);
  if (kind == kNumberedFrames) {
    for (int32_t i = 0; i < kFrames; ++i) {
      char suffix[8];
      std::snprintf(suffix, sizeof(suffix), "%.2d", int(i + 1));
      m_frameHandles[i] = LogoTexture(Suffixed(name, suffix));
      if (!m_frameHandles[i].IsLoaded()) {
        m_frameHandles[i] = fResHandle();
        break;
      }
      ++m_frameCount;
    }
  } else {
    m_frameHandles[0] = LogoTexture(name);
    m_frameCount = 1;
  }
}

LogoGameMode::~LogoGameMode() {
  // The GUI this mode set up goes with it; the front end makes its own again.
  if (m_frontEndLoadedHere) delete GetGameGUI();
  UnloadOverlaySlot(kLogoOverlaySlot, 0, 1);
  if (m_frontEndLoadedHere) {
    static bool once = false;
    ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs port of:GUILib and GUIWrapper");
  }
}

void LogoGameMode::Advance(float dt) {
  if (g_loadingFrontEnd) return;
  AppState* app = AppState::Get();
  if (m_elapsed > 0.0f && m_loadFrontEnd && !m_skipped && app && !app->IsFrontEndLoaded()) {
    g_loadingFrontEnd = true;
    SetupFrontEnd();
    g_loadingFrontEnd = false;
    m_frontEndLoadedHere = true;
  }
  if (m_duration < m_elapsed && app) app->AdvanceToNext();
  m_elapsed += dt;
  if (m_kind != kNumberedFrames && m_kind != kAnimatedPicture) return;
  m_frameTimer += dt;
  if (m_frameTimer > m_frameTime) {
    if (++m_currentFrame >= m_frameCount) m_currentFrame = 0;
    m_frameTimer = 0.0f;
  }
}

void LogoGameMode::Draw() {
  static bool once = false;
  ReportNeedsPorting(&once, __LINE__, __FILE__, "Needs Porting:LogoGameMode::Draw");
}

void LogoGameMode::HandleControlInput(int32_t player, GameController* controller) {
  if (player != 0 || !controller || m_elapsed <= m_skipDelay) return;
  bool pressed = false;
  for (int32_t button = 0; button < kSkipButtons && !pressed; ++button)
    pressed = (m_skipMask & (uint64_t(1) << button)) && controller->GetButtonState(button) != 0;
  if (!pressed) return;
  if (m_elapsed < m_duration) {
    m_elapsed = m_duration;
    m_skipped = true;
  }
  controller->ResetButtons(false);
}

void LogoGameMode::GetClearColour(float* rgb) {
  for (int32_t i = 0; i < 3; ++i) rgb[i] = m_colour[i];
}

LegacyGameMode* CreateLogoGameMode(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a,
                                   float b, const char* overlay, bool loadFrontEnd) {
  return new (std::nothrow) LogoGameMode(kind, name, duration, skippableAtOnce, a, b, overlay, loadFrontEnd);
}
