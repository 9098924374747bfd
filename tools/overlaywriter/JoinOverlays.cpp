// Joining one-part overlays (see OverlayWriter.h).
#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

bool JoinOverlays(const std::vector<Overlay> &inputs, Overlay &out,
                  std::string *error) {
  out = Overlay{};
  Part p;
  p.name = "main";
  p.isStatic = true;
  for (const Overlay &o : inputs) {
    if (o.parts.empty())
      continue;
    const Part &q = o.parts[0];
    // Blocks are numbered plain first, so a shared group would move the
    // later inputs' plain blocks.
    if (o.parts.size() != 1 || !q.isStatic || !q.sharedGroups.empty() ||
        !o.externs.empty() || !o.fixups.empty()) {
      if (error)
        *error = "only one static part without shared blocks, external "
                 "references or fix-ups can be joined";
      return false;
    }
    const uint32_t symbolBase = uint32_t(out.symbols.size());
    uint32_t blockBase = 0;
    for (const Group &g : p.plainGroups)
      blockBase += uint32_t(g.blocks.size());
    // A type appears once however many inputs use it.
    std::vector<uint32_t> typeIndex;
    for (const Type &t : o.types) {
      uint32_t i = 0;
      while (i < out.types.size() && out.types[i].text != t.text)
        ++i;
      if (i == out.types.size())
        out.types.push_back(t);
      else if (out.types[i].version != t.version) {
        if (error)
          *error = "the type " + t.text + " in two versions";
        return false;
      }
      typeIndex.push_back(i);
    }
    for (Symbol s : o.symbols) {
      s.type = typeIndex.at(s.type);
      out.symbols.push_back(s);
    }
    p.plainGroups.insert(p.plainGroups.end(), q.plainGroups.begin(),
                         q.plainGroups.end());
    // Member ranges (a model set's models) follow the earlier inputs' ones.
    const uint16_t rangeBase = uint16_t(p.symbolBlock.rangeFirsts.size());
    if (q.hasSymbolBlock) {
      const uint32_t memberBase = uint32_t(p.symbolBlock.members.size());
      const uint32_t definitionBase = uint32_t(p.definitions.size());
      p.hasSymbolBlock = true;
      for (uint32_t first : q.symbolBlock.rangeFirsts)
        p.symbolBlock.rangeFirsts.push_back(first + memberBase);
      for (const auto &[symbol, definition] : q.symbolBlock.members)
        p.symbolBlock.members.push_back(
            {symbol + symbolBase, definition + definitionBase});
    }
    for (Definition d : q.definitions) {
      d.symbol += symbolBase;
      if (d.block != 0xFFFFFFFFu)
        d.block += blockBase;
      p.definitions.push_back(d);
    }
    for (Link l : q.links)
      p.links.push_back({l.block + blockBase, l.offset, l.symbol + symbolBase});
    for (Relocation r : q.relocations)
      p.relocations.push_back({r.block + blockBase, r.offset,
                               r.sourceBlock + blockBase, r.sourceOffset});
    for (TypeGroup g : q.typeGroups) {
      g.symbol += symbolBase;
      if (g.range)
        g.range = uint16_t(g.range + rangeBase);
      p.typeGroups.push_back(g);
    }
  }
  out.parts = {p};
  return true;
}

} // namespace overlaywriter
