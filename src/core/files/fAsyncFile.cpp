// Asynchronous file handles and the making of requests. Everything here runs
// on the caller's thread: it checks, makes a request from the pool and hands
// it to the device (fIoWorker.cpp runs it). A request that cannot go to a
// worker ends at once: with a callback, the callback hears it on this thread.
#include "core/files/fAsyncFile.h"

#include <new>

#include "core/files/fFileSystem.h"
#include "core/files/fStreamCodec.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fReport.h"
#include "platform/os/osWaitLedger.h"

namespace {

// A block pool behind its own lock; the first 128 elements never go back.
struct LockedPool {
  explicit LockedPool(uint32_t elementSize)
      : pool(GetDefaultAllocator(), elementSize, 128 * elementSize + fBlockPool::kHeaderBytes, 128, 1, 0.8f) {
    pool.AddBlock(128 * elementSize + fBlockPool::kHeaderBytes, true);
  }
  fCriticalSection lock;
  fBlockPool pool;
};

enum PoolIndex { kPoolRequests, kPoolHandles, kPoolFiles, kPoolWalks, kPoolCount };
LockedPool* g_pools[kPoolCount] = {};

void* PoolAlloc(PoolIndex which) {
  LockedPool* p = g_pools[which];
  if (!p) return nullptr;
  fScopedLock<fCriticalSection> hold(p->lock);
  return p->pool.Alloc();
}

void PoolFree(PoolIndex which, void* element) {
  LockedPool* p = g_pools[which];
  if (!p || !element) return;
  fScopedLock<fCriticalSection> hold(p->lock);
  p->pool.Free(element);
}

constexpr uint64_t kLengthAll = ~0ull;

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

// Ends a request that never reaches a worker. The callback hears it with a
// request record that lives for the call; no event is set.
void CompleteAtOnce(AsyncFileData* file, uint32_t kind, AsyncFileCallback* callback, uint32_t userValue, bool ok) {
  if (!callback) return;
  FileRequest request;
  request.file = file;
  request.kind = kind;
  request.userValue = userValue;
  request.state = ok ? kRequestFinished : kRequestFailed;
  request.done = 1;
  callback->OnRequestDone(&request, ok);
}

FileRequest* MakeRequest(AsyncFileData* file, uint32_t kind, AsyncFileCallback* callback, uint32_t userValue,
                         int32_t priority, uint64_t deadlineOffset) {
  FileRequest* r = new FileRequest;
  if (!r) {
    ReportMessage(kReportError, nullptr, "no room for a file request", "fAsyncFile", 0, __FILE__, __LINE__, __func__);
    return nullptr;
  }
  AsyncFileDataAddRef(file);
  r->file = file;
  r->kind = kind;
  r->callback = callback;
  r->userValue = userValue;
  r->priority = priority;
  r->deadline = deadlineOffset;
  return r;
}

// Binds the handle, then queues. A refused request is completed here as a
// failure (event set, callback told), so nobody waits on it for ever.
bool Queue(AsyncFileData* file, FileRequest* r, FileRequestHandle* handle) {
  FileRequestAddRef(r);  // ours until this call ends
  if (handle) handle->Bind(r);
  bool queued = file->device && file->device->QueueRequest(r);
  if (!queued) {
    r->state = kRequestFailed;
    r->done = 1;
    r->event.Set();
    if (r->callback) r->callback->OnRequestDone(r, 0);
  }
  FileRequestRelease(r);
  return queued;
}

// Makes and queues one request; a request that cannot be made fails at once.
bool MakeAndQueue(AsyncFileData* file, uint32_t kind, AsyncFileCallback* callback, uint32_t userValue,
                  int32_t priority, uint64_t deadlineOffset, FileRequestHandle* handle, void* target) {
  FileRequest* r = MakeRequest(file, kind, callback, userValue, priority, deadlineOffset);
  if (!r) {
    CompleteAtOnce(file, kind, callback, userValue, false);
    return false;
  }
  r->target = target;
  return Queue(file, r, handle);
}

bool CloseWith(AsyncFileData* d, AsyncFileCallback* callback, uint32_t userValue, int32_t priority) {
  // A file never opened has no device yet; its path still names the worker
  // whose marker tells the caller once the earlier requests are done.
  if (d && !d->device && !d->open && g_fileSystem) d->device = g_fileSystem->ResolvePath(d->openPath);
  if (!d || !d->device || d->openPath.IsEmpty()) {
    CompleteAtOnce(d, kRequestClose, callback, userValue, false);
    return false;
  }
  if (!d->open) {
    // Nothing to close: a marker completes as a success after the earlier requests.
    if (!callback) return true;
    return MakeAndQueue(d, kRequestMarker, callback, userValue, priority, 0, nullptr, nullptr);
  }
  d->open = 0;
  return MakeAndQueue(d, kRequestClose, callback, userValue, priority, 0, nullptr, nullptr);
}

FileSegmentWalk* MakeWalk(const AsyncFileData* d, uint64_t length) {
  FileSegmentWalk* walk = new FileSegmentWalk;
  if (!walk) return nullptr;
  walk->current = kNoSegment;
  walk->compressed = 0;
  walk->storedOffset = d->segments.baseOffset;
  walk->logicalPosition = 0;
  walk->length = length;
  for (const FileSegment& s : d->segments.segments) {
    FileSegment copy = s;
    copy.storedOffset += d->segments.baseOffset;
    if (!walk->segments.PushBack(copy)) {
      delete walk;
      return nullptr;
    }
  }
  return walk;
}

}  // namespace

void AsyncFilePoolsCreate() {
  static const uint32_t kSizes[kPoolCount] = {sizeof(FileRequest), sizeof(FileRequestHandle), sizeof(AsyncFileData),
                                              sizeof(FileSegmentWalk)};
  for (int i = 0; i < kPoolCount; ++i) {
    if (!g_pools[i]) g_pools[i] = new LockedPool(kSizes[i]);
  }
}

void AsyncFilePoolsDestroy() {
  for (int i : {kPoolWalks, kPoolFiles, kPoolHandles, kPoolRequests}) {
    LockedPool* p = g_pools[i];
    if (!p) continue;
    // Elements still alive keep their pool; the next start uses it again.
    if (p->pool.InUse() != 0) continue;
    g_pools[i] = nullptr;
    delete p;
  }
}

void* FileSegmentWalk::operator new(size_t) noexcept { return PoolAlloc(kPoolWalks); }
void FileSegmentWalk::operator delete(void* p) { PoolFree(kPoolWalks, p); }
void* AsyncFileData::operator new(size_t) noexcept { return PoolAlloc(kPoolFiles); }
void AsyncFileData::operator delete(void* p) { PoolFree(kPoolFiles, p); }
void* FileRequest::operator new(size_t) noexcept { return PoolAlloc(kPoolRequests); }
void FileRequest::operator delete(void* p) { PoolFree(kPoolRequests, p); }
void* FileRequestHandle::operator new(size_t) noexcept { return PoolAlloc(kPoolHandles); }
void FileRequestHandle::operator delete(void* p) { PoolFree(kPoolHandles, p); }

void AsyncFileCallback::OnRequestDone(FileRequest* request, uint8_t ok) { OnDone(request->userValue, ok); }

AsyncFileData::AsyncFileData() { readAhead.readMode = 1; }

AsyncFileData::~AsyncFileData() {
  if (readAhead.pendingPrefetch) {
    DWORD ignored = 0;
    if (handle) os::GetOverlappedResult(handle, readAhead.pendingPrefetch, &ignored, true);
    FileDeleteOverlapped(readAhead.pendingPrefetch);
  }
  // A handle whose close never ran (the worker refused it) is closed here.
  if (handle) os::CloseFileHandle(handle);
  for (auto& entry : codecs) delete entry.value;
  codecs.Clear();
  FileBufferFree(readAhead);
}

void AsyncFileDataAddRef(AsyncFileData* file) { __atomic_add_fetch(&file->refCount, 1, __ATOMIC_ACQ_REL); }

void AsyncFileDataRelease(AsyncFileData* file) {
  if (file && __atomic_sub_fetch(&file->refCount, 1, __ATOMIC_ACQ_REL) == 0) delete file;
}

FileRequest::FileRequest() : event(true) {}

FileRequest::~FileRequest() {}

void FileRequestAddRef(FileRequest* request) { __atomic_add_fetch(&request->refCount, 1, __ATOMIC_ACQ_REL); }

void FileRequestRelease(FileRequest* r) {
  if (!r || __atomic_sub_fetch(&r->refCount, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (r->transfer) {
    DWORD ignored = 0;
    if (r->file && r->file->handle) os::GetOverlappedResult(r->file->handle, r->transfer, &ignored, true);
    FileDeleteOverlapped(r->transfer);
  }
  delete r->walk;
  AsyncFileData* file = r->file;
  delete r;
  AsyncFileDataRelease(file);
}

void FileRequestHandle::Bind(FileRequest* request) {
  if (request) FileRequestAddRef(request);
  FileRequest* old = m_request;
  m_request = request;
  m_file = request ? request->file : nullptr;
  if (old) FileRequestRelease(old);
}

void FileRequestHandle::Wait() {
  if (!m_request) return;
  os::WaitScope waiting(os::kWaitFile);
  m_request->event.Wait(os::INFINITE);
}

fAsyncFile::fAsyncFile(const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) : m_data(nullptr) {
  AsyncFileOpen(this, path, flags, codec, bufferSize);
}

fAsyncFile::~fAsyncFile() { AsyncFileClose(this); }

void AsyncFileOpen(fAsyncFile* file, const fString& path, uint32_t flags, StreamCodec* codec, uint64_t bufferSize) {
  AsyncFileData* d = new AsyncFileData;
  file->m_data = d;
  if (!d) {
    ReportMessage(kReportError, nullptr, TempFormat("no room for the file object of %s", path.CStr()), "fAsyncFile", 0,
                  __FILE__, __LINE__, __func__);
    delete codec;
    return;
  }
  d->openPath = path;
  d->name = path;
  d->bufferSize = bufferSize;
  uint32_t all = kFileOpenRead | kFileOpenWrite | kFileOpenKeepContent;
  if ((flags & all) == all) flags &= ~kFileOpenTruncate;
  d->flags = flags;
  if (codec) d->codecs.Insert(codec->Tag(), codec);
  if (flags & kFileOpenDelayed) return;
  // A queued open's outcome is the file thread's to write, and it may have
  // written it already; only a refusal here is ours.
  if (!AsyncFileRequestOpen(file, nullptr, 0, kRequestPriorityHigh, 0, nullptr)) d->good = 0;
}

bool AsyncFileRequestOpen(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                          uint64_t deadlineOffset, FileRequestHandle* handle) {
  AsyncFileData* d = file->m_data;
  if (d && d->open) {
    CompleteAtOnce(d, kRequestOpen, callback, userValue, true);
    return true;
  }
  fFileDevice* device = nullptr;
  if (d) {
    __atomic_store_n(&d->handle, HANDLE(nullptr), __ATOMIC_RELEASE);
    device = g_fileSystem ? g_fileSystem->ResolvePath(d->openPath) : nullptr;
    d->device = device;
  }
  if (!device) {
    CompleteAtOnce(d, kRequestOpen, callback, userValue, false);
    return false;
  }
  d->flags &= ~kFileOpenIgnored;
  d->open = 1;
  return MakeAndQueue(d, kRequestOpen, callback, userValue, priority, deadlineOffset, handle, &d->openPath);
}

bool AsyncFileRequestClose(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue) {
  return CloseWith(file->m_data, callback, userValue, 0);
}

void AsyncFileClose(fAsyncFile* file) {
  AsyncFileData* d = file->m_data;
  if (!d) return;
  if (d->open) d->good = CloseWith(d, nullptr, 0, kRequestPriorityHigh);
  file->m_data = nullptr;
  AsyncFileDataRelease(d);
}

bool FileRead(fAsyncFile* file, void* destination, uint32_t length, uint64_t deadlineOffset) {
  return AsyncFileRequestRead(file, destination, length, nullptr, 0, 0, deadlineOffset, nullptr);
}

bool AsyncFileRequestRead(fAsyncFile* file, void* destination, uint64_t length, AsyncFileCallback* callback,
                          uint32_t userValue, int32_t priority, uint64_t deadlineOffset, FileRequestHandle* handle) {
  AsyncFileData* d = file->m_data;
  bool allowed = d && d->device && destination && d->good && !d->openPath.IsEmpty();
  if (!allowed) {
    CompleteAtOnce(d, kRequestRead, callback, userValue, false);
    return false;
  }
  uint64_t size = AsyncFileGetSize(file);
  length = Min(length, size > d->position ? size - d->position : 0);
  // Before its open has ended a file's size comes from its path, and a missing
  // file reads as empty: an empty read then waits behind the open, whose
  // outcome becomes its own, so it never succeeds for a file that cannot open.
  bool opening = d->open && !__atomic_load_n(&d->handle, __ATOMIC_ACQUIRE);
  if (length == kLengthAll || (length == 0 && !opening)) {
    CompleteAtOnce(d, kRequestRead, callback, userValue, true);
    return true;
  }
  FileRequest* r = MakeRequest(d, kRequestRead, callback, userValue, priority, deadlineOffset);
  if (r && d->segments.segments.Count() && !(r->walk = MakeWalk(d, length))) {
    FileRequestAddRef(r);
    FileRequestRelease(r);
    r = nullptr;
  }
  if (!r) {
    CompleteAtOnce(d, kRequestRead, callback, userValue, false);
    return false;
  }
  r->target = destination;
  r->position = d->position;
  r->length = length;
  d->position += length;
  return Queue(d, r, handle);
}

bool FileSeek(fAsyncFile* file, uint32_t position) {
  AsyncFileData* d = file->m_data;
  if (!d || !d->good) return false;
  if (!(d->flags & kFileOpenWrite) && AsyncFileGetSize(file) < position) {
    d->good = 0;
    return false;
  }
  d->position = position;
  return true;
}

bool FileSeek64(fAsyncFile* file, int64_t offset, uint32_t origin) {
  AsyncFileData* d = file->m_data;
  if (!d || !d->good) return false;
  int64_t target = offset;
  if (origin == kFileCurrent) target += int64_t(d->position);
  if (origin == kFileEnd) target += int64_t(AsyncFileGetSize(file));
  if (!(d->flags & kFileOpenWrite) && (target < 0 || uint64_t(target) > AsyncFileGetSize(file))) {
    d->good = 0;
    return false;
  }
  d->position = uint64_t(target);
  return true;
}

uint32_t FileTell(fAsyncFile* file) { return file->m_data ? uint32_t(file->m_data->position) : 0; }

uint64_t AsyncFileGetSize(fAsyncFile* file) {
  AsyncFileData* d = file->m_data;
  if (!d) return 0;
  HANDLE handle = __atomic_load_n(&d->handle, __ATOMIC_ACQUIRE);
  uint64_t size = __atomic_load_n(&d->size, __ATOMIC_ACQUIRE);
  if (handle && size) {
    if ((d->flags & kFileOpenWrite) && d->device) {
      int64_t now = d->device->GetSize(handle);
      size = now < 0 ? 0 : uint64_t(now);
    }
    return size + d->sizeAdjustment;
  }
  FileInfo info = {};
  bool known = d->device ? d->device->GetInfo(d->openPath, &info) : FileGetInfo(d->openPath, &info);
  return (known ? info.size : 0) + d->sizeAdjustment;
}

bool AsyncFileRequestMarker(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                            uint64_t deadlineOffset, FileRequestHandle* handle) {
  AsyncFileData* d = file->m_data;
  if (!d || !d->device) {
    CompleteAtOnce(d, kRequestMarker, callback, userValue, false);
    return false;
  }
  if (!callback && !handle) return true;
  return MakeAndQueue(d, kRequestMarker, callback, userValue, priority, deadlineOffset, handle, nullptr);
}

void AsyncFileWait(fAsyncFile* file) {
  FileRequestHandle handle;
  AsyncFileRequestMarker(file, nullptr, 0, kRequestPriorityHigh, 0, &handle);
  handle.Wait();
}

bool AsyncFileRequestCodecReset(fAsyncFile* file, AsyncFileCallback* callback, uint32_t userValue, int32_t priority,
                                uint64_t deadlineOffset, FileRequestHandle* handle) {
  AsyncFileData* d = file->m_data;
  if (!d || !d->device) {
    CompleteAtOnce(d, kRequestCodecReset, callback, userValue, false);
    return false;
  }
  return MakeAndQueue(d, kRequestCodecReset, callback, userValue, priority, deadlineOffset, handle, nullptr);
}

bool AsyncFileAttachCodec(fAsyncFile* file, StreamCodec* codec) {
  AsyncFileData* d = file->m_data;
  if (!codec) return false;
  if (!d) {
    delete codec;
    return false;
  }
  StreamCodec** held = d->codecs.FindValue(codec->Tag());
  if (held) {
    if (*held == codec) return true;
    delete codec;
    return false;
  }
  return d->codecs.Insert(codec->Tag(), codec);
}

void AsyncFileSetSegments(fAsyncFile* file, const FileSegment* segments, uint32_t count) {
  AsyncFileData* d = file->m_data;
  if (!d) return;
  d->sizeAdjustment = 0;
  d->segments.segments.Clear();
  int64_t growth = 0;
  for (uint32_t i = 0; i < count; ++i) {
    d->segments.segments.PushBack(segments[i]);
    growth += int64_t(segments[i].logicalLength) - int64_t(segments[i].storedLength);
  }
  d->segments.sizeGrowth = uint64_t(growth);
  d->sizeAdjustment = growth;
  if (d->good) d->position = 0;
  AsyncFileRequestCodecReset(file, nullptr, 0, kRequestPriorityHigh, 0, nullptr);
}
