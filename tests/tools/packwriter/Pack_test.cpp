// The pack writer over real source files: text entries, a PNG imported into
// a texture record and its pixel stream, the references that must name a
// resource above them, bad sources reported as "file:line: reason" or
// "file: reason", and the depfile the build tracks the sources with.
#include "tools/packwriter/Pack.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tools/fragmentwriter/FragmentWriter.h"

using namespace packwriter;
namespace fs = std::filesystem;

namespace {

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("packwriter_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void File(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // A 3 x 2 image whose texels all differ.
  void Png(const std::string& name) const {
    rgba.clear();
    for (uint8_t i = 0; i < 6; ++i) rgba.insert(rgba.end(), {uint8_t(10 * i), uint8_t(100 + i), uint8_t(200 + i), uint8_t(40 * i)});
    ASSERT_TRUE(d3d9WritePNG((dir / name).c_str(), rgba.data(), 3, 2));
  }
  bool Build(const std::string& manifest, overlaywriter::Overlay& out, std::string& error) const {
    Manifest m;
    return ParseManifest(manifest, "m.pack", m, &error) && BuildPack(m, dir.string(), out, &error);
  }
  // The entry data of the symbol's type group.
  static const std::vector<uint8_t>* EntryOf(const overlaywriter::Overlay& o, const std::string& name) {
    for (const overlaywriter::TypeGroup& g : o.parts.at(0).typeGroups)
      if (o.symbols.at(g.symbol).name == name && !g.entries.empty()) return &g.entries[0].data;
    return nullptr;
  }

  fs::path dir;
  mutable std::vector<uint8_t> rgba;
};

}  // namespace

TEST(PackText, EntriesAreNarrowUnlessACharacterNeedsTwoBytes) {
  struct Case {
    const char* utf8;
    std::vector<uint8_t> entry;
  };
  const Case cases[] = {
      {"Quill", {5, 0x00, 'Q', 'u', 'i', 'l', 'l'}},
      {"", {0, 0x00}},
      {"caf\xC3\xA9", {4, 0x00, 'c', 'a', 'f', 0xE9}},                 // U+00E9 still fits a byte
      {"a\xD0\xBB", {2, 0x80, 'a', 0, 0x3B, 0x04}},                    // U+043B makes it wide
      {"\xF0\x9F\x99\x82", {2, 0x80, 0x3D, 0xD8, 0x42, 0xDE}},          // a surrogate pair
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> entry;
    std::string why;
    ASSERT_TRUE(TextEntry(c.utf8, entry, &why)) << why;
    EXPECT_EQ(entry, c.entry) << c.utf8;
  }
  for (const char* bad : {"\xC3", "\xC3(", "\xC0\x80", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\xFF"}) {
    std::vector<uint8_t> entry;
    std::string why;
    EXPECT_FALSE(TextEntry(bad, entry, &why));
    EXPECT_EQ(why, "the text is not valid UTF-8");
  }
  std::vector<uint8_t> entry;
  std::string why;
  EXPECT_FALSE(TextEntry(std::string(32768, 'x'), entry, &why));
  EXPECT_EQ(why, "a text holds at most 32767 characters");
}

TEST_F(PackTest, APngBecomesAnA8R8G8B8TextureRecordAndPixelStream) {
  Png("t.png");
  overlaywriter::Overlay o;
  std::string error;
  ASSERT_TRUE(Build("texture t t.png\n", o, error)) << error;
  ASSERT_EQ(o.types.size(), 1u);
  EXPECT_EQ(o.types[0].text, "VRAX:Texture:tex");
  EXPECT_EQ(o.types[0].version, 2);
  const std::vector<uint8_t>& header = o.parts.at(0).plainGroups.at(0).blocks.at(0).data;
  ASSERT_EQ(header.size(), 64u);
  uint16_t format, width, height;
  std::memcpy(&format, &header[0], 2);
  std::memcpy(&width, &header[4], 2);
  std::memcpy(&height, &header[6], 2);
  EXPECT_EQ(format, 74 | 1 << 8 | 1 << 12);  // A8R8G8B8, one level, 2D
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  const std::vector<uint8_t>* pixels = EntryOf(o, "t");
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(pixels->size(), rgba.size());
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*pixels)[4 * i + 0], rgba[4 * i + 2]) << i;  // B
    EXPECT_EQ((*pixels)[4 * i + 1], rgba[4 * i + 1]) << i;  // G
    EXPECT_EQ((*pixels)[4 * i + 2], rgba[4 * i + 0]) << i;  // R
    EXPECT_EQ((*pixels)[4 * i + 3], rgba[4 * i + 3]) << i;  // A
  }
}

TEST_F(PackTest, ABottomUpTextureStoresThePicturesLastRowFirst) {
  Png("t.png");
  overlaywriter::Overlay o;
  std::string error;
  ASSERT_TRUE(Build("texture t t.png bottom-up\n", o, error)) << error;
  const std::vector<uint8_t>* pixels = EntryOf(o, "t");
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(pixels->size(), rgba.size());
  for (size_t row = 0; row < 2; ++row)
    for (size_t x = 0; x < 3; ++x) {
      const size_t stored = 4 * (row * 3 + x), source = 4 * ((1 - row) * 3 + x);
      EXPECT_EQ((*pixels)[stored + 2], rgba[source + 0]) << row << "," << x;
      EXPECT_EQ((*pixels)[stored + 3], rgba[source + 3]) << row << "," << x;
    }
}

TEST_F(PackTest, SoundsAndEffectsComeFromWavFiles) {
  std::string wav = "RIFF";
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const std::string fmt = u16(1) + u16(1) + u32(11025) + u32(22050) + u16(2) + u16(16);
  const std::string body = "WAVEfmt " + u32(16) + fmt + "data" + u32(6) + std::string("\x01\x02\x03\x04\x05\x06", 6);
  File("a.wav", "RIFF" + u32(uint32_t(body.size())) + body);
  overlaywriter::Overlay o;
  std::string error;
  ASSERT_TRUE(Build("sound theme a.wav loop\neffect bump theme 0.5 2\n", o, error)) << error;
  const std::vector<uint8_t>& entry = o.parts.at(0).plainGroups.at(0).blocks.at(0).data;
  EXPECT_EQ(entry[1], 1);                   // one channel
  EXPECT_EQ(entry[2] & 1, 1);               // looping
  uint32_t rate, frames;
  std::memcpy(&rate, &entry[8], 4);
  std::memcpy(&frames, &entry[12], 4);
  EXPECT_EQ(rate, 11025u);
  EXPECT_EQ(frames, 3u);
  ASSERT_NE(EntryOf(o, "theme"), nullptr);
  EXPECT_EQ(*EntryOf(o, "theme"), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(o.symbols.at(1).name, "bump");
}

// A material's record points at its texture table, whose one slot points at
// the texture's header: both words relocated in the joined overlay, where
// the texture is no longer its input's first block.
TEST_F(PackTest, AMaterialNamesItsEffectAndPointsAtItsTexture) {
  Png("t.png");
  overlaywriter::Overlay o;
  std::string error;
  ASSERT_TRUE(Build("text a \"x\"\ntexture t t.png\nmaterial spark qk2_particle t pRenderLayer 21 c_glow 0.5\n", o,
                    error))
      << error;
  std::vector<std::string> types;
  for (const overlaywriter::Type& t : o.types) types.push_back(t.text);
  EXPECT_NE(std::find(types.begin(), types.end(), "VRAX:FragmentMaterial:fgm"), types.end());
  fragmentwriter::Material expected;
  expected.effect = "qk2_particle";
  expected.materialName = "spark";
  expected.textures = {{"t_base", 8, 0}};
  expected.parameters = {{"pRenderLayer", 5, fragmentwriter::Int(21)}, {"c_glow", 0, fragmentwriter::Float(0.5f)}};
  const std::vector<uint8_t>* data = EntryOf(o, "spark");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data, fragmentwriter::MaterialData(expected));

  // Blocks by symbol: the text, the texture header, the material record.
  uint32_t texture = ~0u, record = ~0u;
  for (const overlaywriter::Definition& d : o.parts.at(0).definitions) {
    if (o.symbols.at(d.symbol).name == "t") texture = d.block;
    if (o.symbols.at(d.symbol).name == "spark") record = d.block;
  }
  ASSERT_NE(texture, ~0u);
  ASSERT_NE(record, ~0u);
  EXPECT_NE(texture, 0u);  // the text comes first
  uint32_t table = ~0u;
  for (const overlaywriter::Relocation& r : o.parts.at(0).relocations)
    if (r.block == record && r.offset == 16) table = r.sourceBlock;
  ASSERT_NE(table, ~0u) << "the record's table word is not relocated";
  bool slot = false;
  for (const overlaywriter::Relocation& r : o.parts.at(0).relocations)
    slot = slot || (r.block == table && r.offset == 0 && r.sourceBlock == texture && r.sourceOffset == 0);
  EXPECT_TRUE(slot) << "the table's slot does not point at the texture";
}

TEST_F(PackTest, BadSourcesNameTheManifestLineOrTheFile) {
  Png("t.png");
  File("broken.png", "\x89PNG\r\n\x1a\n not really");
  File("short.wav", std::string("RIFF\x10\0\0\0WAVE", 12));
  File("s.lua", "Quillmoor = {}");
  struct Case {
    std::string manifest;
    std::string error;
  };
  const std::string broken = (dir / "broken.png").string(), missing = (dir / "none.png").string();
  const Case cases[] = {
      {"lua m s.lua\nlua n gone.lua\n", "m.pack:2: cannot open gone.lua"},
      {"lua m .\n", "m.pack:1: cannot open ."},  // a folder
      {"texture t .\n", (dir / ".").string() + ": cannot be opened"},
      {"texture b broken.png\n", broken + ": not a PNG image that can be read (damaged, or over 16384 texels a side)"},
      {"texture b none.png\n", missing + ": cannot be opened"},
      {"sound s short.wav\n", (dir / "short.wav").string() + ": the file is shorter than its RIFF header says (truncated)"},
      {"sound s t.png\n", (dir / "t.png").string() + ": not a RIFF WAVE file"},
      {"region r t 0 0 1 1\n", "m.pack:1: no texture \"t\" above this line"},
      {"texture t t.png\nregion r t 2 0 2 1\n", "m.pack:2: the rectangle reaches past the texture"},
      {"texture t t.png\nsprite s t 0 0 1 2 4\n", "m.pack:2: the frames reach past the texture"},
      {"texture t t.png\nfont f t 32 16 4 4 2\n", "m.pack:2: the texture is smaller than a cell"},
      {"effect e nothing\n", "m.pack:1: no sound \"nothing\" above this line"},
      {"material m fx none\n", "m.pack:1: no texture \"none\" above this line"},
      {"text a \"\xC3\"\n", "m.pack:1: the text is not valid UTF-8"},
      {"landscape l none.gltf\n", (dir / "none.gltf").string() + ": cannot be opened"},
      {"landscape l s.lua\n", (dir / "s.lua").string() + ": not a glTF 2.0 text that can be read ([json.exception.parse_error.101] "
                                  "parse error at line 1, column 1: syntax error while parsing value - invalid "
                                  "literal; last read: 'Q')"},
  };
  for (const Case& c : cases) {
    overlaywriter::Overlay o;
    std::string error;
    EXPECT_FALSE(Build(c.manifest, o, error)) << c.manifest;
    EXPECT_EQ(error, c.error) << c.manifest;
  }
}

// A landscape line with a glTF source writes that landscape under its name,
// and names the source and its buffer among the inputs.
TEST_F(PackTest, ALandscapeComesFromItsGltfSource) {
  const fs::path source = fs::path(KIT_SOURCE_DIR) / "data" / "land";
  Manifest m;
  std::string error;
  ASSERT_TRUE(ParseManifest("landscape Meadow meadow.gltf\nlandscape Empty\n", "m.pack", m, &error)) << error;
  overlaywriter::Overlay o;
  std::vector<std::string> inputs;
  ASSERT_TRUE(BuildPack(m, source.string(), o, &error, &inputs)) << error;
  EXPECT_EQ(inputs, (std::vector<std::string>{(source / "meadow.gltf").string(), (source / "meadow.bin").string()}));
  const std::vector<uint8_t>* meadow = EntryOf(o, "Meadow");
  const std::vector<uint8_t>* empty = EntryOf(o, "Empty");
  ASSERT_NE(meadow, nullptr);
  ASSERT_NE(empty, nullptr);
  // The glTF regions' names are in the main block, the empty one keeps "Main".
  const std::string a(meadow->begin(), meadow->end()), b(empty->begin(), empty->end());
  EXPECT_NE(a.find(std::string("Hollow\0", 7)), std::string::npos);
  EXPECT_EQ(a.find(std::string("Main\0", 5)), std::string::npos);
  EXPECT_NE(b.find(std::string("Main\0", 5)), std::string::npos);
}

TEST_F(PackTest, WritePackWritesTheOverlayAndADepfileOfItsSources) {
  Png("t.png");
  File("s.lua", "Quillmoor = {}");
  File("m.pack", "lua _quillmoorModule s.lua\ntexture t t.png\ntext GameName \"Quillmoor\"\n");
  std::string error;
  const std::string base = (dir / "out" / "main").string();
  ASSERT_TRUE(WritePack((dir / "m.pack").string(), base, &error, (dir / "main.d").string())) << error;
  EXPECT_TRUE(fs::is_regular_file(base + ".ovl"));
  std::ifstream in(dir / "main.d");
  const std::string rule((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rule, base + ".ovl: \\\n  " + (dir / "m.pack").string() + " \\\n  " + (dir / "s.lua").string() +
                      " \\\n  " + (dir / "t.png").string() + "\n");
  // A bad manifest writes nothing and says where.
  File("bad.pack", "text GameName \"Quillmoor\"\ntexture\n");
  const std::string badBase = (dir / "bad").string();
  EXPECT_FALSE(WritePack((dir / "bad.pack").string(), badBase, &error));
  EXPECT_EQ(error, (dir / "bad.pack").string() + ":2: a name must follow the kind: texture NAME FILE [bottom-up]");
  EXPECT_FALSE(fs::exists(badBase + ".ovl"));
  EXPECT_FALSE(WritePack((dir / "none.pack").string(), badBase, &error));
  EXPECT_EQ(error, (dir / "none.pack").string() + ": cannot be opened");
}

// A one-triangle glTF source (positions, then the indices 0 1 2) whose text
// and buffer each case damages in one place.
class GltfPackTest : public PackTest {
 protected:
  std::string Text(const std::string& positions = "3", const std::string& mode = "4") const {
    return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"name": "tri", "mesh": 0}],
 "meshes": [{"name": "tri", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": )" + mode + R"(}]}],
 "buffers": [{"uri": "tri.bin", "byteLength": 44}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": )" + positions + R"(, "type": "VEC3"},
               {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}]})";
  }
  std::string Bin(uint16_t lastIndex = 2) const {
    const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t i[4] = {0, 1, lastIndex, 0};
    std::string b(44, '\0');
    std::memcpy(b.data(), p, 36);
    std::memcpy(b.data() + 36, i, 8);
    return b;
  }
};

// Each fault fails the build with the source's path and what is wrong, for
// the model and animation kinds alike.
TEST_F(GltfPackTest, DamagedSourcesNameTheFileAndTheFault) {
  const std::string path = (dir / "tri.gltf").string();
  struct Case {
    const char* what;
    std::string text, bin, line, error;  // error: after "path: "
  } cases[] = {
      {"an index past the vertices", Text(), Bin(3), "model m tri.gltf", "mesh \"tri\": an index is past the last vertex"},
      {"an accessor past its view", Text("4"), Bin(), "model m tri.gltf",
       "mesh \"tri\": accessor 0 reaches past the end of its buffer"},
      {"points, not triangles", Text("3", "0"), Bin(), "model m tri.gltf", "mesh \"tri\": only triangle lists are read"},
      {"no skin to animate", Text(), Bin(), "animation a tri.gltf",
       "no skin: animations are read over the first skin's joints"},
      {"a cut buffer", Text(), Bin().substr(0, 20), "model m tri.gltf", ""},
      {"not JSON", "{\"asset\": ", Bin(), "model m tri.gltf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File("tri.gltf", c.text);
    File("tri.bin", c.bin);
    overlaywriter::Overlay o;
    std::string error;
    EXPECT_FALSE(Build(c.line + "\n", o, error));
    ASSERT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    if (!std::string(c.error).empty()) EXPECT_EQ(error, path + ": " + c.error);
    else EXPECT_GT(error.size(), path.size() + 2) << "a reason follows the path";
  }
  // A folder named as the source or as its buffer is refused, not read.
  fs::create_directories(dir / "folder.gltf");
  overlaywriter::Overlay none;
  std::string why;
  EXPECT_FALSE(Build("model m folder.gltf\n", none, why));
  EXPECT_EQ(why, (dir / "folder.gltf").string() + ": cannot be opened");
  std::string text = Text();
  text.replace(text.find("tri.bin"), 7, "folder.gltf");
  File("tri.gltf", text);
  EXPECT_FALSE(Build("model m tri.gltf\n", none, why));
  EXPECT_NE(why.find((dir / "folder.gltf").string() + ": cannot be opened"), std::string::npos) << why;
  // The undamaged source builds.
  File("tri.gltf", Text());
  File("tri.bin", Bin());
  overlaywriter::Overlay o;
  std::string error;
  EXPECT_TRUE(Build("model m tri.gltf\n", o, error)) << error;
}

// The walker's source with one fault in its cape's cloth each: the model set
// is refused with the cloth node and the fault.
TEST_F(GltfPackTest, DamagedClothNamesTheNodeAndTheFault) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/data/models/walker.gltf");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream bin(std::string(KIT_SOURCE_DIR) + "/data/models/walker.bin", std::ios::binary);
  File("walker.bin", std::string((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>()));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string cape = "cloth node \"cape\": ";
  struct Case {
    std::string text, error;
  } cases[] = {
      {replaced("\"pinned\": [\n      0,", "\"pinned\": [\n      30,"), cape + "\"pinned\" names a vertex the mesh does not have"},
      {replaced("\"pinned\": [\n      0,\n      1,", "\"pinned\": [\n      0,\n      0,"), cape + "\"pinned\" names vertex 0 twice"},
      {replaced("\"pinned\"", "\"pins\""), cape + "\"pinned\" must list the vertices that follow their joints"},
      {replaced("\"cloth\": {", "\"cloth\": 1, \"unused\": {"), cape + "\"cloth\" must be an object"},
      {replaced("\"damping\": 0.3", "\"damping\": 1.5"), cape + "\"damping\" must be a number from 0 to 1"},
      {replaced("\"iterations\": 2", "\"iterations\": 2.5"), cape + "\"iterations\" must be a whole number"},
      {replaced("\"pullOnly\": true", "\"pullOnly\": 1"), cape + "\"pullOnly\" must be true or false"},
      {replaced("\"joint\": \"hips\"", "\"joint\": \"tail\""), cape + "capsules[0]: \"joint\" must name a joint of the skin"},
      {replaced("\"radius\": 0.13\n      }\n     ]\n    }", "\"radius\": 0\n      }\n     ]\n    }"),
       cape + "spheres[0]: \"radius\" must be a number from 0.0001 to 100"},
      {replaced("\"axis\": [\n        0,\n        1,", "\"axis\": [\n        0,\n        0,"), cape + "capsules[0]: \"axis\" must not be zero"},
      {replaced("\"mesh\": 3,\n   \"skin\": 0,", "\"mesh\": 3,"), cape + "a cloth mesh is skinned with the first skin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    File("walker.gltf", c.text);
    overlaywriter::Overlay o;
    std::string error;
    EXPECT_FALSE(Build("model walker walker.gltf\n", o, error));
    EXPECT_EQ(error, (dir / "walker.gltf").string() + ": " + c.error);
  }
  // The cape's weights read from the inverse bind matrices: their
  // translation rows hold negative numbers (vertex 7: bone 1's (0, -1, 0, 1)).
  {
    tinygltf::Model m;
    tinygltf::TinyGLTF loader;
    std::string error, warn;
    ASSERT_TRUE(loader.LoadASCIIFromFile(&m, &error, &warn, std::string(KIT_SOURCE_DIR) + "/data/models/walker.gltf"));
    const auto cape = std::find_if(m.meshes.begin(), m.meshes.end(), [](const tinygltf::Mesh& x) { return x.name == "cape"; });
    ASSERT_NE(cape, m.meshes.end());
    tinygltf::Accessor& weights = m.accessors[size_t(cape->primitives[0].attributes.at("WEIGHTS_0"))];
    weights.bufferView = m.accessors[size_t(m.skins[0].inverseBindMatrices)].bufferView;
    weights.byteOffset = 0;
    ASSERT_TRUE(loader.WriteGltfSceneToFile(&m, (dir / "negative.gltf").string(), false, true, true, false));
    overlaywriter::Overlay o;
    EXPECT_FALSE(Build("model walker negative.gltf\n", o, error));
    EXPECT_EQ(error, (dir / "negative.gltf").string() + ": cloth node \"cape\": vertex 7 has a negative joint weight");
  }
  File("walker.gltf", text);
  overlaywriter::Overlay o;
  std::string error;
  EXPECT_TRUE(Build("model walker walker.gltf\n", o, error)) << error;
}

// The walker's source with one animation fault each: the clip set is refused
// with the animation's name and the fault.
TEST_F(GltfPackTest, DamagedClipsNameTheAnimation) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/data/models/walker.gltf");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ifstream bin(std::string(KIT_SOURCE_DIR) + "/data/models/walker.bin", std::ios::binary);
  File("walker.bin", std::string((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>()));
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    std::string text, error;
  } cases[] = {
      {replaced("\"interpolation\": \"LINEAR\"", "\"interpolation\": \"CUBICSPLINE\""),
       "animation \"idle\": cubic-spline keys are not read"},
      {replaced("\"name\": \"run\"", "\"name\": \"idle\""), "a second animation \"idle\""},
      {replaced("\"path\": \"rotation\"", "\"path\": \"rotation\"}, \"sampler\": 99, \"target\": {\"node\": 1, \"path\": \"rotation\""),
       "animation \"idle\": a channel's sampler does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    File("walker.gltf", c.text);
    overlaywriter::Overlay o;
    std::string error;
    EXPECT_FALSE(Build("animation clips walker.gltf\n", o, error));
    EXPECT_EQ(error, (dir / "walker.gltf").string() + ": " + c.error);
  }
  File("walker.gltf", text);
  overlaywriter::Overlay o;
  std::string error;
  EXPECT_TRUE(Build("animation clips walker.gltf\n", o, error)) << error;
}
