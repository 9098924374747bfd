// fAsyncFile: the kit's request-driven file handle. Open, read, close and
// marker operations never wait: each makes a FileRequest that goes to the I/O
// worker of the file's device and completes later by setting the request's
// event and telling an optional AsyncFileCallback. A file's position moves
// when a read is requested, so a caller may queue reads back to back; the
// shared AsyncFileData lives until the handle and every request let it go.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/files/fFile.h"
#include "core/files/fFileDevice.h"
#include "core/runtime/fString.h"
#include "core/runtime/fThread.h"
#include "platform/os/osFile.h"

struct FileRequest;

enum FileRequestKind : uint32_t {
  kRequestOpen = 0,
  kRequestClose = 1,
  kRequestRead = 2,
  kRequestWrite = 3,
  kRequestSeek = 4,
  kRequestFlush = 5,
  kRequestMarker = 6,
  kRequestCodecReset = 7,
  kRequestCancel = 8,
  kRequestNone = 9,
};

enum FileRequestState : uint32_t {
  kRequestMade = 0,
  kRequestQueued = 1,    // or ready to be started again for its next transfer
  kRequestStarted = 2,   // an overlapped transfer is in flight
  kRequestDecoding = 3,
  kRequestCancelled = 4,
  kRequestFailed = 5,
  kRequestFinished = 6,  // its current step finished; with done set: completed
};

constexpr int32_t kRequestPriorityDefault = -100;
constexpr int32_t kRequestPriorityHigh = 100;

class AsyncFileCallback {
 public:
  virtual ~AsyncFileCallback() {}
  // Runs on the worker thread, or on the caller's for requests that end at once.
  virtual void OnRequestDone(FileRequest* request, uint8_t ok);
  virtual void OnDone(uint32_t userValue, uint8_t ok) = 0;
  virtual bool IsFileCallback() { return true; }
};

// A copy of the file's segments (base offset added) and how far a read got.
struct FileSegmentWalk {
  DynArray40<FileSegment> segments;
  uint32_t current;         // segment being decoded; kNoSegment before the first
  uint8_t compressed;       // the current segment has a codec tag
  uint64_t storedOffset;    // next stored byte to read
  uint64_t logicalPosition; // logical byte the codec's output has reached
  uint64_t length;          // logical bytes still to produce

  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* p);
};
constexpr uint32_t kNoSegment = 0xFFFFFFFFu;

struct AsyncFileData {
  AsyncFileData();
  virtual ~AsyncFileData();  // closes a handle still open, frees codecs and buffers
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* p);  // back to the file objects' pool

  volatile int32_t refCount = 1;
  FileSegmentMap segments{};
  FileRequest* pendingHead = nullptr;  // queued, not yet started; worker thread only
  FileRequest* pendingTail = nullptr;
  fString openPath;
  fString name;
  uint64_t position = 0;
  uint64_t size = 0;
  int64_t sizeAdjustment = 0;
  uint64_t bufferSize = 0;
  fFileDevice* device = nullptr;
  HANDLE handle = nullptr;
  FileBuffer readAhead{};
  CodecMap codecs;  // owns its codecs
  uint32_t flags = 0;
  std::atomic<uint8_t> good{1};  // the caller's thread and the file thread both write it
  uint8_t open = 0;
};

void AsyncFileDataAddRef(AsyncFileData* file);
void AsyncFileDataRelease(AsyncFileData* file);

struct FileRequest {
  FileRequest();
  ~FileRequest();
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* p);

  FileRequest* next = nullptr;
  FileRequest* previous = nullptr;
  FileSegmentWalk* walk = nullptr;
  os::OVERLAPPED* transfer = nullptr;
  fEvent event;  // manual reset
  AsyncFileCallback* callback = nullptr;
  void* target = nullptr;
  uint64_t* counter = nullptr;
  FileRequest* incomingNext = nullptr;
  AsyncFileData* file = nullptr;
  uint64_t deadline = 0;
  uint64_t length = 0;
  uint64_t position = 0;
  uint64_t bytesDone = 0;
  uint32_t userValue = 0;
  int32_t priority = kRequestPriorityDefault;
  uint32_t kind = kRequestNone;
  volatile int32_t refCount = 0;
  uint32_t state = kRequestMade;
  uint8_t done = 0;
  uint8_t restart = 0;
};

void FileRequestAddRef(FileRequest* request);
// At 0 the request is cleaned (transfer, walk, file reference) and pooled.
void FileRequestRelease(FileRequest* request);

// Keeps a request alive after it completed, so its event can be waited on.
class FileRequestHandle {
 public:
  FileRequestHandle() = default;
  ~FileRequestHandle() { Bind(nullptr); }
  FileRequestHandle(const FileRequestHandle&) = delete;
  FileRequestHandle& operator=(const FileRequestHandle&) = delete;
  static void* operator new(size_t bytes) noexcept;
  static void operator delete(void* p);

  void Bind(FileRequest* request);
  FileRequest* Request() const { return m_request; }
  // Waits without limit for the bound request; at once when none is bound.
  void Wait();

 private:
  FileRequest* m_request = nullptr;
  AsyncFileData* m_file = nullptr;
};

class fAsyncFile {
 public:
  fAsyncFile(const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
  ~fAsyncFile();
  fAsyncFile(const fAsyncFile&) = delete;
  fAsyncFile& operator=(const fAsyncFile&) = delete;

  AsyncFileData* m_data;  // null only when no file object could be made
};

void AsyncFileOpen(fAsyncFile* file, const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize);
bool AsyncFileRequestOpen(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                          uint64_t deadlineOffset, FileRequestHandle* handle);
bool AsyncFileRequestClose(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue);
void AsyncFileClose(fAsyncFile* file);
bool FileRead(fAsyncFile* file, void* destination, uint32_t length, uint64_t deadlineOffset);
bool AsyncFileRequestRead(fAsyncFile* file, void* destination, uint64_t length, AsyncFileCallback* callback,
                          uint32_t userValue, int32_t priority, uint64_t deadlineOffset, FileRequestHandle* handle);
bool FileSeek(fAsyncFile* file, uint32_t position);
bool FileSeek64(fAsyncFile* file, int64_t offset, uint32_t origin);
uint32_t FileTell(fAsyncFile* file);
uint64_t AsyncFileGetSize(fAsyncFile* file);
bool AsyncFileRequestMarker(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                            uint64_t deadlineOffset, FileRequestHandle* handle);
// Returns once every request queued before it has completed.
void AsyncFileWait(fAsyncFile* file);
bool AsyncFileRequestCodecReset(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                                uint64_t deadlineOffset, FileRequestHandle* handle);
bool AsyncFileAttachCodec(fAsyncFile* file, StreamCodec* codec);
void AsyncFileSetSegments(fAsyncFile* file, const FileSegment* segments, uint32_t count);
inline bool AsyncFileIsGood(const fAsyncFile* file) { return file->m_data && file->m_data->good; }

// The four pools of the asynchronous layer; made by the file system's start
// and given back by its stop once nothing lives in them.
void AsyncFilePoolsCreate();
void AsyncFilePoolsDestroy();
