// BlendHierarchy loading and the skeleton lookups. Block 1 is checked against
// the record's counts and block 0's strings when it is read, so the fix-up
// and the interning that follow never leave the blocks.
#include "res/franim/frAnimHierarchyData.h"

#include <cstring>

#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fRotation.h"

// ---- BlendHierarchy ----

frAnimHierarchyDataLoader::frAnimHierarchyDataLoader(BlendHierarchyData* record, const char* resourceName)
    : frAnimTwoBlockLoader("BlendHierarchy", resourceName, record, sizeof(BlendHierarchyData)), m_record(record) {}

bool frAnimHierarchyDataLoader::CheckBlocks() {
  const BlendHierarchyData& r = *m_record;
  if (!m_block[0]) return Bad("block 1 came without the name block");
  fResCursor c(fResSpan{m_block[1], m_size[1]});
  uint64_t lists = 0;
  if (!c.Take(uint64_t(r.itemCount) * sizeof(frAnimHierarchyItem)) ||
      !c.Take(uint64_t(r.listCount) * sizeof(frAnimHierarchyList), &lists))
    return Bad("item or list count runs past block 1");
  uint32_t named = 0;
  for (uint32_t i = 0; i < r.listCount; ++i) {
    frAnimHierarchyList list;
    std::memcpy(&list, m_block[1] + lists + uint64_t(i) * sizeof list, sizeof list);
    if (!c.Take(uint64_t(list.memberCount) * 4)) return Bad("a list's members run past block 1");
    named += list.named != 0;
  }
  if (!c.Take(uint64_t(r.pairCount) * sizeof(frAnimHierarchyPair))) return Bad("pair count runs past block 1");
  uint64_t at = 0;
  for (uint64_t n = uint64_t(r.itemCount) + named; n > 0; --n) {
    uint64_t length = 0;
    if (!frAnimStringAt(m_block[0], m_size[0], at, &length)) return Bad("a name runs past the name block");
    at += length + 1;
  }
  return true;
}

void frAnimHierarchyDataLoader::FinaliseRequest(uint32_t blockID, fResMember*, uint32_t) {
  BlendHierarchyData& r = *m_record;
  if (blockID == 0) {
    r.flags |= 1;
    return;
  }
  if (blockID != 1) {
    ReportMessage(kReportFatalError, frAnimReportChannel(),
                  "frAnimHierarchyDataLoader::FinaliseRequest encountered unknown _blockID", "frAnim", 0,
                  "src/res/franim/frAnimHierarchyData", 311, "frAnimHierarchyDataLoader::FinaliseRequest");
    return;
  }
  if (!m_checked) return;
  uint8_t* cursor = m_block[1];
  r.items = reinterpret_cast<frAnimHierarchyItem*>(cursor);
  cursor += uint64_t(r.itemCount) * sizeof(frAnimHierarchyItem);
  r.lists = reinterpret_cast<frAnimHierarchyList*>(cursor);
  cursor += uint64_t(r.listCount) * sizeof(frAnimHierarchyList);
  for (uint32_t i = 0; i < r.listCount; ++i) {
    frAnimHierarchyList& list = r.lists[i];
    if (list.memberCount == 0) continue;
    list.members = reinterpret_cast<uint32_t*>(cursor);
    cursor += uint64_t(list.memberCount) * 4;
  }
  r.pairs = reinterpret_cast<frAnimHierarchyPair*>(cursor);
  r.trailing = cursor + uint64_t(r.pairCount) * sizeof(frAnimHierarchyPair);

  const char* text = reinterpret_cast<const char*>(m_block[0]);
  for (uint32_t i = 0; i < r.itemCount; ++i) {
    r.items[i].name = frAnimIntern(text);
    text += std::strlen(text) + 1;
  }
  for (uint32_t i = 0; i < r.listCount; ++i) {
    if (!r.lists[i].named) continue;
    r.lists[i].name = frAnimIntern(text);
    text += std::strlen(text) + 1;
  }
  ReleaseBlock(0);
  r.flags &= ~1u;
  // The record owns block 1 from here.
  m_block[1] = nullptr;
  m_size[1] = 0;
  m_checked = false;
}

void frAnimHierarchyDataLoader::ReleaseData(uint32_t kind) {
  BlendHierarchyData& r = *m_record;
  if (kind != 1 || !r.items) return;
  for (uint32_t i = 0; i < r.itemCount; ++i) frAnimReleaseName(r.items[i].name);
  for (uint32_t i = 0; i < r.listCount; ++i)
    if (r.lists[i].named) frAnimReleaseName(r.lists[i].name);
  MemFree(r.items.Get());
  r.items = nullptr;
}

// ---- frAnimHierarchyData ----

uint8_t frAnimHierarchyData::FindBone(fName name) const {
  const fName* names = boneNames;
  if (!names) return kAnimNoBone;
  for (uint32_t b = 0; b < boneCount && b < kAnimNoBone; ++b)
    if (names[b] == name) return uint8_t(b);
  return kAnimNoBone;
}

uint16_t frAnimHierarchyData::FindVisibilityFlag(fName name) const {
  const fName* names = visibilityNames;
  if (!names) return kAnimNoIndex;
  for (uint32_t v = 0; v < visibilityCount; ++v)
    if (names[v] == name) return uint16_t(v);
  return kAnimNoIndex;
}

uint16_t frAnimHierarchyData::FindGroup(fName name) const {
  const fName* names = groupNames;
  if (!names) return kAnimNoIndex;
  for (uint32_t g = 0; g < GroupCount(); ++g)
    if (names[g] == name) return uint16_t(g);
  return kAnimNoIndex;
}

uint16_t frAnimHierarchyData::FindGroupMember(uint16_t group, fName name) const {
  const frAnimMemberRange* ranges = groupRanges;
  const fName* names = floatTrackNames;
  if (group >= GroupCount() || !ranges || !names) return kAnimNoIndex;
  const frAnimMemberRange& range = ranges[group];
  for (uint32_t i = range.start; i < range.end && i < floatTrackCount; ++i)
    if (names[i] == name) return uint16_t(i);
  return kAnimNoIndex;
}

namespace {
fName FindText(const char* text) {
  fNameTable* table = SharedNameTable();
  return table && text ? table->Find(text, table->Hash(text)) : fName(0);
}
}  // namespace

uint8_t frAnimHierarchyData::FindBoneByName(const char* text) const {
  fName name = FindText(text);
  return name ? FindBone(name) : kAnimNoBone;
}

uint16_t frAnimHierarchyData::FindVisibilityFlagByName(const char* text) const {
  fName name = FindText(text);
  return name ? FindVisibilityFlag(name) : kAnimNoIndex;
}

void frAnimHierarchyData::LocalRestMatrix(uint8_t bone, Matrix44& out) const {
  const frAnimRestPose& p = restPose.Get()[bone];
  QuatToMat44(p.rotation, p.translation, out);
}

void frAnimHierarchyData::GetRestPose(uint32_t bone, float q[4], float t[4]) const {
  QuatSetIdentity(q);
  t[0] = t[1] = t[2] = t[3] = 0;
  if (!restPose || bone >= boneCount) return;
  const frAnimRestPose& r = restPose.Get()[bone];
  std::memcpy(q, r.rotation, 16);
  std::memcpy(t, r.translation, 12);
}

void frAnimHierarchyData::ComputeRestPoseMatrix(uint8_t bone, Matrix44& out) const {
  LocalRestMatrix(bone, out);
  const uint8_t* parent = parents;
  // A chain can be no longer than the bone count; a looping one stops there.
  uint32_t steps = 0;
  for (uint8_t p = parent ? parent[bone] : kAnimNoBone; p != kAnimNoBone && p < boneCount && steps < boneCount;
       p = parent[p], ++steps) {
    Matrix44 local, product;
    LocalRestMatrix(p, local);
    for (int r = 0; r < 4; ++r) product.row[r] = Mat44TransformVec4(local.row[r], out);
    out = product;
  }
}
