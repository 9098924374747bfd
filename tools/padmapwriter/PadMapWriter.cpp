#include "tools/padmapwriter/PadMapWriter.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "core/finput/ControlMap.h"

const char* const kPadMapDeviceName = "XB360 Pad";

namespace {
struct Binding {
  const char* action;
  int number;  // XInput pad control + 1
};
constexpr Binding kBindings[] = {
    {"UpButton", 1},        {"DownButton", 2},       {"LeftButton", 3},       {"RightButton", 4},
    {"Start", 5},           {"Select", 6},           {"LeftStickPress", 7},   {"RightStickPress", 8},
    {"LeftShoulder1", 9},   {"RightShoulder1", 10},  {"Cross", 11},           {"Circle", 12},
    {"Square", 13},         {"Triangle", 14},        {"LeftStickX", 15},      {"LeftStickY", 16},
    {"RightStickX", 17},    {"RightStickY", 18},     {"LeftShoulder2", 19},   {"RightShoulder2", 20},
};
}  // namespace

std::string PadMapText() {
  ControlElementTables tables;
  struct Line {
    int kind, element, number;
    std::string key;
  };
  std::vector<Line> lines;
  for (const Binding& b : kBindings) {
    int action = 0, kind = 0, element = 0;
    if (!FindControlAction(b.action, &action) ||
        !tables.ElementOf(kDeviceKindPad, kControlContextDefault, action, &kind, &element))
      continue;
    std::string key = std::string("Default\\") + b.action + "(" +
                      (kind == kElementKindAxis ? GetAxisElementName(element) : GetButtonElementName(element)) + ")";
    lines.push_back({kind, element, b.number, key});
  }
  // The same order the game writes its own maps in: by element kind, then element.
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.kind != b.kind ? a.kind < b.kind : a.element < b.element; });
  std::string text;
  for (const Line& l : lines) text += l.key + ": " + std::to_string(l.number) + "\r\n";
  text += std::string("GUID: ") + kPadMapDeviceName + "\r\n";
  return text;
}

bool WritePadMap(const std::string& path, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string text = PadMapText();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
