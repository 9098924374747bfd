// The movie factory the application calls. Until the kit's movie player is
// joined to this interface, the program's factory makes no player: a movie
// request is refused with a report, and the game goes on without it.
#include "Code/Game/GameMoviePlayer.h"

#include "core/runtime/fReport.h"

namespace {

GameMoviePlayer* ProgramFactory(const fString& path, f3dDevice*, void*, f3dxContext*) {
  ReportMessage(kReportError, nullptr, TempFormat("No movie player for %s", path.CStr()), "fMovie2", 0, __FILE__,
                __LINE__, __func__);
  return nullptr;
}

GameMoviePlayerFactory g_factory = ProgramFactory;

}  // namespace

void SetGameMoviePlayerFactory(GameMoviePlayerFactory factory) { g_factory = factory ? factory : ProgramFactory; }

GameMoviePlayer* CreateGameMoviePlayer(const fString& path, f3dDevice* device, void* volume, f3dxContext* context) {
  return g_factory(path, device, volume, context);
}
