// The game's texts: one Text resource per key in the overlay container (and
// its language overlays), looked up by key, with a literal-text escape, a
// visible fallback for a missing key and "[[...]]" placeholders filled from
// an argument.
//
// A Text entry (little-endian): a 16-bit header, bits 0-14 the character
// count n, bit 15 set when the characters are UTF-16 units; then n bytes or
// n units. A 0 character ends the text early.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/runtime/fString.h"
#include "core/runtime/fWString.h"

class fResSymbolSource;

// Starts the Text type once (a second call does nothing) and stops it.
void RegisterTextType();
void UnregisterTextType();

struct TextHandle {
  // A Text handle of name, qualified as name + ":txt" when asked.
  static fResHandle ConstructFromCString(const char* name, fResSymbolSource* source, bool qualify);
  static fResHandle ConstructFromString(const fString& name, fResSymbolSource* source, bool qualify);
};

// The text of the entry in the `size` bytes at `entry`: false (out empty)
// when its header, or the characters its count names, reach past them.
bool DecodeTextEntry(const void* entry, uint64_t size, fWString& out);

// A text-format argument: offered every placeholder (the text between "[["
// and "]]"); true when it wrote a replacement into result.
class TextArgument {
 public:
  virtual bool Format(const fWString& placeholder, fWString& result) = 0;
  virtual ~TextArgument() = default;
};

// Fills "[[%s]]" (any case) with the integer part of its value.
class TextNumberArgument : public TextArgument {
 public:
  explicit TextNumberArgument(float value) : m_value(value) {}
  bool Format(const fWString& placeholder, fWString& result) override;
  float Value() const { return m_value; }

 protected:
  float m_value;
};

// The text of key (null: empty; "`word": "word" without a lookup; no such
// Text: "<missing text: key>"), then filled from the argument when given.
// An entry shorter than its header, or whose characters reach past its data,
// is refused with a report and counts as missing.
void LookupGuiText(fWString& out, const char* key, TextArgument* argument);
// The text of key's Text resource into out; false (out untouched) when the
// key names none, or its entry is shorter than its header or its characters
// reach past its data (reported once). Every reader of a Text by key reads
// it here, where the entry is checked against its block.
bool ReadTextSymbol(const char* key, fWString& out);
// Assigns to handle the Text handle of name + ":txt" in the overlay container.
void GetTextSymbol(const char* name, fResHandle& handle);
void SubstituteTextArguments(const fWString& text, TextArgument& argument, fWString& out);
// Case-insensitive (A-Z) djb2 over signed bytes; 5381 for "".
uint32_t HashTextKey(const char* s);
