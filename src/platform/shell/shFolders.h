// Shell-folder stand-in: the user's documents folder (XDG_DOCUMENTS_DIR from
// user-dirs.dirs, else ~/Documents), common application data ($XDG_DATA_HOME,
// else ~/.local/share) and Saved Games ("Saved Games" in that data folder).
// A folder that does not exist is reported as missing unless asked to create it.
#pragma once
#include <cstddef>

#include "platform/wintypes.h"

namespace shell {

constexpr int CSIDL_PERSONAL = 5;  // documents
constexpr int CSIDL_COMMON_APPDATA = 35;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr size_t MAX_PATH = 260;

// path receives at most MAX_PATH bytes. S_OK; S_FALSE when the folder does not
// exist (path still filled); E_FAIL without a home folder; E_INVALIDARG for an
// unknown folder id or a path that does not fit.
HRESULT SHGetFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, char* path);

// The Saved Games folder into path (size bytes). create makes it when missing.
// S_OK, or E_FAIL when it is missing or cannot be made or does not fit.
HRESULT GetSavedGamesFolder(char* path, size_t size, bool create);

// Makes a folder and its missing parents (mode 0700); true when it exists after.
bool MakeFolderPath(const char* path);

}  // namespace shell
