// The registry file: "[key\\path]" lines open a key, value lines follow as
// "name"=dword:0000000a (a 4-byte DWORD) or "name"=hex(type):0a,00 (anything
// else). The whole file is read for every call and rewritten for every change:
// the files are a few lines long and this keeps several processes coherent.
#include "platform/registry/regRegistry.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/os/osAtomicWrite.h"
#include "platform/shell/shFolders.h"

namespace reg {
namespace {

constexpr uint32_t kKeyMagic = 0x4B657921u;

struct Value {
  std::string name;
  DWORD type;
  std::vector<uint8_t> data;
};

struct Key {
  std::string path;
  std::vector<Value> values;
};

struct OpenKey {
  uint32_t magic;
  HKEY root;
  std::string path;
  DWORD access;
};

std::mutex g_storeLock;

const char* RootName(HKEY root) {
  switch (uintptr_t(root)) {
    case 0x80000000u: return "HKEY_CLASSES_ROOT";
    case 0x80000001u: return "HKEY_CURRENT_USER";
    case 0x80000002u: return "HKEY_LOCAL_MACHINE";
    case 0x80000003u: return "HKEY_USERS";
    default: return nullptr;
  }
}

OpenKey* AsOpenKey(HKEY key) {
  if (!key || RootName(key)) return nullptr;
  auto* open = reinterpret_cast<OpenKey*>(key);
  return open->magic == kKeyMagic ? open : nullptr;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string TrimSeparators(const char* path) {
  std::string s = path ? path : "";
  size_t first = s.find_first_not_of('\\');
  if (first == std::string::npos) return "";
  size_t last = s.find_last_not_of('\\');
  return s.substr(first, last - first + 1);
}

// Root and path of a key named relative to a predefined root or an open key.
bool Resolve(HKEY base, const char* subKey, HKEY* root, std::string* path) {
  std::string sub = TrimSeparators(subKey);
  if (RootName(base)) {
    *root = base;
    *path = sub;
    return true;
  }
  OpenKey* open = AsOpenKey(base);
  if (!open) return false;
  *root = open->root;
  *path = open->path.empty() ? sub : sub.empty() ? open->path : open->path + "\\" + sub;
  return true;
}

std::string ConfigFolder() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (!home || !home[0]) {
    passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !home[0]) return "";
  return std::string(home) + "/.config";
}

// Control characters go as \xNN: a line feed or carriage return written
// as it is would split the value's line and spill the rest into the file.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char cell[8];
      snprintf(cell, sizeof cell, "\\x%02x", unsigned(u));
      out += cell;
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted name starting at text[at] == '"'; at moves past the closing quote.
bool Unquote(const std::string& text, size_t& at, std::string* out) {
  if (at >= text.size() || text[at] != '"') return false;
  out->clear();
  for (++at; at < text.size(); ++at) {
    char c = text[at];
    if (c == '\\' && at + 3 < text.size() && text[at + 1] == 'x' && HexDigit(text[at + 2]) >= 0 &&
        HexDigit(text[at + 3]) >= 0) {
      *out += char(HexDigit(text[at + 2]) * 16 + HexDigit(text[at + 3]));
      at += 3;
    } else if (c == '\\' && at + 1 < text.size()) {
      *out += text[++at];
    } else if (c == '"') {
      ++at;
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

bool ParseValue(const std::string& line, Value* value) {
  size_t at = 0;
  if (!Unquote(line, at, &value->name) || at >= line.size() || line[at] != '=') return false;
  std::string rest = line.substr(at + 1);
  if (rest.compare(0, 6, "dword:") == 0) {
    char* end = nullptr;
    unsigned long v = strtoul(rest.c_str() + 6, &end, 16);
    // Past 32 bits the line is damaged, not a value to cut to its low bits.
    if (end == rest.c_str() + 6 || *end || v > 0xFFFFFFFFul) return false;
    value->type = REG_DWORD;
    value->data.resize(4);
    uint32_t word = uint32_t(v);
    memcpy(value->data.data(), &word, 4);
    return true;
  }
  if (rest.compare(0, 4, "hex(") != 0) return false;
  char* typeEnd = nullptr;
  const unsigned long type = strtoul(rest.c_str() + 4, &typeEnd, 16);
  if (typeEnd == rest.c_str() + 4 || type > 0xFFFFFFFFul || typeEnd[0] != ')' || typeEnd[1] != ':') return false;
  value->type = DWORD(type);
  value->data.clear();
  const char* p = typeEnd + 2;
  while (*p) {
    char* end = nullptr;
    unsigned long byte = strtoul(p, &end, 16);
    if (end == p || byte > 0xFF) return false;
    value->data.push_back(uint8_t(byte));
    p = end;
    if (*p == ',') ++p;
  }
  return true;
}

// A missing file is an empty store; lines that cannot be read are skipped.
// A line holding a zero byte is damaged as a whole, and the lines around it
// read as they are. Values below a damaged key line belong to no key until
// the next good one: they are not the key's above.
std::vector<Key> Load(const std::string& file) {
  std::vector<Key> keys;
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return keys;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
  fclose(f);
  bool open = false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const bool damaged = line.find('\0') != std::string::npos;
    if (!line.empty() && line[0] == '[') {
      size_t close = line.rfind(']');
      open = !damaged && close != std::string::npos;
      if (open) keys.push_back({line.substr(1, close - 1), {}});
    } else if (open && !damaged && !line.empty() && line[0] == '"') {
      Value v;
      if (ParseValue(line, &v)) keys.back().values.push_back(std::move(v));
    }
  }
  return keys;
}

bool Save(HKEY root, const std::string& file, const std::vector<Key>& keys) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos || !shell::MakeFolderPath(file.substr(0, slash).c_str())) return false;
  std::string text = std::string("; registry values of ") + RootName(root) + "\n";
  for (const Key& key : keys) {
    text += "[" + key.path + "]\n";
    for (const Value& v : key.values) {
      text += Quote(v.name) + "=";
      char cell[16];
      if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t word;
        memcpy(&word, v.data.data(), 4);
        snprintf(cell, sizeof cell, "dword:%08x", unsigned(word));
        text += cell;
      } else {
        snprintf(cell, sizeof cell, "hex(%x):", unsigned(v.type));
        text += cell;
        for (size_t i = 0; i < v.data.size(); ++i) {
          snprintf(cell, sizeof cell, i ? ",%02x" : "%02x", unsigned(v.data[i]));
          text += cell;
        }
      }
      text += "\n";
    }
  }
  return os::WriteFileAtomically(file, text);
}

Key* FindKey(std::vector<Key>& keys, const std::string& path) {
  for (Key& k : keys)
    if (SameName(k.path, path)) return &k;
  return nullptr;
}

// A key exists when it was made itself or is the parent of one that was.
bool KeyExists(const std::vector<Key>& keys, const std::string& path) {
  if (path.empty()) return true;
  for (const Key& k : keys) {
    if (SameName(k.path, path)) return true;
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        strncasecmp(k.path.c_str(), path.c_str(), path.size()) == 0)
      return true;
  }
  return false;
}

HKEY NewHandle(HKEY root, const std::string& path, DWORD access) {
  return reinterpret_cast<HKEY>(new OpenKey{kKeyMagic, root, path, access});
}

}  // namespace

std::string RegistryFilePath(HKEY root) {
  const char* name = RootName(root);
  std::string folder = ConfigFolder();
  if (!name || folder.empty()) return "";
  return folder + "/Quendrick/registry/" + name + ".reg";
}

LONG RegOpenKeyEx(HKEY base, const char* subKey, DWORD, DWORD access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY root;
  std::string path;
  if (!Resolve(base, subKey, &root, &path)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(g_storeLock);
  if (!KeyExists(Load(RegistryFilePath(root)), path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(root, path, access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY base, const char* subKey, DWORD, const char*, DWORD, DWORD access, void*,
                    HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY root;
  std::string path;
  if (!Resolve(base, subKey, &root, &path)) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(g_storeLock);
  std::string file = RegistryFilePath(root);
  if (file.empty()) return ERROR_ACCESS_DENIED;
  std::vector<Key> keys = Load(file);
  const bool existed = KeyExists(keys, path);
  if (!existed) {
    keys.push_back({path, {}});
    if (!Save(root, file, keys)) return ERROR_ACCESS_DENIED;
  }
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewHandle(root, path, access);
  return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  OpenKey* open = AsOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(g_storeLock);
  std::vector<Key> keys = Load(RegistryFilePath(open->root));
  Key* k = FindKey(keys, open->path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  const std::string wanted = name ? name : "";
  for (const Value& v : k->values) {
    if (!SameName(v.name, wanted)) continue;
    if (type) *type = v.type;
    const DWORD needed = DWORD(v.data.size());
    if (data && *size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (data && needed) memcpy(data, v.data.data(), needed);  // an empty value has no bytes to copy from
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  OpenKey* open = AsOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(g_storeLock);
  std::string file = RegistryFilePath(open->root);
  if (file.empty()) return ERROR_ACCESS_DENIED;
  std::vector<Key> keys = Load(file);
  Key* k = FindKey(keys, open->path);
  if (!k) {
    keys.push_back({open->path, {}});
    k = &keys.back();
  }
  Value value{name ? name : "", type, std::vector<uint8_t>(data, data + size)};
  bool replaced = false;
  for (Value& v : k->values) {
    if (SameName(v.name, value.name)) {
      v.type = value.type;
      v.data = value.data;
      replaced = true;
    }
  }
  if (!replaced) k->values.push_back(std::move(value));
  return Save(open->root, file, keys) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValue(HKEY key, const char* name) {
  OpenKey* open = AsOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard<std::mutex> hold(g_storeLock);
  std::string file = RegistryFilePath(open->root);
  std::vector<Key> keys = Load(file);
  Key* k = FindKey(keys, open->path);
  const std::string wanted = name ? name : "";
  if (k) {
    for (size_t i = 0; i < k->values.size(); ++i) {
      if (SameName(k->values[i].name, wanted)) {
        k->values.erase(k->values.begin() + long(i));
        return Save(open->root, file, keys) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
      }
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG RegQueryInfoKey(HKEY key, char*, DWORD* classLength, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                     DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength, void*,
                     void*) {
  OpenKey* open = AsOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  for (DWORD* zero : {classLength, subKeys, maxSubKeyLength, maxClassLength, maxValueNameLength, maxValueLength})
    if (zero) *zero = 0;
  std::lock_guard<std::mutex> hold(g_storeLock);
  std::vector<Key> keys = Load(RegistryFilePath(open->root));
  Key* k = FindKey(keys, open->path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  if (values) *values = DWORD(k->values.size());
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (RootName(key)) return ERROR_SUCCESS;
  OpenKey* open = AsOpenKey(key);
  if (!open) return ERROR_INVALID_HANDLE;
  open->magic = 0;
  delete open;
  return ERROR_SUCCESS;
}

}  // namespace reg
