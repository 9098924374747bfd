// The font drawer: the shape drawer whose four operations give the glyph
// atlas and measure and lay out 8-bit text in the drawer's current font.
#pragma once
#include "core/f3dx/f3dxDrawShape.h"
#include "res/frFont/frFont.h"

class fFontDrawShape : public f3dxDrawShape {
 public:
  using f3dxDrawShape::f3dxDrawShape;

  void SetFont(fFont* font) { m_font = font; }
  fFont* Font() const { return m_font; }

  f3dTexture* GetFontTexture() override;
  int32_t MeasureString(float size, const char* text, fFontGlyphRun* result) override;
  int32_t LayoutStringOriented(float size, float horizontalScale, const char* text, const uint16_t* wide,
                               float* positions, uint32_t* colours, float* texcoords, uint32_t stride,
                               uint16_t* indices, uint32_t baseVertex, const float* axes, const float* origin,
                               uint32_t colour, fFontGlyphRun* run) override;
  int32_t LayoutString(float size, float horizontalScale, const char* text, float* positions, uint32_t* colours,
                       float* texcoords, uint32_t stride, uint16_t* indices, uint32_t baseVertex, const float* origin,
                       uint32_t colour, fFontGlyphRun* run) override;

 private:
  fFont* m_font = nullptr;
};
