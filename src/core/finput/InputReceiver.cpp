// Receivers, axis receivers and chord bindings. A receiver is linked into the
// input system while it is enabled and has something to listen to; adding a
// chord relinks every binding so each is evaluated once at once.
#include "core/finput/InputReceiver.h"

#include <initializer_list>

#include "core/finput/fInput.h"

namespace {
const float kThresholds[16] = {0.5f, 0.1f, 0.2f, 0.4f, 0.6f, 0.8f, 0.9f, 1.0f,
                               -1.0f, -0.9f, -0.8f, -0.6f, -0.5f, -0.4f, -0.2f, -0.1f};
}

float InputThreshold(uint32_t code) { return kThresholds[code >> 28]; }

InputChord::InputChord(uint32_t code1, uint32_t code2, uint32_t code3, uint32_t code4) : codes{}, count(0) {
  for (uint32_t c : {code1, code2, code3, code4})
    if (c) codes[count++] = c;
}

bool InputChord::operator==(const InputChord& other) const {
  if (count != other.count) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (codes[i] != other.codes[i]) return false;
  return true;
}

InputChordBinding::InputChordBinding(const InputChord& c) : chord(c), thresholds{} {
  systemLink.owner = this;
  receiverLink.owner = this;
  for (uint32_t i = 0; i < 4; ++i) thresholds[i] = i < chord.count ? InputThreshold(chord.codes[i]) : 0.0f;
}

InputReceiver::InputReceiver() { m_systemLink.owner = this; }

InputReceiver::~InputReceiver() { ClearChords(); }

bool InputReceiver::HasChord(const InputChord& chord) const {
  for (InputLink* l = m_chords.First(); l; l = m_chords.Next(l))
    if (static_cast<InputChordBinding*>(l->owner)->chord == chord) return true;
  return false;
}

void InputReceiver::AddChord(const InputChord& chord) {
  if (HasChord(chord)) return;
  InputChordBinding* binding = new InputChordBinding(chord);
  m_chords.PushBack(&binding->receiverLink);
  Relink();
}

void InputReceiver::Relink() {
  if (m_linked) Unlink();
  DISystem* system = GetInputSystem();
  if (system && m_enabled && !m_chords.Empty()) system->LinkReceiver(this);
}

void InputReceiver::ClearChords() {
  Unlink();
  while (InputLink* l = m_chords.First()) {
    l->Unlink();
    delete static_cast<InputChordBinding*>(l->owner);
  }
}

void InputReceiver::Unlink() {
  m_systemLink.Unlink();
  for (InputLink* l = m_chords.First(); l; l = m_chords.Next(l)) static_cast<InputChordBinding*>(l->owner)->systemLink.Unlink();
  m_linked = 0;
  m_maxHoldTime = 0.0f;
  m_maxReleaseTime = 0.0f;
  m_pressesThisUpdate = 0;
  m_down = 0;
}

InputAxisReceiver::InputAxisReceiver() { m_systemLink.owner = this; }

InputAxisReceiver::~InputAxisReceiver() { ClearCodes(); }

void InputAxisReceiver::AddCode(uint32_t code) {
  code &= 0x0FFFFFFFu;
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_codes[i] == code) return;
  if (m_count < 4) m_codes[m_count++] = code;
  Relink();
}

void InputAxisReceiver::ClearCodes() {
  m_count = 0;
  Relink();
}

void InputAxisReceiver::Relink() {
  DISystem* system = GetInputSystem();
  bool want = system && m_enabled && m_count > 0;
  if (want && !m_linked) {
    system->LinkAxisReceiver(this);
  } else if (!want && m_linked) {
    m_systemLink.Unlink();
    m_linked = 0;
    m_value = 0.0f;
  }
}
