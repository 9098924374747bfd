// The walker and the crate as the pack writer makes them from their glTF
// sources, loaded through a real overlay: the model records, LODs, skeleton,
// skinned, rigid and cloth parts, vertex data that matches the source, and
// the walker's cape stepped by the kit's cloth simulation.
#include <tiny_gltf.h>

#include <array>
#include <cmath>
#include <map>
#include <cstring>

#include "core/runtime/fFrameCounts.h"
#include "modelset_fixture.h"
#include "res/franim/frAnimHierarchyData.h"
#include "core/fres/fResHandle.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimTypes.h"
#include "res/frmodel/frModelCloth.h"
#include "res/frmodel/frModelSoftState.h"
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

// The positions of the named node's mesh, three floats a vertex.
std::vector<float> SourcePositions(const std::string& file, const std::string& node) {
  tinygltf::Model m;
  tinygltf::TinyGLTF loader;
  std::string error, warn;
  EXPECT_TRUE(loader.LoadASCIIFromFile(&m, &error, &warn, std::string(KIT_SOURCE_DIR) + "/data/models/" + file)) << error;
  for (const tinygltf::Node& n : m.nodes) {
    if (n.name != node) continue;
    const tinygltf::Accessor& a = m.accessors[size_t(m.meshes[size_t(n.mesh)].primitives[0].attributes.at("POSITION"))];
    const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
    std::vector<float> out(3 * a.count);
    std::memcpy(out.data(), m.buffers[0].data.data() + v.byteOffset + a.byteOffset, 12 * a.count);
    return out;
  }
  ADD_FAILURE() << "no node " << node;
  return {};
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

// The cape: one cloth part drawn in both LODs after their other parts, a
// particle a source vertex with the pinned top row animated, and its
// colliders on their joints.
TEST_F(ModelSetTest, TheWalkersCapeIsAClothPartInEveryLod) {
  ASSERT_NE(LoadOverlay(Pack("model walker walker.gltf\n"), "walker"), nullptr) << Reports();
  frModelData* walker = FindModel("walker");
  ASSERT_NE(walker, nullptr) << Reports();
  ASSERT_EQ(walker->softPartCount, 1);
  const frModelSoftPart& cape = walker->softParts.Get()[0];
  const uint32_t vertices = SourceVertices("walker.gltf", "cape");
  EXPECT_EQ(cape.lodMask, 3);
  EXPECT_EQ(cape.outputCount, vertices);
  EXPECT_EQ(cape.animatedCount, 5) << "the top row";
  EXPECT_EQ(cape.animatedCount + cape.simulatedCount, vertices);
  EXPECT_EQ(cape.indexCount % 3, 0u);
  EXPECT_EQ(cape.flags & 1, 1) << "pull only";
  EXPECT_EQ(cape.iterations, 2);
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(cape.constraintCount[k], 0u) << k;
    EXPECT_EQ(cape.groupedCount[k], cape.constraintCount[k] / 8 * 8) << k;
  }
  ASSERT_NE(cape.format.Get(), nullptr);
  const frModelLod* lods = walker->lods.Get();
  const frModelDrawEntry* draws = walker->drawEntries.Get();
  for (uint32_t l = 0; l < 2; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(lods[l].softFirst, 4 + l) << "after every LOD's parts";
    ASSERT_EQ(lods[l].softEnd, lods[l].softFirst + 1);
    EXPECT_EQ(draws[lods[l].softFirst].part, 0);
    EXPECT_EQ(draws[lods[l].softFirst].materialSlot, 1) << "its own slot, \"cape\", after \"default\"";
  }
  EXPECT_EQ(walker->materialCount, 2);
  EXPECT_EQ(walker->capsuleCount, 3);
  EXPECT_EQ(walker->sphereCount, 1);
  // The pinned particles are the source's first five vertices, on the chest (bone 3).
  const std::vector<float> source = SourcePositions("walker.gltf", "cape");
  const uint8_t* copy = cape.stream.Get()->cpu.Get();
  for (uint32_t p = 0; p < cape.animatedCount; ++p) {
    frModelClothParticle particle;
    std::memcpy(&particle, copy + cape.particleOffset + 20 * p, sizeof particle);
    EXPECT_EQ(particle.bones[0], 3) << p;
    EXPECT_EQ(particle.weights[0], 255) << p;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(particle.position[k], source[3 * p + k]) << p;
  }
  EXPECT_EQ(Reports(), "");
}

// A pose owner publishing the walker's bones at rest, moved by an offset.
struct RestPose : frAnimPoseOwner {
  explicit RestPose(frAnimHierarchyData* h) : frAnimPoseOwner(h, kPoseOutputBones), bones(h->boneCount) {
    Move(0, 0, 0);
    currentBones = bones.data();
  }
  void RequestBones(int32_t, uint32_t) override {}
  // The inverse binds are translations only: the rest pose negates them.
  void Move(float x, float y, float z) {
    for (uint32_t b = 0; b < bones.size(); ++b) {
      bones[b] = hierarchy->matrices.Get()[b];
      bones[b].row[3] = {-bones[b].row[3].x + x, -bones[b].row[3].y + y, -bones[b].row[3].z + z, 1};
    }
  }
  std::vector<Matrix44> bones;
};

struct ClothVertex {
  float position[3], tension;
  uint8_t normal[4], tangent[4];
};
static_assert(sizeof(ClothVertex) == kClothVertexSize);

// The walker walks forward for half a second and stops: the pinned row
// follows the chest, the free rows trail behind, then swing back to hang
// under it, never inside the torso's capsule; every stepped frame counts
// its step.
TEST_F(ModelSetTest, TheWalkersCapeTrailsAndSwingsBackUnderTheChest) {
  ASSERT_NE(LoadOverlay(Pack("model walker walker.gltf\n"), "walker"), nullptr) << Reports();
  frModelData* walker = FindModel("walker");
  ASSERT_NE(walker, nullptr);
  RestPose pose(walker->skeleton.Get());
  frModelSoftState* state = frModelSoftState::Create(walker, &pose, nullptr, nullptr, kSoftStateShared);
  ASSERT_NE(state, nullptr) << Reports();
  state->lodMask = 1;
  const std::vector<float> source = SourcePositions("walker.gltf", "cape");
  const uint32_t n = walker->softParts.Get()[0].outputCount;
  frModelClothSettings settings;
  std::vector<ClothVertex> out(n);
  float z = 0;           // how far the walker has gone
  float deepest = 1;     // the smallest distance of a free particle to the torso capsule's axis, less its radius
  auto frame = [&](uint32_t steps) {
    ASSERT_EQ(state->AssignOutput(0), n);
    state->Simulate(reinterpret_cast<uint8_t*>(out.data()), steps, settings);
    settings.previousFrame = settings.frame++;
    for (uint32_t v = 5; v < n; ++v) {
      const float dx = out[v].position[0], dz = out[v].position[2] - z, y = out[v].position[1];
      if (y > 0.9f && y < 1.65f) deepest = std::min(deepest, std::sqrt(dx * dx + dz * dz) - 0.13f);
    }
  };
  frame(1);  // a restart: every particle at its skinned place
  for (uint32_t v = 0; v < n; ++v)
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(out[v].position[k], source[3 * v + k], 1e-5f) << v;

  const uint64_t before = fFrameCountGet(kCountClothSteps);
  const uint32_t top = 2, bottom = n - 3;  // the middle of the top and bottom rows
  for (int f = 0; f < 30; ++f) {  // 0.6 units a second
    pose.Move(0, 0, z += 0.01f);
    frame(1);
    ASSERT_NEAR(out[top].position[2], source[3 * top + 2] + z, 1e-5f) << "pinned: follows at once";
  }
  EXPECT_LT(out[bottom].position[2], out[top].position[2] - 0.1f) << "free: trails behind";
  for (int f = 0; f < 210; ++f) frame(1);
  EXPECT_EQ(fFrameCountGet(kCountClothSteps) - before, 240u);
  EXPECT_GT(deepest, -0.01f) << "the capsule keeps the cape out";
  EXPECT_NEAR(out[bottom].position[2], out[top].position[2], 0.05f) << "settled under the chest";
  EXPECT_LT(out[bottom].position[1], out[top].position[1] - 0.6f);
  delete state;
  EXPECT_EQ(Reports(), "");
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

// Each clip of the walker poses its skeleton through an animation root: at a
// key time every bone the glTF animation turns takes the source's rotation,
// and every other bone keeps its rest rotation.
TEST_F(ModelSetTest, TheWalkersClipsPoseItsSkeletonThroughARoot) {
  ASSERT_TRUE(frAnimResourceTypesStart());
  ASSERT_NE(LoadOverlay(Pack("model walker walker.gltf\nanimation walker_clips walker.gltf\n"), "walker"), nullptr)
      << Reports();
  frModelData* walker = FindModel("walker");
  ASSERT_NE(walker, nullptr);
  frAnimHierarchyData* skeleton = walker->skeleton.Get();
  ASSERT_NE(skeleton, nullptr);
  tinygltf::Model source;
  tinygltf::TinyGLTF loader;
  std::string error, warn;
  ASSERT_TRUE(loader.LoadASCIIFromFile(&source, &error, &warn, std::string(KIT_SOURCE_DIR) + "/data/models/walker.gltf"))
      << error;
  constexpr float kTime = 0.2f;  // a key of the source (10 a second) and of the clips (30 a second)
  for (const tinygltf::Animation& a : source.animations) {
    SCOPED_TRACE(a.name);
    fResHandle handle(fString((a.name + ":mani").c_str()), overlay);
    auto* clip = static_cast<AnimationClip*>(handle.Data());
    ASSERT_NE(clip, nullptr) << Reports();
    // The source's rotation of each turned joint at the key (joints are the bones, in order).
    std::map<uint32_t, std::array<float, 4>> turned;
    for (const tinygltf::AnimationChannel& ch : a.channels) {
      if (ch.target_path != "rotation") continue;
      const tinygltf::AnimationSampler& sm = a.samplers[size_t(ch.sampler)];
      const tinygltf::Accessor& out = source.accessors[size_t(sm.output)];
      const tinygltf::BufferView& v = source.bufferViews[size_t(out.bufferView)];
      std::array<float, 4> q;
      std::memcpy(q.data(), source.buffers[0].data.data() + v.byteOffset + out.byteOffset + 16 * size_t(kTime * 10 + 0.5f), 16);
      turned[uint32_t(ch.target_node)] = q;
    }
    ASSERT_FALSE(turned.empty());
    frAnimManagerRoot root(skeleton);
    const frAnimPlayParams params{0x9, 0, 1, 0, 1, 0};  // looping, forward, full weight
    root.AddSource(nullptr, clip, params, a.name.c_str());
    root.AdvanceSources(kTime);
    for (uint32_t b = 0; b < skeleton->boneCount; ++b) {
      float q[4], t[4];
      root.EvaluateFlatBone(b, q, t);
      const auto it = turned.find(b);
      const float* want = it != turned.end() ? it->second.data() : skeleton->restPose.Get()[b].rotation;
      float same = 0, flipped = 0;
      for (int c = 0; c < 4; ++c) same = std::max(same, std::fabs(q[c] - want[c])), flipped = std::max(flipped, std::fabs(q[c] + want[c]));
      EXPECT_LT(std::min(same, flipped), 2e-3f) << "bone " << b << (it != turned.end() ? " (turned)" : " (at rest)");
    }
  }
  EXPECT_EQ(Reports(), "");
  Unload();  // the clips go before their types
  frAnimResourceTypesStop();
}

}  // namespace
