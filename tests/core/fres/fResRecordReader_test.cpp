// The checked record reader: records and the ranges their address words name
// are accepted only inside one loaded block (of the expected type where one
// is named), in an overlay and in bytes a caller holds.
#include "core/fres/fResRecordReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "overlay_fixture.h"

using namespace overlaywriter;

namespace {

TEST(ResSpanTest, ElementsRangesAndNamesStayInside) {
  const uint8_t bytes[] = {'a', 'b', 0, 'c', 'd', 'e', 'f', 'g'};
  fResSpan span{bytes, sizeof bytes};
  EXPECT_EQ(span.Element(3, 2), bytes + 6);
  EXPECT_EQ(span.Element(4, 2), nullptr);
  EXPECT_EQ(span.Element(uint64_t(1) << 62, 8), nullptr) << "an index whose offset overflows";
  fResSpan sub;
  EXPECT_TRUE(span.Sub(1, 3, 2, &sub));
  EXPECT_EQ(sub.data, bytes + 2);
  EXPECT_EQ(sub.size, 6u);
  EXPECT_FALSE(span.Sub(1, 4, 2, &sub));
  EXPECT_FALSE(span.Sub(0, uint64_t(1) << 61, 16, &sub)) << "a count whose size overflows";
  EXPECT_STREQ(span.NameAt(0), "ab");
  EXPECT_STREQ(span.NameAt(2), "");
  EXPECT_EQ(span.NameAt(3), nullptr) << "no zero before the end";
  EXPECT_EQ(span.NameAt(8), nullptr);
}

// The cursor hands out consecutive ranges only inside its span: a range
// ending at the span's end fits, one byte more does not, and a refused step
// leaves the cursor where it was.
TEST(ResCursorTest, StepsStayInsideTheSpan) {
  alignas(16) uint8_t bytes[32] = {};
  const fResSpan span{bytes + 1, 20};  // offsets 0..20; addresses 16-aligned at offset 15
  struct Step {
    char kind;        // 't' take, 'a' align offsets, 'A' align addresses
    uint64_t amount;  // bytes or alignment
    bool fits;
    uint64_t at;      // the cursor afterwards
  } steps[] = {
      {'t', 3, true, 3},       {'a', 4, true, 4},    {'t', 17, false, 4},  {'t', 16, true, 20},
      {'t', 0, true, 20},      {'a', 4, true, 20},   {'t', 1, false, 20},  {'a', 8, false, 20},
      {'t', UINT64_MAX, false, 20},
  };
  fResCursor c(span);
  for (const Step& s : steps) {
    uint64_t offset = 99;
    const bool fits = s.kind == 't' ? c.Take(s.amount, &offset) : s.kind == 'a' ? c.Align(s.amount)
                                                                                 : c.AlignAddress(s.amount);
    EXPECT_EQ(fits, s.fits) << s.kind << " " << s.amount;
    EXPECT_EQ(c.At(), s.at) << s.kind << " " << s.amount;
    if (s.kind == 't') {
      EXPECT_EQ(offset, s.fits ? s.at - s.amount : 99u) << "offset of a take";
    }
  }

  fResCursor d(span, 2);
  EXPECT_TRUE(d.AlignAddress(16));
  EXPECT_EQ(d.At(), 15u) << "address alignment counts from the address";
  EXPECT_EQ(uintptr_t(span.data + d.At()) % 16, 0u);
  EXPECT_EQ(d.TakeBytes(5), span.data + 15);
  EXPECT_EQ(d.TakeBytes(1), nullptr);
  EXPECT_EQ(d.At(), 20u);

  fResCursor past(span, 21);  // a start past the end takes nothing, not even nothing
  EXPECT_FALSE(past.Take(0));
  EXPECT_FALSE(past.Align(1));
  EXPECT_EQ(past.At(), 21u);
  fResCursor empty;
  EXPECT_EQ(empty.TakeBytes(0), nullptr) << "no bytes to hand out";
  EXPECT_TRUE(empty.Take(0));
}

// Without an overlay: a record in the caller's bytes, whose address words
// may point only back into them.
TEST(ResRecordReaderTest, HeldBytesBoundRecordsAndTargets) {
  auto* held = static_cast<uint8_t*>(MemAlloc(32));
  ASSERT_NE(held, nullptr);
  std::memset(held, 0, 32);
  auto put = [&](uint32_t at, const void* target) {
    uint32_t word = fAddressWord(target);
    std::memcpy(held + at, &word, 4);
  };
  put(0, held + 16);  // 16 bytes to the end
  put(4, held + 28);  // 4 bytes to the end
  put(8, held + 32);  // just past the end
  // 12: null
  std::memcpy(held + 16, "text", 5);
  std::memcpy(held + 28, "full", 4);  // no zero before the end

  fResRecordReader reader(held, 32);
  ASSERT_TRUE(reader.Valid());
  struct Case {
    uint64_t word, count, size;
    bool accepted;
  } cases[] = {
      {0, 4, 4, true},   {0, 17, 1, false}, {4, 1, 4, true}, {4, 2, 4, false},
      {8, 1, 1, false},  {8, 0, 4, true},   {12, 1, 1, false}, {12, 0, 1, true},
      {29, 1, 1, false},  // the word itself runs past the record's block
  };
  for (const Case& c : cases) {
    fResSpan out;
    EXPECT_EQ(reader.Range(c.word, c.count, c.size, &out), c.accepted) << "word at " << c.word << " x" << c.count;
    if (c.accepted && c.count) {
      EXPECT_EQ(out.size, c.count * c.size);
    }
    if (!c.accepted) {
      EXPECT_STRNE(reader.Why(), "");
    }
  }
  EXPECT_STREQ(reader.Name(0), "text");
  EXPECT_EQ(reader.Name(4), nullptr) << "no zero inside the block";
  EXPECT_EQ(reader.Name(12), nullptr);
  EXPECT_NE(reader.Record<uint32_t[8]>(), nullptr);
  EXPECT_EQ(reader.Record<uint32_t[9]>(), nullptr);

  fResRecordReader inner = reader.At(held + 24);
  EXPECT_EQ(inner.Bytes().size, 8u);
  EXPECT_FALSE(reader.At(held + 32).Valid());
  EXPECT_FALSE(fResRecordReader(fResSpan{held, 16}, held + 16).Valid()) << "a record outside the held bytes";
  fResType type("TEST", "Held", 1, "hld");
  EXPECT_FALSE(reader.Address(0, 4, nullptr, &type)) << "held bytes hold no typed resources";
  EXPECT_FALSE(fResRecordReader().Valid());
  EXPECT_EQ(fResRecordReader().Need(0, 0), nullptr);
  MemFree(held);
}

class RecordReaderOverlayTest : public OverlayTest {};

// In an overlay: the record's block bounds the record, address words land
// in a block of this or another loaded overlay, and a typed target must be a
// resource of that type.
TEST_F(RecordReaderOverlayTest, AddressWordsLandInsideOneLoadedBlock) {
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.parts = {Part{}};
  Part& p = o.parts[0];
  p.name = "main";
  p.isStatic = true;
  o.symbols = {{"rec", 0, 0}, {"pic", 0, 0}};
  p.plainGroups = {Group{4, {Block{std::vector<uint8_t>(16, 0), 0}, Block{Bytes("abcdefgh"), 0},
                             Block{Bytes(std::string("name\0", 5)), 0}}}};
  p.definitions = {{0, 0, 0}, {1, 1, 0}};
  // rec: {pic, pic + 4, 0, the name}
  p.relocations = {{0, 0, 1, 0}, {0, 4, 1, 4}, {0, 12, 2, 0}};
  Write(o, "records");
  fResOverlay* overlay = LoadOverlay("records");
  ASSERT_EQ(overlay->State(), kOverlayLoaded);
  fResHandle rec("rec:tex", overlay);
  ASSERT_NE(rec.Data(), nullptr);

  fResRecordReader reader(overlay->Data(), rec.Data());
  ASSERT_TRUE(reader.Valid());
  EXPECT_EQ(reader.Bytes().size, 16u);
  EXPECT_EQ(reader.Need(12, 4), static_cast<const uint8_t*>(rec.Data()) + 12);
  EXPECT_EQ(reader.Need(12, 5), nullptr);

  const fResType* texture = fResKitTypeGet(kResTypeTexture);
  fResType other("TEST", "Other", 1, "oth");
  struct Case {
    uint64_t word, bytes;
    const fResType* type;
    bool accepted;
  } cases[] = {
      {0, 8, nullptr, true},    {0, 9, nullptr, false},  {4, 4, nullptr, true}, {4, 5, nullptr, false},
      {0, 8, texture, true},    {0, 8, &other, false},   {4, 4, texture, false},  // inside, but no resource starts there
      {8, 1, nullptr, false},   {8, 0, nullptr, true},   {12, 5, nullptr, true},  {12, 6, nullptr, false},
  };
  for (const Case& c : cases) {
    fResSpan out;
    EXPECT_EQ(reader.Address(c.word, c.bytes, &out, c.type), c.accepted)
        << "word at " << c.word << ", " << c.bytes << " bytes" << (c.type ? " typed" : "");
  }
  fResSpan rest;
  EXPECT_TRUE(reader.Rest(4, 4, &rest));
  EXPECT_EQ(rest.size, 4u) << "from the target to its block's end";
  EXPECT_FALSE(reader.Rest(4, 5, &rest));
  EXPECT_FALSE(reader.Rest(8, 0, &rest)) << "a null word has no block";
  EXPECT_STREQ(reader.Name(12), "name");
  EXPECT_EQ(reader.Name(0), nullptr) << "the target block holds no zero";

  // Read from a handle alone: the same block and the same answers, found
  // among all loaded overlays.
  const fResRecordReader loaded = fResRecordReader::Loaded(rec.Data());
  ASSERT_TRUE(loaded.Valid());
  EXPECT_EQ(loaded.Bytes().size, 16u);
  for (const Case& c : cases) {
    fResSpan out;
    EXPECT_EQ(loaded.Address(c.word, c.bytes, &out, c.type), c.accepted)
        << "loaded: word at " << c.word << ", " << c.bytes << " bytes" << (c.type ? " typed" : "");
  }
  EXPECT_STREQ(loaded.At(rec.Data()).Name(12), "name");

  // A pointer into another loaded overlay is measured there.
  Write(o, "others");
  fResOverlay* second = LoadOverlay("others");
  fResHandle pic("pic:tex", second);
  ASSERT_NE(pic.Data(), nullptr);
  fResSpan out;
  EXPECT_TRUE(reader.Target(pic.Data(), 8, &out, texture));
  EXPECT_FALSE(reader.Target(pic.Data(), 9, &out));
  UnloadAndRelease(second);
  EXPECT_FALSE(reader.Target(pic.Data(), 1, &out)) << "the other overlay is gone";

  void* elsewhere = MemAlloc(16);
  EXPECT_FALSE(reader.Target(elsewhere, 1, &out)) << "heap memory no overlay holds";
  EXPECT_FALSE(fResRecordReader(overlay->Data(), elsewhere).Valid());
  EXPECT_FALSE(fResRecordReader::Loaded(elsewhere).Valid());
  MemFree(elsewhere);
  UnloadAndRelease(overlay);
}

}  // namespace
