// The player's options, read once from options.txt of the start-up
// directory. Scripts change them in memory only; the file is written back
// only to keep a newly made "GameUUID" (and, through the graphics-quality
// record, "GraphicalQuality").
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class GameOptions {
 public:
  GameOptions();
  ~GameOptions() = default;

  // Reads options.txt (a missing or empty key keeps its default), then Apply.
  void Load();
  // Makes and stores the game's UUID when there is none; passes the mouse
  // sensitivity on to both mouse motion scale factors.
  void Apply();

  bool m_invertY = true;
  bool m_enableL1Rotate = false;
  bool m_displayMovieSubtitles;
  bool m_enableControllerRumble = true;
  bool m_enableTutorials = true;
  uint8_t m_guiColour = 7;
  float m_deadZone = 0.1999f;
  float m_sfxVolume = 1.8f;
  float m_musicVolume = 1.8f;
  bool m_autosaveEnabled = false;
  bool m_pauseOnFocusLost = true;
  float m_mouseSensitivity = 1.0f;
  fString m_gameUUID;
};

// The device the player chose in options.txt ("GraphicsDevice": "opengl" or
// "software"; empty for the default), read before the options themselves: the
// Direct3D device is made before the game manager loads them.
fString ReadGraphicsDeviceOption();

// Built by the game manager; null before and after.
GameOptions* CreateGameOptions();
extern GameOptions* g_gameOptions;

// 32 lowercase hexadecimal digits of a new UUID, its bytes in memory order.
fString GenerateGameUUID();
// True for exactly 32 hexadecimal digits: anything else is no usable UUID.
bool IsGameUUID(const fString& text);
// The text of a UUID's 16 bytes in memory order, two lowercase digits each.
fString GameUUIDText(const uint8_t bytes[16]);
