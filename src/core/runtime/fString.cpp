// fString: block management, copy-on-write, formatting and the small text
// functions of the file layer and settings reader. Every change first makes
// the block private (count 1); strings built whole get exact-size blocks.
#include "core/runtime/fString.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/runtime/DynArray.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"

const char fString::s_empty[1] = {0};

namespace tb = text_block;

static inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// strnicmp semantics over ASCII letters.
static int CompareNoCaseN(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    int ca = FoldAscii(static_cast<unsigned char>(a[i]));
    int cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

fString& fString::operator=(fString&& other) noexcept {
  if (this != &other) {
    Release();
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  return *this;
}

void fString::ConstructFromCString(const char* text) {
  m_block = text ? tb::Join<char>(text, uint32_t(std::strlen(text)), nullptr, 0) : nullptr;
}

void fString::ConstructFromBuffer(const char* text, uint32_t n) {
  m_block = (text && n) ? tb::Join<char>(text, uint32_t(strnlen(text, n)), nullptr, 0) : nullptr;
}

void fString::CopyConstruct(const fString& other) { m_block = tb::AddRef(other.m_block); }

void fString::Assign(const fString& other) {
  fStringBlock* taken = tb::AddRef(other.m_block);
  tb::Release(m_block);
  m_block = taken;
}

void fString::AssignCString(const char* text) {
  fString fresh(text);
  tb::Release(m_block);
  m_block = fresh.m_block;
  fresh.m_block = nullptr;
}

void fString::Release() {
  tb::Release(m_block);
  m_block = nullptr;
}

void fString::MakeUnique() { tb::MakeUnique(m_block); }

char* fString::GetWritableChars(uint32_t i) {
  if (!m_block) return nullptr;
  MakeUnique();
  if (tb::IsShared(m_block)) return nullptr;  // no memory for the private copy
  return m_block->chars + i;
}

bool fString::Resize(uint32_t n) { return tb::Resize(m_block, n); }

void fString::AppendBuffer(const char* text, uint32_t n) { tb::Append(m_block, text, n); }

void fString::Append(const fString& other) { AppendBuffer(other.CStr(), other.Length()); }

void fString::AppendCString(const char* text) {
  if (text) AppendBuffer(text, uint32_t(std::strlen(text)));
}

void fString::AppendChar(char c) { AppendBuffer(&c, 1); }

void fString::AppendUnsigned(uint32_t value) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), "%u", value);
  AppendCString(buffer);
}

void fString::AppendInt(int32_t value) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), "%i", value);
  AppendCString(buffer);
}

fString fString::Concat(const fString& other) const {
  return Adopt(tb::Join<char>(CStr(), Length(), other.CStr(), other.Length()));
}

fString fString::ConcatCString(const char* text) const {
  uint32_t n = text ? uint32_t(std::strlen(text)) : 0;
  return Adopt(tb::Join<char>(CStr(), Length(), text, n));
}

fString CStringConcatString(const char* text, const fString& s) {
  uint32_t n = text ? uint32_t(std::strlen(text)) : 0;
  return fString::Adopt(tb::Join<char>(text, n, s.CStr(), s.Length()));
}

void fString::Substring(fString& out, uint32_t start, uint32_t count) const {
  uint32_t len = Length();
  if (start > len) start = len;
  if (count > len - start) count = len - start;
  out = Adopt(tb::Join<char>(CStr() + start, count, nullptr, 0));
}

fString fString::SubstringCopy(uint32_t start, uint32_t count) const {
  fString out;
  Substring(out, start, count);
  return out;
}

fString fString::ToLower() const {
  uint32_t len = Length();
  const char* text = CStr();
  uint32_t i = 0;
  while (i < len && !(text[i] >= 'A' && text[i] <= 'Z')) ++i;
  if (i == len) return *this;
  fStringBlock* block = tb::Alloc<char>(len);
  if (!block) return fString();
  std::memcpy(block->chars, text, i);
  for (; i < len; ++i) block->chars[i] = char(FoldAscii(static_cast<unsigned char>(text[i])));
  block->chars[len] = 0;
  block->length = len;
  return Adopt(block);
}

int fString::Compare(const fString& a, const fString& b) {
  if (a.m_block == b.m_block) return 0;
  return std::strncmp(a.CStr(), b.CStr(), size_t(a.Length()) + 1);
}

int fString::CompareNoCaseCString(const char* text) const {
  return CompareNoCaseN(CStr(), text ? text : "", 0xFFFFFFFFu);
}

int fString::CompareNoCase(const fString& a, const fString& b) {
  if (a.m_block == b.m_block) return 0;
  return CompareNoCaseN(a.CStr(), b.CStr(), a.Length() + 1);
}

uint32_t fString::Hash() const { return HashDjb2(CStr()); }

int32_t FindCharInBuffer(const char* text, uint32_t pos, uint32_t len, char ch) {
  for (uint32_t i = pos; i < len; ++i)
    if (text[i] == ch) return int32_t(i);
  return -1;
}

int32_t FindSubstring(const char* text, uint32_t start, uint32_t length, const char* needle, uint32_t needleLength) {
  if (start > length || needleLength > length - start) return -1;
  for (uint32_t i = start; i <= length - needleLength; ++i)
    if (std::memcmp(text + i, needle, needleLength) == 0) return int32_t(i);
  return -1;
}

int32_t fString::Find(const char* text, uint32_t start) const {
  if (!text) text = "";
  return FindSubstring(CStr(), start, Length(), text, uint32_t(std::strlen(text)));
}

int32_t fString::ReverseFindChar(char c, uint32_t start) const {
  const char* text = CStr();
  uint32_t len = Length();
  for (int32_t i = int32_t(start < len ? start : len); i >= 0; --i)
    if (text[i] == c) return i;
  return -1;
}

int fString::CompareNoCasePart(uint32_t start, uint32_t count, const char* text) const {
  uint32_t len = Length();
  if (start > len) start = len;
  if (!text) text = "";
  uint32_t textLen = uint32_t(std::strlen(text));
  uint32_t span = textLen > len - start ? textLen : len - start;
  return CompareNoCaseN(CStr() + start, text, count < span ? count : span);
}

int fString::CompareNoCasePartString(uint32_t start, uint32_t count, const fString& other) const {
  return CompareNoCasePart(start, count, other.CStr());
}

uint32_t fString::ReplaceChar(char from, char to, uint32_t start, uint32_t end) {
  uint32_t len = Length();
  if (start > len) start = len;
  if (end > len) end = len;
  if (start >= end) return 0;
  char* text = GetWritableChars(0);
  if (!text) return 0;
  uint32_t replaced = 0;
  for (uint32_t i = start; i < end; ++i)
    if (text[i] == from) {
      text[i] = to;
      ++replaced;
    }
  return replaced;
}

// Formats into the 1024-byte stack buffer first; a text of 1024 characters or
// more goes to a temporary block of 2048, doubled until it fits, which then
// shrinks to its length. `ok` is false only when memory ran out.
fStringBlock* FormatToBlock(const char* format, va_list args, bool* ok) {
  *ok = true;
  char buffer[1024];
  va_list copy;
  va_copy(copy, args);
  int written = std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  if (written < 0) return nullptr;  // the formatter rejected the format
  if (written < int(sizeof(buffer))) return tb::Join<char>(buffer, uint32_t(strnlen(buffer, written)), nullptr, 0);

  uint32_t capacity = 2048;
  fStringBlock* temp = tb::Alloc<char>(capacity);
  for (;;) {
    if (!temp) {
      *ok = false;
      return nullptr;
    }
    va_copy(copy, args);
    written = std::vsnprintf(temp->chars, capacity + 1, format, copy);
    va_end(copy);
    if (written >= 0 && uint32_t(written) <= capacity) break;
    capacity *= 2;
    auto* grown = static_cast<fStringBlock*>(MemRealloc(temp, 16, tb::BlockBytes<char>(capacity), 0));
    if (!grown) MemFree(temp);
    temp = grown;
    if (temp) temp->capacity = capacity;
  }
  uint32_t len = uint32_t(strnlen(temp->chars, written));
  fStringBlock* result = tb::Join<char>(temp->chars, len, nullptr, 0);
  MemFree(temp);
  if (len && !result) *ok = false;
  return result;
}

void fString::FormatV(const char* format, va_list args) {
  bool ok;
  fStringBlock* block = FormatToBlock(format, args, &ok);
  if (!ok) return;  // out of memory: the old text stays
  tb::Release(m_block);
  m_block = block;
}

void fString::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

static const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

// Decimal digits up to `limit`; stops before the digit that would pass it.
static uint32_t ParseDigits(const char*& p, uint32_t limit) {
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    uint32_t digit = uint32_t(*p - '0');
    if (value > (limit - digit) / 10) break;
    value = value * 10 + digit;
    ++p;
  }
  return value;
}

int32_t ParseInt(const char* text, const char** end) {
  const char* p = SkipBlanks(text);
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  uint32_t value = ParseDigits(p, negative ? 2147483648u : 2147483647u);
  if (end) *end = p;
  return negative ? int32_t(0u - value) : int32_t(value);
}

uint32_t ParseUnsigned(const char* text, const char** end) {
  const char* p = SkipBlanks(text);
  uint32_t value = ParseDigits(p, 4294967295u);
  if (end) *end = p;
  return value;
}

// The text as strtoull reads it, split into the magnitude of its digits and
// the sign before them; a magnitude past 64 bits comes back as UINT64_MAX.
// errno is left as it was.
static uint64_t ReadMagnitude(const char* text, char** end, int base, bool* negative) {
  char* stop = nullptr;
  const int saved = errno;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &stop, base);
  const bool overflow = errno == ERANGE;
  errno = saved;
  if (end) *end = stop;
  *negative = false;
  if (stop == text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  *negative = *text == '-';
  if (overflow) return UINT64_MAX;
  return *negative ? 0ull - n : n;
}

int32_t StrToInt32(const char* text, char** end, int base) {
  bool negative = false;
  const uint64_t magnitude = ReadMagnitude(text, end, base, &negative);
  if (magnitude > (negative ? 2147483648u : 2147483647u)) {
    errno = ERANGE;
    return negative ? INT32_MIN : INT32_MAX;
  }
  return negative ? int32_t(0u - uint32_t(magnitude)) : int32_t(magnitude);
}

uint32_t StrToUInt32(const char* text, char** end, int base) {
  bool negative = false;
  const uint64_t magnitude = ReadMagnitude(text, end, base, &negative);
  if (magnitude > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  return negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude);
}

float ParseFloat(const char* text, const char** end) {
  const char* p = SkipBlanks(text);
  char* stop = nullptr;
  double value = std::strtod(p, &stop);
  if (end) *end = stop == p ? text : stop;
  return float(value);
}
