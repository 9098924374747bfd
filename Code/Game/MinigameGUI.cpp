// The minigame GUI (see the header).
#include "Code/Game/MinigameGUI.h"

#include "Code/Game/GameGUI.h"
#include "Code/Game/TextLookup.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fWString.h"

namespace {

// Indices 8..28; only the RGB part ever shows.
constexpr uint32_t kPalette[MinigameGUI::kColourCount - MinigameGUI::kCustomColours] = {
    0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FFFF,
    0xFFFF00FF, 0xFFFAD604, 0xFFFF8000, 0xFFFF0080, 0xFFFFC000, 0xFFC0C0C0, 0xFFFF80FF,
    0xFF15747A, 0xFFF05A59, 0xFF6EE160, 0xFFFEE878, 0x80FFFFFF, 0x80000000, 0xFFAACFD5};

}  // namespace

MinigameGUI::MinigameGUI() {
  for (uint32_t& c : m_custom) c = 0xFFFFFFFFu;
}

// Holds no resources: the colours are its own members.
MinigameGUI::~MinigameGUI() = default;

uint32_t MinigameGUI::Colour(int32_t index, float alpha) const {
  uint32_t rgb = 0xFFFFFF;
  if (index >= 0 && index < kCustomColours)
    rgb = m_custom[index];
  else if (index >= kCustomColours && index < kColourCount)
    rgb = kPalette[index - kCustomColours];
  return f3dColour::FromRGBAndAlpha(rgb, alpha).argb;
}

void MinigameGUI::SetCustomColour(int32_t index, uint32_t colour) {
  if (index >= 0 && index < kCustomColours) m_custom[index] = colour;
}

void MinigameGUI::DrawTexturedQuad(const Vec4& min, const Vec4& max, const TextureRegion* region, int32_t colour,
                                   float alpha) {
  if (GameGUI* gui = GetGameGUI()) gui->DrawQuadAlpha(min, max, Colour(colour, alpha), region);
}

void MinigameGUI::DrawSolidQuad(const Vec4& min, const Vec4& max, int32_t colour, float alpha) {
  if (GameGUI* gui = GetGameGUI()) gui->DrawQuadAlpha(min, max, Colour(colour, alpha), nullptr);
}

void MinigameGUI::DrawQuadCorners(const Vec4 corners[4], const TextureRegion* region, int32_t colour, float alpha) {
  const uint32_t c = Colour(colour, alpha);
  if (GameGUI* gui = GetGameGUI()) gui->DrawQuadCorners(corners, region, &c, 1);
}

void MinigameGUI::DrawText(const char* key, int32_t large, int32_t colour, const Vec4& boxMin, const Vec4& boxMax,
                           int32_t hAlign, int32_t vAlign, float wrap, float alpha, const GuiScale* scale,
                           TextArgument* argument, uint32_t budget, int32_t* start) {
  GameGUI* gui = GetGameGUI();
  if (!gui || !gui->Renderer()) return;
  fWString text;
  LookupGuiText(text, key, argument);
  // Through the GUI's text call, which keeps a looked-up text to its buffer.
  gui->DrawText(reinterpret_cast<const uint16_t*>(text.CStr()), large ? 0 : 1, boxMin, boxMax, Colour(colour, alpha),
                GameGUI::DrawerHAlign(hAlign), GameGUI::DrawerVAlign(vAlign), wrap, scale, false,
                GameGUI::kHighlightColour, budget, start);
}
