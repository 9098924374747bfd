// The platform object: it starts and stops the Steam client, pumps its
// callbacks every frame, learns the user's names at sign-in and owns the
// achievement set. The application listens to it through PlatformListener;
// the scripts reach it through the process-wide platform pointer.
#pragma once
#include "core/runtime/fString.h"

class Achievements;
class SteamAchievements;

// The application's side: operation 0 hears that the user changed, operation
// 2 that the achievements overlay closed.
class PlatformListener {
 public:
  virtual void OnPlatformUserChanged(bool changed) = 0;
  virtual void OnPlatformReserved() {}
  virtual void OnAchievementsGuiClosed() = 0;

 protected:
  ~PlatformListener() = default;
};

struct PlatformUserNames {
  fString userId;
  fString displayName;
};

class PlatformServicesBase {
 public:
  explicit PlatformServicesBase(const char* name) : m_name(name) {}
  virtual ~PlatformServicesBase() = default;
  PlatformServicesBase(const PlatformServicesBase&) = delete;
  PlatformServicesBase& operator=(const PlatformServicesBase&) = delete;

  virtual void SignIn() = 0;
  // True when the user id is known.
  virtual bool GetUserNames(PlatformUserNames* names) = 0;
  virtual Achievements* GetAchievements() { return nullptr; }
  virtual Achievements* GetAchievementSet() { return nullptr; }
  virtual void Update(float dt);

  const fString& Name() const { return m_name; }
  void SetListener(PlatformListener* listener) { m_listener = listener; }
  PlatformListener* Listener() const { return m_listener; }

 protected:
  fString m_name;
  PlatformListener* m_listener = nullptr;
};

class PlatformServices : public PlatformServicesBase {
 public:
  static constexpr const char* kName = "Windows Gaming Platform (tm)";

  PlatformServices();
  ~PlatformServices() override;

  void SignIn() override;
  bool GetUserNames(PlatformUserNames* names) override;
  Achievements* GetAchievements() override;
  Achievements* GetAchievementSet() override;
  void Update(float dt) override;
  void NotifyUserChanged(bool changed);

 private:
  fString m_userId;
  fString m_displayName;
  SteamAchievements* m_achievements = nullptr;
};
