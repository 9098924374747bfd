#include "Code/Game/GameOptions.h"

#include <cmath>
#include <cstring>

#include "Code/Game/Language.h"
#include "Code/Game/SettingsFile.h"
#include "core/finput/fInput.h"
#include "core/files/fFileSystem.h"
#include "core/runtime/fRegistry.h"
#include "core/runtime/fReport.h"
#include "platform/os/osIdentity.h"

namespace {

const char kOptionsFile[] = "options.txt";

void ReadBool(const SettingsFile& file, const char* key, bool* field) {
  uint32_t value = 0;
  if (file.GetUnsigned(fString(key), &value)) *field = value != 0;
}

// "nan" and "inf" parse, but no option has a use for them: the default stays.
void ReadFloat(const SettingsFile& file, const char* key, float* field) {
  float value = 0.0f;
  if (file.GetFloat(fString(key), &value) && std::isfinite(value)) *field = value;
}

void ReadVolume(const SettingsFile& file, const char* key, float* field) {
  int32_t value = 0;
  if (!file.GetInt(fString(key), &value)) return;
  float scaled = float(value) * 0.1f;
  *field = scaled * scaled;
}

}  // namespace

GameOptions* g_gameOptions = nullptr;

GameOptions::GameOptions() : m_displayMovieSubtitles(GetLanguageSubtitleDefault()) {}

GameOptions* CreateGameOptions() { return new GameOptions; }

void GameOptions::Load() {
  SettingsFile* file = SettingsFile::Open(fString(kOptionsFile));
  if (file) {
    ReadBool(*file, "InvertY", &m_invertY);
    ReadBool(*file, "EnableL1Rotate", &m_enableL1Rotate);
    ReadBool(*file, "DisplayMovieSubtitles", &m_displayMovieSubtitles);
    ReadBool(*file, "EnableControllerRumble", &m_enableControllerRumble);
    ReadBool(*file, "EnableTutorials", &m_enableTutorials);
    uint32_t colour = 0;
    if (file->GetUnsigned(fString("GUIColour"), &colour)) m_guiColour = uint8_t(colour);
    ReadFloat(*file, "DeadZone", &m_deadZone);
    ReadVolume(*file, "SFXVolume", &m_sfxVolume);
    ReadVolume(*file, "MusicVolume", &m_musicVolume);
    ReadBool(*file, "AutosaveEnabled", &m_autosaveEnabled);
    ReadBool(*file, "PauseOnFocusLost", &m_pauseOnFocusLost);
    ReadFloat(*file, "MouseSensitivity", &m_mouseSensitivity);
    fString uuid;
    // The UUID goes into a request path: anything but plain hex counts as none.
    if (file->Get(fString("GameUUID"), uuid) && IsGameUUID(uuid)) m_gameUUID = uuid;
    delete file;
  }
  Apply();
}

fString ReadGraphicsDeviceOption() {
  // The file layer and the start-up directory, for this one read; the
  // application starts the file layer again (it counts its starts).
  FileSystemStart();
  AppIdentity::Init();
  fString device;
  if (SettingsFile* file = SettingsFile::Open(fString(kOptionsFile))) {
    file->Get(fString("GraphicsDevice"), device);
    delete file;
  }
  FileSystemStop();
  return device;
}

void GameOptions::Apply() {
  if (m_gameUUID.IsEmpty()) {
    m_gameUUID = GenerateGameUUID();
    if (!m_gameUUID.IsEmpty()) {
      if (SettingsFile* file = SettingsFile::Open(fString(kOptionsFile))) {
        file->Set(fString("GameUUID"), m_gameUUID);
        file->Save();
        delete file;
      }
    }
  }
  DirectInputMouse::s_motionScaleX = m_mouseSensitivity;
  DirectInputMouse::s_motionScaleY = m_mouseSensitivity;
}

fString GameUUIDText(const uint8_t bytes[16]) {
  static const char kDigits[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return fString(text, 32);
}

fString GenerateGameUUID() {
  GUID uuid = {};
  if (os::UuidCreate(&uuid) != os::RPC_S_OK) {
    ReportMessage(kReportError, nullptr, "GenerateGameUUID: no UUID could be made", "Game", 0, __FILE__, __LINE__, __func__);
    return fString();
  }
  // Memory order: each field's least significant byte first, as it is stored.
  uint8_t bytes[16];
  std::memcpy(bytes, &uuid, sizeof bytes);
  return GameUUIDText(bytes);
}

bool IsGameUUID(const fString& text) {
  if (text.Length() != 32) return false;
  for (uint32_t i = 0; i < 32; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
