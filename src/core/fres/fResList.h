// The resource system's intrusive list: a link is {next, address of the
// previous link's next field, owner}; a list is a head link and a tail
// sentinel whose next is null and whose previous field always addresses the
// last element's next field. A link with a null previous field is in no list.
#pragma once
#include <cstddef>
#include <cstdint>

struct fResLink {
  fResLink* next = nullptr;
  fResLink** prev = nullptr;
  void* owner = nullptr;

  bool InList() const { return prev != nullptr; }
  // Leaving a list it is not in does nothing.
  void Unlink() {
    if (!prev) return;
    *prev = next;
    next->prev = prev;
    next = nullptr;
    prev = nullptr;
  }
  template <typename T>
  T* Owner() const { return static_cast<T*>(owner); }
};

class fResList {
 public:
  fResList() { Reset(); }
  fResList(const fResList&) = delete;
  fResList& operator=(const fResList&) = delete;

  bool IsEmpty() const { return m_head.next == &m_tail; }
  fResLink* First() { return IsEmpty() ? nullptr : m_head.next; }
  // The link after `link`, or null at the end.
  static fResLink* Next(fResLink* link) { return link->next->next ? link->next : nullptr; }
  fResLink* Last() { return IsEmpty() ? nullptr : reinterpret_cast<fResLink*>(
                                                      reinterpret_cast<char*>(m_tail.prev) - offsetof(fResLink, next)); }

  void Append(fResLink* link) { InsertBefore(&m_tail, link); }
  void Prepend(fResLink* link) { InsertBefore(m_head.next, link); }
  // Puts an unlinked link in front of `at` (a member or the tail sentinel).
  static void InsertBefore(fResLink* at, fResLink* link) {
    link->next = at;
    link->prev = at->prev;
    *at->prev = link;
    at->prev = &link->next;
  }
  fResLink* Tail() { return &m_tail; }
  uint32_t Count() const {
    uint32_t n = 0;
    for (const fResLink* l = m_head.next; l->next; l = l->next) ++n;
    return n;
  }

 private:
  void Reset() {
    m_head.next = &m_tail;
    m_head.prev = nullptr;
    m_tail.next = nullptr;
    m_tail.prev = &m_head.next;
  }
  fResLink m_head;
  fResLink m_tail;
};
