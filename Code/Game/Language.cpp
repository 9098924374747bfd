#include "Code/Game/Language.h"

#include <cstring>

#include "Code/Game/OverlayManager.h"
#include "Code/Game/SettingsFile.h"
#include "core/runtime/fPlatformInfo.h"

namespace {

const Region kRegions[] = {
    {400, 0, 3, 0, "Unused"},  {401, 3, 3, 0, "Unused"}, {402, 11, 3, 0, "Unused"},
    {403, 0, 0, 0, "Unused"},  {404, 0, 1, 0, "Unused"}, {405, 6, 1, 0, "Unused"},
    {406, 3, 1, 0, "Unused"},  {407, 11, 1, 0, "Unused"}, {408, 13, 3, 0, "Unused"},
};
const Region kNoRegion = {-1, -1, -1, 0, ""};
Region g_currentRegion = kNoRegion;

struct LanguageIndexRow {
  uint16_t primary;
  int32_t index;
};
const LanguageIndexRow kLanguageIndices[] = {
    {9, 0},   {17, 1},  {7, 2},   {12, 3},  {10, 4},  {22, 5},  {25, 6},  {18, 7},
    {16, 8},  {19, 9},  {11, 10}, {29, 11}, {20, 12}, {6, 13},  {21, 14}, {4, 15},
};
constexpr int32_t kUnknownLanguageIndex = 17;

enum LanguageRow { kEnglish, kFrench, kGerman, kSpanish, kItalian, kDutch, kJapanese, kChinese, kLanguageRows };
const LanguageRecord kLanguages[kLanguageRows] = {
    {0, 1, "English", "English", 0}, {1, 2, "French", "French", 0},     {2, 4, "German", "German", 0},
    {3, 3, "Spanish", "Spanish", 0}, {4, 5, "Italian", "Italian", 0},   {5, 6, "Dutch", "Dutch", 0},
    {6, 0, "Japanese", "Japanese", 0}, {7, 8, "Chinese", "Chinese", 0},
};
const LanguageRecord kDefaultLanguage = {-1, -1, "", "", 0};

constexpr int32_t kMaxActive = 7;
struct LanguageSet {
  int32_t count;
  LanguageRow rows[kMaxActive];
};
const LanguageSet kLanguageSets[] = {
    {1, {kEnglish}},
    {3, {kEnglish, kItalian, kSpanish}},
    {2, {kFrench, kGerman}},
    {5, {kEnglish, kFrench, kItalian, kGerman, kSpanish}},
    {4, {kFrench, kItalian, kGerman, kSpanish}},
    {2, {kItalian, kSpanish}},
    {1, {kFrench}},
    {1, {kGerman}},
    {1, {kItalian}},
    {1, {kSpanish}},
    {3, {kEnglish, kFrench, kSpanish}},
    {6, {kEnglish, kFrench, kItalian, kGerman, kSpanish, kDutch}},
    {1, {kJapanese}},
    {7, {kEnglish, kFrench, kItalian, kGerman, kSpanish, kJapanese, kChinese}},
};

const LanguageRecord* g_active[kMaxActive] = {};
int32_t g_activeCount = 0;
int32_t g_current = -1;
OverlayExistsFunction g_overlayExists = nullptr;

bool OverlayFound(const fString& name) {
  return g_overlayExists ? g_overlayExists(name) : OverlayManager::OverlayExists(name);
}

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void SelectRegion(int32_t id) {
  for (const Region& r : kRegions) {
    if (r.id == id) {
      g_currentRegion = r;
      return;
    }
  }
}

const Region& GetCurrentRegion() { return g_currentRegion; }

int32_t LanguageIndexFromLangId(uint16_t langId) {
  uint16_t primary = langId & 0x3FF;
  for (const LanguageIndexRow& row : kLanguageIndices)
    if (row.primary == primary) return row.index;
  return kUnknownLanguageIndex;
}

int32_t GetSystemLanguageIndex() { return LanguageIndexFromLangId(uint16_t(PlatformInfoGetLanguage())); }

void SetupLanguageTable() {
  int32_t set = g_currentRegion.languageSet;
  if (set < 0 || set >= int32_t(sizeof kLanguageSets / sizeof kLanguageSets[0])) return;
  g_activeCount = kLanguageSets[set].count;
  for (int32_t i = 0; i < g_activeCount; ++i) g_active[i] = &kLanguages[kLanguageSets[set].rows[i]];
}

void SelectLanguageByKey(int32_t key) {
  for (int32_t i = g_activeCount - 1; i >= 0; --i) {
    if (g_active[i]->key == key) {
      g_current = i;
      return;
    }
  }
}

void SelectLanguageByName(const fString& name) {
  for (int32_t i = 0; i < g_activeCount; ++i) {
    if (name.CompareNoCaseCString(g_active[i]->name) == 0) {
      g_current = i;
      return;
    }
  }
}

void SelectLanguage() {
  g_current = -1;
  switch (GetSystemLanguageIndex()) {
    case 0: SelectLanguageByKey(1); break;
    case 1: SelectLanguageByKey(0); break;
    case 2: SelectLanguageByKey(4); break;
    case 3: SelectLanguageByKey(2); break;
    case 4: SelectLanguageByKey(3); break;
    case 5: SelectLanguageByKey(7); break;  // no record has it
    case 8: SelectLanguageByKey(5); break;
    case 9: SelectLanguageByKey(6); break;
    case 15:
    case 16: SelectLanguageByKey(8); break;
    default: SelectLanguageByKey(1); break;
  }
  fString name = ReadLanguageFile();
  if (!name.IsEmpty()) SelectLanguageByName(name);
  if (g_current == -1) g_current = 0;
}

const LanguageRecord& GetCurrentLanguage() {
  return g_current >= 0 && g_current < g_activeCount ? *g_active[g_current] : kDefaultLanguage;
}

int32_t GetCurrentLanguageIndex() { return g_current; }

int32_t GetActiveLanguageCount() { return g_activeCount; }

bool GetLanguageSubtitleDefault() {
  for (int32_t i = 0; i < g_activeCount; ++i)
    if (g_active[i]->key == 1) return g_active[i]->subtitles != 0;
  return false;
}

fString ReadLanguageFile() {
  SettingsTextReader reader(fString("language.txt"));
  if (!reader.IsGood()) return fString();
  char text[256] = {};
  uint32_t n = 0;
  uint8_t c = 0;
  while (n < 255 && reader.ReadByte(&c)) text[n++] = char(c);
  while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' ||
                   text[n - 1] == 0))
    --n;
  uint32_t run = 0;
  while (run < n && IsLetterOrDigit(text[run])) ++run;
  return fString(text, run);
}

fString LocaliseOverlayName(const fString& name) {
  const LanguageRecord& language = GetCurrentLanguage();
  static const char kEnglishSuffix[] = "_English";
  constexpr uint32_t kSuffixLength = sizeof kEnglishSuffix - 1;
  fString base = name;
  if (name.Length() >= kSuffixLength &&
      name.CompareNoCasePart(name.Length() - kSuffixLength, kSuffixLength, kEnglishSuffix) == 0)
    base = name.SubstringCopy(0, name.Length() - kSuffixLength);
  fString candidate = base + "_" + language.name;
  if (OverlayFound(candidate)) return candidate;
  fString stripped;
  if (OverlayManager::StripPlatformSuffix(stripped, name)) {
    candidate = stripped + "_" + language.name;
    if (OverlayFound(candidate)) return candidate;
  }
  candidate = CStringConcatString("_", fString(language.suffix));
  if (OverlayFound(candidate)) return candidate;
  return name;
}

void ResetRegionAndLanguage() {
  g_currentRegion = kNoRegion;
  g_activeCount = 0;
  g_current = -1;
}

void SetOverlayExistsForTesting(OverlayExistsFunction exists) { g_overlayExists = exists; }
