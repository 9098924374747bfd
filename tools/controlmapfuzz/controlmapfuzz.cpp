// libFuzzer target of the control-map line reader: each input line is split
// at its first colon into key and value and read for both device kinds. A
// line that reads must name a valid element of the "Default" layout, and its
// control must write out as text that reads back as the same control.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/finput/ControlMap.h"

namespace {

void Check(const std::string& key, const std::string& value, int deviceKind, const ControlElementTables& tables) {
  ControlMapEntry entry{};
  if (!ParseMappingLine(key.c_str(), value.c_str(), deviceKind, tables, &entry)) return;
  if (entry.context <= 0 || entry.context >= kControlContextCount) abort();
  if (entry.elementKind != kElementKindButton && entry.elementKind != kElementKindAxis) abort();
  int limit = entry.elementKind == kElementKindAxis ? kAxisElementCount : kButtonElementCount;
  if (entry.elementIndex < 0 || entry.elementIndex >= limit) abort();
  if (tables.ActionOf(deviceKind, entry.context, entry.elementKind, entry.elementIndex) == kControlActionUndefined)
    abort();
  if (entry.control == 0) return;
  fString text = GetControlName(entry.control);
  uint32_t back = 0;
  if (!ParseControlName(deviceKind, text.CStr(), &back) || back != entry.control) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ControlElementTables* tables = new ControlElementTables();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon).c_str();  // the reader's strings end at a zero byte
    std::string value = line.substr(colon + 1).c_str();
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
    Check(key, value, kDeviceKindKeyMouse, *tables);
    Check(key, value, kDeviceKindPad, *tables);
  }
  return 0;
}
