// The platform-information module over the shell-folder and identity stand-ins.
#include "core/runtime/fPlatformInfo.h"

#include <new>

#include "core/files/fFileSystem.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fModule.h"
#include "platform/os/osIdentity.h"
#include "platform/shell/shFolders.h"

namespace {

PlatformInfo* g_platformInfo = nullptr;
fModuleCounter g_module;

bool Folder(int csidl, fString& out) {
  char path[shell::MAX_PATH] = {};
  if (shell::SHGetFolderPath(nullptr, csidl, nullptr, 0, path) != S_OK) return false;
  out = path;
  return true;
}

void Create(PlatformSource* source) {
  void* memory = MemAlloc(sizeof(PlatformInfo));
  if (!memory) return;
  FileSystemStart();
  g_platformInfo = new (memory) PlatformInfo;
  if (source) {
    source->AddRef();
    g_platformInfo->m_source = source;
  }
  PlatformInfoRun();
}

}  // namespace

int32_t PlatformInfo::Step(int32_t state) {
  int32_t result = 0;
  switch (state) {
    case kPlatformInfoStart: {
      m_state = kPlatformInfoReady;
      const bool documents = Folder(shell::CSIDL_PERSONAL, m_documentsFolder);
      const bool common = Folder(shell::CSIDL_COMMON_APPDATA, m_commonAppDataFolder);
      m_language = int16_t(os::GetUserDefaultUILanguage());
      m_nation = os::GetUserGeoID(os::GEOCLASS_NATION);
      // A folder that could not be had keeps its text; the one found stays usable.
      if (!documents || !common) {
        m_state = kPlatformInfoFailed;
        result = 2;
      }
      m_resultBits |= uint32_t(result);
      return result;
    }
    case 2:
      m_resultBits &= ~1u;
      return 0;
    default:
      return 0;
  }
}

int32_t PlatformInfoRun() {
  PlatformInfo* info = g_platformInfo;
  if (!info) return -1;
  int32_t s = info->m_state;
  while (s != kPlatformInfoReady && s != kPlatformInfoFailed) {
    const int32_t r = info->Step(s);
    // States 1 to 3 move nowhere by themselves: stop rather than spin.
    if (info->m_state == 3 || r != 0 || info->m_state == s) break;
    s = info->m_state;
  }
  return info->m_state;
}

int32_t PlatformInfoStart(PlatformSource* source) {
  ModuleStart(g_module, [source] {
    if (!g_platformInfo) Create(source);
  });
  return PlatformInfoGetState();
}

int32_t PlatformInfoStart() {
  if (!g_platformInfo) Create(nullptr);
  return PlatformInfoGetState();
}

int32_t PlatformInfoGetState() { return g_platformInfo ? g_platformInfo->m_state : -1; }

void PlatformInfoShutdown() {
  PlatformInfo* info = g_platformInfo;
  g_platformInfo = nullptr;
  g_module.count = 0;
  if (!info) return;
  if (info->m_object) info->m_object->Release();
  if (info->m_source) info->m_source->Release();
  info->~PlatformInfo();
  MemFree(info);
  FileSystemStop();
}

int32_t PlatformInfoModuleStart() {
  ModuleStart(g_module, [] { PlatformInfoStart(); });
  return PlatformInfoGetState();
}

void PlatformInfoModuleStop() { ModuleStop(g_module, PlatformInfoShutdown); }

PlatformInfo* PlatformInfoGet() { return g_platformInfo; }

const char* PlatformInfoDocumentsFolder() { return g_platformInfo ? g_platformInfo->m_documentsFolder.CStr() : ""; }

int16_t PlatformInfoGetLanguage() { return g_platformInfo ? g_platformInfo->m_language : int16_t(-1); }

int32_t PlatformInfoGetNation() { return g_platformInfo ? g_platformInfo->m_nation : 0; }
