// Animation test data. Layouts follow the loaders' rules byte for byte: the
// writer lays out block 2 with the same cursor walk that the set's fix-up uses.
#include "tools/animwriter/AnimWriter.h"

#include <bit>
#include <cstring>

#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimHierarchyData.h"

namespace animwriter {

void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void PutString(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
static void Align(Bytes& b, size_t a) {
  while (b.size() % a) b.push_back(0);
}
static void Zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
static void Set32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
static void Set16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

Resource BlendHierarchy(const std::vector<std::string>& items, const std::vector<HierarchyList>& lists,
                        uint32_t pairCount, uint32_t trailingBytes) {
  Resource r;
  r.record.assign(40, 0);
  Set32(r.record, 8, uint32_t(items.size()));
  Set32(r.record, 16, uint32_t(lists.size()));
  Set32(r.record, 24, pairCount);
  Bytes names, arrays;
  for (const std::string& item : items) PutString(names, item);
  for (const HierarchyList& list : lists)
    if (!list.name.empty()) PutString(names, list.name);
  for (size_t i = 0; i < items.size(); ++i) {
    Put32(arrays, uint32_t(i));
    Zeros(arrays, 8);
  }
  for (const HierarchyList& list : lists) {
    Put32(arrays, 0);
    Put32(arrays, list.memberCount);
    Put32(arrays, list.storedMembers);
    Put32(arrays, 0);
    Put16(arrays, list.name.empty() ? 0 : 1);
    Put16(arrays, 0);
  }
  for (const HierarchyList& list : lists)
    for (uint32_t m = 0; m < list.memberCount; ++m) Put32(arrays, m);
  Zeros(arrays, size_t(pairCount) * 8 + trailingBytes);
  r.blocks = {names, arrays};
  return r;
}

Resource HierarchyMapping(const std::string& ownName) {
  Resource r;
  r.record.assign(52, 0);
  for (uint32_t at : {12u, 20u, 28u, 36u, 44u}) Set32(r.record, at, 1);
  Bytes pool;
  PutString(pool, ownName);
  std::vector<uint32_t> at;
  for (const char* text : {"g1a", "g1b", "g2a", "g2b", "g2c", "list3", "e3a", "e3b", "e3c", "list4", "e4", "g5a", "g5b"}) {
    at.push_back(uint32_t(pool.size()));
    PutString(pool, text);
  }
  Bytes b(16 + 52 + 12 + 60 + 16 + 12 + 20 + 40, 0);
  size_t c = 0;
  Set32(b, c + 0, at[0]), Set32(b, c + 8, at[1]), c += 16;
  Set32(b, c + 0, at[2]), Set32(b, c + 8, at[3]), Set32(b, c + 44, at[4]), c += 52;
  Set32(b, c + 0, at[5]), Set16(b, c + 6, 1), c += 12;
  Set32(b, c + 4, at[6]), Set32(b, c + 8, at[7]), Set32(b, c + 12, at[8]), Set32(b, c + 56, 1), c += 60;
  c += 16;  // the entry's item
  Set32(b, c + 0, at[9]), Set16(b, c + 6, 1), c += 12;
  Set32(b, c + 0, at[10]), c += 20;
  Set32(b, c + 0, at[11]), Set32(b, c + 32, at[12]), Set16(b, c + 38, 1);
  r.blocks = {pool, b};
  return r;
}

Resource AnimationSet(const std::vector<std::string>& names, const std::vector<Clip>& clips) {
  Resource r;
  r.record.assign(12, 0);
  Set32(r.record, 0, uint32_t(clips.size()) << 4 | uint32_t(names.size()) << 18);
  Bytes records, nameBlock, data;
  for (const std::string& n : names) {
    uint32_t h = 5381;
    for (char ch : n) h = h * 33 + uint8_t(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    Put32(nameBlock, h);
  }
  for (const std::string& n : names) PutString(nameBlock, n);
  for (size_t i = 0; i < clips.size(); ++i) {
    const Clip& q = clips[i];
    Bytes rec(184, 0);
    uint32_t duration;
    std::memcpy(&duration, &q.duration, 4);
    Set32(rec, 0, duration);
    Set32(rec, 4, q.keyCount);
    Set32(rec, 8, q.flags | (q.markers.empty() ? 0u : 4u));
    uint16_t counts[7] = {uint16_t(q.translation.size()), uint16_t(q.rotation.size()), uint16_t(q.scale.size()),
                          uint16_t(q.visibility.size()), uint16_t(q.floatTracks.size()), 0,
                          uint16_t(q.namedFloats.size())};
    for (int k = 0; k < 7; ++k) Set16(rec, 22 + 2 * k, counts[k]);
    Set16(rec, 48, q.boneSlots), Set16(rec, 50, q.visibilitySlots), Set16(rec, 54, q.floatSlots);
    for (int k = 0; k < 3; ++k) rec[176 + 2 * k] = q.lookupFirst[k], rec[177 + 2 * k] = q.lookupLast[k];
    records.insert(records.end(), rec.begin(), rec.end());
    if (i + 1 < clips.size()) Zeros(records, 8);

    uint64_t K = q.keyCount;
    for (auto* list : {&q.translation, &q.rotation, &q.scale, &q.visibility})
      for (uint16_t n : *list) Put16(data, n);
    for (auto [g, m] : q.floatTracks) Put16(data, g), Put16(data, m);
    for (uint16_t n : q.namedFloats) Put16(data, n);
    for (auto* list : {&q.translationBones, &q.rotationBones, &q.scaleBones, &q.visibilityFlags})
      data.insert(data.end(), list->begin(), list->end());
    for (auto [g, t] : q.floatTrackIndices) data.push_back(g), data.push_back(t);
    for (int k = 0; k < 3; ++k)
      if (q.lookupFirst[k] != 255)
        for (int b = q.lookupFirst[k]; b <= q.lookupLast[k]; ++b) {
          const size_t at = size_t(b - q.lookupFirst[k]);
          data.push_back(q.lookups[k].empty() ? uint8_t(at) : at < q.lookups[k].size() ? q.lookups[k][at] : uint8_t(255));
        }
    auto keys = [&](uint64_t n, uint64_t bytes, size_t align) {
      if (!K || !n) return;
      Align(data, align);
      Zeros(data, size_t(K * n * bytes));
    };
    // Given keys overwrite the zeros just laid.
    auto given = [&](const void* values, size_t bytes, uint64_t want) {
      if (bytes && bytes == want) std::memcpy(data.data() + data.size() - bytes, values, bytes);
    };
    if (!(q.flags & 8)) {
      keys(q.translation.size(), 12, 4);
      given(q.translationKeys.data(), 4 * q.translationKeys.size(), K * 12 * q.translation.size());
      keys(q.rotation.size(), 8, 4);
      given(q.rotationKeys.data(), 2 * q.rotationKeys.size(), K * 8 * q.rotation.size());
      keys(q.floatTracks.size(), 4, 4);
      keys(q.scale.size(), 8, 4);
      keys(q.scale.size(), 12, 1);
    }
    keys(q.visibility.size(), 1, 1);
    keys(q.namedFloats.size(), 4, 4);
    if (q.flags & 8) {
      Align(data, 16);
      if (q.blockTable.empty())
        Zeros(data, 64);  // a block table with no indices and no blocks
      else
        data.insert(data.end(), q.blockTable.begin(), q.blockTable.end());
    }
    if (!q.markers.empty()) {
      Align(data, 4);
      Put32(data, uint32_t(q.markers.size()));
      Put32(data, 0);
      for (auto [a, b] : q.markers) {
        Put16(data, a), Put16(data, b);
        Zeros(data, 16);
      }
    }
    Align(data, 16);
  }
  r.blocks = {records, nameBlock, data};
  return r;
}

overlaywriter::Overlay ResourceOverlay(const std::string& typeText, uint16_t version, const std::string& name,
                                       const Resource& resource, const std::vector<std::string>& members) {
  using namespace overlaywriter;
  Overlay o;
  o.types = {{typeText, version}, {"VRAX:Animation:mani", 267}};
  o.symbols = {{name, 0, 0}};
  for (const std::string& m : members) o.symbols.push_back({m, 1, 0});
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {overlaywriter::Group{4, {Block{resource.record, 0}}}};
  p.definitions = {{0, 0, 0}};
  for (uint32_t i = 0; i < members.size(); ++i) p.definitions.push_back({i + 1, 0xFFFFFFFFu, 0});
  TypeGroup group{0, uint16_t(members.empty() ? 0 : 1), {}};
  for (uint32_t i = 0; i < resource.blocks.size(); ++i) group.entries.push_back(Entry{i, resource.blocks[i]});
  p.typeGroups = {group};
  if (!members.empty()) {
    p.hasSymbolBlock = true;
    p.symbolBlock.rangeFirsts = {0};
    for (uint32_t i = 0; i < members.size(); ++i) p.symbolBlock.members.push_back({i + 1, i + 1});
  }
  o.parts = {p};
  return o;
}

static uint16_t NameIndex(std::vector<std::string>& names, const std::string& n) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return uint16_t(i);
  names.push_back(n);
  return uint16_t(names.size() - 1);
}

Bytes StoredSkeleton(const Skeleton& s, std::vector<std::string>& names) {
  Bytes b(72, 0);
  uint16_t tracks = 0;
  for (const Group& g : s.groups) tracks = uint16_t(tracks + g.members.size());
  Set16(b, 0, uint16_t(s.bones.size())), Set16(b, 2, uint16_t(s.groups.size()));
  Set16(b, 4, tracks), Set16(b, 6, uint16_t(s.visibility.size())), Set16(b, 8, 255);
  bool bones = !s.bones.empty(), groups = !s.groups.empty();
  uint32_t present[14] = {bones, groups, tracks != 0, !s.visibility.empty(), bones, bones, bones, groups};
  for (int f = 0; f < 14; ++f) Set32(b, 12 + 4 * f, present[f]);
  Align(b, 16);
  for (const Bone& bone : s.bones) Put16(b, NameIndex(names, bone.name));
  for (const Group& g : s.groups) Put16(b, NameIndex(names, g.name));
  for (const Group& g : s.groups)
    for (const std::string& m : g.members) Put16(b, NameIndex(names, m));
  for (const std::string& v : s.visibility) Put16(b, NameIndex(names, v));
  if (bones) {
    Align(b, 16);
    for (const Bone& bone : s.bones) {
      if (!bone.bind) Zeros(b, 64);
      else
        for (float f : *bone.bind) Put32(b, std::bit_cast<uint32_t>(f));
    }
    Align(b, 16);
    for (const Bone& bone : s.bones) {
      for (float f : bone.translation) Put32(b, std::bit_cast<uint32_t>(f));
      Put32(b, 0);
      for (float f : bone.rotation) Put32(b, std::bit_cast<uint32_t>(f));
    }
    for (const Bone& bone : s.bones) b.push_back(bone.parent);
  }
  if (groups) {
    Align(b, 2);
    uint16_t start = 0;
    for (const Group& g : s.groups) {
      Put16(b, start);
      start = uint16_t(start + g.members.size());
      Put16(b, start);
    }
  }
  return b;
}

frAnimHierarchyData* RelocateSkeleton(const Bytes& stored, const std::vector<std::string>& names) {
  auto* base = static_cast<uint8_t*>(MemAllocAligned(16, stored.size()));
  std::memcpy(base, stored.data(), stored.size());
  auto* s = reinterpret_cast<frAnimHierarchyData*>(base);
  uint32_t n = s->boneCount, g = s->GroupCount();
  struct Field {
    fPtr32<uint8_t>* word;
    uint64_t bytes, alignment;
  };
  auto field = [&](auto& ptr) { return reinterpret_cast<fPtr32<uint8_t>*>(&ptr); };
  Field fields[] = {{field(s->boneNames), 2ull * n, 1},        {field(s->groupNames), 2ull * g, 1},
                    {field(s->floatTrackNames), 2ull * s->floatTrackCount, 1},
                    {field(s->visibilityNames), 2ull * s->visibilityCount, 1},
                    {field(s->matrices), 64ull * n, 16},      {field(s->restPose), 32ull * n, 16},
                    {field(s->parents), n, 1},                 {field(s->groupRanges), 4ull * g, 2}};
  uint64_t at = 72;
  at = (at + 15) & ~15ull;
  for (Field& f : fields) {
    if (!f.word->Word()) continue;
    at = (at + f.alignment - 1) & ~(f.alignment - 1);
    *f.word = base + at;
    at += f.bytes;
  }
  fNameTable* table = SharedNameTable();
  for (auto* list : {&s->boneNames, &s->groupNames, &s->floatTrackNames, &s->visibilityNames}) {
    uint32_t count = list == &s->boneNames ? n : list == &s->groupNames ? g
                     : list == &s->floatTrackNames ? s->floatTrackCount : s->visibilityCount;
    fName* entries = list->Get();
    for (uint32_t i = 0; entries && i < count; ++i)
      entries[i] = table->Intern(names[entries[i]].c_str(), table->Hash(names[entries[i]].c_str()), false);
  }
  return s;
}

void FreeSkeleton(frAnimHierarchyData* s) {
  if (!s) return;
  fNameTable* table = SharedNameTable();
  uint32_t counts[4] = {s->boneCount, s->GroupCount(), s->floatTrackCount, s->visibilityCount};
  fPtr32<fName>* lists[4] = {&s->boneNames, &s->groupNames, &s->floatTrackNames, &s->visibilityNames};
  for (int k = 0; k < 4; ++k)
    for (uint32_t i = 0; lists[k]->Get() && i < counts[k]; ++i) table->Release(lists[k]->Get()[i]);
  MemFree(s);
}

}  // namespace animwriter
