// The drawing object behind the script class LuaMinigameGUI: mini-game
// panels and texts in colours chosen by index (0..7 the script's own, 8..28
// a fixed standard palette), each call's alpha replacing the colour's. It
// keeps no drawing state: every call forwards to the game GUI.
#pragma once
#include <cstdint>

#include "Code/Game/GuiText.h"
#include "core/runtime/fMaths.h"

struct TextureRegion;
class TextArgument;

class MinigameGUI {
 public:
  static constexpr int32_t kCustomColours = 8, kColourCount = 29;
  MinigameGUI();
  ~MinigameGUI();

  // The indexed colour with alpha x 255 (truncated) on top; an index outside
  // 0..28 gives white.
  uint32_t Colour(int32_t index, float alpha) const;
  void SetCustomColour(int32_t index, uint32_t colour);
  void SetBorder(const Vec4& border, uint32_t value) { m_border = border, m_borderValue = value; }
  const Vec4& Border() const { return m_border; }

  void DrawTexturedQuad(const Vec4& min, const Vec4& max, const TextureRegion* region, int32_t colour, float alpha);
  void DrawSolidQuad(const Vec4& min, const Vec4& max, int32_t colour, float alpha);
  void DrawQuadCorners(const Vec4 corners[4], const TextureRegion* region, int32_t colour, float alpha);
  // Looks the key up and draws it: font entry 0 when large is not 0, else 1;
  // the align codes are the scripts' (see GameGUI::DrawerHAlign).
  void DrawText(const char* key, int32_t large, int32_t colour, const Vec4& boxMin, const Vec4& boxMax, int32_t hAlign,
                int32_t vAlign, float wrap, float alpha, const GuiScale* scale, TextArgument* argument, uint32_t budget,
                int32_t* start);

 private:
  uint32_t m_custom[kCustomColours];
  Vec4 m_border{};
  uint32_t m_borderValue = 0;
};
