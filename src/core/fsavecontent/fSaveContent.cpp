// The save worker thread and its operations. The current-job pointer is the
// hand-over between the game thread and the worker: the game sets it only
// when it is null, the worker clears it only after the listener was told.
// A job that changes a save works on a staged copy of the save folder, which
// replaces the folder in one atomic swap once every step succeeded and is on
// the disk; a failed or interrupted job leaves the old save whole.
#include "core/fsavecontent/fSaveContent.h"

#include <atomic>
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
#include "core/runtime/fReport.h"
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

fWString HostWide(const fString& path) {
  fString resolved = path;
  if (g_fileSystem) g_fileSystem->ResolvePath(resolved);
  return MakeWidePathFromString(resolved);
}

void StampFolder(const fString& folder, bool lastWriteToo, fSaveRequest& request, bool creationToo) {
  os::FILETIME now;
  os::GetSystemTimeAsFileTime(&now);
  HANDLE h = os::CreateFileW(HostWide(folder).CStr(), os::GENERIC_READ, 0, os::OPEN_EXISTING,
                             os::FILE_FLAG_BACKUP_SEMANTICS);
  if (h != os::INVALID_HANDLE_VALUE) {
    os::SetFileTime(h, nullptr, &now, lastWriteToo ? &now : nullptr);
    os::CloseFileHandle(h);
  }
  request.lastAccessTime = now;
  if (lastWriteToo) request.lastWriteTime = now;
  if (creationToo) request.creationTime = now;
}

bool IsWorkerEntry(const fString& name);

// ---- listing ------------------------------------------------------------------

struct Listing : DirectoryWalker {
  Listing(const fString& folder, uint32_t limit, bool fullPaths)
      : DirectoryWalker(folder, fString("*"), 256, false), m_limit(limit), m_fullPaths(fullPaths) {}
  bool Visit(const fString& path) override {
    fString name = FileNameOfPath(path);
    if (name == fString(".") || name == fString("..")) return true;
    if (IsWorkerEntry(name)) return true;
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

// ---- the staged folder ----------------------------------------------------------

// A test's stop point (0: none), the durable steps of the current job and a
// test's hold on starting jobs.
std::atomic<int32_t> g_failAfterStep{0};
std::atomic<int32_t> g_commitSteps{0};
std::atomic<bool> g_holdJobs{false};

// Counts one step made durable; false when a test stops the commit here.
bool DurableStep() {
  int32_t done = g_commitSteps.fetch_add(1) + 1;
  return done != g_failAfterStep.load();
}

bool IsWorkerEntry(const fString& name) {
  fString ext = PathExtension(name);
  return ext.CompareNoCaseCString(kSaveTemporarySuffix) == 0 || ext.CompareNoCaseCString(kSaveTemporarySuffix + 1) == 0;
}

fString ParentOf(const fString& path) {
  int32_t a = path.ReverseFindChar('\\', path.Length());
  int32_t b = path.ReverseFindChar('/', path.Length());
  int32_t cut = a > b ? a : b;
  return cut > 0 ? path.SubstringCopy(0, uint32_t(cut)) : path;
}

struct Entry {
  fString name;
  bool directory;
};

std::vector<Entry> Children(const fString& folder) {
  std::vector<Entry> out;
  for (DirectoryIterator it(folder, fString("*"), false); it.HasEntry(); it.Advance()) {
    fString name = it.GetName();
    if (name == fString(".") || name == fString("..")) continue;
    out.push_back(Entry{name, it.IsDirectory()});
  }
  return out;
}

constexpr int kMaxDepth = 256;

uint32_t AttributesOf(const fString& path) {
  FileInfo fi{};
  return FileGetInfo(path, &fi) ? fi.attributes : 0;
}

// A link is never followed by what changes a save: removing one removes the
// link, and a save folder that is (or holds) one is not staged, so nothing a
// link names is emptied or replaced.
bool IsLink(const fString& path) { return (AttributesOf(path) & kFileAttributeLink) != 0; }

void Log(const char* text) {
  ReportMessage(kReportPlain, nullptr, text, "fSaveContent", 0, __FILE__, __LINE__, "fSaveContent");
}

// Files first, then the folder; true when nothing is left (also when nothing was there).
bool RemoveTree(const fString& path, int depth = 0) {
  if (!IsDirectory(path) || IsLink(path)) return FileDelete(path);
  bool ok = depth < kMaxDepth;
  if (ok)
    for (const Entry& e : Children(path)) ok = RemoveTree(Join(path, e.name), depth + 1) && ok;
  return FileDelete(path) && ok;
}

bool SyncFolder(const fString& folder) {
  HANDLE h = os::CreateFileW(HostWide(folder).CStr(), os::GENERIC_READ, 0, os::OPEN_EXISTING,
                             os::FILE_FLAG_BACKUP_SEMANTICS);
  if (h == os::INVALID_HANDLE_VALUE) return false;
  bool ok = os::FlushFileBuffers(h);
  os::CloseFileHandle(h);
  return ok;
}

// Every folder below first, so each name is on the disk before its parent is synced.
bool SyncTree(const fString& folder, int depth = 0) {
  if (depth >= kMaxDepth) return false;
  for (const Entry& e : Children(folder))
    if (e.directory && !SyncTree(Join(folder, e.name), depth + 1)) return false;
  return SyncFolder(folder);
}

// Pushes a written file's buffer and the file itself to the disk.
bool FlushToDisk(fFile* file) {
  return FileFlushWriteBuffer(file) && file->m_device && file->m_device->Flush(file->m_handle);
}

bool CopyFileDurably(const fString& from, const fString& to) {
  fFile in(from, kFileOpenRead, nullptr, 65536);
  fFile out(to, kFileOpenWrite | kFileOpenTruncate, nullptr, 65536);
  bool ok = FileIsGood(&in) && FileIsGood(&out);
  uint8_t buffer[16384];
  for (uint64_t left = ok ? FileGetSize(&in) : 0; ok && left;) {
    uint64_t n = left < sizeof buffer ? left : sizeof buffer;
    ok = FileReadBuffered(&in, buffer, n) == int64_t(n) && FileWrite(&out, buffer, n) == int64_t(n);
    left -= n;
  }
  ok = ok && FlushToDisk(&out);
  FileClose(&in);
  FileClose(&out);
  return ok && FileIsGood(&out);
}

// Leftovers of the worker's own (entries named "*.fSaveContent") are not part
// of a save, nor is what is neither a file nor a folder (a FIFO holds no
// data; it goes with the old folder). A link stops the copy: the save would
// lose it.
bool CopyTree(const fString& from, const fString& to, int depth = 0) {
  for (const Entry& e : Children(from)) {
    if (IsWorkerEntry(e.name)) continue;
    fString a = Join(from, e.name), b = Join(to, e.name);
    const uint32_t attributes = AttributesOf(a);
    if (attributes & kFileAttributeLink) {
      Log(TempFormat("%s is a link: the save is not written beside it", a.CStr()));
      return false;
    }
    if (attributes & kFileAttributeDevice) continue;
    if (e.directory) {
      if (depth + 1 >= kMaxDepth || !FileCreateDirectory(b) || !CopyTree(a, b, depth + 1)) return false;
    } else if (!CopyFileDurably(a, b) || !DurableStep()) {
      return false;
    }
  }
  return true;
}

// ---- step loop ----------------------------------------------------------------

// Steps read the save folder until the first step that changes something. That
// step stages the save: a sibling folder "<save>.fSaveContent" gets a copy of
// every file of the save, and from then on every step works there, so the job
// sees its own changes and a file it neither writes nor deletes is carried over.
// When the loop succeeds, the staged folder is made durable and swapped with the
// save folder in one step; whatever then sits under the staged name goes.
class StepRunner {
 public:
  StepRunner(fSaveJob* job, const fString& folder)
      : m_job(job), m_folder(folder), m_stage(folder + kSaveTemporarySuffix) {}

  bool RunSteps() {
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
    ok = ok && (!m_staged || Commit());
    // The old save after a swap, or an unfinished new one: never the save.
    if (m_staged) RemoveTree(m_stage);
    for (fSaveStep& s : steps) MemFree(s.ownedBlock);
    if (!ok) {
      if (m_job->result == kSaveFinished) m_job->result = kSaveFileError;  // the commit failed
      g_worker->listener->OnFailed(m_job);
    }
    return ok;
  }

 private:
  int32_t RunStep(fSaveStep& step) {
    step.bytesDone = 0;
    if (step.kind < kSaveStepRead || step.kind > kSaveStepDelete) return kSaveBadPath;
    if (step.kind != kSaveStepRead && !m_staged && !Stage()) return kSaveFileError;
    fString path = Join(m_staged ? m_stage : m_folder, step.fileName);
    bool same = m_file && m_openKind == step.kind && m_openPath.CompareNoCaseCString(path.CStr()) == 0;
    if (!same && !CloseFile(true)) return kSaveFileError;
    switch (step.kind) {
      case kSaveStepRead: {
        if (!m_file && !Open(path, step.kind, kFileOpenRead)) return kSaveFileError;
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
        // A plain write changes part of the staged copy of the file.
        uint32_t flags = step.kind == kSaveStepWrite ? kFileOpenWrite : kFileOpenWrite | kFileOpenTruncate;
        if (!m_file && !Open(path, step.kind, flags)) return kSaveFileError;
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
      default:
        return FileDelete(path) ? kSaveGoOn : kSaveFileError;
    }
  }

  bool Open(const fString& path, int32_t kind, uint32_t flags) {
    void* block = MemAlloc(sizeof(fFile));
    if (!block) return false;
    m_file = new (block) fFile(path, flags, nullptr, 65536);
    m_openKind = kind;
    m_openPath = path;
    m_expectedSize = kind == kSaveStepWrite ? FileGetSize(m_file) : 0;
    if (FileIsGood(m_file)) return true;
    CloseFile(false);
    return false;
  }

  // A written file is on the disk, at its full size, before the next step.
  bool CloseFile(bool keep) {
    if (!m_file) return true;
    bool ok = FileIsGood(m_file);
    bool written = m_openKind != kSaveStepRead;
    if (keep && written) ok = ok && FlushToDisk(m_file) && FileGetSize(m_file) == m_expectedSize;
    m_file->~fFile();  // closes; a late write error shows in good
    MemFree(m_file);
    m_file = nullptr;
    return keep && written ? ok && DurableStep() : ok;
  }

  bool Stage() {
    // A save folder that is a link to another folder is written nowhere: the
    // swap would move the link aside, and whatever it names must stay whole.
    if (IsLink(m_folder)) {
      Log(TempFormat("The save folder %s is a link: saves are not written through it", m_folder.CStr()));
      return false;
    }
    m_staged = true;  // from here on the stage name is cleared however the job ends
    if (!RemoveTree(m_stage) || !FileCreateDirectory(m_stage)) return false;
    return !IsDirectory(m_folder) || CopyTree(m_folder, m_stage);
  }

  // The staged folder and everything in it on the disk, the swap, then the
  // parent's record of the swap on the disk.
  bool Commit() {
    if (!SyncTree(m_stage) || !DurableStep()) return false;
    fWString stage = HostWide(m_stage), folder = HostWide(m_folder);
    bool swapped = IsDirectory(m_folder) ? os::ExchangePathsW(stage.CStr(), folder.CStr())
                                         : os::MoveFileW(stage.CStr(), folder.CStr());
    if (!swapped || !DurableStep()) return false;
    return SyncFolder(ParentOf(m_folder)) && DurableStep();
  }

  fSaveJob* m_job;
  fString m_folder;
  fString m_stage;
  bool m_staged = false;
  fFile* m_file = nullptr;
  int32_t m_openKind = 0;
  fString m_openPath;
  uint64_t m_expectedSize = 0;
};

// ---- operations -----------------------------------------------------------------

int32_t PrepareWrite(fSaveJob* job, const fString& folder) {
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
    if (IsWorkerEntry(name)) {
      // A staged folder left by an interrupted job: never a save of its own.
      RemoveTree(Join(folder, name));
      continue;
    }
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
  int32_t code = PrepareWrite(job, folder);
  if (code != kSaveGoOn) return Fail(job, code), false;
  job->result = g_worker->listener->OnBeforeWrite(job, 0);
  if (job->result != kSaveGoOn) return Fail(job, job->result), false;
  if (job->request.create && !CreateDirectoryTree(folder)) return Fail(job, kSaveFileError), false;
  bool creating = job->request.create != 0;
  StepRunner runner(job, folder);
  if (!runner.RunSteps()) return false;
  StampFolder(folder, true, job->request, creating);
  return true;
}

bool Access(fSaveJob* job) {
  fString folder = fSaveContentFolder(job->request.path);
  if (folder.IsEmpty()) return Fail(job, kSaveNoRoot), false;
  int32_t code = PrepareWrite(job, folder);
  if (code != kSaveGoOn) return Fail(job, code), false;
  job->result = g_worker->listener->OnBeforeWrite(job, 0);
  if (job->result != kSaveGoOn) return Fail(job, job->result), false;
  StepRunner runner(job, folder);
  if (!runner.RunSteps()) return false;
  StampFolder(folder, false, job->request, false);
  return true;
}

bool Remove(fSaveJob* job) {
  fString folder = fSaveContentFolder(job->request.path);
  if (folder.IsEmpty()) return job->result = kSaveNoRoot, false;
  if (!IsDirectory(folder)) return job->result = kSaveMissingFolder, false;
  if (IsLink(folder)) return job->result = kSaveFileError, false;  // what it names is not the save's
  Listing listing(folder, 0, true);
  listing.Start();
  bool ok = true;
  // The walk lists a folder before what it holds: delete from the end.
  for (size_t i = listing.names.size(); i-- > 0;) ok = FileDelete(listing.names[i]) && ok;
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
    if (job->busy || g_holdJobs.load()) {
      thread->WaitForWakeTimeout(100);
      continue;
    }
    job->busy = 1;
    g_commitSteps.store(0);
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

bool fSaveContentExists() { return g_worker != nullptr; }

bool fSaveContentIsRunning() { return g_worker && __atomic_load_n(&g_worker->running, __ATOMIC_ACQUIRE); }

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

void fSaveContentFailAfterCommitStep(int32_t step) { g_failAfterStep.store(step > 0 ? step : 0); }

int32_t fSaveContentCommitSteps() { return g_commitSteps.load(); }

void fSaveContentHoldJobs(bool hold) {
  g_holdJobs.store(hold);
  if (!hold && g_worker) g_worker->thread.Wake();
}

fString fSaveContentFolder(const fString& relativePath) {
  char host[4096];
  if (shell::GetSavedGamesFolder(host, sizeof host, true) != S_OK || !host[0]) return fString();
  fString folder = Join(Join(KitPathOfHostFolder(host), fString("Tessaryn Developments")), relativePath);
  if (folder.Length() > 32767) return fString();
  return IsDirectory(folder) || CreateDirectoryTree(folder) ? folder : fString();
}
