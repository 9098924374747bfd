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

}  // namespace
