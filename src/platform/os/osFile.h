// File handles of the platform layer, shaped like the Win32 calls the kit's
// file devices make. Overlapped requests complete on the thread that issues
// them: ReadFile/WriteFile with an OVERLAPPED record do the transfer, fill the
// record and set its event before they return, so a caller never sees pending.
// Paths are translated as osDirectory.h describes.
#pragma once
#include "platform/os/osDirectory.h"

namespace os {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1, FILE_SHARE_WRITE = 0x2, FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1, CREATE_ALWAYS = 2, OPEN_EXISTING = 3, OPEN_ALWAYS = 4, TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_BEGIN = 0, FILE_CURRENT = 1, FILE_END = 2;
constexpr DWORD STATUS_PENDING = 0x103;
constexpr UINT DRIVE_UNKNOWN = 0, DRIVE_NO_ROOT_DIR = 1, DRIVE_FIXED = 3;

// Internal: 0 when the transfer succeeded, STATUS_PENDING while it runs, else
// the Win32 error of the failure; InternalHigh: bytes transferred.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
static_assert(sizeof(OVERLAPPED) == 3 * sizeof(void*) + 8, "the Windows layout at this pointer size");

struct SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
  DWORD nFileSizeHigh, nFileSizeLow;
};
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36, "Win32 record sizes");

// Share modes are accepted and not enforced; FILE_FLAG_NO_BUFFERING is a hint.
// A directory opens only with FILE_FLAG_BACKUP_SEMANTICS.
HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags);
BOOL CloseFileHandle(HANDLE file);
// Without an OVERLAPPED the transfer starts at the file pointer and moves it;
// with one, it starts at the record's offset and leaves the pointer alone. An
// overlapped read at or past the end fails with ERROR_HANDLE_EOF.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* done, BOOL wait);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);

DWORD GetFileAttributesW(const WCHAR* path);
BOOL GetFileAttributesExW(const WCHAR* path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Only FILE_ATTRIBUTE_READONLY has a host meaning (the owner's write bit).
BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes);
BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);
BOOL DeleteFileW(const WCHAR* path);
BOOL MoveFileW(const WCHAR* from, const WCHAR* to);
BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists);

// With MOVEFILE_REPLACE_EXISTING the target is replaced in one step, so a
// reader sees either the old file or the new one, never neither.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);

// Swaps what two existing paths name (two folders, two files, or one of
// each) in one step, so that after a crash each name holds wholly the one or
// wholly the other. ERROR_FILE_NOT_FOUND when either is missing;
// ERROR_NOT_SUPPORTED where the file system cannot swap in one step.
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
BOOL ExchangePathsW(const WCHAR* a, const WCHAR* b);

// File times: 100 ns units since 1601-01-01 UTC. A null time is left as it
// is; the creation time cannot be stored here and is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
void GetSystemTimeAsFileTime(FILETIME* out);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// "C:\" and nothing else.
DWORD GetLogicalDriveStringsA(DWORD size, char* buffer);
UINT GetDriveTypeA(const char* root);
BOOL GetDiskFreeSpaceExA(const char* path, uint64_t* availableToCaller, uint64_t* total, uint64_t* free);

}  // namespace os
