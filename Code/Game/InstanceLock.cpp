// The game's instance lock (see InstanceLock.h).
#include "Code/Game/InstanceLock.h"

#include <string>

#include "platform/os/osFileLock.h"
#include "platform/shell/shFolders.h"

namespace {

int g_handle = -1;
std::string g_path;

}  // namespace

const char kAnotherGameRunsText[] =
    "Quillmoor is already running. Only one game can run at a time, as both would save to the same file: "
    "play on in the game that is open, or close it first.";

const char* InstanceLockPath() {
  char folder[shell::MAX_PATH] = {};
  g_path.clear();
  if (shell::GetSavedGamesFolder(folder, sizeof folder, true) == S_OK && folder[0])
    g_path = std::string(folder) + "/Quendrick.lock";
  return g_path.c_str();
}

bool TakeInstanceLock() {
  if (g_handle >= 0) return true;
  const char* path = InstanceLockPath();
  if (!path[0]) return true;
  return os::TryLockFile(path, &g_handle) != os::FileLockResult::kHeldElsewhere;
}

void ReleaseInstanceLock() {
  os::UnlockFile(g_handle);
  g_handle = -1;
}
