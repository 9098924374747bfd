// The game's first state: sets up the GUI and the save names, scans for the
// save, loads the one found, then lets the application state move on.
#pragma once

#include "Code/Game/Legacy/LegacyGameMode.h"
#include "Code/Game/ScreenFader.h"

// The GUI (made again when set up before), the graphics quality from
// options.txt, the save names from the texts "GameName", "FolderName" and
// "FileName", the scan; then the application state learns the front end is
// loaded.
void SetupFrontEnd();

class FrontEndState : public LegacyGameMode {
 public:
  FrontEndState();
  ~FrontEndState() override;
  FrontEndState(const FrontEndState&) = delete;
  FrontEndState& operator=(const FrontEndState&) = delete;

  // Waits for the worker, starts the load once, then asks for the next state.
  void Advance(float dt) override;
  void HandleControlInput(int32_t, GameController*) override {}
  bool AdvancesWhilePaused() override { return false; }
  bool CanPause(bool) override { return true; }
  void SetPaused(bool) override {}
  bool AllowsExit() override { return false; }
  int32_t GetControllerType() override { return 2; }
  void SyncFades() override {}
  FadeRequest* GetFadeRequest() override { return nullptr; }
  SubGame* GetSubGame() override { return nullptr; }

 private:
  static constexpr uint32_t kScanTries = 120;
  FadeRequest* m_fade;
  uint32_t m_words[2] = {};  // 0: refused scans
};
