// fWString and the 8/16-bit conversions: widening maps byte b to unit b,
// narrowing keeps the low byte of each unit. Formatting is done in 8 bits by
// fString's formatter and widened once at the end.
#include "core/runtime/fWString.h"

#include <cstdio>
#include <cstring>

namespace tb = text_block;

const char16_t fWString::s_empty[1] = {0};

uint32_t WideLength(const char16_t* units) {
  uint32_t n = 0;
  while (units[n]) ++n;
  return n;
}

uint32_t WidenCopy(char16_t* destination, const char* source, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) destination[i] = char16_t(static_cast<unsigned char>(source[i]));
  return n;
}

// An exact 16-bit block widened from n bytes; null for none.
static fWStringBlock* WidenBytes(const char* bytes, uint32_t n) {
  if (n == 0) return nullptr;
  fWStringBlock* block = tb::Alloc<char16_t>(n);
  if (!block) return nullptr;
  WidenCopy(block->chars, bytes, n);
  block->chars[n] = 0;
  block->length = n;
  return block;
}

// An exact 8-bit block narrowed from n units; null for none.
static fStringBlock* NarrowUnits(const char16_t* units, uint32_t n) {
  if (n == 0) return nullptr;
  fStringBlock* block = tb::Alloc<char>(n);
  if (!block) return nullptr;
  for (uint32_t i = 0; i < n; ++i) block->chars[i] = char(units[i] & 0xFF);
  block->chars[n] = 0;
  block->length = n;
  return block;
}

fWString::fWString(const fWString& other) : m_block(tb::AddRef(other.m_block)) {}

fWString& fWString::operator=(const fWString& other) {
  fWStringBlock* taken = tb::AddRef(other.m_block);
  tb::Release(m_block);
  m_block = taken;
  return *this;
}

fWString& fWString::operator=(fWString&& other) noexcept {
  if (this != &other) {
    tb::Release(m_block);
    m_block = other.m_block;
    other.m_block = nullptr;
  }
  return *this;
}

void fWString::ConstructFromCString(const char* text) {
  m_block = text ? WidenBytes(text, uint32_t(std::strlen(text))) : nullptr;
}

void fWString::ConstructFromBuffer(const char* bytes, uint32_t n) {
  m_block = (bytes && n) ? WidenBytes(bytes, uint32_t(strnlen(bytes, n))) : nullptr;
}

void fWString::ConstructFromWideBuffer(const char16_t* units, uint32_t n) {
  uint32_t len = 0;
  if (units)
    while (len < n && units[len]) ++len;
  m_block = tb::Join<char16_t>(units, len, nullptr, 0);
}

void fWString::ConstructFromWideCString(const char16_t* units) {
  m_block = units ? tb::Join<char16_t>(units, WideLength(units), nullptr, 0) : nullptr;
}

fWStringBlock* fWString::WidenBlock(const fStringBlock* block) {
  return block ? WidenBytes(block->chars, block->length) : nullptr;
}

void fWString::ConstructFromString(const fString& s) { m_block = WidenBlock(s.Block()); }

fWStringBlock* fWString::ConstructConcat(const char16_t* a, uint32_t na, const char16_t* b, uint32_t nb) {
  return tb::Join<char16_t>(a, na, b, nb);
}

fWString fWString::Concat(const fWString& other) const {
  return Adopt(ConstructConcat(CStr(), Length(), other.CStr(), other.Length()));
}

fWString fWString::ConcatChar(char16_t unit) const {
  return Adopt(ConstructConcat(CStr(), Length(), &unit, 1));
}

void fWString::AssignCString(const char* text) {
  tb::Release(m_block);
  m_block = nullptr;
  ConstructFromCString(text);
}

void fWString::Release() {
  tb::Release(m_block);
  m_block = nullptr;
}

bool fWString::Resize(uint32_t n) { return tb::Resize(m_block, n); }

// A shared block is copied first (reallocating it would move it under its
// other holders), and the capacity never drops below the length.
bool fWString::SetCapacity(uint32_t n) {
  if (n < Length() || !tb::MakeUnique(m_block)) return false;
  return tb::SetCapacity(m_block, n);
}

void fWString::MakeUnique() { tb::MakeUnique(m_block); }

char16_t* fWString::GetWritableUnits(uint32_t i) {
  if (!m_block || !tb::MakeUnique(m_block)) return nullptr;
  return m_block->chars + i;
}

void fWString::Append(const fWString& other) { tb::Append(m_block, other.CStr(), other.Length()); }

void fWString::AppendChar(char16_t unit) { tb::Append(m_block, &unit, 1); }

void fWString::FormatV(const char* format, va_list args) {
  bool ok;
  fStringBlock* narrow = FormatToBlock(format, args, &ok);
  fWStringBlock* wide = WidenBlock(narrow);
  tb::Release(narrow);
  if (!ok || (narrow && !wide)) return;  // out of memory: the old text stays
  tb::Release(m_block);
  m_block = wide;
}

void fWString::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

fWString fWString::FromInt(int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%d", value);
  return fWString(buffer);
}

fWString fWString::FromUnsigned(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%u", value);
  return fWString(buffer);
}

bool operator==(const fWString& a, const fWString& b) {
  return a.Block() == b.Block() ||
         (a.Length() == b.Length() && CompareWide(a.CStr(), b.CStr(), a.Length()) == 0);
}

// fString's side of the conversions lives here, next to the narrowing.
void fString::ConstructFromWide(const fWString& wide) { m_block = NarrowUnits(wide.CStr(), wide.Length()); }

void fString::ConstructFromWideCString(const char16_t* units) {
  m_block = units ? NarrowUnits(units, WideLength(units)) : nullptr;
}

fString fString::FromWide(const fWString& wide) { return Adopt(NarrowUnits(wide.CStr(), wide.Length())); }

namespace {
struct TempRing {
  fString slots[10];
  uint32_t index = 0;
};
TempRing g_tempRing;  // emptied by its exit-time destructor
}  // namespace

const char* TempCString(const fWString& s) {
  g_tempRing.index = (g_tempRing.index + 1) % 10;
  fString& slot = g_tempRing.slots[g_tempRing.index];
  slot.Release();
  if (!s.IsEmpty()) slot.ConstructFromWide(s);
  return slot.CStr();
}

static inline uint32_t FoldUnit(char16_t u) { return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u; }

template <bool kFold>
static int CompareUnits(const char16_t* a, const char16_t* b, uint32_t n) {
  if (n == 0) return 0;
  uint32_t ua, ub;
  for (;;) {
    ua = kFold ? FoldUnit(*a) : *a;
    ub = kFold ? FoldUnit(*b) : *b;
    if (--n == 0 || ua == 0 || ua != ub) break;
    ++a;
    ++b;
  }
  return int(ua) - int(ub);
}

int CompareWide(const char16_t* a, const char16_t* b, uint32_t n) { return CompareUnits<false>(a, b, n); }

int CompareWideNoCase(const char16_t* a, const char16_t* b, uint32_t n) { return CompareUnits<true>(a, b, n); }
