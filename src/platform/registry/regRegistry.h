// Registry stand-in: keys and values of one root key (HKEY_LOCAL_MACHINE, ...)
// live in one small text file under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config, then "Quendrick/registry/"). Every change
// rewrites the whole file through a temporary file and a rename, so a crash
// while writing keeps the earlier values. Key and value names compare without
// regard to ASCII case, as Windows does.
#pragma once
#include <cstdint>
#include <string>

#include "platform/wintypes.h"

namespace reg {

struct HKEY__;
typedef HKEY__* HKEY;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(uintptr_t(0x80000003u));

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, DWORD access, HKEY* result);
// Opens or creates the key (and its parents); ERROR_ACCESS_DENIED when the
// store cannot be written.
LONG RegCreateKeyEx(HKEY root, const char* subKey, DWORD reserved, const char* keyClass, DWORD options,
                    DWORD access, void* security, HKEY* result, DWORD* disposition);
// With data null only the type and size are given. ERROR_MORE_DATA (and the
// size needed) when the buffer is too small.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// ERROR_ACCESS_DENIED for a key opened without KEY_SET_VALUE or a store that cannot be written.
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char* name);
// Of the key's facts only its value count is kept here; every other
// out-parameter given is set to 0. ERROR_FILE_NOT_FOUND for a key not stored.
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, void* security, void* lastWriteTime);
LONG RegCloseKey(HKEY key);

// The file that holds a root key's values (empty for an unknown root or no home).
std::string RegistryFilePath(HKEY root);

}  // namespace reg
