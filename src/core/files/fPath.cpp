// Path text machinery. Multi-step operations work in 32767-byte scratch
// buffers from the kit heap, released before they return, so any thread may
// call them; the fold walks the text once, cutting back on "..".
#include "core/files/fPath.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/files/fFileSystem.h"
#include "core/runtime/fMemory.h"
#include "platform/os/osDirectory.h"

namespace {

// One zero-terminated working buffer of kPathScratchSize bytes.
class PathScratch {
 public:
  PathScratch() : m_text(static_cast<char*>(MemAlloc(kPathScratchSize))) {
    if (m_text) m_text[0] = 0;
  }
  ~PathScratch() { MemFree(m_text); }
  PathScratch(const PathScratch&) = delete;
  PathScratch& operator=(const PathScratch&) = delete;
  char* Text() const { return m_text; }
  bool Ok() const { return m_text != nullptr; }

 private:
  char* m_text;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

uint32_t CopyOut(const char* text, uint32_t length, char* out, uint32_t size) {
  if (!out || size == 0) return 0;
  if (length > size - 1) length = size - 1;
  std::memmove(out, text, length);
  out[length] = 0;
  return length;
}

uint32_t CopyText(const char* text, char* out, uint32_t size) { return CopyOut(text, uint32_t(std::strlen(text)), out, size); }

// The first ":" directly followed by a separator.
bool HasDriveColon(const char* path) {
  const char* colon = std::strchr(path, ':');
  return colon && IsPathSeparator(colon[1]);
}

// Length of the root by the root forms: UNC (two backslashes, server, share),
// rooted (empty root), drive (through the ":"), relative (empty root).
uint32_t RootLength(const char* path) {
  uint32_t n = uint32_t(std::strlen(path));
  if (IsUncPath(path)) {
    const char* first = nullptr;
    for (const char* p = path + 2; *p; ++p) {
      if (IsPathSeparator(*p)) {
        if (first) return uint32_t(p - path);
        first = p;
      }
    }
  }
  if (n > 0 && IsPathSeparator(path[0])) return 0;
  if (n >= 3) {
    const char* colon = std::strchr(path, ':');
    if (colon && IsPathSeparator(colon[1])) return uint32_t(colon + 1 - path);
  }
  return 0;
}

bool IsDotDot(const char* text, uint32_t n) { return n == 2 && text[0] == '.' && text[1] == '.'; }

// Folds "." and ".." of path into out (room for kPathScratchSize bytes).
uint32_t FoldPath(const char* path, char* out, bool strict) {
  uint32_t rootLength = RootLength(path);
  uint32_t n = rootLength;
  std::memcpy(out, path, rootLength);
  const char* rest = path + rootLength;
  if (rest[0] == '/' && rest[1] == '/') {
    out[n++] = '/';
    out[n++] = '/';
    rest += 2;
  } else if (IsPathSeparator(rest[0])) {
    out[n++] = '\\';
    rest += 1;
  }
  const uint32_t floor = n;
  auto append = [&](const char* text, uint32_t count, bool separator) {
    if (count > kPathMaxLength - n) count = kPathMaxLength - n;
    std::memcpy(out + n, text, count);
    n += count;
    if (separator && n < kPathMaxLength) out[n++] = '\\';
  };
  const char* p = rest;
  while (*p && n <= kPathMaxLength - 1) {
    const char* end = p;
    while (*end && !IsPathSeparator(*end)) ++end;
    uint32_t count = uint32_t(end - p);
    bool separator = *end != 0;
    if (count == 0 || (count == 1 && p[0] == '.')) {
      // empty component or "."
    } else if (IsDotDot(p, count)) {
      if (n == 0) {
        if (strict) return out[0] = 0, 0;
        append("..", 2, separator);
      } else if (n == floor || (n == 1 && n > floor)) {
        return out[0] = 0, 0;
      } else {
        int32_t k = int32_t(n) - 2;
        while (k >= 0 && !IsPathSeparator(out[k])) --k;
        if (k >= 0) {
          const char* last = out + k + 1;
          uint32_t lastCount = n - uint32_t(k + 1);
          if (lastCount > 0 && IsPathSeparator(last[lastCount - 1])) --lastCount;
          if (IsDotDot(last, lastCount)) {
            if (strict) return out[0] = 0, 0;
            append("..", 2, separator);
          } else {
            n = uint32_t(k + 1);
          }
        } else if (n >= 2 && out[0] == '.' && out[1] == '.') {
          if (strict) return out[0] = 0, 0;
          append("..", 2, separator);
        } else {
          n = 0;
        }
      }
    } else {
      append(p, count, separator);
    }
    p = separator ? end + 1 : end;
  }
  if (n > 1 && n > floor && IsPathSeparator(out[n - 1])) --n;
  out[n] = 0;
  return n;
}

fString StringFromScratch(const char* text, uint32_t length) { return length ? fString(text, length) : fString(); }

fString FoldString(const fString& path, uint32_t flags) { return PathCombineString(fString(), path, flags); }

}  // namespace

bool IsUncPath(const char* path) { return path && std::strlen(path) > 2 && path[0] == '\\' && path[1] == '\\'; }

bool IsAbsolutePath(const char* path) {
  if (!path || !*path) return false;
  return IsUncPath(path) || IsPathSeparator(path[0]) || HasDriveColon(path);
}

bool IsAbsolutePathString(const fString& path) { return IsAbsolutePath(path.CStr()); }

uint32_t PathCombine(const char* base, const char* path, char* out, uint32_t size, uint32_t flags) {
  if (!base || !path || !out) {
    if (out && size) out[0] = 0;
    return 0;
  }
  PathScratch a, b, joined;
  if (!a.Ok() || !b.Ok() || !joined.Ok()) return CopyOut("", 0, out, size);
  CopyText(base, a.Text(), kPathScratchSize);
  CopyText(path, b.Text(), kPathScratchSize);
  if (flags & kPathExpand) {
    PathScratch expanded;
    if (!expanded.Ok()) return CopyOut("", 0, out, size);
    ExpandEnvironmentVariables(a.Text(), expanded.Text(), kPathScratchSize);
    CopyText(expanded.Text(), a.Text(), kPathScratchSize);
    ExpandEnvironmentVariables(b.Text(), expanded.Text(), kPathScratchSize);
    CopyText(expanded.Text(), b.Text(), kPathScratchSize);
  }
  char* j = joined.Text();
  uint32_t n;
  const char* drive = a.Text();
  const char* rooted = b.Text();
  if (drive[0] && drive[1] == ':' && IsPathSeparator(rooted[0]) && !IsPathSeparator(rooted[1])) {
    // A rooted path without a drive (a host path such as the start-up
    // directory) lies on the base's drive, as on Windows.
    j[0] = drive[0];
    j[1] = ':';
    n = 2 + CopyText(rooted, j + 2, kPathScratchSize - 2);
  } else if (IsAbsolutePath(b.Text())) {
    n = CopyText(b.Text(), j, kPathScratchSize);
  } else {
    n = CopyText(a.Text(), j, kPathScratchSize);
    if (n > 0 && b.Text()[0] && !IsPathSeparator(j[n - 1]) && n < kPathMaxLength) j[n++] = '\\';
    n += CopyText(b.Text(), j + n, kPathScratchSize - n);
  }
  if (flags & kPathNormalise) {
    n = NormalisePath(j, a.Text(), kPathScratchSize);
    std::memcpy(j, a.Text(), n + 1);
  }
  if ((flags & kPathFoldStrict) && n) {
    n = FoldPath(j, a.Text(), true);
    std::memcpy(j, a.Text(), n + 1);
  }
  if ((flags & kPathFoldLenient) && n) {
    n = FoldPath(j, a.Text(), false);
    std::memcpy(j, a.Text(), n + 1);
  }
  return CopyOut(j, n, out, size);
}

fString PathCombineString(const fString& base, const fString& path, uint32_t flags) {
  PathScratch out;
  if (!out.Ok()) return fString();
  uint32_t n = PathCombine(base.CStr(), path.CStr(), out.Text(), kPathScratchSize, flags);
  return StringFromScratch(out.Text(), n);
}

fString CanonicalisePathStrict(const fString& path) { return FoldString(path, kPathFoldStrict); }
fString CanonicalisePathLenient(const fString& path) { return FoldString(path, kPathFoldLenient); }

uint32_t ExpandEnvironmentVariables(const char* source, char* out, uint32_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!source) return 0;
  enum { kText, kDollar, kBare, kBraced } state = kText;
  uint32_t n = 0;
  PathScratch name;
  if (!name.Ok()) return 0;
  uint32_t nameLength = 0;
  auto put = [&](char c) {
    if (n < size - 1) out[n++] = c;
  };
  auto flushName = [&] {
    name.Text()[nameLength] = 0;
    if (const char* value = nameLength ? std::getenv(name.Text()) : nullptr) {
      for (const char* v = value; *v; ++v) put(*v);
    }
    nameLength = 0;
    state = kText;
  };
  auto addToName = [&](char c) {
    if (nameLength < kPathMaxLength) name.Text()[nameLength++] = c;
  };
  for (const char* p = source; *p; ++p) {
    char c = *p;
    if (state == kDollar) {
      if (c == '{') {
        state = kBraced;
        continue;
      }
      state = kBare;
    }
    if (state == kText) {
      if (c == '$') {
        state = kDollar;
      } else {
        put(c);
      }
    } else if (state == kBare) {
      bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (nameChar) {
        addToName(c);
      } else {
        flushName();
        if (c == '$') {
          state = kDollar;
        } else {
          put(c);
        }
      }
    } else if (state == kBraced) {
      if (c == '}') {
        flushName();
      } else {
        addToName(c);
      }
    }
  }
  if (state == kBare && nameLength) flushName();
  out[n] = 0;
  return n;
}

uint32_t NormalisePath(const char* path, char* out, uint32_t size) {
  if (!path) return CopyOut("", 0, out, size);
  if (IsAbsolutePath(path)) return CopyText(path, out, size);
  fString current = FileSystemCurrentDirectory();
  return PathCombine(current.CStr(), path, out, size, 0);
}

fString MakeAbsolutePath(const fString& path) {
  if (IsAbsolutePathString(path)) return path;
  return PathCombineString(FileSystemCurrentDirectory(), path, 0);
}

bool SplitUncRoot(const char* path, char* root, uint32_t rootSize, char* rest, uint32_t restSize) {
  if (!IsUncPath(path)) return false;
  uint32_t r = RootLength(path);
  if (r == 0) return false;
  CopyOut(path, r, root, rootSize);
  CopyText(path + r, rest, restSize);
  return true;
}

bool SplitDriveRoot(const char* path, char* root, uint32_t rootSize, char* rest, uint32_t restSize) {
  if (!path || IsUncPath(path)) return false;
  if (IsPathSeparator(path[0])) {
    CopyOut("", 0, root, rootSize);
    CopyText(path, rest, restSize);
    return true;
  }
  if (std::strlen(path) >= 3 && HasDriveColon(path)) {
    uint32_t r = uint32_t(std::strchr(path, ':') + 1 - path);
    CopyOut(path, r, root, rootSize);
    CopyText(path + r, rest, restSize);
    return true;
  }
  return false;
}

bool SplitDriveRootString(const fString& path, fString* root, fString* rest) {
  const char* p = path.CStr();
  if (IsUncPath(p)) return false;
  uint32_t r;
  if (IsPathSeparator(p[0])) {
    r = 0;
  } else if (path.Length() >= 3 && HasDriveColon(p)) {
    r = uint32_t(std::strchr(p, ':') + 1 - p);
  } else {
    return false;
  }
  if (root) *root = StringFromScratch(p, r);
  if (rest) *rest = path.SubstringCopy(r, path.Length() - r);
  return true;
}

bool SplitPathString(const fString& path, fString* directory, fString* name) {
  if (path.IsEmpty()) return false;
  int32_t cut = ReverseFindAnyOf(path.CStr(), int32_t(path.Length()) - 1, "\\/");
  if (cut < 0) {
    if (directory) *directory = fString();
    if (name) *name = path;
    return true;
  }
  fString dir = path.SubstringCopy(0, uint32_t(cut));
  fString file = path.SubstringCopy(uint32_t(cut) + 1, path.Length());
  if (directory) *directory = dir;
  if (name) *name = file;
  return true;
}

uint32_t ParentDirectory(const char* path, char* out, uint32_t size) {
  int32_t cut = path ? ReverseFindAnyOf(path, int32_t(std::strlen(path)) - 1, "\\/") : -1;
  if (cut < 0) return CopyOut("", 0, out, size);
  while (cut > 0 && IsPathSeparator(path[cut - 1])) --cut;
  return CopyOut(path, uint32_t(cut), out, size);
}

fString FileNameOfPath(const fString& path) {
  int32_t cut = ReverseFindAnyOf(path.CStr(), int32_t(path.Length()) - 1, "\\/");
  if (cut < 0) return path;
  return path.SubstringCopy(uint32_t(cut) + 1, path.Length());
}

uint32_t CommonPathPrefix(const char* a, const char* b, char* out, uint32_t size) {
  if (!a || !b) return CopyOut("", 0, out, size);
  auto same = [](char x, char y) { return Lower(x) == Lower(y) || (IsPathSeparator(x) && IsPathSeparator(y)); };
  uint32_t i = 0;
  int32_t lastSeparator = -1;
  while (a[i] && b[i] && same(a[i], b[i])) {
    if (IsPathSeparator(a[i])) lastSeparator = int32_t(i);
    ++i;
  }
  uint32_t length;
  if (!a[i] && !b[i]) {
    length = i;  // equal texts
  } else if ((!a[i] && IsPathSeparator(b[i])) || (!b[i] && IsPathSeparator(a[i]))) {
    length = i;  // the shorter one ends where the longer one has a separator
  } else if (i == 0) {
    length = 0;
  } else {
    length = lastSeparator < 0 ? 0 : uint32_t(lastSeparator);
  }
  return out ? CopyOut(a, length, out, size) : length;
}

int32_t PathExtensionIndex(const fString& path) {
  const char* p = path.CStr();
  for (int32_t i = int32_t(path.Length()) - 1; i >= 0; --i) {
    if (p[i] == '.') return i;
    if (IsPathSeparator(p[i])) return -1;
  }
  return -1;
}

fString PathExtension(const fString& path) {
  int32_t i = PathExtensionIndex(path);
  return i < 0 ? fString() : path.SubstringCopy(uint32_t(i), path.Length());
}

int32_t FindAnyOf(const char* text, int32_t start, int32_t end, const char* set) {
  if (!text || !set) return -1;
  for (int32_t i = start < 0 ? 0 : start; i < end && text[i]; ++i) {
    if (std::strchr(set, text[i])) return i;
  }
  return -1;
}

int32_t ReverseFindAnyOf(const char* text, int32_t last, const char* set) {
  if (!text || !set) return -1;
  for (int32_t i = last; i >= 0; --i) {
    if (text[i] && std::strchr(set, text[i])) return i;
  }
  return -1;
}

int32_t FindTextNoCase(const char* text, int32_t start, const char* needle) {
  if (!text || !needle) return -1;
  int32_t n = int32_t(std::strlen(text)), m = int32_t(std::strlen(needle));
  for (int32_t i = start < 0 ? 0 : start; i + m <= n; ++i) {
    int32_t k = 0;
    while (k < m && Lower(text[i + k]) == Lower(needle[k])) ++k;
    if (k == m) return i;
  }
  return -1;
}

int32_t ReverseFindText(const char* text, int32_t lastStart, const char* needle) {
  if (!text || !needle) return -1;
  int32_t n = int32_t(std::strlen(text)), m = int32_t(std::strlen(needle));
  int32_t i = lastStart < n - m ? lastStart : n - m;
  for (; i >= 0; --i) {
    if (std::strncmp(text + i, needle, size_t(m)) == 0) return i;
  }
  return -1;
}

fWString MakeWidePath(const char* path) {
  if (!path) return fWString();
  uint32_t n = uint32_t(std::strlen(path));
  if (n + 1 < kPathScratchSize || std::strncmp(path, "\\\\?\\", 4) == 0) return fWString(path);
  if (IsUncPath(path)) return fWString(CStringConcatString("\\\\?\\UNC\\", fString(path + 2)));
  if (IsAbsolutePath(path)) return fWString(CStringConcatString("\\\\?\\", fString(path)));
  return fWString(MakeAbsolutePath(fString(path)));
}

fWString MakeWidePathFromString(const fString& path) { return MakeWidePath(path.CStr()); }

fString MakeHostPathFromString(const fString& path) {
  std::string host;
  if (!os::HostPathFromWide(MakeWidePathFromString(path).CStr(), host)) return path;
  // Whole from the root, so the note means the same wherever it is read.
  std::error_code error;
  const std::filesystem::path whole = std::filesystem::absolute(host, error).lexically_normal();
  return fString(error ? host.c_str() : whole.c_str());
}
