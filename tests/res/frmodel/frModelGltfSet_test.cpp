// The walker and the crate as the pack writer makes them from their glTF
// sources, loaded through a real overlay: the model records, LODs, skeleton,
// skinned and rigid parts, and vertex data that matches the source.
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>

#include "modelset_fixture.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/frmodel/frModelVertexLayout.h"
#include "tools/packwriter/Pack.h"

namespace {

overlaywriter::Overlay Pack(const std::string& manifestText) {
  packwriter::Manifest manifest;
  std::string error;
  EXPECT_TRUE(packwriter::ParseManifest(manifestText, "m.pack", manifest, &error)) << error;
  overlaywriter::Overlay pack;
  EXPECT_TRUE(packwriter::BuildPack(manifest, std::string(KIT_SOURCE_DIR) + "/data/models", pack, &error)) << error;
  return pack;
}

// The vertex count of each primitive of the named node's mesh.
uint32_t SourceVertices(const std::string& file, const std::string& node) {
  tinygltf::Model m;
  tinygltf::TinyGLTF loader;
  std::string error, warn;
  EXPECT_TRUE(loader.LoadASCIIFromFile(&m, &error, &warn, std::string(KIT_SOURCE_DIR) + "/data/models/" + file)) << error;
  for (const tinygltf::Node& n : m.nodes)
    if (n.name == node) return uint32_t(m.accessors[size_t(m.meshes[size_t(n.mesh)].primitives[0].attributes.at("POSITION"))].count);
  ADD_FAILURE() << "no node " << node;
  return 0;
}

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 31, mantissa = h & 1023;
  const float v = exponent ? std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15) : std::ldexp(mantissa / 1024.0f, -14);
  return h & 0x8000 ? -v : v;
}

TEST_F(ModelSetTest, WalkerLoadsWithItsSkeletonTwoLodsAndSkinnedAndRigidParts) {
  frModelSetData* set = LoadOverlay(Pack("model walker walker.gltf\n"), "walker");
  ASSERT_NE(set, nullptr) << Reports();
  frModelData* walker = FindModel("walker");
  ASSERT_NE(walker, nullptr) << Reports();
  ASSERT_NE(walker->skeleton.Get(), nullptr);
  EXPECT_EQ(walker->skeleton.Get()->boneCount, 14);
  // Bind matrices are the skin's inverse binds: the head (bone 5) rests 1.8 up.
  const Matrix44& head = walker->skeleton.Get()->matrices.Get()[5];
  EXPECT_FLOAT_EQ(head.row[3].y, -1.8f);
  EXPECT_FLOAT_EQ(head.row[1].y, 1.0f);
  EXPECT_FLOAT_EQ(head.row[3].w, 1.0f);
  ASSERT_EQ(walker->lodCount, 2);
  ASSERT_EQ(walker->partCount, 4);
  const frModelLod* lods = walker->lods.Get();
  const frModelPart* parts = walker->parts.Get();
  // Parts by LOD, each LOD its own run: a body, then the hat (in every LOD).
  struct Want {
    uint32_t mode, lodMask, vertices;
  } want[] = {{2, 1, SourceVertices("walker.gltf", "body_lod0")},
              {0, 1, SourceVertices("walker.gltf", "hat")},
              {2, 2, SourceVertices("walker.gltf", "body_lod1")},
              {0, 2, SourceVertices("walker.gltf", "hat")}};
  for (uint32_t l = 0; l < 2; ++l) {
    EXPECT_TRUE(lods[l].stream & kModelLodLoaded) << "LOD " << l;
    EXPECT_EQ(lods[l].boneCount, 14);
  }
  EXPECT_EQ(lods[0].partFirst, 0);
  EXPECT_EQ(lods[0].partEnd, 2);
  EXPECT_EQ(lods[1].partFirst, 2);
  EXPECT_EQ(lods[1].partEnd, 4);
  for (uint32_t p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(parts[p].Mode(), want[p].mode);
    EXPECT_EQ(parts[p].lodMask, want[p].lodMask);
    EXPECT_EQ(parts[p].vertexCount, want[p].vertices);
    ASSERT_NE(parts[p].layout.Get(), nullptr);
    EXPECT_EQ(parts[p].indexCount % 3, 0u);
  }
  EXPECT_EQ(parts[1].followBone, 5) << "the hat follows the head";
  EXPECT_EQ(parts[3].vertexOffset, parts[1].vertexOffset) << "the copies share their vertices";
  EXPECT_EQ(parts[3].indexOffset, parts[1].indexOffset);
  // The bounding sphere holds the feet (y 0.055) and the hat's top (y 2.19).
  for (float y : {0.055f, 2.19f}) EXPECT_LE(std::fabs(walker->centre[1] - y), walker->radius) << y;
}

// The crate's rigid vertices, read back from the loaded vertex buffer,
// are the source's positions (to half precision).
TEST_F(ModelSetTest, CrateVerticesHoldTheSourcePositions) {
  frModelSetData* set = LoadOverlay(Pack("model crate crate.gltf\n"), "crate");
  ASSERT_NE(set, nullptr) << Reports();
  frModelData* crate = FindModel("crate");
  ASSERT_NE(crate, nullptr) << Reports();
  EXPECT_EQ(crate->skeleton.Word(), 0u);
  ASSERT_EQ(crate->partCount, 1);
  const frModelPart& part = crate->parts.Get()[0];
  EXPECT_EQ(part.Mode(), 0u);
  ASSERT_EQ(part.layout.Get()->mainStride, 20);

  tinygltf::Model m;
  tinygltf::TinyGLTF loader;
  std::string error, warn;
  ASSERT_TRUE(loader.LoadASCIIFromFile(&m, &error, &warn, std::string(KIT_SOURCE_DIR) + "/data/models/crate.gltf"));
  const tinygltf::Accessor& a = m.accessors[size_t(m.meshes[0].primitives[0].attributes.at("POSITION"))];
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  ASSERT_EQ(part.vertexCount, a.count);
  auto* buffer = part.stream.Get()->vertices.Get();
  const auto* bytes = static_cast<const uint8_t*>(buffer->Lock(part.vertexOffset, part.vertexCount * 20, kF3dLockRead));
  ASSERT_NE(bytes, nullptr);
  for (size_t i = 0; i < a.count; ++i) {
    float source[3];
    std::memcpy(source, m.buffers[0].data.data() + v.byteOffset + 12 * i, 12);
    uint16_t halves[4];
    std::memcpy(halves, bytes + 20 * i, 8);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(HalfToFloat(halves[k]), source[k], 1e-3) << "vertex " << i;
    EXPECT_EQ(HalfToFloat(halves[3]), 1.0f);
  }
  buffer->Unlock();
}

}  // namespace
