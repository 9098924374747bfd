// The pack writer (see the header). Each kind is laid out by the writer the
// kit's tests use for it, as a one-part overlay, and joined into the pack's.
#include "tools/packwriter/Pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/d3d9/d3d9Test.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/gltflandscape/GltfLandscape.h"
#include "tools/gltfimport/GltfImport.h"
#include "tools/landscapewriter/LandscapeWriter.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"
#include "tools/overlaywriter/SoundOverlay.h"
#include "tools/overlaywriter/SpriteBlock.h"

namespace packwriter {

using overlaywriter::Overlay;

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Regular files only: a folder opens as a stream and fails at the first read.
bool ReadFile(const std::string& path, std::string& out) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > (uintmax_t(1) << 31)) return false;
  std::ifstream in(path, std::ios::binary);
  out.resize(size_t(size));
  return in && in.read(out.data(), std::streamsize(size)) && size_t(in.gcount()) == out.size();
}

// UTF-8 to code points; false for a malformed sequence.
bool DecodeUtf8(const std::string& s, std::vector<uint32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp, extra;
    if (c < 0x80) cp = c, extra = 0;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, extra = 1;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, extra = 2;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, extra = 3;
    else return false;
    if (extra && i + extra >= s.size()) return false;
    for (uint32_t k = 1; k <= extra; ++k) {
      const uint8_t d = uint8_t(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    out.push_back(cp);
    i += 1 + extra;
  }
  return true;
}

}  // namespace

bool TextEntry(const std::string& utf8, std::vector<uint8_t>& entry, std::string* why) {
  std::vector<uint32_t> points;
  if (!DecodeUtf8(utf8, points)) return Fail(why, "the text is not valid UTF-8");
  bool wide = false;
  for (uint32_t cp : points) wide = wide || cp > 0xFF || cp == 0;
  std::vector<uint16_t> units;
  for (uint32_t cp : points) {
    if (cp >= 0x10000) {
      units.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(uint16_t(cp));
    }
  }
  for (uint16_t u : units)
    if (u == 0) return Fail(why, "a text holds no NUL character");
  if (units.size() > 0x7FFF) return Fail(why, "a text holds at most 32767 characters");
  const uint16_t header = uint16_t(units.size() | (wide ? 0x8000 : 0));
  entry = {uint8_t(header), uint8_t(header >> 8)};
  for (uint16_t u : units) {
    entry.push_back(uint8_t(u));
    if (wide) entry.push_back(uint8_t(u >> 8));
  }
  return true;
}

std::vector<uint8_t> TexturePixels(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i + 0] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 0];
    out[i + 3] = rgba[i + 3];
  }
  return out;
}

bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, uint32_t& width, uint32_t& height,
             std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return Fail(error, path + ": cannot be opened");
  UINT w = 0, h = 0;
  if (!d3d9ReadPNG(path.c_str(), rgba, w, h))
    return Fail(error, path + ": not a PNG image that can be read (damaged, or over 16384 texels a side)");
  width = w;
  height = h;
  return true;
}

bool ReadWav(const std::string& path, WavSound& out, std::string* error) {
  std::string bytes;
  if (!ReadFile(path, bytes)) return Fail(error, path + ": cannot be opened");
  std::string why;
  if (!ParseWav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, &why))
    return Fail(error, path + ": " + why);
  return true;
}

namespace {

uint32_t BlockCount(const Overlay& o) {
  uint32_t n = 0;
  for (const overlaywriter::Part& p : o.parts)
    for (const overlaywriter::Group& g : p.plainGroups) n += uint32_t(g.blocks.size());
  return n;
}

constexpr float kTexelsPerUnit = 32.0f;

struct SourceTexture {
  uint32_t index;  // among the manifest's textures
  uint32_t width, height;
  bool bottomUp = false;
  std::vector<uint8_t> rgba;
  // A rectangle given from the picture's top: its first row counted from the
  // stored top (regions), and counted from the stored bottom (sprites).
  uint32_t RowFromTop(double y, double h) const { return bottomUp ? uint32_t(height - y - h) : uint32_t(y); }
  uint32_t RowFromBottom(double y, double h) const { return bottomUp ? uint32_t(y) : uint32_t(height - y - h); }
};

// A word of a later input's block that holds a texture's address.
struct TextureWord {
  uint32_t block;  // within its input
  uint32_t offset;
  uint32_t texture;
};

// Glyphs of a grid of cells; a glyph's width is its inked columns.
fontauthoredwriter::Font GridFont(const Resource& r, const SourceTexture& t) {
  const uint32_t first = uint32_t(r.numbers[0]), columns = uint32_t(r.numbers[1]);
  const uint32_t cellW = uint32_t(r.numbers[2]), cellH = uint32_t(r.numbers[3]), baseline = uint32_t(r.numbers[4]);
  const uint32_t across = std::min(columns, t.width / cellW), rows = t.height / cellH;
  fontauthoredwriter::Font f;
  f.first = uint16_t(first);
  const uint32_t cells = std::min<uint32_t>(across * rows, 65536 - first);
  f.last = uint16_t(first + (cells ? cells - 1 : 0));
  for (uint32_t c = 0; c < cells; ++c) {
    const uint32_t x0 = (c % across) * cellW, y0 = (c / across) * cellH;
    uint32_t inked = 0;
    for (uint32_t y = 0; y < cellH; ++y)
      for (uint32_t x = 0; x < cellW; ++x)
        if (t.rgba[4 * (size_t(y0 + y) * t.width + x0 + x) + 3] != 0) inked = std::max(inked, x + 1);
    const uint32_t advance = inked ? std::min(inked + 1, cellW) : std::max(cellW / 2, 1u);
    fontauthoredwriter::Glyph g{};
    g.code = uint16_t(first + c);
    g.uMin = float(x0) / float(t.width);
    g.uMax = float(x0 + advance) / float(t.width);
    g.vMin = 1.0f - float(y0) / float(t.height);  // the top edge; v runs up
    g.vMax = g.vMin - float(cellH) / float(t.height);
    g.advance = float(advance) / float(cellH);
    g.top = float(baseline) / float(cellH);
    g.bottom = g.top - 1.0f;
    f.glyphs.push_back(g);
  }
  // Codes without a glyph show '?' when the grid has one.
  if ('?' >= first && '?' <= f.last && cells) f.fallback = uint16_t('?' - first);
  return f;
}

}  // namespace

bool BuildPack(const Manifest& manifest, const std::string& folder, Overlay& out, std::string* error,
               std::vector<std::string>* inputs) {
  out = Overlay{};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> texts, modules, regions;
  std::vector<TextureWord> regionWords, spriteWords, fontWords;
  std::vector<fragmentwriter::Texture> textures;
  std::vector<fragmentwriter::Material> materials;
  std::map<std::string, SourceTexture> textureByName;
  std::vector<overlaywriter::Sound> sounds;
  std::vector<overlaywriter::SoundEffect> effects;
  std::map<std::string, size_t> soundIndex;
  std::vector<overlaywriter::SpriteDesc> sprites;
  std::vector<std::string> groundOrder;
  std::map<std::string, std::vector<const Resource*>> ground;
  std::vector<Overlay> landscapes, models;
  Overlay fonts;

  auto at = [&](const Resource& r, const std::string& why) {
    return Fail(error, manifest.path + ":" + std::to_string(r.line) + ": " + why);
  };
  auto source = [&](const std::string& file) {
    std::string path = (std::filesystem::path(folder) / file).string();
    if (inputs) inputs->push_back(path);
    return path;
  };
  // The texture a line names, its rectangle checked against it.
  auto textureFor = [&](const Resource& r, const SourceTexture** out) {
    auto found = textureByName.find(r.words[0]);
    if (found == textureByName.end()) return at(r, "no texture \"" + r.words[0] + "\" above this line");
    *out = &found->second;
    return true;
  };
  auto inside = [&](const Resource& r, const SourceTexture& t, double frames) {
    return r.numbers[0] + r.numbers[2] * frames <= t.width && r.numbers[1] + r.numbers[3] <= t.height;
  };

  for (const Resource& r : manifest.resources) {
    std::string why;
    switch (r.kind) {
      case Kind::kText: {
        std::vector<uint8_t> entry;
        if (!TextEntry(r.words[0], entry, &why)) return at(r, why);
        texts.emplace_back(r.name, std::move(entry));
        break;
      }
      case Kind::kLua: {
        std::string script;
        if (!ReadFile(source(r.words[0]), script)) return at(r, "cannot open " + r.words[0]);
        modules.emplace_back(r.name, overlaywriter::LuaModuleBlock(script));
        break;
      }
      case Kind::kTexture: {
        SourceTexture st;
        if (!ReadPng(source(r.words[0]), st.rgba, st.width, st.height, error)) return false;
        if (st.width > 0xFFFF || st.height > 0xFFFF) return at(r, "the image is too large");
        fragmentwriter::Texture t;
        t.name = r.name;
        t.format = 74;  // A8R8G8B8
        t.levels = 1;
        t.kind = 1;
        t.width = uint16_t(st.width);
        t.height = uint16_t(st.height);
        st.bottomUp = r.words.size() > 1;
        t.pixels = TexturePixels(st.rgba);
        if (st.bottomUp) {
          const size_t row = size_t(st.width) * 4;
          for (uint32_t y = 0; y < st.height / 2; ++y)
            std::swap_ranges(t.pixels.begin() + y * row, t.pixels.begin() + (y + 1) * row,
                             t.pixels.begin() + (st.height - 1 - y) * row);
        }
        st.index = uint32_t(textures.size());
        textures.push_back(std::move(t));
        textureByName[r.name] = std::move(st);
        break;
      }
      case Kind::kRegion: {
        const SourceTexture* t = nullptr;
        if (!textureFor(r, &t)) return false;
        if (!inside(r, *t, 1)) return at(r, "the rectangle reaches past the texture");
        const auto x = uint16_t(r.numbers[0]), y = uint16_t(t->RowFromTop(r.numbers[1], r.numbers[3]));
        regionWords.push_back({uint32_t(regions.size()), 8, t->index});
        regions.emplace_back(r.name, fontauthoredwriter::RegionRecord(x, y, uint16_t(x + r.numbers[2]),
                                                                      uint16_t(y + r.numbers[3]), uint16_t(t->width),
                                                                      uint16_t(t->height)));
        break;
      }
      case Kind::kSprite: {
        const SourceTexture* t = nullptr;
        if (!textureFor(r, &t)) return false;
        const uint32_t frames = r.numbers.size() > 4 ? uint32_t(r.numbers[4]) : 1;
        if (!inside(r, *t, frames)) return at(r, "the frames reach past the texture");
        overlaywriter::SpriteDesc sprite;
        sprite.name = r.name;
        const uint32_t w = uint32_t(r.numbers[2]), h = uint32_t(r.numbers[3]);
        overlaywriter::SpriteTrackDesc track;
        const float seconds = r.numbers.size() > 5 ? float(r.numbers[5]) : 1.0f;
        for (uint32_t f = 0; f < frames; ++f) {
          overlaywriter::SpriteFrameDesc frame;
          frame.left = uint16_t(r.numbers[0] + f * w);
          frame.right = uint16_t(frame.left + w);
          frame.top = uint16_t(t->RowFromBottom(r.numbers[1], h));
          frame.bottom = uint16_t(frame.top + h);
          frame.pivotX = int16_t(frame.left + w / 2);
          frame.pivotY = int16_t(frame.top + h / 2);
          frame.width = float(w) / kTexelsPerUnit;
          frame.height = float(h) / kTexelsPerUnit;
          sprite.frames.push_back(frame);
          track.entries.push_back({int32_t(f), seconds});
          // The block is the header, then the frames (no hot-point names).
          spriteWords.push_back({uint32_t(sprites.size()), 16 + 36 * f, t->index});
        }
        track.total = track.loopEnd = seconds * float(frames);
        track.loopStart = 0;
        sprite.animations = {{"default", {track}}};
        sprites.push_back(std::move(sprite));
        break;
      }
      case Kind::kSound: {
        WavSound wav;
        if (!ReadWav(source(r.words[0]), wav, error)) return false;
        overlaywriter::Sound s;
        s.name = r.name;
        s.channels = uint8_t(wav.channels);
        s.flags = r.words.size() > 1 ? 1 : 0;  // bit 0: looping
        s.rate = wav.rate;
        s.frames = wav.frames;
        s.pcm = std::move(wav.pcm);
        s.storedWord = 0;
        soundIndex[r.name] = sounds.size();
        sounds.push_back(std::move(s));
        break;
      }
      case Kind::kEffect: {
        auto found = soundIndex.find(r.words[0]);
        if (found == soundIndex.end()) return at(r, "no sound \"" + r.words[0] + "\" above this line");
        overlaywriter::SoundEffect e;
        e.name = r.name;
        overlaywriter::SoundVariant v;
        v.sound = int32_t(found->second);
        v.volumeMin = v.volumeMax = r.numbers.size() > 0 ? float(r.numbers[0]) : 1.0f;
        v.pitchMin = v.pitchMax = r.numbers.size() > 1 ? float(r.numbers[1]) : 1.0f;
        e.variants = {v};
        effects.push_back(std::move(e));
        break;
      }
      case Kind::kGround: {
        if (r.numbers.size() < 7) return at(r, "a polygon needs at least three corners");
        if (!ground.count(r.name)) groundOrder.push_back(r.name);
        ground[r.name].push_back(&r);
        break;
      }
      case Kind::kLandscape: {
        landscapewriter::Landscape l;
        l.name = r.name;
        l.regions = {{"Main", true, {{}}}};
        l.groups = {{"Main", true}};
        if (!r.words.empty() && !gltflandscape::ReadLandscape(source(r.words[0]), l, error, inputs)) return false;
        const landscapewriter::Written w = landscapewriter::Write(l);
        // The record keeps the main block's size in 16 bits.
        if (w.mainSize > 0xFFFF) return at(r, "the landscape's main block is over 65535 bytes");
        landscapes.push_back(landscapewriter::LandscapeOverlay(w, r.name));
        break;
      }
      case Kind::kFont: {
        const SourceTexture* t = nullptr;
        if (!textureFor(r, &t)) return false;
        if (t->width < r.numbers[2] || t->height < r.numbers[3]) return at(r, "the texture is smaller than a cell");
        const fontauthoredwriter::Block block = fontauthoredwriter::FontBlock(GridFont(r, *t));
        // The head's address words point into the block; its first names the page.
        std::vector<overlaywriter::Relocation> relocations;
        for (uint32_t word : block.pointers) {
          uint32_t target;
          std::memcpy(&target, block.bytes.data() + word, 4);
          relocations.push_back({0, word, 0, target});
        }
        Overlay one;
        one.types = {{"QK2K:FontAuthored:fontauthored", 2}};
        one.symbols = {{r.name, 0, 0}};
        overlaywriter::Part p;
        p.name = "main";
        p.isStatic = true;
        p.plainGroups = {overlaywriter::Group{4, {overlaywriter::Block{block.bytes, 0}}}};
        p.definitions = {{0, 0, 0}};
        p.relocations = relocations;
        one.parts = {p};
        fontWords.push_back({BlockCount(fonts), fontauthoredwriter::kTextureWord, t->index});
        if (!overlaywriter::JoinOverlays({fonts, one}, fonts, error)) return false;
        break;
      }
      case Kind::kModel: {
        modelsetwriter::ModelSet set;
        if (!gltfimport::ImportModelSet(source(r.words[0]), r.name, set, error, inputs)) return false;
        models.push_back(modelsetwriter::ModelSetOverlay(modelsetwriter::Write(set), set));
        break;
      }
      case Kind::kAnimation: {
        animwriter::Resource set;
        std::vector<std::string> clips;
        if (!gltfimport::ImportAnimationSet(source(r.words[0]), set, clips, error, inputs)) return false;
        models.push_back(animwriter::ResourceOverlay("VRAX:AnimationSet:manis", 257, r.name, set, clips));
        break;
      }
      case Kind::kMaterial: {
        // The texture is the word after the effect.
        auto found = textureByName.find(r.words[1]);
        if (found == textureByName.end()) return at(r, "no texture \"" + r.words[1] + "\" above this line");
        fragmentwriter::Material m;
        m.name = m.materialName = r.name;
        m.effect = r.words[0];
        m.textures = {{"t_base", 8, 0}};
        m.table = {int32_t(found->second.index)};
        for (size_t i = 2; i < r.words.size(); i += 2) {
          const double v = r.numbers[(i - 2) / 2];
          if (r.words[i] == kRenderLayerParameter)
            m.parameters.push_back({r.words[i], 5, fragmentwriter::Int(uint32_t(v))});
          else
            m.parameters.push_back({r.words[i], 0, fragmentwriter::Float(float(v))});
        }
        materials.push_back(std::move(m));
        break;
      }
    }
  }

  std::vector<Overlay> parts;
  auto add = [&](Overlay o) { parts.push_back(std::move(o)); };
  if (!texts.empty()) add(overlaywriter::BlockOverlay({"VRAX:Text:txt", 1}, texts));
  if (!modules.empty()) add(overlaywriter::BlockOverlay({"VRAX:LuaModule:lua", 3}, modules));
  // Texture k is block k of its input, which comes before the inputs that point at it.
  uint32_t textureBase = 0;
  for (const Overlay& o : parts) textureBase += BlockCount(o);
  if (!textures.empty()) {
    // Materials follow the textures in one input, their table slots relocated onto them.
    Overlay o = fragmentwriter::RenderOverlay(textures, materials);
    if (materials.empty()) o.types.resize(1);  // only the texture type
    add(std::move(o));
  }
  if (!sounds.empty()) add(overlaywriter::SoundOverlay(sounds, effects));
  for (std::string& name : groundOrder) {
    overlaywriter::Hitcheck2DDesc desc;
    desc.name = name;
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (const Resource* r : ground[name])
      for (size_t i = 1; i + 1 < r->numbers.size(); i += 2) {
        minX = std::min(minX, float(r->numbers[i])), maxX = std::max(maxX, float(r->numbers[i]));
        minY = std::min(minY, float(r->numbers[i + 1])), maxY = std::max(maxY, float(r->numbers[i + 1]));
      }
    // A flat extent still needs a unit to quantise over.
    if (!(maxX > minX)) maxX = minX + 1;
    if (!(maxY > minY)) maxY = minY + 1;
    desc.minX = minX, desc.minY = minY, desc.maxX = maxX, desc.maxY = maxY;
    for (const Resource* r : ground[name]) {
      overlaywriter::Hitcheck2DPolygonDesc polygon;
      polygon.tag = uint32_t(r->numbers[0]);
      for (size_t i = 1; i + 1 < r->numbers.size(); i += 2) {
        if (desc.vertices.size() >= 32767) return at(*r, "a ground holds at most 32767 corners");
        const auto q = [](double v, float lo, float hi) {
          return uint16_t(std::lround((v - lo) / (double(hi) - lo) * 65535.0));
        };
        polygon.indices.push_back(int16_t(desc.vertices.size()));
        desc.vertices.push_back({q(r->numbers[i], minX, maxX), q(r->numbers[i + 1], minY, maxY)});
      }
      desc.polygons.push_back(std::move(polygon));
    }
    add(overlaywriter::Hitcheck2DOverlay({desc}));
  }
  for (Overlay& l : landscapes) add(std::move(l));
  for (Overlay& m : models) add(std::move(m));
  // Inputs whose words point at textures, and where each one's blocks begin.
  struct Pointing {
    Overlay overlay;
    const std::vector<TextureWord>* words;
  };
  std::vector<Pointing> withWords;
  if (!regions.empty()) withWords.push_back({overlaywriter::BlockOverlay({"QK2K:TextureRegion:textureregion", 2}, regions), &regionWords});
  if (!sprites.empty()) withWords.push_back({overlaywriter::SpriteOverlay(sprites), &spriteWords});
  if (!fonts.parts.empty()) withWords.push_back({fonts, &fontWords});
  std::vector<overlaywriter::Relocation> textureRelocations;
  uint32_t base = 0;
  for (const Overlay& o : parts) base += BlockCount(o);
  for (Pointing& p : withWords) {
    for (const TextureWord& w : *p.words) textureRelocations.push_back({base + w.block, w.offset, textureBase + w.texture, 0});
    base += BlockCount(p.overlay);
    parts.push_back(std::move(p.overlay));
  }
  if (!overlaywriter::JoinOverlays(parts, out, error)) return false;
  if (!out.parts.empty())
    out.parts[0].relocations.insert(out.parts[0].relocations.end(), textureRelocations.begin(),
                                    textureRelocations.end());
  return true;
}

namespace {

// Make's escapes for a file name in a rule.
std::string DepName(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

bool WritePack(const std::string& path, const std::string& base, std::string* error, const std::string& depfile) {
  std::string text;
  if (!ReadFile(path, text)) return Fail(error, path + ": cannot be opened");
  Manifest manifest;
  if (!ParseManifest(text, path, manifest, error)) return false;
  Overlay overlay;
  std::vector<std::string> inputs;
  if (!BuildPack(manifest, std::filesystem::path(path).parent_path().string(), overlay, error, &inputs)) return false;
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(base).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  std::string why;
  if (!overlaywriter::Write(overlay, base, &why)) return Fail(error, base + ".ovl: " + why);
  if (!depfile.empty()) {
    std::ofstream rule(depfile, std::ios::binary | std::ios::trunc);
    rule << DepName(base + ".ovl") << ":";
    rule << " \\\n  " << DepName(path);
    for (const std::string& input : inputs) rule << " \\\n  " << DepName(input);
    rule << "\n";
    if (!rule) return Fail(error, depfile + ": cannot be written");
  }
  return true;
}

}  // namespace packwriter
