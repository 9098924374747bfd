// GUI text: measuring, breaking and queueing 16-bit texts in the authored
// font (or the kit font a language names). A text becomes segments (runs of
// one colour that end at a break, a newline or a highlight token) and lines
// of segments, laid out on the stack (80 segments, 40 lines), then aligned
// in a box, cut by a character budget and drawn into the GUI batch. "[[name]]"
// puts an in-text icon into a line; "[[highlight]]" and "[[/highlight]]"
// switch the colour.
//
// FontAuthored blocks are outside data read in place: a font is checked
// (CheckFontAuthored) before its records are read, and its map, glyphs and
// accents, which may lie at any byte, are read as copies (fPtr32::Load).
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "core/runtime/fPtr32.h"

class GuiBatch;
class fResRecordReader;
struct GuiFontTable;
struct fFont;
struct fTextureResource;

// One glyph: texture rectangle (region convention), metrics in font units
// relative to the baseline, kerning bits and an accent index.
struct FontAuthoredGlyph {
  float uMin, vMin, uMax, vMax;
  float advance, top, bottom;
  uint8_t leftKerning, rightKerning, accent, unused;
};
static_assert(sizeof(FontAuthoredGlyph) == 32, "authored glyph");

struct FontAuthoredAccent {
  float uMin, vMin, uMax, vMax;
  float width, height, offset;
  uint8_t below, unused[3];
};
static_assert(sizeof(FontAuthoredAccent) == 32, "authored accent");

// The head of a FontAuthored block; the records it points at follow it.
struct FontAuthoredData {
  fPtr32<fTextureResource> texture;  // the font page
  uint32_t unused[2];
  float kerning;
  fPtr32<const FontAuthoredAccent> accents;
  uint8_t accentCount, unused2;
  uint16_t fallback;  // a map slot, 0xFFFF none
  uint16_t first, last;
  fPtr32<const uint16_t> map;  // glyph index per code first..last, 0xFFFF none
  fPtr32<const FontAuthoredGlyph> glyphs;
};
static_assert(sizeof(FontAuthoredData) == 36, "authored font head");

// True when the head, the map, the glyphs every map entry names and the
// accents lie inside loaded blocks (at any byte) and the page texture word is
// null or a loaded texture; otherwise false and why.
bool CheckFontAuthored(const fResRecordReader& font, const char** why);
// The same for a font block of `bytes` the caller holds (its page texture
// must then be null).
bool CheckFontAuthored(const FontAuthoredData* font, uint64_t bytes, const char** why);
// Copies out the glyph of code c (the fallback slot's when c has none);
// false when there is none.
bool FindAuthoredGlyph(const FontAuthoredData* font, uint16_t c, FontAuthoredGlyph* glyph);

struct GuiScale {
  float x, y;  // y is the line height
};

// One segment from p (see the layout's rules): returns the position after
// it; count counts characters and icons, width is in GUI units. With a kit
// font characters are measured by it; else by the authored font (null:
// nothing has width).
const uint16_t* MeasureGuiTextSegment(const uint16_t* p, const FontAuthoredData* font, const GuiScale& scale,
                                      float available, int32_t* count, float* width, bool* lineEnded,
                                      int32_t* highlight, bool breakAnywhere, fFont* kitFont);

// Queues text into the batch with the fonts of the table.
class GuiRenderer {
 public:
  static constexpr int32_t kMaxSegments = 80, kMaxLines = 40;
  static constexpr int32_t kKitRun = 99;  // characters a kit-font run holds
  GuiRenderer(GuiBatch* batch, GuiFontTable* fonts) : m_batch(batch), m_fonts(fonts) {}

  // Lines drawn. Alignment: horizontal 0 left, 1 centre, 2 right; vertical
  // 0 top, 1 centre less a quarter line, 2 bottom, 3 centre. With start,
  // the text begins there, only lines the box holds are drawn and start
  // becomes the index of the first line not drawn.
  int32_t DrawTextBlock(const uint16_t* text, int32_t font, const Vec4& boxMin, const Vec4& boxMax, uint32_t colour,
                        int32_t hAlign, int32_t vAlign, float wrap, const GuiScale* scale, bool breakAnywhere,
                        uint32_t highlight, uint32_t budget, int32_t* start);

  // One segment: the authored font's glyph (and accent) quads, then its icons.
  void AddGlyphLine(const uint16_t* text, int32_t count, uint32_t colour, float x, float y, float width,
                    const FontAuthoredData* font, const GuiScale& scale);
  // One segment in the kit font: runs of plain characters between icons.
  void AddKitFontLine(const uint16_t* text, int32_t count, uint32_t colour, float x, float y, const GuiScale& scale);
  void AddKitFontRun(const uint16_t* chars, int32_t count, uint32_t colour, float* x, float y, const GuiScale& scale);
  void AddIcon(int32_t icon, uint32_t colour, float* x, float y, const GuiScale& scale);

 private:
  GuiBatch* m_batch;
  GuiFontTable* m_fonts;
};

// An icon's width at line height sy ((width / height) x sy; its width when the height is 0).
float GuiIconWidth(int32_t icon, float sy);
