// Text lookup (see the header). Entries are read in place from their
// overlay block, through the record reader: the header, then the characters
// the stored count names, must lie inside the block.
#include "Code/Game/TextLookup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Code/Game/OverlayManager.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResSymbolSourceSet.h"
#include "core/fres/fResType.h"
#include "core/runtime/fReport.h"

namespace {

constexpr uint16_t kWideFlag = 0x8000;

uint16_t ReadHeader(const void* entry) {
  uint16_t header;
  std::memcpy(&header, entry, 2);
  return header;
}

// Bytes an entry says it holds: 2 + n x (1 or 2).
uint32_t EntryBytes(uint16_t header) { return 2u + uint32_t(header & 0x7FFF) * ((header & kWideFlag) ? 2u : 1u); }

// The entry's text when it lies inside the span; else why not (out empty).
const char* Decode(const fResSpan& entry, fWString& out) {
  out = fWString();
  if (!entry.data || !entry.Holds(0, 2)) return "it is shorter than its 2-byte header";
  const uint16_t header = ReadHeader(entry.data);
  if (!entry.Holds(0, EntryBytes(header))) return "its characters reach past its data";
  const uint32_t n = header & 0x7FFF;
  const uint8_t* chars = entry.data + 2;
  if (!out.SetCapacity(n)) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    char16_t unit;
    if (header & kWideFlag) {
      uint16_t u;
      std::memcpy(&u, chars + 2 * i, 2);
      unit = char16_t(u);
    } else {
      unit = char16_t(chars[i]);
    }
    if (unit == 0) break;
    out.AppendChar(unit);
  }
  return nullptr;
}

// No object per resource: the data block is the entry.
class TextType final : public fResType {
 public:
  using fResType::fResType;
  // Its lookups read the entry within the rest of its block.
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.RestOfBlock(); }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    const fResSpan entry = fResRecordReader::Loaded(data).Bytes();
    out = {0, entry.Holds(0, 2) ? EntryBytes(ReadHeader(entry.data)) : 2u};
    return true;
  }
};

fResType* MakeTextType(const fResTypeDescriptor& d) { return new TextType(d.tag, d.name, d.version, d.extension); }

bool g_registered = false;

// A refused entry is reported once, not at every lookup of every frame.
bool FirstReport(const void* entry) {
  static const void* reported[16] = {};
  static uint32_t next = 0;
  for (const void* r : reported)
    if (r == entry) return false;
  reported[next++ % 16] = entry;
  return true;
}

fResSymbolSource* Container() {
  OverlayManager* overlays = OverlayManager::Get();
  return overlays ? overlays->GetContainer() : nullptr;
}

}  // namespace

void RegisterTextType() {
  if (g_registered) return;
  g_registered = fResKitTypeStart(kResTypeText, &MakeTextType) != nullptr;
}

void UnregisterTextType() {
  if (!g_registered) return;
  fResKitTypeStop(kResTypeText);
  g_registered = false;
}

fResHandle TextHandle::ConstructFromString(const fString& name, fResSymbolSource* source, bool qualify) {
  return fResHandle(qualify ? name.ConcatCString(":txt") : name, source);
}

fResHandle TextHandle::ConstructFromCString(const char* name, fResSymbolSource* source, bool qualify) {
  return ConstructFromString(fString(name ? name : ""), source, qualify);
}

bool DecodeTextEntry(const void* entry, uint64_t size, fWString& out) {
  return Decode(fResSpan{static_cast<const uint8_t*>(entry), entry ? size : 0}, out) == nullptr;
}

bool TextNumberArgument::Format(const fWString& placeholder, fWString& result) {
  static const char16_t kPercentS[] = u"%s";
  if (placeholder.Length() != 2 || CompareWideNoCase(placeholder.CStr(), kPercentS, 2) != 0) return false;
  const double whole = std::isnan(m_value) ? 0.0 : std::trunc(std::fabs(double(m_value)));
  char text[64];
  std::snprintf(text, sizeof text, "%s%.0f", m_value < 0.0f ? "-" : "", whole);
  result = fWString(text);
  return true;
}

void SubstituteTextArguments(const fWString& text, TextArgument& argument, fWString& out) {
  const uint32_t length = text.Length();
  const char16_t* s = text.CStr();
  out = fWString();
  if (length < 5) {
    out = text;
    return;
  }
  uint32_t pending = 0, i = 0;
  while (i + 5 <= length) {
    const char16_t c = s[i];
    if (c != u'[') {
      for (; pending; --pending) out.AppendChar(u'[');
      out.AppendChar(c);
      ++i;
      continue;
    }
    if (++pending == 1) {
      ++i;
      continue;
    }
    // Two '[': everything up to the first "]]" is one placeholder.
    pending = 0;
    fWString placeholder;
    uint32_t closing = 0, j = i + 1;
    bool closed = false;
    for (; j < length; ++j) {
      if (s[j] == u']') {
        if (++closing == 2) {
          closed = true;
          break;
        }
        continue;
      }
      for (; closing; --closing) placeholder.AppendChar(u']');
      placeholder.AppendChar(s[j]);
    }
    if (!closed) {
      for (; closing; --closing) placeholder.AppendChar(u']');
      out += fWString("[[");
      out += placeholder;
      return;
    }
    fWString result;
    if (argument.Format(placeholder, result)) {
      out += result;
    } else {
      out += fWString("[[");
      out += placeholder;
      out += fWString("]]");
    }
    i = j + 1;
  }
  if (pending == 1) out.AppendChar(u'[');
  for (; i < length; ++i) out.AppendChar(s[i]);
}

bool ReadTextSymbol(const char* key, fWString& out) {
  fResSymbolSource* container = Container();
  if (!key || !container) return false;
  fResHandle handle = TextHandle::ConstructFromCString(key, container, true);
  if (!handle.IsLoaded()) return false;
  // The header and the count come from the file: neither may reach past the
  // entry's block, and the header is read only once it is known to be there.
  const fResSpan entry = fResRecordReader::Loaded(handle.Data()).Bytes();
  fWString text;
  const char* why = Decode(entry, text);
  if (!why) {
    out = text;
    return true;
  }
  if (FirstReport(handle.Data())) {
    char report[320];
    if (entry.Holds(0, 2))
      std::snprintf(report, sizeof report, "Text %s: its %u characters reach past its data", key,
                    unsigned(ReadHeader(entry.data) & 0x7FFF));
    else
      std::snprintf(report, sizeof report, "Text %s: %s", key, why);
    ReportMessage(kReportError, nullptr, report, "Text", 0, __FILE__, __LINE__, "LookupGuiText");
  }
  return false;
}

void LookupGuiText(fWString& out, const char* key, TextArgument* argument) {
  out = fWString();
  if (!key) return;
  if (key[0] == '`') {
    out = fWString(key + 1);
  } else {
    if (!ReadTextSymbol(key, out)) out.Printf("<missing text: %s>", key);
  }
  if (argument) {
    fWString filled;
    SubstituteTextArguments(out, *argument, filled);
    out = filled;
  }
}

void GetTextSymbol(const char* name, fResHandle& handle) {
  handle.Assign(TextHandle::ConstructFromCString(name, Container(), true));
}

uint32_t HashTextKey(const char* s) {
  uint32_t h = 5381;
  for (; s && *s; ++s) {
    int32_t c = int8_t(*s);
    if (c >= 'A' && c <= 'Z') c += 32;
    h = h * 33 + uint32_t(c);
  }
  return h;
}
