// GUI text layout (see the header). Measuring and drawing walk the same
// rules, so a segment's drawn pen ends where its measured width says: a
// glyph advances by its advance (plus the kerning amount when the previous
// glyph's right bits meet its left bits), an icon by its width, and 0.1 x
// line height separates an icon from whatever stands next to it.
#include "Code/Game/GuiText.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "Code/Game/GameGUI.h"
#include "Code/Game/GuiAtlas.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "res/frFont/frFont.h"

namespace {

constexpr float kSlack = 0.0001f;

}  // namespace

bool CheckFontAuthored(const fResRecordReader& r, const char** why) {
  const char* unused;
  const char*& reason = why ? *why : unused;
  const FontAuthoredData* font = r.Record<FontAuthoredData>();
  if (!font) return reason = "the block is shorter than its head", false;
  if (font->first > font->last) return reason = "its first character code is above its last", false;
  const uint32_t slots = uint32_t(font->last - font->first) + 1;
  fResSpan map;
  if (!r.Range(offsetof(FontAuthoredData, map), slots, 2, &map))
    return reason = "its character map lies outside the block", false;
  // The glyph records have no count: the map entries say how many are read.
  fResSpan glyphs;
  bool glyphsRead = false;
  for (uint32_t s = 0; s < slots; ++s) {
    uint16_t entry = 0xFFFF;
    map.Load(s, &entry);
    if (entry == 0xFFFF) continue;
    if (!glyphsRead && !r.Rest(offsetof(FontAuthoredData, glyphs), sizeof(FontAuthoredGlyph), &glyphs))
      return reason = "a map entry names a glyph outside the block", false;
    glyphsRead = true;
    if (!glyphs.Element(entry, sizeof(FontAuthoredGlyph)))
      return reason = "a map entry names a glyph outside the block", false;
  }
  uint16_t fallbackEntry = 0xFFFF;
  if (font->fallback != 0xFFFF && !(map.Load(font->fallback, &fallbackEntry) && fallbackEntry != 0xFFFF))
    return reason = "its fallback slot holds no glyph", false;
  if (!r.Range(offsetof(FontAuthoredData, accents), font->accentCount, sizeof(FontAuthoredAccent), nullptr))
    return reason = "its accents lie outside the block", false;
  // Glyphs are drawn from the page's header and its device texture.
  const fResType* textures = fResKitTypeGet(kResTypeTexture);
  if (font->texture.Word() && !(textures && r.Address(offsetof(FontAuthoredData, texture), sizeof(fTextureResource),
                                                      nullptr, textures)))
    return reason = "its page texture is no loaded texture", false;
  return true;
}

bool CheckFontAuthored(const FontAuthoredData* font, uint64_t bytes, const char** why) {
  return CheckFontAuthored(fResRecordReader(font, font ? bytes : 0), why);
}

bool FindAuthoredGlyph(const FontAuthoredData* font, uint16_t c, FontAuthoredGlyph* glyph) {
  if (!font) return false;
  uint16_t index = 0xFFFF;
  if (c >= font->first && c <= font->last) index = font->map.Load(c - font->first);
  if (index == 0xFFFF && font->fallback != 0xFFFF) index = font->map.Load(font->fallback);
  if (index == 0xFFFF) return false;
  *glyph = font->glyphs.Load(index);
  return true;
}

float GuiIconWidth(int32_t icon, float sy) {
  const TextureRegion& r = GuiIcons()[icon];
  return r.height ? float(r.width) * (sy / float(r.height)) : float(r.width);
}

const uint16_t* MeasureGuiTextSegment(const uint16_t* p, const FontAuthoredData* font, const GuiScale& scale,
                                      float available, int32_t* count, float* width, bool* lineEnded,
                                      int32_t* highlight, bool breakAnywhere, fFont* kitFont) {
  int32_t n = 0, wordCount = 0;
  float w = 0.0f, wordWidth = 0.0f;
  const uint16_t* breakAt = nullptr;
  FontAuthoredGlyph glyph{}, previous{};
  bool hasPrevious = false, afterIcon = false;
  *lineEnded = true;
  auto commit = [&] {
    n += wordCount, w += wordWidth;
    wordCount = 0, wordWidth = 0.0f;
  };
  auto done = [&](const uint16_t* at) {
    *count = n, *width = w;
    return at;
  };
  const bool wrapping = available > 0.0f;
  while (true) {
    int32_t length = 0;
    if (p[0] == '[' && p[1] == '[') {
      const int32_t icon = FindGuiIconToken(p, &length);
      if (icon != kGuiNoIcon) {
        float iw = GuiIconWidth(icon, scale.y);
        if (hasPrevious || afterIcon) iw += 0.1f * scale.y;
        if (wrapping && available < w + wordWidth + iw - kSlack) {
          if (breakAt) return done(breakAt);
          commit();
          return done(p);
        }
        ++wordCount, wordWidth += iw;
        p += length;
        afterIcon = true, hasPrevious = false;
        continue;
      }
      const int32_t h = FindGuiHighlightToken(p, &length);
      if (h != kGuiNoHighlight) {
        commit();
        if (highlight) *highlight = h;
        *lineEnded = false;
        return done(p + length);
      }
    }
    const uint16_t c = *p;
    if (c == 0) {
      commit();
      return done(p);
    }
    if (c == 10) {
      commit();
      return done(p + 1);
    }
    if (c == 32) {
      commit();
      breakAt = p + 1;
    }
    float v = 0.0f;
    bool hasGlyph = false;
    if (kitFont) {
      const uint16_t one[2] = {c, 0};
      fFontGlyphRun run{};
      if (fFont::MeasureString(kitFont, 0.8f * scale.x, one, &run) >= 0) v = run.width;
    } else if ((hasGlyph = FindAuthoredGlyph(font, c, &glyph))) {
      v = glyph.advance * scale.x;
      if (hasPrevious && (previous.rightKerning & glyph.leftKerning)) v += font->kerning * scale.x;
      else if (afterIcon) v += 0.1f * scale.y;
    }
    if (wrapping && available < w + wordWidth + v - kSlack) {
      if (breakAt) return done(breakAt);
      if (breakAnywhere) {
        commit();
        return done(p);
      }
    }
    ++wordCount, wordWidth += v;
    if (c == '-') {
      commit();
      breakAt = p + 1;
    }
    // A character without a glyph is nothing: it leaves the spacing state alone.
    if (kitFont || hasGlyph) previous = glyph, hasPrevious = hasGlyph, afterIcon = false;
    ++p;
  }
}

// ---- drawing ----------------------------------------------------------------

namespace {

// Walks count characters of a segment (icons count one, highlight tokens
// nothing), calling each(code or -1, icon or -1).
template <typename Each>
void WalkSegment(const uint16_t* p, int32_t count, Each each) {
  while (count > 0 && *p) {
    int32_t length = 0;
    if (p[0] == '[' && p[1] == '[') {
      const int32_t icon = FindGuiIconToken(p, &length);
      if (icon != kGuiNoIcon) {
        each(-1, icon);
        p += length, --count;
        continue;
      }
      if (FindGuiHighlightToken(p, &length) != kGuiNoHighlight) {
        p += length;
        continue;
      }
    }
    each(int32_t(*p), -1);
    ++p, --count;
  }
}

void QueueIconQuad(GuiBatch* batch, int32_t icon, uint32_t colour, float x, float y, float w, float h) {
  const TextureRegion& r = GuiIcons()[icon];
  if (!r.texture) return;
  const Vec4 corners[4] = {{x, y + h, 0, 0}, {x + w, y + h, 0, 0}, {x, y, 0, 0}, {x + w, y, 0, 0}};
  const uint32_t white = (colour & 0xFF000000u) | 0xFFFFFFu;
  const uint32_t colours[4] = {white, white, white, white};
  batch->QueueQuad(corners, r.texture->texture.Get(), r.uvMin.u, r.uvMin.v, r.uvMax.u, r.uvMax.v, colours);
}

}  // namespace

void GuiRenderer::AddGlyphLine(const uint16_t* text, int32_t count, uint32_t colour, float x, float y, float,
                               const FontAuthoredData* font, const GuiScale& scale) {
  if (!font || !m_batch) return;
  f3dTexture* texture = font->texture ? font->texture->texture.Get() : nullptr;
  constexpr int32_t kChunk = 128;
  GuiGlyphQuad quads[kChunk];
  int32_t quadCount = 0;
  struct PlacedIcon {
    int32_t icon;
    float x;
  };
  PlacedIcon icons[kChunk];
  int32_t iconCount = 0;
  FontAuthoredGlyph glyph{}, previous{};
  bool hasPrevious = false;
  int32_t previousIcon = -1;
  const float sx = scale.x, sy = scale.y;
  // Icons are queued after the glyphs of their part of the segment.
  auto flushParts = [&] {
    m_batch->QueueGlyphRun(quads, uint32_t(quadCount), texture, colour);
    for (int32_t i = 0; i < iconCount; ++i)
      QueueIconQuad(m_batch, icons[i].icon, colour, icons[i].x, y, GuiIconWidth(icons[i].icon, sy), sy);
    quadCount = iconCount = 0;
  };
  WalkSegment(text, count, [&](int32_t c, int32_t icon) {
    const bool hasGlyph = c >= 0 && FindAuthoredGlyph(font, uint16_t(c), &glyph);
    if (c >= 0 && !hasGlyph) return;  // drawn as nothing, takes no room
    if (previousIcon >= 0) x += GuiIconWidth(previousIcon, sy) + 0.1f * sy;
    if (hasPrevious) {
      x += previous.advance * sx;
      if (hasGlyph && (previous.rightKerning & glyph.leftKerning)) x += font->kerning * sx;
      else if (icon >= 0) x += 0.1f * sy;
    }
    if (quadCount + 2 > kChunk || iconCount == kChunk) flushParts();
    if (icon >= 0) {
      icons[iconCount++] = {icon, x};
      previousIcon = icon, hasPrevious = false;
      return;
    }
    quads[quadCount++] = {x, y + glyph.bottom * sy, x + glyph.advance * sx, y + glyph.top * sy,
                          glyph.uMin, glyph.vMax, glyph.uMax, glyph.vMin};
    if (glyph.accent < font->accentCount) {
      const FontAuthoredAccent a = font->accents.Load(glyph.accent);
      const float x0 = x + (glyph.advance - a.width) * 0.5f * sx, x1 = x0 + a.width * sx;
      float bottom, top;
      if (a.below) {
        top = y + (glyph.bottom - a.offset) * sy;
        bottom = top - a.height * sy;
      } else {
        bottom = y + (glyph.top + a.offset) * sy;
        top = bottom + a.height * sy;
      }
      quads[quadCount++] = {x0, bottom, x1, top, a.uMin, a.vMax, a.uMax, a.vMin};
    }
    previous = glyph, hasPrevious = true, previousIcon = -1;
  });
  flushParts();
}

void GuiRenderer::AddIcon(int32_t icon, uint32_t colour, float* x, float y, const GuiScale& scale) {
  const float w = GuiIconWidth(icon, scale.y);
  QueueIconQuad(m_batch, icon, colour, *x, y, w, scale.y);
  *x += w;
}

void GuiRenderer::AddKitFontRun(const uint16_t* chars, int32_t count, uint32_t colour, float* x, float y,
                                const GuiScale& scale) {
  fFont* font = m_batch ? m_batch->overrideFont : nullptr;
  if (!font || count <= 0) return;
  uint16_t run[kKitRun + 1];
  if (count > kKitRun) count = kKitRun;
  std::memcpy(run, chars, size_t(count) * 2);
  run[count] = 0;
  const float size = 0.8f * scale.y;
  fFontGlyphRun measured{};
  if (fFont::MeasureString(font, size, run, &measured) < 0) return;
  GuiVertex vertices[kKitRun * 6];
  const float origin[2] = {*x, y + scale.y};
  // The measured run is what the layout places.
  const float width = measured.width;
  const uint32_t n = measured.vertexCount <= uint32_t(kKitRun * 6) ? measured.vertexCount : uint32_t(kKitRun * 6);
  if (fFont::LayoutString(font, size, 1.0f, run, &vertices[0].x, &vertices[0].colour, &vertices[0].u,
                          sizeof(GuiVertex), nullptr, 0, origin, colour, &measured) >= 0) {
    for (uint32_t v = 0; v < n; ++v) vertices[v].z = 0.5f;
    m_batch->QueueKitRun(vertices, n, GetDefaultFont(), colour);
  }
  *x += width;
}

void GuiRenderer::AddKitFontLine(const uint16_t* text, int32_t count, uint32_t colour, float x, float y,
                                 const GuiScale& scale) {
  uint16_t run[kKitRun];
  int32_t n = 0;
  WalkSegment(text, count, [&](int32_t c, int32_t icon) {
    // A run longer than the buffer goes as several runs.
    if (icon >= 0 || n == kKitRun) {
      AddKitFontRun(run, n, colour, &x, y, scale);
      n = 0;
    }
    if (icon >= 0)
      AddIcon(icon, colour, &x, y, scale);
    else
      run[n++] = uint16_t(c);
  });
  AddKitFontRun(run, n, colour, &x, y, scale);
}

int32_t GuiRenderer::DrawTextBlock(const uint16_t* text, int32_t fontIndex, const Vec4& boxMin, const Vec4& boxMax,
                                   uint32_t colour, int32_t hAlign, int32_t vAlign, float wrap, const GuiScale* scale,
                                   bool breakAnywhere, uint32_t highlight, uint32_t budget, int32_t* start) {
  if (!m_fonts || !text || !*text) return 0;
  const GuiFontEntry& entry = m_fonts->Entry(fontIndex);
  const GuiScale s = scale && entry.callerScale ? *scale : GuiScale{entry.scaleX, entry.scaleY};
  fFont* kit = m_batch ? m_batch->overrideFont : nullptr;
  const FontAuthoredData* font = kit ? nullptr : m_fonts->UsableFont(fontIndex);
  if (!kit && !font) return 0;
  const uint32_t highlightColour = (colour & 0xFF000000u) | (highlight & 0xFFFFFFu);
  const float lineHeight = s.y;

  const uint16_t* p = text;
  if (start) {
    int32_t k = 0;
    while (k < *start && text[k]) ++k;
    if (*start < 0 || k < *start) return 0;
    p = text + k;
  }
  struct Segment {
    const uint16_t *begin, *end;
    int32_t count;
    float width;
    uint32_t colour;
  };
  struct Line {
    int32_t first, count;
    float width;
  };
  Segment segments[kMaxSegments];
  Line lines[kMaxLines];
  int32_t segmentCount = 0, lineCount = 0, lineFirst = 0;
  float lineWidth = 0.0f;
  bool highlighting = false, cutShort = false;
  while (true) {
    int32_t count = 0, h = kGuiNoHighlight;
    float width = 0.0f;
    bool ended = true;
    const uint16_t* q = MeasureGuiTextSegment(p, font, s, wrap - lineWidth, &count, &width, &ended, &h,
                                              breakAnywhere, kit);
    if (q == p) break;
    segments[segmentCount++] = {p, q, count, width, highlighting ? highlightColour : colour};
    lineWidth += width;
    if (h == 0 && colour != 0xFF000000u) highlighting = true;
    if (h == 1) highlighting = false;
    p = q;
    if (segmentCount == kMaxSegments) {
      cutShort = *p != 0;
      break;
    }
    if (ended || (wrap > 0.0f && lineWidth >= wrap) || !*p) {
      lines[lineCount++] = {lineFirst, segmentCount - lineFirst, lineWidth};
      lineFirst = segmentCount, lineWidth = 0.0f;
      if (!*p) break;
      if (lineCount == kMaxLines) {
        cutShort = true;
        break;
      }
    }
  }

  int32_t toDraw = lineCount;
  const float boxHeight = boxMax.y - boxMin.y;
  if (start) {
    if (lineHeight > boxHeight)
      toDraw = 0;
    else if (float(toDraw) > std::floor(boxHeight / lineHeight))
      toDraw = int32_t(std::floor(boxHeight / lineHeight));
  }
  const float blockHeight = float(toDraw) * lineHeight;
  float top = 0.0f;
  switch (vAlign) {
    case 0: top = boxMax.y; break;
    case 1: top = boxMax.y - ((boxHeight - blockHeight) + 0.25f * lineHeight) * 0.5f; break;
    case 2: top = boxMin.y + blockHeight; break;
    case 3: top = boxMax.y - (boxHeight - blockHeight) * 0.5f; break;
    default: break;
  }
  float baseline = top;
  for (int32_t l = 0; l < toDraw; ++l) {
    const Line& line = lines[l];
    baseline -= lineHeight;
    // The budget: a line costs its characters, plus the space or newline that ended each segment.
    int32_t drawn = line.count;
    int32_t counts[kMaxSegments];
    uint32_t cost = 0;
    for (int32_t k = 0; k < line.count; ++k) {
      const Segment& g = segments[line.first + k];
      counts[k] = g.count;
      cost += uint32_t(g.count);
      if (g.end > g.begin && !breakAnywhere && (g.end[-1] & 0xFF) != '-') ++cost;
    }
    if (cost <= budget) {
      budget -= cost;
    } else {
      for (int32_t k = 0; k < line.count; ++k) {
        if (uint32_t(counts[k]) > budget) counts[k] = int32_t(budget);
        budget -= uint32_t(counts[k]);
        if (budget == 0) {
          drawn = k + 1;
          break;
        }
      }
    }
    if (line.width <= 0.0f) continue;
    float x = 0.0f;
    switch (hAlign) {
      case 0: x = boxMin.x; break;
      case 1: x = boxMin.x + ((boxMax.x - boxMin.x) - line.width) * 0.5f; break;
      case 2: x = boxMax.x - line.width; break;
      default: break;
    }
    for (int32_t k = 0; k < drawn; ++k) {
      const Segment& g = segments[line.first + k];
      if (counts[k] > 0 && (colour >> 24) > 0) {
        if (kit)
          AddKitFontLine(g.begin, counts[k], g.colour, x, baseline, s);
        else
          AddGlyphLine(g.begin, counts[k], g.colour, x, baseline, g.width, font, s);
      }
      x += g.width;
    }
  }
  if (start) {
    // Where the layout stopped early the next page starts there, not at the end.
    const uint16_t* next = cutShort && segmentCount > lineFirst ? segments[lineFirst].begin : p;
    if (toDraw < lineCount)
      next = segments[lines[toDraw].first].begin;
    else if (!cutShort)
      while (*next) ++next;
    *start = int32_t(next - text);
  }
  return toDraw;
}
