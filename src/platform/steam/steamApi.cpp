// The local Steam client: one process-wide state, touched only from the game
// thread, as the real client's callbacks are delivered on the caller's thread.
// The achieved flags are merged with the file on every store, so two game
// processes of one user never take back each other's achievements.
#include "platform/steam/steamApi.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include "platform/os/osDebug.h"
#include "platform/shell/shFolders.h"
#include "platform/os/osAtomicWrite.h"
#include "platform/steam/steamFiles.h"

namespace steam {
namespace {

constexpr uint64_t kIndividualAccountBase = 76561197960265728ull;
constexpr size_t kMaxRecordBytes = 4096;

struct Pending {
  int id;
  std::vector<uint64_t> words;  // the record, 8-byte aligned for Run
};

struct Registration {
  CallbackBase* callback;
  int id;
};

struct Client {
  bool running = false;
  uint32_t appId = 0;
  std::string folder;  // the app's folder under the data folder
  bool statsReceived = false;
  std::vector<std::string> definitions;
  std::set<std::string> achieved;  // names set here or read back, defined or not
  std::set<std::string> stored;    // achieved as of the last store
  std::deque<Pending> queue;
  std::vector<Registration> registrations;
};

Client& TheClient() {
  static Client client;
  return client;
}

void Report(const std::string& text) { os::OutputDebugString(("Steam stand-in: " + text + "\n").c_str()); }

uint64_t GameId(const Client& c) { return uint64_t(c.appId); }

std::string DataFolder() {
  char path[shell::MAX_PATH];
  if (FAILED(shell::SHGetFolderPath(nullptr, shell::CSIDL_COMMON_APPDATA, nullptr, 0, path))) return "";
  return path;
}

bool IsDefined(const Client& c, const char* name) {
  return name && std::find(c.definitions.begin(), c.definitions.end(), name) != c.definitions.end();
}

// Reads the achieved file into *names; a missing file is an empty set.
bool ReadAchieved(const std::string& path, std::set<std::string>* names, std::string* error) {
  std::string text;
  bool missing = false;
  if (!ReadSmallFile(path, &text, &missing, error)) return missing;
  std::vector<std::string> list;
  if (!ParseNameList(text.data(), text.size(), &list, error)) {
    *error = path + ": " + *error;
    return false;
  }
  names->insert(list.begin(), list.end());
  return true;
}

template <typename Record>
void Queue(const Record& record) {
  QueueCallback(Record::kCallbackId, &record, sizeof record);
}

class LocalUser : public ISteamUser {
 public:
  bool BLoggedOn() override { return TheClient().running; }
};

class LocalUserStats : public ISteamUserStats {
 public:
  bool RequestCurrentStats() override {
    Client& c = TheClient();
    if (!c.running) return false;
    UserStatsReceived received = {GameId(c), kResultOK, kIndividualAccountBase + getuid()};
    std::string text, error;
    bool missing = false;
    std::vector<std::string> definitions;
    std::set<std::string> achieved;
    if (!ReadSmallFile(kDefinitionsFileName, &text, &missing, &error)) {
      received.result = missing ? kResultFileNotFound : kResultFail;
    } else if (!ParseNameList(text.data(), text.size(), &definitions, &error)) {
      error = std::string(kDefinitionsFileName) + " " + error;
      received.result = kResultFail;
    } else if (!ReadAchieved(AchievedFilePath(c.appId), &achieved, &error)) {
      received.result = kResultFail;
    }
    if (received.result != kResultOK) {
      // The old state stays: a file that cannot be read is never written over.
      Report(error);
    } else {
      c.definitions = std::move(definitions);
      c.achieved = achieved;
      c.stored = std::move(achieved);
      c.statsReceived = true;
    }
    Queue(received);
    return true;
  }
  uint32_t GetNumAchievements() override {
    const Client& c = TheClient();
    return c.statsReceived ? uint32_t(c.definitions.size()) : 0;
  }
  const char* GetAchievementName(uint32_t index) override {
    const Client& c = TheClient();
    return c.statsReceived && index < c.definitions.size() ? c.definitions[index].c_str() : "";
  }
  bool GetAchievement(const char* name, bool* achieved) override {
    const Client& c = TheClient();
    if (!c.statsReceived || !IsDefined(c, name)) return false;
    if (achieved) *achieved = c.achieved.count(name) != 0;
    return true;
  }
  bool SetAchievement(const char* name) override {
    Client& c = TheClient();
    if (!c.statsReceived || !IsDefined(c, name)) return false;
    c.achieved.insert(name);
    return true;
  }
  bool StoreStats() override {
    Client& c = TheClient();
    if (!c.statsReceived) return false;
    std::string path = AchievedFilePath(c.appId), error;
    std::set<std::string> onDisk;
    UserStatsStored stored = {GameId(c), kResultOK};
    if (!ReadAchieved(path, &onDisk, &error)) {
      Report(error + " (left as it is)");
      stored.result = kResultFail;
    } else {
      c.achieved.insert(onDisk.begin(), onDisk.end());
      std::vector<std::string> list(c.achieved.begin(), c.achieved.end());
      if (!os::WriteFileAtomically(path, FormatNameList(list))) {
        Report(path + ": cannot be written");
        stored.result = kResultFail;
      }
    }
    if (stored.result == kResultOK) {
      for (const std::string& name : c.achieved) {
        if (c.stored.count(name) || !IsDefined(c, name.c_str())) continue;
        UserAchievementStored record = {GameId(c), false, {}, 0, 0};
        memcpy(record.achievementName, name.c_str(), name.size() + 1);
        Queue(record);
      }
      c.stored = c.achieved;
    }
    Queue(stored);
    return true;
  }
};

class LocalUtils : public ISteamUtils {
 public:
  uint32_t GetAppID() override { return TheClient().appId; }
};

LocalUser g_user;
LocalUserStats g_userStats;
LocalUtils g_utils;

uint32_t ReadAppId() {
  std::string text, error;
  bool missing = false;
  if (!ReadSmallFile(kAppIdFileName, &text, &missing, &error)) {
    if (!missing) Report(error);
    return 0;
  }
  uint32_t appId = 0;
  if (!ParseAppId(text.data(), text.size(), &appId, &error)) {
    Report(std::string(kAppIdFileName) + ": " + error + "; app id 0");
    return 0;
  }
  return appId;
}

}  // namespace

bool SteamAPI_Init() {
  Client& c = TheClient();
  if (c.running) return true;
  const char* offline = getenv("STEAM_OFFLINE");
  if (offline && strcmp(offline, "1") == 0) return false;
  uint32_t appId = ReadAppId();
  std::string data = DataFolder();
  std::string folder = data.empty() ? "" : data + "/SteamLocal/" + std::to_string(appId);
  if (folder.empty() || !shell::MakeFolderPath(folder.c_str()) || access(folder.c_str(), W_OK) != 0) {
    Report("no writable data folder" + (folder.empty() ? std::string() : " " + folder) + "; no client");
    return false;
  }
  c.running = true;
  c.appId = appId;
  c.folder = folder;
  c.statsReceived = false;
  return true;
}

void SteamAPI_Shutdown() {
  Client& c = TheClient();
  c.running = false;
  c.statsReceived = false;
  c.appId = 0;
  c.definitions.clear();
  c.achieved.clear();
  c.stored.clear();
  c.queue.clear();
}

void SteamAPI_RunCallbacks() {
  Client& c = TheClient();
  // What a receiver queues while it runs waits for the next call.
  for (size_t n = c.queue.size(); n > 0 && !c.queue.empty(); --n) {
    Pending pending = std::move(c.queue.front());
    c.queue.pop_front();
    std::vector<CallbackBase*> receivers;
    for (const Registration& r : c.registrations)
      if (r.id == pending.id) receivers.push_back(r.callback);
    for (CallbackBase* receiver : receivers) {
      // A receiver that an earlier one unregistered is skipped.
      bool still = std::any_of(c.registrations.begin(), c.registrations.end(),
                               [&](const Registration& r) { return r.callback == receiver && r.id == pending.id; });
      if (still) receiver->Run(pending.words.data());
    }
  }
}

void SteamAPI_RegisterCallback(CallbackBase* callback, int callbackId) {
  if (!callback) return;
  SteamAPI_UnregisterCallback(callback);
  TheClient().registrations.push_back({callback, callbackId});
}

void SteamAPI_UnregisterCallback(CallbackBase* callback) {
  auto& list = TheClient().registrations;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Registration& r) { return r.callback == callback; }),
             list.end());
}

ISteamUser* SteamUser() { return TheClient().running ? &g_user : nullptr; }
ISteamUserStats* SteamUserStats() { return TheClient().running ? &g_userStats : nullptr; }
ISteamUtils* SteamUtils() { return TheClient().running ? &g_utils : nullptr; }

void QueueCallback(int callbackId, const void* record, size_t size) {
  if (size > kMaxRecordBytes || (size && !record)) return;
  Pending pending{callbackId, std::vector<uint64_t>((size + 7) / 8 + 1, 0)};
  if (size) memcpy(pending.words.data(), record, size);
  TheClient().queue.push_back(std::move(pending));
}

std::string AchievedFilePath(uint32_t appId) {
  std::string data = DataFolder();
  return data.empty() ? "" : data + "/SteamLocal/" + std::to_string(appId) + "/achieved.txt";
}

}  // namespace steam
