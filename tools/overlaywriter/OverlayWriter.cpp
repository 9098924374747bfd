// FRES layout for the writer: the header file is the 80-byte header, the
// 64-byte extension, the string block, the tables block (types, symbols,
// tables A and B, part names, parts, table A4, child names padded to a word,
// auxiliary records, external references, fix-ups), then the static part.
// A part is its tables (block groups, blocks, type groups, entries, links,
// definitions, relocations, symbol block, compressed-stream descriptor) and
// then its data. Swapped fields are written in the chosen byte order; the
// fields a reader never swaps (magic, flag bytes, strings, part names,
// fix-ups, links, descriptor, block data) are written as they are.
#include "tools/overlaywriter/OverlayWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace overlaywriter {
namespace {

class Bytes {
public:
  explicit Bytes(bool bigEndian) : m_big(bigEndian) {}
  void U8(uint8_t v) { m_b.push_back(v); }
  void U16(uint16_t v) {
    if (m_big)
      Raw16(uint16_t((v >> 8) | (v << 8)));
    else
      Raw16(v);
  }
  void U32(uint32_t v) {
    if (m_big)
      Raw32(__builtin_bswap32(v));
    else
      Raw32(v);
  }
  void U64(uint64_t v) {
    if (m_big) {
      U32(uint32_t(v >> 32));
      U32(uint32_t(v));
    } else {
      Raw32(uint32_t(v));
      Raw32(uint32_t(v >> 32));
    }
  }
  void Raw16(uint16_t v) { Append(&v, 2); }
  void Raw32(uint32_t v) { Append(&v, 4); } // the build is little-endian
  void Append(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    m_b.insert(m_b.end(), b, b + n);
  }
  void Append(const std::vector<uint8_t> &v) {
    m_b.insert(m_b.end(), v.begin(), v.end());
  }
  void Pad(size_t multiple, size_t from = 0) {
    while ((m_b.size() - from) % multiple)
      m_b.push_back(0);
  }
  size_t Size() const { return m_b.size(); }
  std::vector<uint8_t> &Data() { return m_b; }

private:
  bool m_big;
  std::vector<uint8_t> m_b;
};

class Strings {
public:
  uint32_t Add(const std::string &s) {
    auto it = m_offsets.find(s);
    if (it != m_offsets.end())
      return it->second;
    uint32_t at = uint32_t(m_block.size());
    m_block.insert(m_block.end(), s.begin(), s.end());
    m_block.push_back(0);
    m_offsets[s] = at;
    return at;
  }
  std::vector<uint8_t> m_block;

private:
  std::map<std::string, uint32_t> m_offsets;
};

std::string Lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return s;
}

bool Fail(std::string *error, const std::string &why) {
  if (error)
    *error = why;
  return false;
}

// A run of bytes of one output file, pointing into the description or into
// the layout's own buffers: big block data is written where it lies, never
// copied into a file image.
struct Span {
  const uint8_t *data;
  size_t size;
};

// What the layout knows of one part once parts are sorted.
struct PartPlan {
  const Part *part;
  uint32_t descIndex;
  uint32_t firstBlock;
  uint32_t firstFixup;
  uint32_t low, high;
  std::vector<uint32_t> bases; // per block of the part
  uint32_t stream;             // 0: header file or unnumbered stream
  bool inHeaderFile;
  uint32_t offset;            // field 36
  std::vector<uint8_t> bytes; // tables (and, compressed, the descriptor)
  std::vector<uint8_t> tail;  // shared blocks and entry data
  std::vector<Span> spans;                  // the part's bytes in file order
  size_t size = 0;
};

// A compressed part's type groups whose symbols are shared blocks keep each
// entry in a segment of their own; they come after the others and have one
// entry count. `first` is the first such group, `count` how many, `each`
// their entries, `common` the most entries of any other group.
struct EntrySegments {
  uint32_t first = 0, count = 0, each = 0, common = 0;
  uint32_t Total() const { return common + count * each; }
};

bool PlanEntrySegments(const Overlay &o, const Part &p, EntrySegments &out,
                       std::string *error) {
  out = {};
  for (uint32_t g = 0; g < p.typeGroups.size(); ++g) {
    const TypeGroup &group = p.typeGroups[g];
    if (group.symbol >= o.symbols.size())
      return Fail(error, "a type group names no symbol");
    const uint32_t entries = uint32_t(group.entries.size());
    if (o.symbols[group.symbol].flags & 0x100) {
      if (out.count == 0) {
        out.first = g;
        out.each = entries;
      } else if (entries != out.each) {
        return Fail(error, "compressed shared groups differ in entry count");
      }
      ++out.count;
    } else if (out.count) {
      return Fail(error, "compressed shared groups must come last");
    } else {
      out.common = std::max(out.common, entries);
    }
  }
  return true;
}

uint32_t BlockCount(const Part &p) {
  uint32_t n = 0;
  for (const Group &g : p.plainGroups)
    n += uint32_t(g.blocks.size());
  for (const Group &g : p.sharedGroups)
    n += uint32_t(g.blocks.size());
  return n;
}

// A part's tables and data; `start` is the part's offset in its file, which
// the compressed-stream descriptor's stored offsets count from.
bool PartBytes(const Overlay &o, PartPlan &plan,
               const std::vector<uint32_t> &symbolIndex, uint32_t start,
               std::string *error) {
  const Part &p = *plan.part;
  Bytes b(o.bigEndian);
  bool compressed = o.compression != 0;
  EntrySegments entrySegments;
  if (compressed && !PlanEntrySegments(o, p, entrySegments, error))
    return false;

  for (const std::vector<Group> *groups : {&p.plainGroups, &p.sharedGroups})
    for (const Group &g : *groups) {
      b.U16(uint16_t(g.alignmentExponent)); // reserved byte above the exponent
      b.U16(uint16_t(g.blocks.size()));
    }
  uint32_t k = 0;
  for (const std::vector<Group> *groups : {&p.plainGroups, &p.sharedGroups})
    for (const Group &g : *groups)
      for (const Block &block : g.blocks) {
        b.U32(uint32_t(block.data.size()));
        b.U32(plan.bases[k++]);
        b.Raw32(0);
        b.U32(groups == &p.sharedGroups ? symbolIndex.at(block.symbol) : 0);
        b.U32(0);
      }
  for (const TypeGroup &g : p.typeGroups) {
    b.U32(symbolIndex.at(g.symbol));
    b.U16(g.range);
    b.U16(uint16_t(g.entries.size()));
    b.U32(0);
    b.U32(0);
  }
  for (const TypeGroup &g : p.typeGroups)
    for (const Entry &e : g.entries) {
      b.U32(e.value);
      b.U32(uint32_t(e.data.size()));
    }
  for (const Link &l : p.links) {
    b.Raw32(l.block);
    b.Raw32(l.offset);
    b.Raw32(symbolIndex.at(l.symbol));
  }
  for (uint32_t i = 0; i < p.linkSlack; ++i)
    b.U8(0);
  for (const Definition &d : p.definitions) {
    b.U32(symbolIndex.at(d.symbol));
    b.U32(d.block);
    b.U32(d.offset);
  }
  for (const Relocation &r : p.relocations) {
    b.U32(r.block);
    b.U32(r.offset);
    b.U32(r.sourceBlock);
    b.U32(r.sourceOffset);
  }
  if (p.hasSymbolBlock) {
    const SymbolBlock &s = p.symbolBlock;
    b.U32(uint32_t(s.rangeFirsts.size()));
    b.U32(uint32_t(s.members.size()));
    b.U64(s.value);
    for (uint32_t first : s.rangeFirsts) {
      b.U32(0);
      b.U32(first);
    }
    for (const auto &[symbol, definition] : s.members) {
      b.U32(symbolIndex.at(symbol));
      b.U32(definition);
    }
    for (uint32_t i = 0; i < p.symbolSlack; ++i)
      b.U8(0);
  }

  std::vector<Span> plain;
  size_t plainSize = 0;
  for (const Group &g : p.plainGroups)
    for (const Block &block : g.blocks)
      if (!block.data.empty()) {
        plain.push_back({block.data.data(), block.data.size()});
        plainSize += block.data.size();
      }
  std::vector<std::vector<uint8_t>> segmentBytes;
  uint32_t sharedCount = 0;
  for (const Group &g : p.sharedGroups)
    sharedCount += uint32_t(g.blocks.size());

  if (compressed) {
    // Descriptor: six header words, then {stored offset, stored length,
    // length} for the plain blocks, each shared block, each entry index of
    // the groups of unshared symbols (their entries back to back), and each
    // entry of each group of a shared symbol. The loader reads segments
    // without a codec, so each holds its bytes as they are.
    const EntrySegments &es = entrySegments;
    uint32_t descriptorSize = 24 + 12 * (1 + sharedCount + es.Total());
    uint32_t dataStart = start + uint32_t(b.Size()) + descriptorSize;
    b.Raw32(0);
    b.Raw32(sharedCount);
    b.Raw32(es.first);
    b.Raw32(es.count ? es.count : 1);
    b.Raw32(es.common);
    b.Raw32(es.count * es.each);
    b.Raw32(dataStart);
    b.Raw32(uint32_t(plainSize));
    b.Raw32(uint32_t(plainSize));
    uint32_t at = dataStart + uint32_t(plainSize);
    auto segment = [&](const std::vector<uint8_t> &data) {
      segmentBytes.push_back(data);
      b.Raw32(at);
      b.Raw32(uint32_t(data.size()));
      b.Raw32(uint32_t(data.size()));
      at += uint32_t(data.size());
    };
    for (const Group &g : p.sharedGroups)
      for (const Block &block : g.blocks)
        segment(block.data);
    for (uint32_t e = 0; e < es.common; ++e) {
      std::vector<uint8_t> joined;
      for (uint32_t g = 0; g < p.typeGroups.size(); ++g)
        if ((!es.count || g < es.first) && p.typeGroups[g].entries.size() > e)
          joined.insert(joined.end(), p.typeGroups[g].entries[e].data.begin(),
                        p.typeGroups[g].entries[e].data.end());
      segment(joined);
    }
    for (uint32_t g = es.first; g < es.first + es.count; ++g)
      for (const Entry &e : p.typeGroups[g].entries)
        segment(e.data);
    plan.tail.clear();
    for (const std::vector<uint8_t> &s : segmentBytes)
      plan.tail.insert(plan.tail.end(), s.begin(), s.end());
  } else {
    Bytes tail(o.bigEndian);
    // Shared blocks: each padded so that at least 64 bytes follow it.
    for (const Group &g : p.sharedGroups) {
      uint32_t m = std::max<uint32_t>(1u << g.alignmentExponent, 16) - 1;
      for (const Block &block : g.blocks) {
        size_t from = tail.Size();
        tail.Append(block.data);
        uint32_t span = (uint32_t(block.data.size()) + m + 64) & ~m;
        while (tail.Size() - from < span)
          tail.U8(0);
      }
    }
    size_t most = 0;
    for (const TypeGroup &g : p.typeGroups)
      most = std::max(most, g.entries.size());
    for (size_t e = 0; e < most; ++e)
      for (const TypeGroup &g : p.typeGroups)
        if (g.entries.size() > e)
          tail.Append(g.entries[e].data);
    plan.tail = std::move(tail.Data());
  }
  // A part that continues a stream must not start at offset 0.
  if (b.Size() == 0 && plan.tail.empty() && plain.empty())
    b.Raw32(0);
  plan.bytes = std::move(b.Data());
  plan.spans = {{plan.bytes.data(), plan.bytes.size()}};
  plan.spans.insert(plan.spans.end(), plain.begin(), plain.end());
  plan.spans.push_back({plan.tail.data(), plan.tail.size()});
  plan.size = 0;
  for (const Span &span : plan.spans)
    plan.size += span.size;
  return true;
}

// Every output file as spans, and the buffers the spans point into (besides
// the description's block data).
struct PlannedFile {
  std::string suffix;
  std::vector<Span> spans;
};
struct Layout {
  std::vector<PartPlan> plans;
  std::vector<uint8_t> header;
  std::vector<uint8_t> debug;
  std::vector<PlannedFile> files;
};

bool Plan(const Overlay &o, Layout &layout, std::string *error);

} // namespace

uint32_t NameHash(const std::string &name) {
  uint32_t h = 5381;
  for (char c : Lower(name))
    h = h * 33 + uint32_t(int32_t(static_cast<signed char>(c)));
  return h;
}

namespace {

bool Plan(const Overlay &o, Layout &layout, std::string *error) {
  const bool big = o.bigEndian;
  // Symbols: grouped by type, each type's symbols sorted by name hash.
  std::vector<uint32_t> order(o.symbols.size());
  for (uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  for (const Symbol &s : o.symbols)
    if (s.type >= o.types.size())
      return Fail(error, "symbol " + s.name + " names no type");
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (o.symbols[a].type != o.symbols[b].type)
      return o.symbols[a].type < o.symbols[b].type;
    return NameHash(o.symbols[a].name) < NameHash(o.symbols[b].name);
  });
  std::vector<uint32_t> symbolIndex(order.size());
  for (uint32_t i = 0; i < order.size(); ++i)
    symbolIndex[order[i]] = i;
  // Every record that names a symbol names one of the table's.
  for (const Part &p : o.parts) {
    std::string bad;
    auto check = [&](const char *record, size_t n, uint32_t symbol) {
      if (symbol >= symbolIndex.size() && bad.empty())
        bad = std::string(record) + " " + std::to_string(n) + " names symbol " +
              std::to_string(symbol) + ", past the " +
              std::to_string(symbolIndex.size()) + " symbols";
    };
    size_t n = 0;
    for (const Group &g : p.sharedGroups)
      for (const Block &block : g.blocks)
        check("shared block", n++, block.symbol);
    for (size_t i = 0; i < p.typeGroups.size(); ++i)
      check("type group", i, p.typeGroups[i].symbol);
    for (size_t i = 0; i < p.links.size(); ++i)
      check("link", i, p.links[i].symbol);
    for (size_t i = 0; i < p.definitions.size(); ++i)
      check("definition", i, p.definitions[i].symbol);
    for (size_t i = 0; i < p.symbolBlock.members.size(); ++i)
      check("member record", i, p.symbolBlock.members[i].first);
    if (!bad.empty())
      return Fail(error, "part " + p.name + ": " + bad);
  }

  // Parts: sorted by name, ignoring case; blocks and addresses in that order.
  std::vector<PartPlan> &plans = layout.plans;
  for (uint32_t i = 0; i < o.parts.size(); ++i)
    plans.push_back(PartPlan{&o.parts[i], i, 0, 0, 0, 0, {}, 0, true, 0, {}});
  std::stable_sort(plans.begin(), plans.end(),
                   [](const PartPlan &a, const PartPlan &b) {
                     return Lower(a.part->name) < Lower(b.part->name);
                   });
  uint32_t staticPart = 0, statics = 0;
  for (uint32_t i = 0; i < plans.size(); ++i)
    if (plans[i].part->isStatic) {
      staticPart = i;
      ++statics;
    }
  if (!plans.empty() && statics != 1)
    return Fail(error, "an overlay with parts needs exactly one static part");
  // What the loader refuses: alignments past what its 32-bit masks and the
  // kit's memory hold, and a part's plain blocks past 2 GiB (all kit memory
  // lies below 2 GiB).
  for (const Part &p : o.parts) {
    uint64_t plain = 0;
    for (const std::vector<Group> *groups : {&p.plainGroups, &p.sharedGroups})
      for (const Group &g : *groups) {
        if (g.alignmentExponent > 16)
          return Fail(error, "part " + p.name +
                                 ": a block group's alignment exponent is above 16 "
                                 "(64 KiB), which the loader refuses");
        for (const Block &b : g.blocks)
          if (groups == &p.plainGroups)
            plain += b.data.size();
      }
    if (plain > 0x7FFFFFFF)
      return Fail(error, "part " + p.name +
                             ": its plain blocks pass 2 GiB, which the loader "
                             "refuses (kit memory lies below 2 GiB)");
  }
  uint32_t unit = o.numbered ? 4 : 1;
  uint32_t blocks = 0, address = 0x1000;
  for (PartPlan &plan : plans) {
    plan.firstBlock = blocks;
    plan.low = address;
    for (const std::vector<Group> *groups :
         {&plan.part->plainGroups, &plan.part->sharedGroups})
      for (const Group &g : *groups)
        for (const Block &block : g.blocks) {
          plan.bases.push_back(address);
          plan.high = address + uint32_t(block.data.size()) / unit;
          address += (uint32_t(block.data.size()) + 15) / unit + 16 / unit;
        }
    if (plan.bases.empty())
      plan.high = plan.low;
    address += 16;
    blocks += BlockCount(*plan.part);
  }
  // Fix-ups in part order; each part's run starts at its first fix-up.
  std::vector<Fixup> fixups;
  for (PartPlan &plan : plans) {
    plan.firstFixup = uint32_t(fixups.size());
    for (const Fixup &f : o.fixups)
      if (f.part == plan.descIndex)
        fixups.push_back(f);
  }

  // Streams: parts other than the static part leave the header file when
  // flagged; numbered streams begin at parts marked as beginning one.
  std::vector<uint32_t> starts; // parts that begin a stream file
  bool firstSeen = false;
  for (uint32_t i = 0; i < plans.size(); ++i) {
    plans[i].inHeaderFile = !o.streams || i == staticPart;
    if (plans[i].inHeaderFile)
      continue;
    bool begins =
        !o.numbered ? !firstSeen : (!firstSeen || plans[i].part->newStream);
    firstSeen = true;
    if (begins)
      starts.push_back(i);
  }
  std::vector<uint32_t> map;
  if (o.numbered && starts.size() >= 2) {
    for (uint32_t i = 1; i < plans.size() && map.size() < starts.size() - 1;
         ++i)
      if (std::find(starts.begin(), starts.end(), i) != starts.end())
        map.push_back(i);
    map.push_back(uint32_t(plans.size()));
  }
  for (uint32_t i = 0; i < plans.size(); ++i) {
    plans[i].stream = 0;
    if (plans[i].inHeaderFile || map.empty())
      continue;
    for (uint32_t m = 0; m < map.size(); ++m)
      if (map[m] > i) {
        plans[i].stream = m + 1;
        break;
      }
  }

  // Strings.
  Strings strings;
  std::vector<uint32_t> typeText, symbolName, childName, auxName, externName;
  for (const Type &t : o.types)
    typeText.push_back(strings.Add(t.text));
  for (uint32_t i : order)
    symbolName.push_back(strings.Add(o.symbols[i].name));
  for (const std::string &c : o.children)
    childName.push_back(strings.Add(c));
  for (const AuxRecord &a : o.aux)
    auxName.push_back(strings.Add(a.name));
  for (const ExternRef &e : o.externs)
    externName.push_back(strings.Add(e.qualifiedName));
  std::vector<uint8_t> partNames;
  std::vector<uint32_t> partNameAt;
  for (const PartPlan &plan : plans) {
    partNameAt.push_back(uint32_t(partNames.size()));
    partNames.insert(partNames.end(), plan.part->name.begin(),
                     plan.part->name.end());
    partNames.push_back(0);
  }

  // The header file's size up to its first part, from the counts alone.
  size_t tablesSize = o.types.size() * 16 + o.symbols.size() * 12 +
                      (o.tableA ? o.symbols.size() * 4 : 0) +
                      (o.tableB ? o.symbols.size() * 4 : 0) + partNames.size() +
                      plans.size() * 68 + o.tableA4.size() * 4 +
                      o.children.size() * 4;
  tablesSize = (tablesSize + 3) & ~size_t(3);
  tablesSize += o.aux.size() * 12 + o.externs.size() * 20 + fixups.size() * 12;
  uint32_t headerEnd = uint32_t(80 + 64 + strings.m_block.size() + tablesSize);

  // Part bytes and offsets, file by file.
  std::map<uint32_t, uint32_t> streamFill; // stream -> bytes so far
  uint32_t headerFill = 0;
  auto place = [&](uint32_t i) -> bool {
    PartPlan &plan = plans[i];
    uint32_t &fill = plan.inHeaderFile ? headerFill : streamFill[plan.stream];
    uint32_t start = plan.inHeaderFile ? headerEnd + fill : fill;
    if (!PartBytes(o, plan, symbolIndex, start, error))
      return false;
    plan.offset = fill;
    fill += uint32_t(plan.size);
    return true;
  };
  if (!plans.empty() && !place(staticPart))
    return false;
  for (uint32_t i = 0; i < plans.size(); ++i)
    if (i != staticPart && !place(i))
      return false;

  // Header and extension.
  Bytes h(big);
  h.Append("FRES", 4);
  h.U8(0);
  h.U8(o.version);
  h.U8(big ? 1 : 0);
  h.U8(o.tableB ? 0 : 1);
  uint32_t flags = (o.tableA ? 1u << 1 : 0) | (o.streams ? 1u << 2 : 0) |
                   (o.numbered ? 1u << 3 : 0) | (o.splitAux ? 1u << 4 : 0) |
                   (o.localExterns ? 1u << 5 : 0) | ((o.compression & 7) << 7);
  h.U32(flags);
  h.U32(staticPart);
  h.U32(uint32_t(strings.m_block.size()));
  h.U32(uint32_t(o.tableA4.size()));
  h.U32(uint32_t(o.aux.size()));
  h.U16(uint16_t(o.children.size()));
  h.U16(uint16_t(o.types.size()));
  h.U32(0);
  h.U32(uint32_t(o.symbols.size()));
  h.U32(uint32_t(o.externs.size()));
  h.U32(uint32_t(plans.size()));
  h.U32(0);
  h.U32(blocks);
  h.U32(0);
  h.U32(0);
  h.U32(uint32_t(fixups.size()));
  h.U32(uint32_t(o.debug.blob.size()));
  h.U32(uint32_t(o.debug.records.size()));
  h.U32(uint32_t(o.debug.index.size()));
  h.U32(uint32_t(partNames.size()));
  h.U32(uint32_t(o.debug.locations.size()));
  h.U32(uint32_t(strings.m_block.size()));
  for (int i = 0; i < 52; ++i)
    h.U8(0);
  h.Append(strings.m_block);

  // Tables block.
  size_t tablesStart = h.Size();
  for (uint32_t t = 0; t < o.types.size(); ++t) {
    uint32_t first = 0, count = 0;
    for (uint32_t i = 0; i < order.size(); ++i)
      if (o.symbols[order[i]].type == t) {
        if (!count)
          first = i;
        ++count;
      }
    h.U32(typeText[t]);
    h.U16(o.types[t].version);
    h.U16(0);
    h.U32(first);
    h.U32(count);
  }
  for (uint32_t i = 0; i < order.size(); ++i) {
    const Symbol &s = o.symbols[order[i]];
    h.U32(symbolName[i]);
    h.U32(NameHash(s.name));
    h.U16(s.flags);
    h.U16(uint16_t(s.type));
  }
  if (o.tableA)
    for (uint32_t i = 0; i < order.size(); ++i)
      h.U32(i);
  if (o.tableB)
    for (uint32_t i = 0; i < order.size(); ++i)
      h.U32(0);
  h.Append(partNames);
  for (uint32_t i = 0; i < plans.size(); ++i) {
    const PartPlan &plan = plans[i];
    const Part &p = *plan.part;
    uint32_t entries = 0;
    for (const TypeGroup &g : p.typeGroups)
      entries += uint32_t(g.entries.size());
    uint32_t symbolBlock =
        p.hasSymbolBlock ? 16 + 8 * uint32_t(p.symbolBlock.rangeFirsts.size() +
                                             p.symbolBlock.members.size()) +
                               p.symbolSlack
                         : 0;
    uint32_t shared = 0;
    for (const Group &g : p.sharedGroups)
      shared += uint32_t(g.blocks.size());
    EntrySegments es;
    if (o.compression && !PlanEntrySegments(o, p, es, error))
      return false;
    h.U32(partNameAt[i]);
    h.U32(plan.firstBlock);
    h.U32(plan.firstFixup);
    h.U32(BlockCount(p));
    h.U16(uint16_t(p.typeGroups.size()));
    h.U16(uint16_t(p.plainGroups.size()));
    h.U32(uint32_t(p.sharedGroups.size()));
    h.U32(entries);
    h.U32(uint32_t(p.relocations.size()));
    h.U32(uint32_t(p.definitions.size()));
    h.U32(plan.offset);
    h.U32(symbolBlock);
    h.U32(0);
    h.U32(o.compression ? 24 + 12 * (1 + shared + es.Total()) : 0);
    h.U32(uint32_t(p.links.size() * 12) + p.linkSlack);
    h.U32(plan.low);
    h.U32(plan.high);
    h.U32(0);
  }
  for (uint32_t v : o.tableA4)
    h.U32(v);
  for (uint32_t c : childName)
    h.U32(c);
  h.Pad(4, tablesStart);
  for (uint32_t i = 0; i < o.aux.size(); ++i) {
    if (o.aux[i].symbol >= symbolIndex.size())
      return Fail(error, "auxiliary record names no symbol");
    h.U32(symbolIndex[o.aux[i].symbol]);
    h.U32(auxName[i]);
    h.U32(o.aux[i].value);
  }
  for (uint32_t i = 0; i < o.externs.size(); ++i) {
    const ExternRef &e = o.externs[i];
    h.U32(NameHash(e.qualifiedName.substr(0, e.qualifiedName.rfind(':'))));
    h.U32(externName[i]);
    h.U32(0);
    h.U32(e.globalBlock);
    h.U32(e.offset);
  }
  for (const Fixup &f : fixups) {
    h.Raw32(f.target);
    h.Raw32(f.source);
    h.Raw32(f.addend);
  }
  if (h.Size() != headerEnd)
    return Fail(error, "internal: tables size mismatch");

  // The static part first, then the others in index order, as placed.
  std::vector<uint32_t> headerParts;
  if (!plans.empty())
    headerParts.push_back(staticPart);
  for (uint32_t i = 0; i < plans.size(); ++i)
    if (i != staticPart && plans[i].inHeaderFile)
      headerParts.push_back(i);
  layout.header = std::move(h.Data());
  PlannedFile header{".ovl", {{layout.header.data(), layout.header.size()}}};
  size_t at = layout.header.size();
  for (uint32_t i : headerParts) {
    if (at != headerEnd + plans[i].offset)
      return Fail(error, "internal: header-file part misplaced");
    header.spans.insert(header.spans.end(), plans[i].spans.begin(),
                        plans[i].spans.end());
    at += plans[i].size;
  }
  layout.files.push_back(std::move(header));

  std::map<uint32_t, std::vector<Span>> streams;
  for (const PartPlan &plan : plans)
    if (!plan.inHeaderFile) {
      std::vector<Span> &spans = streams[plan.stream];
      spans.insert(spans.end(), plan.spans.begin(), plan.spans.end());
    }
  for (auto &[stream, spans] : streams) {
    char suffix[16];
    if (stream == 0)
      std::snprintf(suffix, sizeof(suffix), ".ovs");
    else
      std::snprintf(suffix, sizeof(suffix), "%02u.ovs", stream);
    layout.files.push_back({suffix, std::move(spans)});
  }

  if (o.writeDebug) {
    // Blob, records, the index padded to 16 bytes, locations padded to 16
    // bytes.
    Bytes d(big);
    d.Append(o.debug.blob);
    for (const auto &r : o.debug.records)
      for (uint32_t w : r)
        d.U32(w);
    size_t from = d.Size();
    for (uint32_t w : o.debug.index)
      d.U32(w);
    d.Pad(16, from);
    from = d.Size();
    for (const auto &l : o.debug.locations)
      for (uint32_t w : l)
        d.U32(w);
    d.Pad(16, from);
    layout.debug = std::move(d.Data());
    layout.files.push_back(
        {".ovl.debug", {{layout.debug.data(), layout.debug.size()}}});
  }
  return true;
}

} // namespace

bool Build(const Overlay &overlay, std::vector<OutFile> &files,
           std::string *error) {
  files.clear();
  Layout layout;
  if (!Plan(overlay, layout, error))
    return false;
  for (const PlannedFile &planned : layout.files) {
    OutFile out{planned.suffix, {}};
    for (const Span &span : planned.spans)
      out.bytes.insert(out.bytes.end(), span.data, span.data + span.size);
    files.push_back(std::move(out));
  }
  return true;
}

bool Write(const Overlay &overlay, const std::string &base,
           std::string *error) {
  Layout layout;
  if (!Plan(overlay, layout, error))
    return false;
  for (const PlannedFile &f : layout.files) {
    std::string path = base + f.suffix;
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
      return Fail(error, "cannot write " + path);
    bool ok = true;
    for (const Span &span : f.spans)
      ok = ok && (span.size == 0 ||
                  std::fwrite(span.data, 1, span.size, out) == span.size);
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
      return Fail(error, "cannot write " + path);
  }
  return true;
}

bool InLaterPart(const Overlay &single, const std::string &name, Overlay &out,
                 std::string *error) {
  if (single.parts.size() != 1 || !single.parts[0].isStatic)
    return Fail(error, "the overlay must have one part, the static part");
  if (!(Lower(name) < "main"))
    return Fail(error, "the later part's name must sort before main");
  out = single;
  Part &later = out.parts[0];
  later.name = name;
  later.isStatic = false;
  Part main;
  main.name = "main";
  main.isStatic = true;
  out.parts.push_back(main);
  return true;
}

std::vector<uint8_t> PlaceAddressedBlock(const AddressedBlock &block,
                                         uint32_t base) {
  std::vector<uint8_t> placed = block.data;
  for (const auto &[at, target] : block.words) {
    const uint32_t word = base + target;
    std::memcpy(placed.data() + at, &word, 4);
  }
  return placed;
}

std::vector<uint8_t> LuaModuleBlock(const std::string &script) {
  std::vector<uint8_t> block(16 + script.size(), 0);
  const uint32_t length = uint32_t(script.size());
  std::memcpy(block.data() + 12, &length, 4);
  if (!script.empty())
    std::memcpy(block.data() + 16, script.data(), script.size());
  return block;
}

Overlay BlockOverlay(
    const Type &type,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> &resources) {
  Overlay o;
  o.types = {type};
  Part part;
  part.name = "main";
  part.isStatic = true;
  Group group{4, {}};
  for (uint32_t i = 0; i < resources.size(); i++) {
    o.symbols.push_back({resources[i].first, 0, 0});
    group.blocks.push_back(Block{resources[i].second, i});
    part.definitions.push_back({i, i, 0});
  }
  part.plainGroups = {group};
  o.parts = {part};
  return o;
}

Overlay AddressedBlockOverlay(
    const Type &type,
    const std::vector<std::pair<std::string, AddressedBlock>> &blocks) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> plain;
  for (const auto &[name, block] : blocks)
    plain.push_back({name, block.data});
  Overlay o = BlockOverlay(type, plain);
  Part &part = o.parts[0];
  for (uint32_t i = 0; i < blocks.size(); ++i)
    for (const auto &[at, target] : blocks[i].second.words)
      part.relocations.push_back({i, at, i, target});
  return o;
}

std::vector<uint8_t> AddressedBlockFuzzInput(const AddressedBlock &block) {
  std::vector<uint8_t> b(2);
  const uint16_t n = uint16_t(block.words.size());
  std::memcpy(b.data(), &n, 2);
  for (const auto &word : block.words) {
    const uint16_t at = uint16_t(word.first);
    b.insert(b.end(), reinterpret_cast<const uint8_t *>(&at),
             reinterpret_cast<const uint8_t *>(&at) + 2);
  }
  const std::vector<uint8_t> data = PlaceAddressedBlock(block, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

bool WriteAddressedBlockFuzzInput(const std::string &path,
                                  const AddressedBlock &block) {
  const std::vector<uint8_t> b = AddressedBlockFuzzInput(block);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(b.data()),
            std::streamsize(b.size()));
  return bool(out);
}

} // namespace overlaywriter
