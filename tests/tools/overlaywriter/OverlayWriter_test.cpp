// The overlay writer refuses what the overlay loader refuses, with a message
// that names the part and the cause.
#include "tools/overlaywriter/OverlayWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace overlaywriter;

Overlay OneBlock(uint8_t plainExponent, uint8_t sharedExponent) {
  Overlay o;
  o.types = {{"VRAX:Texture:tex", 2}};
  o.symbols = {{"ball", 0, 0}, {"box", 0, 0x100}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{plainExponent, {Block{{1, 2, 3}, 0}}}};
  p.sharedGroups = {Group{sharedExponent, {Block{{4, 5}, 1}}}};
  p.definitions = {{0, 0, 0}, {1, 1, 0}};
  o.parts = {p};
  return o;
}

TEST(OverlayWriter, BlockAlignmentsAbove64KiBAreRefused) {
  struct Case {
    uint8_t plain, shared;
    bool written;
  } cases[] = {{16, 4, true}, {4, 16, true}, {17, 4, false}, {4, 17, false}, {255, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + " " + std::to_string(c.shared));
    std::vector<OutFile> files;
    std::string error;
    EXPECT_EQ(Build(OneBlock(c.plain, c.shared), files, &error), c.written) << error;
    if (!c.written) {
      EXPECT_EQ(error, "part main: a block group's alignment exponent is above 16 (64 KiB), which the loader refuses");
    }
  }
}

// A record naming a symbol past the table is refused by name, whichever
// record it is; the last symbol is written.
TEST(OverlayWriter, RecordsNamingNoSymbolAreRefused) {
  struct Case {
    const char* what;
    void (*edit)(Part&);
    const char* error;  // null: written
  } cases[] = {
      {"a member of the last symbol", [](Part& p) { p.symbolBlock.members = {{1, 1}}; }, nullptr},
      {"a member past the table", [](Part& p) { p.symbolBlock.members = {{1, 1}, {2, 0}}; },
       "part main: member record 1 names symbol 2, past the 2 symbols"},
      {"a type group past the table", [](Part& p) { p.typeGroups = {TypeGroup{7, 0, {}}}; },
       "part main: type group 0 names symbol 7, past the 2 symbols"},
      {"a link past the table", [](Part& p) { p.links = {{0, 0, 2}}; },
       "part main: link 0 names symbol 2, past the 2 symbols"},
      {"a definition past the table", [](Part& p) { p.definitions.push_back({5, 0, 0}); },
       "part main: definition 2 names symbol 5, past the 2 symbols"},
      {"a shared block past the table", [](Part& p) { p.sharedGroups[0].blocks[0].symbol = 9; },
       "part main: shared block 0 names symbol 9, past the 2 symbols"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o = OneBlock(4, 4);
    o.parts[0].hasSymbolBlock = true;
    o.parts[0].symbolBlock.rangeFirsts = {0};
    c.edit(o.parts[0]);
    std::vector<OutFile> files;
    std::string error;
    EXPECT_EQ(Build(o, files, &error), c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
