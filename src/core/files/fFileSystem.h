// The file system: the mount table of file devices keyed by root path, the
// current directory and the rule that picks a device for a path (the deepest
// mount that contains it). Started and stopped through a module counter; the
// first start mounts every fixed drive and the working directory.
#pragma once
#include <cstdint>

#include "core/files/fFileDevice.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fLocks.h"
#include "core/runtime/fString.h"

class JobList;

// A filter the open of a file consults before the device opens it; none is
// installed by the program. The file system owns it.
class fFileFilter {
 public:
  virtual ~fFileFilter() = default;
  // False refuses the open, which then fails as for a missing file.
  virtual bool AllowOpen(const fString& path, uint32_t flags) = 0;
};

class fFileSystem {
 public:
  fFileSystem() = default;
  ~fFileSystem();

  // Refused (false) when the root is already mounted or Configure says no;
  // the caller keeps a refused device.
  bool Mount(fFileDevice* device);
  void UnmountAll();
  fFileDevice* FindDevice(const char* path);
  fFileDevice* DeviceForPath(const fString& path);
  // Replaces the path by the device's resolved form of it.
  fFileDevice* ResolvePath(fString& path);
  fString ResolvePathString(const fString& path);
  bool IsMountRoot(const fString& path);
  // The roots whose parent directory is `directory` (case-insensitive), in
  // key order; the index-th of them into root. False when there are fewer.
  bool MountRootInside(const fString& directory, uint32_t index, fString& root);

  // Installs the filter (the file system owns it and destroys it at unmount),
  // deleting the one installed before.
  void SetFileFilter(fFileFilter* filter);
  fFileFilter* FileFilter() const { return m_filter; }

  fSharedMutex m_rootLock;
  OrderedMap<fString, fFileDevice*> m_mounts;
  fString m_currentDirectory;
  fFileDevice* m_currentDevice = nullptr;
  fFileFilter* m_filter = nullptr;
};

extern fFileSystem* g_fileSystem;

// Module counter: the first start builds the file system, the last stop tears it down.
void FileSystemStart();
void FileSystemStop();
void FileSystemStartup();
void FileSystemShutdown();
void MountFixedDrives();
fString FileSystemCurrentDirectory();
// The file layer's job list: made at start-up only when the job system
// already runs (the application starts the file system before it), else null.
JobList* FileSystemJobList();
constexpr uint32_t kFileSystemJobListBytes = 2560;

// File-level operations on resolved paths; false when no device serves the path.
bool FileExists(const fString& path);
bool FileGetInfo(const fString& path, FileInfo* info);
bool FileCreateDirectory(const fString& path);
bool FileDelete(const fString& path);
bool IsDirectory(const fString& path);
bool CreateDirectoryTree(const fString& path);

// The one check of a file name that a script gives (a movie, an overlay, a
// level): true when the file it names stays inside `folder`. Refused are a
// name with a ".." component, one that starts with a separator, one holding a
// ':' (a drive, or a stream) or a NUL (`length` is the script's length), and
// a name whose file, once the existing part of its path is resolved on this
// machine (links included), lies outside the folder. `path` is that file when
// the caller files the name deeper or adds an extension; empty, the name in
// the folder. Subfolders inside the folder are fine, with either separator.
// A refusal is reported as "<who> refused: <name> (<why>)".
bool FileNameStaysInFolder(const char* who, const fString& folder, const char* name, size_t length,
                           const fString& path = fString());

// File activity: listeners hear of opens, reads, closes and existence checks
// while the notifier is enabled (from the file system's start to its stop).
class FileActivityListener {
 public:
  virtual ~FileActivityListener() {}
  virtual void OnOpenFailed(const fString& path) {}
  virtual void OnOpened(const fString& path) {}
  virtual void OnClosed(const fString& path) {}
  virtual void OnRead(const fString& path, const void* buffer, int64_t result) {}
  virtual void OnExists(const fString& path, bool exists) {}
};

constexpr uint32_t kMaxFileActivityListeners = 8;
bool FileActivityAddListener(FileActivityListener* listener);
void FileActivityRemoveListener(FileActivityListener* listener);
void FileNotifyOpenFailed(const fString& path);
void FileNotifyOpened(const fString& path);
void FileNotifyClosed(const fString& path);
void FileNotifyRead(const fString& path, const void* buffer, int64_t result);
void FileNotifyExists(const fString& path, bool exists);
