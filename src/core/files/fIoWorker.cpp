// The I/O worker's request loop: reap finished work, take new requests, start
// what the order and the limits allow, wait. Reads come through the file's
// read-ahead (one aligned block plus a prefetched next block) or go straight
// into the destination in pieces of at most 8 MiB; compressed segments are
// decoded from the read-ahead by the segment's codec. A transfer that fails
// or ends short fails its request: bytes that were not read are never data.
#include "core/files/fIoWorker.h"

#include <bit>
#include <cstring>

#include "core/files/fAsyncFile.h"
#include "core/files/fFileDevice.h"
#include "core/files/fFileSystem.h"
#include "core/files/fStreamCodec.h"
#include "core/runtime/fReport.h"
#include "platform/os/osSync.h"

namespace {

uint64_t Min(uint64_t a, uint64_t b) { return a < b ? a : b; }

void ReportReadFailure(const AsyncFileData* f, const char* what, uint64_t offset) {
  ReportMessage(kReportPlain, nullptr, TempFormat("%s at %llu failed: %s", what, (unsigned long long)offset, f->openPath.CStr()),
                "fIoWorker", 0, __FILE__, __LINE__, __func__);
}

// ---- lists ----

void Append(FileRequest*& head, FileRequest*& tail, FileRequest* r) {
  r->next = nullptr;
  r->previous = tail;
  (tail ? tail->next : head) = r;
  tail = r;
}

void Unlink(FileRequest*& head, FileRequest*& tail, FileRequest* r) {
  (r->previous ? r->previous->next : head) = r->next;
  (r->next ? r->next->previous : tail) = r->previous;
  r->next = r->previous = nullptr;
}

void RemoveActive(FileIoWorker* w, FileRequest* r) {
  for (uint32_t i = 0; i < w->active.Count(); ++i) {
    if (w->active[i] == r) {
      w->active.EraseRange(&w->active[i], &w->active[i] + 1);
      return;
    }
  }
}

bool InActive(FileIoWorker* w, FileRequest* r) {
  for (FileRequest* a : w->active) {
    if (a == r) return true;
  }
  return false;
}

void WakeSelf(FileIoWorker* w) { w->thread.Wake(); }

HANDLE WakeEvent(FileIoWorker* w) {
  fEventRecord* e = w->thread.GetWakeEvent();
  return e ? e->event : nullptr;
}

// ---- transfers ----

uint64_t FileEnd(const AsyncFileData* f) {
  if (f->flags & kFileOpenWindow) return f->segments.baseOffset + f->segments.windowLength;
  return f->size;
}

bool Pending(const os::OVERLAPPED* ov) { return ov && ov->Internal == os::STATUS_PENDING; }

// Starts an overlapped read; null when it failed outright.
os::OVERLAPPED* IssueRead(AsyncFileData* f, void* buffer, uint64_t offset, uint64_t count) {
  os::OVERLAPPED* ov = FileNewOverlapped(offset, false);
  if (!ov) return nullptr;
  if (!os::ReadFile(f->handle, buffer, DWORD(count), nullptr, ov) && os::GetLastFileError() != os::ERROR_IO_PENDING) {
    FileDeleteOverlapped(ov);
    return nullptr;
  }
  return ov;
}

// Ends a transfer (waiting for it when asked); the bytes it moved, or -1.
int64_t EndTransfer(AsyncFileData* f, os::OVERLAPPED* ov, const void* buffer, bool wait) {
  if (wait && Pending(ov) && ov->hEvent) os::WaitForSingleObject(ov->hEvent, os::INFINITE);
  DWORD n = 0;
  bool ok = os::GetOverlappedResult(f->handle, ov, &n, wait);
  FileDeleteOverlapped(ov);
  FileNotifyRead(f->openPath, buffer, ok ? int64_t(n) : -1);
  return ok ? int64_t(n) : -1;
}

// Ends the request's transfer and adds its bytes to the completion counter.
bool EndRequestTransfer(FileRequest* r) {
  os::OVERLAPPED* ov = r->transfer;
  if (!ov) return true;
  r->transfer = nullptr;
  AsyncFileData* f = r->file;
  const void* buffer = r->counter == &r->bytesDone ? static_cast<uint8_t*>(r->target) + r->bytesDone : f->readAhead.buffer;
  int64_t n = EndTransfer(f, ov, buffer, true);
  if (n > 0 && r->counter) *r->counter += uint64_t(n);
  return n >= 0;
}

// ---- read-ahead ----

void FinishPrefetch(AsyncFileData* f) {
  FileBuffer& b = f->readAhead;
  if (!b.pendingPrefetch) return;
  int64_t n = EndTransfer(f, b.pendingPrefetch, b.spare, true);
  b.pendingPrefetch = nullptr;
  b.prefetchLength = n > 0 ? Min(uint64_t(n), b.prefetchLength) : 0;  // a failed prefetch is only lost time
}

bool PrefetchHolds(const FileBuffer& b, uint64_t offset) {
  return b.prefetchLength && offset >= b.prefetchOffset && offset < b.prefetchOffset + b.prefetchLength;
}

void StartPrefetch(AsyncFileData* f, uint64_t offset) {
  FileBuffer& b = f->readAhead;
  uint64_t end = FileEnd(f);
  if (!b.capacity || b.pendingPrefetch || offset >= end) return;
  b.prefetchOffset = offset;
  b.prefetchLength = Min(end - offset, b.capacity);
  b.pendingPrefetch = IssueRead(f, b.spare, offset, FileRoundUp(b.prefetchLength, f->bufferSize));
  if (!b.pendingPrefetch) b.prefetchLength = 0;
}

void TakePrefetch(AsyncFileData* f) { FileBufferSwapIn(f->readAhead, f->readAhead.prefetchOffset); }

// Copies what the read-ahead holds from offset on; the bytes copied.
uint64_t FileReadFromReadAhead(AsyncFileData* f, uint64_t offset, uint64_t count, uint8_t* destination) {
  FileBuffer& b = f->readAhead;
  if (offset < b.start || offset >= b.start + b.valid) return 0;
  uint64_t n = Min(count, b.start + b.valid - offset);
  std::memcpy(destination, b.buffer + (offset - b.start), size_t(n));
  b.cursor = offset - b.start + n;
  return n;
}

// ---- where a read continues ----

struct ReadPiece {
  uint64_t stored;  // stored offset of the next logical byte (plain pieces)
  uint64_t length;  // logical bytes of this piece still wanted
  uint32_t segment; // the compressed segment, or kNoSegment
};

// Logical bytes outside every segment are stored as they are, right after
// the stored end of the segment before them.
ReadPiece Locate(const FileRequest* r) {
  uint64_t p = r->position + r->bytesDone;
  uint64_t remaining = r->length - r->bytesDone;
  uint64_t stored = r->file->segments.baseOffset + p;
  if (!r->walk) return {stored, remaining, kNoSegment};
  const DynArray40<FileSegment>& segments = r->walk->segments;
  for (uint32_t i = 0; i < segments.Count(); ++i) {
    const FileSegment& s = segments[i];
    uint64_t logicalEnd = s.logicalOffset + s.logicalLength;
    if (p < s.logicalOffset) return {stored, Min(remaining, s.logicalOffset - p), kNoSegment};
    if (p < logicalEnd) {
      if (s.codecTag) return {s.storedOffset, Min(remaining, logicalEnd - p), i};
      return {s.storedOffset + (p - s.logicalOffset), Min(remaining, logicalEnd - p), kNoSegment};
    }
    stored = s.storedOffset + s.storedLength + (p - logicalEnd);
  }
  return {stored, remaining, kNoSegment};
}

void Fail(FileIoWorker* w, FileRequest* r) {
  r->state = kRequestFailed;
  r->done = 1;
  WakeSelf(w);
}

void Finish(FileIoWorker* w, FileRequest* r) {
  r->state = kRequestFinished;
  r->done = 1;
  WakeSelf(w);
}

// One overlapped read of at most 8 MiB straight into the destination.
void FileReadDirectPiece(FileIoWorker* w, FileRequest* r, uint64_t offset, uint64_t count) {
  uint64_t n = Min(count, kIoReadPiece);
  r->counter = &r->bytesDone;
  r->transfer = IssueRead(r->file, static_cast<uint8_t*>(r->target) + r->bytesDone, offset, n);
  if (!r->transfer) {
    ReportReadFailure(r->file, "read", offset);
    return Fail(w, r);
  }
  if (Pending(r->transfer)) {
    r->state = kRequestStarted;
    return;
  }
  r->state = kRequestFinished;
  if (n == r->length - r->bytesDone) Finish(w, r);
}

// Brings the block holding offset into the read-ahead: from the prefetch when
// it holds it, else by refilling. The request runs again afterwards.
void FileReadIssue(FileIoWorker* w, FileRequest* r, uint64_t offset, uint64_t count, bool plain) {
  AsyncFileData* f = r->file;
  FileBuffer& b = f->readAhead;
  FinishPrefetch(f);
  r->restart = 1;
  if (PrefetchHolds(b, offset)) {
    TakePrefetch(f);
    if (b.valid == b.capacity) StartPrefetch(f, b.start + b.valid);
    r->state = kRequestFinished;
    return;
  }
  if (plain && count <= kIoReadPiece && offset % b.capacity == 0 && count % b.capacity == 0) {
    r->restart = 0;
    return FileReadDirectPiece(w, r, offset, count);
  }
  uint64_t start = offset - offset % b.capacity;
  uint64_t end = FileEnd(f);
  b.start = start;
  b.valid = b.cursor = b.prefetchLength = 0;
  if (start >= end) {
    ReportReadFailure(f, "read past the stored end", offset);
    return Fail(w, r);
  }
  r->counter = &b.valid;
  r->transfer = IssueRead(f, b.buffer, start, FileRoundUp(Min(end - start, b.capacity), f->bufferSize));
  if (!r->transfer) {
    ReportReadFailure(f, "block read", start);
    return Fail(w, r);
  }
  StartPrefetch(f, start + b.capacity);
  r->state = Pending(r->transfer) ? kRequestStarted : kRequestFinished;
}

StreamCodec* CodecFor(AsyncFileData* f, uint32_t tag) {
  StreamCodec** codec = f->codecs.FindValue(tag);
  return codec ? *codec : nullptr;
}

// Decodes the compressed segment from its start, skipping to the read's
// position. True when the segment's part of the read is done and the read
// goes on with the next piece; false when the request waits or has ended.
bool ReadCompressed(FileIoWorker* w, FileRequest* r, uint32_t index) {
  AsyncFileData* f = r->file;
  FileBuffer& b = f->readAhead;
  FileSegmentWalk* k = r->walk;
  const FileSegment& s = k->segments[index];
  StreamCodec* codec = CodecFor(f, s.codecTag);
  if (!codec || !b.capacity) {
    ReportReadFailure(f, "compressed segment without its codec or a read-ahead", s.storedOffset);
    Fail(w, r);
    return false;
  }
  if (k->current != index) {
    codec->Reset(WakeEvent(w));
    k->current = index;
    k->compressed = 1;
    k->storedOffset = s.storedOffset;
    k->logicalPosition = s.logicalOffset;
  }
  uint64_t storedEnd = s.storedOffset + s.storedLength;
  uint64_t wantedEnd = Min(r->position + r->length, s.logicalOffset + s.logicalLength);
  for (;;) {
    uint64_t p = r->position + r->bytesDone;
    if (p >= wantedEnd) {
      k->current = kNoSegment;
      return true;
    }
    bool held = k->storedOffset >= b.start && k->storedOffset < b.start + b.valid;
    uint64_t have = held ? Min(b.start + b.valid, storedEnd) - k->storedOffset : 0;
    if (!have && k->storedOffset < storedEnd) {
      FileReadIssue(w, r, k->storedOffset, storedEnd - k->storedOffset, false);
      return false;
    }
    const uint8_t* input = have ? b.buffer + (k->storedOffset - b.start) : nullptr;
    bool decoding = k->logicalPosition >= p;
    r->state = kRequestDecoding;
    bool ok = decoding ? codec->DecodeInto(input, have, static_cast<uint8_t*>(r->target) + r->bytesDone, wantedEnd - p)
                       : codec->DecodeSkip(input, have, p - k->logicalPosition);
    CodecState* cs = codec->State();
    k->storedOffset += cs->consumed;
    k->logicalPosition = s.logicalOffset + cs->totalProduced;
    codec->m_logicalPosition = cs->totalProduced;
    if (decoding) r->bytesDone += cs->produced;
    if (!ok || cs->status == kCodecFailed) {
      ReportReadFailure(f, "decoding", s.storedOffset);
      Fail(w, r);
      return false;
    }
    if (cs->consumed == 0 && cs->produced == 0) {
      // No input left in the segment and no output: it ends before its logical end.
      ReportReadFailure(f, "compressed segment ended short", s.storedOffset);
      Fail(w, r);
      return false;
    }
  }
}

void StartRead(FileIoWorker* w, FileRequest* r) {
  AsyncFileData* f = r->file;
  FileBuffer& b = f->readAhead;
  if (!f->handle) {
    // Its open failed, or a close went before it: nothing can be read.
    ReportReadFailure(f, "read of a file that is not open", r->position);
    return Fail(w, r);
  }
  for (;;) {
    if (r->bytesDone >= r->length) return Finish(w, r);
    ReadPiece piece = Locate(r);
    if (piece.segment != kNoSegment) {
      if (!ReadCompressed(w, r, piece.segment)) return;
      continue;
    }
    if (r->walk) {
      r->walk->compressed = 0;
      r->walk->storedOffset = piece.stored;
    }
    uint64_t n = FileReadFromReadAhead(f, piece.stored, piece.length, static_cast<uint8_t*>(r->target) + r->bytesDone);
    r->bytesDone += n;
    if (n == piece.length) continue;
    uint64_t offset = piece.stored + n, count = piece.length - n;
    if (b.capacity && count >= b.capacity && !(f->flags & kFileOpenUnbuffered)) {
      // A read of a block or more goes straight to its destination: passing
      // it through the read-ahead would copy every byte once more. A
      // prefetch already holding its start is used first.
      FinishPrefetch(f);
      if (PrefetchHolds(b, offset)) {
        TakePrefetch(f);
        continue;
      }
      return FileReadDirectPiece(w, r, offset, count);
    }
    bool waiting = b.pendingPrefetch || b.prefetchLength;
    if (b.capacity && (waiting || count < b.capacity || (f->flags & kFileOpenUnbuffered)))
      return FileReadIssue(w, r, offset, count, true);
    return FileReadDirectPiece(w, r, offset, count);
  }
}

// After a read: when the file's next queued read needs another block, the
// read-ahead moves there and its block is prefetched.
void FilePrefetchNext(AsyncFileData* f) {
  FileBuffer& b = f->readAhead;
  if (!b.capacity || !f->handle) return;
  FileRequest* next = f->pendingHead;
  while (next && next->kind != kRequestRead && next->kind != kRequestClose) next = next->next;
  if (!next || next->kind != kRequestRead) return;
  ReadPiece piece = Locate(next);
  uint64_t target = piece.stored - piece.stored % b.capacity;
  if (b.start + b.valid >= FileEnd(f)) return;
  if (b.pendingPrefetch && b.prefetchOffset == target) return;
  FinishPrefetch(f);
  if (PrefetchHolds(b, target)) TakePrefetch(f);
  if (target < b.start || target >= b.start + b.valid) {
    b.start = target;
    b.valid = b.cursor = b.prefetchLength = 0;
  }
  StartPrefetch(f, b.start + b.valid);
}

// ---- starting requests ----

void StartOpen(FileIoWorker* w, FileRequest* r) {
  AsyncFileData* f = r->file;
  uint32_t flags = f->flags;
  HANDLE h = w->device->Open(f->openPath, &flags, nullptr, nullptr, f, nullptr);
  int64_t size = h ? w->device->GetSize(h) : -1;
  if (h && size < 0) {
    w->device->Close(h);  // a file whose size is unknown cannot be read safely
    h = nullptr;
  }
  if (!h) {
    FileNotifyOpenFailed(f->openPath);
    return Fail(w, r);
  }
  uint64_t usable = (f->flags & kFileOpenWindow) ? f->segments.windowLength : uint64_t(size);
  __atomic_store_n(&f->size, usable, __ATOMIC_RELEASE);
  __atomic_store_n(&f->handle, h, __ATOMIC_RELEASE);
  if (f->readAhead.capacity == 0 && f->bufferSize) FileBufferAllocate(f->readAhead, f->bufferSize);
  FileNotifyOpened(f->openPath);
  Finish(w, r);
}

void StartClose(FileIoWorker* w, FileRequest* r) {
  AsyncFileData* f = r->file;
  FinishPrefetch(f);
  HANDLE h = f->handle;
  bool ok = h && w->device->Close(h);
  if (ok) __atomic_store_n(&f->handle, HANDLE(nullptr), __ATOMIC_RELEASE);
  if (h) FileNotifyClosed(f->openPath);
  ok ? Finish(w, r) : Fail(w, r);
}

void StartCancel(FileIoWorker* w, FileRequest* r);

void Start(FileIoWorker* w, FileRequest* r) {
  AsyncFileData* f = r->file;
  r->state = kRequestStarted;
  if (r->kind <= kRequestFlush) w->active.PushBack(r);
  switch (r->kind) {
    case kRequestOpen: return StartOpen(w, r);
    case kRequestClose: return StartClose(w, r);
    case kRequestRead: return StartRead(w, r);
    case kRequestWrite: {
      r->counter = &r->bytesDone;
      os::OVERLAPPED* ov = FileNewOverlapped(f->segments.baseOffset + r->position, false);
      if (!ov) return Fail(w, r);
      if (!os::WriteFile(f->handle, r->target, DWORD(r->length), nullptr, ov) &&
          os::GetLastFileError() != os::ERROR_IO_PENDING) {
        FileDeleteOverlapped(ov);
        return Fail(w, r);
      }
      r->transfer = ov;
      if (!Pending(ov)) Finish(w, r);
      return;
    }
    case kRequestSeek: {
      int64_t at = -1;
      bool ok = os::SetFilePointerEx(f->handle, int64_t(r->position), &at, DWORD(r->length));
      if (r->target) *static_cast<int64_t*>(r->target) = ok ? at : -1;
      return ok ? Finish(w, r) : Fail(w, r);
    }
    case kRequestFlush:
      return !(f->flags & kFileOpenWrite) || os::FlushFileBuffers(f->handle) ? Finish(w, r) : Fail(w, r);
    case kRequestCodecReset:
      if (r->walk && r->walk->compressed) {
        for (auto& entry : f->codecs) entry.value->Reset(WakeEvent(w));
      }
      FinishPrefetch(f);
      return Finish(w, r);
    case kRequestCancel: return StartCancel(w, r);
    default: return Finish(w, r);  // a marker
  }
}

// ---- completing ----

// Sets the event and tells the callback; drops the worker's reference.
void Deliver(FileRequest* r, bool ok) {
  r->event.Set();
  if (r->callback) r->callback->OnRequestDone(r, ok);
  FileRequestRelease(r);
}

void StartCancel(FileIoWorker* w, FileRequest* r) {
  auto* victim = static_cast<FileRequest*>(r->target);
  AsyncFileData* vf = victim ? victim->file : nullptr;
  bool pending = false;
  for (FileRequest* q = vf ? vf->pendingHead : nullptr; q; q = q->next) pending |= q == victim;
  if (pending) {
    Unlink(vf->pendingHead, vf->pendingTail, victim);
    victim->state = kRequestCancelled;
    victim->done = 1;
    Deliver(victim, false);  // its bytes never came: the callback hears failure
  }
  Finish(w, r);
}

bool Finished(const FileRequest* r) {
  if (r->transfer) return !Pending(r->transfer);
  return r->state == kRequestDecoding || r->state >= kRequestCancelled;
}

void Complete(FileIoWorker* w, FileRequest* r) {
  AsyncFileData* f = r->file;
  bool ok = EndRequestTransfer(r) && r->state != kRequestFailed && r->state != kRequestCancelled;
  if (ok && r->kind == kRequestRead && r->bytesDone != r->length) {
    ReportReadFailure(f, "short read", r->position + r->bytesDone);
    ok = false;
  }
  // Once failed, a file stays failed until it is opened again.
  if (r->kind == kRequestOpen) f->good = ok;
  else if (!ok && r->kind != kRequestClose) f->good = 0;
  if (ok && r->kind == kRequestRead) FilePrefetchNext(f);
  RemoveActive(w, r);
  Unlink(w->inFlightHead, w->inFlightTail, r);
  --w->startedCount;
  Deliver(r, ok);
}

// After a transfer or step of a request ended without completing it.
void Continue(FileIoWorker* w, FileRequest* r, bool ok) {
  AsyncFileData* f = r->file;
  FileBuffer& b = f->readAhead;
  bool blockFill = r->transfer && r->counter == &b.valid;
  ok = EndRequestTransfer(r) && ok;
  if (ok && blockFill && b.valid < Min(FileEnd(f) - b.start, b.capacity)) {
    ReportReadFailure(f, "short block read", b.start);
    ok = false;
  }
  if (!ok || r->state == kRequestFailed) return Fail(w, r);
  if (r->restart) {
    r->restart = 0;
    r->state = kRequestQueued;
    return;
  }
  if (r->kind == kRequestRead && r->bytesDone < r->length) {
    r->state = kRequestQueued;
    return;
  }
  Finish(w, r);
}

bool OrderLess(FileRequest* a, FileRequest* b, uint64_t tolerance) {
  return FileRequestOrder(a, b, tolerance) && !FileRequestOrder(b, a, tolerance);
}

// Stable insertion sort of the in-flight list, so completions go out in request order.
void SortInFlight(FileIoWorker* w) {
  FileRequest* r = w->inFlightHead ? w->inFlightHead->next : nullptr;
  while (r) {
    FileRequest* next = r->next;
    FileRequest* at = r->previous;
    while (at && OrderLess(r, at, w->orderTolerance)) at = at->previous;
    if (at != r->previous) {
      Unlink(w->inFlightHead, w->inFlightTail, r);
      FileRequest* after = at ? at->next : w->inFlightHead;
      r->next = after;
      r->previous = at;
      (at ? at->next : w->inFlightHead) = r;
      after->previous = r;
    }
    r = next;
  }
}

void Reap(FileIoWorker* w) {
  SortInFlight(w);
  for (FileRequest* r = w->inFlightHead; r;) {
    FileRequest* next = r->next;
    if (r->done) {
      Complete(w, r);
    } else if (Finished(r) && (w->active.Count() < w->maximumActive || InActive(w, r))) {
      RemoveActive(w, r);
      bool ok = !r->transfer || r->transfer->Internal == 0;
      Continue(w, r, ok);
      if (r->state != kRequestDecoding) WakeSelf(w);
      if (!r->done && r->state == kRequestQueued) Start(w, r);
    }
    r = next;
  }
}

// ---- taking and picking ----

// The stack is only ever read and changed as its whole 64-bit word.
uint64_t* StackWord(FileRequestStack* s) { return reinterpret_cast<uint64_t*>(s); }
FileRequestStack Unpack(uint64_t word) { return std::bit_cast<FileRequestStack>(word); }
uint64_t Pack(FileRequestStack s) { return std::bit_cast<uint64_t>(s); }

bool IncomingEmpty(FileIoWorker* w) {
  return !Unpack(__atomic_load_n(StackWord(&w->incoming), __ATOMIC_ACQUIRE)).head;
}

FileRequest* TakeIncoming(FileIoWorker* w) {
  uint64_t old = __atomic_load_n(StackWord(&w->incoming), __ATOMIC_ACQUIRE);
  for (;;) {
    FileRequestStack o = Unpack(old);
    uint64_t desired = Pack(FileRequestStack{o.tag + 1, nullptr});
    if (__atomic_compare_exchange_n(StackWord(&w->incoming), &old, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      FileRequest* reversed = nullptr;
      for (FileRequest* r = o.head; r;) {
        FileRequest* next = r->incomingNext;
        r->incomingNext = reversed;
        reversed = r;
        r = next;
      }
      return reversed;
    }
  }
}

void TakeNew(FileIoWorker* w) {
  FileRequest* cancels = nullptr;
  FileRequest** cancelTail = &cancels;
  for (FileRequest* r = TakeIncoming(w); r;) {
    FileRequest* next = r->incomingNext;
    r->incomingNext = nullptr;
    if (r->kind == kRequestCancel) {
      *cancelTail = r;
      cancelTail = &r->incomingNext;
    } else {
      AsyncFileData* f = r->file;
      bool known = false;
      for (AsyncFileData* g : w->files) known |= g == f;
      if (!known && w->files.PushBack(f)) AsyncFileDataAddRef(f);
      Append(f->pendingHead, f->pendingTail, r);
    }
    r = next;
  }
  for (FileRequest* c = cancels; c;) {
    FileRequest* next = c->incomingNext;
    StartCancel(w, c);
    Deliver(c, true);
    c = next;
  }
}

void DropFile(FileIoWorker* w, uint32_t index) {
  AsyncFileData* f = w->files[index];
  w->files.EraseRange(&w->files[index], &w->files[index] + 1);
  AsyncFileDataRelease(f);
}

// Files with pending requests first, ranked by their next request.
void SortFiles(FileIoWorker* w) {
  AsyncFileData** a = w->files.Items();
  auto before = [w](AsyncFileData* x, AsyncFileData* y) {
    if (!x->pendingHead || !y->pendingHead) return x->pendingHead && !y->pendingHead;
    return OrderLess(x->pendingHead, y->pendingHead, w->orderTolerance);
  };
  for (uint32_t i = 1; i < w->files.Count(); ++i) {
    AsyncFileData* x = a[i];
    uint32_t j = i;
    for (; j > 0 && before(x, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

// One request per file and per OS handle; two files not yet open count as
// the same handle, so opens run one after the other.
bool FileBusy(FileIoWorker* w, AsyncFileData* f) {
  for (FileRequest* q = w->inFlightHead; q; q = q->next) {
    if (q->file == f || q->file->handle == f->handle) return true;
  }
  return false;
}

FileRequest* PickNext(FileIoWorker* w) {
  // Every round starts sorted, also one that starts on files just taken.
  if (w->cursor == 0 || w->cursor >= w->files.Count()) {
    SortFiles(w);
    w->cursor = 0;
  }
  while (w->cursor < w->files.Count()) {
    AsyncFileData* f = w->files[w->cursor];
    if (!f->pendingHead) {
      DropFile(w, w->cursor);
      continue;
    }
    if (FileBusy(w, f)) {
      ++w->cursor;
      continue;
    }
    FileRequest* r = f->pendingHead;
    Unlink(f->pendingHead, f->pendingTail, r);
    if (!f->pendingHead) {
      DropFile(w, w->cursor);
    } else {
      ++w->cursor;
    }
    Append(w->inFlightHead, w->inFlightTail, r);
    return r;
  }
  return nullptr;
}

void StartPending(FileIoWorker* w) {
  while (w->startedCount < int32_t(w->maximumStarted) && w->active.Count() < w->maximumActive) {
    FileRequest* r = PickNext(w);
    if (!r) return;
    ++w->startedCount;
    if (r->state == kRequestQueued) {
      Start(w, r);
    } else {
      WakeSelf(w);
    }
  }
}

void Wait(FileIoWorker* w) {
  uint32_t limit = 1 + (w->maximumActive < kIoWaitHandles - 1 ? w->maximumActive : kIoWaitHandles - 1);
  uint32_t n = 0;
  w->waitHandles[n++] = WakeEvent(w);
  bool ready = false;
  for (FileRequest* r = w->inFlightHead; r; r = r->next) {
    if (r->transfer) {
      if (n < limit) w->waitHandles[n++] = r->transfer->hEvent;
    } else if (Finished(r) || r->done) {
      ready = true;
    }
  }
  if (ready && n < limit) {
    __builtin_ia32_pause();
    return;
  }
  os::WaitForMultipleObjects(n, w->waitHandles, false, os::INFINITE);
}

}  // namespace

bool FileRequestOrder(const FileRequest* a, const FileRequest* b, uint64_t tolerance) {
  if (a->priority < b->priority) return a->deadline + tolerance <= b->deadline;
  return a->deadline <= b->deadline || a->deadline - b->deadline < tolerance;
}

bool FileIoWorkerQueue(FileIoWorker* w, FileRequest* r) {
  if (__atomic_load_n(&w->stop, __ATOMIC_ACQUIRE) || w->thread.StopRequested()) return false;
  r->deadline += GetTimeMs();
  r->state = kRequestQueued;
  FileRequestAddRef(r);
  uint64_t old = __atomic_load_n(StackWord(&w->incoming), __ATOMIC_ACQUIRE);
  for (;;) {
    FileRequestStack o = Unpack(old);
    r->incomingNext = o.head;
    uint64_t desired = Pack(FileRequestStack{o.tag + 1, r});
    if (__atomic_compare_exchange_n(StackWord(&w->incoming), &old, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      break;
  }
  w->thread.Wake();
  return true;
}

void FileIoWorkerRun(FileIoWorker* w) {
  __atomic_store_n(&w->running, uint8_t(1), __ATOMIC_RELEASE);
  while (!__atomic_load_n(&w->stop, __ATOMIC_ACQUIRE) && !w->thread.StopRequested()) {
    if (IncomingEmpty(w) && w->files.Count() == 0 && !w->inFlightHead) {
      w->thread.WaitForWake();
      continue;
    }
    Reap(w);
    TakeNew(w);
    StartPending(w);
    Wait(w);
  }
  w->startedCount = -1;
  __atomic_store_n(&w->running, uint8_t(0), __ATOMIC_RELEASE);
}

void FileIoWorkerDrain(FileIoWorker* w) {
  __atomic_store_n(&w->stop, uint8_t(1), __ATOMIC_RELEASE);
  while (FileRequest* r = w->inFlightHead) {
    if (!r->done) {
      EndRequestTransfer(r);
      r->state = kRequestFailed;
      r->done = 1;
    }
    Complete(w, r);
  }
  TakeNew(w);
  while (w->files.Count()) {
    AsyncFileData* f = w->files[0];
    while (FileRequest* r = f->pendingHead) {
      Unlink(f->pendingHead, f->pendingTail, r);
      r->state = kRequestFailed;
      r->done = 1;
      Deliver(r, false);
    }
    DropFile(w, 0);
  }
  w->active.Clear();
}
