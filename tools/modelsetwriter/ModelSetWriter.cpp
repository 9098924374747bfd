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
                                uint16_t(m.softParts.size()), m.capsules, m.spheres};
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
        Set(b, at + 32, p.vertexOffset), Set(b, at + 36, p.skinOffset), Set(b, at + 42, p.batchCount);
        Set(b, at + 46, p.lodMask), Set(b, at + 48, p.flags);
        if (p.stream < cpus.size()) AppendPartData(p, cpus[p.stream], b, at);
      }
    }
    if (!m.softParts.empty()) {
      AlignTo(b, 4);
      for (const SoftPart& s : m.softParts) {
        const size_t at = b.size();
        Zeros(b, 104);
        Set(b, at, s.stream), Set(b, at + 4, s.declaration);
      }
    }
    AlignTo(b, 4);
    Zeros(b, 36ull * m.capsules);
    AlignTo(b, 4);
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
    for (uint32_t k = 0; k < s.vertexBytes; ++k) data.push_back(uint8_t(k * 7));
    w.streams.push_back(std::move(data));
  }

  Bytes& h = w.header;
  h.assign(24, 0);
  Set<uint16_t>(h, 4, uint16_t(set.streams.size())), Set<uint16_t>(h, 6, uint16_t(set.models.size()));
  Set<uint16_t>(h, 8, uint16_t(names.size())), Set<uint16_t>(h, 10, uint16_t(set.declarations.size()));
  return w;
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
