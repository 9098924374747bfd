// Windows paths onto the host file system, directories and listings.
// Translation keeps names that exist as written and otherwise picks, per
// component, the entry equal to it without regard to ASCII case (the smallest
// such name when several exist), so lookups are stable between runs.
#define _FILE_OFFSET_BITS 64
#include "platform/os/osDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace os {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// 100 ns ticks between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

FILETIME FileTimeFromTimespec(const timespec& ts) {
  uint64_t t = kUnixEpochInFileTime + uint64_t(int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100);
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

void AppendUnitAsUtf8(std::string& out, WCHAR unit) {
  // Units below 0x100 are bytes the kit widened; the rest are real characters.
  if (unit < 0x100) {
    out.push_back(char(unit));
  } else if (unit < 0x800) {
    out.push_back(char(0xC0 | (unit >> 6)));
    out.push_back(char(0x80 | (unit & 0x3F)));
  } else {
    out.push_back(char(0xE0 | (unit >> 12)));
    out.push_back(char(0x80 | ((unit >> 6) & 0x3F)));
    out.push_back(char(0x80 | (unit & 0x3F)));
  }
}

bool EqualNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Resolves each component that does not exist as written to an existing entry
// that differs only in case; once a component is missing the rest is kept.
std::string MatchCase(const std::string& path) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) == 0) return path;
  std::string out;
  size_t i = 0;
  if (path[0] == '/') {
    out = "/";
    i = 1;
  }
  bool missing = false;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!missing && !part.empty() && part != "." && part != "..") {
      std::string candidate = out + part;
      if (lstat(candidate.c_str(), &st) != 0) {
        std::string best;
        if (DIR* dir = opendir(out.empty() ? "." : out.c_str())) {
          while (dirent* e = readdir(dir)) {
            if (EqualNoCase(e->d_name, part.c_str()) && (best.empty() || best > e->d_name)) best = e->d_name;
          }
          closedir(dir);
        }
        if (best.empty()) {
          missing = true;
        } else {
          part = best;
        }
      }
    }
    out += part;
    if (j < path.size()) out += '/';
    i = j + 1;
  }
  return out;
}

struct FindState {
  std::string directory;  // host directory, ending with "/"
  std::vector<std::string> names;
  size_t next = 0;
};

bool PatternMatch(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (;; ++s) {
        if (PatternMatch(p + 1, s)) return true;
        if (!*s) return false;
      }
    }
    if (!*s) return false;
    if (*p != '?' && tolower((unsigned char)*p) != tolower((unsigned char)*s)) return false;
  }
  return *s == 0;
}

bool FillFindData(FindState& f, WIN32_FIND_DATAW* data) {
  while (f.next < f.names.size()) {
    const std::string& name = f.names[f.next++];
    HostFileStatus st;
    if (!StatHostPath(f.directory + name, st)) continue;  // gone since the listing
    std::memset(data, 0, sizeof(*data));
    CopyStatus(st, data);
    for (size_t i = 0; i < name.size(); ++i) data->cFileName[i] = (unsigned char)name[i];
    return true;
  }
  SetLastFileError(ERROR_NO_MORE_FILES);
  return false;
}

}  // namespace

DWORD GetLastFileError() { return t_lastError; }
void SetLastFileError(DWORD error) { t_lastError = error; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

bool StatHostPath(const std::string& host, HostFileStatus& status) {
  struct stat st;
  const bool link = lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0) {
    SetLastFileError(ErrorFromErrno(errno));
    return false;
  }
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_DEVICE;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  status.attributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  status.creation = FileTimeFromTimespec(st.st_ctim.tv_sec < st.st_mtim.tv_sec ? st.st_ctim : st.st_mtim);
  status.lastAccess = FileTimeFromTimespec(st.st_atim);
  status.lastWrite = FileTimeFromTimespec(st.st_mtim);
  status.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
  return true;
}

bool HostPathFromNarrow(const char* path, std::string& host) {
  host.clear();
  if (!path || !*path) {
    SetLastFileError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::string p(path);
  if (p.compare(0, 8, "\\\\?\\UNC\\") == 0) {
    SetLastFileError(ERROR_PATH_NOT_FOUND);  // no network shares here
    return false;
  }
  if (p.compare(0, 4, "\\\\?\\") == 0) p.erase(0, 4);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.compare(0, 2, "//") == 0) {
    SetLastFileError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (p.size() >= 2 && p[1] == ':') {
    if (p[0] != 'C' && p[0] != 'c') {
      SetLastFileError(ERROR_PATH_NOT_FOUND);  // the only drive is C:
      return false;
    }
    p.erase(0, 2);
    if (p.empty()) p = "/";
  }
  host = MatchCase(p);
  return true;
}

bool HostPathFromWide(const WCHAR* path, std::string& host) {
  std::string narrow;
  if (path) {
    for (const WCHAR* u = path; *u; ++u) AppendUnitAsUtf8(narrow, *u);
  }
  return HostPathFromNarrow(narrow.c_str(), host);
}

bool GetWorkingDirectory(std::string& host) {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  host = buffer.data();
  return true;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    SetLastFileError(ErrorFromErrno(errno));
    return 0;
  }
  std::string text = "C:";
  text += cwd;
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.size() + 1 > size || !buffer) {
    SetLastFileError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

BOOL CreateDirectoryW(const WCHAR* path) {
  std::string host;
  if (!HostPathFromWide(path, host)) return false;
  if (mkdir(host.c_str(), 0777) != 0) {
    SetLastFileError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

BOOL RemoveDirectoryW(const WCHAR* path) {
  std::string host;
  if (!HostPathFromWide(path, host)) return false;
  if (rmdir(host.c_str()) != 0) {
    SetLastFileError(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
    return false;
  }
  return true;
}

HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data) {
  std::string narrow;
  if (pattern) {
    for (const WCHAR* u = pattern; *u; ++u) AppendUnitAsUtf8(narrow, *u);
  }
  size_t cut = narrow.find_last_of("\\/");
  std::string dirText = cut == std::string::npos ? "" : narrow.substr(0, cut + 1);
  std::string mask = cut == std::string::npos ? narrow : narrow.substr(cut + 1);
  std::string dir = ".";
  if (!dirText.empty() && !HostPathFromNarrow(dirText.c_str(), dir)) return INVALID_HANDLE_VALUE;
  if (mask.empty() || !data) {
    SetLastFileError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    SetLastFileError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto* f = new FindState;
  f->directory = dir.back() == '/' ? dir : dir + "/";
  bool root = f->directory == "/";
  while (dirent* e = readdir(d)) {
    bool dots = !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..");
    if ((dots && root) || strlen(e->d_name) >= MAX_PATH) continue;
    if (PatternMatch(mask.c_str(), e->d_name)) f->names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(f->names.begin(), f->names.end(), [](const std::string& a, const std::string& b) {
    bool da = a == "." || a == "..", db = b == "." || b == "..";
    if (da != db) return da;
    return a < b;
  });
  if (!FillFindData(*f, data)) {
    delete f;
    SetLastFileError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return f;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  if (!find || find == INVALID_HANDLE_VALUE || !data) {
    SetLastFileError(ERROR_INVALID_HANDLE);
    return false;
  }
  return FillFindData(*static_cast<FindState*>(find), data);
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) {
    SetLastFileError(ERROR_INVALID_HANDLE);
    return false;
  }
  delete static_cast<FindState*>(find);
  return true;
}

}  // namespace os
