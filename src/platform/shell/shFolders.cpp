// XDG folders behind the shell-folder calls.
#include "platform/shell/shFolders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace shell {
namespace {

std::string Home() {
  const char* home = getenv("HOME");
  if (home && home[0]) return home;
  passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string XdgFolder(const char* variable, const char* fallback) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;
  std::string home = Home();
  return home.empty() ? "" : home + fallback;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs; the value is quoted and
// may start with $HOME.
std::string DocumentsFolder() {
  std::string home = Home();
  if (home.empty()) return "";
  std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
  if (FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "r")) {
    char line[1024];
    std::string found;
    while (fgets(line, sizeof line, f)) {
      const char* key = "XDG_DOCUMENTS_DIR=\"";
      if (strncmp(line, key, strlen(key)) != 0) continue;
      std::string value = line + strlen(key);
      size_t quote = value.find('"');
      if (quote == std::string::npos) continue;
      value.resize(quote);
      if (value.compare(0, 5, "$HOME") == 0)
        found = home + value.substr(5);
      else if (!value.empty() && value[0] == '/')
        found = value;
    }
    fclose(f);
    // A documents entry equal to the home folder means the user has none.
    if (!found.empty() && found != home && found != home + "/") return found;
  }
  return home + "/Documents";
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MakeFolderPath(const char* path) {
  if (!path || !path[0]) return false;
  const std::string text = path;
  for (size_t at = 1; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '/') {
      if (mkdir(text.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return IsFolder(text);
}

HRESULT SHGetFolderPath(HWND, int folder, HANDLE, DWORD, char* path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::string found;
  switch (folder & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PERSONAL: found = DocumentsFolder(); break;
    case CSIDL_COMMON_APPDATA: found = XdgFolder("XDG_DATA_HOME", "/.local/share"); break;
    default: return E_INVALIDARG;
  }
  if (found.empty()) return E_FAIL;
  if (found.size() >= MAX_PATH) return E_INVALIDARG;
  memcpy(path, found.c_str(), found.size() + 1);
  if (IsFolder(found)) return S_OK;
  if ((folder & CSIDL_FLAG_CREATE) && MakeFolderPath(found.c_str())) return S_OK;
  return S_FALSE;
}

HRESULT GetSavedGamesFolder(char* path, size_t size, bool create) {
  if (!path || size == 0) return E_INVALIDARG;
  path[0] = 0;
  std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
  if (data.empty()) return E_FAIL;
  std::string found = data + "/Saved Games";
  if (found.size() >= size) return E_FAIL;
  if (!IsFolder(found) && !(create && MakeFolderPath(found.c_str()))) return E_FAIL;
  memcpy(path, found.c_str(), found.size() + 1);
  return S_OK;
}

}  // namespace shell
