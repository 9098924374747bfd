// The game's one GUI renderer. Drawing calls only queue quads (and text runs)
// into one fixed-size batch; the batch becomes triangles drawn with the GUI
// effect when the frame's final node flushes it, or earlier when it fills.
// The flush groups items by texture, but only where bounding boxes prove
// that nothing queued in between covers a moved item.
//
// GUI space: y grows upwards; a rectangle is its minimum and maximum corner.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Code/Game/GuiText.h"
#include "Code/Game/TextureRegion.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dTexture;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
struct fFont;
struct FontAuthoredData;
class fResSymbolSource;
class TextArgument;
struct SoundEffectDesc;

// The layout the GUI effect reads: position, colour, texture coordinates.
struct GuiVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(GuiVertex) == 24, "GUI vertex");

// Lower-left and upper-right corners and their coordinates (v kept as 1 - v).
struct GuiGlyphQuad {
  float x0, y0, x1, y1;
  float uLeft, vBottom, uRight, vTop;
};

struct GuiItem {
  static constexpr int32_t kDrawn = 0, kQuad = 1, kText = 6;
  float minX, minY, maxX, maxY;
  int32_t kind;
  f3dTexture* texture;
  // kind 1
  float uMin, vMin, uMax, vMax;
  uint32_t colours[4];  // top-left, top-right, bottom-left, bottom-right
  uint32_t firstCorner;
  // kind 6: glyph quads of the authored font, or vertices of the kit font
  uint32_t colour;
  uint32_t first, count;
  bool kitRun;
};

// Stages vertices and indices and draws them with the GUI effect.
class GuiDrawContext {
 public:
  static constexpr uint32_t kVertexStage = 4096, kIndexStage = 8192;
  // Loads the effect from the file; without it staged work reaches the
  // device's rings but nothing is drawn.
  GuiDrawContext(f3dDevice* device, f3dxContext* context, const char* effectPath);
  virtual ~GuiDrawContext();
  GuiDrawContext(const GuiDrawContext&) = delete;
  GuiDrawContext& operator=(const GuiDrawContext&) = delete;

  bool HasEffect() const { return m_effect != nullptr; }
  // Holds a counted reference until the group is drawn.
  void SetTexture(f3dTexture* texture);
  void SetMatrices(const Matrix44& view, const Matrix44& projection);
  bool Fits(uint32_t vertices, uint32_t indices) const {
    return m_vertexCount + vertices <= kVertexStage && m_indexCount + indices <= kIndexStage;
  }
  uint32_t VertexCount() const { return m_vertexCount; }
  GuiVertex* StageVertices(uint32_t n);  // null when they do not fit
  uint16_t* StageIndices(uint32_t n);
  // Copies the stages to the device and draws them; the counts start over.
  virtual void Draw();

 protected:
  f3dDevice* m_device;
  f3dxContext* m_context;
  f3dxEffect* m_effect = nullptr;
  f3dxEffectParameter* m_baseTexture = nullptr;
  f3dxEffectParameter* m_worldView = nullptr;
  f3dxEffectParameter* m_projection = nullptr;
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dTexture* m_texture = nullptr;
  Matrix44 m_view{}, m_proj{};
  uint32_t m_vertexCount = 0, m_indexCount = 0;
  GuiVertex m_vertices[kVertexStage];
  uint16_t m_indices[kIndexStage];
};

class GuiBatch {
 public:
  static constexpr uint32_t kItems = 256, kCorners = 4096, kGlyphQuads = 1024, kKitVertices = 6144;
  static constexpr uint32_t kBlockers = 16;
  GuiBatch(GuiDrawContext* draw, f3dTexture* defaultTexture);
  ~GuiBatch();
  GuiBatch(const GuiBatch&) = delete;
  GuiBatch& operator=(const GuiBatch&) = delete;

  void SetMatrices(const Matrix44& view, const Matrix44& world, const Matrix44& projection);
  // The quad p0..p3 in vertex order (top-left, top-right, bottom-left,
  // bottom-right for a rectangle); dropped when a coordinate is not a number.
  void QueueQuad(const Vec4 corners[4], f3dTexture* texture, float uMin, float vMin, float uMax, float vMax,
                 const uint32_t colours[4]);
  // A text run of kit-font vertices (triangle list); false when it does not fit the pool.
  bool QueueKitRun(const GuiVertex* vertices, uint32_t count, f3dTexture* texture, uint32_t colour);
  // A text run of authored-font glyph quads; false when it does not fit the pool.
  bool QueueGlyphRun(const GuiGlyphQuad* quads, uint32_t count, f3dTexture* texture, uint32_t colour);
  void Flush();
  uint32_t ItemCount() const { return m_itemCount; }
  f3dTexture* DefaultTexture() const { return m_defaultTexture; }
  fFont* overrideFont = nullptr;

 private:
  GuiItem* TakeItem(uint32_t corners);
  void DrawGroup(const uint32_t* members, uint32_t count, f3dTexture* texture);
  void Expand(GuiItem& item);

  GuiDrawContext* m_draw;
  f3dTexture* m_defaultTexture;
  Matrix44 m_view{}, m_world{}, m_projection{};
  uint32_t m_itemCount = 0, m_cornerCount = 0, m_glyphCount = 0, m_kitCount = 0;
  GuiItem m_items[kItems];
  Vec4 m_corners[kCorners];
  GuiGlyphQuad m_glyphs[kGlyphQuads];
  GuiVertex m_kit[kKitVertices];
};

// The two GUI fonts: entry 0 (large, size 32) lets callers pass their own
// text scale, entry 1 (small, size 23) always uses its own. A scale is the
// size / 512 in each axis. Both entries use the FontAuthored resource
// "StandardFont"; a font is checked the first time it is used, and one that
// fails the check draws and measures nothing (reported once).
struct GuiFontEntry {
  float sizeX, sizeY;
  float scaleX, scaleY;
  bool callerScale;
  const FontAuthoredData* font;  // the loaded authored font, or null
  fResRecordReader reader;       // what of it may be read
  const FontAuthoredData* checked = nullptr;  // the font the verdict is for
  bool usable = false;
};
// The font set the two entries draw from: one FontAuthored handle each, both
// on "StandardFont".
struct GuiFontSet {
  static constexpr const char* kFontName = "StandardFont";
  fResHandle handles[2];

  // Binds both handles to "StandardFont" in the container.
  void Load(fResSymbolSource* container);
};
struct GuiFontTable {
  GuiFontEntry entries[2] = {{32.0f, 32.0f, 32.0f / 512.0f, 32.0f / 512.0f, true, nullptr},
                             {23.0f, 23.0f, 23.0f / 512.0f, 23.0f / 512.0f, false, nullptr}};
  GuiFontSet set;
  bool reportedIndex = false;

  // Looks "StandardFont" up in the container for both entries.
  void Load(fResSymbolSource* container);
  // A font, checked at its first use: a loaded record, or a block of which
  // `bytes` may be read.
  void SetFont(int32_t index, const fResRecordReader& font);
  void SetFont(int32_t index, const FontAuthoredData* font, uint64_t bytes);
  // Entry 0 or 1; any other index uses entry 1 (reported once).
  GuiFontEntry& Entry(int32_t index);
  // The entry's font once it passed its check, else null.
  const FontAuthoredData* UsableFont(int32_t index);
  // Width of the widest line and total height; a given scale counts for
  // both entries.
  void CalcTextSize(GuiScale& size, const uint16_t* text, int32_t index, float wrap, const GuiScale* scale,
                    bool breakAnywhere, fFont* kitFont);
};
// The nine menu sounds' descriptions, looked up by name at creation; the GUI
// plays none of them itself, but a release stops whatever its four handles
// still name.
struct GuiSounds {
  static constexpr int32_t kNoSound = -63;
  static const char* const kNames[9];
  GuiSounds();
  int32_t handles[4] = {kNoSound, kNoSound, kNoSound, kNoSound};
  SoundEffectDesc* descs[9] = {};
};

class GameGUI {
 public:
  static constexpr uint32_t kHighlightColour = 0xFFC7A071u;
  static constexpr uint32_t kWhite = 0xFFFFFFFFu;
  static constexpr const char* kEffectPath = "effects\\binaries\\win32\\qk2_gui.fxb";
  // Builds the GUI over the application's device and effect context (or the
  // given ones) and makes it the process's GUI. draw, when given, is the
  // draw context to use (owned).
  GameGUI(f3dDevice* device = nullptr, f3dxContext* context = nullptr, GuiDrawContext* draw = nullptr);
  ~GameGUI();
  GameGUI(const GameGUI&) = delete;
  GameGUI& operator=(const GameGUI&) = delete;
  void Release();

  void DrawBegin();
  void DrawEnd() { m_drawing = false; }
  bool IsDrawing() const { return m_drawing; }

  // Colours: none white; c0 alone all four corners; all four top-left,
  // top-right, bottom-left, bottom-right.
  void DrawQuad(const Vec4& min, const Vec4& max, const TextureRegion* region = nullptr,
                const uint32_t* colours = nullptr, uint32_t colourCount = 0);
  void DrawQuadAlpha(const Vec4& min, const Vec4& max, uint32_t colour, const TextureRegion* region = nullptr);
  void DrawQuadCorners(const Vec4 corners[4], const TextureRegion* region = nullptr, const uint32_t* colours = nullptr,
                       uint32_t colourCount = 0);
  void DrawTextureQuad(const Vec4& min, const Vec4& max, f3dTexture* texture);
  // The movie overlay's forms.
  void DrawQuadAlpha(float x0, float y0, float x1, float y1, uint32_t colour);
  void DrawTexturedQuad(f3dTexture* texture, float x0, float y0, float x1, float y1);
  // The 2D pass's camera transform: kept with the batch, not sent to the effect.
  void SetViewMatrix2D(const Matrix44& world) { m_world = world; }
  void SetUseTumbletFont(fFont* font);
  fFont* OverrideFont() const { return m_overrideFont; }

  // Text (see GuiText.h): at most the first 4095 code units of text are
  // drawn; break-anywhere is forced on under an override font.
  static constexpr uint32_t kTextBuffer = 4096;
  int32_t DrawText(const uint16_t* text, int32_t font, const Vec4& boxMin, const Vec4& boxMax, uint32_t colour,
                   int32_t hAlign, int32_t vAlign, float wrap, const GuiScale* scale, bool breakAnywhere,
                   uint32_t highlight, uint32_t budget, int32_t* start);
  // The scripts' align codes (halign 0 left, 1 right, 2 centre; valign 0
  // top, 1 bottom, 2 centre, 3 centre less a quarter line) as the text
  // drawer's; any other value is left or top.
  static int32_t DrawerHAlign(int32_t scriptAlign);
  static int32_t DrawerVAlign(int32_t scriptAlign);
  // The looked-up text's size: font entry 0 when large is not 0, else 1.
  void CalcTextSize(GuiScale& size, const char* key, int32_t large, float wrap, const GuiScale* scale = nullptr,
                    TextArgument* argument = nullptr);
  // Code units of the looked-up text, markup included.
  void CalcTextLength(int32_t& length, const char* key, TextArgument* argument = nullptr);
  GuiRenderer* Renderer() { return m_renderer; }

  GuiBatch* Batch() { return m_batch; }
  GuiSounds* Sounds() { return m_sounds; }
  GuiFontTable* Fonts() { return m_fonts; }
  f3dTexture* NullTexture() const { return m_nullTexture; }
  uint32_t HighlightColour() const { return m_highlight; }

 private:
  // The pack's "NullTexture", or a white texture of our own without one.
  void TakeNullTexture();

  f3dDevice* m_device = nullptr;
  f3dxContext* m_context = nullptr;
  f3dTexture* m_nullTexture = nullptr;
  GuiDrawContext* m_draw = nullptr;
  GuiBatch* m_batch = nullptr;
  GuiSounds* m_sounds = nullptr;
  GuiFontTable* m_fonts = nullptr;
  fFont* m_overrideFont = nullptr;
  GuiRenderer* m_renderer = nullptr;
  Matrix44 m_world{};
  bool m_drawing = false;
  uint32_t m_highlight = 0;
};

GameGUI* GetGameGUI();
