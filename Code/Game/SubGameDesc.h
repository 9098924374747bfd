// The description a sub-game is made from: a record compiled into the game
// (scripts, flags, values and a rule list that picks a variant text) and the
// launcher object around it, whose last operation is the factory of the Lua
// sub-game. The record is not file data, so its texts are native pointers.
#pragma once
#include <cstdint>

class SubGame;

// One rule; a list ends with an entry whose test is 0, whose value is the
// answer when no rule matches.
struct SubGameRule {
  const char* value;
  uint8_t test;    // 0 end, 1 range, 2 non-zero, 3 equal
  uint8_t source;  // 0 the value 0, 1 the value 1, 2 state word 1 non-zero, 3 state word 2's low byte
  uint8_t low;
  uint8_t high;
};

struct SubGameDescRecord {
  const SubGameRule* rules;
  const char* firstScript;
  const char* secondScript;
  uint32_t flags;
  int32_t firstValue;
  int32_t secondValue;
  uint8_t bytes[3];
  uint8_t fourthByte;
  uint8_t perPlayerMask;  // which per-player bytes are valid
  int8_t perPlayer[8];
  int32_t controllerType;
};

class SubGameDesc {
 public:
  static constexpr uint32_t kFlagLaunchOption = 1u << 6;
  static constexpr uint32_t kFlag25 = 1u << 25;

  explicit SubGameDesc(const SubGameDescRecord* record);
  virtual ~SubGameDesc() = default;

  // Fills the game's one record and makes a launcher for it; null when the
  // allocation fails.
  static SubGameDesc* Make();
  // The game's record as Make last filled it.
  static const SubGameDescRecord& GameRecord();

  // The variant text the rules choose (the overlay the state loads); null without a record.
  virtual const char* SelectVariant();
  virtual bool UsesFlag6();
  virtual int32_t FirstValue();
  virtual int32_t SecondValue();
  virtual int32_t StateValue() { return m_stateValue; }
  virtual int32_t GetControllerType();
  // Allocates a Lua sub-game for this description; null on failure.
  virtual SubGame* CreateSubGame();

  // The rules' answer for the state's three words: null for an unknown
  // source or test.
  static const char* EvaluateRules(const SubGameDescRecord* record, const uint32_t state[3]);
  void Assign(const SubGameDesc& other);
  SubGame* CreateSubGameWithStatus(uint8_t status);

  const SubGameDescRecord* Record() const { return m_record; }
  const float* StartPosition() const { return m_startPosition; }
  const float* BasisRow(int32_t row) const { return m_basis[row]; }
  // The world frame a sub-game made from this description starts in.
  void SetWorldFrame(const float start[3], const float basis[3][3]);
  bool AdvancesWorld() const { return m_advanceWorld; }
  void SetAdvancesWorld(bool on) { m_advanceWorld = on; }
  int8_t PerPlayerByte(int32_t player) const { return m_perPlayer[player]; }

 private:
  const SubGameDescRecord* m_record;
  uint32_t m_one = 1;
  float m_startPosition[3] = {0, 0, 0};
  float m_basis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int32_t m_stateValue = 0;
  int8_t m_perPlayer[8] = {};
  bool m_advanceWorld = true;
};
