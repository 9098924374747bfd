// A timed still-picture screen: a single picture, or numbered frames
// ("<name>01" to "<name>08", up to the first missing one) shown in turn. Once
// its duration has passed it asks for the next application state; player 0's
// skip button cuts the duration short after the skip delay.
#pragma once
#include <cstdint>

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "core/fres/fResHandle.h"

class LogoGameMode : public LegacyGameMode {
 public:
  static constexpr int32_t kFrames = 8;
  static constexpr int32_t kSkipButton = 17;
  enum Kind : int32_t { kSinglePicture = 2, kNumberedFrames = 3, kAnimatedPicture = 5 };

  // skippableAtOnce: no skip delay (else the delay is the duration); a and b
  // are kept and not read; a non-empty overlay loads into slot 4.
  LogoGameMode(int32_t kind, const char* name, float duration, bool skippableAtOnce, float a, float b,
               const char* overlay, bool loadFrontEnd);
  ~LogoGameMode() override;

  void Advance(float dt) override;
  void Draw() override;
  void HandleControlInput(int32_t player, GameController* controller) override;
  bool AdvancesWhilePaused() override { return false; }
  bool CanPause(bool) override { return true; }
  void SetPaused(bool) override {}
  bool AllowsExit() override { return true; }
  bool IsFinished() override { return m_elapsed > m_duration; }
  bool IsHoldingInput() override { return m_hold; }
  void GetClearColour(float* rgb) override;
  int32_t GetControllerType() override { return 2; }
  void SyncFades() override {}
  FadeRequest* GetFadeRequest() override { return nullptr; }
  SubGame* GetSubGame() override { return nullptr; }

  int32_t FrameCount() const { return m_frameCount; }
  int32_t CurrentFrame() const { return m_currentFrame; }
  float Elapsed() const { return m_elapsed; }
  bool Skipped() const { return m_skipped; }

 private:
  int32_t m_kind;
  fResHandle m_picture;
  fResHandle m_frameHandles[kFrames];
  fResHandle m_corners[4];
  float m_duration;
  float m_skipDelay;
  uint64_t m_skipMask = uint64_t(1) << kSkipButton;
  bool m_hold = false;
  float m_colour[3] = {0.0f, 0.0f, 0.0f};
  float m_frameTime = 0.0f;
  float m_elapsed = 0.0f;
  int32_t m_frameCount = 0;
  int32_t m_currentFrame = 0;
  float m_frameTimer = 0.0f;
  bool m_loadFrontEnd;
  bool m_frontEndLoadedHere = false;
  bool m_skipped = false;
  float m_kept[2];
};
