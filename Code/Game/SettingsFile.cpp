#include "Code/Game/SettingsFile.h"

#include <new>

#include "core/files/fFile.h"
#include "core/files/fFileSystem.h"
#include "core/files/fPath.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fRegistry.h"
#include "platform/os/osFile.h"

namespace {

constexpr uint64_t kStreamBufferSize = 0x10000;
bool g_failNextCommit = false;

fFile* OpenStream(const fString& path, uint32_t flags) {
  void* memory = MemAlloc(sizeof(fFile));
  if (!memory) return nullptr;
  return new (memory) fFile(path, flags, nullptr, kStreamBufferSize);
}

void CloseStream(fFile*& file) {
  if (!file) return;
  file->~fFile();
  MemFree(file);
  file = nullptr;
}

bool StartupDirectoryKnown() {
  return AppIdentity::Get() && AppIdentity::IsRegistered() && AppIdentity::GetRegisteredDirectory()[0] != 0;
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

fString Unescape(const char* text, uint32_t length) {
  fString out;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = uint8_t(text[i]);
    if (c != '\\' || i + 1 >= length) {  // a backslash ending the line stays
      out.AppendChar(char(c));
      continue;
    }
    uint8_t next = uint8_t(text[i + 1]);
    int high = i + 3 < length ? HexValue(uint8_t(text[i + 3])) : -1;
    int low = i + 4 < length ? HexValue(uint8_t(text[i + 4])) : -1;
    if (next == '\\') {
      out.AppendChar('\\');
      ++i;
    } else if (next == '0' && text[i + 2] == 'x' && high >= 0 && low >= 0) {
      out.AppendChar(char(high * 16 + low));
      i += 4;
    } else if (next >= 0x60 && next <= 0x7F) {
      out.AppendChar(char(next - 0x60));
      ++i;
    } else {
      out.AppendChar(char(c));
    }
  }
  return out;
}

fString Escape(const fString& value) {
  static const char kDigits[] = "0123456789abcdef";
  fString out;
  for (uint32_t i = 0; i < value.Length(); ++i) {
    uint8_t c = uint8_t(value[i]);
    if (c == '\\') {
      out.AppendCString("\\\\");
    } else if (c < 0x20) {
      out.AppendChar('\\');
      out.AppendChar(char(c + 0x60));
    } else if (c >= 0x80 || (c == ' ' && i == 0)) {
      // A value's leading space would be taken for the blank after the colon.
      out.AppendCString("\\0x");
      out.AppendChar(kDigits[c >> 4]);
      out.AppendChar(kDigits[c & 15]);
    } else {
      out.AppendChar(char(c));
    }
  }
  return out;
}

}  // namespace

fString MakeSettingsPath(const fString& name) {
  fString path(AppIdentity::GetRegisteredDirectory());
  path.AppendChar('\\');
  path.Append(name);
  return path;
}

SettingsTextReader::SettingsTextReader(const fString& name)
    : m_file(StartupDirectoryKnown() ? OpenStream(MakeSettingsPath(name), kFileOpenRead) : nullptr) {}

SettingsTextReader::~SettingsTextReader() { CloseStream(m_file); }

bool SettingsTextReader::IsGood() const { return m_file && FileIsOpen(m_file) && FileIsGood(m_file); }

bool SettingsTextReader::ReadByte(uint8_t* byte) { return IsGood() && FileReadBytes(m_file, byte, 1) == 1; }

SettingsTextWriter::SettingsTextWriter(const fString& name)
    : m_path(MakeSettingsPath(name)), m_temporaryPath(MakeSettingsPath(name).ConcatCString(".new")) {
  // Without a recorded start-up directory the path would name the drive's
  // root: nothing is written there.
  if (StartupDirectoryKnown()) m_file = OpenStream(m_temporaryPath, kFileOpenWrite | kFileOpenTruncate);
}

SettingsTextWriter::~SettingsTextWriter() { Commit(); }

bool SettingsTextWriter::IsGood() const { return m_file && FileIsOpen(m_file) && FileIsGood(m_file); }

bool SettingsTextWriter::WriteBytes(const void* bytes, uint32_t count) {
  return IsGood() && FileWriteBytes(m_file, bytes, count) == int64_t(count);
}

void SettingsTextWriter::FailNextCommit() { g_failNextCommit = true; }

void SettingsTextWriter::Abandon() {
  if (m_file && IsGood()) m_file->m_good = 0;
  Commit();
}

bool SettingsTextWriter::Commit() {
  if (m_committed) return m_result;
  m_committed = true;
  if (!m_file) return false;
  const bool opened = FileIsOpen(m_file);
  // On the disk before the rename, so a crash leaves the old file or the new one.
  bool written = IsGood() && FileFlushWriteBuffer(m_file) && m_file->m_device->Flush(m_file->m_handle);
  if (g_failNextCommit) {
    g_failNextCommit = false;
    written = false;
  }
  written = FileCloseHandle(m_file) && written;
  CloseStream(m_file);
  if (written) {
    m_result = os::MoveFileExW(MakeWidePathFromString(m_temporaryPath).CStr(), MakeWidePathFromString(m_path).CStr(),
                               os::MOVEFILE_REPLACE_EXISTING);
  }
  // Whatever was not put in place is not left behind.
  if (opened && !m_result) FileDelete(m_temporaryPath);
  return m_result;
}

SettingsFile* SettingsFile::Open(const fString& name) {
  SettingsFile* file = new SettingsFile;
  if (!file) return nullptr;
  file->m_name = name;
  SettingsTextReader reader(name);
  if (!FileExists(reader)) return file;
  if (file->m_slots == 0 && !file->Grow(32)) {
    delete file;
    return nullptr;
  }
  fString key, value;
  for (;;) {
    int32_t result = Parse(reader, key, value);
    if (result == kParseEnd) break;
    if (result != kParseEntry) continue;
    if (uint32_t(file->m_count) + 1 >= file->m_slots && !file->Grow(uint32_t(file->m_count) + 33)) break;
    file->m_entries[file->m_count].key = key;
    file->m_entries[file->m_count].value = value;
    ++file->m_count;
  }
  uint32_t pivots = 1;
  if (file->m_count >= 2) file->Sort(0, file->m_count - 1, pivots);
  return file;
}

void* SettingsFile::operator new(size_t size) noexcept { return MemAlloc(size); }

void SettingsFile::operator delete(void* memory) noexcept { MemFree(memory); }

SettingsFile::~SettingsFile() {
  for (uint32_t i = 0; i < m_slots; ++i) m_entries[i].~SettingsEntry();
  MemFree(m_entries);
}

bool SettingsFile::Grow(uint32_t slots) {
  if (slots <= m_slots) return true;
  auto* entries = static_cast<SettingsEntry*>(MemAlloc(sizeof(SettingsEntry) * slots));
  if (!entries) return false;
  for (uint32_t i = 0; i < slots; ++i) new (&entries[i]) SettingsEntry;
  for (uint32_t i = 0; i < m_slots; ++i) {
    entries[i].key = static_cast<fString&&>(m_entries[i].key);
    entries[i].value = static_cast<fString&&>(m_entries[i].value);
    m_entries[i].~SettingsEntry();
  }
  MemFree(m_entries);
  m_entries = entries;
  m_slots = slots;
  return true;
}

void SettingsFile::Sort(int32_t low, int32_t high, uint32_t& pivots) {
  // Quicksort with random pivots; keys equal but for case keep no particular
  // order. The pivots come from a generator of the sort's own: drawn from the
  // game's, they would shift the particles and sound picks of every run after
  // the file gained a line (the game adds its GameUUID on the first run).
  while (low < high) {
    pivots = pivots * 1664525u + 1013904223u;
    int32_t pick = low + int32_t((pivots >> 8) % uint32_t(high - low + 1));
    fString pivot = m_entries[pick].key;
    int32_t i = low, j = high;
    while (i <= j) {
      while (fString::CompareNoCase(m_entries[i].key, pivot) < 0) ++i;
      while (fString::CompareNoCase(m_entries[j].key, pivot) > 0) --j;
      if (i <= j) {
        SettingsEntry swap = static_cast<SettingsEntry&&>(m_entries[i]);
        m_entries[i] = static_cast<SettingsEntry&&>(m_entries[j]);
        m_entries[j] = static_cast<SettingsEntry&&>(swap);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller side so the depth stays logarithmic.
    if (j - low < high - i) {
      Sort(low, j, pivots);
      low = i;
    } else {
      Sort(i, high, pivots);
      high = j;
    }
  }
}

int32_t SettingsFile::Find(const fString& key, bool* found) const {
  int32_t low = 0, high = m_count;
  while (low < high) {
    int32_t mid = (low + high) / 2;
    int c = fString::CompareNoCase(m_entries[mid].key, key);
    if (c == 0) {
      *found = true;
      return mid;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  *found = false;
  return low;
}

bool SettingsFile::Get(const fString& key, fString& value) const {
  bool found = false;
  int32_t i = Find(key, &found);
  if (!found || m_entries[i].value.IsEmpty()) return false;
  value = m_entries[i].value;
  return true;
}

bool SettingsFile::GetInt(const fString& key, int32_t* value) const {
  fString text;
  if (!Get(key, text)) return false;
  *value = ParseInt(text.CStr());
  return true;
}

bool SettingsFile::GetUnsigned(const fString& key, uint32_t* value) const {
  fString text;
  if (!Get(key, text)) return false;
  *value = ParseUnsigned(text.CStr());
  return true;
}

bool SettingsFile::GetFloat(const fString& key, float* value) const {
  fString text;
  if (!Get(key, text)) return false;
  *value = ParseFloat(text.CStr());
  return true;
}

void SettingsFile::Set(const fString& key, const fString& value) {
  bool found = false;
  int32_t i = Find(key, &found);
  if (!found) {
    if (uint32_t(m_count) >= m_slots && !Grow(uint32_t(m_count) + 32)) return;  // no memory: the value is not kept
    for (int32_t j = m_count; j > i; --j) m_entries[j] = static_cast<SettingsEntry&&>(m_entries[j - 1]);
    m_entries[i].key = key;
    m_entries[i].value = fString();
    ++m_count;
  }
  if (m_entries[i].value != value) m_changed = true;
  m_entries[i].value = value;
}

void SettingsFile::SetInt(const fString& key, int32_t value) {
  fString text;
  text.AppendInt(value);
  Set(key, text);
}

void SettingsFile::Save() {
  if (!m_changed) return;
  SettingsTextWriter writer(m_name);
  if (!FileExists(writer)) return;
  for (int32_t i = 0; i < m_count; ++i) {
    // An empty key could never be read back; skipping it keeps the entries
    // after it, which stopping there would lose.
    if (m_entries[i].value.IsEmpty() || m_entries[i].key.IsEmpty()) continue;
    if (Write(writer, m_entries[i].key, m_entries[i].value) != kWriteDone) {
      writer.Abandon();  // the old file stays whole rather than a part of the new one
      return;
    }
  }
  writer.Commit();
}

int32_t SettingsFile::Parse(SettingsTextReader& reader, fString& key, fString& value) {
  uint8_t c = 0;
  // Empty lines are skipped, so CR, LF and CR LF all end a line.
  bool have = reader.ReadByte(&c);
  while (have && (c == '\r' || c == '\n')) have = reader.ReadByte(&c);
  if (!have) return kParseEnd;
  fString line;
  while (have && c != '\r' && c != '\n') {
    line.AppendChar(char(c));
    have = reader.ReadByte(&c);
  }
  int32_t colon = line.Length() > 1 ? FindCharInBuffer(line.CStr(), 1, line.Length(), ':') : -1;
  if (colon < 0) return kParseNotEntry;
  key = line.SubstringCopy(0, uint32_t(colon));
  uint32_t start = uint32_t(colon) + 1;
  while (start < line.Length() && IsBlank(uint8_t(line[start]))) ++start;
  value = Unescape(line.CStr() + start, line.Length() - start);
  return kParseEntry;
}

int32_t SettingsFile::Write(SettingsTextWriter& writer, const fString& key, const fString& value) {
  if (key.IsEmpty()) return kWriteEmptyKey;
  if (!writer.IsGood()) return kWriteError;
  fString line = key;
  line.AppendCString(": ");
  line.Append(Escape(value));
  line.AppendCString("\r\n");
  return writer.WriteBytes(line.CStr(), line.Length()) ? kWriteDone : kWriteError;
}
