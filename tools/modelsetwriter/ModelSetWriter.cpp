#include "tools/modelsetwriter/ModelSetWriter.h"

#include <cstring>

#include "core/fFragment/PackedGeometryBlock.h"

namespace modelsetwriter {
namespace {

template <typename T>
void Set(Bytes& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}
void AlignTo(Bytes& b, size_t a) { b.resize((b.size() + a - 1) / a * a, 0); }
void Zeros(Bytes& b, size_t n) { b.resize(b.size() + n, 0); }

uint16_t NameIndex(std::vector<std::string>& names, const std::string& n) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return uint16_t(i);
  names.push_back(n);
  return uint16_t(names.size() - 1);
}

}  // namespace

Bytes PackedHitMesh(const HitMesh& h) {
  Bytes b(sizeof(PackedGeometryBlock), 0);
  Set<uint32_t>(b, 0, 1);  // one 48-byte record and one group
  Zeros(b, 48);
  const size_t group = b.size();
  Zeros(b, 32);
  Set<uint32_t>(b, group + 24, 1);  // one member
  AlignTo(b, 4);
  Zeros(b, 4);  // the member-pointer array
  AlignTo(b, 16);
  const size_t member = b.size();
  Zeros(b, PackedGeometryMemberSize(8));
  Set<uint32_t>(b, member, 8);
  const size_t mesh = member + 96;
  Set<uint32_t>(b, mesh, h.vertices), Set<uint32_t>(b, mesh + 4, h.triangles), Set<uint32_t>(b, mesh + 32, h.words);
  Set<uint32_t>(b, mesh + 44, h.nodeHeader), Set<uint32_t>(b, mesh + 64, h.triangleWords);
  if (h.nodeHeader) {
    AlignTo(b, 16);
    const size_t header = b.size();
    Zeros(b, 40);
    Set<uint16_t>(b, header + 28, h.nodes);
    b[header + 31] = h.entries;
    AlignTo(b, 16);
    Zeros(b, 80ull * h.nodes + 4ull * h.entries);
  }
  AlignTo(b, 16);
  Zeros(b, 12ull * h.vertices + 7ull * h.triangles);
  AlignTo(b, 4);
  Zeros(b, 4ull * h.words);
  if (h.triangleWords) AlignTo(b, 4), Zeros(b, 4ull * h.triangles);
  AlignTo(b, 16);
  return b;
}

uint32_t PackDelta(int32_t x, int32_t y, int32_t z) {
  return (uint32_t(x) & 0x7FF) | ((uint32_t(y) & 0x7FF) << 11) | ((uint32_t(z) & 0x3FF) << 22);
}

Bytes DeltaBlock(const std::vector<DeltaRecord>& records, uint32_t skip, bool colour) {
  Bytes b;
  Set<uint32_t>(b, 0, uint32_t(records.size() & 511) | ((skip & 511) << 9));
  for (const DeltaRecord& r : records) {
    Set<uint32_t>(b, b.size(), PackDelta(r.x, r.y, r.z));
    for (int8_t n : r.normal) b.push_back(uint8_t(n));
    if (colour) b.insert(b.end(), r.colour, r.colour + 4);
  }
  return b;
}

Bytes StoredVertex(uint32_t layout, const uint8_t indices[4], const uint8_t weights[4], const uint16_t halves[4],
                   uint32_t normal, const uint32_t tangents[2], uint32_t colour) {
  Bytes b(indices, indices + 4);
  b.insert(b.end(), weights, weights + 4);
  for (int k = 0; k < 4; ++k) Set<uint16_t>(b, b.size(), halves[k]);
  Set<uint32_t>(b, b.size(), normal);
  for (uint32_t t = 0; t < layout / 2; ++t) Set<uint32_t>(b, b.size(), tangents[t]);
  if (layout & 1) Set<uint32_t>(b, b.size(), colour);
  if (layout == 0) Zeros(b, 4);
  return b;
}

namespace {

// Appends a part's skinning data and batches to its stream's copy and stores
// their offsets in the 64-byte part record at `at` of block 1.
void AppendPartData(const Part& p, Bytes& cpu, Bytes& b, size_t at) {
  if (!p.batches.empty()) {
    AlignTo(cpu, 16);
    Set<uint32_t>(b, at + 16, uint32_t(cpu.size()));
    Set<uint16_t>(b, at + 42, uint16_t(p.batches.size()));
    for (const Batch& batch : p.batches) {
      Set<uint32_t>(cpu, cpu.size(), batch.end);
      Set<uint16_t>(cpu, cpu.size(), batch.flag);
      Set<uint16_t>(cpu, cpu.size(), batch.boneBase);
    }
  }
  if (!p.skin) return;
  const Skin& skin = *p.skin;
  AlignTo(cpu, 16);
  Set<uint32_t>(b, at + 20, uint32_t(cpu.size()));
  cpu.insert(cpu.end(), skin.vertices.begin(), skin.vertices.end());
  // Each range's entries, the range table, then the delta streams last, so a
  // stream cut short runs off the end of the copy.
  std::vector<uint32_t> entries;
  for (const SkinRange& r : skin.ranges) {
    AlignTo(cpu, 4);
    entries.push_back(uint32_t(cpu.size()));
    for (const MorphTarget& m : r.morphs) {
      Set<uint16_t>(cpu, cpu.size(), m.target);
      Set<uint16_t>(cpu, cpu.size(), 0);
      Set<uint32_t>(cpu, cpu.size(), m.streamOverride);
    }
  }
  AlignTo(cpu, 16);
  Set<uint32_t>(b, at + 52, uint32_t(cpu.size()));
  Set<uint16_t>(b, at + 44, uint16_t(skin.ranges.size()));
  for (size_t i = 0; i < skin.ranges.size(); ++i) {
    const SkinRange& r = skin.ranges[i];
    Set<uint32_t>(cpu, cpu.size(), r.end);
    Set<uint16_t>(cpu, cpu.size(), r.morphSet);
    Set<uint16_t>(cpu, cpu.size(), uint16_t(r.morphs.size()));
    Set<uint32_t>(cpu, cpu.size(), entries[i]);
    Set<float>(cpu, cpu.size(), r.morphScale);
  }
  for (size_t i = 0; i < skin.ranges.size(); ++i)
    for (size_t k = 0; k < skin.ranges[i].morphs.size(); ++k) {
      const MorphTarget& m = skin.ranges[i].morphs[k];
      AlignTo(cpu, 4);
      if (m.streamOverride == 0xFFFFFFFFu) Set<uint32_t>(cpu, entries[i] + 8 * k + 4, uint32_t(cpu.size()));
      cpu.insert(cpu.end(), m.deltas.begin(), m.deltas.end());
    }
  Set<uint16_t>(b, at + 50, skin.packed);
  for (int k = 0; k < 4; ++k) Set<uint16_t>(b, at + 56 + 2 * k, skin.runs[k]);
}

}  // namespace

Bytes SoftPartRecord(const SoftPart& s) {
  Bytes b(104, 0);
  Set(b, 0, s.stream), Set(b, 4, s.declaration), Set(b, 8, s.lodMask);
  Set(b, 16, s.outputCount), Set(b, 20, s.animated), Set(b, 22, s.simulated);
  Set(b, 24, s.grouped[0]), Set(b, 28, s.grouped[1]), Set(b, 32, s.total[0]);
  Set(b, 36, s.total[1]), Set(b, 40, s.indexCount), Set(b, 44, s.edgeCount);
  Set(b, 48, s.indexOffset), Set(b, 52, s.vertexOffset), Set(b, 56, s.outputOffset);
  Set(b, 60, s.particleOffset), Set(b, 64, s.freeWeightOffset), Set(b, 68, s.collisionWeightOffset);
  Set(b, 72, s.constraintOffset), Set(b, 76, s.edgeOffset), Set(b, 80, s.stiffness[0]);
  Set(b, 84, s.stiffness[1]), Set(b, 88, s.damping), Set(b, 92, s.response);
  Set(b, 96, s.windResponse), Set(b, 100, s.iterations), Set(b, 102, s.flags);
  return b;
}

Bytes CapsuleRecord(const Capsule& c) {
  Bytes b;
  for (float f : c.start) Set(b, b.size(), f);
  for (float f : c.axis) Set(b, b.size(), f);
  Set(b, b.size(), c.radius), Set(b, b.size(), c.length), Set(b, b.size(), c.bone);
  return b;
}

Bytes SphereRecord(const Sphere& s) {
  Bytes b;
  for (float f : s.centre) Set(b, b.size(), f);
  Set(b, b.size(), s.radius), Set(b, b.size(), s.bone);
  return b;
}

Written Write(const ModelSet& set) {
  Written w;
  std::vector<Bytes> cpus;
  for (const Stream& s : set.streams) cpus.push_back(s.cpu);
  std::vector<std::string>& names = w.names;
  // Names the models use first (slots, skeletons), then the elements'.
  std::vector<Bytes> skeletons;
  for (const Model& m : set.models) {
    for (const Slot& s : m.slots) NameIndex(names, s.name);
    skeletons.push_back(m.skeleton ? animwriter::StoredSkeleton(*m.skeleton, names) : Bytes{});
  }
  for (const auto& d : set.declarations)
    for (const Element& e : d) NameIndex(names, e.name);

  Bytes& b0 = w.block0;
  for (const std::string& n : names) Set<uint32_t>(b0, b0.size(), overlaywriter::NameHash(n));
  for (const std::string& n : names) b0.insert(b0.end(), n.c_str(), n.c_str() + n.size() + 1);
  AlignTo(b0, 2);
  for (const auto& d : set.declarations) {
    Set<uint16_t>(b0, b0.size(), uint16_t(d.size()));
    for (const Element& e : d) {
      const size_t at = b0.size();
      Set<uint16_t>(b0, at, NameIndex(names, e.name));
      b0.push_back(e.usage);
      b0.push_back(e.format);
    }
  }

  Bytes& b = w.block1;
  for (const Stream& s : set.streams) {
    const size_t at = b.size();
    Zeros(b, 32);
    Set<uint32_t>(b, at + 8, s.indexBytes), Set<uint32_t>(b, at + 20, s.vertexBytes);
  }
  for (size_t i = 0; i < set.models.size(); ++i) {
    w.modelAt.push_back(uint32_t(b.size()));
    Zeros(b, 104);
  }
  for (size_t i = 0; i < set.models.size(); ++i) {
    const Model& m = set.models[i];
    const size_t r = w.modelAt[i];
    for (int k = 0; k < 3; ++k) Set<float>(b, r + 28 + 4 * k, m.centre[k]);
    Set<float>(b, r + 40, m.radius);
    const uint16_t partCount = m.partCountOverride != 0xFFFF ? m.partCountOverride : uint16_t(m.parts.size());
    const uint16_t counts[7] = {uint16_t(m.slots.size()), uint16_t(m.lods.size()), uint16_t(m.draws.size()), partCount,
                                uint16_t(m.softParts.size()), uint16_t(m.capsules + m.capsuleList.size()),
                                uint16_t(m.spheres + m.sphereList.size())};
    for (int k = 0; k < 7; ++k) Set<uint16_t>(b, r + 44 + 2 * k, counts[k]);
    Set<uint32_t>(b, r + 80, m.partsWord), Set<uint32_t>(b, r + 84, m.softPartsWord);
    Set<uint32_t>(b, r + 96, m.skeleton ? 1 : 0), Set<uint32_t>(b, r + 100, m.geometry ? 1 : 0);
    w.variableAt.push_back(uint32_t(b.size()));
    AlignTo(b, 2);
    for (const Slot& s : m.slots) {
      const size_t at = b.size();
      Set<uint16_t>(b, at, NameIndex(names, s.name));
      b.push_back(uint8_t(s.bias));
      b.push_back(s.alternativesEnd);
    }
    if (!m.slots.empty() && (m.slots.back().alternativesEnd & 0x7F)) {
      Bytes table = m.alternatives;
      table.resize(m.slots.back().alternativesEnd & 0x7F, 0);
      b.insert(b.end(), table.begin(), table.end());
    }
    AlignTo(b, 4);
    for (const Lod& l : m.lods) {
      const size_t at = b.size();
      Zeros(b, 16);
      Set<uint16_t>(b, at + 4, l.stream), Set<uint16_t>(b, at + 6, l.bones);
      Set<uint16_t>(b, at + 8, l.partFirst), Set<uint16_t>(b, at + 10, l.partEnd);
      Set<uint16_t>(b, at + 12, l.softFirst), Set<uint16_t>(b, at + 14, l.softEnd);
    }
    for (const DrawEntry& d : m.draws) Set<uint16_t>(b, b.size(), d.slot), Set<uint16_t>(b, b.size(), d.part);
    if (!m.parts.empty()) {
      AlignTo(b, 4);
      for (const Part& p : m.parts) {
        const size_t at = b.size();
        Zeros(b, 64);
        Set(b, at, p.stream), Set(b, at + 4, p.declaration), Set(b, at + 8, p.indexCount), Set(b, at + 12, p.vertexCount);
        Set(b, at + 16, p.batchTable), Set(b, at + 24, p.boneTable), Set(b, at + 28, p.indexOffset);
        Set(b, at + 32, p.vertexOffset), Set(b, at + 36, p.skinOffset), Set(b, at + 40, p.followBone), Set(b, at + 42, p.batchCount);
        Set(b, at + 46, p.lodMask), Set(b, at + 48, p.flags);
        if (p.stream < cpus.size()) AppendPartData(p, cpus[p.stream], b, at);
      }
    }
    if (!m.softParts.empty()) {
      AlignTo(b, 4);
      for (const SoftPart& s : m.softParts) {
        const Bytes r = SoftPartRecord(s);
        b.insert(b.end(), r.begin(), r.end());
      }
    }
    AlignTo(b, 4);
    for (const Capsule& c : m.capsuleList) {
      const Bytes r = CapsuleRecord(c);
      b.insert(b.end(), r.begin(), r.end());
    }
    Zeros(b, 36ull * m.capsules);
    AlignTo(b, 4);
    for (const Sphere& s : m.sphereList) {
      const Bytes r = SphereRecord(s);
      b.insert(b.end(), r.begin(), r.end());
    }
    Zeros(b, 20ull * m.spheres);
    if (m.skeleton) {
      AlignTo(b, 16);
      b.insert(b.end(), skeletons[i].begin(), skeletons[i].end());
    }
    w.geometryAt.push_back(0);
    if (m.geometry) {
      AlignTo(b, 16);
      w.geometryAt.back() = uint32_t(b.size());
      const Bytes g = PackedHitMesh(*m.geometry);
      b.insert(b.end(), g.begin(), g.end());
    }
  }
  AlignTo(b, 16);

  for (size_t n = 0; n < set.streams.size(); ++n) {
    const Stream& s = set.streams[n];
    Set<uint32_t>(b, 32 * n, uint32_t(cpus[n].size()));  // the copy with the parts' data
    Bytes data = cpus[n];
    for (uint32_t k = 0; k < s.indexBytes / 2; ++k)
      Set<uint16_t>(data, data.size(), k < s.indices.size() ? s.indices[k] : uint16_t(k));
    if (s.indexBytes % 2) data.push_back(0);
    for (uint32_t k = 0; k < s.vertexBytes; ++k) data.push_back(k < s.vertices.size() ? s.vertices[k] : uint8_t(k * 7));
    w.streams.push_back(std::move(data));
  }

  Bytes& h = w.header;
  h.assign(24, 0);
  Set<uint16_t>(h, 4, uint16_t(set.streams.size())), Set<uint16_t>(h, 6, uint16_t(set.models.size()));
  Set<uint16_t>(h, 8, uint16_t(names.size())), Set<uint16_t>(h, 10, uint16_t(set.declarations.size()));
  return w;
}

SoftPart AddCloth(Stream& stream, const Cloth& cloth) {
  Bytes& b = stream.cpu;
  SoftPart s;
  s.animated = cloth.animated;
  s.simulated = uint16_t(cloth.particles.size() - cloth.animated);
  s.outputCount = uint32_t(cloth.outputs.size());
  s.edgeCount = uint32_t(cloth.edges.size());
  AlignTo(b, 16);
  s.particleOffset = uint32_t(b.size());
  for (const ClothParticle& p : cloth.particles) {
    b.insert(b.end(), p.bones, p.bones + 4);
    b.insert(b.end(), p.weights, p.weights + 4);
    for (float f : p.position) Set(b, b.size(), f);
  }
  AlignTo(b, 4);
  s.freeWeightOffset = uint32_t(b.size());
  for (float f : cloth.freeWeights) Set(b, b.size(), f);
  s.collisionWeightOffset = uint32_t(b.size());
  for (float f : cloth.collisionWeights) Set(b, b.size(), f);
  s.constraintOffset = uint32_t(b.size());
  for (int k = 0; k < 2; ++k) {
    s.grouped[k] = cloth.grouped[k];
    s.total[k] = uint32_t(cloth.constraints[k].size());
    for (const ClothConstraint& c : cloth.constraints[k])
      Set(b, b.size(), c.a), Set(b, b.size(), c.b), Set(b, b.size(), c.rest), Set(b, b.size(), c.share);
  }
  s.edgeOffset = uint32_t(b.size());
  for (const ClothEdge& e : cloth.edges) Set(b, b.size(), e.a), Set(b, b.size(), e.b), Set(b, b.size(), e.rest);
  s.outputOffset = uint32_t(b.size());
  for (const ClothOutput& o : cloth.outputs) {
    Set(b, b.size(), o.particle), Set(b, b.size(), o.o), Set(b, b.size(), o.b), Set(b, b.size(), o.c);
    b.insert(b.end(), o.normal, o.normal + 4);
    b.insert(b.end(), o.tangent, o.tangent + 4);
  }
  return s;
}

void HangingClothSettings(SoftPart& part) {
  part.stiffness[0] = 1.0f, part.stiffness[1] = 0.8f;
  part.damping = 0.98f, part.response = 1.0f, part.windResponse = 0.5f;
  part.iterations = 4;
}

Cloth HangingCloth() {
  constexpr float kSpacing = 0.1f;
  // Grid (row, column) to particle: the two top corners are animated and come first.
  auto index = [](int r, int c) -> uint16_t {
    if (r == 0 && c == 0) return 0;
    if (r == 0 && c == 3) return 1;
    int i = r * 4 + c;
    return uint16_t(i < 3 ? i + 1 : i);  // 1 and 2 shift past corner 0; 3 is corner 1
  };
  Cloth cloth;
  cloth.animated = 2;
  cloth.particles.resize(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      ClothParticle& p = cloth.particles[index(r, c)];
      p.position[0] = c * kSpacing, p.position[1] = -r * kSpacing, p.position[2] = 0;
      // The right corner hangs from bone 1, the rest follow bone 0 when they
      // are targets; the middle ones blend both.
      if (index(r, c) == 1) p.bones[0] = 1;
      if (r > 0 && (c == 1 || c == 2)) p.bones[1] = 1, p.weights[0] = 128, p.weights[1] = 127;
    }
  cloth.freeWeights.assign(14, 1.0f);
  cloth.freeWeights[0] = 0.5f;  // pulled halfway to its skinned place
  cloth.collisionWeights.assign(14, 1.0f);
  cloth.collisionWeights[13] = 0.0f;  // the last particle passes through the colliders
  auto link = [&](int set, int r0, int c0, int r1, int c1) {
    ClothConstraint k;
    k.a = index(r0, c0), k.b = index(r1, c1);
    const float dr = float(r1 - r0), dc = float(c1 - c0);
    k.rest = kSpacing * __builtin_sqrtf(dr * dr + dc * dc);
    k.share = k.a < 2 ? 0.0f : k.b < 2 ? 1.0f : 0.5f;
    cloth.constraints[set].push_back(k);
  };
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) link(0, r, c, r, c + 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) link(0, r, c, r + 1, c);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) link(1, r, c, r + 1, c + 1), link(1, r, c + 1, r + 1, c);
  cloth.grouped[0] = 16;  // of 24
  cloth.grouped[1] = 16;  // of 18
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) cloth.edges.push_back({index(r, c), index(r, c + 2), 2 * kSpacing});
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      ClothOutput o;
      o.particle = o.o = index(r, c);
      o.b = index(r, c < 3 ? c + 1 : c - 1);
      o.c = index(r < 3 ? r + 1 : r - 1, c);
      o.normal[2] = 254;   // x: the frame's cross product
      o.tangent[1] = 254;  // y: along the first edge
      o.tangent[3] = (r + c) % 2 ? 0 : 254;
      o.normal[3] = 200;   // not read
      cloth.outputs.push_back(o);
    }
  return cloth;
}

ModelSet HangingClothSet() {
  ModelSet set;
  set.name = "clothset";
  set.declarations = {{{"position", 6}, {"tension", 16}, {"normal", 74}, {"tangent", 74}}};
  set.streams.resize(1);
  Model m;
  m.name = "cloth";
  m.skeleton = animwriter::Skeleton{};
  m.skeleton->bones = {{"clothLeft"}, {"clothRight"}};
  m.lods = {Lod{0, 2, 0, 0, 0, 0}};
  SoftPart part = AddCloth(set.streams[0], HangingCloth());
  HangingClothSettings(part);
  m.softParts = {part};
  Capsule cap;
  cap.start[0] = -0.1f, cap.start[1] = -0.2f, cap.start[2] = 0.03f;
  cap.radius = 0.05f, cap.length = 0.5f, cap.bone = 1;
  m.capsuleList = {cap};
  Sphere sphere;
  sphere.centre[0] = 0.15f, sphere.centre[1] = -0.3f, sphere.centre[2] = 0.06f;
  sphere.radius = 0.08f;
  m.sphereList = {sphere};
  set.models = {m};
  return set;
}

overlaywriter::Overlay ModelSetOverlay(const Written& w, const ModelSet& set) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:modelSet2:ms2", 8}, {"VRAX:model2:mdl2", 8}};
  o.symbols = {{set.name, 0, 0}};
  for (const Model& m : set.models) o.symbols.push_back({m.name, 1, 0});
  overlaywriter::Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {overlaywriter::Group{4, {Block{w.header, 0}}}};
  p.definitions = {{0, 0, 0}};
  for (uint32_t i = 0; i < set.models.size(); ++i) p.definitions.push_back({i + 1, 0xFFFFFFFFu, 0});
  TypeGroup group{0, uint16_t(set.models.empty() ? 0 : 1), {Entry{0, w.block0}, Entry{1, w.block1}}};
  for (uint32_t i = 0; i < w.streams.size(); ++i) group.entries.push_back(Entry{2 + i, w.streams[i]});
  p.typeGroups = {group};
  if (!set.models.empty()) {
    p.hasSymbolBlock = true;
    p.symbolBlock.rangeFirsts = {0};
    for (uint32_t i = 0; i < set.models.size(); ++i) p.symbolBlock.members.push_back({i + 1, i + 1});
  }
  o.parts = {p};
  return o;
}

}  // namespace modelsetwriter
