#include "tools/landscapewriter/LandscapeWriter.h"

#include <algorithm>
#include <cstring>

namespace landscapewriter {
namespace {

template <typename T>
void Put(Bytes& b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}
void Pad(Bytes& b, size_t n) { b.resize(b.size() + n, 0); }
void Gap(Bytes& b) { Pad(b, 4); }

// A prop's packed geometry block: the header's counts, its levels (24-byte
// records), its ranges (52-byte records) and its instances (the trailing
// bytes), padded to the block's 16-byte total.
Bytes PropBlock(const Prop& p) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges = p.ranges;
  if (ranges.empty()) ranges = {{0, uint32_t(p.instances.size())}};
  Bytes b(76, 0);
  Put<uint32_t>(b, 8, uint32_t(p.levels.size()));
  Put<uint32_t>(b, 12, uint32_t(ranges.size()));
  Put<uint32_t>(b, 20, uint32_t(20 * p.instances.size()));
  for (const Level& v : p.levels) {
    const size_t at = b.size();
    Pad(b, 24);
    Put<uint32_t>(b, at, v.geometryId);
    Put<float>(b, at + 8, v.maxDistance);
  }
  for (const auto& [first, end] : ranges) {
    const size_t at = b.size();
    Pad(b, 52);
    float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (uint32_t n = first; n < end && n < p.instances.size(); ++n)
      for (int k = 0; k < 3; ++k) {
        const float v = p.instances[n].position[k];
        lo[k] = n == first ? v - p.radius : std::min(lo[k], v - p.radius);
        hi[k] = n == first ? v + p.radius : std::max(hi[k], v + p.radius);
      }
    for (int k = 0; k < 3; ++k) Put<float>(b, at + 4 * k, lo[k]), Put<float>(b, at + 12 + 4 * k, hi[k]);
    Put<uint32_t>(b, at + 24, first);
    Put<uint32_t>(b, at + 28, end);
  }
  for (const PropInstance& n : p.instances) {
    for (float v : n.position) Put<float>(b, b.size(), v);
    for (int16_t v : n.rotation) Put<int16_t>(b, b.size(), v);
  }
  Pad(b, (16 - b.size() % 16) % 16);
  return b;
}

}  // namespace

Written Write(const Landscape& given) {
  Landscape l = given;
  if (!l.indices0.empty()) l.index0Bytes = uint16_t(2 * l.indices0.size());
  if (!l.vertices0.empty()) l.vertex0Bytes = uint16_t(4 * l.vertices0.size());
  Written w;
  // The string table: every name, then the elements' names.
  Bytes strings;
  auto add = [&](const std::string& s) {
    const uint32_t at = uint32_t(strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return at;
  };
  std::vector<uint32_t> regionNames, groupNames;
  for (const Region& r : l.regions) regionNames.push_back(r.named ? add(r.name) : 0xFFFFFFFFu);
  for (const Group& g : l.groups) groupNames.push_back(g.named ? add(g.name) : 0xFFFFFFFFu);
  std::vector<uint32_t> materialNames;
  for (const std::string& name : l.materials) materialNames.push_back(name.empty() ? 0xFFFFFFFFu : add(name));
  std::vector<std::vector<uint32_t>> elementNames;
  for (const auto& d : l.declarations) {
    elementNames.emplace_back();
    for (const Element& e : d) elementNames.back().push_back(add(e.name));
  }
  Bytes m = strings;
  if (!strings.empty()) Pad(m, (4 - strings.size() % 4) % 4);
  Gap(m);
  const size_t piecesAt = m.size();
  Pad(m, 68 * l.pieces.size());
  for (size_t i = 0; i < l.pieces.size(); ++i) {
    const Piece& p = l.pieces[i];
    const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) Put<float>(m, piecesAt + 68 * i + 4 * k, axes[k]);
    for (int k = 0; k < 3; ++k) {
      Put<float>(m, piecesAt + 68 * i + 36 + 4 * k, p.boxMin[k]);
      Put<float>(m, piecesAt + 68 * i + 48 + 4 * k, p.boxMax[k]);
    }
    Put<uint16_t>(m, piecesAt + 68 * i + 64, uint16_t(p.levels.size()));
  }
  Gap(m);
  for (const Piece& p : l.pieces) {
    for (const Level& v : p.levels) {
      const size_t at = m.size();
      Put<uint32_t>(m, at, v.geometryId);
      Put<uint32_t>(m, at + 4, 0);
      Put<float>(m, at + 8, v.maxDistance);
    }
    Gap(m);
  }
  Gap(m);  // no 8-byte records
  Gap(m);
  Gap(m);
  Pad(m, 24 * l.count24);
  Gap(m);
  if (l.count24) {
    const size_t tree = m.size();
    Pad(m, 68);
    Put<float>(m, tree, 1), Put<float>(m, tree + 16, 1), Put<float>(m, tree + 32, 1);
    Put<uint16_t>(m, tree + 56, 1);
    Put<uint16_t>(m, tree + 58, 0);
    Pad(m, 36);  // one node
    Gap(m);
    Pad(m, 8);
  }
  const size_t geometryAt = m.size();
  w.geometryAt = uint32_t(geometryAt);
  Pad(m, 60 * l.geometry.size());
  for (size_t i = 0; i < l.geometry.size(); ++i) {
    const GeometryBlock& g = l.geometry[i];
    const uint32_t data =
        uint32_t(g.leading.size() + 4 + 12 * g.itemIds.size() + 4 + 8 * g.itemIds.size() + 4 + 4 + 4 + 4 + 4 + 4 + 4);
    Put<uint32_t>(m, geometryAt + 60 * i + 32, data);
    Put<uint32_t>(m, geometryAt + 60 * i + 36, uint32_t(g.leading.size()));
    Put<uint32_t>(m, geometryAt + 60 * i + 40, g.indexBytes);
    Put<uint32_t>(m, geometryAt + 60 * i + 44, g.vertexBytes);
    Put<uint16_t>(m, geometryAt + 60 * i + 52, uint16_t(g.itemIds.size()));
    // The leading area is followed by the gap alone: what comes after it
    // lies as unaligned as the area's length leaves it.
    Bytes d = g.leading;
    Gap(d);
    const size_t items = d.size();
    Pad(d, 12 * g.itemIds.size());
    for (size_t k = 0; k < g.itemIds.size(); ++k) {
      Put<uint16_t>(d, items + 12 * k + 4, 1);
      Put<uint16_t>(d, items + 12 * k + 6, g.itemIds[k]);
      if (k < g.itemDeclarations.size()) Put<uint32_t>(d, items + 12 * k + 8, g.itemDeclarations[k]);
    }
    Gap(d);
    for (size_t k = 0; k < g.itemIds.size(); ++k) Pad(d, 4), Gap(d);
    Bytes entry;
    if (g.trees.empty()) {
      Gap(d), Gap(d), Gap(d), Gap(d), Gap(d);
      Pad(d, 4);  // what a tree list would follow; the data size covers it
      d.resize(data, 0);
      entry.assign(g.indexBytes + g.vertexBytes, 0x11);
    } else {
      Gap(d), Gap(d), Gap(d);  // no 16-byte items of either kind
      const size_t treesAt = d.size();
      Pad(d, 64 * g.trees.size());
      Gap(d);
      for (size_t t = 0; t < g.trees.size(); ++t) {
        const std::vector<TreeNode>& nodes = g.trees[t];
        const float axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 0; k < 9; ++k) Put<float>(d, treesAt + 64 * t + 4 * k, axes[k]);
        std::vector<uint32_t> list;
        const size_t nodesAt = d.size();
        Pad(d, 36 * nodes.size());
        for (size_t n = 0; n < nodes.size(); ++n) {
          const TreeNode& node = nodes[n];
          for (int k = 0; k < 3; ++k) {
            Put<float>(d, nodesAt + 36 * n + 4 * k, node.boxMin[k]);
            Put<float>(d, nodesAt + 36 * n + 12 + 4 * k, node.boxMax[k]);
          }
          Put<uint16_t>(d, nodesAt + 36 * n + 24, node.first);
          Put<uint16_t>(d, nodesAt + 36 * n + 26, node.endCrossing);
          Put<uint16_t>(d, nodesAt + 36 * n + 28, node.endInside);
          Put<uint16_t>(d, nodesAt + 36 * n + 30, uint16_t(list.size()));
          list.insert(list.end(), node.children.begin(), node.children.end());
          Put<uint16_t>(d, nodesAt + 36 * n + 32, uint16_t(list.size()));
        }
        Gap(d);
        for (uint32_t v : list) Put<uint32_t>(d, d.size(), v);
        Gap(d);
        Put<uint16_t>(d, treesAt + 64 * t + 56, uint16_t(nodes.size()));
        Put<uint16_t>(d, treesAt + 64 * t + 58, uint16_t(list.size()));
      }
      Put<uint32_t>(m, geometryAt + 60 * i + 32, uint32_t(d.size()));
      Put<uint32_t>(m, geometryAt + 60 * i + 40, uint32_t(2 * g.indices.size()));
      Put<uint32_t>(m, geometryAt + 60 * i + 44, uint32_t(4 * g.vertices.size()));
      Put<uint16_t>(m, geometryAt + 60 * i + 58, uint16_t(g.trees.size()));
      for (uint16_t v : g.indices) Put<uint16_t>(entry, entry.size(), v);
      for (float v : g.vertices) Put<float>(entry, entry.size(), v);
    }
    entry.insert(entry.end(), d.begin(), d.end());
    w.geometryEntries.push_back(entry);
  }
  Gap(m);
  const size_t chunksAt = m.size();
  Pad(m, 20 * l.chunks.size());
  for (size_t i = 0; i < l.chunks.size(); ++i) {
    const Chunk& c = l.chunks[i];
    Bytes d;
    for (uint32_t id : c.itemIds) Put<uint32_t>(d, d.size() + 4, id);
    for (const Prop& p : c.props) Put<uint32_t>(d, d.size() + 4, p.id);
    Gap(d);
    for (size_t k = 0; k < c.itemIds.size(); ++k) {
      Pad(d, (16 - d.size() % 16) % 16);
      Pad(d, 80);  // an empty packed geometry block
      Gap(d);
    }
    for (const Prop& p : c.props) {
      Pad(d, (16 - d.size() % 16) % 16);
      const Bytes block = PropBlock(p);
      d.insert(d.end(), block.begin(), block.end());
      Gap(d);
    }
    Put<uint32_t>(m, chunksAt + 20 * i + 8, uint32_t(d.size()));
    Put<uint16_t>(m, chunksAt + 20 * i + 16, uint16_t(c.itemIds.size() + c.props.size()));
    w.chunkEntries.push_back(d);
  }
  Gap(m);
  Pad(m, 4 * l.geometryTableCount);
  Gap(m);
  Pad(m, 4 * l.chunkTableCount);
  Gap(m);
  w.wordsAt = uint32_t(m.size());
  for (uint32_t word : materialNames) Put<uint32_t>(m, m.size(), word);
  Gap(m);
  Pad(m, 4 * l.declarations.size());
  Gap(m);
  const size_t regionsAt = m.size();
  w.regionAt = uint32_t(regionsAt);
  Pad(m, 24 * l.regions.size());
  Gap(m);
  for (size_t i = 0; i < l.regions.size(); ++i) {
    const Region& r = l.regions[i];
    Put<uint32_t>(m, regionsAt + 24 * i + 8, regionNames[i]);
    Put<uint16_t>(m, regionsAt + 24 * i + 12, 0);
    Put<uint16_t>(m, regionsAt + 24 * i + 14, uint16_t(r.leafPlanes.size()));
    Put<uint16_t>(m, regionsAt + 24 * i + 16, r.leafPlanes.empty() ? 0xFFFF : 0x8000);
    Gap(m);  // no nodes
    const size_t leaves = m.size();
    Pad(m, 8 * r.leafPlanes.size());
    for (size_t f = 0; f < r.leafPlanes.size(); ++f) Put<uint16_t>(m, leaves + 8 * f + 4, uint16_t(r.leafPlanes[f].size() / 4));
    Gap(m);
    for (const auto& planes : r.leafPlanes)
      for (float v : planes) Put<float>(m, m.size(), v);
    Gap(m);
  }
  Gap(m);
  const size_t groupsAt = m.size();
  Pad(m, 16 * l.groups.size());
  for (size_t i = 0; i < l.groups.size(); ++i) {
    Put<uint32_t>(m, groupsAt + 16 * i + 4, groupNames[i]);
    Put<uint16_t>(m, groupsAt + 16 * i + 10, l.groups[i].startIndex);
    Put<uint16_t>(m, groupsAt + 16 * i + 12, l.groups[i].primitiveCount);
    Gap(m);
  }
  // The declaration block.
  Bytes decl(16, 0);
  uint32_t elements = 0;
  for (const auto& d : l.declarations) elements += uint32_t(d.size());
  Put<uint16_t>(decl, 8, uint16_t(l.declarations.size()));
  Put<uint16_t>(decl, 10, uint16_t(elements));
  for (const auto& d : l.declarations) Put<uint32_t>(decl, decl.size(), uint32_t(d.size()));
  Gap(decl);
  for (size_t d = 0; d < l.declarations.size(); ++d)
    for (size_t e = 0; e < l.declarations[d].size(); ++e) {
      Put<uint32_t>(decl, decl.size(), elementNames[d][e]);
      Put<uint16_t>(decl, decl.size(), l.declarations[d][e].format);
      Put<uint16_t>(decl, decl.size(), l.declarations[d][e].index);
    }
  w.mainSize = uint32_t(m.size());
  w.record.assign(112, 0);
  Put<uint16_t>(w.record, 72, uint16_t(m.size()));
  Put<uint16_t>(w.record, 74, uint16_t(decl.size()));
  Put<uint16_t>(w.record, 76, l.index0Bytes);
  Put<uint16_t>(w.record, 78, l.vertex0Bytes);
  Put<uint16_t>(w.record, 84, uint16_t(strings.size()));
  Put<uint16_t>(w.record, 86, uint16_t(l.pieces.size()));
  Put<uint16_t>(w.record, 90, uint16_t(l.count24));
  Put<uint16_t>(w.record, 92, uint16_t(l.geometry.size()));
  Put<uint16_t>(w.record, 94, uint16_t(l.chunks.size()));
  Put<uint16_t>(w.record, 96, l.geometryTableCount);
  Put<uint16_t>(w.record, 98, l.chunkTableCount);
  Put<uint16_t>(w.record, 100, uint16_t(materialNames.size()));
  Put<uint16_t>(w.record, 102, uint16_t(l.declarations.size()));
  Put<uint16_t>(w.record, 104, uint16_t(l.regions.size()));
  Put<uint16_t>(w.record, 106, uint16_t(l.groups.size()));
  w.mainEntry = m;
  w.mainEntry.insert(w.mainEntry.end(), decl.begin(), decl.end());
  for (uint32_t i = 0; i < l.index0Bytes / 2; ++i)
    Put<uint16_t>(w.mainEntry, w.mainEntry.size(), l.indices0.empty() ? uint16_t(i) : l.indices0[i]);
  if (l.vertices0.empty()) {
    w.mainEntry.resize(w.mainEntry.size() + l.index0Bytes % 2 + l.vertex0Bytes, 0x22);
  } else {
    w.mainEntry.resize(w.mainEntry.size() + l.index0Bytes % 2, 0);
    for (float v : l.vertices0) Put<float>(w.mainEntry, w.mainEntry.size(), v);
  }
  return w;
}

overlaywriter::Overlay LandscapeOverlay(const Written& w, const std::string& name) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{"VRAX:landscape:landscape", 9}};
  o.symbols = {{name, 0, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {overlaywriter::Group{4, {Block{w.record, 0}}}};
  p.definitions = {{0, 0, 0}};
  TypeGroup g{0, 0, {Entry{0, w.mainEntry}}};
  for (size_t i = 0; i < w.geometryEntries.size(); ++i) g.entries.push_back(Entry{0x10000u + uint32_t(i), w.geometryEntries[i]});
  for (size_t i = 0; i < w.chunkEntries.size(); ++i) g.entries.push_back(Entry{0x20000u + uint32_t(i), w.chunkEntries[i]});
  p.typeGroups = {g};
  o.parts = {p};
  return o;
}

}  // namespace landscapewriter
