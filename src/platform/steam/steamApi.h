// Steam client stand-in: the calls, interfaces and callbacks the game's
// platform object uses, over a local client. Achievement names come from the
// definitions file in the start-up folder, the achieved flags live in
// "<data folder>/SteamLocal/<app id>/achieved.txt" and the app id comes from
// "steam_appid.txt" (0 without it). Requests answer through callbacks that
// wait in a queue until the next SteamAPI_RunCallbacks, on the caller's
// thread. STEAM_OFFLINE=1, or a data folder that cannot be written, is the
// "no client" path: SteamAPI_Init fails and every interface is null.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace steam {

// Result codes of the callbacks.
constexpr int32_t kResultOK = 1;
constexpr int32_t kResultFail = 2;
constexpr int32_t kResultFileNotFound = 9;

// The user's statistics and achievements have arrived (or failed to).
struct UserStatsReceived {
  static constexpr int kCallbackId = 1101;
  uint64_t gameId;  // the app id in the low 32 bits
  int32_t result;
  uint64_t steamIdUser;
};

// A StoreStats has finished.
struct UserStatsStored {
  static constexpr int kCallbackId = 1102;
  uint64_t gameId;
  int32_t result;
};

// An achievement became achieved through a StoreStats.
struct UserAchievementStored {
  static constexpr int kCallbackId = 1103;
  uint64_t gameId;
  bool groupAchievement;
  char achievementName[128];
  uint32_t currentProgress;
  uint32_t maxProgress;
};

// A registered receiver: Run gets the callback's record.
class CallbackBase {
 public:
  virtual ~CallbackBase() = default;
  virtual void Run(void* param) = 0;
};

class ISteamUser {
 public:
  virtual bool BLoggedOn() = 0;

 protected:
  ~ISteamUser() = default;
};

class ISteamUserStats {
 public:
  // Queues a 1101; false when the client is not running.
  virtual bool RequestCurrentStats() = 0;
  // 0 until the statistics have been received.
  virtual uint32_t GetNumAchievements() = 0;
  // "" for an index out of range.
  virtual const char* GetAchievementName(uint32_t index) = 0;
  // False for a name that is not defined or before the statistics arrived.
  virtual bool GetAchievement(const char* name, bool* achieved) = 0;
  virtual bool SetAchievement(const char* name) = 0;
  // Writes the achieved flags and queues a 1102 (with kResultFail when the
  // write failed, the flags staying set for the next store); false before
  // the statistics arrived.
  virtual bool StoreStats() = 0;

 protected:
  ~ISteamUserStats() = default;
};

class ISteamUtils {
 public:
  virtual uint32_t GetAppID() = 0;

 protected:
  ~ISteamUtils() = default;
};

bool SteamAPI_Init();
void SteamAPI_Shutdown();
// Delivers the callbacks queued before this call, in order, to every receiver
// registered for each one's id at the moment it is delivered.
void SteamAPI_RunCallbacks();
void SteamAPI_RegisterCallback(CallbackBase* callback, int callbackId);
void SteamAPI_UnregisterCallback(CallbackBase* callback);

// Null while the client is not running.
ISteamUser* SteamUser();
ISteamUserStats* SteamUserStats();
ISteamUtils* SteamUtils();

// The local client's own calls, for tests and tools.
// Queues a record for the next SteamAPI_RunCallbacks, as the client would.
void QueueCallback(int callbackId, const void* record, size_t size);
// The achieved-flags file of an app id ("" without a data folder).
std::string AchievedFilePath(uint32_t appId);

}  // namespace steam
