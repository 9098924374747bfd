// Mount table, device choice and the file-level operations. The table is read
// under the root lock's shared side from any thread and changed under its
// exclusive side; the current directory is set once, at start-up.
#include "core/files/fFileSystem.h"

#include <cstdio>
#include <cstring>

#include "core/files/fAsyncFile.h"
#include "core/files/fPath.h"
#include "core/fkernel/JobList.h"
#include "core/fkernel/JobSystem.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "platform/os/osDirectory.h"
#include "platform/os/osFile.h"

fFileSystem* g_fileSystem = nullptr;

namespace {

// One 32767-byte working buffer from the kit heap.
struct Scratch {
  char* text = static_cast<char*>(MemAlloc(kPathScratchSize));
  Scratch() {
    if (text) text[0] = 0;
  }
  ~Scratch() { MemFree(text); }
};

template <class Lock>
struct SharedLock {
  explicit SharedLock(Lock& lock) : m_lock(lock) { m_lock.LockShared(); }
  ~SharedLock() { m_lock.UnlockShared(); }
  Lock& m_lock;
};

struct ExclusiveLock {
  explicit ExclusiveLock(fSharedMutex& lock) : m_lock(lock) { m_lock.LockExclusive(); }
  ~ExclusiveLock() { m_lock.UnlockExclusive(); }
  fSharedMutex& m_lock;
};

int32_t g_moduleCount = 0;
bool g_moduleStarting = false;
JobList* g_jobList = nullptr;
int32_t g_jobListUsers = 0;

fCriticalSection& ModuleLock() {
  static fCriticalSection lock;
  return lock;
}

struct FileActivityNotifier {
  fRWLock lock;
  FileActivityListener* listeners[kMaxFileActivityListeners] = {};
  uint32_t count = 0;
  bool enabled = false;
};
FileActivityNotifier* g_notifier = nullptr;
int32_t g_notifierCount = 0;

template <class F>
void Notify(F&& tell) {
  FileActivityNotifier* n = g_notifier;
  if (!n || !n->enabled) return;
  SharedLock<fRWLock> hold(n->lock);
  for (uint32_t i = 0; i < n->count; ++i) tell(n->listeners[i]);
}

}  // namespace

fFileSystem::~fFileSystem() { UnmountAll(); }

bool fFileSystem::Mount(fFileDevice* device) {
  if (!device) return false;
  fString root = device->GetRoot();
  {
    SharedLock<fSharedMutex> hold(m_rootLock);
    if (m_mounts.Find(root) != m_mounts.end()) return false;
  }
  if (!device->Configure()) return false;
  ExclusiveLock hold(m_rootLock);
  bool inserted = false;
  fFileDevice** slot = m_mounts.FindOrInsert(root, &inserted);
  if (!slot || !inserted) return false;
  *slot = device;
  return true;
}

void fFileSystem::UnmountAll() {
  for (;;) {
    fFileDevice* device = nullptr;
    {
      ExclusiveLock hold(m_rootLock);
      auto it = m_mounts.begin();
      if (it == m_mounts.end()) break;
      device = it->value;
      m_mounts.Erase(it);
    }
    device->OnUnmount();
    device->StopWorker();
    delete device;
  }
  SetFileFilter(nullptr);
  m_currentDirectory = fString();
  m_currentDevice = nullptr;
}

void fFileSystem::SetFileFilter(fFileFilter* filter) {
  if (m_filter == filter) return;
  delete m_filter;
  m_filter = filter;
}

fFileDevice* fFileSystem::FindDevice(const char* path) {
  if (!path) return nullptr;
  uint32_t pathLength = uint32_t(std::strlen(path));
  fFileDevice* best = nullptr;
  uint32_t bestLength = 0;
  SharedLock<fSharedMutex> hold(m_rootLock);
  for (auto& entry : m_mounts) {
    const fString& root = entry.key;
    uint32_t rootLength = root.Length();
    if (rootLength > pathLength) continue;
    uint32_t common = CommonPathPrefix(path, root.CStr(), nullptr, 0);
    if (common == pathLength) return entry.value;
    bool coversRoot = common == rootLength || (common + 1 == rootLength && IsPathSeparator(root[rootLength - 1]));
    if (common > bestLength && coversRoot) {
      best = entry.value;
      bestLength = common;
    }
  }
  return best;
}

fFileDevice* fFileSystem::DeviceForPath(const fString& path) {
  Scratch joined;
  if (!joined.text) return nullptr;
  PathCombine(m_currentDirectory.CStr(), path.CStr(), joined.text, kPathScratchSize, kPathFoldStrict);
  return FindDevice(joined.text);
}

fFileDevice* fFileSystem::ResolvePath(fString& path) {
  Scratch joined;
  if (!joined.text) return nullptr;
  PathCombine(m_currentDirectory.CStr(), path.CStr(), joined.text, kPathScratchSize, kPathFoldStrict);
  fFileDevice* device = FindDevice(joined.text);
  if (device) path = device->ResolvePath(fString(joined.text));
  return device;
}

fString fFileSystem::ResolvePathString(const fString& path) {
  fString resolved = path;
  return ResolvePath(resolved) ? resolved : fString();
}

bool fFileSystem::IsMountRoot(const fString& path) {
  SharedLock<fSharedMutex> hold(m_rootLock);
  return m_mounts.Find(path) != m_mounts.end();
}

bool fFileSystem::MountRootInside(const fString& directory, uint32_t index, fString& root) {
  Scratch parent;
  if (!parent.text) return false;
  uint32_t counted = 0;
  SharedLock<fSharedMutex> hold(m_rootLock);
  for (auto& entry : m_mounts) {
    uint32_t n = ParentDirectory(entry.key.CStr(), parent.text, kPathScratchSize);
    if (n != directory.Length() || directory.CompareNoCaseCString(parent.text) != 0) continue;
    if (counted++ == index) {
      root = entry.key;
      return true;
    }
  }
  return false;
}

void FileSystemStart() {
  fScopedLock<fCriticalSection> hold(ModuleLock());
  g_moduleStarting = true;
  if (g_moduleCount++ == 0) FileSystemStartup();
  g_moduleStarting = false;
}

void FileSystemStop() {
  fScopedLock<fCriticalSection> hold(ModuleLock());
  if (g_moduleCount <= 0) return;
  if (--g_moduleCount == 0) FileSystemShutdown();
}

void FileSystemStartup() {
  AsyncFilePoolsCreate();
  // The list holds one user of the job system for as long as it lives.
  if (JobSystem::Get() && g_jobListUsers++ == 0) {
    JobSystemModuleStart();
    g_jobList = JobList::Create(kFileSystemJobListBytes, kJobMaskAllQueues, 0);
  }
  if (g_notifierCount++ == 0) {
    g_notifier = new FileActivityNotifier;
    g_notifier->enabled = true;
  }
  g_fileSystem = new fFileSystem;
  MountFixedDrives();
}

void FileSystemShutdown() {
  if (g_fileSystem) {
    g_fileSystem->UnmountAll();
    delete g_fileSystem;
    g_fileSystem = nullptr;
  }
  if (g_notifierCount > 0 && --g_notifierCount == 0) {
    g_notifier->enabled = false;
    delete g_notifier;
    g_notifier = nullptr;
  }
  if (g_jobListUsers > 0 && --g_jobListUsers == 0) {
    // A job system stopped under the list has freed it already.
    if (JobSystem::Get()) JobList::Destroy(g_jobList, 0);
    g_jobList = nullptr;
    JobSystemModuleStop();
  }
  AsyncFilePoolsDestroy();
}

JobList* FileSystemJobList() { return g_jobList; }

void MountFixedDrives() {
  fFileSystem* fs = g_fileSystem;
  Scratch text;
  if (!fs || !text.text) return;
  os::GetLogicalDriveStringsA(kPathScratchSize, text.text);
  for (const char* drive = text.text; *drive; drive += std::strlen(drive) + 1) {
    if (os::GetDriveTypeA(drive) != os::DRIVE_FIXED) continue;
    auto* device = new fWin32FileDevice(fString(drive), 0, 1);
    if (!fs->Mount(device)) delete device;
  }
  uint32_t n = os::GetCurrentDirectoryA(kPathScratchSize, text.text);
  if (n == 0) return;
  if (n < kPathMaxLength && text.text[n - 1] != '\\') {
    text.text[n++] = '\\';
    text.text[n] = 0;
  }
  auto* device = new fWin32FileDevice(fString(text.text), 0, 1);
  if (fs->Mount(device)) {
    fs->m_currentDevice = device;
  } else {
    // The working directory is a mounted root: that root's device serves it.
    fs->m_currentDevice = fs->FindDevice(device->GetRoot().CStr());
    delete device;
  }
  if (!fs->m_currentDevice) return;
  fString root = fs->m_currentDevice->GetRoot();
  if (!root.IsEmpty() && fs->DeviceForPath(root)) fs->m_currentDirectory = root;
}

fString FileSystemCurrentDirectory() { return g_fileSystem ? g_fileSystem->m_currentDirectory : fString(); }

bool FileExists(const fString& path) {
  if (path.IsEmpty()) return false;
  fString resolved = path;
  fFileDevice* device = g_fileSystem ? g_fileSystem->ResolvePath(resolved) : nullptr;
  bool exists = device && device->Exists(resolved);
  FileNotifyExists(path, exists);
  return exists;
}

bool FileGetInfo(const fString& path, FileInfo* info) {
  if (!info || !g_fileSystem) return false;
  fString resolved = path;
  fFileDevice* device = g_fileSystem->ResolvePath(resolved);
  return device && device->GetInfo(resolved, info);
}

bool FileCreateDirectory(const fString& path) {
  if (path.IsEmpty() || !g_fileSystem) return false;
  fString resolved = path;
  fFileDevice* device = g_fileSystem->ResolvePath(resolved);
  return device && device->CreateDirectory(resolved);
}

bool FileDelete(const fString& path) {
  if (path.IsEmpty() || !g_fileSystem) return false;
  fString resolved = path;
  fFileDevice* device = g_fileSystem->ResolvePath(resolved);
  return device && device->Delete(resolved);
}

bool IsDirectory(const fString& path) {
  if (!FileExists(path)) return false;
  FileInfo info = {};
  return FileGetInfo(path, &info) && info.type == kFileTypeDirectory;
}

bool CreateDirectoryTree(const fString& path) {
  if (path.IsEmpty()) return false;
  if (FileExists(path)) return IsDirectory(path);
  fString parent, root;
  SplitPathString(path, &parent, nullptr);
  SplitDriveRootString(path, &root, nullptr);
  if (parent == path) return false;
  if (parent != root && !CreateDirectoryTree(parent)) return false;
  // A path with a trailing separator names a directory the parent step made.
  return FileCreateDirectory(path) || IsDirectory(path);
}

namespace {

// Why the name's own text could leave its folder, or null.
const char* NameLeavesFolder(const char* name, size_t length) {
  if (std::strlen(name) != length) return "a NUL byte cuts it short";
  if (IsPathSeparator(name[0])) return "it starts at a root";
  if (std::strchr(name, ':')) return "a drive or stream colon";
  for (const char* part = name; *part;) {
    const char* end = part;
    while (*end && !IsPathSeparator(*end)) ++end;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return "a \"..\" step";
    part = *end ? end + 1 : end;
  }
  return nullptr;
}

// The kit path as the file layer would open it.
fString Resolved(const fString& path) {
  fString resolved = g_fileSystem ? g_fileSystem->ResolvePathString(path) : fString();
  return resolved.IsEmpty() ? path : resolved;
}

// Control bytes shown as \xNN, so that a name cannot forge report lines.
fString Printable(const char* name, size_t length) {
  fString out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

bool FileNameStaysInFolder(const char* who, const fString& folder, const char* name, size_t length,
                           const fString& path) {
  if (!name) return false;
  const char* why = NameLeavesFolder(name, length);
  if (!why) {
    const fString file = path.IsEmpty() ? PathCombineString(folder, fString(name), 0) : path;
    if (!os::HostPathLiesInside(Resolved(folder).CStr(), Resolved(file).CStr()))
      why = "it lies outside once links are followed";
  }
  if (!why) return true;
  ReportMessage(kReportError, nullptr,
                TempFormat("%s refused: %s (%s; the folder is %s)", who, Printable(name, length).CStr(), why,
                           folder.CStr()),
                "fFileSystem", 0, __FILE__, __LINE__, __func__);
  return false;
}

bool FileActivityAddListener(FileActivityListener* listener) {
  FileActivityNotifier* n = g_notifier;
  if (!n || !listener) return false;
  n->lock.LockExclusive();
  bool added = n->count < kMaxFileActivityListeners;
  if (added) n->listeners[n->count++] = listener;
  n->lock.UnlockExclusive();
  return added;
}

void FileActivityRemoveListener(FileActivityListener* listener) {
  FileActivityNotifier* n = g_notifier;
  if (!n) return;
  n->lock.LockExclusive();
  for (uint32_t i = 0; i < n->count; ++i) {
    if (n->listeners[i] == listener) {
      std::memmove(n->listeners + i, n->listeners + i + 1, (n->count - i - 1) * sizeof(n->listeners[0]));
      --n->count;
      break;
    }
  }
  n->lock.UnlockExclusive();
}

void FileNotifyOpenFailed(const fString& path) {
  Notify([&](FileActivityListener* l) { l->OnOpenFailed(path); });
}
void FileNotifyOpened(const fString& path) {
  Notify([&](FileActivityListener* l) { l->OnOpened(path); });
}
void FileNotifyClosed(const fString& path) {
  Notify([&](FileActivityListener* l) { l->OnClosed(path); });
}
void FileNotifyRead(const fString& path, const void* buffer, int64_t result) {
  Notify([&](FileActivityListener* l) { l->OnRead(path, buffer, result); });
}
void FileNotifyExists(const fString& path, bool exists) {
  Notify([&](FileActivityListener* l) { l->OnExists(path, exists); });
}
