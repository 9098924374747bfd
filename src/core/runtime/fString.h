// fString: the kit's reference-counted 8-bit text value, one pointer wide.
// Copies share one heap block {count, length, capacity, chars, 0}; a block
// whose count is above 1 is never written, a writer takes a private copy
// first (copy-on-write). Null is the empty string; CStr never returns null.
// Case operations touch only A-Z; no encoding is known here.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/runtime/fTextBlock.h"

class fWString;

using fStringBlock = fTextBlock<char>;
static_assert(offsetof(fStringBlock, chars) == 12, "fString block header is 12 bytes");

class fString {
public:
  fString() : m_block(nullptr) {}
  fString(const char* text) : m_block(nullptr) { ConstructFromCString(text); }
  fString(const char* text, uint32_t n) : m_block(nullptr) { ConstructFromBuffer(text, n); }
  fString(const fString& other) : m_block(nullptr) { CopyConstruct(other); }
  fString(fString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
  explicit fString(const fWString& wide) : m_block(nullptr) { ConstructFromWide(wide); }
  ~fString() { Release(); }

  fString& operator=(const fString& other) { Assign(other); return *this; }
  fString& operator=(fString&& other) noexcept;
  fString& operator=(const char* text) { AssignCString(text); return *this; }

  // Construction and assignment.
  void InitEmpty() { m_block = nullptr; }
  void ConstructFromCString(const char* text);
  void ConstructFromBuffer(const char* text, uint32_t n);
  void CopyConstruct(const fString& other);
  void ConstructFromWide(const fWString& wide);
  void ConstructFromWideCString(const char16_t* units);
  static fString FromWide(const fWString& wide);
  void Assign(const fString& other);
  void AssignCString(const char* text);
  void Release();

  // Reading.
  const char* CStr() const { return m_block ? m_block->chars : s_empty; }
  uint32_t Length() const { return m_block ? m_block->length : 0; }
  bool IsEmpty() const { return Length() == 0; }
  char operator[](uint32_t i) const { return CStr()[i]; }
  char* GetWritableChars(uint32_t i);
  void MakeUnique();
  // The block itself, for tests and for owners that compare identity.
  const fStringBlock* Block() const { return m_block; }
  // A string that takes over one reference of a block (null: empty).
  static fString Adopt(fStringBlock* block) { fString s; s.m_block = block; return s; }

  // Length and appending.
  // False (and nothing changed) when the heap cannot supply the room.
  bool Resize(uint32_t n);
  void Append(const fString& other);
  void AppendString(const fString& other) { Append(other); }
  void AppendCString(const char* text);
  void AppendBuffer(const char* text, uint32_t n);
  void AppendChar(char c);
  void PutChar(char c) { AppendChar(c); }
  void AppendUnsigned(uint32_t value);
  void AppendInt(int32_t value);
  fString& operator+=(const fString& other) { Append(other); return *this; }
  fString& operator+=(const char* text) { AppendCString(text); return *this; }
  fString& operator+=(char c) { AppendChar(c); return *this; }

  // New strings from old; results have capacity = length.
  fString Concat(const fString& other) const;
  fString ConcatCString(const char* text) const;
  void Substring(fString& out, uint32_t start, uint32_t count) const;
  fString SubstringCopy(uint32_t start, uint32_t count) const;
  fString ToLower() const;

  // Comparison and search.
  static int Compare(const fString& a, const fString& b);
  static bool Less(const fString& a, const fString& b) { return Compare(a, b) < 0; }
  int CompareNoCaseCString(const char* text) const;
  // 0 for shared storage (two empty strings too); otherwise strnicmp over
  // length(a) + 1 characters, so a's terminator takes part.
  static int CompareNoCase(const fString& a, const fString& b);
  uint32_t Hash() const;
  int32_t ReverseFindChar(char c, uint32_t start) const;
  // Position of the text at or after start, -1 when absent.
  int32_t Find(const char* text, uint32_t start) const;
  int CompareNoCasePart(uint32_t start, uint32_t count, const char* text) const;
  int CompareNoCasePartString(uint32_t start, uint32_t count, const fString& other) const;
  uint32_t ReplaceChar(char from, char to, uint32_t start, uint32_t end);

  // Formatting: the old text is replaced only after the new one is built, so
  // the string's own text may be an argument.
  void FormatV(const char* format, va_list args);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
  static const char s_empty[1];
  fStringBlock* m_block;
};
static_assert(sizeof(fString) == sizeof(void*), "fString is one pointer");

inline bool operator==(const fString& a, const fString& b) { return fString::Compare(a, b) == 0; }
inline bool operator!=(const fString& a, const fString& b) { return fString::Compare(a, b) != 0; }
inline bool operator<(const fString& a, const fString& b) { return fString::Compare(a, b) < 0; }
inline fString operator+(const fString& a, const fString& b) { return a.Concat(b); }
inline fString operator+(const fString& a, const char* b) { return a.ConcatCString(b); }

// The given text followed by the string's.
fString CStringConcatString(const char* text, const fString& s);

// Index of the first ch in text[pos, len), -1 when absent.
int32_t FindCharInBuffer(const char* text, uint32_t pos, uint32_t len, char ch);

// First position at or after start where the needle's bytes occur in
// text[0, length); -1 (0xFFFFFFFF as unsigned) when none, also when fewer than
// needleLength bytes remain after start. An empty needle is found at start.
int32_t FindSubstring(const char* text, uint32_t start, uint32_t length, const char* needle, uint32_t needleLength);

// Number parsing over zero-terminated texts. Leading blanks and tabs are
// skipped; parsing stops before the digit that would overflow. `end`, when
// given, receives the first character not taken.
int32_t ParseInt(const char* text, const char** end = nullptr);
uint32_t ParseUnsigned(const char* text, const char** end = nullptr);
float ParseFloat(const char* text, const char** end = nullptr);

// strtol and strtoul as the game's original C library reads them, with a long
// of 32 bits, for numbers that come from files, command lines and scripts: a
// value past the range gives its nearest end (4294967295 for strtoul) and sets
// errno to ERANGE, and strtoul negates after a minus sign ("-1" is 4294967295).
// Blanks, sign, base and `end` (may be null) are the C library's.
int32_t StrToInt32(const char* text, char** end, int base);
uint32_t StrToUInt32(const char* text, char** end, int base);

// Formats into a fresh exact-size block: the shared worker of fString and
// fWString formatting. Returns null for a result of no characters, and also
// when memory ran out, which sets *ok to false.
fStringBlock* FormatToBlock(const char* format, va_list args, bool* ok);
