// The synchronous file stream. The buffer is either read data (read mode) or
// bytes waiting to be written (write mode); switching to read mode flushes
// first, so a read after a write sees the written bytes. A device transfer
// that moves fewer bytes than the file needs is a failure, never a success
// with lost bytes: it clears good, and the caller sees -1.
#include "core/files/fFile.h"

#include <cstring>
#include <new>

#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/files/fStreamCodec.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "platform/os/osSync.h"

namespace {

bool Has(const fFile* f, uint32_t flag) { return (f->m_flags & flag) != 0; }

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Temporary paths live until the process ends; the list is never emptied.
struct TemporaryPath {
  fString path;
  TemporaryPath* next;
};

struct TemporaryPathList {
  fCriticalSection lock;
  TemporaryPath* head = nullptr;
};

TemporaryPathList& TemporaryPaths() {
  static TemporaryPathList list;
  return list;
}

void AddTemporaryPath(const fString& path) {
  void* memory = MemAlloc(sizeof(TemporaryPath));
  if (!memory) return;
  TemporaryPathList& list = TemporaryPaths();
  fScopedLock<fCriticalSection> hold(list.lock);
  list.head = new (memory) TemporaryPath{path, list.head};
}

// Lost data is told to the report listeners; the default one shows nothing.
void ReportFailure(fFile* f, const char* what, uint64_t bytes, int64_t result) {
  f->m_good = 0;
  ReportMessage(kReportPlain, nullptr,
                TempFormat("%s of %llu bytes failed (%lld done): %s", what, (unsigned long long)bytes, (long long)result,
                           f->m_openPath.CStr()),
                "fFile", 0, __FILE__, __LINE__, __func__);
}

bool CanTransfer(const fFile* f) { return f->m_handle && f->m_device && f->m_open && f->m_good; }

void AllocateBuffers(fFile* f) {
  if (f->m_buffer.capacity == 0 && f->m_bufferSize) FileBufferAllocate(f->m_buffer, f->m_bufferSize);
  if (f->m_codecs.Count() && f->m_decodeWindow.capacity == 0 && f->m_bufferSize)
    FileBufferAllocate(f->m_decodeWindow, f->m_bufferSize);
}

// Waits for an overlapped transfer; the bytes it moved, or -1 when it failed.
int64_t FinishOverlapped(HANDLE handle, os::OVERLAPPED* ov) {
  if (ov->hEvent) os::WaitForSingleObject(ov->hEvent, os::INFINITE);
  DWORD done = 0;
  bool ok = os::GetOverlappedResult(handle, ov, &done, true);
  FileDeleteOverlapped(ov);
  return ok ? int64_t(done) : -1;
}

// Waits for the pending prefetch, if any; -1 when it failed.
int64_t FinishPrefetch(fFile* f) {
  os::OVERLAPPED* ov = f->m_buffer.pendingPrefetch;
  if (!ov) return 0;
  f->m_buffer.pendingPrefetch = nullptr;
  return FinishOverlapped(f->m_handle, ov);
}

// Reads the block after the buffer into the spare buffer.
void StartPrefetch(fFile* f, uint64_t offset, uint64_t end) {
  FileBuffer& b = f->m_buffer;
  if (offset >= end) return;
  b.prefetchLength = Min(end - offset, b.capacity);
  std::memset(b.spare, 0, size_t(b.capacity));
  os::OVERLAPPED* ov = FileNewOverlapped(offset, true);
  if (!ov) return;
  DWORD length = DWORD(FileRoundUp(b.prefetchLength, f->m_bufferSize));
  bool started =
      os::ReadFile(f->m_handle, b.spare, length, nullptr, ov) || os::GetLastFileError() == os::ERROR_IO_PENDING;
  if (!started) os::SetEvent(ov->hEvent);  // failed at once: found when the block is needed
  b.pendingPrefetch = ov;
}

// Swaps the finished prefetch in as the buffer. False (good cleared) when the
// prefetch failed or brought fewer bytes than the file holds there.
bool TakePrefetch(fFile* f, uint64_t end) {
  FileBuffer& b = f->m_buffer;
  int64_t got = FinishPrefetch(f);
  if (got < 0 || uint64_t(got) < b.prefetchLength) {
    ReportFailure(f, "prefetch", b.prefetchLength, got);
    b.valid = b.cursor = b.prefetchLength = 0;
    return false;
  }
  FileBufferSwapIn(b, b.start + b.valid);
  StartPrefetch(f, b.start + b.valid, end);
  return true;
}

uint64_t SizeFromDevice(fFile* f, bool adjusted) {
  if (Has(f, kFileOpenWrite)) {
    int64_t size = f->m_device && f->m_handle ? f->m_device->GetSize(f->m_handle) : -1;
    if (size < 0) return 0;
    return uint64_t(size) + (adjusted && f->m_segments.segments.Count() ? f->m_sizeAdjustment : 0);
  }
  return f->m_cachedSize + (adjusted ? f->m_sizeAdjustment : 0);
}

}  // namespace

os::OVERLAPPED* FileNewOverlapped(uint64_t offset, bool signalled) {
  void* memory = MemAlloc(sizeof(os::OVERLAPPED));
  if (!memory) return nullptr;
  auto* ov = new (memory) os::OVERLAPPED{};
  ov->Offset = uint32_t(offset);
  ov->OffsetHigh = uint32_t(offset >> 32);
  ov->hEvent = os::CreateEvent(true, signalled);
  if (signalled && ov->hEvent) os::ResetEvent(ov->hEvent);
  return ov;
}

void FileDeleteOverlapped(os::OVERLAPPED* ov) {
  if (!ov) return;
  if (ov->hEvent) os::CloseHandle(ov->hEvent);
  MemFree(ov);
}

void FileBufferSwapIn(FileBuffer& b, uint64_t start) {
  b.start = start;
  b.valid = b.prefetchLength;
  b.prefetchLength = 0;
  b.cursor = 0;
  uint8_t* t = b.buffer;
  b.buffer = b.spare;
  b.spare = t;
}

void FileBufferAllocate(FileBuffer& b, uint64_t size) {
  size_t alignment = (size & (size - 1)) == 0 && size >= 16 ? size_t(size) : 16;
  b.buffer = static_cast<uint8_t*>(MemAllocAligned(alignment, size_t(size)));
  b.spare = static_cast<uint8_t*>(MemAllocAligned(alignment, size_t(size)));
  if (!b.buffer || !b.spare) {
    MemFree(b.buffer);
    MemFree(b.spare);
    b.buffer = b.spare = nullptr;
    return;  // the file then works without a buffer
  }
  std::memset(b.buffer, 0, size_t(size));
  std::memset(b.spare, 0, size_t(size));
  b.capacity = size;
}

void FileBufferFree(FileBuffer& b) {
  MemFree(b.buffer);
  MemFree(b.spare);
  b.buffer = b.spare = nullptr;
  b.capacity = 0;
}

fFile::fFile(const char* path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) {
  FileOpen(this, path, flags, codec, bufferSize);
}

fFile::fFile(const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) {
  FileOpenPath(this, path, flags, codec, bufferSize);
}

fFile::~fFile() { FileClose(this); }

void FileOpenPath(fFile* f, const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) {
  f->m_segments.baseOffset = f->m_segments.windowLength = f->m_segments.sizeGrowth = 0;
  f->m_openPath = path;
  f->m_name = path;
  f->m_position = 0;
  f->m_sizeAdjustment = 0;
  f->m_cachedSize = 0;
  f->m_bufferSize = bufferSize;
  f->m_device = nullptr;
  f->m_handle = nullptr;
  std::memset(&f->m_buffer, 0, sizeof f->m_buffer);
  std::memset(&f->m_decodeWindow, 0, sizeof f->m_decodeWindow);
  f->m_buffer.readMode = f->m_decodeWindow.readMode = 1;
  if (codec) f->m_codecs.Insert(codec->Tag(), codec);
  uint32_t all = kFileOpenRead | kFileOpenWrite | kFileOpenKeepContent;
  if ((flags & all) == all) flags &= ~kFileOpenTruncate;
  f->m_flags = flags;
  f->m_good = 1;
  f->m_open = 0;
  if (!(flags & kFileOpenDelayed)) FileOpenNow(f);
}

void FileOpen(fFile* f, const char* path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) {
  FileOpenPath(f, fString(path), flags, codec, bufferSize);
}

bool FileOpenNow(fFile* f) {
  if (f->m_open) return true;
  if (!f->m_device) {
    f->m_device = g_fileSystem ? g_fileSystem->ResolvePath(f->m_openPath) : nullptr;
    if (!f->m_device) {
      f->m_good = 0;
      return false;
    }
  }
  if (fFileFilter* filter = g_fileSystem ? g_fileSystem->FileFilter() : nullptr) {
    if (!filter->AllowOpen(f->m_openPath, f->m_flags)) {
      f->m_good = 0;
      FileNotifyOpenFailed(f->m_openPath);
      return false;
    }
  }
  if (Has(f, kFileOpenTemporary)) {
    uint32_t n = f->m_openPath.Length();
    if (n < 4 || std::strcmp(f->m_openPath.CStr() + n - 4, ".tmp") != 0) f->m_openPath.AppendCString(".tmp");
    AddTemporaryPath(f->m_openPath);
  }
  if (Has(f, kFileOpenUnbuffered) && Has(f, kFileOpenWrite)) f->m_flags &= ~kFileOpenUnbuffered;
  f->m_flags &= ~kFileOpenIgnored;
  bool overlappedRead = Has(f, kFileOpenRead) && Has(f, kFileOpenOverlapped) && !Has(f, kFileOpenWrite);
  if (overlappedRead) f->m_flags |= kFileOpenUnbuffered;

  if (overlappedRead) {
    HANDLE h = os::CreateFileW(MakeWidePathFromString(f->m_openPath).CStr(), os::GENERIC_READ, os::FILE_SHARE_READ,
                               os::OPEN_EXISTING, os::FILE_FLAG_OVERLAPPED | os::FILE_FLAG_NO_BUFFERING);
    f->m_handle = h == os::INVALID_HANDLE_VALUE ? nullptr : h;
  } else {
    f->m_handle = f->m_device->Open(f->m_openPath, &f->m_flags, &f->m_sizeAdjustment, &f->m_codecs, f, &f->m_device);
  }
  if (f->m_handle && !Has(f, kFileOpenWrite)) {
    int64_t size = f->m_device->GetSize(f->m_handle);
    if (size < 0) {
      f->m_device->Close(f->m_handle);  // a file whose size is unknown cannot be read safely
      f->m_handle = nullptr;
    } else {
      f->m_cachedSize = uint64_t(size);
    }
  }
  f->m_open = f->m_handle != nullptr;
  f->m_good = f->m_open;
  if (!f->m_open) {
    FileNotifyOpenFailed(f->m_openPath);
    return false;
  }
  FileNotifyOpened(f->m_openPath);
  AllocateBuffers(f);
  return true;
}

uint64_t FileGetSize(fFile* f) { return SizeFromDevice(f, true); }
uint32_t FileGetSize32(fFile* f) { return uint32_t(FileGetSize(f)); }
uint64_t FileQuerySize(fFile* f) { return SizeFromDevice(f, false); }

int64_t FileReadBuffered(fFile* f, void* destination, uint64_t count) {
  if (!Has(f, kFileOpenRead) || !f->m_open || !f->m_good) return -1;
  if (count == 0) return 0;
  uint64_t capacity = f->m_buffer.capacity;
  if (capacity == 0 || (!Has(f, kFileOpenUnbuffered) && f->m_codecs.Count() == 0 && count > capacity))
    return FileReadDirect(f, destination, count);
  uint8_t* d = static_cast<uint8_t*>(destination);
  uint64_t done = 0;
  for (uint64_t remaining = count; remaining;) {
    uint64_t piece = Min(remaining, capacity);
    int64_t got = FileReadChunk(f, f->m_position, d + done, piece);
    if (got < 0) return -1;
    f->m_position += uint64_t(got);
    done += uint64_t(got);
    remaining -= piece;
  }
  return int64_t(done);
}

int64_t FileReadBytes(fFile* f, void* destination, uint32_t count) { return FileReadBuffered(f, destination, count); }

int64_t FileReadBytesSigned(fFile* f, void* destination, int32_t count) {
  return FileReadBuffered(f, destination, uint64_t(int64_t(count)));
}

int64_t FileReadChunk(fFile* f, uint64_t position, void* destination, uint64_t count) {
  if (!f->m_buffer.readMode) FileSetReadWindow(f, true, position);
  if (!f->m_good) return -1;
  return FileReadThroughBuffer(f, position, destination, count);
}

int64_t FileReadThroughBuffer(fFile* f, uint64_t position, void* destination, uint64_t count) {
  FileBuffer& b = f->m_buffer;
  bool window = Has(f, kFileOpenWindow);
  uint64_t end = window ? f->m_segments.baseOffset + f->m_segments.windowLength : FileGetSize(f);
  uint64_t at = window ? f->m_segments.baseOffset + position : position;
  uint8_t* d = static_cast<uint8_t*>(destination);
  uint64_t total = 0;
  while (count) {
    if (at < b.start || at >= b.start + b.valid) {
      bool inPrefetch = b.pendingPrefetch && at >= b.start + b.valid && at < b.start + b.valid + b.prefetchLength;
      if (inPrefetch) {
        if (!TakePrefetch(f, end)) return -1;
      } else if (b.pendingPrefetch) {
        if (!FileFillBuffer(f, at, end)) return -1;
      } else {
        if (position >= FileGetSize(f)) return int64_t(total);
        if (!FileFillBuffer(f, at, end)) return -1;
        if (at >= b.start + b.valid) return int64_t(total);  // nothing more to read there
      }
      continue;
    }
    b.cursor = at - b.start;
    uint64_t n = Min(count, b.valid - b.cursor);
    std::memcpy(d, b.buffer + b.cursor, size_t(n));
    b.cursor += n;
    d += n;
    at += n;
    position += n;
    total += n;
    count -= n;
  }
  return int64_t(total);
}

int64_t FileReadDirect(fFile* f, void* destination, uint64_t count) {
  if (!CanTransfer(f)) return -1;
  uint64_t limit = Has(f, kFileOpenWindow) ? f->m_segments.windowLength
                   : Has(f, kFileOpenWrite) ? uint64_t(f->m_device->GetSize(f->m_handle))
                                            : f->m_cachedSize;
  if (count == 0 || !destination) return -1;
  count = Min(count, limit > f->m_position ? limit - f->m_position : 0);
  uint64_t offset = (Has(f, kFileOpenWindow) ? f->m_segments.baseOffset : 0) + f->m_position;
  int64_t got = count ? f->m_device->Read(f->m_handle, offset, count, destination) : 0;
  f->m_good = got != -1;
  if (got != -1) f->m_position += uint64_t(got);
  FileNotifyRead(f->m_openPath, destination, got);
  return got;
}

int64_t FileWrite(fFile* f, const void* source, uint64_t count) {
  if (!f->m_open || !f->m_good) return -1;
  FileBuffer& b = f->m_buffer;
  if (b.capacity == 0 || count > b.capacity) {
    if (b.capacity && !b.readMode && !FileFlushWriteBuffer(f)) return -1;
    if (b.readMode) b.valid = b.cursor = 0;  // bytes read before may be overwritten now
    return FileWriteDirect(f, count, source);
  }
  int64_t written = FileWriteBuffered(f, f->m_position, source, count);
  if (written != -1) f->m_position += uint64_t(written);
  return written;
}

int64_t FileWriteBytes(fFile* f, const void* source, uint32_t count) { return FileWrite(f, source, count); }

int64_t FileWriteBytesSigned(fFile* f, const void* source, int32_t count) {
  return FileWrite(f, source, uint64_t(int64_t(count)));
}

int64_t FileWriteBuffered(fFile* f, uint64_t position, const void* source, uint64_t count) {
  FileBuffer& b = f->m_buffer;
  FileSetReadWindow(f, false, position);
  if (count == 0) return 0;
  if (position == b.start + b.cursor && b.capacity - b.valid >= count) {
    std::memcpy(b.buffer + b.cursor, source, size_t(count));
    b.cursor += count;
    b.valid += count;
    return int64_t(count);
  }
  if (!FileFlushWriteBuffer(f)) return -1;
  b.start = position;
  b.cursor = b.valid = count;
  std::memcpy(b.buffer, source, size_t(count));
  return int64_t(count);
}

int64_t FileWriteDirect(fFile* f, uint64_t count, const void* source) {
  if (!CanTransfer(f)) return -1;
  if (count == 0 || !source) return -1;
  uint64_t offset = (Has(f, kFileOpenWindow) ? f->m_segments.baseOffset : 0) + f->m_position;
  int64_t written = f->m_device->Write(f->m_handle, offset, count, source);
  if (written < 0 || uint64_t(written) != count) {
    ReportFailure(f, "write", count, written);  // a short write lost data: the file has failed
    return -1;
  }
  f->m_position += uint64_t(written);
  return written;
}

bool FileFlushWriteBuffer(fFile* f) {
  FileBuffer& b = f->m_buffer;
  if (b.valid == 0) return true;
  uint64_t pending = b.cursor;
  int64_t written = CanTransfer(f) ? f->m_device->Write(f->m_handle, b.start, pending, b.buffer) : -1;
  b.start += pending;
  b.cursor = b.valid = 0;
  if (written < 0 || uint64_t(written) != pending) {
    ReportFailure(f, "buffered write", pending, written);
    return false;
  }
  return true;
}

void FileSetReadWindow(fFile* f, bool read, uint64_t position) {
  FileBuffer& b = f->m_buffer;
  if (!read) {
    if (b.readMode) {
      b.valid = b.cursor = 0;
      b.start = position;
      b.readMode = 0;
    }
    return;
  }
  if (b.readMode) return;
  FileFlushWriteBuffer(f);
  b.readMode = 1;
  if (!f->m_good) return;
  if (Has(f, kFileOpenWindow)) {
    FileFillBuffer(f, f->m_segments.baseOffset + position, f->m_segments.baseOffset + f->m_segments.windowLength);
  } else {
    FileFillBuffer(f, position, FileQuerySize(f));
  }
}

bool FileFillBuffer(fFile* f, uint64_t deviceOffset, uint64_t endOffset) {
  FileBuffer& b = f->m_buffer;
  uint64_t block = f->m_bufferSize;
  uint64_t start = FileRoundUp(deviceOffset, block);
  if (start > deviceOffset) start -= b.capacity;
  if (Has(f, kFileOpenOverlapped)) FinishPrefetch(f);  // unwanted now: its failure loses nothing
  b.start = start;
  b.cursor = deviceOffset - start;
  b.valid = endOffset > start ? Min(endOffset - start, b.capacity) : 0;
  b.prefetchLength = 0;
  uint64_t length = Has(f, kFileOpenUnbuffered) ? FileRoundUp(b.valid, block) : b.valid;
  std::memset(b.buffer, 0, size_t(b.capacity));
  if (b.valid == 0) return true;
  if (!CanTransfer(f)) {
    b.valid = 0;
    return false;
  }
  int64_t got;
  if (Has(f, kFileOpenOverlapped)) {
    os::OVERLAPPED* ov = FileNewOverlapped(start, false);
    if (!ov) {
      got = -1;
    } else if (os::ReadFile(f->m_handle, b.buffer, DWORD(length), nullptr, ov) ||
               os::GetLastFileError() == os::ERROR_IO_PENDING) {
      got = FinishOverlapped(f->m_handle, ov);
    } else {
      FileDeleteOverlapped(ov);
      got = -1;
    }
  } else {
    got = f->m_device->Read(f->m_handle, start, length, b.buffer);
  }
  if (got < 0 || uint64_t(got) < b.valid) {
    ReportFailure(f, "block read", b.valid, got);  // failed or short: none of these bytes count as read
    b.valid = b.cursor = 0;
    return false;
  }
  if (Has(f, kFileOpenOverlapped)) StartPrefetch(f, start + length, FileQuerySize(f));
  return true;
}

int64_t FileSetPosition(fFile* f, int64_t offset, uint32_t origin) {
  if (f->m_buffer.capacity == 0) return FileSeekDirect(f, offset, origin);
  if (!f->m_open || !f->m_good) return -1;
  int64_t target = offset + (origin == kFileCurrent ? int64_t(f->m_position)
                             : origin == kFileEnd   ? int64_t(FileGetSize(f))
                                                    : 0);
  if (target < 0) return -1;
  FileSetReadWindow(f, Has(f, kFileOpenRead), uint64_t(target));
  if (!f->m_good) return -1;
  if (uint64_t(target) >= FileGetSize(f) && !Has(f, kFileOpenWrite)) return -1;
  if (FileSeekDirect(f, int64_t(f->m_buffer.start), kFileBegin) < 0) return -1;
  f->m_position = uint64_t(target);
  return target;
}

int64_t FileSeekDirect(fFile* f, int64_t offset, uint32_t origin) {
  if (!CanTransfer(f)) return -1;
  if (f->m_segments.segments.Count() || Has(f, kFileOpenWindow) || Has(f, kFileOpenOverlapped)) {
    uint64_t size = FileQuerySize(f);
    int64_t target = offset + (origin == kFileCurrent ? int64_t(f->m_position) : origin == kFileEnd ? int64_t(size) : 0);
    if (target < 0 || (uint64_t(target) >= size && !Has(f, kFileOpenWrite))) return -1;
    f->m_position = uint64_t(target);
    return target;
  }
  int64_t at = f->m_device->Seek(f->m_handle, offset, origin);
  if (at < 0) {
    f->m_good = 0;
    return -1;
  }
  f->m_position = uint64_t(at);
  return at;
}

bool FileCloseHandle(fFile* f) {
  if (f->m_open) {
    if (Has(f, kFileOpenOverlapped)) FinishPrefetch(f);
    if (f->m_buffer.capacity && !f->m_buffer.readMode) FileFlushWriteBuffer(f);
    if (f->m_device->Close(f->m_handle)) {
      f->m_open = 0;
      f->m_handle = nullptr;
    }
    FileNotifyClosed(f->m_openPath);
  }
  return !f->m_open && f->m_good;
}

void FileClose(fFile* f) {
  FileCloseHandle(f);
  for (auto& entry : f->m_codecs) delete entry.value;
  f->m_codecs.Clear();
  FileBufferFree(f->m_decodeWindow);
  FileBufferFree(f->m_buffer);
}

bool TemporaryPathListContains(const fString& path) {
  TemporaryPathList& list = TemporaryPaths();
  fScopedLock<fCriticalSection> hold(list.lock);
  for (TemporaryPath* p = list.head; p; p = p->next) {
    if (p->path == path) return true;
  }
  return false;
}
