// fWString: the kit's reference-counted 16-bit text value (char16_t units),
// with the same block rules as fString: copies share, a shared block is never
// written, null is the empty string. Conversions widen each byte to the unit
// of the same value and narrow by keeping the low byte; no code page.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "core/runtime/fString.h"

using fWStringBlock = fTextBlock<char16_t>;
static_assert(offsetof(fWStringBlock, chars) == 12, "fWString block header is 12 bytes");

class fWString {
public:
  fWString() : m_block(nullptr) {}
  fWString(const char* text) : m_block(nullptr) { ConstructFromCString(text); }
  fWString(const char16_t* units) : m_block(nullptr) { ConstructFromWideCString(units); }
  explicit fWString(const fString& s) : m_block(nullptr) { ConstructFromString(s); }
  fWString(const fWString& other);
  fWString(fWString&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
  ~fWString() { Release(); }
  fWString& operator=(const fWString& other);
  fWString& operator=(fWString&& other) noexcept;
  fWString& operator=(const char* text) { AssignCString(text); return *this; }

  void ConstructFromCString(const char* text);
  void ConstructFromBuffer(const char* bytes, uint32_t n);
  void ConstructFromWideBuffer(const char16_t* units, uint32_t n);
  void ConstructFromWideCString(const char16_t* units);
  void ConstructFromString(const fString& s);
  // A new exact block holding the widened characters of an 8-bit block; null
  // for length 0.
  static fWStringBlock* WidenBlock(const fStringBlock* block);
  static fWStringBlock* ConstructConcat(const char16_t* a, uint32_t na, const char16_t* b, uint32_t nb);
  void AssignCString(const char* text);
  void Release();

  const char16_t* CStr() const { return m_block ? m_block->chars : s_empty; }
  uint32_t Length() const { return m_block ? m_block->length : 0; }
  bool IsEmpty() const { return Length() == 0; }
  char16_t operator[](uint32_t i) const { return CStr()[i]; }
  const fWStringBlock* Block() const { return m_block; }
  static fWString Adopt(fWStringBlock* block) { fWString s; s.m_block = block; return s; }

  fWString Concat(const fWString& other) const;
  fWString ConcatChar(char16_t unit) const;
  fWString ConcatTemp(const fWString& other) const { return Concat(other); }
  fWString ConcatCharTemp(char16_t unit) const { return ConcatChar(unit); }

  // False (and nothing changed) when the heap cannot supply the room.
  bool Resize(uint32_t n);
  bool SetCapacity(uint32_t n);
  void MakeUnique();
  char16_t* GetWritableUnits(uint32_t i);
  void Append(const fWString& other);
  fWString& AppendOut(const fWString& other) { Append(other); return *this; }
  void AppendChar(char16_t unit);
  fWString& operator+=(const fWString& other) { Append(other); return *this; }
  fWString& operator+=(char16_t unit) { AppendChar(unit); return *this; }

  // Formats 8-bit text as fString does and stores it widened.
  void FormatV(const char* format, va_list args);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static fWString FromInt(int32_t value);
  static fWString FromUnsigned(uint32_t value);

private:
  static const char16_t s_empty[1];
  fWStringBlock* m_block;
};
static_assert(sizeof(fWString) == sizeof(void*), "fWString is one pointer");

inline fWString operator+(const fWString& a, const fWString& b) { return a.Concat(b); }
bool operator==(const fWString& a, const fWString& b);
inline bool operator!=(const fWString& a, const fWString& b) { return !(a == b); }

// Widens n bytes into n units; returns n.
uint32_t WidenCopy(char16_t* destination, const char* source, uint32_t n);

// Narrows into the next of a process-wide ring of 10 fString slots and returns
// its characters, valid until ten more calls. Main thread only.
const char* TempCString(const fWString& s);

// At most n units; stops at the first difference or at a zero unit in a.
// Returns the difference of the last units read (as unsigned 16-bit values).
int CompareWide(const char16_t* a, const char16_t* b, uint32_t n);
// The same with A-Z folded to a-z on both sides.
int CompareWideNoCase(const char16_t* a, const char16_t* b, uint32_t n);

// Length of a zero-terminated 16-bit text.
uint32_t WideLength(const char16_t* units);
