// Preferences over the registry stand-in, the identity, SIMD level, KISS
// random numbers and the shell opener.
#include "core/runtime/fRegistry.h"

#include <cstring>
#include <new>
#include <string>

#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "platform/os/osCpu.h"
#include "platform/os/osDirectory.h"
#include "platform/os/osShellOpen.h"
#include "platform/registry/regRegistry.h"

namespace {

AppIdentity* g_identity = nullptr;
std::string g_registeredDirectory;
bool g_registered = false;

bool EndsInSeparator(const char* text, size_t length) {
  return length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/');
}

}  // namespace

bool ReadRegistrySetting(const char* name, uint32_t* value) {
  reg::HKEY key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
    return false;
  uint32_t data = 0;
  DWORD type = 0, size = sizeof data;
  const bool ok = reg::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
                      reg::ERROR_SUCCESS &&
                  type == reg::REG_DWORD && size == sizeof data;
  if (ok && value) *value = data;
  reg::RegCloseKey(key);
  return ok;
}

void WriteRegistrySetting(const char* name, uint32_t value) {
  reg::HKEY key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, reg::KEY_READ | reg::KEY_WRITE, &key) !=
          reg::ERROR_SUCCESS &&
      reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, nullptr, reg::REG_OPTION_NON_VOLATILE,
                          reg::KEY_ALL_ACCESS, nullptr, &key, nullptr) != reg::ERROR_SUCCESS)
    return;
  reg::RegSetValueEx(key, name, 0, reg::REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  reg::RegCloseKey(key);
}

uint32_t CountRegistrySettings() {
  reg::HKEY key;
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kPreferenceKey, 0, reg::KEY_READ, &key) != reg::ERROR_SUCCESS)
    return 0;
  DWORD values = 0;
  if (reg::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                           nullptr, nullptr) != reg::ERROR_SUCCESS)
    values = 0;
  reg::RegCloseKey(key);
  return values;
}

void AppIdentity::Init() {
  if (g_identity) return;
  // A directory of any length is kept whole. One that cannot be read stays
  // empty, so the settings files are reported as unplaced rather than looked
  // for at the root.
  std::string directory;
  if (!os::GetWorkingDirectory(directory)) {
    ReportMessage(kReportError, nullptr,
                  "the working directory cannot be read: settings, options and language files are not used",
                  "fCore", 0, __FILE__, __LINE__, __func__);
    directory.clear();
  } else if (!EndsInSeparator(directory.c_str(), directory.size())) {
    directory += '\\';  // the root already ends in a separator and gets no second one
  }
  void* memory = MemAlloc(sizeof(AppIdentity));
  if (!memory) return;
  g_identity = new (memory) AppIdentity;
  g_identity->m_startupDirectory = directory.c_str();
  g_identity->m_directory = g_identity->m_startupDirectory;
  Register("Tessaryn", "Quillmoor");
}

void AppIdentity::Register(const char*, const char*) {
  if (!g_identity) return;
  g_registeredDirectory = g_identity->m_startupDirectory.CStr();
  // The directory already ends in a separator, so joining a backslash to it
  // leaves it as it is.
  g_identity->m_directory = g_registeredDirectory.c_str();
  g_registered = true;
}

const char* AppIdentity::GetRegisteredDirectory() { return g_registeredDirectory.c_str(); }

bool AppIdentity::IsRegistered() { return g_registered; }

AppIdentity* AppIdentity::Get() { return g_identity; }

void AppIdentity::Shutdown() {
  AppIdentity* identity = g_identity;
  g_identity = nullptr;
  if (!identity) return;
  identity->~AppIdentity();
  MemFree(identity);
}

int SimdLevelFromFeatures(uint32_t ecx, uint32_t edx) {
  if (ecx & 1u) return 3;
  if (edx & (1u << 26)) return 2;
  if (edx & (1u << 25)) return 1;
  return 0;
}

int GetCpuSimdLevel() {
  uint32_t ecx = 0, edx = 0;
  if (!os::Cpuid(1, nullptr, nullptr, &ecx, &edx)) return 0;
  return SimdLevelFromFeatures(ecx, edx);
}

uint8_t g_sse2Present = GetCpuSimdLevel() > 1 ? 1 : 0;

uint32_t KissRandom::Next() {
  z = 36969u * (z & 0xFFFFu) + (z >> 16);
  c = 69069u * c + 1234567u;
  w = 18000u * (w & 0xFFFFu) + (w >> 16);
  s ^= s << 17;
  s ^= s >> 13;
  s ^= s << 5;
  return (c ^ ((z << 16) + w)) + s;
}

KissRandom& KissRandom::Shared() {
  static KissRandom shared;
  return shared;
}

int32_t RandomIntRange(int32_t low, int32_t high) {
  const uint32_t r = KissRandom::Shared().Next();
  const uint32_t n = uint32_t(high) + 1u - uint32_t(low);
  return n == 0 ? int32_t(r + uint32_t(low)) : int32_t(uint32_t(low) + r % n);
}

uint32_t RandomIntUpTo(uint32_t n) {
  const uint32_t r = KissRandom::Shared().Next();
  return n == 0xFFFFFFFFu ? r : r % (n + 1u);
}

bool OpenWithShell(const char* target) {
  if (!target) return false;
  switch (os::ShellOpen(target)) {
    case os::ShellOpenResult::Started:
      return true;
    case os::ShellOpenResult::Refused:
      ReportMessage(kReportError, nullptr,
                    TempFormat("refused to open \"%s\": not an http or https address", target),
                    "fCore", 0, __FILE__, __LINE__, __func__);
      return false;
    case os::ShellOpenResult::Busy:
      ReportMessage(kReportError, nullptr,
                    TempFormat("refused to open \"%s\": the opener started before is still running", target), "fCore",
                    0, __FILE__, __LINE__, __func__);
      return false;
    case os::ShellOpenResult::NotStarted:
      ReportMessage(kReportError, nullptr, TempFormat("could not start the opener for \"%s\"", target), "fCore", 0,
                    __FILE__, __LINE__, __func__);
      return false;
  }
  return false;
}
