// What the application object needs of a movie player, and the one factory
// it calls to make one. The operations and state numbers are the kit movie
// player's (fMovie2Player); the program's factory makes that player, and a
// test installs a factory of its own.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class f3dDevice;
class f3dTexture;
class f3dxContext;

enum MoviePlayerState : int32_t {
  kMovieCreated = 0,
  kMovieOpened = 1,
  kMovieReady = 2,
  kMoviePaused = 3,
  kMoviePlaying = 4,
  kMovieStopped = 6,
  kMovieFailed = 7,
};

class GameMoviePlayer {
 public:
  virtual ~GameMoviePlayer() = default;
  virtual int32_t GetState() = 0;
  virtual bool Open() = 0;
  virtual bool CreateResources() = 0;
  virtual bool Play() = 0;
  virtual bool Pause() = 0;
  virtual bool Stop() = 0;  // only from states 2 to 5
  virtual bool Close() = 0;
  // This frame's picture, null until one has been shown; its size in pixels.
  virtual f3dTexture* Draw(uint32_t* width, uint32_t* height) = 0;
};

typedef GameMoviePlayer* (*GameMoviePlayerFactory)(const fString& path, f3dDevice* device, void* volume,
                                                   f3dxContext* context);

// Null puts the program's own factory back.
void SetGameMoviePlayerFactory(GameMoviePlayerFactory factory);
// Null when the player cannot be made.
GameMoviePlayer* CreateGameMoviePlayer(const fString& path, f3dDevice* device, void* volume, f3dxContext* context);
