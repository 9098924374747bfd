// Named events: a process-wide list of flags by name, each with a timer of
// the seconds since it was raised or pulsed. Records are never removed, so
// an event's index stays valid (its address may move as the list grows).
// A pulse is up for the rest of its frame and latched (flags 2) after the
// frame's EndFrame; names match ignoring case.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"

struct NamedEvent {
  static constexpr uint32_t kUp = 1;
  static constexpr uint32_t kPulsed = 2;

  const char* name;  // the registrant's static text, not copied
  uint32_t flags;
  float time;
  uint32_t hash;
};
static_assert(sizeof(NamedEvent) == sizeof(void*) + 12 + (sizeof(void*) == 8 ? 4 : 0));

class NamedEventList {
 public:
  // The existing record of that name, or a new one appended; null only when
  // the list cannot grow.
  NamedEvent* Register(const char* name);
  // The first record with the hash (and, given a name, that name ignoring
  // case); -1 when none.
  int32_t Find(uint32_t hash, const char* name = nullptr) const;
  void Raise(const char* name);
  void Lower(const char* name);
  void Pulse(const char* name);
  void Advance(float dt);
  void EndFrame();

  uint32_t Count() const { return m_events.Count(); }
  const NamedEvent& At(uint32_t index) const { return m_events[index]; }
  // The record of a registered name, null for any other.
  const NamedEvent* Get(const char* name) const;

 private:
  NamedEvent* Lookup(const char* name);
  DynArray<NamedEvent> m_events;
};

// The list, made empty by whichever use comes first; never destroyed.
NamedEventList* GetNamedEventList();

// Registers one event from a static initialiser.
class NamedEventRegistration {
 public:
  explicit NamedEventRegistration(const char* name) : m_event(GetNamedEventList()->Register(name)) {}

 private:
  NamedEvent* m_event;
};

extern const char kEventOnSubGameReady[];
extern const char kEventScreenFadedIn[];
