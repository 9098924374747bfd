// fString: sharing and copy-on-write, the growth rule, formatting around the
// 1024-character stack buffer, number parsing limits and the text helpers.
#include "core/runtime/fString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <thread>
#include <vector>

namespace {

int32_t Count(const fString& s) { return s.Block() ? s.Block()->refCount : 0; }
uint32_t Capacity(const fString& s) { return s.Block() ? s.Block()->capacity : 0; }

TEST(fStringSharing, CopiesShareUntilOneChanges) {
  fString a("path");
  fString b(a);
  EXPECT_EQ(a.Block(), b.Block());
  EXPECT_EQ(Count(a), 2);

  b.AppendCString("");  // an empty append does not detach
  EXPECT_EQ(a.Block(), b.Block());

  b.AppendChar('s');
  EXPECT_NE(a.Block(), b.Block());
  EXPECT_STREQ(a.CStr(), "path");
  EXPECT_STREQ(b.CStr(), "paths");
  EXPECT_EQ(Count(a), 1);
  EXPECT_EQ(Count(b), 1);

  fString c;
  c = a;
  fString& same = c;
  c = same;  // self-assignment keeps the block
  EXPECT_EQ(Count(a), 2);
  c.AssignCString(c.CStr() + 2);  // source inside the string's own text
  EXPECT_STREQ(c.CStr(), "th");
  EXPECT_EQ(Count(a), 1);
}

TEST(fStringSharing, EmptyStringsOwnNoBlock) {
  fString a, b;
  EXPECT_STREQ(a.CStr(), "");
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(fString("").Block(), nullptr);
  EXPECT_EQ(fString(nullptr).Block(), nullptr);
  EXPECT_EQ(a.Concat(b).Block(), nullptr);
  EXPECT_EQ(fString("abc").SubstringCopy(1, 0).Block(), nullptr);
  EXPECT_EQ(fString("abc").SubstringCopy(7, 2).Block(), nullptr);
  a.Printf("%s", "");
  EXPECT_EQ(a.Block(), nullptr);
}

TEST(fStringSharing, CountsStayRightAcrossThreads) {
  fString shared("config.xml");
  auto worker = [&shared] {
    for (int i = 0; i < 5000; ++i) {
      fString copy(shared);
      fString other;
      other = copy;
      if (i % 7 == 0) other.AppendChar('!');  // detaches on this thread only
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Count(shared), 1);
  EXPECT_STREQ(shared.CStr(), "config.xml");
}

TEST(fStringResize, GrowthRuleAndDetach) {
  fString s("0123456789");
  ASSERT_EQ(Capacity(s), 10u);
  s.AppendChar('a');
  EXPECT_EQ(Capacity(s), 15u);  // max(11, 10 + 5)
  EXPECT_STREQ(s.CStr(), "0123456789a");

  fString t("0123456789");
  t.Resize(20);
  EXPECT_EQ(Capacity(t), 20u);  // max(20, 15)
  t.Resize(0);  // keeps the block, reads as empty
  EXPECT_NE(t.Block(), nullptr);
  EXPECT_STREQ(t.CStr(), "");
  EXPECT_EQ(fString::Compare(t, fString()), 0);

  fString shared("hello");
  fString other(shared);
  shared.Resize(3);
  EXPECT_EQ(Capacity(shared), 5u);
  EXPECT_STREQ(shared.CStr(), "hel");
  EXPECT_STREQ(other.CStr(), "hello");
}

// A string without a block gets an exact one whose first character is zero,
// even over memory that held text before.
TEST(fStringResize, EmptyStringGetsAZeroFirstCharacter) {
  for (uint32_t n : {1u, 5u, 40u, 3000u}) {
    {
      fString old(std::string(n, 'x').c_str());  // the block the next one of its size may reuse
    }
    fString s;
    ASSERT_TRUE(s.Resize(n));
    EXPECT_EQ(s.Length(), n);
    EXPECT_EQ(Capacity(s), n);
    EXPECT_EQ(s.CStr()[0], 0) << n;
    EXPECT_EQ(s.CStr()[n], 0) << n;
  }
  fString none;
  EXPECT_TRUE(none.Resize(0));
  EXPECT_EQ(none.Block(), nullptr);
}

TEST(fStringResize, AppendingItselfIsSafe) {
  fString s("ab");
  s.Append(s);
  EXPECT_STREQ(s.CStr(), "abab");
  s.AppendCString(s.CStr() + 1);
  EXPECT_STREQ(s.CStr(), "ababbab");
  s.AppendInt(-12);
  s.AppendUnsigned(4000000000u);
  EXPECT_STREQ(s.CStr(), "ababbab-124000000000");
}

TEST(fStringFormat, StackBufferBoundary) {
  struct Case {
    uint32_t length;
    uint32_t capacity;
  } cases[] = {{1023, 1023}, {1024, 1024}, {2048, 2048}, {5000, 5000}};
  for (const Case& c : cases) {
    std::string text(c.length, 'x');
    text[c.length - 1] = 'y';
    fString s;
    s.Printf("%s", text.c_str());
    EXPECT_EQ(s.Length(), c.length);
    EXPECT_EQ(Capacity(s), c.capacity);
    EXPECT_EQ(std::string(s.CStr()), text);
  }
}

TEST(fStringFormat, FormattingIntoItself) {
  fString s("abc");
  fString keep(s);
  s.Printf("%s-%s", s.CStr(), s.CStr());
  EXPECT_STREQ(s.CStr(), "abc-abc");
  EXPECT_STREQ(keep.CStr(), "abc");

  // Unshared: releasing the block before formatting would free the very text
  // being read (the kit heap's sanitizer build marks freed blocks).
  fString alone("xyz");
  ASSERT_EQ(Count(alone), 1);
  alone.Printf("%s+%s", alone.CStr(), alone.CStr());
  EXPECT_STREQ(alone.CStr(), "xyz+xyz");
  alone.Printf("[%s]", alone.CStr() + 4);  // a text inside the block, not at its start
  EXPECT_STREQ(alone.CStr(), "[xyz]");

  // Blocks past the small-block sizes: a freed chunk's links would overwrite
  // the start of its text.
  for (size_t n : {200u, 3000u}) {
    std::string big(n, 'q');
    for (size_t i = 0; i < n; ++i) big[i] = char('a' + i % 26);
    fString t(big.c_str());
    ASSERT_EQ(Count(t), 1);
    t.Printf("<%s>", t.CStr());
    EXPECT_TRUE(std::string(t.CStr()) == "<" + big + ">") << n;
  }

  fString z;
  z.Printf("a%cb", 0);  // stops at the zero byte
  EXPECT_STREQ(z.CStr(), "a");
  EXPECT_EQ(z.Length(), 1u);
}

TEST(fStringCompare, OrderAndSharing) {
  fString empty, a("a"), abc("abc"), ab("ab");
  EXPECT_EQ(fString::Compare(empty, fString()), 0);
  EXPECT_LT(fString::Compare(empty, a), 0);
  EXPECT_LT(fString::Compare(ab, abc), 0);
  EXPECT_GT(fString::Compare(abc, ab), 0);
  EXPECT_TRUE(fString::Less(ab, abc));
  fString high("\xE9"), low("e");
  EXPECT_GT(fString::Compare(high, low), 0);  // bytes compare unsigned
  EXPECT_EQ(fString("Data\\File").CompareNoCaseCString("data\\FILE"), 0);
  EXPECT_LT(fString("abc").CompareNoCaseCString("ABD"), 0);
  fString path("textures\\Stone.TEX");
  EXPECT_EQ(path.CompareNoCasePart(9, 5, "stone"), 0);
  EXPECT_NE(path.CompareNoCasePart(9, 6, "stone"), 0);
  EXPECT_EQ(path.CompareNoCasePartString(0, 8, fString("TEXTURES")), 0);
}

TEST(fStringText, ToLowerSharesWhenNothingChanges) {
  fString lower("already lower \xC4");
  fString same = lower.ToLower();
  EXPECT_EQ(same.Block(), lower.Block());

  fString mixed("abC\xC4z");
  fString folded = mixed.ToLower();
  EXPECT_NE(folded.Block(), mixed.Block());
  EXPECT_STREQ(folded.CStr(), "abc\xC4z");
  EXPECT_STREQ(mixed.CStr(), "abC\xC4z");
}

TEST(fStringText, SearchAndReplace) {
  fString s("a/b/c");
  EXPECT_EQ(FindCharInBuffer(s.CStr(), 2, s.Length(), '/'), 3);
  EXPECT_EQ(FindCharInBuffer(s.CStr(), 4, s.Length(), '/'), -1);
  EXPECT_EQ(s.ReverseFindChar('/', 100), 3);
  EXPECT_EQ(s.ReverseFindChar('/', 2), 1);
  EXPECT_EQ(s.ReverseFindChar('\0', 100), 5);
  EXPECT_EQ(s.ReverseFindChar('x', 100), -1);

  fString copy(s);
  EXPECT_EQ(s.ReplaceChar('/', '\\', 0, 100), 2u);
  EXPECT_STREQ(s.CStr(), "a\\b\\c");
  EXPECT_STREQ(copy.CStr(), "a/b/c");

  fString other(copy);
  EXPECT_EQ(copy.ReplaceChar('q', 'z', 0, 1), 0u);
  EXPECT_NE(copy.Block(), other.Block());  // made unique though nothing changed
}

TEST(fStringText, ConcatAndSubstring) {
  fString a("res"), b("name");
  EXPECT_STREQ(a.Concat(b).CStr(), "resname");
  EXPECT_EQ(Capacity(a.Concat(b)), 7u);
  EXPECT_STREQ(a.ConcatCString(":tex").CStr(), "res:tex");
  EXPECT_STREQ(CStringConcatString("C:\\", b).CStr(), "C:\\name");
  EXPECT_STREQ(fString("abcdef").SubstringCopy(2, 100).CStr(), "cdef");
  fString s("abcdef");
  s.Substring(s, 1, 3);
  EXPECT_STREQ(s.CStr(), "bcd");
  EXPECT_STREQ(fString("abc\0def", 7).CStr(), "abc");
}

TEST(fStringParse, IntegerLimits) {
  struct Case {
    const char* text;
    int64_t value;
    int stop;
    bool isUnsigned;
  } cases[] = {
      {"  -42x", -42, 5, false},
      {"2147483647", 2147483647, 10, false},
      {"2147483648", 214748364, 9, false},
      {"-2147483648", -2147483648LL, 11, false},
      {"-2147483649", -214748364, 10, false},
      {"\t+7", 7, 3, false},
      {"", 0, 0, false},
      {"4294967295", 4294967295LL, 10, true},
      {"4294967296", 429496729, 9, true},
      {"+5", 0, 0, true},
      {" 12 ", 12, 3, true},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    int64_t got = c.isUnsigned ? int64_t(ParseUnsigned(c.text, &end)) : int64_t(ParseInt(c.text, &end));
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(end - c.text, c.stop) << c.text;
  }
}

// The C library's strtol and strtoul with a 32-bit long: past the range the
// nearest end and ERANGE, never the low 32 bits of a wider reading.
TEST(fStringParse, ThirtyTwoBitStrtolAndStrtoul) {
  struct Case {
    const char* text;
    int base;
    int64_t value;
    int stop;
    bool range;  // ERANGE
    bool isUnsigned;
  } cases[] = {
      {"2147483647", 10, 2147483647, 10, false, false},
      {"2147483648", 10, 2147483647, 10, true, false},
      {"3000000000", 10, 2147483647, 10, true, false},
      {"4294967296", 10, 2147483647, 10, true, false},
      {"-2147483648", 10, -2147483648LL, 11, false, false},
      {"-2147483649", 10, -2147483648LL, 11, true, false},
      {"-4294967297", 10, -2147483648LL, 11, true, false},
      {"99999999999999999999", 10, 2147483647, 20, true, false},
      {"-99999999999999999999", 10, -2147483648LL, 21, true, false},
      {" \t-0x7fffffff!", 0, -2147483647, 13, false, false},
      {"017", 0, 15, 3, false, false},
      {"- 5", 10, 0, 0, false, false},
      {"4294967295", 10, 4294967295LL, 10, false, true},
      {"4294967296", 10, 4294967295LL, 10, true, true},
      {"0x100000000", 0, 4294967295LL, 11, true, true},
      {"-1", 10, 4294967295LL, 2, false, true},
      {"-4294967295", 10, 1, 11, false, true},
      {"-4294967296", 10, 4294967295LL, 11, true, true},
      {"99999999999999999999", 10, 4294967295LL, 20, true, true},
      {"  +12px", 10, 12, 5, false, true},
      {"", 0, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* end = nullptr;
    errno = 0;
    const int64_t got = c.isUnsigned ? int64_t(StrToUInt32(c.text, &end, c.base)) : int64_t(StrToInt32(c.text, &end, c.base));
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(end - c.text, c.stop);
    EXPECT_EQ(errno == ERANGE, c.range);
  }
  // A reading in range leaves errno as it was.
  errno = EDOM;
  EXPECT_EQ(StrToInt32("5", nullptr, 10), 5);
  EXPECT_EQ(errno, EDOM);
}

TEST(fStringParse, Float) {
  const char* end;
  EXPECT_FLOAT_EQ(ParseFloat(" \t2.5e1z", &end), 25.0f);
  EXPECT_EQ(*end, 'z');
  const char* bad = "abc";
  EXPECT_EQ(ParseFloat(bad, &end), 0.0f);
  EXPECT_EQ(end, bad);
}

TEST(fStringHash, Djb2) {
  EXPECT_EQ(fString("abc").Hash(), 193485963u);
  EXPECT_EQ(fString().Hash(), 5381u);
  EXPECT_EQ(fString("\xE9").Hash(), 177550u);
}

TEST(fStringFind, SubstringTable) {
  struct Case {
    const char* text;
    uint32_t start;
    const char* needle;
    int32_t at;
  } cases[] = {
      {"a*.*b*.*", 0, "*.*", 1},   {"a*.*b*.*", 2, "*.*", 5},  {"a*.*b*.*", 6, "*.*", -1},
      {"abc", 0, "abcd", -1},      {"abc", 3, "", 3},          {"abc", 4, "", -1},
      {"aAa", 0, "A", 1},          {"abab", 1, "ab", 2},       {"", 0, "x", -1},
  };
  for (const Case& c : cases) {
    const uint32_t length = uint32_t(std::strlen(c.text));
    EXPECT_EQ(FindSubstring(c.text, c.start, length, c.needle, uint32_t(std::strlen(c.needle))), c.at)
        << c.text << " " << c.start << " " << c.needle;
    EXPECT_EQ(fString(c.text).Find(c.needle, c.start), c.at) << c.text;
  }
  // Bytes past the given length are not looked at, and zero bytes are bytes.
  EXPECT_EQ(FindSubstring("abcdef", 0, 4, "de", 2), -1);
  EXPECT_EQ(FindSubstring("a\0b\0c", 0, 5, "b\0c", 3), 2);
  EXPECT_EQ(uint32_t(FindSubstring("abc", 0, 3, "z", 1)), 0xFFFFFFFFu);
}

}  // namespace
