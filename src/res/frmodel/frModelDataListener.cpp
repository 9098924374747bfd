#include "res/frmodel/frModelDataListener.h"

#include "core/runtime/fLocks.h"

namespace {

struct ListenerList {
  fSpinLock lock;
  frModelDataListener* head = nullptr;
  frModelDataListener* tail = nullptr;
};
ListenerList g_listeners;

bool Linked(const frModelDataListener* l) { return l->m_previous || g_listeners.head == l; }

}  // namespace

void AddModelDataListener(frModelDataListener* l) {
  if (!l) return;
  g_listeners.lock.Lock();
  if (!Linked(l)) {
    l->m_next = nullptr;
    l->m_previous = g_listeners.tail;
    if (g_listeners.tail)
      g_listeners.tail->m_next = l;
    else
      g_listeners.head = l;
    g_listeners.tail = l;
  }
  g_listeners.lock.Unlock();
}

void RemoveModelDataListener(frModelDataListener* l) {
  if (!l) return;
  g_listeners.lock.Lock();
  if (Linked(l)) {
    (l->m_previous ? l->m_previous->m_next : g_listeners.head) = l->m_next;
    (l->m_next ? l->m_next->m_previous : g_listeners.tail) = l->m_previous;
    l->m_next = l->m_previous = nullptr;
  }
  g_listeners.lock.Unlock();
}

void frModelNotifyHierarchyReleased(frAnimHierarchyData* hierarchy) {
  // Listeners are added and removed at module start and stop only, never
  // from inside a notification, so the walk needs no lock held across calls.
  for (frModelDataListener* l = g_listeners.head; l; l = l->m_next) l->OnHierarchyReleased(hierarchy);
}
