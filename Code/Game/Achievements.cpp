// The platform-independent half of the achievement set.
#include "Code/Game/Achievements.h"

#include "Code/Game/PlatformServices.h"
#include "core/runtime/fReport.h"

Achievements::Achievements(PlatformServicesBase* platform) : m_platform(platform) {}

Achievements::~Achievements() {
  while (m_head) PopFront();
  m_map.Clear();
}

void Achievements::PopFront() {
  Pending* front = m_head;
  m_head = front->next;
  if (!m_head) m_tail = nullptr;
  --m_pendingCount;
  delete front;
}

fString Achievements::PendingFront() const { return m_head ? m_head->name : fString(); }

AchievementEntry* Achievements::FindOrInsert(const fString& name) {
  bool inserted = false;
  AchievementEntry* entry = m_map.FindOrInsert(name, &inserted);
  if (entry && inserted) {
    entry->name = name;
    entry->displayName = name;
    entry->progress = -1.0f;
    entry->unlocked = false;
  }
  return entry;
}

const AchievementEntry* Achievements::Find(const fString& name) { return m_map.FindValue(name); }

namespace {

void ReportRefused(const fString& name, const char* why) {
  ReportMessage(kReportError, nullptr,
                TempFormat("Achievement \"%.64s\" refused: %s", name.CStr(), why), "Game", 0, __FILE__, __LINE__,
                "Achievements::SetProgress");
}

}  // namespace

void Achievements::SetProgress(const fString& name, float progress) {
  if (name.Length() > kMaxNameLength) return ReportRefused(name, "its name is longer than 128 characters");
  if (!m_map.FindValue(name) && m_map.Count() >= kMaxEntries)
    return ReportRefused(name, "the set already holds 256 achievements");
  AchievementEntry* entry = FindOrInsert(name);
  if (!entry || !(progress > entry->progress)) return;
  entry->progress = progress;
  entry->unlocked = progress >= kUnlocked;
  // One queued entry per name: while the platform cannot take the front,
  // later reports raise the waiting entry instead of lengthening the queue.
  for (Pending* waiting = m_head; waiting; waiting = waiting->next) {
    if (waiting->name == name) {
      waiting->progress = progress;
      BeforeFlush();
      TryFlush();
      return;
    }
  }
  if (m_pendingCount >= kMaxPending) return ReportRefused(name, "64 achievements already wait for the platform");
  Pending* pending = new Pending{nullptr, name, progress};
  if (!pending) return;
  if (m_tail)
    m_tail->next = pending;
  else
    m_head = pending;
  m_tail = pending;
  ++m_pendingCount;
  BeforeFlush();
  TryFlush();
}

void Achievements::ClearAll() {
  m_map.Clear();
  m_pendingClear = true;
  BeforeFlush();
  TryFlush();
}

void Achievements::TryFlush() {
  if (m_busy) return;
  if (m_pendingClear) {
    m_busy = true;
    ResetAll();
    return;
  }
  while (m_head) {
    // The platform takes no partial progress; the map keeps it.
    if (m_head->progress < kUnlocked) {
      PopFront();
      continue;
    }
    if (!CanStore()) return;
    m_busy = true;
    if (Store(m_head->name, m_head->progress)) return;
    fMESSAGE("Game", "Achievement \"%s\" is not known to the platform; dropped", m_head->name.CStr());
    m_busy = false;
    PopFront();
  }
}

void Achievements::OnStored(bool success) {
  m_busy = false;
  if (success && m_head) PopFront();
  BeforeFlush();
  TryFlush();
}

void Achievements::OnResetDone(bool success) {
  m_busy = false;
  if (!success) return;
  m_pendingClear = false;
  TryFlush();
}

void Achievements::Update(float) {
  PlatformUserNames names;
  if (m_platform && m_platform->GetUserNames(&names)) TryFlush();
}

void Achievements::ResetBusy(bool) { m_busy = false; }
