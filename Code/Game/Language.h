// The build's region and the game's language: a compiled-in region table
// whose selected row names the language set, the mapping from the system's
// user-interface language to the game's language index, and the one
// language chosen at start-up (system language, overridden by language.txt).
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

struct Region {
  int32_t id;
  int32_t languageSet;
  int32_t mode;  // 0..3
  int32_t reserved;
  const char* name;

  // True for modes 0 and 3.
  static bool UsesFullLanguageList(const Region& region) { return region.mode == 0 || region.mode == 3; }
};

// Copies the row with that id into the current region; an unknown id changes nothing.
void SelectRegion(int32_t id);
const Region& GetCurrentRegion();
// The game's language index of a Windows language identifier, by its primary
// language (low 10 bits); 17 for any language the game does not know.
int32_t LanguageIndexFromLangId(uint16_t langId);
// The index of the user-interface language of the platform information.
int32_t GetSystemLanguageIndex();

struct LanguageRecord {
  int32_t id;
  int32_t key;  // the number used when choosing by the system language
  const char* name;
  const char* suffix;  // of the language overlays
  uint8_t subtitles;   // default of "DisplayMovieSubtitles"
};

// Fills the active list from the current region's language set; an unknown
// set leaves it as it was.
void SetupLanguageTable();
void SelectLanguage();
void SelectLanguageByKey(int32_t key);
void SelectLanguageByName(const fString& name);
// The default record (id -1) while the index is outside the active list.
const LanguageRecord& GetCurrentLanguage();
int32_t GetCurrentLanguageIndex();
int32_t GetActiveLanguageCount();
bool GetLanguageSubtitleDefault();
// The leading letters and digits of language.txt, after trailing blanks,
// line ends and zero bytes are cut; empty without the file.
fString ReadLanguageFile();
// The language overlay to pair with an overlay of that name.
fString LocaliseOverlayName(const fString& name);

// Tests only: back to the state before start-up (no region, empty list, no choice).
void ResetRegionAndLanguage();
// Tests only: answers whether an overlay exists in place of the overlay
// manager (null restores it).
using OverlayExistsFunction = bool (*)(const fString& name);
void SetOverlayExistsForTesting(OverlayExistsFunction exists);
