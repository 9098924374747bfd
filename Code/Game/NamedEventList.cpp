// The named-event list and the game's two events, registered before main in
// this order so that their indices are 0 and 1.
#include "Code/Game/NamedEventList.h"

#include <new>

#include "core/runtime/HashMap.h"
#include "core/runtime/StricmpStringMap.h"

const char kEventOnSubGameReady[] = "OnSubGameReady";
const char kEventScreenFadedIn[] = "ScreenFadedIn";

namespace {
NamedEventRegistration s_onSubGameReady(kEventOnSubGameReady);
NamedEventRegistration s_screenFadedIn(kEventScreenFadedIn);
}  // namespace

NamedEventList* GetNamedEventList() {
  static NamedEventList* list = new (std::nothrow) NamedEventList;
  return list;
}

int32_t NamedEventList::Find(uint32_t hash, const char* name) const {
  for (uint32_t i = 0; i < m_events.Count(); ++i) {
    const NamedEvent& e = m_events[i];
    if (e.hash == hash && (!name || StricmpCompare(e.name, name) == 0)) return int32_t(i);
  }
  return -1;
}

NamedEvent* NamedEventList::Lookup(const char* name) {
  if (!name) return nullptr;
  int32_t index = Find(NameHashNoCase(name), name);
  return index < 0 ? nullptr : &m_events[uint32_t(index)];
}

const NamedEvent* NamedEventList::Get(const char* name) const {
  return const_cast<NamedEventList*>(this)->Lookup(name);
}

NamedEvent* NamedEventList::Register(const char* name) {
  if (NamedEvent* existing = Lookup(name)) return existing;
  if (!name || !m_events.PushBack(NamedEvent{name, 0, 0.0f, NameHashNoCase(name)})) return nullptr;
  return &m_events[m_events.Count() - 1];
}

void NamedEventList::Raise(const char* name) {
  NamedEvent* e = Lookup(name);
  if (!e || (e->flags & NamedEvent::kUp)) return;  // an event already up keeps its timer
  e->flags = NamedEvent::kUp;
  e->time = 0.0f;
}

void NamedEventList::Lower(const char* name) {
  if (NamedEvent* e = Lookup(name)) e->flags &= NamedEvent::kPulsed;
}

void NamedEventList::Pulse(const char* name) {
  NamedEvent* e = Lookup(name);
  if (!e) return;
  e->flags = NamedEvent::kUp | NamedEvent::kPulsed;
  e->time = 0.0f;
}

void NamedEventList::Advance(float dt) {
  for (NamedEvent& e : m_events)
    if (e.flags != 0) e.time += dt;
}

void NamedEventList::EndFrame() {
  for (NamedEvent& e : m_events)
    if (e.flags & NamedEvent::kPulsed) e.flags = NamedEvent::kPulsed;
}
