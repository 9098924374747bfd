// HierarchyMapping loading: block 1 is laid out group by group (lists are
// followed by their entries, group 3's entries by their items), checked when
// it is read, then pointed into and named when it is finalised.
#include "res/franim/frAnimMappingData.h"

#include <cstring>

#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

frAnimMappingDataLoader::frAnimMappingDataLoader(frAnimMappingData* record, const char* resourceName)
    : frAnimTwoBlockLoader("HierarchyMapping", resourceName, record, sizeof(frAnimMappingData)), m_record(record) {}

bool frAnimMappingDataLoader::Name(uint32_t offset) const { return frAnimStringAt(m_block[0], m_size[0], offset); }

fName frAnimMappingDataLoader::Intern(uint32_t offset) const {
  return frAnimIntern(reinterpret_cast<const char*>(m_block[0]) + offset);
}

namespace {
template <typename T>
T RecordAt(const uint8_t* block, uint64_t at) {
  T value;
  std::memcpy(&value, block + at, sizeof value);
  return value;
}
}  // namespace

bool frAnimMappingDataLoader::CheckBlocks() {
  const frAnimMappingData& r = *m_record;
  const uint8_t* b = m_block[1];
  if (!m_block[0] || !Name(0)) return Bad("the name block holds no own name");
  fResCursor c(fResSpan{b, m_size[1]});
  uint64_t at = 0;
  if (!c.Take(uint64_t(r.count1) * sizeof(frAnimMappingGroup1), &at)) return Bad("group 1 runs past block 1");
  for (uint32_t i = 0; i < r.count1; ++i) {
    auto g = RecordAt<frAnimMappingGroup1>(b, at + uint64_t(i) * sizeof(frAnimMappingGroup1));
    if (!Name(g.offsetA) || !Name(g.offsetB)) return Bad("a group 1 name lies outside the name block");
  }
  if (!c.Take(uint64_t(r.count2) * sizeof(frAnimMappingGroup2), &at)) return Bad("group 2 runs past block 1");
  for (uint32_t i = 0; i < r.count2; ++i) {
    auto g = RecordAt<frAnimMappingGroup2>(b, at + uint64_t(i) * sizeof(frAnimMappingGroup2));
    if (!Name(g.offsetA) || !Name(g.offsetB) || (g.offsetA3 && !Name(g.offsetA3)))
      return Bad("a group 2 name lies outside the name block");
  }
  uint64_t lists = 0;
  if (!c.Take(uint64_t(r.count3) * sizeof(frAnimMappingList3), &lists)) return Bad("group 3 runs past block 1");
  uint64_t items = 0;
  for (uint32_t i = 0; i < r.count3; ++i) {
    auto list = RecordAt<frAnimMappingList3>(b, lists + uint64_t(i) * sizeof(frAnimMappingList3));
    if (!Name(list.offset)) return Bad("a group 3 list name lies outside the name block");
    if (!c.Take(uint64_t(list.entryCount) * sizeof(frAnimMappingEntry3), &at))
      return Bad("group 3 entries run past block 1");
    for (uint32_t e = 0; e < list.entryCount; ++e) {
      auto entry = RecordAt<frAnimMappingEntry3>(b, at + uint64_t(e) * sizeof(frAnimMappingEntry3));
      if (!Name(entry.offsetA) || !Name(entry.offsetB) || !Name(entry.offsetA3))
        return Bad("a group 3 entry name lies outside the name block");
      items += entry.item.Word() != 0;
    }
  }
  if (!c.Take(items * sizeof(frAnimMappingItem))) return Bad("group 3 items run past block 1");
  if (!c.Take(uint64_t(r.count4) * sizeof(frAnimMappingList4), &lists)) return Bad("group 4 runs past block 1");
  for (uint32_t i = 0; i < r.count4; ++i) {
    auto list = RecordAt<frAnimMappingList4>(b, lists + uint64_t(i) * sizeof(frAnimMappingList4));
    if (!Name(list.offset)) return Bad("a group 4 list name lies outside the name block");
    if (!c.Take(uint64_t(list.entryCount) * sizeof(frAnimMappingEntry4), &at))
      return Bad("group 4 entries run past block 1");
    for (uint32_t e = 0; e < list.entryCount; ++e)
      if (!Name(RecordAt<frAnimMappingEntry4>(b, at + uint64_t(e) * sizeof(frAnimMappingEntry4)).offset))
        return Bad("a group 4 entry name lies outside the name block");
  }
  if (!c.Take(uint64_t(r.count5) * sizeof(frAnimMappingGroup5), &at)) return Bad("group 5 runs past block 1");
  for (uint32_t i = 0; i < r.count5; ++i) {
    auto g = RecordAt<frAnimMappingGroup5>(b, at + uint64_t(i) * sizeof(frAnimMappingGroup5));
    if (!Name(g.offsetA) || (g.hasB && !Name(g.offsetB))) return Bad("a group 5 name lies outside the name block");
  }
  return true;
}

void frAnimMappingDataLoader::FinaliseRequest(uint32_t blockID, fResMember*, uint32_t) {
  frAnimMappingData& r = *m_record;
  if (blockID == 0) {
    r.flags |= 1;
    return;
  }
  if (blockID != 1) {
    ReportMessage(kReportFatalError, frAnimReportChannel(),
                  "frAnimMappingDataLoader::FinaliseRequest encountered unknown _blockID", "frAnim", 0,
                  "src/res/franim/frAnimMappingData", 329, "frAnimMappingDataLoader::FinaliseRequest");
    return;
  }
  if (!m_checked) return;
  uint8_t* cursor = m_block[1];
  if (r.count1) {
    r.group1 = reinterpret_cast<frAnimMappingGroup1*>(cursor);
    cursor += uint64_t(r.count1) * sizeof(frAnimMappingGroup1);
  }
  if (r.count2) {
    r.group2 = reinterpret_cast<frAnimMappingGroup2*>(cursor);
    cursor += uint64_t(r.count2) * sizeof(frAnimMappingGroup2);
  }
  if (r.count3) {
    r.group3 = reinterpret_cast<frAnimMappingList3*>(cursor);
    cursor += uint64_t(r.count3) * sizeof(frAnimMappingList3);
    for (uint32_t i = 0; i < r.count3; ++i) {
      frAnimMappingList3& list = r.group3[i];
      if (!list.entryCount) continue;
      list.entries = reinterpret_cast<frAnimMappingEntry3*>(cursor);
      cursor += uint64_t(list.entryCount) * sizeof(frAnimMappingEntry3);
    }
    for (uint32_t i = 0; i < r.count3; ++i)
      for (uint32_t e = 0; e < r.group3[i].entryCount; ++e) {
        frAnimMappingEntry3& entry = r.group3[i].entries.Get()[e];
        if (!entry.item.Word()) continue;
        entry.item = reinterpret_cast<frAnimMappingItem*>(cursor);
        cursor += sizeof(frAnimMappingItem);
      }
  }
  if (r.count4) {
    r.group4 = reinterpret_cast<frAnimMappingList4*>(cursor);
    cursor += uint64_t(r.count4) * sizeof(frAnimMappingList4);
    for (uint32_t i = 0; i < r.count4; ++i) {
      frAnimMappingList4& list = r.group4[i];
      if (!list.entryCount) continue;
      list.entries = reinterpret_cast<frAnimMappingEntry4*>(cursor);
      cursor += uint64_t(list.entryCount) * sizeof(frAnimMappingEntry4);
    }
  }
  if (r.count5) r.group5 = reinterpret_cast<frAnimMappingGroup5*>(cursor);

  r.ownName = Intern(0);
  for (uint32_t i = 0; i < r.count2; ++i) {
    frAnimMappingGroup2& g = r.group2[i];
    g.nameA = Intern(g.offsetA);
    g.nameB = Intern(g.offsetB);
    if (g.offsetA3) g.nameA3 = Intern(g.offsetA3);
  }
  for (uint32_t i = 0; i < r.count1; ++i) {
    r.group1[i].nameA = Intern(r.group1[i].offsetA);
    r.group1[i].nameB = Intern(r.group1[i].offsetB);
  }
  for (uint32_t i = 0; i < r.count3; ++i) {
    frAnimMappingList3& list = r.group3[i];
    list.name = Intern(list.offset);
    for (uint32_t e = 0; e < list.entryCount; ++e) {
      frAnimMappingEntry3& entry = list.entries.Get()[e];
      entry.nameA = Intern(entry.offsetA);
      entry.nameB = Intern(entry.offsetB);
      entry.nameA3 = Intern(entry.offsetA3);
    }
  }
  for (uint32_t i = 0; i < r.count4; ++i) {
    frAnimMappingList4& list = r.group4[i];
    list.name = Intern(list.offset);
    for (uint32_t e = 0; e < list.entryCount; ++e) list.entries.Get()[e].name = Intern(list.entries.Get()[e].offset);
  }
  for (uint32_t i = 0; i < r.count5; ++i) {
    frAnimMappingGroup5& g = r.group5[i];
    g.nameA = Intern(g.offsetA);
    if (g.hasB) g.nameB = Intern(g.offsetB);
  }
  ReleaseBlock(0);
  r.flags &= ~1u;
  r.block = m_block[1];
  m_block[1] = nullptr;
  m_size[1] = 0;
  m_checked = false;
  r.flags |= 2;
}

void frAnimMappingDataLoader::ReleaseData(uint32_t kind) {
  frAnimMappingData& r = *m_record;
  if (kind == 0) {
    // The name block lives in the loader that read it; a fresh loader has none.
    ReleaseBlock(0);
    r.flags &= ~1u;
    return;
  }
  if (kind != 1 || !(r.flags & 2)) return;
  frAnimReleaseName(r.ownName);
  for (uint32_t i = 0; i < r.count2; ++i) {
    frAnimMappingGroup2& g = r.group2[i];
    frAnimReleaseName(g.nameA);
    frAnimReleaseName(g.nameB);
    if (g.offsetA3) frAnimReleaseName(g.nameA3);
  }
  for (uint32_t i = 0; i < r.count1; ++i) {
    frAnimReleaseName(r.group1[i].nameA);
    frAnimReleaseName(r.group1[i].nameB);
  }
  for (uint32_t i = 0; i < r.count3; ++i) {
    frAnimMappingList3& list = r.group3[i];
    frAnimReleaseName(list.name);
    for (uint32_t e = 0; e < list.entryCount; ++e) {
      frAnimMappingEntry3& entry = list.entries.Get()[e];
      frAnimReleaseName(entry.nameA);
      frAnimReleaseName(entry.nameB);
      frAnimReleaseName(entry.nameA3);
    }
  }
  for (uint32_t i = 0; i < r.count4; ++i) {
    frAnimMappingList4& list = r.group4[i];
    frAnimReleaseName(list.name);
    for (uint32_t e = 0; e < list.entryCount; ++e) frAnimReleaseName(list.entries.Get()[e].name);
  }
  for (uint32_t i = 0; i < r.count5; ++i) {
    frAnimReleaseName(r.group5[i].nameA);
    if (r.group5[i].hasB) frAnimReleaseName(r.group5[i].nameB);
  }
  MemFree(r.block.Get());
  r.block = nullptr;
  r.flags &= ~2u;
}
