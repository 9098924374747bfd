// The request side of a device's I/O thread. Any thread pushes requests on a
// lock-free incoming stack; only the worker thread touches the files' pending
// lists, the files array, the in-flight list, the active array and the
// read-aheads. Each file (and each OS handle) has at most one request in
// flight, and a file's requests run in the order they were queued.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fThread.h"
#include "platform/wintypes.h"

struct FileRequest;
struct AsyncFileData;
class fFileDevice;

// {tag, head}, changed only by one 64-bit compare-exchange that bumps the tag;
// requests are kit memory, so the head fits an address word.
struct alignas(8) FileRequestStack {
  uint32_t tag;
  fPtr32<FileRequest> head;
};
static_assert(sizeof(FileRequestStack) == 8, "one 64-bit compare-exchange");

constexpr uint32_t kIoWaitHandles = 64;        // the wake event and at most 63 transfers
constexpr uint64_t kIoReadPiece = 8388608;     // a direct read moves at most 8 MiB per transfer

struct FileIoWorker {
  fThread thread;
  FileRequestStack incoming{};
  FileRequest* inFlightHead = nullptr;
  FileRequest* inFlightTail = nullptr;
  SimpleArray<AsyncFileData*> files;  // one reference each
  uint32_t cursor = 0;
  SimpleArray<FileRequest*> active;
  uint64_t orderTolerance = 25;
  int32_t startedCount = 0;
  uint32_t maximumStarted = 2;
  uint32_t maximumActive = 1;
  uint64_t step = 2048;
  HANDLE waitHandles[kIoWaitHandles] = {};
  fFileDevice* device = nullptr;
  volatile uint8_t stop = 0;
  volatile uint8_t running = 0;  // set while the thread is inside its loop
};

// Whether A goes before B: deadlines closer than the tolerance count as equal
// and then the higher priority wins; otherwise the earlier deadline.
bool FileRequestOrder(const FileRequest* a, const FileRequest* b, uint64_t tolerance);

// Hands a request to the worker; false when the worker is stopping.
bool FileIoWorkerQueue(FileIoWorker* worker, FileRequest* request);
// The thread's body: runs until the stop flag is set.
void FileIoWorkerRun(FileIoWorker* worker);
// After the thread has ended: every request still queued or in flight fails,
// so no waiter hangs and every file reference is released.
void FileIoWorkerDrain(FileIoWorker* worker);
