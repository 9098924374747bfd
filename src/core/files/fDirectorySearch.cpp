// File system searches, the wildcard iterator and the walker. A real entry
// whose full path is itself a mount root is skipped while the device lists,
// and reported once in the mount phase that follows, as a directory.
#include "core/files/fDirectorySearch.h"

#include <new>

#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/runtime/fMemory.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool SameChar(char a, char b) { return Lower(a) == Lower(b) || (IsPathSeparator(a) && IsPathSeparator(b)); }

void TakeDeviceEntry(FileSystemSearch* s) {
  s->name = s->deviceSearch->name;
  s->type = s->deviceSearch->type;
}

bool IsMountPoint(const FileSystemSearch* s, const fString& name) {
  return g_fileSystem && g_fileSystem->IsMountRoot(PathCombineString(s->directory, name, 0));
}

void FreeSearch(FileSystemSearch* s) {
  s->~FileSystemSearch();
  MemFree(s);
}

bool IsDots(const fString& name) { return name == fString(".") || name == fString(".."); }

}  // namespace

FileSystemSearch* FileSystemSearchFirst(const char* directory) {
  fFileDevice* device = g_fileSystem ? g_fileSystem->FindDevice(directory) : nullptr;
  if (!device) return nullptr;
  DeviceSearch* ds = device->FindFirst(directory);
  if (!ds) return nullptr;
  void* memory = MemAlloc(sizeof(FileSystemSearch));
  if (!memory) {
    device->FindClose(ds);
    return nullptr;
  }
  auto* s = new (memory) FileSystemSearch{fString(directory), device, ds, 0, fString(), kFileTypeNone};
  if (!IsMountPoint(s, ds->name)) {
    TakeDeviceEntry(s);
    return s;
  }
  if (FileSystemSearchNext(s) != kFindEntry) {
    FileSystemSearchClose(s);
    return nullptr;
  }
  return s;
}

int32_t FileSystemSearchNext(FileSystemSearch* s) {
  if (!s) return kFindError;
  while (s->deviceSearch) {
    int32_t r = s->device->FindNext(s->deviceSearch);
    if (r == kFindEntry) {
      if (IsMountPoint(s, s->deviceSearch->name)) continue;
      TakeDeviceEntry(s);
      return kFindEntry;
    }
    if (r == kFindError) return kFindError;
    s->device->FindClose(s->deviceSearch);
    s->deviceSearch = nullptr;
  }
  fString root;
  if (!g_fileSystem || !g_fileSystem->MountRootInside(s->directory, s->mountIndex, root)) return kFindEnd;
  s->name = FileNameOfPath(root);
  s->type = kFileTypeDirectory;
  ++s->mountIndex;
  return kFindEntry;
}

int32_t FileSystemSearchClose(FileSystemSearch* s) {
  if (!s) return kFindError;
  int32_t result = kFindEntry;
  if (s->deviceSearch) result = s->device->FindClose(s->deviceSearch);
  FreeSearch(s);
  return result;
}

bool WildcardMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  while (*pattern && *name) {
    if (*pattern == '*') {
      for (const char* from = name;; ++from) {
        if (WildcardMatch(pattern + 1, from)) return true;
        if (!*from) return false;
      }
    }
    if (!SameChar(*pattern, *name)) return false;
    ++pattern;
    ++name;
  }
  while (*pattern == '*') ++pattern;
  return !*pattern && !*name;
}

fString ConvertOldStylePattern(const fString& pattern) {
  fString out;
  const char* p = pattern.CStr();
  for (uint32_t i = 0; i < pattern.Length();) {
    if (p[i] == '*' && p[i + 1] == '.' && p[i + 2] == '*') {
      out.AppendChar('*');
      i += 3;
    } else {
      out.AppendChar(p[i++]);
    }
  }
  return out;
}

DirectoryIterator::DirectoryIterator(const fString& directory, const fString& pattern, bool oldStyle)
    : m_pattern(oldStyle ? ConvertOldStylePattern(pattern) : pattern),
      m_fileSystem(g_fileSystem),
      m_search(nullptr),
      m_result(kFindEnd) {
  if (!m_fileSystem) return;
  m_directory = m_fileSystem->ResolvePathString(directory);
  FileInfo info = {};
  if (m_directory.IsEmpty() || !FileGetInfo(m_directory, &info) || !info.exists || info.type != kFileTypeDirectory)
    return;
  m_search = FileSystemSearchFirst(m_directory.CStr());
  if (!m_search) return;
  m_result = kFindEntry;
  if (!WildcardMatch(m_pattern.CStr(), m_search->name.CStr())) Advance();
}

DirectoryIterator::~DirectoryIterator() { Close(); }

void DirectoryIterator::Close() {
  if (m_search) FileSystemSearchClose(m_search);
  m_search = nullptr;
}

void DirectoryIterator::Advance() {
  if (!m_search || m_result != kFindEntry) return;
  for (;;) {
    int32_t r = FileSystemSearchNext(m_search);
    if (r == kFindEntry) {
      if (WildcardMatch(m_pattern.CStr(), m_search->name.CStr())) return;
      continue;
    }
    m_result = r;
    Close();
    return;
  }
}

DirectoryWalker::DirectoryWalker(const fString& directory, const fString& pattern, int32_t maxDepth, bool oldStyle)
    : m_directory(directory), m_pattern(pattern), m_maxDepth(maxDepth), m_depth(0), m_oldStyle(oldStyle), m_goOn(0) {}

void DirectoryWalker::Start() {
  m_goOn = 1;
  Walk(m_directory);
}

void DirectoryWalker::Walk(const fString& directory) {
  ++m_depth;
  {
    DirectoryIterator it(directory, m_pattern, m_oldStyle != 0);
    while (m_goOn && it.HasEntry()) {
      fString name = it.GetName();
      if (!IsDots(name)) {
        fString path = PathCombineString(directory, name, 0);
        m_goOn = Visit(path) ? 1 : 0;
        if (m_goOn && m_depth < m_maxDepth && it.IsDirectory()) Walk(path);
      }
      it.Advance();
    }
  }
  --m_depth;
}
