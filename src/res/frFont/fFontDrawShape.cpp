// The font drawer's operations forward to the font module with its font.
#include "res/frFont/fFontDrawShape.h"

f3dTexture* fFontDrawShape::GetFontTexture() { return GetDefaultFont(); }

int32_t fFontDrawShape::MeasureString(float size, const char* text, fFontGlyphRun* result) {
  return fFont::MeasureString8(m_font, size, text, result);
}

int32_t fFontDrawShape::LayoutStringOriented(float size, float horizontalScale, const char* text, const uint16_t* wide,
                                             float* positions, uint32_t* colours, float* texcoords, uint32_t stride,
                                             uint16_t* indices, uint32_t baseVertex, const float* axes,
                                             const float* origin, uint32_t colour, fFontGlyphRun* run) {
  return fFont::LayoutStringOriented(m_font, size, horizontalScale, text, wide, positions, colours, texcoords, stride,
                                     indices, baseVertex, axes, origin, colour, run);
}

int32_t fFontDrawShape::LayoutString(float size, float horizontalScale, const char* text, float* positions,
                                     uint32_t* colours, float* texcoords, uint32_t stride, uint16_t* indices,
                                     uint32_t baseVertex, const float* origin, uint32_t colour, fFontGlyphRun* run) {
  return fFont::LayoutString8(m_font, size, horizontalScale, text, positions, colours, texcoords, stride, indices,
                              baseVertex, origin, colour, run);
}
