// The movie player: plays a video file through the DirectShow stand-in into
// three luminance textures (Y, U, V) and turns them into one RGBA texture with
// the built-in YUVRGBA effect. The streaming thread hands frames over through
// one frame-pending flag and a staging buffer; everything else runs on the
// game thread. States: 0 closed, 1 opened, 2 ready, 3 paused, 4 playing,
// 6 stopped, 7 failed (5 is never used).
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class f3dDevice;
class f3dSurface;
class f3dTexture;
class f3dxContext;

enum fMovie2State : uint32_t {
  kMovie2Closed = 0,
  kMovie2Opened = 1,
  kMovie2Ready = 2,
  kMovie2Paused = 3,
  kMovie2Playing = 4,
  kMovie2Stopped = 6,
  kMovie2Failed = 7,
};

// An optional volume control the player forwards to; the player deletes it.
class fMovie2VolumeController {
 public:
  virtual ~fMovie2VolumeController() = default;
  virtual void SetVolume(float volume) = 0;
  virtual float GetVolume() = 0;
};

// One frame's planes: Y at the video size, U and V at half of it (integer
// halving), each a one-byte texture with its top surface.
struct fMovie2TextureSet {
  f3dTexture* y;
  f3dTexture* u;
  f3dTexture* v;
  f3dSurface* ySurface;
  f3dSurface* uSurface;
  f3dSurface* vSurface;
};

// The interface, in slot order after the deleting destructor.
class fMovie2Player {
 public:
  virtual ~fMovie2Player() = default;
  // Builds the graph (state 0 only): state 1 and true, or false with state 0.
  virtual bool Open() = 0;
  // Textures, surface, declaration and effect (state 1 only): state 2 and true.
  virtual bool CreateResources() = 0;
  // The RGBA frame texture, or null while no frame has arrived yet.
  virtual f3dTexture* Draw() = 0;
  // Handles graph events, takes the latest frame; returns the front set.
  virtual const fMovie2TextureSet* Update() = 0;
  virtual int32_t Unused5(int32_t a, int32_t b) = 0;
  virtual int32_t Unused6(int32_t a, int32_t b, int32_t c) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual float GetVolume() = 0;
  // Milliseconds played, or -1 when the position cannot be read.
  virtual int64_t GetPosition() = 0;
  virtual bool Close() = 0;
  // Only in states 2 to 5 (rewinding first when playing): state 6 and true.
  virtual bool Stop() = 0;
  virtual bool Play() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Rewind() = 0;
  virtual uint32_t GetState() = 0;
  virtual void Unused17() = 0;
  virtual void Unused18() = 0;
};

// A new player in state 0 over the file `name` (the application passes no
// volume controller); null when memory runs out.
fMovie2Player* CreateMoviePlayer(const fString& name, f3dDevice* device, fMovie2VolumeController* volume,
                                 f3dxContext* effects);
