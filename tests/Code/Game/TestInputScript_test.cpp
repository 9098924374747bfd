// The test-run input script: each event kind read into its record, frames
// ordered with the lines of one frame kept in order, and every bad line
// refused with its line number and nothing kept.
#include "Code/Game/TestInputScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<TestInputEvent> Parse(const std::string& text) {
  std::vector<TestInputEvent> events;
  std::string error;
  EXPECT_TRUE(ParseTestInputScript(text.data(), text.size(), &events, &error)) << error;
  return events;
}

TEST(TestInputScript, ReadsEveryKindOfEvent) {
  const std::vector<TestInputEvent> e = Parse(
      "# comment\n"
      "120 key Right down\r\n"
      "  240\tkey right   up  \n"
      "\n"
      "5 key 0x39 down\n"
      "6 mouse move 5 -3\n"
      "7 mouse button 3 down\n"
      "8 mouse wheel -120\n"
      "300 pad 2 button A down\n"
      "310 pad 0 axis LeftX -1.0\n"
      "311 pad 1 axis RT 0.5");  // no final newline
  ASSERT_EQ(e.size(), 9u);
  // Sorted by frame.
  EXPECT_EQ(e[0].frame, 5u);
  EXPECT_EQ(e[0].kind, TestInputKind::Key);
  EXPECT_EQ(e[0].code, 0x39u);
  EXPECT_EQ(e[0].line, 5u);
  EXPECT_EQ(e[1].kind, TestInputKind::MouseMove);
  EXPECT_EQ(e[1].x, 5);
  EXPECT_EQ(e[1].y, -3);
  EXPECT_EQ(e[2].kind, TestInputKind::MouseButton);
  EXPECT_EQ(e[2].code, 3u);
  EXPECT_TRUE(e[2].down);
  EXPECT_EQ(e[3].kind, TestInputKind::MouseWheel);
  EXPECT_EQ(e[3].x, -120);
  EXPECT_EQ(e[4].frame, 120u);
  EXPECT_EQ(e[4].code, 0xCDu);  // Right's scan code
  EXPECT_TRUE(e[4].down);
  EXPECT_EQ(e[4].line, 2u);
  EXPECT_EQ(e[5].frame, 240u);
  EXPECT_EQ(e[5].code, 0xCDu);  // names ignore case
  EXPECT_FALSE(e[5].down);
  EXPECT_EQ(e[6].kind, TestInputKind::PadButton);
  EXPECT_EQ(e[6].pad, 2u);
  EXPECT_EQ(e[6].code, 0x1000u);
  EXPECT_EQ(e[7].kind, TestInputKind::PadAxis);
  EXPECT_EQ(e[7].code, 0u);
  EXPECT_FLOAT_EQ(e[7].value, -1.0f);
  EXPECT_EQ(e[8].code, 5u);
  EXPECT_FLOAT_EQ(e[8].value, 0.5f);
}

TEST(TestInputScript, EventsOfOneFrameKeepTheirLineOrder) {
  const std::vector<TestInputEvent> e = Parse("9 key A down\n3 key B down\n9 key A up\n3 key C down\n");
  ASSERT_EQ(e.size(), 4u);
  const std::vector<uint32_t> lines = {e[0].line, e[1].line, e[2].line, e[3].line};
  EXPECT_EQ(lines, (std::vector<uint32_t>{2, 4, 1, 3}));
}

TEST(TestInputScript, EmptyScriptsHoldNoEvents) {
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(Parse("# only a comment\n\n   \n").empty());
}

TEST(TestInputScript, BadLinesAreRefusedWithTheirNumber) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"1 key A down\n2 key NoSuchKey down\n", "line 2: unknown key name"},
      {"-1 key A down\n", "line 1: a line must start with a frame number 0..4000000"},
      {"4000001 key A down\n", "line 1: a line must start with a frame number 0..4000000"},
      {"12x key A down\n", "line 1: a line must start with a frame number 0..4000000"},
      {"5\n", "line 1: expected key, mouse or pad after the frame number"},
      {"5 jump\n", "line 1: expected key, mouse or pad after the frame number"},
      {"5 key A\n", "line 1: expected: FRAME key NAME down|up"},
      {"5 key A down now\n", "line 1: expected: FRAME key NAME down|up"},
      {"5 key A pressed\n", "line 1: expected down or up"},
      {"5 key 0x100 down\n", "line 1: unknown key name"},
      {"5 key 0x0 down\n", "line 1: unknown key name"},
      {"5 mouse move 1\n", "line 1: expected: FRAME mouse move DX DY"},
      {"5 mouse move 1 2.5\n", "line 1: motion must be whole numbers within -100000..100000"},
      {"5 mouse button 4 down\n", "line 1: mouse button must be 0..3"},
      {"5 mouse wheel\n", "line 1: expected: FRAME mouse wheel DELTA"},
      {"5 mouse click\n", "line 1: expected move, button or wheel after mouse"},
      {"5 pad 4 button A down\n", "line 1: pad must be 0..3"},
      {"5 pad 0 button Z down\n", "line 1: unknown pad button"},
      {"5 pad 0 axis LeftZ 0\n", "line 1: unknown pad axis"},
      {"5 pad 0 axis LeftX 1.5\n", "line 1: stick value must be -1..1"},
      {"5 pad 0 axis LT -0.1\n", "line 1: trigger value must be 0..1"},
      {"5 pad 0 axis LeftX nan\n", "line 1: axis value must be a number"},
      {"5 pad 0 axis LeftX 1e99\n", "line 1: axis value must be a number"},
      {"5 pad 0 trigger LT 1\n", "line 1: expected button or axis after the pad number"},
      {std::string("5 key A\0 down\n", 14), "line 1: a NUL character in the line"},
  };
  for (const auto& c : cases) {
    std::vector<TestInputEvent> events(1);
    std::string error;
    EXPECT_FALSE(ParseTestInputScript(c.text.data(), c.text.size(), &events, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_TRUE(events.empty()) << c.text;
  }
}

TEST(TestInputScript, KeyNamesAndScanCodes) {
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {{"Escape", 0x01}, {"enter", 0x1C}, {"Space", 0x39}, {"Left", 0xCB}, {"Up", 0xC8},
               {"Down", 0xD0},   {"F12", 0x58},   {"0xcd", 0xCD},  {"Z", 0x2C},    {"RightCtrl", 0x9D},
               {"", 0},          {"0x", 0},       {"0x1FF", 0},    {"Rightt", 0}};
  for (const auto& c : cases) EXPECT_EQ(TestInputKeyScanCode(c.name), c.code) << c.name;
}

}  // namespace
