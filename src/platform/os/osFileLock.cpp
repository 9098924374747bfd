// Advisory file locks over flock (see osFileLock.h).
#include "platform/os/osFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace os {

FileLockResult TryLockFile(const char* path, int* handle) {
  if (!path || !handle) return FileLockResult::kFailed;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return FileLockResult::kFailed;
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? FileLockResult::kHeldElsewhere : FileLockResult::kFailed;
  }
  *handle = fd;
  return FileLockResult::kTaken;
}

void UnlockFile(int handle) {
  if (handle < 0) return;
  ::flock(handle, LOCK_UN);
  ::close(handle);
}

}  // namespace os
