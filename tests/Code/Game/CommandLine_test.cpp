#include "Code/Game/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Narrow(const fWString& w) { return fString(w).CStr(); }

TEST(CommandLineTest, SwitchesAndValues) {
  CommandLine line("-x --fast --level:3 --name \"two words\" --n");
  EXPECT_EQ(GetCommandLine(), &line);
  EXPECT_TRUE(line.HasSwitch(fWString("fast")));
  EXPECT_FALSE(line.HasSwitch(fWString("fas")));
  EXPECT_FALSE(line.HasSwitch(fWString("x")));
  EXPECT_EQ(Narrow(line.GetValue(fWString("level"), fWString("none"))), "3");
  EXPECT_EQ(Narrow(line.GetValue(fWString("name"), fWString("none"))), "two words");
  EXPECT_EQ(Narrow(line.GetValue(fWString("missing"), fWString("none"))), "none");
  EXPECT_EQ(line.GetInt(fWString("level"), 7), 3);
  EXPECT_EQ(line.GetInt(fWString("n"), 7), 7);  // no value at the very end
  EXPECT_EQ(line.GetInt(fWString("missing"), -1), -1);
}

TEST(CommandLineTest, ValueEdgeCases) {
  CommandLine line("--n:abc --a --b x --level:1 --level:2 --fastest");
  EXPECT_EQ(line.GetInt(fWString("n"), 5), 0);                                   // no digits
  EXPECT_EQ(Narrow(line.GetValue(fWString("a"), fWString("d"))), "d");           // another option is no value
  EXPECT_EQ(Narrow(line.GetValue(fWString("b"), fWString("d"))), "x");
  EXPECT_EQ(line.GetInt(fWString("level"), 0), 2);                               // the last one wins
  EXPECT_FALSE(line.HasSwitch(fWString("fast")));
}

// Read as by a 32-bit strtol: past either end the value is that end.
TEST(CommandLineTest, IntegersPastThirtyTwoBitsSaturate) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"2147483647", 2147483647},   {"2147483648", 2147483647},   {"3000000000", 2147483647},
      {"4294967296", 2147483647},   {"4294967297", 2147483647},   {"99999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},   {"-2147483649", INT32_MIN},   {"-3000000000", INT32_MIN},
      {"-4294967297", INT32_MIN},   {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    CommandLine line((std::string("--n:") + c.value).c_str());
    EXPECT_EQ(line.GetInt(fWString("n"), 5), c.expected) << c.value;
  }
}

TEST(CommandLineTest, AnUnclosedQuoteRunsToTheEnd) {
  CommandLine line("--first:1 --title \"open ended --level:4");
  EXPECT_EQ(Narrow(line.GetValue(fWString("title"), fWString("d"))), "open ended --level:4");
  EXPECT_EQ(line.GetInt(fWString("first"), 0), 1);
}

TEST(CommandLineTest, LetterCaseMustMatchExactly) {
  CommandLine line("--Fast --Level:3 --mode:Quick");
  struct {
    const char* name;
    bool present;
  } switches[] = {{"Fast", true}, {"fast", false}, {"FAST", false}};
  for (const auto& s : switches) EXPECT_EQ(line.HasSwitch(fWString(s.name)), s.present) << s.name;
  EXPECT_EQ(line.GetInt(fWString("Level"), 9), 3);
  EXPECT_EQ(line.GetInt(fWString("level"), 9), 9);
  EXPECT_EQ(Narrow(line.GetValue(fWString("MODE"), fWString("d"))), "d");
  EXPECT_EQ(Narrow(line.GetValue(fWString("mode"), fWString("d"))), "Quick");  // the value keeps its case
}

TEST(CommandLineTest, JoinQuotesArgumentsWithBlanks) {
  const char* argv[] = {"prog", "--a", "b c", "--d:1"};
  EXPECT_STREQ(JoinCommandLine(4, argv).CStr(), "--a \"b c\" --d:1");
}

}  // namespace
