// The HierarchyMapping resource: a record over a string pool (block 0: the
// record's own name first, every other name a byte offset into it) and the
// five groups of block 1, which the record owns after loading. The loader
// points the groups and list entries into block 1 and interns every name.
#pragma once
#include <cstdint>

#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "res/franim/frAnimTypes.h"

struct frAnimMappingGroup1 {
  uint32_t offsetA;
  fName nameA;
  uint16_t unread6;
  uint32_t offsetB;
  fName nameB;
  uint16_t unread14;
};
static_assert(sizeof(frAnimMappingGroup1) == 16);

struct frAnimMappingGroup2 {
  uint32_t offsetA;
  fName nameA;
  uint16_t unread6;
  uint32_t offsetB;
  fName nameB;
  uint8_t unread14[30];
  uint32_t offsetA3;  // 0: none
  fName nameA3;
  uint16_t unread50;
};
static_assert(sizeof(frAnimMappingGroup2) == 52);

struct frAnimMappingItem {
  uint8_t bytes[16];
};

struct frAnimMappingEntry3 {
  fName nameA;
  fName nameB;
  uint32_t offsetA;
  uint32_t offsetB;
  uint32_t offsetA3;
  fName nameA3;
  uint8_t unread18[38];
  fPtr32<frAnimMappingItem> item;  // non-zero in the file: the entry has an item
};
static_assert(sizeof(frAnimMappingEntry3) == 60);

struct frAnimMappingEntry4 {
  uint32_t offset;
  fName name;
  uint8_t unread6[14];
};
static_assert(sizeof(frAnimMappingEntry4) == 20);

template <typename Entry>
struct frAnimMappingList {
  uint32_t offset;
  fName name;
  uint16_t entryCount;
  fPtr32<Entry> entries;
};
using frAnimMappingList3 = frAnimMappingList<frAnimMappingEntry3>;
using frAnimMappingList4 = frAnimMappingList<frAnimMappingEntry4>;
static_assert(sizeof(frAnimMappingList3) == 12 && sizeof(frAnimMappingList4) == 12);

struct frAnimMappingGroup5 {
  uint32_t offsetA;
  fName nameA;
  uint8_t unread6[26];
  uint32_t offsetB;
  fName nameB;
  uint16_t hasB;
};
static_assert(sizeof(frAnimMappingGroup5) == 40);

struct frAnimMappingData {
  uint32_t flags;  // bit 0: the name block is loaded and not yet consumed; bit 1: loaded
  fName ownName;
  uint16_t unread6;
  fPtr32<uint8_t> block;
  uint32_t count1;
  fPtr32<frAnimMappingGroup1> group1;
  uint32_t count2;
  fPtr32<frAnimMappingGroup2> group2;
  uint32_t count3;
  fPtr32<frAnimMappingList3> group3;
  uint32_t count4;
  fPtr32<frAnimMappingList4> group4;
  uint32_t count5;
  fPtr32<frAnimMappingGroup5> group5;
};
static_assert(sizeof(frAnimMappingData) == 52);

class frAnimMappingDataLoader : public frAnimTwoBlockLoader {
 public:
  frAnimMappingDataLoader(frAnimMappingData* record, const char* resourceName);
  void FinaliseRequest(uint32_t blockID, fResMember* symbols, uint32_t symbolCount) override;
  void ReleaseData(uint32_t kind) override;

  frAnimMappingData* m_record;

 private:
  bool CheckBlocks() override;
  bool Name(uint32_t offset) const;
  fName Intern(uint32_t offset) const;
};
