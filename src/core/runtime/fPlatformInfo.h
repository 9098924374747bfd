// Platform information: the facts about the user's machine gathered at start-up
// (documents and common application-data folders, user-interface language,
// nation). A reference-counted kit module: the first start builds it and runs
// its step function until it is ready (4) or failed (5); a failed module still
// exists, with the folder it could not have left empty. The module holds one start of the file system
// from its creation to its shut-down.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

// What a caller may hand to the start; the module only keeps a reference.
class PlatformSource {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  virtual ~PlatformSource() = default;
};

enum : int32_t {
  kPlatformInfoStart = 0,
  kPlatformInfoReady = 4,
  kPlatformInfoFailed = 5,
};

class PlatformInfo {
 public:
  // State 0 gathers everything and moves to 4, or to 5 (result 2) when a folder
  // cannot be had; state 2 clears bit 0 of the result bits; others change nothing.
  int32_t Step(int32_t state);

  PlatformSource* m_object = nullptr;
  PlatformSource* m_source = nullptr;
  fString m_documentsFolder;
  fString m_commonAppDataFolder;
  int32_t m_state = kPlatformInfoStart;
  uint32_t m_resultBits = 0;
  int16_t m_language = -1;
  int32_t m_nation = 0;  // a 32-bit geographic id: ids above 32767 exist
  uint32_t m_reserved = 0;
};

static_assert(sizeof(PlatformInfo::m_nation) == sizeof(int32_t), "geographic ids are 32-bit values");

// Counts the start; the first one builds the module (with the source, one
// reference taken) and runs it. Returns the state.
int32_t PlatformInfoStart(PlatformSource* source);
// Builds and runs the module when it does not exist; the caller counts.
int32_t PlatformInfoStart();
int32_t PlatformInfoGetState();  // -1 while the module is stopped
int32_t PlatformInfoRun();
void PlatformInfoShutdown();

// The counted pair for callers without a source: the first start builds the
// module, the last stop tears it down.
int32_t PlatformInfoModuleStart();
void PlatformInfoModuleStop();

PlatformInfo* PlatformInfoGet();  // null while stopped
const char* PlatformInfoDocumentsFolder();
int16_t PlatformInfoGetLanguage();
int32_t PlatformInfoGetNation();
