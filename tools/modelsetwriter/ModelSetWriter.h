// Writes "modelSet2" resources for tests, benchmarks and the fuzz corpus: the
// 24-byte set header, block 0 (name hashes, names, declarations), block 1
// (stream records, model records, each model's arrays in load order) and one
// block per stream, wrapped in a one-part overlay whose members are the
// models as "model2" symbols. Fields are written as given, so tests can store
// out-of-range values. Skinned parts carry their stored vertices, ranges,
// morph entries and delta streams, and parts their batches, in the stream's
// main-memory copy.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/animwriter/AnimWriter.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace modelsetwriter {

using Bytes = std::vector<uint8_t>;

struct Element {
  std::string name;
  uint8_t format;
  uint8_t usage = 0;
};
struct Stream {
  Bytes cpu;  // the main-memory copy (empty: none); parts' skinning data and batches are appended
  uint32_t indexBytes = 0, vertexBytes = 0;  // filled with a byte pattern
  std::vector<uint16_t> indices;  // when given, the first indices in place of the pattern
  Bytes vertices;  // when given, the first vertex bytes in place of the pattern
};
struct Slot {
  std::string name;
  int8_t bias = 0;
  uint8_t alternativesEnd = 0;
};
struct Lod {
  uint16_t stream = 0, bones = 0;
  uint16_t partFirst = 0, partEnd = 0, softFirst = 0, softEnd = 0;
};
struct DrawEntry {
  uint16_t slot = 0, part = 0;
};
// Skinning data of a CPU-skinned part (flags mode 2), appended to its
// stream's main-memory copy, 16-aligned, with the part's offsets set to it.
struct MorphTarget {
  uint16_t target = 0;
  Bytes deltas;  // the delta stream: DeltaBlock()s back to back
  uint32_t streamOverride = 0xFFFFFFFFu;  // stores this offset instead of the deltas'
};
struct SkinRange {
  uint32_t end = 0;
  uint16_t morphSet = 0xFFFF;
  float morphScale = 1.0f;
  std::vector<MorphTarget> morphs;
};
struct Skin {
  Bytes vertices;  // stored vertices of the part's layout, back to back
  std::vector<SkinRange> ranges;
  uint16_t runs[4] = {0, 0, 0, 0};
  uint16_t packed = 0;
};
struct Batch {
  uint32_t end = 0;
  uint16_t flag = 0xFFFF;  // visibility flag index, 0xFFFF: none
  uint16_t boneBase = 0;
};
struct Part {
  std::optional<Skin> skin;
  std::vector<Batch> batches;  // appended to the copy; batchTable and batchCount follow them
  uint32_t stream = 0, declaration = 0;
  uint16_t flags = 0;
  uint32_t indexCount = 0, vertexCount = 0;
  uint32_t batchTable = 0, boneTable = 0xFFFFFFFFu;
  uint32_t indexOffset = 0, vertexOffset = 0, skinOffset = 0;
  uint16_t batchCount = 0, lodMask = 1;
  uint16_t followBone = 0;  // a rigid part's bone, with bone output
};
// A soft part's header as stored; offsets count from the start of its
// stream's main-memory copy. AddCloth fills one from a Cloth.
struct SoftPart {
  uint32_t stream = 0, declaration = 0;
  uint16_t lodMask = 1;
  uint32_t outputCount = 0;
  uint16_t animated = 0, simulated = 0;
  uint32_t grouped[2] = {0, 0}, total[2] = {0, 0};
  uint32_t edgeCount = 0;
  uint32_t indexCount = 0, indexOffset = 0, vertexOffset = 0;  // its triangle list and attributes
  uint32_t outputOffset = 0, particleOffset = 0, freeWeightOffset = 0, collisionWeightOffset = 0;
  uint32_t constraintOffset = 0, edgeOffset = 0;
  float stiffness[2] = {1, 1};
  float damping = 1, response = 1, windResponse = 0;
  uint16_t iterations = 1;
  uint8_t flags = 0;
};
// Cloth records, as a soft part's stream copy holds them.
struct ClothParticle {
  uint8_t bones[4] = {0, 0, 0, 0};
  uint8_t weights[4] = {255, 0, 0, 0};
  float position[3] = {0, 0, 0};
};
struct ClothConstraint {
  uint16_t a = 0, b = 0;
  float rest = 0, share = 0.5f;
};
struct ClothEdge {
  uint16_t a = 0, b = 0;
  float rest = 0;
};
struct ClothOutput {
  uint16_t particle = 0, o = 0, b = 0, c = 0;
  uint8_t normal[4] = {127, 127, 127, 127};
  uint8_t tangent[4] = {127, 127, 127, 127};
};
struct Cloth {
  uint16_t animated = 0;
  std::vector<ClothParticle> particles;  // the animated ones first
  std::vector<float> freeWeights, collisionWeights;  // one per simulated particle
  std::vector<ClothConstraint> constraints[2];
  uint32_t grouped[2] = {0, 0};
  std::vector<ClothEdge> edges;
  std::vector<ClothOutput> outputs;
};
struct Capsule {
  float start[3] = {0, 0, 0}, axis[3] = {1, 0, 0};
  float radius = 1, length = 0;
  uint32_t bone = 0;
};
struct Sphere {
  float centre[3] = {0, 0, 0};
  float radius = 1;
  uint32_t bone = 0;
};
// A packed geometry block of one group holding one triangle-mesh member.
struct HitMesh {
  uint32_t vertices = 0, triangles = 0, words = 0;
  bool nodeHeader = false;
  uint16_t nodes = 0;
  uint8_t entries = 0;
  bool triangleWords = false;
};
struct Model {
  std::string name;
  float centre[3] = {0, 0, 0};
  float radius = 1;
  std::vector<Slot> slots;
  Bytes alternatives;  // written when the last slot's end is non-zero, padded to it
  std::vector<Lod> lods;
  std::vector<DrawEntry> draws;
  std::vector<Part> parts;
  std::vector<SoftPart> softParts;
  uint16_t capsules = 0, spheres = 0;  // zero-filled colliders, after the listed ones
  std::vector<Capsule> capsuleList;
  std::vector<Sphere> sphereList;
  std::optional<animwriter::Skeleton> skeleton;
  std::optional<HitMesh> geometry;
  uint16_t partCountOverride = 0xFFFF;  // stores another count than parts.size()
  uint32_t partsWord = 0, softPartsWord = 0;  // stored at 80 and 84
};
struct ModelSet {
  std::string name = "set";
  std::vector<std::vector<Element>> declarations;
  std::vector<Stream> streams;
  std::vector<Model> models;
};

struct Written {
  Bytes header, block0, block1;
  std::vector<Bytes> streams;
  std::vector<uint32_t> modelAt;     // each model record's offset in block 1
  std::vector<uint32_t> variableAt;  // where each model's arrays start (before alignment)
  std::vector<uint32_t> geometryAt;  // each model's packed geometry, 0 when none
  std::vector<std::string> names;
};
Written Write(const ModelSet& set);
// Morph deltas: a block of `records.size()` applied vertices then `skip` left
// alone; records are PackDelta words with four signed normal bytes (and, for
// the colour layouts, four colour bytes).
struct DeltaRecord {
  int32_t x = 0, y = 0, z = 0;  // x, y in -1024..1023, z in -512..511
  int8_t normal[4] = {0, 0, 0, 0};
  uint8_t colour[4] = {0, 0, 0, 0};
};
uint32_t PackDelta(int32_t x, int32_t y, int32_t z);
Bytes DeltaBlock(const std::vector<DeltaRecord>& records, uint32_t skip, bool colour);
// A stored skinned vertex: indices, weights, halves x y z w, normal, then
// tangents and colour as the layout has them (layout 0 pads to 24 bytes).
Bytes StoredVertex(uint32_t layout, const uint8_t indices[4], const uint8_t weights[4], const uint16_t halves[4],
                   uint32_t normal, const uint32_t tangents[2], uint32_t colour);

// The stored 104-byte soft part, 36-byte capsule and 20-byte sphere.
Bytes SoftPartRecord(const SoftPart& part);
Bytes CapsuleRecord(const Capsule& capsule);
Bytes SphereRecord(const Sphere& sphere);
// Appends the cloth's records to the stream's main-memory copy (16-aligned)
// and returns the soft part naming them, with the counts and offsets set.
SoftPart AddCloth(Stream& stream, const Cloth& cloth);
// A 4x4 cloth hanging from two animated corner particles (bones 0 and 1 of a
// two-bone skeleton) over one sphere and one capsule, with grouped
// constraints and a remainder in both sets, tension edges and output records
// whose tangents' fourth bytes alternate: the model "cloth" of one set.
ModelSet HangingClothSet();
// That set's cloth records (16 particles, 2 animated).
Cloth HangingCloth();
// That set's soft-part settings over a part that AddCloth made.
void HangingClothSettings(SoftPart& part);
// The packed geometry block of a hit mesh, as stored.
Bytes PackedHitMesh(const HitMesh& mesh);
// The one-part overlay of the set: header, then blocks 0, 1, 2 + n.
overlaywriter::Overlay ModelSetOverlay(const Written& w, const ModelSet& set);

}  // namespace modelsetwriter
