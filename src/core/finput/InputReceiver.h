// Receivers turn input codes into what game code asks: down, pressed this
// frame, how long held (InputReceiver, fed by chords of up to four codes), and
// an analogue value (InputAxisReceiver). While a larger chord is down, every
// smaller chord whose codes it contains reads as up, so Alt+Enter does not
// also fire Enter.
#pragma once
#include <cstdint>

// Intrusive doubly linked node; lists are a head and a tail sentinel.
struct InputLink {
  InputLink* next = nullptr;
  InputLink* prev = nullptr;
  void* owner = nullptr;

  bool Linked() const { return next != nullptr; }
  void Unlink() {
    if (!next) return;
    prev->next = next;
    next->prev = prev;
    next = prev = nullptr;
  }
};

struct InputList {
  InputLink head, tail;
  InputList() {
    head.next = &tail;
    tail.prev = &head;
  }
  InputList(const InputList&) = delete;
  InputList& operator=(const InputList&) = delete;
  bool Empty() const { return head.next == &tail; }
  void PushBack(InputLink* node) {
    node->Unlink();
    node->prev = tail.prev;
    node->next = &tail;
    tail.prev->next = node;
    tail.prev = node;
  }
  InputLink* First() const { return head.next != &tail ? head.next : nullptr; }
  InputLink* Next(InputLink* node) const { return node->next != &tail ? node->next : nullptr; }
};

struct InputChord {
  uint32_t codes[4];
  uint32_t count;

  InputChord(uint32_t code1 = 0, uint32_t code2 = 0, uint32_t code3 = 0, uint32_t code4 = 0);
  bool operator==(const InputChord& other) const;
};

struct InputChordBinding {
  InputChord chord;
  InputLink systemLink;    // in one of the input system's chord lists
  InputLink receiverLink;  // in the receiver's chord list
  float thresholds[4];
  uint8_t down = 0;
  uint32_t pressCount = 0;
  float holdTime = 0.0f;
  float releaseTime = 0.0f;

  explicit InputChordBinding(const InputChord& c);
};

class InputReceiver {
 public:
  InputReceiver();
  virtual ~InputReceiver();

  void AddChord(const InputChord& chord);
  bool HasChord(const InputChord& chord) const;
  void ClearChords();
  void Unlink();

  bool IsDown() const { return m_down != 0; }
  uint32_t PressesThisUpdate() const { return m_pressesThisUpdate; }
  uint32_t TotalPresses() const { return m_totalPresses; }
  float MaxHoldTime() const { return m_maxHoldTime; }
  float MaxReleaseTime() const { return m_maxReleaseTime; }
  bool IsEnabled() const { return m_enabled != 0; }
  bool IsLinked() const { return m_linked != 0; }

  InputLink m_systemLink;
  uint8_t m_linked = 0;
  uint8_t m_enabled = 1;
  InputList m_chords;
  float m_maxHoldTime = 0.0f;
  float m_maxReleaseTime = 0.0f;
  uint32_t m_pressesThisUpdate = 0;
  uint32_t m_totalPresses = 0;
  uint8_t m_down = 0;

 private:
  void Relink();
};

class InputAxisReceiver {
 public:
  InputAxisReceiver();
  virtual ~InputAxisReceiver();

  void AddCode(uint32_t code);
  void ClearCodes();
  void Relink();
  float Value() const { return m_value; }

  InputLink m_systemLink;
  uint8_t m_linked = 0;
  uint8_t m_enabled = 1;
  uint32_t m_codes[4] = {};
  uint32_t m_count = 0;
  float m_value = 0.0f;
};

// Threshold of a chord code's selector (bits 28-31).
float InputThreshold(uint32_t code);
