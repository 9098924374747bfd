// Directory listings in three layers: a device lists one real directory; the
// file system search adds the mount table (a mount point is listed once, as a
// directory, after the real entries); the iterator filters by a wildcard
// pattern, and the walker descends to a depth limit, handing each entry to Visit.
#pragma once
#include <cstdint>

#include "core/files/fFileDevice.h"
#include "core/runtime/fString.h"

class fFileSystem;

struct FileSystemSearch {
  fString directory;
  fFileDevice* device;
  DeviceSearch* deviceSearch;  // null once the device's listing has ended
  uint32_t mountIndex;         // next mount point to report
  fString name;
  uint32_t type;
};

// Null when no device serves the directory or its listing cannot start.
FileSystemSearch* FileSystemSearchFirst(const char* directory);
// kFindEntry (an entry is current), kFindEnd or kFindError.
int32_t FileSystemSearchNext(FileSystemSearch* search);
int32_t FileSystemSearchClose(FileSystemSearch* search);

// "*" matches any run of characters, also none; letters match without regard
// to case and "\" equals "/". "?" is an ordinary character.
bool WildcardMatch(const char* pattern, const char* name);
// Every "*.*" becomes "*", so an old-style pattern also lists names without a dot.
fString ConvertOldStylePattern(const fString& pattern);

class DirectoryIterator {
 public:
  DirectoryIterator(const fString& directory, const fString& pattern, bool oldStyle);
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  void Advance();
  bool HasEntry() const { return m_search && m_result == kFindEntry; }
  bool IsDirectory() const { return HasEntry() && m_search->type == kFileTypeDirectory; }
  fString GetName() const { return HasEntry() ? m_search->name : fString(); }
  fString GetDirectory() const { return m_directory; }
  int32_t Result() const { return m_result; }
  void Close();

 private:
  fString m_directory;
  fString m_pattern;
  fFileSystem* m_fileSystem;
  FileSystemSearch* m_search;
  int32_t m_result;
};

class DirectoryWalker {
 public:
  DirectoryWalker(const fString& directory, const fString& pattern, int32_t maxDepth, bool oldStyle);
  virtual ~DirectoryWalker() {}
  // The full path of an entry ("." and ".." are never visited); false ends the walk.
  virtual bool Visit(const fString& path) = 0;
  void Start();

 private:
  void Walk(const fString& directory);
  fString m_directory;
  fString m_pattern;
  int32_t m_maxDepth;
  int32_t m_depth;
  uint8_t m_oldStyle;
  uint8_t m_goOn;
};
