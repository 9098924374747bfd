// The front-end state's stand-in until the saves module builds the real one:
// it behaves as the front end does when its save worker is idle and no save
// was found, asking for the next application state at once.
#include <new>

#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/Legacy/LegacyGameMode.h"

namespace {

class FrontEndStandIn : public LegacyGameMode {
 public:
  void Advance(float) override {
    if (AppState* app = AppState::Get()) app->AdvanceToNext();
  }
  void HandleControlInput(int32_t, GameController*) override {}
  bool AdvancesWhilePaused() override { return false; }
  void SetPaused(bool) override {}
  bool AllowsExit() override { return false; }
  int32_t GetControllerType() override { return 2; }
  void SyncFades() override {}
  FadeRequest* GetFadeRequest() override { return nullptr; }
  SubGame* GetSubGame() override { return nullptr; }
};

}  // namespace

LegacyGameMode* CreateFrontEndStateMode() { return new (std::nothrow) FrontEndStandIn; }
