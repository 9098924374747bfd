// The save worker thread and its operations. The current-job pointer is the
// hand-over between the game thread and the worker: the game sets it only
// when it is null, the worker clears it only after the listener was told.
// Writes go to "<name>.fSaveContent" in the save folder, are flushed to the
// disk and checked, and are renamed over the real files only when the whole
// step loop succeeded; on any failure the temporary files are deleted.
#include "core/fsavecontent/fSaveContent.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/files/fDirectorySearch.h"
#include "core/files/fFile.h"
#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fModule.h"
#include "core/runtime/fThread.h"
#include "platform/os/osFile.h"
#include "platform/shell/shFolders.h"

fSaveRequest::fSaveRequest() : creationTime{}, lastAccessTime{}, lastWriteTime{}, payload{}, create(1) {}

void fSaveRequest::Assign(const fSaveRequest& other) {
  path = other.path;
  name = other.name;
  create = other.create;
  creationTime = other.creationTime;
  lastAccessTime = other.lastAccessTime;
  lastWriteTime = other.lastWriteTime;
  std::memcpy(payload, other.payload, kSavePayloadSize);
}

namespace {

constexpr uint32_t kScanLimit = 10;
constexpr uint32_t kListingLimit = 255;

struct Worker {
  fThread thread;
  fSaveContentListener* listener = nullptr;
  fSaveJob* job = nullptr;  // the hand-over; atomic
  int32_t storedValue = 0;
  uint32_t scanLimit = kScanLimit;
  uint32_t listingLimit = kListingLimit;
  uint8_t running = 0;
};

Worker* g_worker = nullptr;
fModuleCounter g_module;

fSaveJob* CurrentJob() { return g_worker ? __atomic_load_n(&g_worker->job, __ATOMIC_ACQUIRE) : nullptr; }

os::FILETIME ToFileTime(const FileTimeStamp& t) { return os::FILETIME{DWORD(t.fileTime), DWORD(t.fileTime >> 32)}; }

fString Join(const fString& base, const fString& name) { return PathCombineString(base, name, 0); }

// A host folder of the platform as a path of the kit's file layer.
fString KitPathOfHostFolder(const char* host) {
  fString out("C:");
  for (const char* p = host; *p; ++p) out.AppendChar(*p == '/' ? '\\' : *p);
  return out;
}

int32_t Fail(fSaveJob* job, int32_t code) {
  job->result = code;
  g_worker->listener->OnFailed(job);
  return code;
}

void StampFolder(const fString& folder, bool lastWriteToo, fSaveRequest& request, bool creationToo) {
  os::FILETIME now;
  os::GetSystemTimeAsFileTime(&now);
  fString resolved = folder;
  if (g_fileSystem) g_fileSystem->ResolvePath(resolved);
  HANDLE h = os::CreateFileW(MakeWidePathFromString(resolved).CStr(), os::GENERIC_READ, 0, os::OPEN_EXISTING,
                             os::FILE_FLAG_BACKUP_SEMANTICS);
  if (h != os::INVALID_HANDLE_VALUE) {
    os::SetFileTime(h, nullptr, &now, lastWriteToo ? &now : nullptr);
    os::CloseFileHandle(h);
  }
  request.lastAccessTime = now;
  if (lastWriteToo) request.lastWriteTime = now;
  if (creationToo) request.creationTime = now;
}

// ---- listing ------------------------------------------------------------------

struct Listing : DirectoryWalker {
  Listing(const fString& folder, uint32_t limit, bool fullPaths)
      : DirectoryWalker(folder, fString("*"), 256, false), m_limit(limit), m_fullPaths(fullPaths) {}
  bool Visit(const fString& path) override {
    fString name = FileNameOfPath(path);
    if (name == fString(".") || name == fString("..")) return true;
    fString ext = PathExtension(path);
    if (ext.CompareNoCaseCString(kSaveTemporarySuffix) == 0 || ext.CompareNoCaseCString(kSaveTemporarySuffix + 1) == 0)
      return true;
    if (m_limit && names.size() >= m_limit) return false;
    FileInfo fi{};
    FileGetInfo(path, &fi);
    names.push_back(m_fullPaths ? path : name);
    info.push_back(fi);
    if (fi.type == kFileTypeFile) totalSize += fi.size;
    return true;
  }
  uint32_t m_limit;
  bool m_fullPaths;
  std::vector<fString> names;  // allocated on the kit heap like everything else
  std::vector<FileInfo> info;
  uint64_t totalSize = 0;
};

// ---- step loop ----------------------------------------------------------------

struct PendingWrite {
  fString temporary;
  fString final;
};

class StepRunner {
 public:
  StepRunner(fSaveJob* job, const fString& folder) : m_job(job), m_folder(folder) {}

  bool Run() {
    fSaveStep steps[2];
    fSaveStep* last = &steps[0];
    fSaveStep* next = &steps[1];
    uint32_t counter = 0;
    int32_t code;
    for (;;) {
      code = g_worker->listener->OnNextStep(m_job, last, next, &counter);
      m_job->result = code;
      if (code != kSaveGoOn) break;
      code = RunStep(*next);
      m_job->result = code;
      if (code != kSaveGoOn) break;
      fSaveStep* t = last;
      last = next;
      next = t;
    }
    bool ok = CloseFile(code == kSaveFinished) && code == kSaveFinished;
    ok = ok && Commit();
    if (!ok) Discard();
    for (fSaveStep& s : steps) MemFree(s.ownedBlock);
    if (!ok) {
      if (m_job->result == kSaveFinished) m_job->result = kSaveFileError;  // the commit failed
      g_worker->listener->OnFailed(m_job);
    }
    return ok;
  }

 private:
  int32_t RunStep(fSaveStep& step) {
    fString path = Join(m_folder, step.fileName);
    bool same = m_file && m_openKind == step.kind && m_openPath.CompareNoCaseCString(path.CStr()) == 0;
    if (!same && !CloseFile(true)) return kSaveFileError;
    step.bytesDone = 0;
    switch (step.kind) {
      case kSaveStepRead: {
        if (!m_file && !Open(path, step.kind, kFileOpenRead, path)) return kSaveFileError;
        if (FileGetPosition(m_file) != step.position &&
            FileSetPosition(m_file, int64_t(step.position), kFileBegin) != int64_t(step.position))
          return kSaveFileError;
        int64_t got = FileReadBuffered(m_file, step.buffer, step.byteCount);
        if (got < 0 || !FileIsGood(m_file)) return kSaveFileError;
        step.bytesDone = uint64_t(got);
        // A short read is a damaged or truncated file, never data.
        return step.bytesDone == step.byteCount ? kSaveGoOn : kSaveFileError;
      }
      case kSaveStepWrite:
      case kSaveStepWriteCreate: {
        if (!m_file) {
          fString temporary = path + kSaveTemporarySuffix;
          FileDelete(temporary);
          // A plain write changes part of the existing file: start from a copy of it.
          if (step.kind == kSaveStepWrite && FileExists(path) && !CopyInto(path, temporary)) return kSaveFileError;
          uint32_t flags = step.kind == kSaveStepWrite ? kFileOpenWrite : kFileOpenWrite | kFileOpenTruncate;
          if (!Open(temporary, step.kind, flags, path)) return kSaveFileError;
          m_pending.push_back(PendingWrite{temporary, path});
        }
        if (FileGetPosition(m_file) != step.position &&
            FileSetPosition(m_file, int64_t(step.position), kFileBegin) != int64_t(step.position))
          return kSaveFileError;
        int64_t wrote = FileWrite(m_file, step.buffer, step.byteCount);
        if (wrote < 0 || uint64_t(wrote) != step.byteCount || !FileIsGood(m_file)) return kSaveFileError;
        step.bytesDone = uint64_t(wrote);
        uint64_t end = step.position + step.byteCount;
        if (end > m_expectedSize) m_expectedSize = end;
        return kSaveGoOn;
      }
      case kSaveStepDelete:
        return FileDelete(path) ? kSaveGoOn : kSaveFileError;
      default:
        return kSaveBadPath;
    }
  }

  bool Open(const fString& path, int32_t kind, uint32_t flags, const fString& logicalPath) {
    void* block = MemAlloc(sizeof(fFile));
    if (!block) return false;
    m_file = new (block) fFile(path, flags, nullptr, 65536);
    m_openKind = kind;
    m_openPath = logicalPath;
    m_expectedSize = kind == kSaveStepWrite ? FileGetSize(m_file) : 0;
    if (FileIsGood(m_file)) return true;
    CloseFile(false);
    return false;
  }

  static bool CopyInto(const fString& from, const fString& to) {
    fFile in(from, kFileOpenRead, nullptr, 65536);
    fFile out(to, kFileOpenWrite | kFileOpenTruncate, nullptr, 65536);
    bool ok = FileIsGood(&in) && FileIsGood(&out);
    uint8_t buffer[16384];
    for (uint64_t left = ok ? FileGetSize(&in) : 0; ok && left;) {
      uint64_t n = left < sizeof buffer ? left : sizeof buffer;
      ok = FileReadBuffered(&in, buffer, n) == int64_t(n) && FileWrite(&out, buffer, n) == int64_t(n);
      left -= n;
    }
    FileClose(&in);
    FileClose(&out);
    return ok && FileIsGood(&out);
  }

  // Written files are pushed to the disk and their size checked before they may replace anything.
  bool CloseFile(bool keep) {
    if (!m_file) return true;
    bool ok = FileIsGood(m_file);
    if (keep && m_openKind != kSaveStepRead) {
      ok = ok && FileFlushWriteBuffer(m_file) && m_file->m_device && m_file->m_device->Flush(m_file->m_handle);
      ok = ok && FileGetSize(m_file) == m_expectedSize;
    }
    m_file->~fFile();  // closes; a late write error shows in good
    MemFree(m_file);
    m_file = nullptr;
    return ok;
  }

  bool Commit() {
    for (const PendingWrite& w : m_pending) {
      fString from = w.temporary, to = w.final;
      fFileDevice* device = g_fileSystem ? g_fileSystem->ResolvePath(from) : nullptr;
      if (g_fileSystem) g_fileSystem->ResolvePath(to);
      if (!device || !os::MoveFileExW(MakeWidePathFromString(from).CStr(), MakeWidePathFromString(to).CStr(),
                                      os::MOVEFILE_REPLACE_EXISTING))
        return false;
    }
    m_pending.clear();
    return true;
  }

  void Discard() {
    for (const PendingWrite& w : m_pending) FileDelete(w.temporary);
    m_pending.clear();
  }

  fSaveJob* m_job;
  fString m_folder;
  fFile* m_file = nullptr;
  int32_t m_openKind = 0;
  fString m_openPath;
  uint64_t m_expectedSize = 0;
  std::vector<PendingWrite> m_pending;
};

// ---- operations -----------------------------------------------------------------

int32_t Prepare(fSaveJob* job, const fString& folder) {
  bool exists = IsDirectory(folder);
  fSavePreparation record{};
  record.savePath = folder.CStr();
  record.one = 1;
  Listing listing(folder, job->listingLimit, false);
  if (exists) {
    listing.Start();
    record.totalSize = listing.totalSize;
    record.count = uint32_t(listing.names.size());
    record.names = listing.names.data();
    record.info = listing.info.data();
  } else {
    if (!job->request.create) return kSaveMissingFolder;
    record.missingFolder = 1;
  }
  int32_t code = g_worker->listener->OnPrepareWrite(job, &job->requiredBytes, &record);
  if (code == kSaveGoOn && g_fileSystem) {
    fString resolved = folder;
    if (fFileDevice* device = g_fileSystem->ResolvePath(resolved)) {
      int64_t free = device->FreeSpace();
      if (free >= 0 && uint64_t(free) < job->requiredBytes) code = kSaveNoSpace;
    }
  }
  return code;
}

bool Scan(fSaveJob* job) {
  const fString& path = job->request.path;
  int32_t slash = path.ReverseFindChar('\\', path.Length());
  if (slash < 0) return Fail(job, kSaveBadPath), false;
  fString folderPart = path.SubstringCopy(0, uint32_t(slash));
  fString pattern = path.SubstringCopy(uint32_t(slash) + 1, path.Length() - uint32_t(slash) - 1);
  fString folder = fSaveContentFolder(folderPart);
  if (folder.IsEmpty()) return Fail(job, kSaveNoRoot), false;

  fSaveRequest* entries = new fSaveRequest[job->scanLimit];
  uint32_t count = 0;
  for (DirectoryIterator it(folder, pattern, false); it.HasEntry() && count < job->scanLimit; it.Advance()) {
    fString name = it.GetName();
    if (name == fString(".") || name == fString("..")) continue;
    FileInfo fi{};
    FileGetInfo(Join(folder, name), &fi);
    fSaveRequest& e = entries[count++];
    e.path = Join(folderPart, name);
    e.name = name;
    e.create = 0;
    e.creationTime = ToFileTime(fi.creation);
    e.lastAccessTime = ToFileTime(fi.lastAccess);
    e.lastWriteTime = ToFileTime(fi.lastWrite);
  }
  // Stable insertion sort by name or by last write time.
  bool ascending = job->ascending == 1;
  auto before = [&](const fSaveRequest& a, const fSaveRequest& b) {
    int c;
    if (job->sortByName) {
      if (a.name.IsEmpty() || b.name.IsEmpty())
        c = a.name.IsEmpty() == b.name.IsEmpty() ? 0 : (a.name.IsEmpty() ? -1 : 1);
      else
        c = a.name.CompareNoCaseCString(b.name.CStr());
    } else {
      c = os::CompareFileTime(&a.lastWriteTime, &b.lastWriteTime);
    }
    return ascending ? c < 0 : c > 0;
  };
  for (uint32_t i = 1; i < count; ++i)
    for (uint32_t j = i; j > 0 && before(entries[j], entries[j - 1]); --j) {
      fSaveRequest t;
      t.Assign(entries[j]);
      entries[j].Assign(entries[j - 1]);
      entries[j - 1].Assign(t);
    }
  g_worker->listener->OnScanComplete(job, count, entries);
  delete[] entries;
  job->result = kSaveFinished;
  return true;
}

bool Write(fSaveJob* job) {
  const fString& path = job->request.path;
  if (path.IsEmpty()) return Fail(job, kSaveNoRoot), false;
  int32_t a = path.ReverseFindChar('\\', path.Length());
  int32_t b = path.ReverseFindChar('/', path.Length());
  int32_t cut = a > b ? a : b;
  fString parent = cut >= 0 ? path.SubstringCopy(0, uint32_t(cut)) : fString();
  fString saveName = cut >= 0 ? path.SubstringCopy(uint32_t(cut) + 1, path.Length() - uint32_t(cut) - 1) : path;
  fString root = fSaveContentFolder(parent);
  if (root.IsEmpty()) return Fail(job, kSaveNoRoot), false;
  fString folder = Join(root, saveName);
  if (job->request.create) {
    if (IsDirectory(folder)) {
      job->result = kSaveExists;
      if (g_worker->listener->OnFailed(job) != 0) return false;
      job->request.create = 0;
    } else if (!FileCreateDirectory(folder)) {
      return Fail(job, kSaveFileError), false;
    }
  }
  int32_t code = Prepare(job, folder);
  if (code != kSaveGoOn) return Fail(job, code), false;
  job->result = g_worker->listener->OnBeforeWrite(job, 0);
  if (job->result != kSaveGoOn) return Fail(job, job->result), false;
  if (job->request.create && !CreateDirectoryTree(folder)) return Fail(job, kSaveFileError), false;
  bool creating = job->request.create != 0;
  StepRunner runner(job, folder);
  if (!runner.Run()) return false;
  StampFolder(folder, true, job->request, creating);
  return true;
}

bool Access(fSaveJob* job) {
  fString folder = fSaveContentFolder(job->request.path);
  if (folder.IsEmpty()) return Fail(job, kSaveNoRoot), false;
  int32_t code = Prepare(job, folder);
  if (code != kSaveGoOn) return Fail(job, code), false;
  job->result = g_worker->listener->OnBeforeWrite(job, 0);
  if (job->result != kSaveGoOn) return Fail(job, job->result), false;
  StepRunner runner(job, folder);
  if (!runner.Run()) return false;
  StampFolder(folder, false, job->request, false);
  return true;
}

bool Remove(fSaveJob* job) {
  fString folder = fSaveContentFolder(job->request.path);
  if (folder.IsEmpty()) return job->result = kSaveNoRoot, false;
  if (!IsDirectory(folder)) return job->result = kSaveMissingFolder, false;
  Listing listing(folder, 0, true);
  listing.Start();
  bool ok = true;
  for (const fString& p : listing.names) ok = FileDelete(p) && ok;
  ok = FileDelete(folder) && ok;
  job->result = ok ? kSaveFinished : kSaveFileError;
  return ok;
}

bool RunOperation(fSaveJob* job) {
  switch (job->operation) {
    case 0: return Scan(job);
    case 1:
    case 3: return Write(job);
    case 2:
    case 4: return Access(job);
    case 5: return Remove(job);
    default:
      job->result = kSaveCompletionOnly;
      g_worker->listener->OnFailed(job);
      return false;
  }
}

void Run(fThread* thread) {
  Worker* w = static_cast<Worker*>(thread->GetArgument());
  SetCurrentThreadAffinity(4);
  __atomic_store_n(&w->running, uint8_t(1), __ATOMIC_RELEASE);
  for (;;) {
    fSaveJob* job = __atomic_load_n(&w->job, __ATOMIC_ACQUIRE);
    if (!job) {
      if (!__atomic_load_n(&w->running, __ATOMIC_ACQUIRE) || thread->StopRequested()) break;
      thread->WaitForWakeTimeout(100);
      continue;
    }
    if (job->busy) {
      thread->WaitForWakeTimeout(100);
      continue;
    }
    job->busy = 1;
    bool ok;
    do {
      ok = RunOperation(job);
    } while (ok && job->result == kSaveAgain);
    job->busy = 0;
    if (ok)
      w->listener->OnSucceeded(job);
    else
      w->listener->OnFailed(job);
    delete job;
    __atomic_store_n(&w->job, static_cast<fSaveJob*>(nullptr), __ATOMIC_RELEASE);
  }
}

void CreateWorker() {
  void* block = MemAlloc(sizeof(Worker));
  if (!block) return;
  Worker* w = new (block) Worker;
  if (!w->thread.Create(&Run, w, 0, 0)) {
    w->~Worker();
    MemFree(w);
    return;
  }
  w->thread.SetName("fSaveContent");
  w->thread.SetPriority(-102);
  g_worker = w;
  w->thread.Resume();
}

void DestroyWorker() {
  Worker* w = g_worker;
  if (!w) return;
  __atomic_store_n(&w->running, uint8_t(0), __ATOMIC_RELEASE);
  while (__atomic_load_n(&w->job, __ATOMIC_ACQUIRE)) SleepSeconds(0.001f);
  w->thread.Destroy();
  w->~Worker();
  MemFree(w);
  g_worker = nullptr;
}

bool Submit(fSaveJob* job) {
  Worker* w = g_worker;
  fSaveJob* none = nullptr;
  if (!w || !w->listener || !__atomic_load_n(&w->running, __ATOMIC_ACQUIRE) ||
      !__atomic_compare_exchange_n(&w->job, &none, job, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    delete job;
    return false;
  }
  w->thread.Wake();
  return true;
}

fSaveJob* NewJob(int32_t operation, uint32_t valueA, uint32_t valueB) {
  fSaveJob* job = new fSaveJob{};
  job->operation = operation;
  job->valueA = valueA;
  job->valueB = valueB;
  job->listingLimit = g_worker ? g_worker->listingLimit : kListingLimit;
  job->scanLimit = g_worker ? g_worker->scanLimit : kScanLimit;
  return job;
}

}  // namespace

void fSaveContentCreate() { ModuleStart(g_module, CreateWorker); }

void fSaveContentShutdown() { ModuleStop(g_module, DestroyWorker); }

bool fSaveContentSetListener(fSaveContentListener* listener) {
  if (!g_worker || g_worker->listener) return false;
  g_worker->listener = listener;
  return true;
}

bool fSaveContentIsBusy() { return CurrentJob() != nullptr; }

int32_t fSaveContentGetLastResult() { return g_worker ? g_worker->storedValue : 0; }

bool fSaveContentQueueScan(const fString& pattern, int32_t sortByName, int32_t ascending, uint32_t valueA,
                           uint32_t valueB) {
  fSaveJob* job = NewJob(0, valueA, valueB);
  job->request.path = pattern;
  job->sortByName = sortByName;
  job->ascending = ascending;
  return Submit(job);
}

bool fSaveContentQueueSave(const fSaveRequest& request, uint32_t valueA, uint32_t valueB) {
  fSaveJob* job = NewJob(1, valueA, valueB);
  job->request.Assign(request);
  return Submit(job);
}

bool fSaveContentQueueUpdate(const fSaveRequest& request, uint32_t valueA, uint32_t valueB) {
  fSaveJob* job = NewJob(2, valueA, valueB);
  job->request.Assign(request);
  return Submit(job);
}

int32_t ReturnThirdWord(const fSaveJob* job) { return job->operation; }

fString fSaveContentFolder(const fString& relativePath) {
  char host[4096];
  if (shell::GetSavedGamesFolder(host, sizeof host, true) != S_OK || !host[0]) return fString();
  fString folder = Join(Join(KitPathOfHostFolder(host), fString("Tessaryn Developments")), relativePath);
  if (folder.Length() > 32767) return fString();
  return IsDirectory(folder) || CreateDirectoryTree(folder) ? folder : fString();
}
