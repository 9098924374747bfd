// The overlay writer's description language: one statement a line, words
// separated by blanks, '#' starts a comment. Statements after "part" add to
// that part, statements after "group" add blocks to that group.
//   version N | big-endian | table-a | no-table-b | streams | numbered
//   compression N
//   type TEXT VERSION            e.g. type VRAX:Texture:tex 2
//   symbol NAME TYPE [shared]    TYPE is the type's index
//   part NAME [static] [new-stream]
//   group ALIGNMENT-EXPONENT     a plain block group of the current part
//   block TEXT                   a block whose bytes are TEXT
//   shared-group EXPONENT        a shared block group of the current part
//   shared SYMBOL TEXT           a shared block of SYMBOL (its index)
//   type-group SYMBOL [RANGE]    a type group of the current part (RANGE:
//                                1 + its member range, 0 for none)
//   entry VALUE TEXT             an entry of the current type group
//   relocate BLOCK OFFSET SOURCE-BLOCK SOURCE-OFFSET
//                                the word at BLOCK+OFFSET gets SOURCE's address
//   member-range                 a member range from the next member on
//   member SYMBOL DEFINITION     a member of the current range
//   define SYMBOL BLOCK OFFSET   SYMBOL is the symbol's index; BLOCK -1 for
//                                none (plain blocks first, then shared ones)
//   link-slack N                 N zero bytes after the part's link records
//   symbol-block N               an empty symbol block and N bytes after it
//   child NAME
//   debug TEXT                   writes the debug file with TEXT as its blob
#include <sstream>

#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

bool ParseDescription(const std::string &text, Overlay &out,
                      std::string *error) {
  out = Overlay{};
  std::istringstream lines(text);
  std::string line;
  uint32_t number = 0;
  auto fail = [&](const std::string &why) {
    if (error)
      *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos)
      line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word))
      continue;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    if (word == "version") {
      unsigned v = 0;
      if (!(args >> v) || v > 255)
        return fail("version needs a number below 256");
      out.version = uint8_t(v);
    } else if (word == "big-endian") {
      out.bigEndian = true;
    } else if (word == "table-a") {
      out.tableA = true;
    } else if (word == "no-table-b") {
      out.tableB = false;
    } else if (word == "streams") {
      out.streams = true;
    } else if (word == "numbered") {
      out.numbered = true;
    } else if (word == "compression") {
      if (!(args >> out.compression))
        return fail("compression needs a number");
    } else if (word == "type") {
      Type t;
      if (!(args >> t.text >> t.version))
        return fail("type needs a text and a version");
      out.types.push_back(t);
    } else if (word == "symbol") {
      Symbol s;
      std::string shared;
      if (!(args >> s.name >> s.type))
        return fail("symbol needs a name and a type index");
      if (args >> shared && shared == "shared")
        s.flags = 0x100;
      out.symbols.push_back(s);
    } else if (word == "part") {
      Part p;
      if (!(args >> p.name))
        return fail("part needs a name");
      for (std::string opt; args >> opt;) {
        if (opt == "static")
          p.isStatic = true;
        else if (opt == "new-stream")
          p.newStream = true;
        else
          return fail("unknown part option " + opt);
      }
      out.parts.push_back(p);
    } else if (word == "group") {
      unsigned exponent = 0;
      if (out.parts.empty())
        return fail("group outside a part");
      if (!(args >> exponent) || exponent > 16)
        return fail("group needs an alignment exponent up to 16");
      out.parts.back().plainGroups.push_back(Group{uint8_t(exponent), {}});
    } else if (word == "block") {
      if (out.parts.empty() || out.parts.back().plainGroups.empty())
        return fail("block outside a group");
      out.parts.back().plainGroups.back().blocks.push_back(
          Block{std::vector<uint8_t>(rest.begin(), rest.end()), 0});
    } else if (word == "shared-group") {
      unsigned exponent = 0;
      if (out.parts.empty())
        return fail("shared-group outside a part");
      if (!(args >> exponent) || exponent > 16)
        return fail("shared-group needs an alignment exponent up to 16");
      out.parts.back().sharedGroups.push_back(Group{uint8_t(exponent), {}});
    } else if (word == "shared") {
      uint32_t symbol = 0;
      std::string bytes;
      if (out.parts.empty() || out.parts.back().sharedGroups.empty())
        return fail("shared outside a shared-group");
      if (!(args >> symbol))
        return fail("shared needs a symbol and a text");
      std::getline(args >> std::ws, bytes);
      out.parts.back().sharedGroups.back().blocks.push_back(
          Block{std::vector<uint8_t>(bytes.begin(), bytes.end()), symbol});
    } else if (word == "type-group") {
      TypeGroup group;
      if (out.parts.empty())
        return fail("type-group outside a part");
      if (!(args >> group.symbol))
        return fail("type-group needs a symbol");
      args >> group.range;
      out.parts.back().typeGroups.push_back(group);
    } else if (word == "entry") {
      Entry entry;
      std::string bytes;
      if (out.parts.empty() || out.parts.back().typeGroups.empty())
        return fail("entry outside a type-group");
      if (!(args >> entry.value))
        return fail("entry needs a value and a text");
      std::getline(args >> std::ws, bytes);
      entry.data.assign(bytes.begin(), bytes.end());
      out.parts.back().typeGroups.back().entries.push_back(entry);
    } else if (word == "define") {
      Definition d;
      int32_t block = 0;
      if (out.parts.empty())
        return fail("define outside a part");
      if (!(args >> d.symbol >> block >> d.offset))
        return fail("define needs a symbol, a block and an offset");
      d.block = uint32_t(block);
      out.parts.back().definitions.push_back(d);
    } else if (word == "relocate") {
      Relocation r;
      if (out.parts.empty() || !(args >> r.block >> r.offset >> r.sourceBlock >> r.sourceOffset))
        return fail("relocate needs a part, a block, an offset, a source block and a source offset");
      out.parts.back().relocations.push_back(r);
    } else if (word == "member-range" || word == "member") {
      if (out.parts.empty())
        return fail(word + " outside a part");
      SymbolBlock &b = out.parts.back().symbolBlock;
      out.parts.back().hasSymbolBlock = true;
      if (word == "member-range") {
        b.rangeFirsts.push_back(uint32_t(b.members.size()));
      } else {
        std::pair<uint32_t, uint32_t> m;
        if (!(args >> m.first >> m.second))
          return fail("member needs a symbol and a definition");
        b.members.push_back(m);
      }
    } else if (word == "link-slack" || word == "symbol-block") {
      uint32_t slack = 0;
      if (out.parts.empty())
        return fail(word + " outside a part");
      if (!(args >> slack))
        return fail(word + " needs a byte count");
      if (word == "link-slack") {
        out.parts.back().linkSlack = slack;
      } else {
        out.parts.back().hasSymbolBlock = true;
        out.parts.back().symbolSlack = slack;
      }
    } else if (word == "child") {
      out.children.push_back(rest);
    } else if (word == "debug") {
      out.writeDebug = true;
      out.debug.blob.assign(rest.begin(), rest.end());
    } else {
      return fail("unknown statement " + word);
    }
  }
  return true;
}

} // namespace overlaywriter
