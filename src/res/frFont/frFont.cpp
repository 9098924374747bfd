// The font module (see the header). One atlas serves every font; cells are
// kit-heap nodes of a guillotine tree (packed mode, one-texel border) or of a
// square quadtree per page (other modes, least recently used evicted first).
// Glyphs are written into the atlas on the CPU through a lock, or on the GPU
// as a cleared box and one line per run when the module draws glyphs there.
#include "res/frFont/frFont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "effects/FontGlyphDraw.fxb.h"
#include "effects/FontGlyphText.fxb.h"

namespace {

constexpr uint32_t kHeadBytes = sizeof(fFontData);
constexpr uint16_t kNoGlyph = 0xFFFF;
constexpr uint32_t kPageByte[4] = {2, 1, 0, 3};  // red, green, blue, alpha within a BGRA texel

struct FontModule {
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  bool gpu = false, twoEffects = false, packed = false, fourPages = false;
  f3dBlendState* pageStates[4] = {};
  f3dTexture* atlas = nullptr;
  uint32_t edge = 0;
  float texel = 0;
  f3dVertexDeclaration* declarations[2] = {};
  f3dxEffect* effects[2] = {};
  f3dxEffectParameter* transform = nullptr;
  f3dxEffectParameter* fontTexture = nullptr;
  fFontAtlasCell* roots[4] = {};
  fFontAtlasCell* head = nullptr;
  fFontAtlasCell* tail = nullptr;
  fFontData** fonts = nullptr;
  uint8_t* reported = nullptr;  // per font: a glyph that found no cell was reported
  uint32_t fontCount = 0, fontCapacity = 0;
  fFontGlyph** glyphs = nullptr;  // the shared glyph-pointer buffer
  uint32_t glyphCapacity = 0;
  float half[2] = {}, scale[2] = {};
  bool started = false;
  // While the atlas is open for writing.
  f3dSurface* surface = nullptr;
  uint8_t* bits = nullptr;
  uint32_t pitch = 0;
  f3dSurface* savedTarget = nullptr;
  f3dSurface* savedDepth = nullptr;
  f3dViewport savedViewport = {};
  bool ownScene = false;
  uint32_t unplaced = 0, lookups = 0, cacheHits = 0;
};
FontModule g_font;
fResType* g_type = nullptr;

uint16_t Read16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The module's own memory (cells, lists) outlives any overlay's part heap,
// so it comes from the default heap.
void* ModuleRealloc(void* pointer, size_t bytes) {
  fMemoryManager* memory = GetMemoryManager();
  MemPushHeap(memory ? memory->DefaultHeap() : MemCurrentHeap());
  void* p = pointer ? MemRealloc(pointer, 16, bytes) : MemAlloc(bytes);
  MemPopHeap();
  return p;
}

void ReportFont(const char* name, const char* what) { fERROR("frFont", "Font %s: %s", name ? name : "", what); }

// ---- cells ----

void Unlink(fFontAtlasCell* c) {
  if (!c->linked) return;
  (c->prev ? c->prev->next : g_font.head) = c->next;
  (c->next ? c->next->prev : g_font.tail) = c->prev;
  c->prev = c->next = nullptr;
  c->linked = 0;
}

void MoveToHead(fFontAtlasCell* c) {
  Unlink(c);
  c->next = g_font.head;
  if (g_font.head) g_font.head->prev = c;
  g_font.head = c;
  if (!g_font.tail) g_font.tail = c;
  c->linked = 1;
}

void FreeCell(fFontAtlasCell* c) {
  if (!c) return;
  for (fFontAtlasCell*& child : c->children) FreeCell(child);
  Unlink(c);
  if (c->glyph) c->glyph->cell = nullptr;
  if (c->slot) *c->slot = nullptr;
  MemFree(c);
}

fFontAtlasCell* NewCell(fFontAtlasCell** slot, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t page) {
  auto* c = static_cast<fFontAtlasCell*>(ModuleRealloc(nullptr, sizeof(fFontAtlasCell)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->slot = slot;
  c->x = uint16_t(x), c->y = uint16_t(y), c->width = uint16_t(w), c->height = uint16_t(h);
  c->page = page;
  *slot = c;
  return c;
}

// ---- atlas writes ----

bool OpenAtlas() {
  if (!g_font.atlas) return false;
  if (g_font.gpu) {
    f3dDevice* d = g_font.device;
    // Glyphs may be cached outside the frame (a font loading); a scene that
    // cannot begin (a lost device) draws nothing, and the glyphs stay uncached.
    const bool inScene = d->InScene();
    if (!inScene && !d->BeginScene()) return false;
    if (!g_font.atlas->HasDeviceObject() && !g_font.atlas->CreateDeviceObject()) {
      if (!inScene) d->EndScene();
      return false;
    }
    g_font.surface = g_font.atlas->GetSurface(0, 0);
    if (!g_font.surface) {
      if (!inScene) d->EndScene();
      return false;
    }
    g_font.savedTarget = d->RenderTarget(0);
    g_font.savedDepth = d->DepthSurface();
    if (g_font.savedTarget) g_font.savedTarget->AddRef();
    if (g_font.savedDepth) g_font.savedDepth->AddRef();
    g_font.savedViewport = d->Viewport();
    g_font.ownScene = !inScene;
    d->SetRenderTarget(0, g_font.surface);
    d->SetDepthStencilSurface(nullptr);
    const f3dViewport whole = {0, 0, g_font.edge, g_font.edge, 0.0f, 1.0f};
    d->SetViewport(&whole);
    return true;
  }
  g_font.surface = g_font.atlas->GetSurface(0, 0);
  const f3dLockResult lock = g_font.surface ? g_font.surface->Lock(nullptr, kF3dLockWrite) : f3dLockResult{0, nullptr};
  if (!lock.data) {
    if (g_font.surface) g_font.surface->Release();
    g_font.surface = nullptr;
    return false;
  }
  g_font.bits = static_cast<uint8_t*>(lock.data);
  g_font.pitch = lock.pitch;
  return true;
}

void CloseAtlas() {
  if (!g_font.surface) return;
  if (g_font.gpu) {
    f3dDevice* d = g_font.device;
    d->SetRenderTarget(0, g_font.savedTarget);
    d->SetDepthStencilSurface(g_font.savedDepth);
    d->SetViewport(&g_font.savedViewport);
    if (g_font.ownScene) d->EndScene();
    g_font.ownScene = false;
    if (g_font.savedTarget) g_font.savedTarget->Release();
    if (g_font.savedDepth) g_font.savedDepth->Release();
    g_font.savedTarget = g_font.savedDepth = nullptr;
  } else {
    g_font.surface->Unlock();
    g_font.bits = nullptr;
  }
  g_font.surface->Release();
  g_font.surface = nullptr;
}

// One GPU draw of coloured clip-space vertices with the glyph-drawing effect
// and the page's channel mask.
void DrawGlyphPrimitive(uint32_t primitive, const float* xy, uint32_t vertices, uint32_t count, uint8_t coverage,
                        uint8_t page) {
  f3dDevice* d = g_font.device;
  f3dxEffect* e = g_font.effects[0];
  if (!e || !g_font.declarations[1]) return;
  g_font.context->SetCurrent(e, 0);
  if (!EffectApplyPass(e, 0)) return;
  d->SetBlendState(g_font.pageStates[page]);
  auto* v = static_cast<uint8_t*>(d->LockDynamicVertices(0, g_font.declarations[1], vertices));
  if (!v) return;
  const uint32_t colour = 0x01010101u * coverage;
  for (uint32_t i = 0; i < vertices; ++i, v += 12) {
    const float clip[2] = {2.0f * xy[2 * i] / float(g_font.edge) - 1.0f,
                           1.0f - 2.0f * xy[2 * i + 1] / float(g_font.edge)};
    std::memcpy(v, clip, 8);
    std::memcpy(v + 8, &colour, 4);
  }
  d->UnlockDynamicVertices(0);
  d->DrawPrimitive(primitive, count, 0);
}

// Draws the glyph into its cell's box; runs are clipped to the box.
void DrawGlyph(const fFontGlyph* g, uint32_t x0, uint32_t y0, uint8_t page) {
  const uint32_t w = g->width, h = g->height;
  if (g_font.gpu) {
    const float box[8] = {float(x0), float(y0),     float(x0 + w), float(y0),
                          float(x0), float(y0 + h), float(x0 + w), float(y0 + h)};
    DrawGlyphPrimitive(kF3dTriangleStrip, box, 4, 2, 0, page);
  } else {
    const bool one = !g_font.fourPages;
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = g_font.bits + size_t(y0 + y) * g_font.pitch + size_t(x0) * 4;
      if (one)
        std::memset(row, 0, size_t(w) * 4);
      else
        for (uint32_t x = 0; x < w; ++x) row[4 * x + kPageByte[page]] = 0;
    }
  }
  const uint8_t* p = g->runs.Get();
  for (uint32_t k = 0; k < g->rowCount; ++k) {
    const uint32_t n = *p++;
    const uint32_t y = g->firstRow + k;
    for (uint32_t r = 0; r < n; ++r, p += 3) {
      const uint32_t start = p[0], value = p[2];
      uint32_t length = p[1];
      if (y >= h || start >= w) continue;
      length = std::min(length, w - start);
      if (g_font.gpu) {
        const float line[4] = {float(x0 + start), float(y0 + y), float(x0 + start + length), float(y0 + y)};
        DrawGlyphPrimitive(kF3dLineList, line, 2, 1, uint8_t(value), page);
        continue;
      }
      uint8_t* texel = g_font.bits + size_t(y0 + y) * g_font.pitch + size_t(x0 + start) * 4;
      if (!g_font.fourPages)
        std::memset(texel, int(value), size_t(length) * 4);
      else
        for (uint32_t x = 0; x < length; ++x) texel[4 * x + kPageByte[page]] = uint8_t(value);
    }
  }
}

void PlaceGlyph(fFontAtlasCell* c, fFontGlyph* g) {
  c->glyph = g;
  g->cell = c;
  if (!g_font.packed) MoveToHead(c);
  const uint32_t x0 = c->x + (g_font.packed ? 1u : 0u), y0 = c->y + (g_font.packed ? 1u : 0u);
  const float S = float(g_font.edge);
  g->s0 = float(x0) / S;
  g->t0 = float(y0) / S;
  g->s1 = float(x0 + g->width) / S;
  g->t1 = float(y0 + g->height) / S;
  DrawGlyph(g, x0, y0, c->page);
}

bool AllocateInCell(fFontAtlasCell* c, fFontGlyph* g) {
  if (c->glyph) return false;
  if (g_font.packed) {
    const uint32_t nw = g->width + 2u, nh = g->height + 2u;
    if (c->width < nw || c->height < nh) return false;
    if (!c->children[0] && !c->children[1] && !c->children[2]) {
      fFontAtlasCell* first = NewCell(&c->children[0], c->x, c->y, nw, nh, c->page);
      if (!first) return false;
      if (c->width > nw && !NewCell(&c->children[1], c->x + nw, c->y, c->width - nw, nh, c->page)) return false;
      if (c->height > nh && !NewCell(&c->children[2], c->x, c->y + nh, c->width, c->height - nh, c->page)) return false;
      PlaceGlyph(first, g);
      return true;
    }
    for (uint32_t i = 0; i < 3; ++i)
      if (c->children[i] && AllocateInCell(c->children[i], g)) return true;
    return false;
  }
  const uint32_t b = std::max({uint32_t(g->width), uint32_t(g->height), 4u});
  if (c->width < b) return false;
  const uint32_t d = c->width / 2u;
  const bool leaf = !c->children[0] && !c->children[1] && !c->children[2] && !c->children[3];
  if (d < b) {
    if (!leaf) return false;
    PlaceGlyph(c, g);
    return true;
  }
  const uint32_t at[4][2] = {{c->x, c->y}, {c->x + d, c->y}, {c->x, c->y + d}, {c->x + d, c->y + d}};
  for (uint32_t q = 0; q < 4; ++q) {
    if (!c->children[q] && !NewCell(&c->children[q], at[q][0], at[q][1], d, d, c->page)) return false;
    if (AllocateInCell(c->children[q], g)) return true;
  }
  return false;
}

uint32_t PageCount() { return g_font.fourPages ? 4u : 1u; }

bool AllocateGlyph(fFontGlyph* g) {
  for (;;) {
    for (uint32_t p = 0; p < PageCount(); ++p)
      if (g_font.roots[p] && AllocateInCell(g_font.roots[p], g)) return true;
    if (g_font.packed || !g_font.tail) return false;
    // The least recently used cell goes; its parent may then take the glyph.
    FreeCell(g_font.tail);
    // An evicted root (a glyph that took a whole page) comes back empty.
    for (uint32_t p = 0; p < PageCount(); ++p)
      if (!g_font.roots[p] && !NewCell(&g_font.roots[p], 0, 0, g_font.edge, g_font.edge, uint8_t(p))) return false;
  }
}

// Notes a glyph that found no cell: counted, and reported once per font.
void NoCell(fFontData* font) {
  ++g_font.unplaced;
  for (uint32_t i = 0; i < g_font.fontCount; ++i)
    if (g_font.fonts[i] == font) {
      if (g_font.reported[i]) return;
      g_font.reported[i] = 1;
    }
  ReportFont("", g_font.packed ? "the glyphs of the loaded fonts do not fit into the atlas; some are not drawn"
                               : "a glyph is larger than the atlas; it is not drawn");
}

// Places every glyph of the list without a cell; fonts[i] (or `font` for all)
// owns glyphs[i]. True when all have one.
bool CacheList(fFontGlyph* const* glyphs, fFontData* const* fonts, fFontData* font, uint32_t count) {
  if (!OpenAtlas()) return false;
  bool all = true;
  for (uint32_t i = 0; i < count; ++i) {
    fFontGlyph* g = glyphs[i];
    if (g->cell) continue;
    if (!AllocateGlyph(g)) {
      NoCell(fonts ? fonts[i] : font);
      all = false;
    }
  }
  CloseAtlas();
  return all;
}

void ClearAtlas() {
  if (!g_font.atlas) return;
  f3dSurface* s = g_font.atlas->GetSurface(0, 0);
  const f3dLockResult lock = s ? s->Lock(nullptr, kF3dLockDiscard) : f3dLockResult{0, nullptr};
  if (lock.data) {
    for (uint32_t y = 0; y < g_font.edge; ++y)
      std::memset(static_cast<uint8_t*>(lock.data) + size_t(y) * lock.pitch, 0, size_t(g_font.edge) * 4);
    s->Unlock();
  }
  if (s) s->Release();
}

bool GrowGlyphBuffer(uint32_t count) {
  if (count <= g_font.glyphCapacity) return true;
  const uint32_t capacity = (count + 255u) / 256u * 256u;
  void* grown = ModuleRealloc(g_font.glyphs, size_t(capacity) * sizeof(fFontGlyph*));
  if (!grown) return false;
  g_font.glyphs = static_cast<fFontGlyph**>(grown);
  g_font.glyphCapacity = capacity;
  return true;
}

// ---- lookup, measure, layout ----

fFontGlyph* GlyphAt(fFontData* data, uint16_t index) {
  return index == kNoGlyph || index >= data->glyphCount ? nullptr : data->glyphs.Get() + index;
}

template <class Char>
uint32_t Length(const Char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

float LineScale(fFont* font, float size) {
  const fFont* owner = font->data->owner.Get();
  if (!owner) return 1.0f;
  return size * (owner->upper - owner->lower) * float(g_font.edge) * owner->scale;
}

// The glyph's width in atlas units: its box once placed; before that (or
// after eviction) its texel width, so a measure taken before caching agrees
// with the layout after it.
float BoxWidth(const fFontGlyph* g) { return g->cell.Get() ? g->s1 - g->s0 : float(g->width) * g_font.texel; }

template <class Char>
bool Gather(fFont* font, float size, const Char* text, fFontGlyphRun* run) {
  fFontData* data = font->data.Get();
  const uint32_t n = Length(text);
  if (!GrowGlyphBuffer(n)) {
    ReportFont("", "no memory for the glyph list");
    return false;
  }
  *run = {};
  run->glyphs = g_font.glyphs;
  run->allCached = 1;
  const float h = LineScale(font, size);
  float width = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    fFontGlyph* g = FontFindGlyph(data, uint32_t(std::make_unsigned_t<Char>(text[i])), 0);
    if (!g) continue;
    if (!g_font.packed) {
      if (fFontAtlasCell* c = g->cell.Get())
        MoveToHead(c);
      else
        run->allCached = 0;
    }
    g_font.glyphs[count++] = g;
    width += h * (BoxWidth(g) + g->advance);
  }
  run->glyphCount = run->glyphCount2 = count;
  run->vertexCount = 6 * count;
  run->width = width;
  return true;
}

template <class Char>
int32_t Measure(fFont* font, float size, const Char* text, fFontGlyphRun* result) {
  if (!font) return -2;
  if (!font->data.Get()) return -3;
  if (!text) return -1;
  fFontGlyphRun local;
  return Gather(font, size, text, result ? result : &local) ? 0 : -1;
}

struct Outputs {
  float* positions;
  uint32_t* colours;
  float* texcoords;
  uint32_t stride;
  uint32_t colour;
  void Put(uint32_t vertex, float x, float y, float z, float u, float v) const {
    if (positions) {
      float* p = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(positions) + size_t(vertex) * stride);
      p[0] = x, p[1] = y, p[2] = z;
    }
    if (colours) *reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(colours) + size_t(vertex) * stride) = colour;
    if (texcoords) {
      float* t = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(texcoords) + size_t(vertex) * stride);
      t[0] = u, t[1] = v;
    }
  }
};

// The shared body of the three layouts: R and U null place the glyphs on the
// plane z = 0 with x along the line.
int32_t Layout(fFont* font, float size, float horizontalScale, const char* text, const uint16_t* wide,
               const Outputs& out, uint16_t* indices, uint32_t baseVertex, const float* R, const float* U,
               const float* origin, fFontGlyphRun* given) {
  if (!font) return -2;
  if (!font->data.Get()) return -3;
  fFontGlyphRun local;
  fFontGlyphRun* run = given;
  if (!run) {
    if (!text && !wide) return -4;
    run = &local;
    if (!(text ? Gather(font, size, text, run) : Gather(font, size, wide, run))) return -4;
  }
  if (!g_font.packed && !(run->allCached && g_font.atlas && g_font.atlas->HasDeviceObject())) CacheGlyphs(run);
  const float h = LineScale(font, size), w = h * horizontalScale;
  static const float kZero[3] = {0, 0, 0};
  origin = origin ? origin : kZero;
  float pen[3] = {origin[0], origin[1], R ? origin[2] : 0.0f};
  uint32_t v = 0;
  for (uint32_t i = 0; i < run->glyphCount; ++i, v += 6) {
    const fFontGlyph* g = run->glyphs[i];
    const float step = w * BoxWidth(g) + w * g->advance;
    // A glyph without a cell is not drawn: its quad has no area.
    const bool drawn = g->cell.Get() != nullptr;
    const float X0 = w * g->offsetX, X1 = drawn ? X0 + w * (g->s1 - g->s0) : X0;
    const float Y0 = -h * g->offsetY, Y1 = drawn ? Y0 + h * (g->t0 - g->t1) : Y0;
    const float s0 = drawn ? g->s0 : 0, s1 = drawn ? g->s1 : 0, t0 = drawn ? g->t0 : 0, t1 = drawn ? g->t1 : 0;
    const float corner[6][4] = {{X0, Y0, s0, t1}, {X1, Y0, s1, t1}, {X1, Y1, s1, t0},
                                {X1, Y1, s1, t0}, {X0, Y1, s0, t0}, {X0, Y0, s0, t1}};
    for (uint32_t k = 0; k < 6; ++k) {
      const float X = corner[k][0], Y = corner[k][1];
      if (R)
        out.Put(v + k, pen[0] + X * R[0] + Y * U[0], pen[1] + X * R[1] + Y * U[1], pen[2] + X * R[2] + Y * U[2],
                corner[k][2], corner[k][3]);
      else
        out.Put(v + k, pen[0] + X, pen[1] + Y, 0.0f, corner[k][2], corner[k][3]);
    }
    if (R) {
      pen[0] += step * R[0], pen[1] += step * R[1], pen[2] += step * R[2];
    } else {
      pen[0] += step;
    }
  }
  if (indices)
    for (uint32_t k = 0; k < 6 * run->glyphCount; ++k) indices[k] = uint16_t(baseVertex + k);
  return 0;
}

// ---- the resource type ----

class FontLoader final : public fResDataLoader {
 public:
  FontLoader(fFont* record, const char* name) : m_record(record) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }

  bool PrepareRequest(uint32_t, uint32_t) override { return true; }

  // ReadBlock: block 0 only; the record must lie whole inside its block
  // before its size is read, and the size is checked against the entry.
  // Other blocks are ignored (LoadsWithout).
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) override {
    if (value != 0) return false;
    const fResRecordReader reader = Reader(m_record);
    if (!reader.Record<fFont>()) {
      char why[160];
      std::snprintf(why, sizeof why, "the record does not fit its block (%s)", reader.Why());
      return Fail(why);
    }
    const uint32_t bytes = m_record->dataSize;
    if (bytes > size) return Fail("the record's data size exceeds its block");
    Free();
    // The data word is this loader's alone: what the file stored there is
    // never font data, so it is cleared, not freed.
    m_record->data = nullptr;
    auto* block = static_cast<fFontData*>(MemAlloc(bytes ? bytes : 1));
    if (!block) return Fail("no memory for the font data");
    m_record->data = block;
    m_holdsData = true;
    if (!stream.Read(block, bytes) || (size > bytes && !stream.Skip(size - bytes))) {
      Free();
      return Fail("the font data cannot be read");
    }
    if (!FixUpFontData(block, bytes, m_name)) {
      Free();
      return false;
    }
    return true;
  }
  bool LoadsWithout(uint32_t value) override { return value != 0; }
  // Without block 0 the font's data word would stay the file's.
  const char* Missing() override { return m_load && m_load->Built(0) ? nullptr : "it has no block 0"; }
  // Only block 0 makes anything; once built, its data is the built entry's.
  void ReleaseBlock(uint32_t value) override {
    if (value == 0) Free();
  }
  void BuildWithMembers(uint32_t value, fResMember*, uint32_t) override { Build(value); }
  void Build(uint32_t value) override {
    if (value == 0) Finalise();
  }
  // Told for built block 0 (no other block is built): at unload, by a fresh
  // loader, or by this one when the part fails after it. The font leaves the
  // glyph cache with its data.
  void ReleaseEntry(uint32_t value) override {
    if (value != 0) return;
    if (fFontData* data = m_record->data.Get()) RemoveFont(data);
    MemFree(m_record->data.Get());
    m_record->data = nullptr;
    m_holdsData = false;
  }

 private:
  void Finalise() {
    fFontData* data = m_record->data.Get();
    if (!data || m_added) return;
    m_added = true;
    m_holdsData = false;
    m_record->upper *= m_record->scale;
    m_record->lower *= m_record->scale;
    AddFont(data, m_record);
  }
  // Only data this loader allocated goes: a refused record is not touched.
  void Free() {
    if (!m_holdsData) return;
    MemFree(m_record->data.Get());
    m_record->data = nullptr;
    m_holdsData = false;
  }
  bool Fail(const char* what) {
    ReportFont(m_name, what);
    return false;
  }

  fFont* m_record;
  bool m_added = false;
  bool m_holdsData = false;  // the record's data word is a block this loader read and has not built
  char m_name[64];
};

class FontResourceType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(fFont)); }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    return data ? new FontLoader(static_cast<fFont*>(data), name) : nullptr;
  }
  void* CreateResourceObject(void* data) override { return CreateResourceObjectInContext(nullptr, data); }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    const auto* f = static_cast<const fFont*>(data);
    out.first = 0;
    out.second = uint32_t(32 + (f ? MemSize(f->data.Get()) : 0));
    return true;
  }
};

fResType* MakeFontType(const fResTypeDescriptor& d) {
  return new FontResourceType(d.tag, d.name, d.version, d.extension);
}

}  // namespace

// ---- module ----

bool RegisterFontType(f3dDevice* device, f3dxContext* context, int32_t edgeA, int32_t edgeB, int32_t flags) {
  g_type = fResKitTypeStart(kResTypeFont, &MakeFontType);
  if (!g_type) return false;
  return FontModuleInit(device, context, edgeA, edgeB, flags);
}

void UnregisterFontType() {
  if (g_type) fResKitTypeStop(kResTypeFont);
  g_type = nullptr;
  FontModuleShutdown();
}

fResType* FontType() { return g_type; }

bool FontModuleInit(f3dDevice* device, f3dxContext* context, int32_t edgeA, int32_t edgeB, int32_t flags) {
  if (g_font.started) FontModuleShutdown();
  if (!device || edgeA <= 0 || edgeB <= 0 || edgeA > 16384 || edgeB > 8192) {
    fERROR("frFont", "FontModuleInit: no device or a bad atlas edge");
    return false;
  }
  g_font.device = device;
  g_font.context = context;
  g_font.gpu = !(flags & 1) && (flags & 2);
  g_font.twoEffects = (flags & 4) && context;
  if ((g_font.gpu || g_font.twoEffects) && !context) {
    fERROR("frFont", "FontModuleInit: drawing glyphs on the GPU needs an effect context");
    g_font.gpu = false;
  }
  if (g_font.gpu || g_font.twoEffects) {
    const f3dVertexElement position[1] = {{kF3dFormatR32G32f_In32, "position", 0}};
    const f3dVertexElement coloured[2] = {{kF3dFormatR32G32f_In32, "position", 0},
                                          {kF3dFormatB8G8R8A8un_In32, "color", 0}};
    g_font.declarations[0] = device->GetVertexDeclaration(position, 1, kF3dStreamPerVertex, -1);
    g_font.declarations[1] = device->GetVertexDeclaration(coloured, 2, kF3dStreamPerVertex, -1);
    g_font.effects[0] = EffectLoad(context, kEffect_FontGlyphDraw, uint32_t(kEffect_FontGlyphDrawSize), false, nullptr);
    g_font.effects[1] = EffectLoad(context, kEffect_FontGlyphText, uint32_t(kEffect_FontGlyphTextSize), false, nullptr);
    if (g_font.effects[1]) {
      g_font.transform = EffectFindParameter(g_font.effects[1], nullptr, "c_transform", true);
      g_font.fontTexture = EffectFindParameter(g_font.effects[1], nullptr, "t_font", true);
    }
    for (uint32_t p = 0; p < 4; ++p) {
      f3dBlendDesc desc = f3dDefaultBlendDesc();
      desc.writeMask[0] = uint8_t(1u << p);
      g_font.pageStates[p] = device->GetBlendState(desc);
    }
  }
  g_font.packed = flags & 1;
  g_font.fourPages = !g_font.packed && (flags & 4);
  g_font.edge = g_font.packed ? uint32_t(edgeA) : g_font.fourPages ? uint32_t(edgeB) : 2u * uint32_t(edgeB);
  g_font.texel = 1.0f / float(g_font.edge);
  g_font.atlas = device->CreateTexture(kF3dFormatB8G8R8A8un_In32, g_font.edge, g_font.edge, 1,
                                       g_font.gpu ? kF3dUsageRenderTarget : kF3dUsageDynamic);
  g_font.started = true;
  if (!g_font.atlas) {
    fERROR("frFont", "FontModuleInit: the glyph atlas cannot be created");
    FontModuleShutdown();
    return false;
  }
  ClearAtlas();
  ResetGlyphCache(true);
  if (f3dSurface* back = device->BackBuffer()) {
    const float w = float(back->Width()), h = float(back->Height());
    g_font.half[0] = w / 2, g_font.half[1] = h / 2;
    g_font.scale[0] = 2 / w, g_font.scale[1] = 2 / h;
  }
  return true;
}

void FontModuleShutdown() {
  for (fFontAtlasCell*& root : g_font.roots) FreeCell(root);
  g_font.head = g_font.tail = nullptr;
  if (g_font.atlas) g_font.atlas->Release();
  g_font.atlas = nullptr;
  for (f3dBlendState*& s : g_font.pageStates)
    if (s) {
      s->Release();
      s = nullptr;
    }
  for (f3dxEffect*& e : g_font.effects)
    if (e) {
      e->Release();
      e = nullptr;
    }
  g_font.transform = g_font.fontTexture = nullptr;
  for (f3dVertexDeclaration*& d : g_font.declarations)
    if (d) {
      d->Release();
      d = nullptr;
    }
  g_font.device = nullptr;
  g_font.context = nullptr;
  MemFree(g_font.glyphs);
  g_font.glyphs = nullptr;
  g_font.glyphCapacity = 0;
  MemFree(g_font.fonts);
  MemFree(g_font.reported);
  g_font.fonts = nullptr;
  g_font.reported = nullptr;
  g_font.fontCount = g_font.fontCapacity = 0;
  g_font.unplaced = g_font.lookups = g_font.cacheHits = 0;
  g_font.started = false;
}

void ResetGlyphCache(bool forced) {
  if (g_font.packed && !forced) return;
  for (fFontAtlasCell*& root : g_font.roots) FreeCell(root);
  g_font.head = g_font.tail = nullptr;
  if (!g_font.started) return;
  for (uint32_t p = 0; p < PageCount(); ++p) NewCell(&g_font.roots[p], 0, 0, g_font.edge, g_font.edge, uint8_t(p));
}

void AddFont(fFontData* data, fFont* record) {
  data->owner = record;
  if (g_font.fontCount == g_font.fontCapacity) {
    const uint32_t capacity = g_font.fontCapacity ? 2 * g_font.fontCapacity : 8;
    void* fonts = ModuleRealloc(g_font.fonts, capacity * sizeof(fFontData*));
    if (fonts) g_font.fonts = static_cast<fFontData**>(fonts);
    void* flags = fonts ? ModuleRealloc(g_font.reported, capacity) : nullptr;
    if (flags) g_font.reported = static_cast<uint8_t*>(flags);
    if (!fonts || !flags) {
      fERROR("frFont", "AddFont: no memory for the font list");
      return;
    }
    g_font.fontCapacity = capacity;
  }
  g_font.reported[g_font.fontCount] = 0;
  g_font.fonts[g_font.fontCount++] = data;
  RebuildGlyphCache();
}

void RemoveFont(fFontData* data) {
  for (uint32_t i = 0; i < g_font.fontCount; ++i)
    if (g_font.fonts[i] == data) {
      std::memmove(g_font.fonts + i, g_font.fonts + i + 1, (g_font.fontCount - i - 1) * sizeof(fFontData*));
      std::memmove(g_font.reported + i, g_font.reported + i + 1, g_font.fontCount - i - 1);
      --g_font.fontCount;
      break;
    }
  // Its glyphs leave the atlas with every other's; none keeps a cell.
  RebuildGlyphCache();
  for (uint32_t g = 0; g < data->glyphCount; ++g) data->glyphs.Get()[g].cell = nullptr;
}

void RebuildGlyphCache() {
  if (!g_font.started || !g_font.atlas) return;
  ClearAtlas();
  ResetGlyphCache(true);
  if (!g_font.packed) return;
  uint32_t total = 0;
  for (uint32_t i = 0; i < g_font.fontCount; ++i) total += g_font.fonts[i]->glyphCount;
  if (total == 0) return;
  struct Entry {
    fFontGlyph* glyph;
    fFontData* font;
  };
  auto* list = static_cast<Entry*>(MemAlloc(size_t(total) * sizeof(Entry)));
  auto* glyphs = static_cast<fFontGlyph**>(MemAlloc(size_t(total) * sizeof(fFontGlyph*)));
  auto* fonts = static_cast<fFontData**>(MemAlloc(size_t(total) * sizeof(fFontData*)));
  if (!list || !glyphs || !fonts) {
    fERROR("frFont", "RebuildGlyphCache: no memory for the glyph list");
  } else {
    uint32_t n = 0;
    for (uint32_t i = 0; i < g_font.fontCount; ++i)
      for (uint32_t g = 0; g < g_font.fonts[i]->glyphCount; ++g)
        list[n++] = {g_font.fonts[i]->glyphs.Get() + g, g_font.fonts[i]};
    // Tallest first; equal heights keep their order.
    std::stable_sort(list, list + n, [](const Entry& a, const Entry& b) { return a.glyph->height > b.glyph->height; });
    for (uint32_t i = 0; i < n; ++i) glyphs[i] = list[i].glyph, fonts[i] = list[i].font;
    CacheList(glyphs, fonts, nullptr, n);
  }
  MemFree(list);
  MemFree(glyphs);
  MemFree(fonts);
}

bool CacheGlyphs(fFontGlyphRun* run) {
  if (!run) return false;
  if (run->allCached && g_font.atlas && g_font.atlas->HasDeviceObject()) return true;
  fFontData* font = nullptr;
  if (run->glyphCount && run->glyphs[0]) {
    for (uint32_t i = 0; i < g_font.fontCount && !font; ++i) {
      fFontData* f = g_font.fonts[i];
      if (run->glyphs[0] >= f->glyphs.Get() && run->glyphs[0] < f->glyphs.Get() + f->glyphCount) font = f;
    }
  }
  const bool all = CacheList(run->glyphs, nullptr, font, run->glyphCount);
  return all;
}

bool FixUpFontData(fFontData* data, uint32_t size, const char* name) {
  auto fail = [&](const char* what) {
    ReportFont(name, what);
    return false;
  };
  // Every check reads through a span over the loader's own copy of the block.
  const fResSpan block{reinterpret_cast<const uint8_t*>(data), size};
  if (!block.Holds(0, kHeadBytes)) return fail("the data block is shorter than its head");
  const uint64_t G = data->glyphCount, D = data->directCount, E = data->extendedCount;
  fResSpan table;
  if (!block.Sub(kHeadBytes, G * sizeof(fFontGlyph), 1, &table)) return fail("the glyph table runs past the data block");
  uint64_t at = kHeadBytes + table.size;
  for (uint64_t i = 0; i < G; ++i) {
    const auto& g = *static_cast<const fFontGlyph*>(table.Element(i, sizeof(fFontGlyph)));
    fResSpan runs;
    if (!block.Sub(at, g.dataSize, 1, &runs)) return fail("a glyph's run data runs past the data block");
    if (uint32_t(g.firstRow) + g.rowCount > g.height) return fail("a glyph's coded rows leave its box");
    uint64_t pos = 0;
    for (uint32_t k = 0; k < g.rowCount; ++k) {
      const auto* count = runs.At<uint8_t>(pos++);
      if (!count) return fail("a glyph's rows run past its run data");
      fResSpan row;
      if (!runs.Sub(pos, 3ull * *count, 1, &row)) return fail("a glyph's runs run past its run data");
      for (uint32_t r = 0; r < *count; ++r) {
        const auto* run = static_cast<const uint8_t*>(row.Element(r, 3));
        if (uint32_t(run[0]) + run[1] > g.width) return fail("a glyph's run leaves its box");
      }
      pos += row.size;
    }
    at += runs.size;
  }
  const uint64_t direct = at, extended = direct + 8 * D;
  fResSpan directMap, extendedMap;
  if (!block.Sub(direct, 8 * D, 1, &directMap) || !block.Sub(extended, 10 * E, 1, &extendedMap))
    return fail("the character maps run past the data block");
  for (uint64_t i = 0; i < 4 * D; ++i) {
    const uint16_t index = Read16(static_cast<const uint8_t*>(directMap.Element(i, 2)));
    if (index != kNoGlyph && index >= G) return fail("the direct map names a glyph that does not exist");
  }
  for (uint64_t i = 0; i < E; ++i) {
    const auto* entry = static_cast<const uint8_t*>(extendedMap.Element(i, 10));
    for (uint32_t c = 0; c < 4; ++c) {
      const uint16_t index = Read16(entry + 2 + 2 * c);
      if (index != kNoGlyph && index >= G) return fail("the extended map names a glyph that does not exist");
    }
  }
  auto* base = reinterpret_cast<uint8_t*>(data);
  auto* glyphs = reinterpret_cast<fFontGlyph*>(base + kHeadBytes);
  // Every check passed: the block becomes the run-time form.
  data->cachedCount = 0;
  data->glyphs = glyphs;
  for (auto& slot : data->lookupCache) slot = nullptr;
  data->owner = nullptr;
  const float texel = g_font.edge ? 1.0f / float(g_font.edge) : 1.0f;
  uint64_t running = kHeadBytes + G * sizeof(fFontGlyph);
  for (uint64_t i = 0; i < G; ++i) {
    fFontGlyph& g = glyphs[i];
    g.runs = base + running;
    running += g.dataSize;
    g.advance *= texel;
    g.offsetX *= texel;
    g.offsetY *= texel;
    g.metric *= texel;
    g.extent = std::max(g.width, g.height);
    g.s0 = g.t0 = g.s1 = g.t1 = 0;
    g.cell = nullptr;
  }
  data->directMap = base + direct;
  data->extendedMap = base + extended;
  return true;
}

fFontGlyph* FontFindGlyph(fFontData* data, uint32_t code, uint32_t column) {
  ++g_font.lookups;
  column &= 3;
  if (code < 256 && code < data->directCount)
    return GlyphAt(data, Read16(data->directMap.Get() + 8 * size_t(code) + 2 * column));
  for (uint32_t i = 0; i < data->cachedCount; ++i) {
    const uint8_t* record = data->lookupCache[i].Get();
    if (Read16(record) == code) {
      ++g_font.cacheHits;
      return GlyphAt(data, Read16(record + 2 + 2 * column));
    }
  }
  const uint8_t* map = data->extendedMap.Get();
  for (uint32_t i = 0; i < data->extendedCount; ++i) {
    const uint8_t* record = map + 10 * size_t(i);
    if (Read16(record) != code) continue;
    if (data->cachedCount < fFontData::kLookupCacheSize) data->lookupCache[data->cachedCount++] = record;
    return GlyphAt(data, Read16(record + 2 + 2 * column));
  }
  return nullptr;
}

f3dTexture* GetDefaultFont() {
  if (g_font.atlas && !g_font.atlas->HasDeviceObject()) RebuildGlyphCache();
  return g_font.atlas;
}
f3dTexture* FontAtlas() { return g_font.atlas; }
uint32_t FontAtlasEdge() { return g_font.edge; }
bool FontPackedMode() { return g_font.packed; }
uint32_t FontUnplacedGlyphs() { return g_font.unplaced; }
uint32_t FontLookupCount() { return g_font.lookups; }
uint32_t FontLookupCacheHits() { return g_font.cacheHits; }

// ---- measuring and layout ----

namespace {
// Without axes the oriented layout lies in the xy plane.
const float kUnitAxes[6] = {1, 0, 0, 0, 1, 0};
}  // namespace

int32_t fFont::MeasureString(fFont* font, float size, const uint16_t* text, fFontGlyphRun* result) {
  return Measure(font, size, text, result);
}
int32_t fFont::MeasureString8(fFont* font, float size, const char* text, fFontGlyphRun* result) {
  return Measure(font, size, text, result);
}

int32_t fFont::LayoutString(fFont* font, float size, float horizontalScale, const uint16_t* text, float* positions,
                            uint32_t* colours, float* texcoords, uint32_t stride, uint16_t* indices,
                            uint32_t baseVertex, const float* origin, uint32_t colour, fFontGlyphRun* run) {
  return Layout(font, size, horizontalScale, nullptr, text, {positions, colours, texcoords, stride, colour}, indices,
                baseVertex, nullptr, nullptr, origin, run);
}

int32_t fFont::LayoutString8(fFont* font, float size, float horizontalScale, const char* text, float* positions,
                             uint32_t* colours, float* texcoords, uint32_t stride, uint16_t* indices,
                             uint32_t baseVertex, const float* origin, uint32_t colour, fFontGlyphRun* run) {
  return Layout(font, size, horizontalScale, text, nullptr, {positions, colours, texcoords, stride, colour}, indices,
                baseVertex, nullptr, nullptr, origin, run);
}

int32_t fFont::LayoutStringOriented(fFont* font, float size, float horizontalScale, const char* text,
                                    const uint16_t* wide, float* positions, uint32_t* colours, float* texcoords,
                                    uint32_t stride, uint16_t* indices, uint32_t baseVertex, const float* axes,
                                    const float* origin, uint32_t colour, fFontGlyphRun* run) {
  return Layout(font, size, horizontalScale, text, wide, {positions, colours, texcoords, stride, colour}, indices,
                baseVertex, axes ? axes : kUnitAxes, axes ? axes + 3 : kUnitAxes + 3, origin, run);
}
