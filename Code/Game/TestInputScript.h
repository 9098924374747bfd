// The scripted input of a test run (--TestInput FILE): plain text, one event a
// line, each line starting with the number of the frame that receives it. The
// first frame of the run is frame 0; an event of frame F is fed to the input
// devices as frame F begins, before the frame reads its input, so frame F's
// update sees it. Events of one frame keep the order of their lines, so a down
// and an up of one key or button in the same frame are a tap shorter than a
// frame (which that frame's update still counts as one press). While the game
// starts (its screen blank, about 15 frames) nothing reads the input: events of
// those frames wait in the devices for the first frame that shows the game, as
// a player's keys do.
//
//   # a comment; blank lines are ignored, words are separated by blanks
//   120 key Right down             keyboard: a key name below, or a scan code 0x01..0xFF
//   240 key Right up
//   10  mouse move 5 -3            relative motion in mickeys
//   11  mouse button 0 down        buttons 0..3
//   12  mouse wheel -120
//   300 pad 0 button A down        pads 0..3: A B X Y Start Back LB RB LS RS Up Down Left Right
//   310 pad 0 axis LeftX 1.0       LeftX LeftY RightX RightY in -1..1 (+Y up); LT RT in 0..1
//
// Key names (case ignored): A..Z, 0..9, F1..F12, Escape, Enter, Space, Tab,
// Backspace, Minus, Equals, Up, Down, Left, Right, Home, End, PageUp, PageDown,
// Insert, Delete, LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt,
// RightAlt, NumpadEnter. A pad named in the script is plugged in at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TestInputKind : uint8_t { Key, MouseMove, MouseButton, MouseWheel, PadButton, PadAxis };

// Pad axes in the order LeftX, LeftY, RightX, RightY, LT, RT.
constexpr uint32_t kTestPadAxisCount = 6;
constexpr uint32_t kTestPadCount = 4;
// Frame numbers stop here: about 19 hours at 60 frames a second.
constexpr uint32_t kTestInputMaxFrame = 4000000;

struct TestInputEvent {
  uint32_t frame = 0;
  uint32_t line = 0;  // 1-based line of the script
  TestInputKind kind = TestInputKind::Key;
  uint32_t code = 0;  // scan code, mouse button, pad button bit or axis index
  uint32_t pad = 0;
  bool down = false;
  int32_t x = 0, y = 0;  // mouse motion, wheel in x
  float value = 0.0f;    // pad axis
};

// Parses a whole script into events sorted by frame (stable). On the first bad
// line returns false with *error = "line N: what is wrong" and events cleared.
bool ParseTestInputScript(const char* text, size_t size, std::vector<TestInputEvent>* events, std::string* error);

// The scan code of a key name, 0 when the name is unknown.
uint32_t TestInputKeyScanCode(const char* name);
