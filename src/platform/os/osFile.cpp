// Win32-shaped file calls over POSIX descriptors. A handle is a small record
// with a marker word, so a handle of another kind or a closed one is refused
// with ERROR_INVALID_HANDLE instead of being used.
#define _FILE_OFFSET_BITS 64
#include "platform/os/osFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>  // renameat2

#include <cstring>

#include "platform/os/osSync.h"

namespace os {
namespace {

constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr uint32_t kFileMarker = 0x46494C45;  // "FILE"

struct FileRecord {
  uint32_t marker;
  int fd;
};

FileRecord* FileOf(HANDLE h) {
  auto* f = static_cast<FileRecord*>(h);
  if (!f || h == INVALID_HANDLE_VALUE || f->marker != kFileMarker) {
    SetLastFileError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return f;
}

BOOL Fail(DWORD error) {
  SetLastFileError(error);
  return false;
}

BOOL FailErrno() { return Fail(ErrorFromErrno(errno)); }

// Ends an overlapped transfer at once: fills the record and sets its event.
BOOL CompleteOverlapped(OVERLAPPED* ov, DWORD error, DWORD bytes, DWORD* done) {
  ov->Internal = error;
  ov->InternalHigh = bytes;
  if (done) *done = bytes;
  if (ov->hEvent) SetEvent(ov->hEvent);
  return error == ERROR_SUCCESS ? true : Fail(error);
}

// Moves up to count bytes; stops early only at the end of the file.
int64_t Transfer(int fd, void* buffer, DWORD count, const OVERLAPPED* ov, bool write) {
  DWORD total = 0;
  off_t offset = ov ? off_t(uint64_t(ov->Offset) | uint64_t(ov->OffsetHigh) << 32) : 0;
  while (total < count) {
    char* p = static_cast<char*>(buffer) + total;
    ssize_t n;
    if (write) {
      n = ov ? pwrite(fd, p, count - total, offset + total) : ::write(fd, p, count - total);
    } else {
      n = ov ? pread(fd, p, count - total, offset + total) : ::read(fd, p, count - total);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1 - int64_t(total);
    if (n == 0) break;
    total += DWORD(n);
  }
  return total;
}

BOOL ReadOrWrite(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov, bool write) {
  if (done) *done = 0;
  FileRecord* f = FileOf(file);
  if (!f || (!buffer && count)) {
    DWORD error = f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE;
    return ov ? CompleteOverlapped(ov, error, 0, done) : Fail(error);
  }
  if (ov && !write) {
    struct stat st;
    uint64_t offset = uint64_t(ov->Offset) | uint64_t(ov->OffsetHigh) << 32;
    if (fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && offset >= uint64_t(st.st_size) && count)
      return CompleteOverlapped(ov, ERROR_HANDLE_EOF, 0, done);
  }
  int64_t n = Transfer(f->fd, buffer, count, ov, write);
  DWORD error = ERROR_SUCCESS;
  if (n < 0) {
    error = ErrorFromErrno(errno);
    n = -1 - n;  // bytes moved before the failure
  }
  if (ov) return CompleteOverlapped(ov, error, DWORD(n), done);
  if (done) *done = DWORD(n);
  return error == ERROR_SUCCESS ? true : Fail(error);
}

uint64_t Ticks(const FILETIME& t) { return uint64_t(t.dwLowDateTime) | uint64_t(t.dwHighDateTime) << 32; }

}  // namespace

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
  std::string host;
  if (!HostPathFromWide(path, host)) return INVALID_HANDLE_VALUE;
  int mode = O_RDONLY;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    mode = O_RDWR;
  } else if (access & GENERIC_WRITE) {
    mode = O_WRONLY;
  }
  switch (creation) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default: SetLastFileError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || (access & GENERIC_WRITE)) {
      SetLastFileError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    mode = O_RDONLY | O_DIRECTORY;
  }
  // A FIFO or socket never opens: the open or every read would wait for a
  // peer that may never come. Opened without blocking, then checked, since
  // the name may change hands between the stat and the open. (Devices open:
  // tests write to /dev/full.)
  int fd;
  do {
    fd = open(host.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastFileError(errno == ENOENT && creation != OPEN_EXISTING && creation != TRUNCATE_EXISTING
                         ? ERROR_PATH_NOT_FOUND
                         : errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    SetLastFileError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (flags & FILE_FLAG_NO_BUFFERING) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return new FileRecord{kFileMarker, fd};
}

BOOL CloseFileHandle(HANDLE file) {
  FileRecord* f = FileOf(file);
  if (!f) return false;
  int rc = close(f->fd);
  f->marker = 0;
  delete f;
  // The descriptor is released even when close reports a late write error.
  return rc == 0 || errno == EINTR ? true : FailErrno();
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  return ReadOrWrite(file, buffer, count, done, overlapped, false);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  return ReadOrWrite(file, const_cast<void*>(buffer), count, done, overlapped, true);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* done, BOOL wait) {
  if (!FileOf(file) || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (done) *done = DWORD(overlapped->InternalHigh);
  return overlapped->Internal == ERROR_SUCCESS ? true : Fail(DWORD(overlapped->Internal));
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method) {
  FileRecord* f = FileOf(file);
  if (!f) return false;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t at = lseek(f->fd, off_t(distance), whence);
  if (at < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
  if (newPosition) *newPosition = at;
  return true;
}

BOOL SetEndOfFile(HANDLE file) {
  FileRecord* f = FileOf(file);
  if (!f) return false;
  off_t at = lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ftruncate(f->fd, at) != 0) return FailErrno();
  return true;
}

BOOL FlushFileBuffers(HANDLE file) {
  FileRecord* f = FileOf(file);
  if (!f) return false;
  return fdatasync(f->fd) == 0 ? true : FailErrno();
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  FileRecord* f = FileOf(file);
  if (!f || !size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailErrno();
  *size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
  return true;
}

DWORD GetFileAttributesW(const WCHAR* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path, &data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(const WCHAR* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  std::string host;
  HostFileStatus st;
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  if (!HostPathFromWide(path, host) || !StatHostPath(host, st)) return false;
  CopyStatus(st, data);
  return true;
}

BOOL SetFileAttributesW(const WCHAR* path, DWORD attributes) {
  std::string host;
  struct stat st;
  if (!HostPathFromWide(path, host)) return false;
  if (stat(host.c_str(), &st) != 0) return FailErrno();
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  return chmod(host.c_str(), mode) == 0 ? true : FailErrno();
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (!time || !out) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t t = Ticks(*time);
  if (t >= 0x8000000000000000ull) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t ms = t / 10000;
  int64_t days = int64_t(ms / 86400000);
  uint64_t inDay = ms % 86400000;
  // Civil date from days since 1601-01-01 (a Monday); 400-year eras from 1600-03-01.
  int64_t z = days + 306;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = 1600 + yoe + era * 400 + (month <= 2);
  out->wYear = WORD(year);
  out->wMonth = WORD(month);
  out->wDay = WORD(day);
  out->wDayOfWeek = WORD((days + 1) % 7);
  out->wHour = WORD(inDay / 3600000);
  out->wMinute = WORD(inDay / 60000 % 60);
  out->wSecond = WORD(inDay / 1000 % 60);
  out->wMilliseconds = WORD(inDay % 1000);
  return true;
}

BOOL DeleteFileW(const WCHAR* path) {
  std::string host;
  struct stat st;
  if (!HostPathFromWide(path, host)) return false;
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  return unlink(host.c_str()) == 0 ? true : FailErrno();
}

BOOL MoveFileW(const WCHAR* from, const WCHAR* to) {
  std::string a, b;
  struct stat st;
  if (!HostPathFromWide(from, a) || !HostPathFromWide(to, b)) return false;
  if (lstat(a.c_str(), &st) != 0) return FailErrno();
  if (lstat(b.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  return rename(a.c_str(), b.c_str()) == 0 ? true : FailErrno();
}

BOOL CopyFileW(const WCHAR* from, const WCHAR* to, BOOL failIfExists) {
  std::string a, b;
  struct stat st;
  if (!HostPathFromWide(from, a) || !HostPathFromWide(to, b)) return false;
  int in = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno();
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    return Fail(ERROR_ACCESS_DENIED);
  }
  int out = open(b.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), st.st_mode & 0777);
  if (out < 0) {
    DWORD error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
    close(in);
    return Fail(error);
  }
  static constexpr DWORD kChunk = 1 << 16;
  char* chunk = new char[kChunk];
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    int64_t n = Transfer(in, chunk, kChunk, nullptr, false);
    if (n < 0) {
      error = ErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    if (Transfer(out, chunk, DWORD(n), nullptr, true) != n) {
      error = errno ? ErrorFromErrno(errno) : ERROR_DISK_FULL;
      break;
    }
  }
  delete[] chunk;
  close(in);
  if (close(out) != 0 && error == ERROR_SUCCESS) error = ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) {
    unlink(b.c_str());  // no half-copied file stays behind
    return Fail(error);
  }
  return true;
}

DWORD GetLogicalDriveStringsA(DWORD size, char* buffer) {
  static const char kDrives[] = "C:\\\0";  // one drive, then the list's closing zero
  if (!buffer || size < sizeof kDrives) return sizeof kDrives;
  std::memcpy(buffer, kDrives, sizeof kDrives);
  return sizeof kDrives - 1;
}

UINT GetDriveTypeA(const char* root) {
  if (!root) return DRIVE_FIXED;
  if ((root[0] == 'C' || root[0] == 'c') && root[1] == ':' && (root[2] == 0 || ((root[2] == '\\' || root[2] == '/') && root[3] == 0)))
    return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExA(const char* path, uint64_t* availableToCaller, uint64_t* total, uint64_t* free) {
  std::string host;
  if (!HostPathFromNarrow(path ? path : "C:\\", host)) return false;
  struct statvfs vfs;
  if (statvfs(host.c_str(), &vfs) != 0) return FailErrno();
  if (availableToCaller) *availableToCaller = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  if (total) *total = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  if (free) *free = uint64_t(vfs.f_bfree) * vfs.f_frsize;
  return true;
}

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags) {
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) return MoveFileW(from, to);
  std::string a, b;
  if (!HostPathFromWide(from, a) || !HostPathFromWide(to, b)) return false;
  return rename(a.c_str(), b.c_str()) == 0 ? true : FailErrno();
}

BOOL ExchangePathsW(const WCHAR* a, const WCHAR* b) {
  std::string x, y;
  if (!HostPathFromWide(a, x) || !HostPathFromWide(b, y)) return false;
  if (renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return Fail(ERROR_NOT_SUPPORTED);
  return FailErrno();
}

namespace {
constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100 ns units

timespec TimespecFromFileTime(const FILETIME& t) {
  uint64_t v = (uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) - kEpochDifference;
  return timespec{time_t(v / 10000000u), long(v % 10000000u) * 100};
}
}  // namespace

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  FileRecord* f = FileOf(file);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (lastAccess) times[0] = TimespecFromFileTime(*lastAccess);
  if (lastWrite) times[1] = TimespecFromFileTime(*lastWrite);
  return futimens(f->fd, times) == 0 ? true : FailErrno();
}

void GetSystemTimeAsFileTime(FILETIME* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t v = uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100 + kEpochDifference;
  *out = FILETIME{DWORD(v), DWORD(v >> 32)};
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = uint64_t(a->dwHighDateTime) << 32 | a->dwLowDateTime;
  uint64_t y = uint64_t(b->dwHighDateTime) << 32 | b->dwLowDateTime;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace os
