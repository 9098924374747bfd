// Overlay file names and the resource system's hashes. Every produced name
// is lower-cased except the part of the path the caller wants kept as given.
#include "core/fres/fResNames.h"

#include <cstdio>
#include <cstring>

#include "core/fres/fResManager.h"
#include "core/files/fPath.h"
#include "core/runtime/HashMap.h"

uint32_t fResHash64To32(uint32_t low, uint32_t high) {
  uint64_t k = (uint64_t(high) << 32) | low;
  k = (k << 18) + ~k;
  k ^= k >> 31;
  k *= 21;
  k ^= k >> 11;
  k *= 65;
  k ^= k >> 22;
  return uint32_t(k);
}

// The same mixer the kit's integer-keyed maps use.
uint32_t fResHashInt32(uint32_t key) { return IntHash(key); }

uint64_t fResHashString64(const char* text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char* p = text; *p; ++p) {
    h *= 0x100000001B3ull;
    h ^= uint64_t(int64_t(static_cast<signed char>(*p)));
  }
  return h;
}

void fResBase32(uint64_t value, char out[14]) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  for (int i = 0; i < 13; ++i) out[i] = kAlphabet[(value >> (5 * i)) & 31];
  out[13] = 0;
}

const char* fResSpecialPartName(uint32_t part) {
  if (part == kResPartStatic) return "_STATIC";
  if (part == kResPartDebug) return "_DEBUG";
  return nullptr;
}

static fString RootFolder() { return g_fResManager ? g_fResManager->m_rootFolder : fString(); }

fString fResOverlayFullPath(const fString& name) {
  const char* s = name.CStr();
  uint32_t n = name.Length();
  if (n > 2 && s[1] == ':') return name;
  if (n > 3 && s[0] == '/' && s[1] == '/') return name;
  return RootFolder() + name;
}

fString fResOverlayStreamFileName(const fString& name, uint32_t stream) {
  char number[16];
  std::snprintf(number, sizeof(number), "%02u", stream);
  const char* ovl = std::strstr(name.CStr(), ".ovl");
  if (ovl) {
    uint32_t cut = uint32_t(ovl - name.CStr());
    fString out = name.SubstringCopy(0, cut);
    out.AppendCString(number);
    out.AppendCString(".ovs");
    out.AppendCString(ovl + 4);
    return out;
  }
  fString out = fResOverlayFullPath(name);
  out.AppendCString(number);
  out.AppendCString(".ovs");
  return out;
}

static void AppendAuxTail(fString& out, const fString& first, const fString& second) {
  out += '_';
  out += first;
  out += '_';
  out += second;
  out += ".aux";
}

fString fResAuxFileName(const fString& basePath, const fString& first, const fString& second,
                        uint32_t maxLength, bool split) {
  if (!split) {
    fString out = basePath;
    AppendAuxTail(out, first, second);
    return out.ToLower();
  }
  fString folder, filePart;
  SplitPathString(basePath, &folder, &filePart);
  fString file = filePart;
  AppendAuxTail(file, first, second);
  if (file.Length() > maxLength && maxLength >= 18) {
    fString hashed = filePart;
    hashed += '_';
    hashed += first;
    char code[14];
    fResBase32(fResHashString64(hashed.ToLower().CStr()), code);
    uint32_t keep = maxLength - 18;
    uint32_t from = second.Length() > keep ? second.Length() - keep : 0;
    file = fString(code);
    file += '_';
    file.AppendCString(second.CStr() + from);
    file += ".aux";
  }
  return PathCombineString(folder, file, 0).ToLower();
}
