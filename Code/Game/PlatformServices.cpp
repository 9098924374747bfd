// The Steam platform object and the user names from the identity stand-in.
#include "Code/Game/PlatformServices.h"

#include "Code/Game/SteamAchievements.h"
#include "platform/os/osIdentity.h"
#include "platform/steam/steamApi.h"

namespace {

// Asks the size, then fetches; a failing call gives an empty text.
fString UserName(int format) {
  ULONG size = 0;
  os::GetUserNameEx(format, nullptr, &size);
  if (size == 0 || size > 4096) return fString();
  char* buffer = new char[size];
  if (!buffer) return fString();
  ULONG room = size;
  fString name = os::GetUserNameEx(format, buffer, &room) ? fString(buffer, room) : fString();
  delete[] buffer;
  return name;
}

}  // namespace

void PlatformServicesBase::Update(float dt) {
  if (Achievements* set = GetAchievementSet()) set->Update(dt);
}

PlatformServices::PlatformServices() : PlatformServicesBase(kName) {
  // Without a client the set still runs: nothing is requested and entries stay queued.
  steam::SteamAPI_Init();
  m_achievements = new SteamAchievements(this);
  if (m_achievements) m_achievements->OnCreated();
}

PlatformServices::~PlatformServices() {
  steam::SteamAPI_Shutdown();
  m_userId = fString();
  m_displayName = fString();
  delete m_achievements;
}

void PlatformServices::SignIn() {
  if (m_userId.IsEmpty()) {
    m_userId = UserName(os::NameUniqueId);
    m_displayName = UserName(os::NameDisplay);
  }
  NotifyUserChanged(true);
}

bool PlatformServices::GetUserNames(PlatformUserNames* names) {
  if (names) {
    names->userId = m_userId;
    names->displayName = m_displayName;
  }
  return !m_userId.IsEmpty();
}

Achievements* PlatformServices::GetAchievements() { return m_achievements; }
Achievements* PlatformServices::GetAchievementSet() { return m_achievements; }

void PlatformServices::Update(float dt) {
  PlatformServicesBase::Update(dt);
  steam::SteamAPI_RunCallbacks();
}

void PlatformServices::NotifyUserChanged(bool changed) {
  if (Achievements* set = GetAchievementSet()) set->ResetBusy(changed);
  if (m_listener) m_listener->OnPlatformUserChanged(changed);
}
