// The game's description record, the launcher's answers and the rule list.
#include "Code/Game/SubGameDesc.h"

#include <new>

#include "Code/Game/LuaSubgame.h"

namespace {

const SubGameRule kGameRules[] = {{"Production\\Quillmoor", 0, 0, 0, 0}};

SubGameDescRecord g_record;

}  // namespace

SubGameDesc::SubGameDesc(const SubGameDescRecord* record) : m_record(record) {
  if (!record) return;
  for (int32_t p = 0; p < 8; ++p) m_perPlayer[p] = (record->perPlayerMask & (1u << p)) ? record->perPlayer[p] : 0;
}

SubGameDesc* SubGameDesc::Make() {
  g_record = SubGameDescRecord{};
  g_record.rules = kGameRules;
  g_record.firstScript = "#lua/Production/_quillmoorModule";
  g_record.secondScript = "";
  g_record.flags = 0x3240040;
  g_record.firstValue = 100;
  g_record.secondValue = 3000;
  g_record.fourthByte = 255;
  g_record.controllerType = 11;
  return new (std::nothrow) SubGameDesc(&g_record);
}

const SubGameDescRecord& SubGameDesc::GameRecord() { return g_record; }

const char* SubGameDesc::SelectVariant() {
  if (!m_record) return nullptr;
  const uint32_t state[3] = {1, 0, uint32_t(StateValue())};
  return EvaluateRules(m_record, state);
}

bool SubGameDesc::UsesFlag6() { return m_record && (m_record->flags & kFlagLaunchOption); }
int32_t SubGameDesc::FirstValue() { return m_record ? m_record->firstValue : 50; }
int32_t SubGameDesc::SecondValue() { return m_record ? m_record->secondValue : 100; }
int32_t SubGameDesc::GetControllerType() { return m_record ? m_record->controllerType : 0; }

SubGame* SubGameDesc::CreateSubGame() { return new (std::nothrow) LuaSubgame(this); }

const char* SubGameDesc::EvaluateRules(const SubGameDescRecord* record, const uint32_t state[3]) {
  if (!record || !record->rules) return nullptr;
  const SubGameRule* rule = record->rules;
  for (; rule->test != 0; ++rule) {
    uint8_t v;
    switch (rule->source) {
      case 0: v = 0; break;
      case 1: v = 1; break;
      case 2: v = (state[1] & 0xFF) != 0 ? 1 : 0; break;
      case 3: v = uint8_t(state[2]); break;
      default: return nullptr;
    }
    bool match;
    switch (rule->test) {
      case 1: match = rule->low <= v && v <= rule->high; break;
      case 2: match = v > 0; break;
      case 3: match = v == rule->low; break;
      default: return nullptr;
    }
    if (match) return rule->value;
  }
  return rule->value;
}

void SubGameDesc::Assign(const SubGameDesc& other) {
  if (&other == this) return;
  m_record = other.m_record;
  m_one = other.m_one;
  for (int32_t i = 0; i < 3; ++i) {
    m_startPosition[i] = other.m_startPosition[i];
    for (int32_t j = 0; j < 3; ++j) m_basis[i][j] = other.m_basis[i][j];
  }
  m_stateValue = other.m_stateValue;
  for (int32_t p = 0; p < 8; ++p) m_perPlayer[p] = other.m_perPlayer[p];
  m_advanceWorld = other.m_advanceWorld;
}

SubGame* SubGameDesc::CreateSubGameWithStatus(uint8_t status) {
  SubGame* subGame = CreateSubGame();
  if (subGame) subGame->SetStatus(status);
  return subGame;
}

void SubGameDesc::SetWorldFrame(const float start[3], const float basis[3][3]) {
  for (int32_t i = 0; i < 3; ++i) {
    m_startPosition[i] = start[i];
    for (int32_t j = 0; j < 3; ++j) m_basis[i][j] = basis[i][j];
  }
}
