#include "Code/Game/TextLookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Game/OverlayManager.h"
#include "overlay_fixture.h"

namespace {

std::string Narrow(const fWString& s) {
  std::string out;
  for (uint32_t i = 0; i < s.Length(); ++i) out += s[i] < 128 ? char(s[i]) : '?';
  return out;
}

std::vector<uint8_t> Entry(uint16_t header, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> e(2 + bytes.size());
  e[0] = uint8_t(header & 0xFF);
  e[1] = uint8_t(header >> 8);
  std::copy(bytes.begin(), bytes.end(), e.begin() + 2);
  return e;
}

// Writes "<base>.ovl" whose static part holds the {name, entry} Text resources.
void WriteTextOverlay(const std::string& base, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& texts) {
  WriteBlockOverlay(base, "VRAX:Text:txt", 1, texts);
}

TEST(TextEntry, DecodesNarrowAndWideEntries) {
  struct Case {
    std::vector<uint8_t> entry;
    std::u16string text;
  };
  const Case cases[] = {
      {Entry(0x8003, {'a', 0, 0x3B, 0x04, 'c', 0}), u"a\u043Bc"},  // three UTF-16 units
      {Entry(0x0003, {'a', 0xE9, 'c'}), u"a\u00E9c"},               // three bytes, widened
      {Entry(0x0004, {'a', 'b', 0, 'd'}), u"ab"},                   // a 0 ends the text
      {Entry(0x8002, {'x', 0, 0, 0}), u"x"},
      {Entry(0x0000, {}), u""},
  };
  for (const Case& c : cases) {
    fWString out;
    EXPECT_TRUE(DecodeTextEntry(c.entry.data(), c.entry.size(), out));
    EXPECT_EQ(std::u16string(out.CStr(), out.Length()), c.text);
    // One byte fewer than the header and count name is refused.
    out = fWString("stale");
    EXPECT_FALSE(DecodeTextEntry(c.entry.data(), c.entry.size() - 1, out));
    EXPECT_TRUE(out.IsEmpty());
  }
  fWString out("stale");
  EXPECT_FALSE(DecodeTextEntry(nullptr, 2, out));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(TextSubstitution, NumberArgumentAndPlaceholderEdges) {
  struct Case {
    const char* text;
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {"Score [[%s]]", 12.7f, "Score 12"},
      {"Score [[%S]]", 12.7f, "Score 12"},
      {"Score [[%d]]", 12.7f, "Score [[%d]]"},
      {"[[%s]] left", -3.2f, "-3 left"},
      {"[[%s]]", -0.5f, "-0"},
      {"a [[%s]] b [[%s]] c", 7.0f, "a 7 b 7 c"},
      {"open [[%s and more", 1.0f, "open [[%s and more"},  // never closed
      {"x [[a]b]] y", 1.0f, "x [[a]b]] y"},              // ']' inside, offered and refused
      {"ab[", 1.0f, "ab["},
      {"ab[cdef", 1.0f, "ab[cdef"},
      {"[[x]]", 1.0f, "[[x]]"},
      {"a[b [[%s]]", 5.0f, "a[b 5"},
      {"[[[%s]] z", 2.0f, "[[[%s]] z"},  // the placeholder is "[%s"
  };
  for (const Case& c : cases) {
    TextNumberArgument argument(c.value);
    fWString out;
    SubstituteTextArguments(fWString(c.text), argument, out);
    EXPECT_EQ(Narrow(out), c.expected) << c.text;
  }
}

// Records the placeholders it is offered.
class RecordingArgument : public TextArgument {
 public:
  bool Format(const fWString& placeholder, fWString& result) override {
    seen.push_back(Narrow(placeholder));
    result = fWString("<>");
    return true;
  }
  std::vector<std::string> seen;
};

TEST(TextSubstitution, OneCharacterPlaceholderNeedsATrailingCharacter) {
  RecordingArgument argument;
  fWString out;
  SubstituteTextArguments(fWString("[[a]b]]!"), argument, out);
  EXPECT_EQ(Narrow(out), "<>!");
  SubstituteTextArguments(fWString("q[[x]]!"), argument, out);
  EXPECT_EQ(Narrow(out), "q<>!");
  SubstituteTextArguments(fWString("q[[x]]"), argument, out);
  EXPECT_EQ(Narrow(out), "q[[x]]");
  EXPECT_EQ(argument.seen, (std::vector<std::string>{"a]b", "x"}));
}

TEST(TextKeyHash, CaseInsensitiveDjb2) {
  EXPECT_EQ(HashTextKey(""), 5381u);
  EXPECT_EQ(HashTextKey(nullptr), 5381u);
  EXPECT_EQ(HashTextKey("a"), 5381u * 33u + 'a');
  EXPECT_EQ(HashTextKey("Menu_Start"), HashTextKey("mENU_sTART"));
  EXPECT_NE(HashTextKey("ab"), HashTextKey("ba"));
  // Bytes above 0x7F count as negative numbers.
  EXPECT_EQ(HashTextKey("\xE9"), 5381u * 33u + uint32_t(int32_t(-23)));
}

class TextLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTextType();
    WriteTextOverlay("_Win32/texts", {{"Hello", Entry(0x0005, {'H', 'e', 'l', 'l', 'o'})},
                                      {"Count", Entry(0x0009, {'G', 'o', 't', ' ', '[', '[', '%', 's', ']', ']'})},
                                      {"Wide", Entry(0x8002, {'O', 0, 'K', 0})},
                                      {"Short", Entry(0x0040, {'a', 'b'})},
                                      {"Stub", {0x05}}});
    overlays = new OverlayManager;
    ASSERT_TRUE(overlays->SetOverlaySlot(3, "texts"));
  }
  void TearDown() override {
    delete overlays;
    UnregisterTextType();
  }
  GameWorkDir work;
  OverlayManager* overlays = nullptr;
};

TEST_F(TextLookup, KeysLiteralsAndMissingTexts) {
  fWString out;
  LookupGuiText(out, "Hello", nullptr);
  EXPECT_EQ(Narrow(out), "Hello");
  LookupGuiText(out, "Wide", nullptr);
  EXPECT_EQ(Narrow(out), "OK");
  LookupGuiText(out, "`Hello", nullptr);
  EXPECT_EQ(Narrow(out), "Hello");
  LookupGuiText(out, "`word", nullptr);
  EXPECT_EQ(Narrow(out), "word");
  LookupGuiText(out, "`", nullptr);
  EXPECT_TRUE(out.IsEmpty());
  LookupGuiText(out, nullptr, nullptr);
  EXPECT_TRUE(out.IsEmpty());
  LookupGuiText(out, "Nowhere", nullptr);
  EXPECT_EQ(Narrow(out), "<missing text: Nowhere>");

  TextNumberArgument twelve(12.7f);
  LookupGuiText(out, "Count", &twelve);  // the entry's nine characters stop before the last ']'
  EXPECT_EQ(Narrow(out), "Got [[%s]");
  LookupGuiText(out, "`[[%s]] left", &twelve);
  EXPECT_EQ(Narrow(out), "12 left");
}

TEST_F(TextLookup, AnEntryReachingPastItsBlockIsRefusedAndReported) {
  GameReportCapture reports;
  fWString out;
  LookupGuiText(out, "Short", nullptr);
  EXPECT_EQ(Narrow(out), "<missing text: Short>");
  LookupGuiText(out, "Short", nullptr);  // reported once, not at every lookup
  EXPECT_EQ(Narrow(out), "<missing text: Short>");
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("Short"), std::string::npos);
}

TEST_F(TextLookup, AnEntryShorterThanItsHeaderIsRefusedWithoutReadingPastIt) {
  GameReportCapture reports;
  fWString out;
  EXPECT_FALSE(ReadTextSymbol("Stub", out));
  LookupGuiText(out, "Stub", nullptr);
  EXPECT_EQ(Narrow(out), "<missing text: Stub>");
  ASSERT_EQ(reports.texts.size(), 1u);
  EXPECT_NE(reports.texts[0].find("Text Stub: it is shorter than its 2-byte header"), std::string::npos)
      << reports.texts[0];
}

TEST_F(TextLookup, KeptSymbolFollowsTheOverlay) {
  fResHandle handle;
  GetTextSymbol("Hello", handle);
  ASSERT_TRUE(handle.IsLoaded());
  fWString out;
  EXPECT_TRUE(DecodeTextEntry(handle.Data(), 7, out));
  EXPECT_EQ(Narrow(out), "Hello");
  ASSERT_TRUE(overlays->UnloadOverlaySlot(3));
  EXPECT_FALSE(handle.IsLoaded());
  LookupGuiText(out, "Hello", nullptr);
  EXPECT_EQ(Narrow(out), "<missing text: Hello>");
}

}  // namespace
