// The factory seam of movie players; main thread only.
#include "Code/Game/GameMoviePlayer.h"

namespace {

MoviePlayerFactory g_factory = CreateMoviePlayer;

}  // namespace

void SetMoviePlayerFactory(MoviePlayerFactory factory) { g_factory = factory ? factory : CreateMoviePlayer; }

fMovie2Player* CreateGameMoviePlayer(const fString& name, f3dDevice* device, fMovie2VolumeController* volume,
                                     f3dxContext* effects) {
  return g_factory(name, device, volume, effects);
}
