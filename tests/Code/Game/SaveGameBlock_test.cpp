// The save payload against a hand-written image, the flag bit placement, the
// n/k addressing of records and what a load accepts or refuses.
#include "Code/Game/SaveGameBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void PutF(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// The reset payload written out by hand, byte by byte, from the file layout.
std::vector<uint8_t> ResetImage(uint8_t reservedFill) {
  std::vector<uint8_t> b(8196, 0);
  Put32(b, 0, 1);
  for (size_t i = 140; i < 1028; ++i) b[i] = reservedFill;
  for (size_t k = 0; k < 7; ++k) {
    const size_t r = 1028 + 1024 * k;
    b[r + 0] = 0;   // bUsed
    b[r + 1] = 4;   // health
    b[r + 2] = 4;   // healthMax
    b[r + 13] = 3;  // continuesMax
    std::memcpy(&b[r + 24], "YRA", 4);
    PutF(b, r + 56, -49.39f);
    PutF(b, r + 60, 5.62f);
  }
  return b;
}

std::vector<uint8_t> Stored(const SaveGameBlock& block) {
  std::vector<uint8_t> b(SaveGameBlock::GetPayloadSize());
  EXPECT_TRUE(block.StorePayload(b.data(), b.size()));
  return b;
}

}  // namespace

TEST(SaveGameBlock, ResetPayloadMatchesTheHandWrittenImageAndKeepsReservedBytes) {
  SaveGameBlock block;
  EXPECT_EQ(SaveGameBlock::Get(), &block);
  EXPECT_EQ(Stored(block), ResetImage(0));

  // Reserved bytes that a load brought in stay through a reset.
  std::vector<uint8_t> loaded = ResetImage(0xA5);
  Put32(loaded, 4, 0x11223344);
  loaded[8] = 0xFF;
  Put32(loaded, 136, 77);
  loaded[1028 + 200] = 9;  // a flag byte of record 0
  ASSERT_TRUE(block.LoadPayload(loaded.data(), loaded.size()));
  block.ResetPayload();
  EXPECT_EQ(Stored(block), ResetImage(0xA5));
}

TEST(SaveGameBlock, PublishesItselfOnlyWhileItExists) {
  { SaveGameBlock block; }
  EXPECT_EQ(SaveGameBlock::Get(), nullptr);
}

TEST(SaveGameBlock, FlagBitsSitWhereTheFileFormatPutsThem) {
  struct Case {
    uint32_t flag;
    size_t recordByte;  // within a record
    uint8_t mask;
  };
  const Case cases[] = {{1, 100, 0x01}, {8, 100, 0x80}, {9, 101, 0x01}, {1024, 227, 0x80}};
  for (const Case& c : cases) {
    SaveGameBlock block;
    Snapshot* stored3 = block.Stored(3);
    ASSERT_TRUE(stored3->SetFlag(c.flag));
    ASSERT_TRUE(block.SetGlobalFlag(c.flag));
    const std::vector<uint8_t> b = Stored(block);
    EXPECT_EQ(b[1028 + 3 * 1024 + c.recordByte], c.mask) << c.flag;
    EXPECT_EQ(b[c.recordByte - 92], c.mask) << c.flag;  // global: byte 8 + (n-1)/8
    EXPECT_TRUE(stored3->TestFlag(c.flag));
    EXPECT_TRUE(block.TestGlobalFlag(c.flag));
    ASSERT_TRUE(stored3->ClearFlag(c.flag));
    EXPECT_FALSE(stored3->TestFlag(c.flag));
    EXPECT_TRUE(block.TestGlobalFlag(c.flag)) << "clearing a snapshot flag leaves the global one";
  }
  SaveGameBlock block;
  for (uint32_t bad : {0u, 1025u}) {
    EXPECT_FALSE(block.Working(1)->SetFlag(bad));
    EXPECT_FALSE(block.SetGlobalFlag(bad));
    EXPECT_FALSE(block.TestGlobalFlag(bad));
  }
  EXPECT_EQ(Stored(block), ResetImage(0));
}

TEST(SaveGameBlock, RecordsAreAddressedAsOneRunOfTen) {
  SaveGameBlock block;
  EXPECT_EQ(block.Working(0), block.Stored(6));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(block.Working(0)) - reinterpret_cast<const uint8_t*>(&block.Payload()),
            7172);
  for (int32_t n : {1, 2, 3}) {
    ASSERT_NE(block.Working(n), nullptr);
    EXPECT_EQ(block.Working(n)->bUsed, 0);
    EXPECT_EQ(block.Working(n)->CurLevel(), "YRA");
  }
  for (int32_t n : {-1, 4, 100}) EXPECT_EQ(block.Working(n), nullptr) << n;
  for (int32_t k : {-1, 7}) EXPECT_EQ(block.Stored(k), nullptr) << k;
  EXPECT_FALSE(block.SaveSnapshot(4, 0));
  EXPECT_FALSE(block.LoadSnapshot(1, 7));
  EXPECT_FALSE(block.CopySnapshot(-1, 2));
}

TEST(SaveGameBlock, SavingMarksLastPlayedAndOnlyNonZeroSlotsClearTheOthers) {
  SaveGameBlock block;
  Snapshot* w = block.Working(1);
  w->Reset();
  w->playTime = 1234;
  w->SetCurLevel("LEVEL2");
  std::memset(w->reserved356, 0xEE, sizeof(w->reserved356));
  ASSERT_TRUE(block.SaveSnapshot(1, 2));
  EXPECT_EQ(block.Stored(2)->bLastPlayed, 1);
  EXPECT_EQ(block.Stored(2)->playTime, 1234);
  EXPECT_EQ(block.Stored(2)->CurLevel(), "LEVEL2");
  EXPECT_EQ(block.Stored(2)->reserved356[0], 0) << "a copy moves only the named bytes";

  ASSERT_TRUE(block.SaveSnapshot(1, 0));
  EXPECT_EQ(block.Stored(0)->bLastPlayed, 1);
  EXPECT_EQ(block.Stored(2)->bLastPlayed, 1) << "slot 0 leaves records 1..6 alone";

  ASSERT_TRUE(block.SaveSnapshot(1, 5));
  EXPECT_EQ(block.Stored(2)->bLastPlayed, 0);
  EXPECT_EQ(block.Stored(5)->bLastPlayed, 1);
  EXPECT_EQ(block.Stored(0)->bLastPlayed, 1);

  ASSERT_TRUE(block.LoadSnapshot(3, 5));
  EXPECT_EQ(block.Working(3)->playTime, 1234);
  ASSERT_TRUE(block.CopySnapshot(3, 2));
  EXPECT_EQ(block.Working(2)->CurLevel(), "LEVEL2");
}

TEST(SaveGameBlock, TextFieldsAreCutOnWriteAndReadWithinTheirWidth) {
  SaveGameBlock block;
  Snapshot* s = block.Working(2);
  s->SetCurLevel(std::string(40, 'L'));
  EXPECT_EQ(s->CurLevel(), std::string(31, 'L'));
  s->SetCreatorName(std::string(70, 'N'));
  EXPECT_EQ(s->CreatorName(), std::string(63, 'N'));
  EXPECT_EQ(s->creatorName[63], '\0');
  // A file may hold a field with no NUL: the read stops at the width.
  std::memset(s->sKingLevel, 'K', sizeof(s->sKingLevel));
  std::memset(s->creatorId, 'I', sizeof(s->creatorId));
  EXPECT_EQ(s->KingLevel(), std::string(32, 'K'));
  EXPECT_EQ(s->CreatorId(), std::string(64, 'I'));
}

TEST(SaveGameBlock, LoadRefusesShortOrOutOfRangeDataAndResets) {
  struct Case {
    size_t size;
    uint32_t version;
  };
  const Case refused[] = {{8195, 1}, {8196, 0}, {8196, 4097}, {0, 1}};
  for (const Case& c : refused) {
    SaveGameBlock block;
    block.Stored(4)->Reset();  // bUsed 1 before the load
    block.Working(1)->Reset();
    std::vector<uint8_t> data(c.size + 4, 0x5A);
    Put32(data, 0, c.version);
    EXPECT_FALSE(block.LoadPayload(data.data(), c.size)) << c.size << " " << c.version;
    for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(block.Stored(k)->bUsed, 0) << k;
    EXPECT_EQ(block.Working(1)->bUsed, 1) << "working records are not touched";
  }
  SaveGameBlock block;
  EXPECT_FALSE(block.LoadPayload(nullptr, 8196));

  std::vector<uint8_t> data(8196);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  Put32(data, 0, 4096);
  ASSERT_TRUE(block.LoadPayload(data.data(), data.size()));
  EXPECT_EQ(Stored(block), data);
  EXPECT_EQ(block.GetVersionId(), static_cast<int32_t>(data[136] | data[137] << 8 | data[138] << 16 | data[139] << 24));

  std::vector<uint8_t> small(8195);
  EXPECT_FALSE(block.StorePayload(small.data(), small.size()));
}
