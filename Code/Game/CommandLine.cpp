// Word matching: a match starts at the first character or right after a
// blank; on a differing character the scan moves to the next blank.
#include "Code/Game/CommandLine.h"

#include <cstring>

#include "core/runtime/fString.h"

namespace {

CommandLine* g_commandLine = nullptr;

const char16_t kDefaultMarker[] = u"_default";

fWString Pattern(const fWString& name) {
  fWString p(u"--");
  p.Append(name);
  return p;
}

// Position after the pattern at a word start at or after `from`, or -1.
int32_t FindWord(const char16_t* text, uint32_t length, uint32_t from, const fWString& pattern) {
  uint32_t n = pattern.Length();
  for (uint32_t i = from; i < length;) {
    if (i == 0 || text[i - 1] == u' ') {
      uint32_t k = 0;
      while (k < n && i + k < length && text[i + k] == pattern[k]) ++k;
      if (k == n) return int32_t(i + n);
    }
    while (i < length && text[i] != u' ') ++i;  // on to the next blank
    ++i;
  }
  return -1;
}

}  // namespace

CommandLine::CommandLine(const char* text) : m_text(text) { g_commandLine = this; }

CommandLine::~CommandLine() {
  if (g_commandLine == this) g_commandLine = nullptr;
}

CommandLine* GetCommandLine() { return g_commandLine; }

bool CommandLine::HasSwitch(const fWString& name) const {
  const char16_t* t = m_text.CStr();
  uint32_t length = m_text.Length();
  fWString pattern = Pattern(name);
  for (int32_t at = FindWord(t, length, 0, pattern); at >= 0; at = FindWord(t, length, uint32_t(at), pattern)) {
    if (uint32_t(at) >= length || t[at] == u' ' || t[at] == 0) return true;
  }
  return false;
}

fWString CommandLine::GetValue(const fWString& name, const fWString& defaultValue) const {
  const char16_t* t = m_text.CStr();
  uint32_t length = m_text.Length();
  fWString pattern = Pattern(name);
  fWString result = defaultValue;
  uint32_t from = 0;
  for (int32_t at; (at = FindWord(t, length, from, pattern)) >= 0;) {
    uint32_t i = uint32_t(at);
    if (i < length && t[i] != u' ' && t[i] != u':' && t[i] != 0) {
      from = i;  // "--namex": not this option
      continue;
    }
    if (i < length) ++i;  // the separator
    uint32_t start = i, end;
    if (i < length && t[i] == u'"') {
      start = ++i;
      while (i < length && t[i] != u'"') ++i;
      end = i;
      if (i < length) ++i;
    } else {
      while (i < length && t[i] != u' ') ++i;
      end = i;
    }
    if (end > start) {
      fWString value;
      value.ConstructFromWideBuffer(t + start, end - start);
      result = value;
    }
    from = i;
  }
  if (result.Length() >= 2 && result[0] == u'-' && result[1] == u'-') return defaultValue;
  return result;
}

int32_t CommandLine::GetInt(const fWString& name, int32_t defaultValue) const {
  fWString marker(kDefaultMarker);
  fWString probe = GetValue(name, marker);
  if (probe.Length() == marker.Length() && std::memcmp(probe.CStr(), marker.CStr(), marker.Length() * 2) == 0)
    return defaultValue;
  fString narrow(GetValue(name, fWString()));
  return StrToInt32(narrow.CStr(), nullptr, 10);
}

fString JoinCommandLine(int argc, const char* const* argv) {
  fString out;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) out.AppendChar(' ');
    bool quote = std::strchr(argv[i], ' ') != nullptr;
    if (quote) out.AppendChar('"');
    out.AppendCString(argv[i]);
    if (quote) out.AppendChar('"');
  }
  return out;
}
