// The achievement set: every achievement's progress by name, and a queue that
// hands unlocked achievements to the platform one at a time, in the order the
// scripts reported them. The queue never blocks: entries below 100 are
// dropped at its front (their progress stays in the map), and an unlocked
// entry waits, not busy, until the platform can take it; once handed over the
// set is busy until the platform's stored notification (OnStored). A name is
// queued at most once: a later report raises its waiting entry. Scripts
// choose the names, so names, entries and the queue are bounded: a report
// past a bound is refused with an error report.
#pragma once
#include <cstdint>

#include "core/runtime/OrderedMap.h"
#include "core/runtime/fString.h"

class PlatformServicesBase;

struct AchievementEntry {
  fString name;
  fString displayName;
  float progress = -1.0f;  // -1 not yet known, 100 unlocked
  bool unlocked = false;
};

class Achievements {
 public:
  static constexpr float kUnlocked = 100.0f;
  static constexpr uint32_t kMaxNameLength = 128;
  static constexpr uint32_t kMaxEntries = 256;  // a name beyond them gets no entry
  static constexpr uint32_t kMaxPending = 64;   // a name beyond them is not queued (its progress is kept)

  explicit Achievements(PlatformServicesBase* platform);
  virtual ~Achievements();
  Achievements(const Achievements&) = delete;
  Achievements& operator=(const Achievements&) = delete;

  virtual void Update(float dt);
  virtual void ResetBusy(bool userChanged);
  virtual void RequestStats() = 0;
  virtual void OpenOverlay() = 0;
  // True when a stored notification will follow; false when the platform
  // refuses the entry for good (it is then dropped).
  virtual bool Store(const fString& name, float progress) = 0;
  virtual void ResetAll() = 0;
  virtual void OnCreated() = 0;    // called once by the platform's constructor
  virtual void BeforeFlush() = 0;  // called before each flush attempt

  // Scripts' calls.
  void SetProgress(const fString& name, float progress);
  void ClearAll();

  void TryFlush();
  void OnStored(bool success);
  void OnResetDone(bool success);

  // Null when the name has no entry.
  const AchievementEntry* Find(const fString& name);
  uint32_t Count() const { return m_map.Count(); }
  uint32_t PendingCount() const { return m_pendingCount; }
  // The name of the queue's front entry; empty when the queue is empty.
  fString PendingFront() const;
  bool IsBusy() const { return m_busy; }
  bool IsClearPending() const { return m_pendingClear; }

 protected:
  // Whether the platform can take an unlocked entry now.
  virtual bool CanStore() = 0;
  // The entry of the name, inserted as {name, name, -1, false} when absent;
  // null only when memory ran out.
  AchievementEntry* FindOrInsert(const fString& name);

  PlatformServicesBase* m_platform;

 private:
  struct Pending {
    Pending* next;
    fString name;
    float progress;
  };
  void PopFront();

  OrderedMap<fString, AchievementEntry> m_map;
  Pending* m_head = nullptr;
  Pending* m_tail = nullptr;
  uint32_t m_pendingCount = 0;
  bool m_pendingClear = false;
  bool m_busy = false;
};
