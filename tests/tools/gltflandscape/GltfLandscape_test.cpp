// Landscapes from glTF sources: the sample Meadow source read into pieces,
// levels, regions, a portal group and materials, its strips wound with its
// normals, and damaged sources reported as "path: reason".
#include "tools/gltflandscape/GltfLandscape.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;
using landscapewriter::Landscape;

namespace {

const std::string kMeadow = std::string(KIT_SOURCE_DIR) + "/data/land/meadow.gltf";

// The strip's triangles (every other one turned back), degenerate ones left out.
std::vector<std::array<uint16_t, 3>> Triangles(const std::vector<uint16_t>& strip) {
  std::vector<std::array<uint16_t, 3>> out;
  for (size_t i = 0; i + 2 < strip.size(); ++i) {
    std::array<uint16_t, 3> t = {strip[i], strip[i + 1], strip[i + 2]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    if (i % 2) std::swap(t[1], t[2]);
    out.push_back(t);
  }
  return out;
}

TEST(GltfLandscape, TheMeadowGivesPiecesWithLevelsRegionsAPortalAndMaterials) {
  Landscape l;
  l.name = "Meadow";
  std::string error;
  ASSERT_TRUE(gltflandscape::ReadLandscape(kMeadow, l, &error)) << error;
  EXPECT_EQ(l.name, "Meadow");
  ASSERT_EQ(l.pieces.size(), 2u);
  EXPECT_EQ(l.materials, (std::vector<std::string>{"meadow_grass", "hollow_stone"}));
  // The meadow has a far level; each level its own geometry item.
  ASSERT_EQ(l.pieces[0].levels.size(), 2u);
  EXPECT_EQ(l.pieces[0].levels[0].maxDistance, 30.0f);
  EXPECT_EQ(l.pieces[0].levels[1].maxDistance, 1000.0f);
  ASSERT_EQ(l.pieces[1].levels.size(), 1u);
  EXPECT_GT(l.pieces[1].levels[0].maxDistance, 1e20f);
  EXPECT_EQ(l.geometry.size(), 3u);
  EXPECT_EQ(l.geometryTableCount, 3u);
  for (uint32_t id = 0; id < 3; ++id) EXPECT_EQ(l.geometry[id].itemIds, std::vector<uint16_t>{uint16_t(id)});
  EXPECT_EQ(l.pieces[0].levels[1].geometryId, 1u);
  EXPECT_EQ(l.pieces[1].levels[0].geometryId, 2u);
  const float meadowMin[3] = {-8, 0, -4}, meadowMax[3] = {0, 0, 4};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(l.pieces[0].boxMin[k], meadowMin[k]);
    EXPECT_EQ(l.pieces[0].boxMax[k], meadowMax[k]);
  }
  // Position, normal and texcoord in one layout, shared by the pieces.
  ASSERT_EQ(l.declarations.size(), 1u);
  ASSERT_EQ(l.declarations[0].size(), 3u);
  EXPECT_EQ(l.declarations[0][1].name, "normal");
  // Regions: one box leaf each, z turned into the kit's axes.
  ASSERT_EQ(l.regions.size(), 2u);
  EXPECT_EQ(l.regions[0].name, "Meadow");
  EXPECT_EQ(l.regions[1].name, "Hollow");
  ASSERT_EQ(l.regions[1].leafPlanes.size(), 1u);
  EXPECT_EQ(l.regions[1].leafPlanes[0],
            (std::vector<float>{1, 0, 0, 8, -1, 0, 0, 0, 0, 1, 0, 6, 0, -1, 0, 1, 0, 0, 1, 4, 0, 0, -1, 4}));
  // The portal's hull in buffer 0: two triangles of the upright quad at x = 0.
  ASSERT_EQ(l.groups.size(), 1u);
  EXPECT_EQ(l.groups[0].name, "Gate");
  EXPECT_EQ(l.groups[0].startIndex, 0u);
  EXPECT_EQ(l.groups[0].primitiveCount, l.indices0.size() - 2);
  EXPECT_EQ(Triangles(l.indices0).size(), 2u);
  EXPECT_EQ(l.vertices0.size(), 12u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(l.vertices0[3 * i], 0.0f);
}

// Every triangle of every level keeps the winding its normals face: the
// strip joins lose none and turn none.
TEST(GltfLandscape, StripsKeepEveryTriangleFacingItsNormal) {
  Landscape l;
  std::string error;
  ASSERT_TRUE(gltflandscape::ReadLandscape(kMeadow, l, &error)) << error;
  const size_t expected[3] = {8, 2, 8};  // a 2 x 2 grid, a 1 x 1 grid, a 2 x 2 grid
  for (size_t b = 0; b < l.geometry.size(); ++b) {
    const landscapewriter::GeometryBlock& g = l.geometry[b];
    const auto triangles = Triangles(g.indices);
    EXPECT_EQ(triangles.size(), expected[b]) << "block " << b;
    ASSERT_EQ(g.trees.size(), 1u);
    EXPECT_EQ(g.trees[0][0].endInside, g.indices.size());
    const float* v = g.vertices.data();
    for (const auto& t : triangles) {
      const float *a = v + 8 * t[0], *p = v + 8 * t[1], *q = v + 8 * t[2];  // 8 floats a vertex
      const float e1[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]}, e2[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
      const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      EXPECT_GT(n[0] * a[3] + n[1] * a[4] + n[2] * a[5], 0.0f) << "block " << b;
    }
  }
}

class GltfLandscapeFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("gltflandscape_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::path(kMeadow).replace_extension(".bin"), dir / "meadow.bin");
    std::ifstream in(kMeadow);
    meadow = nlohmann::json::parse(in);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  fs::path dir;
  nlohmann::json meadow;
};

TEST_F(GltfLandscapeFaults, ADamagedSourceNamesItsFileAndWhatIsWrong) {
  using Json = nlohmann::json;
  const struct {
    std::function<void(Json&)> damage;
    std::string reason;
  } cases[] = {
      {[](Json& j) { j["meshes"][2]["primitives"][0]["attributes"].erase("POSITION"); },
       "mesh \"hollow_ground\" primitive 0 has no POSITION"},
      {[](Json& j) { j["nodes"][5]["extras"]["portal"][1] = "Cave"; },
       "node \"Gate\": portal \"Gate\" names no region \"Cave\""},
      {[](Json& j) { j["nodes"][5]["translation"] = {0, 0, 20}; },
       "node \"Gate\": portal \"Gate\" does not touch region \"Meadow\""},
      {[](Json& j) { j["nodes"][2]["extras"]["lod"] = 20; },
       "node \"meadow_ground_far\": a level's \"lod\" distance must be above the level before"},
      {[](Json& j) { j["nodes"][1]["extras"]["lod"] = "far"; },
       "node \"meadow_ground\": \"lod\" must be a distance above 0"},
      {[](Json& j) { j["nodes"][3]["extras"].erase("max"); },
       "node \"Hollow\": region \"Hollow\" needs \"min\" and \"max\" as [x, y, z]"},
      {[](Json& j) { j["nodes"][3]["extras"]["region"] = "Meadow"; }, "node \"Hollow\": a second region \"Meadow\""},
      {[](Json& j) { j["nodes"][3]["extras"]["region"] = 3; }, "node \"Hollow\": \"region\" must be a name"},
      {[](Json& j) { j["nodes"][4]["extras"]["group"] = "Gate"; }, "node \"Gate\": a second group \"Gate\""},
      {[](Json& j) { j["nodes"][5].erase("mesh"); }, "node \"Gate\": group \"Gate\" has no mesh for its hull"},
      {[](Json& j) { j["meshes"][2]["primitives"][0]["mode"] = 0; },
       "mesh \"hollow_ground\" primitive 0 must be triangles or a triangle strip"},
      {[](Json& j) { j["bufferViews"][0]["byteLength"] = 12; },
       "mesh \"meadow_ground\" primitive 0 POSITION reaches past its buffer"},
      {[](Json& j) { j["materials"][1]["name"] = ""; }, "material 1 has no name to bind it by"},
      {[](Json& j) { j["scenes"][0]["nodes"] = {5}; }, "no node holds a mesh for a piece"},
  };
  const std::string path = (dir / "meadow.gltf").string();
  for (const auto& c : cases) {
    Json j = meadow;
    c.damage(j);
    std::ofstream(path, std::ios::trunc) << j.dump(1);
    Landscape l;
    std::string error;
    EXPECT_FALSE(gltflandscape::ReadLandscape(path, l, &error)) << c.reason;
    EXPECT_EQ(error, path + ": " + c.reason);
  }
  // The undamaged copy reads: the faults above are the only ones.
  std::ofstream(path, std::ios::trunc) << meadow.dump(1);
  Landscape l;
  std::string error;
  EXPECT_TRUE(gltflandscape::ReadLandscape(path, l, &error)) << error;
  // A missing file, and text that is not JSON.
  const std::string none = (dir / "none.gltf").string();
  EXPECT_FALSE(gltflandscape::ReadLandscape(none, l, &error));
  EXPECT_EQ(error, none + ": cannot be opened");
  std::ofstream(path, std::ios::trunc) << "{\"asset\": {\"version\": \"2.0\"";
  EXPECT_FALSE(gltflandscape::ReadLandscape(path, l, &error));
  EXPECT_EQ(error.rfind(path + ": not a glTF 2.0 text that can be read", 0), 0u) << error;
}

}  // namespace
