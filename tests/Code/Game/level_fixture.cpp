// The level tests' overlay and recording physics world (see level_fixture.h).
#include "tests/Code/Game/level_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/landscapewriter/LandscapeWriter.h"

using namespace overlaywriter;

Overlay JoinOverlays(const std::vector<Overlay>& inputs) {
  Overlay out;
  Part p;
  p.name = "main";
  p.isStatic = true;
  for (const Overlay& o : inputs) {
    const uint32_t symbolBase = uint32_t(out.symbols.size());
    uint32_t blockBase = 0;
    for (const Group& g : p.plainGroups) blockBase += uint32_t(g.blocks.size());
    // A type appears once however many inputs use it.
    std::vector<uint32_t> typeIndex;
    for (const Type& t : o.types) {
      uint32_t i = 0;
      while (i < out.types.size() && out.types[i].text != t.text) ++i;
      if (i == out.types.size()) out.types.push_back(t);
      typeIndex.push_back(i);
    }
    for (Symbol s : o.symbols) {
      s.type = typeIndex.at(s.type);
      out.symbols.push_back(s);
    }
    const Part& q = o.parts.at(0);
    EXPECT_TRUE(q.sharedGroups.empty());  // blocks are numbered plain first
    p.plainGroups.insert(p.plainGroups.end(), q.plainGroups.begin(), q.plainGroups.end());
    // Member ranges (a model set's models) follow the earlier inputs' ones.
    const uint16_t rangeBase = uint16_t(p.symbolBlock.rangeFirsts.size());
    if (q.hasSymbolBlock) {
      const uint32_t memberBase = uint32_t(p.symbolBlock.members.size());
      const uint32_t definitionBase = uint32_t(p.definitions.size());
      p.hasSymbolBlock = true;
      for (uint32_t first : q.symbolBlock.rangeFirsts) p.symbolBlock.rangeFirsts.push_back(first + memberBase);
      for (const auto& [symbol, definition] : q.symbolBlock.members)
        p.symbolBlock.members.push_back({symbol + symbolBase, definition + definitionBase});
    }
    for (Definition d : q.definitions) {
      d.symbol += symbolBase;
      if (d.block != 0xFFFFFFFFu) d.block += blockBase;
      p.definitions.push_back(d);
    }
    for (Link l : q.links) p.links.push_back({l.block + blockBase, l.offset, l.symbol + symbolBase});
    for (Relocation r : q.relocations)
      p.relocations.push_back({r.block + blockBase, r.offset, r.sourceBlock + blockBase, r.sourceOffset});
    for (TypeGroup g : q.typeGroups) {
      g.symbol += symbolBase;
      if (g.range) g.range = uint16_t(g.range + rangeBase);
      p.typeGroups.push_back(g);
    }
  }
  out.parts = {p};
  return out;
}

Overlay BlockOverlay(const std::string& type, uint16_t version, const std::string& name,
                     const std::vector<uint8_t>& data) {
  Overlay o;
  o.types = {{type, version}};
  o.symbols = {{name, 0, 0}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4, {Block{data, 0}}}};
  p.definitions = {{0, 0, 0}};
  o.parts = {p};
  return o;
}

Overlay LandscapeNamed(const std::string& name, bool withMain) {
  landscapewriter::Landscape l;
  l.name = name;
  if (withMain) {
    l.regions = {{"Main", true, {{}}}};
    l.groups = {{"Main", true}};
  }
  return landscapewriter::LandscapeOverlay(landscapewriter::Write(l), name);
}

Overlay BlobShadowTexture() {
  fragmentwriter::Texture t;
  t.name = "BlobShadow";
  t.width = t.height = 4;
  t.pixels = std::vector<uint8_t>(4 * 4 * 4, 0xFF);
  return fragmentwriter::RenderOverlay({t}, {});
}

void WriteOverlay(const Overlay& overlay, const std::string& base) {
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  std::string error;
  ASSERT_TRUE(overlaywriter::Write(overlay, base, &error)) << error;
}
