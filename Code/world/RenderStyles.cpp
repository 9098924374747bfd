// The fallback maps live for the whole process: they start empty, are filled
// once at start-up and are emptied by their destructors at exit.
#include "Code/world/RenderStyles.h"

namespace RenderStyleFallbacks {

StricmpStringMap& General() {
  static StricmpStringMap map;
  return map;
}
StricmpStringMap& Objects3D() {
  static StricmpStringMap map;
  return map;
}
StricmpStringMap& BloomModels() {
  static StricmpStringMap map;
  return map;
}

}  // namespace RenderStyleFallbacks

void SetRenderStyleFallback(StricmpStringMap& map, const char* material, const char* fallback) {
  if (fString* value = map[material]) *value = fString(fallback ? fallback : "");
}

void SetRenderStyleFallback(const char* material, const char* fallback) {
  SetRenderStyleFallback(RenderStyleFallbacks::General(), material, fallback);
}

bool IsNormalRenderStyle(const char* text) { return !text || !*text || StricmpCompare(text, "normal") == 0; }
