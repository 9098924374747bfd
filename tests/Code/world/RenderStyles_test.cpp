// Style texts parsed into a style map and merged with a fallback map.
#include "Code/world/RenderStyles.h"

#include <gtest/gtest.h>

#include <string>

#include "Code/Game/GameUtility.h"

namespace {

std::string Dump(StricmpStringMap& m) {
  std::string out;
  for (auto at = m.begin(); at != m.end(); ++at) out += std::string(at->key.CStr()) + "->" + at->value.CStr() + ";";
  return out;
}

}  // namespace

TEST(RenderStyles, StyleTextsParseAsThePairsSay) {
  struct Case {
    const char* text;
    const char* map;
  } cases[] = {
      {"a=b|A=c", "a->c;"},                   // one key whatever its case, the last value
      {"k=v=w", "k->v=w;"},                   // split at the first '='
      {" k = v |x=y", " k -> v ;x->y;"},      // blanks belong to the names
      {"normal", ""},                          // no '=': nothing stored
      {"", ""},
      {"=v|k=", "->v;k->;"},                   // empty key and value kept
      {"a=b||c=d|", "a->b;c->d;"},
  };
  for (const Case& c : cases) {
    StricmpStringMap m;
    ParseKeyValueList(fString(c.text), m);
    EXPECT_EQ(Dump(m), c.map) << c.text;
  }
}

TEST(RenderStyles, FallbacksRedirectStyleValuesAndAddMissingKeys) {
  struct Case {
    const char* fallbacks;
    const char* style;
    const char* merged;
  } cases[] = {
      {"Ice=IceLow", "Wall=Ice", "Ice->IceLow;Wall->IceLow;"},
      {"Ice=IceLow", "Ice=Glass", "Ice->Glass;"},              // an existing key keeps its value
      {"Ice=IceLow", "", "Ice->IceLow;"},
      {"Ice=Low|Low=Lower", "Wall=ICE", "Ice->Low;Low->Lower;Wall->Low;"},  // one step only
      {"", "a=b", "a->b;"},
  };
  for (const Case& c : cases) {
    StricmpStringMap fallbacks, style;
    ParseKeyValueList(fString(c.fallbacks), fallbacks);
    ParseKeyValueList(fString(c.style), style);
    const std::string before = Dump(fallbacks);
    EXPECT_TRUE(fallbacks.ApplyFallbacks(style));
    EXPECT_EQ(Dump(style), c.merged) << c.style;
    EXPECT_EQ(Dump(fallbacks), before);
  }
}

TEST(RenderStyles, FallbackMapsAreSeparateAndTakeCopies) {
  std::string fallback = "RefractiveGlassFallback";
  SetRenderStyleFallback("RefractiveGlass", fallback.c_str());
  SetRenderStyleFallback(RenderStyleFallbacks::Objects3D(), "Ice", "IceLow");
  fallback = "changed";
  EXPECT_EQ(Dump(RenderStyleFallbacks::General()), "RefractiveGlass->RefractiveGlassFallback;");
  EXPECT_EQ(Dump(RenderStyleFallbacks::Objects3D()), "Ice->IceLow;");
  EXPECT_EQ(RenderStyleFallbacks::BloomModels().Count(), 0u);
  RenderStyleFallbacks::General().Clear();
  RenderStyleFallbacks::Objects3D().Clear();
  for (const char* text : {"", "normal", "NORMAL", "Normal"}) EXPECT_TRUE(IsNormalRenderStyle(text)) << text;
  for (const char* text : {"normal=x", "normals", " normal"}) EXPECT_FALSE(IsNormalRenderStyle(text)) << text;
}
