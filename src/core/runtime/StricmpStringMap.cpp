// The case-insensitive string map (see the header).
#include "core/runtime/StricmpStringMap.h"

namespace {
inline int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
}  // namespace

int StricmpCompare(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (;; ++a, ++b) {
    const int d = Lower(static_cast<unsigned char>(*a)) - Lower(static_cast<unsigned char>(*b));
    if (d || !*a) return d;
  }
}

StricmpStringMap::iterator StricmpStringMap::LowerBound(const char* key) {
  NodeBase* candidate = Header();
  for (NodeBase* n = Root(); n;) {
    if (StricmpCompare(static_cast<Node*>(n)->key.CStr(), key) < 0) {
      n = n->right;
    } else {
      candidate = n;
      n = n->left;
    }
  }
  return iterator(candidate);
}

const fString* StricmpStringMap::Lookup(const char* key) {
  iterator at = LowerBound(key);
  if (at == end() || StricmpCompare(key, at->key.CStr()) < 0) return nullptr;
  return &at->value;
}

bool StricmpStringMap::ApplyFallbacks(StricmpStringMap& style) {
  for (iterator entry = style.begin(); entry != style.end(); ++entry) {
    iterator fallback = FindByString(entry->value);
    if (fallback != end()) entry->value = fallback->value;
  }
  for (iterator entry = begin(); entry != end(); ++entry) {
    if (style.FindByString(entry->key) != style.end()) continue;
    fString* value = style.FindOrInsertByString(entry->key);
    if (!value) return false;
    *value = entry->value;
  }
  return true;
}
