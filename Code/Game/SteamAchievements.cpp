// Steam's half of the achievement set.
#include "Code/Game/SteamAchievements.h"

SteamAchievements::SteamAchievements(PlatformServicesBase* platform) : Achievements(platform) {
  steam::ISteamUtils* utils = steam::SteamUtils();
  m_appId = utils ? utils->GetAppID() : 0;
}

// The receivers unregister themselves as members go.
SteamAchievements::~SteamAchievements() = default;

void SteamAchievements::RequestStats() {
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  steam::ISteamUser* user = steam::SteamUser();
  if (stats && user && user->BLoggedOn()) stats->RequestCurrentStats();
}

bool SteamAchievements::CanStore() { return m_statsReceived && steam::SteamUserStats() != nullptr; }

bool SteamAchievements::Store(const fString& name, float progress) {
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  if (!m_statsReceived || progress < kUnlocked || !stats) return false;
  if (!stats->SetAchievement(name.CStr())) return false;
  return stats->StoreStats();
}

void SteamAchievements::OnUserStatsReceived(const steam::UserStatsReceived& record) {
  if (!IsOurGame(record.gameId) || record.result != steam::kResultOK) return;
  steam::ISteamUserStats* stats = steam::SteamUserStats();
  if (!stats) return;
  m_statsReceived = true;
  uint32_t count = stats->GetNumAchievements();
  for (uint32_t i = 0; i < count; ++i) {
    fString name = stats->GetAchievementName(i);
    AchievementEntry* entry = FindOrInsert(name);
    if (!entry) continue;
    bool achieved = false;
    stats->GetAchievement(name.CStr(), &achieved);
    entry->displayName = name;
    // Progress the scripts reported this session is kept: it never goes down.
    entry->unlocked = achieved || entry->unlocked;
    float steamProgress = achieved ? kUnlocked : 0.0f;
    if (steamProgress > entry->progress) entry->progress = steamProgress;
  }
  TryFlush();
}

void SteamAchievements::OnUserStatsStored(const steam::UserStatsStored& record) {
  if (IsOurGame(record.gameId)) OnStored(true);
}
