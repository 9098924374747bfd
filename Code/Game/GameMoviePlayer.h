// The one place the application object gets a movie player from: the kit's
// CreateMoviePlayer in the program, a test's own factory in tests.
#pragma once

#include "core/fMovie2/fMovie2Player.h"

typedef fMovie2Player* (*MoviePlayerFactory)(const fString& name, f3dDevice* device,
                                             fMovie2VolumeController* volume, f3dxContext* effects);

// Null puts CreateMoviePlayer back.
void SetMoviePlayerFactory(MoviePlayerFactory factory);
// Null when the player cannot be made.
fMovie2Player* CreateGameMoviePlayer(const fString& name, f3dDevice* device, fMovie2VolumeController* volume,
                                     f3dxContext* effects);
