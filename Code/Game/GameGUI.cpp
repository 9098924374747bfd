// The game GUI (see the header). Queueing never allocates; the flush walks
// the items in order, gathering same-texture items past blockers they do not
// overlap, and hands each group to the draw context.
#include "Code/Game/GameGUI.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Code/Game/GuiAtlas.h"
#include "Code/Game/OverlayManager.h"
#include "Code/Game/Screen.h"
#include "Code/Game/SoundPool.h"
#include "Code/Game/TextLookup.h"
#include "Code/Winbox/SoundBank.h"
#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectFile.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResHandle.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/runtime/fApplication.h"
#include "core/runtime/fReport.h"
#include "res/frFont/frFont.h"

namespace {

GameGUI* g_gui = nullptr;

void SetIdentity(Matrix44& m) {
  for (int r = 0; r < 4; ++r)
    m.row[r] = Vec4{r == 0 ? 1.0f : 0.0f, r == 1 ? 1.0f : 0.0f, r == 2 ? 1.0f : 0.0f, r == 3 ? 1.0f : 0.0f};
}

// Strict: boxes that only touch do not overlap.
bool Overlaps(const GuiItem& a, const GuiItem& b) {
  return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}

fResSymbolSource* Container() {
  OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

}  // namespace

// ---- draw context ------------------------------------------------------------

GuiDrawContext::GuiDrawContext(f3dDevice* device, f3dxContext* context, const char* effectPath)
    : m_device(device), m_context(context) {
  if (m_device) m_device->AddRef();
  if (m_context) m_context->AddRef();
  m_effect = EffectLoadFile(m_context, effectPath);
  if (m_effect) {
    m_baseTexture = EffectFindParameter(m_effect, nullptr, "t_base", true);
    m_worldView = EffectFindParameter(m_effect, nullptr, "c_guiWorldViewMatrix", true);
    m_projection = EffectFindParameter(m_effect, nullptr, "c_guiProjectionMatrix", true);
  }
  if (m_device) {
    const f3dVertexElement elements[3] = {{kF3dFormatR32G32B32f_In32, "position", 0},
                                          {kF3dFormatB8G8R8A8un_In32, "colour", 0},
                                          {kF3dFormatR32G32f_In32, "texcoord", 0}};
    m_declaration = m_device->GetVertexDeclaration(elements, 3, kF3dStreamPerVertex, -1);
  }
  SetIdentity(m_view);
  SetIdentity(m_proj);
}

GuiDrawContext::~GuiDrawContext() {
  SetTexture(nullptr);
  if (m_effect) m_effect->Release();
  if (m_declaration) m_declaration->Release();
  if (m_context) m_context->Release();
  if (m_device) m_device->Release();
}

void GuiDrawContext::SetTexture(f3dTexture* texture) {
  if (texture) texture->AddRef();
  if (m_texture) m_texture->Release();
  m_texture = texture;
}

void GuiDrawContext::SetMatrices(const Matrix44& view, const Matrix44& projection) {
  m_view = view;
  m_proj = projection;
}

GuiVertex* GuiDrawContext::StageVertices(uint32_t n) {
  if (m_vertexCount + n > kVertexStage) return nullptr;
  GuiVertex* v = m_vertices + m_vertexCount;
  m_vertexCount += n;
  return v;
}

uint16_t* GuiDrawContext::StageIndices(uint32_t n) {
  if (m_indexCount + n > kIndexStage) return nullptr;
  uint16_t* i = m_indices + m_indexCount;
  m_indexCount += n;
  return i;
}

void GuiDrawContext::Draw() {
  const uint32_t vertices = m_vertexCount, indices = m_indexCount;
  m_vertexCount = m_indexCount = 0;
  if (!vertices || !indices || !m_device || !m_declaration) return;
  void* v = m_device->LockDynamicVertices(0, m_declaration, vertices);
  if (!v) return;
  std::memcpy(v, m_vertices, vertices * sizeof(GuiVertex));
  m_device->UnlockDynamicVertices(0);
  void* i = m_device->LockDynamicIndices(kF3dFormatR16u_In16, indices);
  if (!i) return;
  std::memcpy(i, m_indices, indices * sizeof(uint16_t));
  m_device->UnlockDynamicIndices(indices);
  if (!m_effect || !m_context) return;
  m_context->Begin();
  if (m_baseTexture) EffectSetParameterObject(m_effect, m_baseTexture, m_texture);
  if (m_worldView) EffectSetParameterValue(m_effect, m_worldView, &m_view.row[0].x);
  if (m_projection) EffectSetParameterValue(m_effect, m_projection, &m_proj.row[0].x);
  for (uint32_t t = 0; t < m_effect->Shared()->m_techniqueCount; ++t) {
    m_context->SetCurrent(m_effect, t);
    if (EffectApplyPass(m_effect, 0))
      m_device->DrawIndexedPrimitive(kF3dTriangleList, indices / 3, 0, vertices, 0, 0);
  }
  m_context->End();
}

// ---- batch -------------------------------------------------------------------

GuiBatch::GuiBatch(GuiDrawContext* draw, f3dTexture* defaultTexture)
    : m_draw(draw), m_defaultTexture(defaultTexture) {
  SetIdentity(m_view);
  SetIdentity(m_world);
  SetIdentity(m_projection);
}

GuiBatch::~GuiBatch() = default;

void GuiBatch::SetMatrices(const Matrix44& view, const Matrix44& world, const Matrix44& projection) {
  m_view = view;
  m_world = world;
  m_projection = projection;
}

GuiItem* GuiBatch::TakeItem(uint32_t corners) {
  if (m_itemCount == kItems || kCorners - m_cornerCount < corners) Flush();
  GuiItem* item = &m_items[m_itemCount++];
  *item = GuiItem{};
  item->firstCorner = m_cornerCount;
  m_cornerCount += corners;
  return item;
}

void GuiBatch::QueueQuad(const Vec4 corners[4], f3dTexture* texture, float uMin, float vMin, float uMax, float vMax,
                         const uint32_t colours[4]) {
  GuiItem* item = TakeItem(4);
  item->kind = GuiItem::kQuad;
  item->texture = texture ? texture : m_defaultTexture;
  item->uMin = uMin, item->vMin = vMin, item->uMax = uMax, item->vMax = vMax;
  std::memcpy(item->colours, colours, sizeof item->colours);
  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (int c = 0; c < 4; ++c) {
    m_corners[item->firstCorner + c] = corners[c];
    minX = std::fmin(minX, corners[c].x), maxX = std::fmax(maxX, corners[c].x);
    minY = std::fmin(minY, corners[c].y), maxY = std::fmax(maxY, corners[c].y);
  }
  bool numbers = true;
  for (int c = 0; c < 4; ++c) numbers = numbers && !std::isnan(corners[c].x) && !std::isnan(corners[c].y);
  if (!numbers) {  // not kept: the item and its corners are given back
    --m_itemCount;
    m_cornerCount -= 4;
    return;
  }
  item->minX = minX, item->minY = minY, item->maxX = maxX, item->maxY = maxY;
}

bool GuiBatch::QueueKitRun(const GuiVertex* vertices, uint32_t count, f3dTexture* texture, uint32_t colour) {
  if (count == 0) return true;
  if (count > kKitVertices) return false;
  if (m_itemCount == kItems || kKitVertices - m_kitCount < count) Flush();
  GuiItem* item = TakeItem(0);
  item->kind = GuiItem::kText;
  item->kitRun = true;
  item->texture = texture ? texture : m_defaultTexture;
  item->colour = colour;
  item->first = m_kitCount;
  item->count = count;
  item->minX = item->maxX = vertices[0].x;
  item->minY = item->maxY = vertices[0].y;
  for (uint32_t v = 0; v < count; ++v) {
    m_kit[m_kitCount + v] = vertices[v];
    item->minX = std::fmin(item->minX, vertices[v].x), item->maxX = std::fmax(item->maxX, vertices[v].x);
    item->minY = std::fmin(item->minY, vertices[v].y), item->maxY = std::fmax(item->maxY, vertices[v].y);
  }
  m_kitCount += count;
  return true;
}

bool GuiBatch::QueueGlyphRun(const GuiGlyphQuad* quads, uint32_t count, f3dTexture* texture, uint32_t colour) {
  if (count == 0) return true;
  if (count > kGlyphQuads) return false;
  if (m_itemCount == kItems || kGlyphQuads - m_glyphCount < count) Flush();
  GuiItem* item = TakeItem(0);
  item->kind = GuiItem::kText;
  item->texture = texture ? texture : m_defaultTexture;
  item->colour = colour;
  item->first = m_glyphCount;
  item->count = count;
  item->minX = item->maxX = quads[0].x0;
  item->minY = item->maxY = quads[0].y0;
  for (uint32_t q = 0; q < count; ++q) {
    const GuiGlyphQuad& g = quads[q];
    m_glyphs[m_glyphCount + q] = g;
    item->minX = std::fmin(item->minX, std::fmin(g.x0, g.x1)), item->maxX = std::fmax(item->maxX, std::fmax(g.x0, g.x1));
    item->minY = std::fmin(item->minY, std::fmin(g.y0, g.y1)), item->maxY = std::fmax(item->maxY, std::fmax(g.y0, g.y1));
  }
  m_glyphCount += count;
  return true;
}

namespace {

void QuadIndices(uint16_t* i, uint32_t b) {
  const uint16_t base = uint16_t(b);
  i[0] = base, i[1] = uint16_t(base + 1), i[2] = uint16_t(base + 2);
  i[3] = uint16_t(base + 2), i[4] = uint16_t(base + 1), i[5] = uint16_t(base + 3);
}

}  // namespace

void GuiBatch::Expand(GuiItem& item) {
  GuiDrawContext& d = *m_draw;
  if (item.kind == GuiItem::kQuad) {
    if (!d.Fits(4, 6)) d.Draw();
    const uint32_t b = d.VertexCount();
    GuiVertex* v = d.StageVertices(4);
    const float us[4] = {item.uMin, item.uMax, item.uMin, item.uMax};
    const float vs[4] = {1.0f - item.vMin, 1.0f - item.vMin, 1.0f - item.vMax, 1.0f - item.vMax};
    for (int c = 0; c < 4; ++c) {
      const Vec4& p = m_corners[item.firstCorner + c];
      v[c] = GuiVertex{p.x, p.y, 0.5f, item.colours[c], us[c], vs[c]};
    }
    QuadIndices(d.StageIndices(6), b);
  } else if (item.kitRun) {
    // A run longer than the stage goes in pieces of whole triangles.
    constexpr uint32_t kPiece = GuiDrawContext::kVertexStage / 3 * 3;
    for (uint32_t done = 0; done < item.count;) {
      uint32_t n = item.count - done;
      if (n > kPiece) n = kPiece;
      if (!d.Fits(n, n)) d.Draw();
      const uint32_t b = d.VertexCount();
      GuiVertex* v = d.StageVertices(n);
      uint16_t* i = d.StageIndices(n);
      for (uint32_t k = 0; k < n; ++k) {
        v[k] = m_kit[item.first + done + k];
        v[k].z = 0.5f;
        i[k] = uint16_t(b + k);
      }
      done += n;
    }
  } else {
    for (uint32_t q = 0; q < item.count; ++q) {
      const GuiGlyphQuad& g = m_glyphs[item.first + q];
      if (!d.Fits(4, 6)) d.Draw();
      const uint32_t b = d.VertexCount();
      GuiVertex* v = d.StageVertices(4);
      v[0] = GuiVertex{g.x0, g.y0, 0.5f, item.colour, g.uLeft, 1.0f - g.vBottom};
      v[1] = GuiVertex{g.x1, g.y0, 0.5f, item.colour, g.uRight, 1.0f - g.vBottom};
      v[2] = GuiVertex{g.x0, g.y1, 0.5f, item.colour, g.uLeft, 1.0f - g.vTop};
      v[3] = GuiVertex{g.x1, g.y1, 0.5f, item.colour, g.uRight, 1.0f - g.vTop};
      QuadIndices(d.StageIndices(6), b);
    }
  }
  item.kind = GuiItem::kDrawn;
}

void GuiBatch::DrawGroup(const uint32_t* members, uint32_t count, f3dTexture* texture) {
  if (m_draw) {
    m_draw->SetTexture(texture ? texture : m_defaultTexture);
    m_draw->SetMatrices(m_view, m_projection);
    for (uint32_t k = 0; k < count; ++k) Expand(m_items[members[k]]);
    m_draw->Draw();
    m_draw->SetTexture(nullptr);
  }
  for (uint32_t k = 0; k < count; ++k) m_items[members[k]].kind = GuiItem::kDrawn;
}

void GuiBatch::Flush() {
  uint32_t start = 0;
  uint32_t members[kItems];
  while (true) {
    while (start < m_itemCount && m_items[start].kind == GuiItem::kDrawn) ++start;
    if (start >= m_itemCount) break;
    f3dTexture* key = m_items[start].texture;
    const GuiItem* blockers[kBlockers];
    uint32_t count = 0, blockerCount = 0, next = start;
    members[count++] = start;
    for (uint32_t j = start + 1; j < m_itemCount; ++j) {
      const GuiItem& item = m_items[j];
      if (item.kind == GuiItem::kDrawn) continue;
      if (item.texture == key) {
        bool covered = false;
        for (uint32_t b = 0; b < blockerCount && !covered; ++b) covered = Overlaps(item, *blockers[b]);
        if (covered) break;
        members[count++] = j;
      } else {
        if (blockerCount == kBlockers) break;
        if (blockerCount == 0) next = j;
        blockers[blockerCount++] = &item;
      }
    }
    DrawGroup(members, count, key);
    start = next;
  }
  m_itemCount = m_cornerCount = m_glyphCount = m_kitCount = 0;
}

// ---- sounds ----------------------------------------------------------------

const char* const GuiSounds::kNames[9] = {"GUISound_MenuSelect", "GUISound_MenuConfirm", "GUISound_MenuCancel",
                                          "GUISound_Swish",      "GUISound_MenuExpand",  "GUISound_MenuContract",
                                          "GUISound_Tick",       "GUISound_MainMenu",    "GUISound_InvalidOp"};

GuiSounds::GuiSounds() {
  for (uint32_t s = 0; s < 9; ++s) descs[s] = FindSoundEffectDesc(fString(kNames[s]));
}

// ---- the GUI ---------------------------------------------------------------

GameGUI::GameGUI(f3dDevice* device, f3dxContext* context, GuiDrawContext* draw) {
  fApplication* app = GetApplication();
  m_device = device ? device : (app ? app->Device() : nullptr);
  m_context = context ? context : (app ? app->EffectContext() : nullptr);
  SetIdentity(m_world);
  TakeNullTexture();
  // The atlas was cut just before (the front-end set-up); icons follow it.
  BuildGuiIconTable();
  m_fonts = new (std::nothrow) GuiFontTable;
  if (m_fonts) m_fonts->Load(Container());
  m_draw = draw ? draw : new (std::nothrow) GuiDrawContext(m_device, m_context, kEffectPath);
  m_batch = new (std::nothrow) GuiBatch(m_draw, m_nullTexture);
  m_sounds = new (std::nothrow) GuiSounds;
  m_renderer = new (std::nothrow) GuiRenderer(m_batch, m_fonts);
  // A language overlay switches the GUI to a kit font by naming it.
  fWString fontName;
  if (fResSymbolSource* container = Container(); container && ReadTextSymbol("FontName", fontName)) {
    FontHandle font(fString(fontName), container, true);
    if (font.IsLoaded()) SetUseTumbletFont(static_cast<fFont*>(font.Data()));
  }
  m_highlight = kHighlightColour;
  g_gui = this;
}

GameGUI::~GameGUI() {
  Release();
  if (g_gui == this) g_gui = nullptr;
}

void GameGUI::TakeNullTexture() {
  if (fResSymbolSource* container = Container()) {
    // The handle goes at once; the overlay keeps the texture loaded, and the
    // GUI holds its own reference for as long as it draws with it.
    fResHandle handle(fString("NullTexture:tex"), container);
    const auto* resource = static_cast<const fTextureResource*>(handle.Data());
    if (resource && resource->texture.Get()) {
      m_nullTexture = resource->texture.Get();
      m_nullTexture->AddRef();
      return;
    }
  }
  // No null texture in the pack: a 1 x 1 opaque white texture keeps untextured quads their colours.
  if (!m_device) return;
  m_nullTexture = m_device->CreateTexture(kF3dFormatB8G8R8A8un_In32, 1, 1, 1, 0);
  if (!m_nullTexture || !m_nullTexture->CreateDeviceObject()) return;
  if (f3dSurface* level = m_nullTexture->GetSurface(0, 0)) {
    f3dLockResult lock = level->Lock(nullptr, 3);
    if (lock.data) {
      const uint32_t white = kWhite;
      std::memcpy(lock.data, &white, 4);
      level->Unlock();
    }
    level->Release();
  }
}

void GameGUI::Release() {
  if (m_sounds) {
    SoundPool* pool = SoundPool::Get();
    for (int32_t& handle : m_sounds->handles) {
      if (handle != GuiSounds::kNoSound && pool) pool->StopWithFade(handle, 1, 0.0f);
      handle = GuiSounds::kNoSound;
    }
  }
  delete m_renderer;
  m_renderer = nullptr;
  delete m_batch;
  m_batch = nullptr;
  delete m_draw;
  m_draw = nullptr;
  delete m_sounds;
  m_sounds = nullptr;
  delete m_fonts;
  m_fonts = nullptr;
  if (m_nullTexture) m_nullTexture->Release();
  m_nullTexture = nullptr;
  m_overrideFont = nullptr;
}

void GameGUI::DrawBegin() {
  m_drawing = true;
  Matrix44 view, projection;
  SetIdentity(view);
  SetIdentity(projection);
  GetCurrentCellViewProjection(&view, &projection);
  if (m_batch) m_batch->SetMatrices(view, m_world, projection);
}

void GameGUI::DrawQuadCorners(const Vec4 corners[4], const TextureRegion* region, const uint32_t* colours,
                              uint32_t colourCount) {
  if (!m_batch) return;
  uint32_t c[4] = {kWhite, kWhite, kWhite, kWhite};
  if (colours && colourCount >= 4)
    std::memcpy(c, colours, sizeof c);
  else if (colours && colourCount >= 1)
    c[0] = c[1] = c[2] = c[3] = colours[0];
  f3dTexture* texture = nullptr;
  float uMin = 0.0f, vMin = 0.0f, uMax = 1.0f, vMax = 1.0f;
  if (region) {
    if (region->texture) texture = region->texture->texture.Get();
    uMin = region->uvMin.u, vMin = region->uvMin.v, uMax = region->uvMax.u, vMax = region->uvMax.v;
  }
  m_batch->QueueQuad(corners, texture, uMin, vMin, uMax, vMax, c);
}

void GameGUI::DrawQuad(const Vec4& min, const Vec4& max, const TextureRegion* region, const uint32_t* colours,
                       uint32_t colourCount) {
  const Vec4 corners[4] = {{min.x, max.y, 0, 0}, {max.x, max.y, 0, 0}, {min.x, min.y, 0, 0}, {max.x, min.y, 0, 0}};
  DrawQuadCorners(corners, region, colours, colourCount);
}

void GameGUI::DrawQuadAlpha(const Vec4& min, const Vec4& max, uint32_t colour, const TextureRegion* region) {
  DrawQuad(min, max, region, &colour, 1);
}

void GameGUI::DrawTextureQuad(const Vec4& min, const Vec4& max, f3dTexture* texture) {
  if (!m_batch) return;
  const Vec4 corners[4] = {{min.x, max.y, 0, 0}, {max.x, max.y, 0, 0}, {min.x, min.y, 0, 0}, {max.x, min.y, 0, 0}};
  const uint32_t white[4] = {kWhite, kWhite, kWhite, kWhite};
  m_batch->QueueQuad(corners, texture, 0.0f, 0.0f, 1.0f, 1.0f, white);
}

void GameGUI::DrawQuadAlpha(float x0, float y0, float x1, float y1, uint32_t colour) {
  DrawQuadAlpha(Vec4{x0, y0, 0, 0}, Vec4{x1, y1, 0, 0}, colour, nullptr);
}

void GameGUI::DrawTexturedQuad(f3dTexture* texture, float x0, float y0, float x1, float y1) {
  DrawTextureQuad(Vec4{x0, y0, 0, 0}, Vec4{x1, y1, 0, 0}, texture);
}

void GameGUI::SetUseTumbletFont(fFont* font) {
  m_overrideFont = font;
  if (m_batch) m_batch->overrideFont = font;
}

int32_t GameGUI::DrawerHAlign(int32_t scriptAlign) {
  switch (scriptAlign) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

int32_t GameGUI::DrawerVAlign(int32_t scriptAlign) {
  switch (scriptAlign) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    default: return 0;
  }
}

int32_t GameGUI::DrawText(const uint16_t* text, int32_t font, const Vec4& boxMin, const Vec4& boxMax, uint32_t colour,
                          int32_t hAlign, int32_t vAlign, float wrap, const GuiScale* scale, bool breakAnywhere,
                          uint32_t highlight, uint32_t budget, int32_t* start) {
  if (!m_renderer || !text) return 0;
  uint16_t buffer[kTextBuffer];
  uint32_t n = 0;
  while (n < kTextBuffer - 1 && text[n]) buffer[n] = text[n], ++n;
  buffer[n] = 0;
  return m_renderer->DrawTextBlock(buffer, font, boxMin, boxMax, colour, hAlign, vAlign, wrap, scale,
                                   breakAnywhere || m_overrideFont, highlight, budget, start);
}

void GameGUI::CalcTextSize(GuiScale& size, const char* key, int32_t large, float wrap, const GuiScale* scale,
                           TextArgument* argument) {
  size = GuiScale{0.0f, 0.0f};
  if (!m_fonts) return;
  fWString text;
  LookupGuiText(text, key, argument);
  m_fonts->CalcTextSize(size, reinterpret_cast<const uint16_t*>(text.CStr()), large ? 0 : 1, wrap, scale,
                        m_overrideFont != nullptr, m_overrideFont);
}

void GameGUI::CalcTextLength(int32_t& length, const char* key, TextArgument* argument) {
  fWString text;
  LookupGuiText(text, key, argument);
  length = int32_t(text.Length());
}

GameGUI* GetGameGUI() { return g_gui; }

// ---- fonts -------------------------------------------------------------------

void GuiFontSet::Load(fResSymbolSource* container) {
  const fString name = fString(kFontName).ConcatCString(":fontauthored");
  for (fResHandle& handle : handles) handle = fResHandle(name, container);
}

void GuiFontTable::Load(fResSymbolSource* container) {
  set.Load(container);
  for (int32_t e = 0; e < 2; ++e) {
    SetFont(e, fResRecordReader::Loaded(set.handles[e].Data()));
    entries[e].font = static_cast<const FontAuthoredData*>(set.handles[e].Data());
  }
}

void GuiFontTable::SetFont(int32_t index, const fResRecordReader& font) {
  GuiFontEntry& e = entries[index == 0 ? 0 : 1];
  e.font = static_cast<const FontAuthoredData*>(font.Data());
  e.reader = font;
  e.checked = nullptr;
}

void GuiFontTable::SetFont(int32_t index, const FontAuthoredData* font, uint64_t bytes) {
  SetFont(index, font ? fResRecordReader(font, bytes) : fResRecordReader());
}

GuiFontEntry& GuiFontTable::Entry(int32_t index) {
  if (index == 0 || index == 1) return entries[index];
  if (!reportedIndex) {
    reportedIndex = true;
    fERROR("GameGUI", "font index %d names no GUI font: the small font is used", index);
  }
  return entries[1];
}

const FontAuthoredData* GuiFontTable::UsableFont(int32_t index) {
  GuiFontEntry& e = Entry(index);
  if (!e.font) return nullptr;
  if (e.checked != e.font) {
    e.checked = e.font;
    const char* why = nullptr;
    e.usable = CheckFontAuthored(e.reader, &why);
    if (!e.usable) fERROR("GameGUI", "the GUI font %d is unusable: %s; its text is not drawn", index, why);
  }
  return e.usable ? e.font : nullptr;
}

void GuiFontTable::CalcTextSize(GuiScale& size, const uint16_t* text, int32_t index, float wrap,
                                const GuiScale* scale, bool breakAnywhere, fFont* kitFont) {
  const GuiFontEntry& e = Entry(index);
  const GuiScale s = scale ? *scale : GuiScale{e.scaleX, e.scaleY};
  size = GuiScale{0.0f, s.y};
  if (!text || !*text) return;
  const FontAuthoredData* font = kitFont ? nullptr : UsableFont(index);
  size = GuiScale{0.0f, 0.0f};
  if (!kitFont && !font) return;
  float lineWidth = 0.0f;
  const uint16_t* p = text;
  while (*p) {
    int32_t count = 0;
    float width = 0.0f;
    bool ended = true;
    const uint16_t* q = MeasureGuiTextSegment(p, font, s, wrap - lineWidth, &count, &width, &ended, nullptr,
                                              breakAnywhere, kitFont);
    if (q == p) break;
    lineWidth += width;
    if (ended) {
      size.x = std::fmax(size.x, lineWidth);
      size.y += s.y;
      lineWidth = 0.0f;
    }
    p = q;
  }
}
