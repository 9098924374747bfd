#include "Code/Game/SaveGameBlock.h"

#include <cstring>

namespace {

SaveGameBlock* g_saveGameBlock = nullptr;

bool FlagBit(uint32_t flag, uint32_t* byte, uint8_t* mask) {
  if (flag < 1 || flag > Snapshot::kFlagCount) return false;
  *byte = (flag - 1) / 8;
  *mask = static_cast<uint8_t>(1u << ((flag - 1) % 8));
  return true;
}

std::string ReadField(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

void WriteField(char* field, size_t width, const std::string& text) {
  const size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace

void Snapshot::Reset() {
  bUsed = 1;
  health = 4;
  healthMax = 4;
  wind = 0;
  windMax = 0;
  windRestored = 0;
  collectables = 0;
  windPowers = 0;
  items = 0;
  equippedItem = 0;
  continuesMax = 3;
  continueBits = 0;
  saveSlot = 0;
  bLastPlayed = 0;
  reserved17 = 0;
  reserved18 = 0;
  playTime = 0;
  std::memcpy(sCurLevel, "YRA", 4);
  vaveX = -49.39f;
  vaveY = 5.62f;
  sKingLevel[0] = '\0';
  kingWaypoint = 0;
  std::memset(flags, 0, sizeof(flags));
  creatorId[0] = '\0';
  creatorName[0] = '\0';
}

void Snapshot::Clear() {
  Reset();
  bUsed = 0;
}

void Snapshot::CopyFrom(const Snapshot& other) {
  if (&other != this) std::memcpy(this, &other, kNamedBytes);
}

bool Snapshot::TestFlag(uint32_t flag) const {
  uint32_t byte;
  uint8_t mask;
  return FlagBit(flag, &byte, &mask) && (flags[byte] & mask) != 0;
}

bool Snapshot::SetFlag(uint32_t flag) {
  uint32_t byte;
  uint8_t mask;
  if (!FlagBit(flag, &byte, &mask)) return false;
  flags[byte] |= mask;
  return true;
}

bool Snapshot::ClearFlag(uint32_t flag) {
  uint32_t byte;
  uint8_t mask;
  if (!FlagBit(flag, &byte, &mask)) return false;
  flags[byte] &= static_cast<uint8_t>(~mask);
  return true;
}

std::string Snapshot::CurLevel() const { return ReadField(sCurLevel, kLevelWidth); }
std::string Snapshot::KingLevel() const { return ReadField(sKingLevel, kLevelWidth); }
std::string Snapshot::CreatorId() const { return ReadField(creatorId, kIdentityWidth); }
std::string Snapshot::CreatorName() const { return ReadField(creatorName, kIdentityWidth); }
void Snapshot::SetCurLevel(const std::string& text) { WriteField(sCurLevel, kLevelWidth, text); }
void Snapshot::SetKingLevel(const std::string& text) { WriteField(sKingLevel, kLevelWidth, text); }
void Snapshot::SetCreatorId(const std::string& text) { WriteField(creatorId, kIdentityWidth, text); }
void Snapshot::SetCreatorName(const std::string& text) { WriteField(creatorName, kIdentityWidth, text); }

SaveGameBlock::SaveGameBlock() {
  // The reserved bytes start known so that a first save writes no stray memory.
  std::memset(&m_payload, 0, sizeof(m_payload));
  std::memset(m_working, 0, sizeof(m_working));
  g_saveGameBlock = this;
  ResetPayload();
  ResetWorkingSnapshots();
}

SaveGameBlock::~SaveGameBlock() {
  if (g_saveGameBlock == this) g_saveGameBlock = nullptr;
}

SaveGameBlock* SaveGameBlock::Get() { return g_saveGameBlock; }

void SaveGameBlock::ResetPayload() {
  m_payload.version = 1;
  m_payload.zero = 0;
  std::memset(m_payload.globalFlags, 0, sizeof(m_payload.globalFlags));
  m_payload.versionId = 0;
  for (Snapshot& record : m_payload.records) record.Clear();
}

void SaveGameBlock::ResetWorkingSnapshots() {
  for (Snapshot& record : m_working) record.Clear();
}

bool SaveGameBlock::StorePayload(void* destination, size_t size) const {
  if (destination == nullptr || size < sizeof(m_payload)) return false;
  std::memcpy(destination, &m_payload, sizeof(m_payload));
  return true;
}

bool SaveGameBlock::LoadPayload(const void* source, size_t size) {
  uint32_t version = 0;
  if (source != nullptr && size >= sizeof(m_payload)) std::memcpy(&version, source, sizeof(version));
  if (version < 1 || version > SavePayload::kMaxVersion) {
    ResetPayload();
    return false;
  }
  std::memcpy(&m_payload, source, sizeof(m_payload));
  return true;
}

Snapshot* SaveGameBlock::Working(int32_t n) {
  if (n == 0) return &m_payload.records[SavePayload::kStoredCount - 1];
  if (n < 1 || n > kWorkingCount) return nullptr;
  return &m_working[n - 1];
}

Snapshot* SaveGameBlock::Stored(int32_t k) {
  if (k < 0 || k >= SavePayload::kStoredCount) return nullptr;
  return &m_payload.records[k];
}

bool SaveGameBlock::TestGlobalFlag(uint32_t flag) const {
  uint32_t byte;
  uint8_t mask;
  return FlagBit(flag, &byte, &mask) && (m_payload.globalFlags[byte] & mask) != 0;
}

bool SaveGameBlock::SetGlobalFlag(uint32_t flag) {
  uint32_t byte;
  uint8_t mask;
  if (!FlagBit(flag, &byte, &mask)) return false;
  m_payload.globalFlags[byte] |= mask;
  return true;
}

bool SaveGameBlock::SaveSnapshot(int32_t n, int32_t k) {
  Snapshot* from = Working(n);
  Snapshot* to = Stored(k);
  if (from == nullptr || to == nullptr) return false;
  if (k != 0) {
    for (int32_t i = 1; i < SavePayload::kStoredCount; ++i) m_payload.records[i].bLastPlayed = 0;
  }
  to->CopyFrom(*from);
  to->bLastPlayed = 1;
  return true;
}

bool SaveGameBlock::LoadSnapshot(int32_t n, int32_t k) {
  Snapshot* to = Working(n);
  Snapshot* from = Stored(k);
  if (from == nullptr || to == nullptr) return false;
  to->CopyFrom(*from);
  return true;
}

bool SaveGameBlock::CopySnapshot(int32_t from, int32_t to) {
  Snapshot* source = Working(from);
  Snapshot* target = Working(to);
  if (source == nullptr || target == nullptr) return false;
  target->CopyFrom(*source);
  return true;
}
