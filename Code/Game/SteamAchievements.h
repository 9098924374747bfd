// The achievement set over the Steam client: it asks for the user's
// statistics, mirrors them into the map when they arrive (1101), sends one
// unlocked achievement per store and moves the queue on at each stored
// notification (1102). Steam takes only unlocked achievements, and only
// after the statistics have arrived; it is never reset from the game.
#pragma once
#include <cstdint>

#include "Code/Game/Achievements.h"
#include "platform/steam/steamApi.h"

class SteamAchievements : public Achievements {
 public:
  explicit SteamAchievements(PlatformServicesBase* platform);
  ~SteamAchievements() override;

  void RequestStats() override;
  void OpenOverlay() override {}
  bool Store(const fString& name, float progress) override;
  void ResetAll() override { OnResetDone(true); }
  void OnCreated() override {}
  void BeforeFlush() override {}

  bool StatsReceived() const { return m_statsReceived; }
  uint32_t AppId() const { return m_appId; }

 protected:
  bool CanStore() override;

 private:
  template <typename Record, void (SteamAchievements::*Handler)(const Record&)>
  class Receiver : public steam::CallbackBase {
   public:
    explicit Receiver(SteamAchievements* owner) : m_owner(owner) {
      steam::SteamAPI_RegisterCallback(this, Record::kCallbackId);
    }
    ~Receiver() override { steam::SteamAPI_UnregisterCallback(this); }
    void Run(void* param) override { (m_owner->*Handler)(*static_cast<const Record*>(param)); }

   private:
    SteamAchievements* m_owner;
  };

  void OnUserStatsReceived(const steam::UserStatsReceived& record);
  void OnUserStatsStored(const steam::UserStatsStored& record);
  void OnAchievementStored(const steam::UserAchievementStored&) {}
  bool IsOurGame(uint64_t gameId) const { return gameId == uint64_t(m_appId); }

  bool m_statsReceived = false;
  uint32_t m_appId = 0;
  Receiver<steam::UserStatsReceived, &SteamAchievements::OnUserStatsReceived> m_received{this};
  Receiver<steam::UserStatsStored, &SteamAchievements::OnUserStatsStored> m_stored{this};
  Receiver<steam::UserAchievementStored, &SteamAchievements::OnAchievementStored> m_achievementStored{this};
};
