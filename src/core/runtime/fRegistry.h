// Small platform services of the kit: 32-bit preferences kept as DWORD values
// under the kit's registry key, the application identity (the start-up
// directory), the processor's SIMD level, the KISS random generator and its
// range functions, and opening an address or file with the user's program.
// The KISS state starts from fixed words and is never reseeded, so the
// sequence is the same on every run; it is drawn on the main thread only.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

// HKEY_LOCAL_MACHINE key of every preference.
constexpr const char* kPreferenceKey = "software\\tessaryn\\VRAX4-ID-System";

// True only for an existing 4-byte DWORD value; otherwise value is left as it was.
bool ReadRegistrySetting(const char* name, uint32_t* value);
// Creates the key on the first write; failures are silent.
void WriteRegistrySetting(const char* name, uint32_t value);
// How many values the preference key holds (0 without the key).
uint32_t CountRegistrySettings();

class AppIdentity {
 public:
  static void Init();
  static void Shutdown();
  static AppIdentity* Get();  // null before Init and after Shutdown
  // Keeps the start-up directory for the save layer and sets the registered flag.
  static void Register(const char* maker, const char* product);
  static const char* GetRegisteredDirectory();  // empty until registered
  static bool IsRegistered();

  fString m_startupDirectory;  // the working directory at Init, ending in a separator
  fString m_directory;         // the same directory after registration
};

// The processor's SIMD level: 3 SSE3 (ECX bit 0 of CPUID leaf 1), else 2 SSE2
// (EDX bit 26), else 1 SSE (EDX bit 25), else 0.
int SimdLevelFromFeatures(uint32_t ecx, uint32_t edx);
int GetCpuSimdLevel();
// Set before the entry function: 1 when the SIMD level is above 1 (SSE2 present).
extern uint8_t g_sse2Present;

struct KissRandom {
  uint32_t z = 12346;
  uint32_t w = 65436;
  uint32_t c = 12346;
  uint32_t s = 34222;

  uint32_t Next();
  static KissRandom& Shared();  // the program's sequence
};

// An integer in [low, high] from the shared sequence; (0, -1) gives the raw value.
int32_t RandomIntRange(int32_t low, int32_t high);
// An integer in [0, n]; n = -1 gives the raw value.
uint32_t RandomIntUpTo(uint32_t n);

// Opens an http/https address in the browser; anything else (local files
// included), and any address while the opener started before still runs, is
// reported and refused. False when nothing was started.
bool OpenWithShell(const char* target);
