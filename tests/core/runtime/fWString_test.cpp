// fWString: widening and narrowing without a code page, the block rules shared
// with fString, formatting, the TempCString ring and the wide comparisons.
#include "core/runtime/fWString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(fWStringConvert, ByteToUnitAndBack) {
  fWString wide("caf\xE9");
  ASSERT_EQ(wide.Length(), 4u);
  EXPECT_EQ(wide[3], char16_t(0x00E9));
  EXPECT_EQ(wide[4], char16_t(0));

  const char16_t euro[] = {u'x', char16_t(0x20AC), 0};
  fString narrow(euro[0] ? fWString(euro) : fWString());
  EXPECT_EQ(narrow.Length(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(narrow[1]), 0xACu);
  EXPECT_EQ(narrow.Block()->capacity, 2u);

  fString round = fString::FromWide(fWString(fString("C:\\Saved \xC4")));
  EXPECT_STREQ(round.CStr(), "C:\\Saved \xC4");

  fString found;
  found.ConstructFromWideCString(u"name.ovl");
  EXPECT_STREQ(found.CStr(), "name.ovl");
  EXPECT_EQ(fString(fWString()).Block(), nullptr);
  EXPECT_EQ(fWString(fString()).Block(), nullptr);
}

TEST(fWStringConvert, Buffers) {
  fWString a;
  a.ConstructFromWideBuffer(u"ab\0cd", 5);
  EXPECT_EQ(a.Length(), 2u);
  fWString b;
  b.ConstructFromWideBuffer(u"abcd", 0);
  EXPECT_EQ(b.Block(), nullptr);
  fWString c;
  c.ConstructFromBuffer("xyz", 2);
  EXPECT_EQ(c, fWString(u"xy"));
  char16_t out[3];
  EXPECT_EQ(WidenCopy(out, "\xFF\x01z", 3), 3u);
  EXPECT_EQ(out[0], char16_t(0xFF));
  EXPECT_EQ(out[2], u'z');
}

TEST(fWStringBlocks, EmptyStringGetsAZeroFirstUnit) {
  {
    fWString old(u"xxxxxxx");
  }
  fWString s;
  ASSERT_TRUE(s.Resize(7));
  EXPECT_EQ(s.CStr()[0], 0);
  EXPECT_EQ(s.CStr()[7], 0);
}

TEST(fWStringBlocks, ResizeSharingAndConcat) {
  fWString s(u"abcd");
  ASSERT_EQ(s.Block()->capacity, 4u);
  ASSERT_TRUE(s.Resize(5));
  EXPECT_EQ(s.Block()->capacity, 6u);
  EXPECT_GE(MemSize(s.Block()), 26u);  // 2 x 6 + 14

  fWString holder(s);
  EXPECT_FALSE(s.SetCapacity(2));  // below the length
  ASSERT_TRUE(s.SetCapacity(40));
  EXPECT_NE(s.Block(), holder.Block());  // a shared block is never resized in place
  EXPECT_EQ(s.Block()->capacity, 40u);
  EXPECT_EQ(holder.Block()->capacity, 6u);

  fWString shared(u"hello");
  fWString other(shared);
  EXPECT_EQ(shared.Block(), other.Block());
  shared.AppendChar(u'!');
  EXPECT_EQ(shared, fWString(u"hello!"));
  EXPECT_EQ(other, fWString(u"hello"));

  other.Append(other);
  EXPECT_EQ(other, fWString(u"hellohello"));

  EXPECT_EQ(fWString(u"C:").ConcatChar(u'\\'), fWString(u"C:\\"));
  EXPECT_EQ(fWString().Concat(fWString()).Block(), nullptr);
  EXPECT_EQ((fWString(u"a") + fWString(u"b")).Block()->capacity, 2u);
}

TEST(fWStringFormat, NumbersAndLongTexts) {
  fWString n = fWString::FromInt(-7);
  EXPECT_EQ(n, fWString(u"-7"));
  EXPECT_EQ(fWString::FromUnsigned(4294967295u), fWString(u"4294967295"));

  std::string big(5000, 'w');
  fWString s(u"old");
  s.Printf("%s%d", big.c_str(), 1);
  EXPECT_EQ(s.Length(), 5001u);
  EXPECT_EQ(s.Block()->capacity, 5001u);
  EXPECT_EQ(s[5000], u'1');
  s.Printf("%s", "");
  EXPECT_EQ(s.Block(), nullptr);
}

TEST(fWStringTemp, RingOfTen) {
  // Ten calls give ten live texts; the eleventh takes the first one's slot
  // and leaves the other nine alone.
  const char* ptrs[11];
  for (int i = 0; i < 11; ++i) ptrs[i] = TempCString(fWString::FromInt(100 + i));
  for (int i = 1; i < 11; ++i) {
    EXPECT_EQ(std::string(ptrs[i]), std::to_string(100 + i));
    for (int j = 1; j < i; ++j) EXPECT_NE(ptrs[i], ptrs[j]);
  }
  EXPECT_STREQ(TempCString(fWString()), "");
}

TEST(fWStringCompare, CaseAndLimits) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    uint32_t n;
    int sign;
    bool noCase;
  } cases[] = {
      {u"AB", u"ab", 3, 0, true},  {u"AB", u"ab", 3, -1, false}, {u"abc", u"abd", 2, 0, false},
      {u"abc", u"abd", 3, -1, false}, {u"abc", u"abd", 0, 0, false}, {u"ab", u"abc", 5, -1, false},
      {u"\u20AC", u"a", 1, 1, false},
  };
  for (const Case& c : cases) {
    int r = c.noCase ? CompareWideNoCase(c.a, c.b, c.n) : CompareWide(c.a, c.b, c.n);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.n;
  }
  EXPECT_EQ(CompareWide(u"\u20AC", u"a", 1), 0x20AC - 'a');
}

}  // namespace
