// The pack manifest: one resource a line, words separated by blanks, '#'
// (outside quotes) starts a comment, blank lines are skipped. A word in
// double quotes may hold blanks, '#', \" and \\. The first word is the kind,
// the second the resource's name, then the kind's arguments; FILE is relative
// to the manifest's folder, numbers are decimal.
//   text NAME "TEXT"               a Text entry (UTF-8 source)
//   lua NAME FILE                  a LuaModule from a .lua file
//   texture NAME FILE [bottom-up]  a Texture (A8R8G8B8, one level) from a PNG;
//                                  bottom-up stores its last row first, as
//                                  sprite textures are kept (the sprite
//                                  renderer counts texel rows from the
//                                  bottom); regions and sprites still give
//                                  Y from the picture's top
//   region NAME TEXTURE X Y W H    a TextureRegion: a rectangle of a texture
//                                  of this manifest, in texels
//   sprite NAME TEXTURE X Y W H [FRAMES [SECONDS]]
//                                  a Sprite of FRAMES frames W x H side by
//                                  side from X, Y, pivot at the centre, its
//                                  one animation "default" SECONDS a frame
//   sound NAME FILE [loop]         a QKAudio sound from a WAV (loop: music)
//   effect NAME SOUND [VOLUME [PITCH]]
//                                  a SoundEffectDesc playing a sound of this
//                                  manifest
//   ground NAME TAG X Y X Y X Y... a Hitcheck2D polygon (world units, at
//                                  least three corners); lines of one NAME
//                                  make one resource
//   landscape NAME [FILE]          without FILE an empty landscape with the
//                                  region and group "Main" (a 2D level
//                                  draws none); with FILE the landscape of
//                                  a glTF 2.0 text (.gltf, its buffers
//                                  beside it): each mesh primitive of a
//                                  scene node a piece drawn with its
//                                  material's name, and in node "extras"
//                                  "lod": D (a piece's level is used out
//                                  to camera distance D; a child node with
//                                  a mesh and "lod" is its next level),
//                                  "region": NAME with "min"/"max" boxes,
//                                  "group": NAME (the mesh is its hull) and
//                                  "portal": [REGION, REGION]; see
//                                  tools/gltflandscape/GltfLandscape.cpp
//   font NAME TEXTURE FIRST COLUMNS CELL-W CELL-H BASELINE
//                                  a FontAuthored font over a grid of glyph
//                                  cells of a texture of this manifest: code
//                                  FIRST at the top left, COLUMNS cells a
//                                  row, BASELINE texel rows above the base
//                                  line; a glyph is as wide as its inked
//                                  columns and one more, a blank cell half
//                                  a cell
//   material NAME EFFECT TEXTURE [PARAMETER VALUE...]
//                                  a FragmentMaterial drawn with the effect
//                                  EFFECT (its archive name), TEXTURE (of
//                                  this manifest) bound to the effect's
//                                  "t_base"; each PARAMETER a float, but
//                                  "pRenderLayer" a whole bucket number
//                                  (0 to 21) choosing where it is drawn
//   model NAME FILE                a model set "NAME" holding the model "NAME"
//                                  from a glTF 2.0 file: its first skin the
//                                  skeleton, skinned meshes CPU-skinned parts,
//                                  other meshes rigid parts placed at rest, a
//                                  node named "..._lod<N>" in LOD N; a skinned
//                                  mesh node with "cloth" in its "extras" a
//                                  cloth part ("pinned": the vertices that
//                                  follow their joints; settings and
//                                  colliders in tools/gltfimport/GltfImport.h)
//   animation NAME FILE            an AnimationSet "NAME" from a glTF file's
//                                  animations over its first skin's joints,
//                                  each animation a clip of its own name
// Sprites and regions take texels; a sprite's world size is its texels / 32
// and ground corners are in world units. A resource name is unique within
// its kind; a texture must come before the lines that use it.
#include "tools/packwriter/Manifest.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

namespace packwriter {
namespace {

// The arguments after the name: 'f' a file, 'w' a word, 't' a quoted text,
// 'n' a number; '[' makes the rest optional, a trailing '*' repeats the
// last letter.
struct Syntax {
  const char* kind;
  Kind value;
  const char* arguments;
  const char* usage;
};
const Syntax kSyntax[] = {
    {"text", Kind::kText, "t", "text NAME \"TEXT\""},
    {"lua", Kind::kLua, "f", "lua NAME FILE"},
    {"texture", Kind::kTexture, "f[w", "texture NAME FILE [bottom-up]"},
    {"region", Kind::kRegion, "wnnnn", "region NAME TEXTURE X Y W H"},
    {"sprite", Kind::kSprite, "wnnnn[nn", "sprite NAME TEXTURE X Y W H [FRAMES [SECONDS]]"},
    {"sound", Kind::kSound, "f[w", "sound NAME FILE [loop]"},
    {"effect", Kind::kEffect, "w[nn", "effect NAME SOUND [VOLUME [PITCH]]"},
    {"ground", Kind::kGround, "nnnnnnn*", "ground NAME TAG X Y X Y X Y..."},
    {"landscape", Kind::kLandscape, "[f", "landscape NAME [FILE]"},
    {"font", Kind::kFont, "wnnnnn", "font NAME TEXTURE FIRST COLUMNS CELL-W CELL-H BASELINE"},
    {"material", Kind::kMaterial, "ww[w*", "material NAME EFFECT TEXTURE [PARAMETER VALUE...]"},
    {"model", Kind::kModel, "f", "model NAME FILE"},
    {"animation", Kind::kAnimation, "f", "animation NAME FILE"},
};

struct Word {
  std::string text;
  bool quoted = false;
};

// Splits a line into words; false with a reason for an unclosed quote.
bool SplitLine(const std::string& line, std::vector<Word>& words, std::string& why) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Word w;
    if (c == '"') {
      w.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\\') {
          if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
            why = "only \\\" and \\\\ may follow a backslash";
            return false;
          }
          d = line[i++];
        }
        w.text += d;
      }
      if (!closed) {
        why = "a quoted word is not closed";
        return false;
      }
      if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        why = "a blank must follow a closing quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
        if (line[i] == '"') {
          why = "a quote inside a word";
          return false;
        }
        w.text += line[i++];
      }
    }
    words.push_back(std::move(w));
  }
  return true;
}

bool ParseNumber(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(out);
}

// Checks the words after the name against the kind's syntax.
bool CheckArguments(const Syntax& syntax, const std::vector<Word>& words, Resource& r, std::string& why) {
  const std::string pattern = syntax.arguments;
  size_t p = 0, w = 2;
  bool optional = false;
  char last = 0;
  while (true) {
    if (p < pattern.size() && pattern[p] == '[') {
      optional = true;
      ++p;
      continue;
    }
    char want;
    if (p < pattern.size() && pattern[p] != '*') {
      want = pattern[p];
    } else if (p < pattern.size() && pattern[p] == '*') {
      want = last;
    } else {
      break;
    }
    if (w >= words.size()) {
      if (optional || pattern[p] == '*') break;
      why = "too few arguments: " + std::string(syntax.usage);
      return false;
    }
    const Word& word = words[w];
    if (want == 't' && !word.quoted) {
      why = "the text must be in double quotes";
      return false;
    }
    if (want != 't' && word.quoted && want != 'f') {
      why = "a quoted word where a " + std::string(want == 'n' ? "number" : "name") + " belongs";
      return false;
    }
    if (want == 'n') {
      double v = 0;
      if (!ParseNumber(word.text, v)) {
        why = "\"" + word.text + "\" is not a number";
        return false;
      }
      r.numbers.push_back(v);
    }
    if (want == 'f' && word.text.empty()) {
      why = "an empty file name";
      return false;
    }
    r.words.push_back(word.text);
    last = want;
    ++w;
    if (pattern[p] != '*') ++p;
  }
  if (w < words.size()) {
    why = "too many arguments: " + std::string(syntax.usage);
    return false;
  }
  return true;
}

// Checks that cannot be told from the syntax alone.
bool CheckValues(Resource& r, std::string& why) {
  auto whole = [](double v, double low, double high) { return v == std::floor(v) && v >= low && v <= high; };
  switch (r.kind) {
    case Kind::kRegion:
    case Kind::kSprite:
      for (size_t i = 0; i < 4; ++i)
        if (!whole(r.numbers[i], i < 2 ? 0 : 1, 16384)) {
          why = "X, Y must be whole texels from 0, W and H from 1";
          return false;
        }
      if (r.kind == Kind::kSprite && r.numbers.size() > 4 && !whole(r.numbers[4], 1, 1024)) {
        why = "FRAMES must be a whole number from 1 to 1024";
        return false;
      }
      if (r.kind == Kind::kSprite && r.numbers.size() > 5 && !(r.numbers[5] > 0)) {
        why = "SECONDS must be above 0";
        return false;
      }
      return true;
    case Kind::kTexture:
      if (r.words.size() > 1 && r.words[1] != "bottom-up") {
        why = "the only option of a texture is bottom-up";
        return false;
      }
      return true;
    case Kind::kSound:
      if (r.words.size() > 1 && r.words[1] != "loop") {
        why = "the only option of a sound is loop";
        return false;
      }
      return true;
    case Kind::kEffect:
      for (double v : r.numbers)
        if (!(v > 0 && v <= 16)) {
          why = "VOLUME and PITCH must be above 0 and at most 16";
          return false;
        }
      return true;
    case Kind::kGround:
      if (!whole(r.numbers[0], 0, 4294967295.0)) {
        why = "TAG must be a whole number from 0";
        return false;
      }
      if ((r.numbers.size() - 1) % 2 != 0) {
        why = "a corner needs both X and Y";
        return false;
      }
      if (r.numbers.size() - 1 > 2 * 1024) {
        why = "a polygon has at most 1024 corners";
        return false;
      }
      return true;
    case Kind::kFont:
      if (!whole(r.numbers[0], 0, 65535) || !whole(r.numbers[1], 1, 256) || !whole(r.numbers[2], 1, 1024) ||
          !whole(r.numbers[3], 1, 1024) || !whole(r.numbers[4], 1, r.numbers[3])) {
        why = "FIRST must be a code from 0 to 65535, COLUMNS 1 to 256, the cell 1 to 1024 texels and BASELINE 1 to "
              "the cell's height";
        return false;
      }
      return true;
    case Kind::kMaterial: {
      if (r.words.size() % 2 != 0) {
        why = "a parameter needs both PARAMETER and VALUE";
        return false;
      }
      std::set<std::string> seen;
      for (size_t i = 2; i < r.words.size(); i += 2) {
        const std::string& name = r.words[i];
        double v = 0;
        if (!ParseNumber(r.words[i + 1], v)) {
          why = "\"" + r.words[i + 1] + "\" is not a number";
          return false;
        }
        if (name == kRenderLayerParameter && !whole(v, 0, 21)) {
          why = "pRenderLayer must be a whole bucket number from 0 to 21";
          return false;
        }
        if (!seen.insert(name).second) {
          why = "a second parameter \"" + name + "\"";
          return false;
        }
        r.numbers.push_back(v);
      }
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

bool ParseManifest(const std::string& text, const std::string& path, Manifest& out, std::string* error) {
  out = Manifest{};
  out.path = path;
  std::istringstream lines(text);
  std::string line;
  uint32_t number = 0;
  std::set<std::pair<int, std::string>> names;
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ":" + std::to_string(number) + ": " + why;
    out.resources.clear();
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (line.find('\0') != std::string::npos) return fail("a NUL byte in the line");
    std::vector<Word> words;
    std::string why;
    if (!SplitLine(line, words, why)) return fail(why);
    if (words.empty()) continue;
    const Syntax* syntax = nullptr;
    for (const Syntax& s : kSyntax)
      if (!words[0].quoted && words[0].text == s.kind) syntax = &s;
    if (!syntax) return fail("unknown kind \"" + words[0].text + "\"");
    if (words.size() < 2 || words[1].quoted) return fail("a name must follow the kind: " + std::string(syntax->usage));
    Resource r;
    r.kind = syntax->value;
    r.line = number;
    r.name = words[1].text;
    if (r.name.find(':') != std::string::npos) return fail("a name holds no ':'");
    if (!CheckArguments(*syntax, words, r, why) || !CheckValues(r, why)) return fail(why);
    // Ground lines of one name add polygons to one resource.
    if (r.kind != Kind::kGround && !names.insert({int(r.kind), r.name}).second)
      return fail("a second " + std::string(syntax->kind) + " \"" + r.name + "\"");
    out.resources.push_back(std::move(r));
  }
  return true;
}

}  // namespace packwriter
