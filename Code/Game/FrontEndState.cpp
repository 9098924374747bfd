#include "Code/Game/FrontEndState.h"

#include <cstdio>
#include <new>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GuiAtlas.h"
#include "Code/Game/Legacy/AppState.h"
#include "Code/Game/RenderSettings.h"
#include "Code/Game/SaveSystem.h"
#include "Code/Game/TextLookup.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fWString.h"

namespace {

bool g_frontEndSetUp = false;

// A text of the game's table as a narrow string; empty, with a report, when
// the text is missing or its characters reach past its data.
fString SaveNameText(const char* key) {
  fWString wide;
  if (ReadTextSymbol(key, wide)) return fString(wide);
  char message[128];
  std::snprintf(message, sizeof message, "The text %s is missing: the game cannot save", key);
  // The game runs on without saves: the log, not a box.
  ReportMessage(kReportPlain, nullptr, message, "Game", 0, __FILE__, __LINE__, "SetupFrontEnd");
  return fString();
}

}  // namespace

void SetupFrontEnd() {
  if (g_frontEndSetUp && GetGameGUI() != nullptr) delete GetGameGUI();
  g_frontEndSetUp = false;
  if (GraphicsQuality* quality = GetGraphicsQuality()) quality->Apply(false, true);
  if (GetGameGUI() == nullptr) {
    BuildGuiAtlasTable();
    new (std::nothrow) GameGUI();
  }
  g_frontEndSetUp = true;
  SetSaveNames(SaveNameText("GameName"), SaveNameText("FolderName"), SaveNameText("FileName"));
  if (SaveSystem* saves = SaveSystem::Get()) saves->ScanSaves();
  if (AppState* app = AppState::Get()) app->SetFrontEndLoaded(true);
}

FrontEndState::FrontEndState() : m_fade(new (std::nothrow) FadeRequest()) { SetupFrontEnd(); }

FrontEndState::~FrontEndState() { delete m_fade; }

void FrontEndState::Advance(float) {
  SaveSystem* saves = SaveSystem::Get();
  if (saves != nullptr && saves->IsBusy()) return;
  // The worker takes jobs only once its thread runs: a scan it refused is
  // asked again for a while, since a save not found would be overwritten.
  if (saves != nullptr && !saves->ScanQueued() && !saves->LoadStarted() && !SaveFolderName().IsEmpty() &&
      m_words[0] < kScanTries) {
    if (!saves->ScanSaves() && ++m_words[0] == kScanTries)
      ReportMessage(kReportPlain, nullptr, "The save worker took no scan: the game runs without its save", "Game", 0,
                    __FILE__, __LINE__, __func__);
    return;
  }
  if (saves != nullptr && !saves->LoadStarted()) {
    saves->StartLoad();
    return;
  }
  if (AppState* app = AppState::Get()) app->AdvanceToNext();
}

LegacyGameMode* CreateFrontEndStateMode() { return new (std::nothrow) FrontEndState; }
