// StricmpStringMap: an ordered map from fString to fString whose keys compare
// case-insensitively over their whole texts, so "Skin" and "SKIN" are one key.
// Render styles and the fallback maps fill it; the render layer's named
// material lookup reads it through LowerBound. Both strings are reference
// counted, so a value copied between maps shares its text.
#pragma once
#include <cstdint>

#include "core/runtime/OrderedMap.h"
#include "core/runtime/fString.h"

// ASCII case-insensitive three-way comparison of two zero-terminated texts.
int StricmpCompare(const char* a, const char* b);

// The map's key order: a < b when the texts compare below, ignoring case.
struct KeyLessByString {
  static bool Less(const fString& a, const fString& b) { return StricmpCompare(a.CStr(), b.CStr()) < 0; }
};

class StricmpStringMap : public OrderedMap<fString, fString, KeyLessByString> {
 public:
  // The first node whose key is not below `key`; end() when there is none.
  iterator LowerBound(const char* key);
  using OrderedMap::LowerBound;
  // The node of the key, or end().
  iterator FindByString(const fString& key) { return Find(key); }
  // The value of the key; a missing key is inserted with an empty value. Null
  // only when memory ran out.
  fString* FindOrInsertByString(const fString& key) { return FindOrInsert(key); }
  fString* operator[](const char* key) { return FindOrInsert(fString(key)); }
  // The mapped value when the text is a key (whole text, any case), else null.
  const fString* Lookup(const char* key);

  // Merges this fallback map into a style map: a style value that is a key
  // here becomes this map's value (one step, not followed further), then
  // every key here that the style lacks is added with this map's value.
  // Values are shared strings. False only when memory ran out.
  bool ApplyFallbacks(StricmpStringMap& style);
};
