// The pack writer (see the header). Each kind is laid out by the writer the
// kit's tests use for it, as a one-part overlay, and merged into the pack's.
#include "tools/packwriter/Pack.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/d3d9/d3d9Test.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/overlaywriter/SoundOverlay.h"

namespace packwriter {

using overlaywriter::Overlay;

namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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

std::vector<uint8_t> LuaModuleBlock(const std::string& script) {
  std::vector<uint8_t> block(16 + script.size(), 0);
  const uint32_t length = uint32_t(script.size());
  std::memcpy(block.data() + 12, &length, 4);
  if (!script.empty()) std::memcpy(block.data() + 16, script.data(), script.size());
  return block;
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
  if (!std::filesystem::is_regular_file(path)) return Fail(error, path + ": cannot be opened");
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

bool MergeOverlay(Overlay& into, const Overlay& from, std::string* error) {
  using namespace overlaywriter;
  if (from.parts.empty()) return true;
  if (from.parts.size() != 1 || !from.parts[0].isStatic || !from.parts[0].sharedGroups.empty() ||
      from.parts[0].hasSymbolBlock || !from.externs.empty() || !from.fixups.empty())
    return Fail(error, "only a single static part without shared blocks can be merged");
  if (into.parts.empty()) {
    Part p;
    p.name = "main";
    p.isStatic = true;
    into.parts.push_back(p);
  }
  Part& to = into.parts[0];
  const Part& src = from.parts[0];
  // Types by their text.
  std::vector<uint32_t> typeMap;
  for (const Type& t : from.types) {
    uint32_t found = uint32_t(into.types.size());
    for (uint32_t i = 0; i < into.types.size(); ++i)
      if (into.types[i].text == t.text) {
        if (into.types[i].version != t.version) return Fail(error, "type " + t.text + " in two versions");
        found = i;
      }
    if (found == into.types.size()) into.types.push_back(t);
    typeMap.push_back(found);
  }
  const uint32_t symbolBase = uint32_t(into.symbols.size());
  for (const Symbol& s : from.symbols) {
    Symbol copy = s;
    copy.type = typeMap.at(s.type);
    into.symbols.push_back(copy);
  }
  uint32_t blockBase = 0;
  for (const Group& g : to.plainGroups) blockBase += uint32_t(g.blocks.size());
  for (const Group& g : src.plainGroups) to.plainGroups.push_back(g);
  auto block = [&](uint32_t b) { return b == 0xFFFFFFFFu ? b : b + blockBase; };
  for (TypeGroup g : src.typeGroups) {
    g.symbol += symbolBase;
    to.typeGroups.push_back(std::move(g));
  }
  for (Definition d : src.definitions) {
    d.symbol += symbolBase;
    d.block = block(d.block);
    to.definitions.push_back(d);
  }
  for (Link l : src.links) {
    l.block = block(l.block);
    l.symbol += symbolBase;
    to.links.push_back(l);
  }
  for (Relocation r : src.relocations) {
    r.block = block(r.block);
    r.sourceBlock = block(r.sourceBlock);
    to.relocations.push_back(r);
  }
  return true;
}

namespace {

// What a build gathers before laying the kinds out.
struct Gathered {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> texts, modules;
  std::vector<fragmentwriter::Texture> textures;
  std::map<std::string, std::pair<uint32_t, uint32_t>> textureSizes;  // name: {width, height}
  std::vector<overlaywriter::Sound> sounds;
  std::vector<overlaywriter::SoundEffect> effects;
};

// One static-part overlay of {name, block} resources of one type.
Overlay BlockOverlay(const overlaywriter::Type& type,
                     const std::vector<std::pair<std::string, std::vector<uint8_t>>>& resources) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {type};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < resources.size(); i++) {
    o.symbols.push_back({resources[i].first, 0, 0});
    group.blocks.push_back(Block{resources[i].second, i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  return o;
}

}  // namespace

bool BuildPack(const Manifest& manifest, const std::string& folder, Overlay& out, std::string* error,
               std::vector<std::string>* inputs) {
  out = Overlay{};
  Gathered g;
  std::map<std::string, size_t> soundIndex;
  auto at = [&](const Resource& r, const std::string& why) {
    return Fail(error, manifest.path + ":" + std::to_string(r.line) + ": " + why);
  };
  auto source = [&](const std::string& file) {
    std::string path = (std::filesystem::path(folder) / file).string();
    if (inputs) inputs->push_back(path);
    return path;
  };
  for (const Resource& r : manifest.resources) {
    std::string why;
    switch (r.kind) {
      case Kind::kText: {
        std::vector<uint8_t> entry;
        if (!TextEntry(r.words[0], entry, &why)) return at(r, why);
        g.texts.emplace_back(r.name, std::move(entry));
        break;
      }
      case Kind::kLua: {
        std::string script;
        if (!ReadFile(source(r.words[0]), script)) return at(r, "cannot open " + r.words[0]);
        g.modules.emplace_back(r.name, LuaModuleBlock(script));
        break;
      }
      case Kind::kTexture: {
        std::vector<uint8_t> rgba;
        uint32_t w = 0, h = 0;
        if (!ReadPng(source(r.words[0]), rgba, w, h, error)) return false;
        if (w > 0xFFFF || h > 0xFFFF) return at(r, "the image is too large");
        fragmentwriter::Texture t;
        t.name = r.name;
        t.format = 74;  // A8R8G8B8
        t.levels = 1;
        t.kind = 1;
        t.width = uint16_t(w);
        t.height = uint16_t(h);
        t.pixels = TexturePixels(rgba);
        g.textureSizes[r.name] = {w, h};
        g.textures.push_back(std::move(t));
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
        soundIndex[r.name] = g.sounds.size();
        g.sounds.push_back(std::move(s));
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
        g.effects.push_back(std::move(e));
        break;
      }
      default:
        return at(r, "this kind is not written yet");
    }
  }
  if (!g.texts.empty() && !MergeOverlay(out, BlockOverlay({"VRAX:Text:txt", 1}, g.texts), error)) return false;
  if (!g.modules.empty() && !MergeOverlay(out, BlockOverlay({"VRAX:LuaModule:lua", 3}, g.modules), error))
    return false;
  if (!g.textures.empty() && !MergeOverlay(out, fragmentwriter::RenderOverlay(g.textures, {}), error)) return false;
  if (!g.sounds.empty() && !MergeOverlay(out, overlaywriter::SoundOverlay(g.sounds, g.effects), error)) return false;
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
