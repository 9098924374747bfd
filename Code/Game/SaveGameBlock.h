// The game's save data: the 8196-byte payload the save worker writes to and
// reads from the save file, followed by three working snapshots that scripts
// fill during play. The payload is a file format (little-endian, every byte
// placed); the working records share the snapshot layout so that copies
// between them and the stored records are plain byte moves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One saved game: progress counters, position, level, 1024 story flags and
// the creator's identity. Only the first 356 bytes are named; the rest is
// kept as it was read.
struct Snapshot {
  static constexpr uint32_t kFlagCount = 1024;
  static constexpr size_t kNamedBytes = 356;  // what a copy moves
  static constexpr size_t kLevelWidth = 32;
  static constexpr size_t kIdentityWidth = 64;

  uint8_t bUsed;
  uint8_t health;
  uint8_t healthMax;
  uint8_t wind;
  uint8_t windMax;
  uint8_t windRestored;
  uint16_t collectables;
  uint16_t windPowers;
  uint16_t items;
  uint8_t equippedItem;
  uint8_t continuesMax;
  uint8_t continueBits;
  uint8_t saveSlot;
  uint8_t bLastPlayed;
  uint8_t reserved17;
  uint16_t reserved18;
  int32_t playTime;
  char sCurLevel[kLevelWidth];
  float vaveX;
  float vaveY;
  char sKingLevel[kLevelWidth];
  int32_t kingWaypoint;
  uint8_t flags[kFlagCount / 8];
  char creatorId[kIdentityWidth];
  char creatorName[kIdentityWidth];
  uint8_t reserved356[668];

  // Reset values; bUsed becomes 1. Text fields lose only their first byte.
  void Reset();
  // Reset, then marked unused.
  void Clear();
  // The named fields of another record (the reserved tail stays).
  void CopyFrom(const Snapshot& other);

  // Flags 1..1024; others are not flags (false, nothing changed).
  bool TestFlag(uint32_t flag) const;
  bool SetFlag(uint32_t flag);
  bool ClearFlag(uint32_t flag);

  // Text fields read within their width whatever the record holds, and are
  // written cut so that the terminating NUL fits.
  std::string CurLevel() const;
  std::string KingLevel() const;
  std::string CreatorId() const;
  std::string CreatorName() const;
  void SetCurLevel(const std::string& text);
  void SetKingLevel(const std::string& text);
  void SetCreatorId(const std::string& text);
  void SetCreatorName(const std::string& text);
};
static_assert(sizeof(Snapshot) == 1024);
static_assert(offsetof(Snapshot, playTime) == 20);
static_assert(offsetof(Snapshot, sCurLevel) == 24);
static_assert(offsetof(Snapshot, vaveX) == 56);
static_assert(offsetof(Snapshot, sKingLevel) == 64);
static_assert(offsetof(Snapshot, kingWaypoint) == 96);
static_assert(offsetof(Snapshot, flags) == 100);
static_assert(offsetof(Snapshot, creatorId) == 228);
static_assert(offsetof(Snapshot, creatorName) == 292);
static_assert(offsetof(Snapshot, reserved356) == Snapshot::kNamedBytes);

// The bytes of the save file.
struct SavePayload {
  static constexpr int32_t kStoredCount = 7;
  static constexpr uint32_t kMaxVersion = 4096;

  uint32_t version;
  uint32_t zero;
  uint8_t globalFlags[Snapshot::kFlagCount / 8];
  int32_t versionId;
  uint8_t reserved[888];  // not written by a reset; loaded bytes are kept
  Snapshot records[kStoredCount];
};
static_assert(sizeof(SavePayload) == 8196);
static_assert(offsetof(SavePayload, versionId) == 136);
static_assert(offsetof(SavePayload, records) == 1028);

class SaveGameBlock {
 public:
  static constexpr int32_t kWorkingCount = 3;

  // Published through Get() while it exists; starts reset.
  SaveGameBlock();
  ~SaveGameBlock();
  SaveGameBlock(const SaveGameBlock&) = delete;
  SaveGameBlock& operator=(const SaveGameBlock&) = delete;
  static SaveGameBlock* Get();

  void ResetPayload();
  void ResetWorkingSnapshots();

  static uint32_t GetPayloadSize() { return sizeof(SavePayload); }
  // Copies the payload into a buffer of at least GetPayloadSize() bytes.
  bool StorePayload(void* destination, size_t size) const;
  // Takes a payload of at least GetPayloadSize() bytes whose version is
  // 1..4096; anything else resets the payload and answers false.
  bool LoadPayload(const void* source, size_t size);

  // Working record n: 1..3 are the working records and 0 reaches stored
  // record 6 (the records form one run of ten). Others: null.
  Snapshot* Working(int32_t n);
  // Stored record k (0..6); others: null.
  Snapshot* Stored(int32_t k);

  // Global flags 1..1024 of the payload.
  bool TestGlobalFlag(uint32_t flag) const;
  bool SetGlobalFlag(uint32_t flag);

  int32_t GetVersionId() const { return m_payload.versionId; }
  void SetVersionId(int32_t id) { m_payload.versionId = id; }

  // Working record n into stored record k, marked last played; a save into
  // a slot other than 0 first clears the mark of stored records 1..6.
  bool SaveSnapshot(int32_t n, int32_t k);
  // Stored record k into working record n.
  bool LoadSnapshot(int32_t n, int32_t k);
  // Between working records.
  bool CopySnapshot(int32_t from, int32_t to);

  const SavePayload& Payload() const { return m_payload; }
  uint32_t CameraFlag() const { return m_flag; }

 private:
  uint32_t m_flag = 0;  // read by the sub-game state; nothing sets it
  SavePayload m_payload;
  Snapshot m_working[kWorkingCount];
};
