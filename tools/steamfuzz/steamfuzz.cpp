// libFuzzer target of the local Steam client's outside input. The first byte
// picks the reader: 0 the name-list reader (definitions and achieved flags),
// which must read back what it formats from what it accepted; 1 the app-id
// reader; 2 the whole client over an achieved-flags file of the input's
// bytes (request, set, store), which must never write over a file it could
// not read. It runs in a scratch home and working folder of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/osDebug.h"
#include "platform/steam/steamApi.h"
#include "platform/os/osAtomicWrite.h"
#include "platform/steam/steamFiles.h"

namespace {

std::string g_root;
constexpr uint32_t kAppId = 7;

void RemoveRoot() {
  std::error_code ignored;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ignored);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ThroughTheClient(const char* data, size_t size) {
  std::string path = steam::AchievedFilePath(kAppId);
  std::string input(data, size);
  if (!os::WriteFileAtomically(path, input)) abort();
  std::vector<std::string> names;
  std::string error;
  bool readable = steam::ParseNameList(data, size, &names, &error);
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  if (!stats || !stats->RequestCurrentStats()) abort();
  steam::SteamAPI_RunCallbacks();
  bool achieved = false;
  stats->GetAchievement("ACH_A", &achieved);
  stats->SetAchievement("ACH_B");
  stats->StoreStats();
  steam::SteamAPI_RunCallbacks();
  if (!readable && ReadAll(path) != input) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/steamfuzz-XXXXXX";
  if (!mkdtemp(folder)) abort();
  g_root = folder;
  atexit(RemoveRoot);
  // Junk is reported on every input; the run.sh output stays readable.
  os::SetDebugOutputSink([](const char*) {});
  setenv("HOME", folder, 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("STEAM_OFFLINE");
  if (chdir(folder) != 0) abort();
  std::ofstream("steam_appid.txt") << kAppId << "\n";
  std::ofstream("steam_achievements.txt") << "ACH_A\nACH_B\n";
  if (!steam::SteamAPI_Init()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const char* data = reinterpret_cast<const char*>(bytes + 1);
  size_t length = size - 1;
  std::vector<std::string> names;
  std::string error;
  switch (bytes[0] % 3) {
    case 0:
      if (steam::ParseNameList(data, length, &names, &error)) {
        std::string text = steam::FormatNameList(names);
        std::vector<std::string> back;
        if (!steam::ParseNameList(text.data(), text.size(), &back, &error) || back != names) abort();
      } else if (error.empty()) {
        abort();
      }
      break;
    case 1: {
      uint32_t id = 0;
      if (!steam::ParseAppId(data, length, &id, &error) && error.empty()) abort();
      break;
    }
    default:
      ThroughTheClient(data, length);
      break;
  }
  return 0;
}
