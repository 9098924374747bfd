// A line is split into words first; each event kind then takes a fixed word
// count, so a stray word is as much an error as a missing one.
#include "Code/Game/TestInputScript.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Name {
  const char* name;
  uint32_t value;
};

// DirectInput scan codes.
constexpr Name kKeys[] = {
    {"Escape", 0x01},     {"1", 0x02},          {"2", 0x03},         {"3", 0x04},          {"4", 0x05},
    {"5", 0x06},          {"6", 0x07},          {"7", 0x08},         {"8", 0x09},          {"9", 0x0A},
    {"0", 0x0B},          {"Minus", 0x0C},      {"Equals", 0x0D},    {"Backspace", 0x0E},  {"Tab", 0x0F},
    {"Q", 0x10},          {"W", 0x11},          {"E", 0x12},         {"R", 0x13},          {"T", 0x14},
    {"Y", 0x15},          {"U", 0x16},          {"I", 0x17},         {"O", 0x18},          {"P", 0x19},
    {"Enter", 0x1C},      {"LeftCtrl", 0x1D},   {"A", 0x1E},         {"S", 0x1F},          {"D", 0x20},
    {"F", 0x21},          {"G", 0x22},          {"H", 0x23},         {"J", 0x24},          {"K", 0x25},
    {"L", 0x26},          {"LeftShift", 0x2A},  {"Z", 0x2C},         {"X", 0x2D},          {"C", 0x2E},
    {"V", 0x2F},          {"B", 0x30},          {"N", 0x31},         {"M", 0x32},          {"RightShift", 0x36},
    {"LeftAlt", 0x38},    {"Space", 0x39},      {"F1", 0x3B},        {"F2", 0x3C},         {"F3", 0x3D},
    {"F4", 0x3E},         {"F5", 0x3F},         {"F6", 0x40},        {"F7", 0x41},         {"F8", 0x42},
    {"F9", 0x43},         {"F10", 0x44},        {"F11", 0x57},       {"F12", 0x58},        {"NumpadEnter", 0x9C},
    {"RightCtrl", 0x9D},  {"RightAlt", 0xB8},   {"Home", 0xC7},      {"Up", 0xC8},         {"PageUp", 0xC9},
    {"Left", 0xCB},       {"Right", 0xCD},      {"End", 0xCF},       {"Down", 0xD0},       {"PageDown", 0xD1},
    {"Insert", 0xD2},     {"Delete", 0xD3},
};

// XInput's button bits.
constexpr Name kPadButtons[] = {
    {"Up", 0x0001},    {"Down", 0x0002}, {"Left", 0x0004}, {"Right", 0x0008}, {"Start", 0x0010},
    {"Back", 0x0020},  {"LS", 0x0040},   {"RS", 0x0080},   {"LB", 0x0100},    {"RB", 0x0200},
    {"A", 0x1000},     {"B", 0x2000},    {"X", 0x4000},    {"Y", 0x8000},
};

constexpr Name kPadAxes[] = {{"LeftX", 0}, {"LeftY", 1}, {"RightX", 2}, {"RightY", 3}, {"LT", 4}, {"RT", 5}};

template <size_t N>
bool Find(const Name (&table)[N], const std::string& word, uint32_t* value) {
  for (const Name& n : table) {
    if (strcasecmp(n.name, word.c_str()) == 0) {
      *value = n.value;
      return true;
    }
  }
  return false;
}

// A whole word as a decimal integer within [low, high].
bool ParseInt(const std::string& word, long low, long high, long* value) {
  if (word.empty() || word.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(word.c_str(), &end, 10);
  if (errno || *end || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseFloat(const std::string& word, float* value) {
  if (word.empty() || word.size() > 32) return false;
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(word.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool ParseUpDown(const std::string& word, bool* down) {
  if (word == "down" || word == "up") {
    *down = word == "down";
    return true;
  }
  return false;
}

std::vector<std::string> SplitWords(const char* line, size_t size) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < size) {
    while (i < size && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < size && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.emplace_back(line + start, i - start);
  }
  return words;
}

// Fills *e from the words after the frame number; the text of what is wrong otherwise.
const char* ParseEvent(const std::vector<std::string>& w, TestInputEvent* e) {
  const std::string& kind = w[1];
  long n = 0;
  if (kind == "key") {
    if (w.size() != 4) return "expected: FRAME key NAME down|up";
    e->kind = TestInputKind::Key;
    e->code = TestInputKeyScanCode(w[2].c_str());
    if (!e->code) return "unknown key name";
    if (!ParseUpDown(w[3], &e->down)) return "expected down or up";
    return nullptr;
  }
  if (kind == "mouse") {
    if (w.size() < 3) return "expected: FRAME mouse move|button|wheel ...";
    if (w[2] == "move") {
      long y = 0;
      if (w.size() != 5) return "expected: FRAME mouse move DX DY";
      if (!ParseInt(w[3], -100000, 100000, &n) || !ParseInt(w[4], -100000, 100000, &y))
        return "motion must be whole numbers within -100000..100000";
      e->kind = TestInputKind::MouseMove;
      e->x = int32_t(n);
      e->y = int32_t(y);
      return nullptr;
    }
    if (w[2] == "button") {
      if (w.size() != 5) return "expected: FRAME mouse button 0..3 down|up";
      if (!ParseInt(w[3], 0, 3, &n)) return "mouse button must be 0..3";
      if (!ParseUpDown(w[4], &e->down)) return "expected down or up";
      e->kind = TestInputKind::MouseButton;
      e->code = uint32_t(n);
      return nullptr;
    }
    if (w[2] == "wheel") {
      if (w.size() != 4) return "expected: FRAME mouse wheel DELTA";
      if (!ParseInt(w[3], -100000, 100000, &n)) return "wheel delta must be a whole number within -100000..100000";
      e->kind = TestInputKind::MouseWheel;
      e->x = int32_t(n);
      return nullptr;
    }
    return "expected move, button or wheel after mouse";
  }
  if (kind == "pad") {
    if (w.size() != 6) return "expected: FRAME pad 0..3 button NAME down|up, or FRAME pad 0..3 axis NAME VALUE";
    if (!ParseInt(w[2], 0, kTestPadCount - 1, &n)) return "pad must be 0..3";
    e->pad = uint32_t(n);
    if (w[3] == "button") {
      if (!Find(kPadButtons, w[4], &e->code)) return "unknown pad button";
      if (!ParseUpDown(w[5], &e->down)) return "expected down or up";
      e->kind = TestInputKind::PadButton;
      return nullptr;
    }
    if (w[3] == "axis") {
      if (!Find(kPadAxes, w[4], &e->code)) return "unknown pad axis";
      if (!ParseFloat(w[5], &e->value)) return "axis value must be a number";
      const float low = e->code >= 4 ? 0.0f : -1.0f;
      if (e->value < low || e->value > 1.0f) return e->code >= 4 ? "trigger value must be 0..1" : "stick value must be -1..1";
      e->kind = TestInputKind::PadAxis;
      return nullptr;
    }
    return "expected button or axis after the pad number";
  }
  return "expected key, mouse or pad after the frame number";
}

}  // namespace

uint32_t TestInputKeyScanCode(const char* name) {
  uint32_t code = 0;
  if (!name) return 0;
  if (name[0] == '0' && (name[1] == 'x' || name[1] == 'X') && name[2]) {
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 2, &end, 16);
    return !*end && v >= 1 && v <= 0xFF && end - name <= 4 ? uint32_t(v) : 0;
  }
  const std::string word(name);
  return Find(kKeys, word, &code) ? code : 0;
}

bool ParseTestInputScript(const char* text, size_t size, std::vector<TestInputEvent>* events, std::string* error) {
  events->clear();
  uint32_t line = 0;
  for (size_t at = 0; at < size;) {
    ++line;
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    const bool hasNul = std::memchr(text + at, 0, end - at) != nullptr;
    std::vector<std::string> words = SplitWords(text + at, end - at);
    at = end + 1;
    if (words.empty() || words[0][0] == '#') continue;
    const char* problem = nullptr;
    TestInputEvent e;
    long frame = 0;
    if (hasNul)
      problem = "a NUL character in the line";
    else if (!ParseInt(words[0], 0, kTestInputMaxFrame, &frame))
      problem = "a line must start with a frame number 0..4000000";
    else if (words.size() < 2)
      problem = "expected key, mouse or pad after the frame number";
    else
      problem = ParseEvent(words, &e);
    if (problem) {
      events->clear();
      if (error) *error = "line " + std::to_string(line) + ": " + problem;
      return false;
    }
    e.frame = uint32_t(frame);
    e.line = line;
    events->push_back(e);
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const TestInputEvent& a, const TestInputEvent& b) { return a.frame < b.frame; });
  return true;
}
