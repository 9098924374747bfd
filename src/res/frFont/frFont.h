// The "Font" resource type (VRAX, version 2, "fct"), the glyph cache and text
// layout. A font's data block holds pre-rasterised glyphs as run-length
// coverage rows, their metrics and the character-to-glyph maps; at load its
// offsets become address words in place. One module-wide atlas texture holds
// the glyphs of every loaded font: in packed mode (the game's) every glyph is
// packed, tallest first, whenever a font loads or unloads; otherwise glyphs
// are cached on demand into a square quadtree with least-recently-used
// eviction. Measuring and layout turn strings into six vertices per glyph.
#pragma once
#include <cstdint>

#include "core/runtime/fPtr32.h"

class f3dDevice;
class f3dTexture;
class f3dxContext;
class fResType;
struct fFontAtlasCell;
struct fFontData;
struct fFontGlyphRun;

// The resource's record in the overlay's data: 32 bytes.
struct fFont {
  float scale;
  float upper;  // extents: multiplied by the scale at load
  float lower;
  uint32_t unused[3];
  fPtr32<fFontData> data;  // the loaded block, or null
  uint32_t dataSize;       // the block's byte size in the file

  // Measuring and layout: -2 without a font, -3 without font data, -1
  // (measure) or -4 (layout) without a string. Positions, colours and
  // texture coordinates advance by `stride` bytes a vertex; colours and
  // indices may be null. The oriented layout reads two axes (6 floats) and a
  // 3D origin; the others a 2D origin.
  static int32_t MeasureString(fFont* font, float size, const uint16_t* text, fFontGlyphRun* result);
  static int32_t MeasureString8(fFont* font, float size, const char* text, fFontGlyphRun* result);
  static int32_t LayoutString(fFont* font, float size, float horizontalScale, const uint16_t* text, float* positions,
                              uint32_t* colours, float* texcoords, uint32_t stride, uint16_t* indices,
                              uint32_t baseVertex, const float* origin, uint32_t colour, fFontGlyphRun* run);
  static int32_t LayoutString8(fFont* font, float size, float horizontalScale, const char* text, float* positions,
                               uint32_t* colours, float* texcoords, uint32_t stride, uint16_t* indices,
                               uint32_t baseVertex, const float* origin, uint32_t colour, fFontGlyphRun* run);
  static int32_t LayoutStringOriented(fFont* font, float size, float horizontalScale, const char* text,
                                      const uint16_t* wide, float* positions, uint32_t* colours, float* texcoords,
                                      uint32_t stride, uint16_t* indices, uint32_t baseVertex, const float* axes,
                                      const float* origin, uint32_t colour, fFontGlyphRun* run);
};
static_assert(sizeof(fFont) == 32, "font record");

// One glyph record of the data block: 48 bytes.
struct fFontGlyph {
  fPtr32<const uint8_t> runs;   // run time: the glyph's run-length rows
  uint8_t firstRow;             // empty rows above the first coded row
  uint8_t rowCount;             // coded rows
  uint16_t dataSize;            // bytes of run-length data
  uint8_t width, height;        // texels
  uint16_t extent;              // run time: max(width, height)
  float metric;                 // atlas units after load, not read by layout
  float advance;                // atlas units after load
  float s0, t0, s1, t1;         // run time: the box in the atlas
  float offsetX, offsetY;       // atlas units after load
  fPtr32<fFontAtlasCell> cell;  // run time: null when not cached
};
static_assert(sizeof(fFontGlyph) == 48, "glyph record");

// The head of the data block: 556 bytes, then G glyph records, every glyph's
// run-length data, the direct map (D x 4 u16) and the extended map (E x
// {u16 code, 4 x u16}). Maps may be unaligned: they follow the run data.
struct fFontData {
  static constexpr uint32_t kLookupCacheSize = 128;
  uint32_t glyphCount;
  uint32_t directCount;
  uint32_t extendedCount;
  uint32_t cachedCount;  // run time: filled lookup-cache slots
  fPtr32<fFontGlyph> glyphs;
  fPtr32<const uint8_t> directMap;
  fPtr32<const uint8_t> extendedMap;
  fPtr32<const uint8_t> lookupCache[kLookupCacheSize];  // extended records, in the order added
  uint8_t unused[12];
  fPtr32<fFont> owner;
};
static_assert(sizeof(fFontData) == 556, "font data head");

// A measured string: valid until the next measure or layout, whose glyph
// list lives in the module's shared buffer.
struct fFontGlyphRun {
  uint32_t glyphCount;
  uint32_t vertexCount;  // 6 per glyph, also the index count
  float width;
  uint32_t zero;
  fFontGlyph** glyphs;
  uint32_t allCached;  // every glyph has a cell (always in packed mode)
  uint32_t glyphCount2;
};

// Atlas cell (kit heap): a node of the packing tree of one page.
struct fFontAtlasCell {
  fFontAtlasCell** slot;  // the pointer that holds this cell
  fFontAtlasCell* children[4];
  fFontAtlasCell* prev;  // recently-used list, head most recent
  fFontAtlasCell* next;
  uint16_t x, y, width, height;
  uint8_t linked;
  uint8_t page;
  fFontGlyph* glyph;
};

// Module and type. Flags: bit 0 packed mode; bit 1 (without bit 0) glyphs
// drawn on the GPU; bit 2 four pages outside packed mode (and, with an
// effect context, the two GPU effects). Edge A is the packed atlas edge,
// B the other modes' base edge.
bool RegisterFontType(f3dDevice* device, f3dxContext* context, int32_t edgeA, int32_t edgeB, int32_t flags);
void UnregisterFontType();
fResType* FontType();
bool FontModuleInit(f3dDevice* device, f3dxContext* context, int32_t edgeA, int32_t edgeB, int32_t flags);
void FontModuleShutdown();

// Fonts enter and leave the glyph cache with their data blocks.
void AddFont(fFontData* data, fFont* record);
void RemoveFont(fFontData* data);
void RebuildGlyphCache();
// Empties the cache (in packed mode only when forced).
void ResetGlyphCache(bool forced);
// Places every glyph of the run that has no cell; true when all have one.
bool CacheGlyphs(fFontGlyphRun* run);
// Checks a block of `size` bytes as read from a file and makes its offsets
// address words; false with a report when a count, an offset, a glyph's box
// or a run does not fit.
bool FixUpFontData(fFontData* data, uint32_t size, const char* name);

// The atlas (the kit fonts' shared glyph texture), rebuilt first when its
// device object went; borrowed, null before the module starts.
f3dTexture* GetDefaultFont();
f3dTexture* FontAtlas();
uint32_t FontAtlasEdge();
bool FontPackedMode();
// Glyphs that found no cell since the module started (never drawn).
uint32_t FontUnplacedGlyphs();
// Character lookups made since the module started, and those found in a
// font's extended-lookup cache.
uint32_t FontLookupCount();
uint32_t FontLookupCacheHits();

// The glyph of a character in a style column (0-3), or null.
fFontGlyph* FontFindGlyph(fFontData* data, uint32_t code, uint32_t column);
