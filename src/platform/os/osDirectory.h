// Directories, directory listings and path translation of the file stand-in.
// The kit speaks Windows paths: "C:\" is the root of the host file system and
// no other drive exists. Backslashes become slashes here, and a name that does
// not exist as written is looked up case-insensitively, one component at a time.
#pragma once
#include <string>

#include "platform/wintypes.h"

namespace os {

typedef char16_t WCHAR;  // one unit of the kit's 16-bit path texts (as fWString)

constexpr DWORD MAX_PATH = 260;

struct FILETIME {
  DWORD dwLowDateTime, dwHighDateTime;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
  DWORD dwReserved0, dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(FILETIME) == 8 && sizeof(WIN32_FIND_DATAW) == 592, "Win32 record sizes");

// Win32 error codes that the file stand-in reports through GetLastFileError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_IO_PENDING = 997;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
// Neither a file nor a folder (a FIFO, socket or device): opened by nothing.
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
// A symbolic link; the other attributes are those of what it names.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t(-1));

// The last error of a failed file or directory call on this thread.
DWORD GetLastFileError();
void SetLastFileError(DWORD error);

// Host path for a kit path: false (with ERROR_PATH_NOT_FOUND) for another drive,
// a UNC share or a text that is not a path. Relative paths stay relative to the
// process's directory. Existing components are matched without regard to case.
bool HostPathFromWide(const WCHAR* path, std::string& host);
bool HostPathFromNarrow(const char* path, std::string& host);

// What a stat of a host path tells the Win32-shaped calls; false with the
// last error set when the path does not exist.
struct HostFileStatus {
  DWORD attributes;
  FILETIME creation, lastAccess, lastWrite;
  uint64_t size;
};
bool StatHostPath(const std::string& host, HostFileStatus& status);

// Attributes, times and size into a Win32 record that has those fields.
template <class Record>
void CopyStatus(const HostFileStatus& status, Record* data) {
  data->dwFileAttributes = status.attributes;
  data->ftCreationTime = status.creation;
  data->ftLastAccessTime = status.lastAccess;
  data->ftLastWriteTime = status.lastWrite;
  data->nFileSizeHigh = DWORD(status.size >> 32);
  data->nFileSizeLow = DWORD(status.size);
}
DWORD ErrorFromErrno(int error);

// The process's working directory as the host names it, of any length;
// false when it cannot be read (removed, or not searchable).
bool GetWorkingDirectory(std::string& host);

// The process's working directory in the kit's form ("C:\dir\sub"); the length
// written (without terminator), 0 on failure or when it does not fit.
DWORD GetCurrentDirectoryA(DWORD size, char* buffer);

BOOL CreateDirectoryW(const WCHAR* path);
BOOL RemoveDirectoryW(const WCHAR* path);

// Listings hold the entries the pattern's last component matches ("*" and "?"
// wildcards, case-insensitive), "." and ".." first, then by name; names that do
// not fit WIN32_FIND_DATAW are left out.
HANDLE FindFirstFileW(const WCHAR* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

}  // namespace os
