// FRES overlays laid down field by field from the file layout (not by the
// overlay writer) and read through the loader: header, extension, string
// block, the tables in their order with the child-name padding, the static
// part's own tables and blocks, relocations, imports and fix-ups, in both
// byte orders and with addresses counted in bytes or in 4-byte words; parts
// in numbered stream files with an external reference and the debug file;
// type groups, entries, the symbol block and the descriptor's segments,
// member ranges of a type that binds none.
#include "core/fres/fResOverlayFormat.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/fres/fResManager.h"
#include "core/fres/fResNames.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/runtime/fPtr32.h"
#include "overlay_fixture.h"
#include "platform/os/osDebug.h"
#include "tests/support/HandLaid.h"

namespace {

// djb2 of the names folded to lower case, worked out beforehand; symbols of
// one type are sorted by it, so "box" is symbol 0 and "ball" symbol 1.
constexpr uint32_t kHashBox = 0x0B88628E;
constexpr uint32_t kHashBall = 0x7C9477A0;

struct Layout {
  bool big;    // byte-order flag set, swapped fields stored big-endian
  bool words;  // flags bit 3: addresses and fix-up offsets count 4-byte words
  // Two bytes after the link records that no whole record holds, then a
  // symbol block of one empty member range: the definitions, relocations
  // and symbol block lie at 2 mod 4 from the part's start.
  bool loose = false;
};

// One overlay of the Texture type ("VRAX:Texture:tex", version 2) whose only
// part is the static part "main", one group of blocks aligned to 64 bytes:
// block 0 (16 bytes at address 0x1000) holds a relocated pointer, a fix-up
// target, the text "rnd" (ball) and an imported pointer to box; block 1 (8
// bytes at 0x2000) holds "sq" (box) and "abc".
std::vector<uint8_t> HandOverlay(const Layout& l) {
  const uint32_t b0 = 0x1000, b1 = 0x2000;
  auto addr = [&](uint32_t base, uint32_t byteOffset) { return base + (l.words ? byteOffset / 4 : byteOffset); };
  HandLaid f(l.big);
  // Header, 80 bytes.
  f.Chars("FRES");                         // 0 magic, never swapped
  f.U8(0);                                 // 4 reserved
  f.U8(14);                                // 5 version
  f.U8(l.big ? 1 : 0);                     // 6 byte-order flag
  f.U8(0);                                 // 7 no-table-B flag: table B present
  f.U32((1u << 1) | (l.words ? 1u << 3 : 0));  // 8 flags: symbol table A present
  f.U32(0);                                // 12 static part index
  f.U32(30);                               // 16 string block size
  f.U32(1);                                // 20 count A4
  f.U32(1);                                // 24 auxiliary records
  f.U16(0);                                // 28 child count
  f.U16(1);                                // 30 type count
  f.U32(0xDEADBEEF);                       // 32 reserved
  f.U32(2);                                // 36 symbol count
  f.U32(0);                                // 40 external references
  f.U32(1);                                // 44 part count
  f.U32(0xDEADBEEF);                       // 48 reserved
  f.U32(2);                                // 52 block count
  f.U32(0xDEADBEEF);                       // 56 reserved
  f.U32(0xDEADBEEF);                       // 60 reserved
  f.U32(1);                                // 64 fix-up count
  f.U32(0).U32(0).U32(0);                  // 68..76 debug blob size, records, index entries
  // Extension, 64 bytes.
  f.U32(5);                                // part-name block size: "main\0", not a multiple of 4
  f.U32(0);                                // debug locations
  f.U32(3);                                // shorter string block size (not used)
  f.Zeros(52);
  // String block, 30 bytes.
  f.Text("VRAX:Texture:tex");              // 0
  f.Text("box");                           // 17
  f.Text("ball");                          // 21
  f.Text("mip");                           // 26
  // Tables block.
  const size_t tables = f.At();
  f.U32(0).U16(2).U16(0).U32(0).U32(2);    // type: text, version 2, reserved, first symbol 0, 2 symbols
  f.U32(17).U32(kHashBox).U16(0).U16(0);   // symbol 0: "box", hash, flags, type 0
  f.U32(21).U32(kHashBall).U16(0).U16(0);  // symbol 1: "ball"
  f.U32(0xA0A0A0A0).U32(0xA1A1A1A1);       // symbol table A (not used)
  f.U32(0xB0B0B0B0).U32(0xB1B1B1B1);       // symbol table B (not used)
  f.Text("main");                          // part names
  // Part record, 68 bytes.
  f.U32(0);                                // name offset in the part-name block
  f.U32(0);                                // first block
  f.U32(0);                                // first fix-up
  f.U32(2);                                // block records
  f.U16(0);                                // type groups
  f.U16(1);                                // plain block groups
  f.U32(0);                                // shared block groups
  f.U32(0);                                // entry records
  f.U32(1);                                // relocation records
  f.U32(2);                                // definition records
  f.U32(0);                                // offset in its stream (after the tables block)
  f.U32(l.loose ? 24 : 0x12345678);        // symbol block size, or none
  f.U32(0);                                // reserved
  f.U32(0);                                // compressed-stream descriptor size
  f.U32(l.loose ? 14 : 12);                // link record bytes
  f.U32(b0);                               // lowest address
  f.U32(addr(b1, 8) - 1);                  // highest address
  f.U32(0);                                // first debug location
  f.U32(0xC0C0C0C0);                       // table A4 (not used)
  EXPECT_EQ(f.At() - tables, 133u);
  f.Zeros(3);                              // no child names; padding to 136, a word from the tables' start
  f.U32(1).U32(26).U32(77);                // auxiliary record: ball, "mip", value 77
  // Fix-up records are never swapped: {target, source, addend} as stored.
  HandLaid native;
  native.U32(addr(b0, 4)).U32(addr(b1, 4)).U32(0);  // word 1 of block 0 <- memory of block 1 + 4
  f.Bytes(native.Data());
  // Static part: group descriptors, block records (no type groups or entries).
  f.U16(6).U16(2);                         // plain group: {8-bit alignment exponent 6, reserved} as one half; 2 blocks
  f.U32(16).U32(b0).U32(0).U32(0).U32(0);  // block 0: size, base, memory (loader's), symbol, reserved
  f.U32(8).U32(b1).U32(0).U32(0).U32(0);   // block 1
  HandLaid links;                          // link records are never swapped
  links.U32(0).U32(12).U32(0);             // block 0 offset 12 imports symbol 0 (box)
  f.Bytes(links.Data());
  if (l.loose) f.U8(0xEE).U8(0xEE);        // link bytes past the whole records
  f.U32(1).U32(0).U32(8);                  // definition: ball in block 0 at 8
  f.U32(0).U32(1).U32(0);                  // definition: box in block 1 at 0
  f.U32(0).U32(0).U32(0).U32(8);           // relocation: block 0 at 0 <- block 0 + 8
  if (l.loose) {
    f.U32(1).U32(0).U32(0).U32(0);         // symbol block: one range, no members, a 64-bit reserved value
    f.U32(0).U32(0);                       // the range: reserved, first member 0
  }
  // Block data, as stored.
  f.Zeros(8).Chars(std::string("rnd\0", 4)).Zeros(4);
  f.Chars(std::string("sq\0\0abc\0", 8));
  return f.Data();
}

uint32_t WordAt(const void* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + offset, 4);
  return v;
}

}  // namespace

TEST_F(OverlayTest, AnOverlayLaidOutByHandLoadsAndLinksInEveryLayout) {
  const Layout layouts[] = {{false, false}, {true, false}, {false, true}, {true, true}, {false, false, true},
                            {true, true, true}};
  for (const Layout& l : layouts) {
    std::string name =
        std::string("hand_") + (l.big ? "big" : "little") + (l.words ? "_words" : "") + (l.loose ? "_loose" : "");
    SCOPED_TRACE(name);
    WriteAll(Host(name + ".ovl"), HandOverlay(l));
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded);
    const fResOverlayData& d = *overlay->Data();
    EXPECT_EQ(d.m_header.version, 14);
    EXPECT_EQ(d.m_header.blockCount, 2u);
    EXPECT_EQ(d.m_extension.partNameSize, 5u);
    EXPECT_EQ(d.m_tables.layout.partNames, 16u + 2 * 12 + 2 * 4 + 2 * 4);
    EXPECT_EQ(d.m_tables.layout.aux, 136u);

    fResHandle ball("Ball:tex", overlay), box("box:tex", overlay);
    ASSERT_TRUE(ball.IsLoaded());
    ASSERT_TRUE(box.IsLoaded());
    EXPECT_EQ(HandleText(ball), "rnd");
    EXPECT_EQ(HandleText(box), "sq");
    const uint8_t* block0 = static_cast<const uint8_t*>(ball.Data()) - 8;
    const uint8_t* block1 = static_cast<const uint8_t*>(box.Data());
    EXPECT_EQ(uintptr_t(block0) % 64, 0u);
    EXPECT_EQ(block1 - block0, 64) << "each block of the group at its 64-byte alignment";
    EXPECT_EQ(WordAt(block0, 0), fAddressWord(block0 + 8)) << "relocation";
    EXPECT_EQ(WordAt(block0, 4), fAddressWord(block1 + 4)) << "fix-up";
    EXPECT_EQ(WordAt(block0, 12), fAddressWord(block1)) << "import of box";

    fString path;
    uint32_t value = 0;
    EXPECT_TRUE(d.AuxFilePathOfRecord(ball.Record(), "MIP", path, &value));
    EXPECT_EQ(value, 77u);
    UnloadAndRelease(overlay);
  }
  EXPECT_EQ(fResOverlayRegistry::Count(), 0u);
}

namespace {

// One part's own tables and its one plain block: {alignment 2^4, one block of
// `data` at `base`}, one definition of `symbol` at `offset` in it.
void HandPart(HandLaid& f, uint32_t base, uint32_t symbol, uint32_t offset, const std::string& data) {
  f.U8(4).U8(0).U16(1);                                  // plain group of one block
  f.U32(uint32_t(data.size())).U32(base).U32(0).U32(0).U32(0);  // block: size, base, memory, symbol, reserved
  f.U32(symbol).U32(0).U32(offset);                      // definition
  f.Chars(data);
}

// Four parts, three of them in numbered stream files, addresses counted in
// words, an external reference looked up in the overlay itself, a fix-up
// across parts and a debug file: parts "a" (stream 1 at 0), "a2" (stream 1
// at 64), "b" (stream 2 at 0) and the static part "main" (last). main's block
// (16 bytes at word address 0x400) holds the external reference to "pa" in
// word 0, a fix-up target in word 1 (source: word 1 of b's block at 0x300)
// and the text of "pm". Parts own the fix-ups from their first to the next
// part's first; the format sets them no order: with `unordered`, parts a and
// a2 start theirs at 1, past b's 0, and own none, as they own none at 0.
struct StreamedFiles {
  std::vector<uint8_t> header, stream1, stream2, debug;
};
StreamedFiles HandStreamedOverlay(bool unordered) {
  StreamedFiles out;
  HandLaid f;
  f.Chars("FRES").U8(0).U8(15).U8(0).U8(1);  // magic, reserved, version 15, little-endian, no table B
  f.U32((1u << 2) | (1u << 3) | (1u << 5));   // 8 flags: streams, numbered with word addresses, local externs
  f.U32(3);                                   // 12 static part
  f.U32(37).U32(0).U32(0);                    // 16 string block, count A4, auxiliary records
  f.U16(0).U16(1);                            // 28 children, types
  f.U32(0).U32(4).U32(1).U32(4).U32(0);       // 32 reserved, symbols, external references, parts, reserved
  f.U32(4).U32(0).U32(0).U32(1);              // 52 blocks, reserved, reserved, fix-ups
  f.U32(6).U32(1).U32(1);                     // 68 debug blob bytes, records, index entries
  f.U32(12).U32(1).U32(37).Zeros(52);         // extension: part names, debug locations, short strings
  f.Text("VRAX:Texture:tex").Text("pa").Text("pb").Text("pm").Text("pa2").Text("pa:tex");  // 0, 17, 20, 23, 26, 30
  f.U32(0).U16(2).U16(0).U32(0).U32(4);       // type: 4 symbols
  f.U32(17).U32(0x00597916).U16(0).U16(0);    // symbols by hash: pa, pb, pm, pa2
  f.U32(20).U32(0x00597917).U16(0).U16(0);
  f.U32(23).U32(0x00597922).U16(0).U16(0);
  f.U32(26).U32(0x0B889C08).U16(0).U16(0);
  f.Text("a").Text("a2").Text("b").Text("main");  // part names at 0, 2, 5, 7
  struct P {
    uint32_t name, stream, low, words;
  } parts[] = {{0, 0, 0x100, 2}, {2, 64, 0x200, 2}, {5, 0, 0x300, 2}, {7, 0, 0x400, 4}};
  for (uint32_t i = 0; i < 4; ++i) {
    const P& p = parts[i];
    f.U32(p.name).U32(i).U32(unordered && i < 2 ? 1 : 0).U32(1);  // name, first block, first fix-up, one block
    f.U16(0).U16(1).U32(0).U32(0);            // no type groups, one plain group, no shared groups or entries
    f.U32(0).U32(1).U32(p.stream);            // no relocations, one definition, offset in its stream
    f.U32(0).U32(0).U32(0).U32(0);            // no symbol block; reserved; no descriptor; no link records
    f.U32(p.low).U32(p.low + p.words - 1).U32(0);  // lowest and highest address, debug location
  }
  f.U32(0x00597916).U32(30).U32(0).U32(3).U32(0);  // external reference: "pa:tex" into word 0 of block 3
  HandLaid fixup;                              // fix-ups are stored as they are used
  fixup.U32(0x401).U32(0x301).U32(0);
  f.Bytes(fixup.Data());
  HandPart(f, 0x400, 2, 8, std::string("\0\0\0\0\0\0\0\0main\0\0\0\0", 16));
  out.header = f.Data();

  HandLaid s1;
  HandPart(s1, 0x100, 0, 0, std::string("data a\0\0", 8));
  s1.Zeros(64 - s1.At());
  HandPart(s1, 0x200, 3, 0, std::string("data a2\0", 8));
  out.stream1 = s1.Data();
  HandLaid s2;
  HandPart(s2, 0x300, 1, 0, std::string("data b\0\0", 8));
  out.stream2 = s2.Data();

  HandLaid d;
  d.Chars("ab;c\\d");                          // blob
  d.U32(1).U32(2).U32(3).U32(4);               // 6 record
  d.U32(7).Zeros(12);                          // 22 index, padded to 16 bytes
  d.U32(11).U32(12).U32(13).U32(14).U32(15).U32(16).Zeros(8);  // 38 location, padded to 32 bytes
  out.debug = d.Data();
  return out;
}

}  // namespace

TEST_F(OverlayTest, StreamedPartsLaidOutByHandLoadFromTheirStreamFiles) {
  for (bool unordered : {false, true}) {
    SCOPED_TRACE(unordered ? "fix-up starts out of order" : "fix-up starts in order");
    const StreamedFiles files = HandStreamedOverlay(unordered);
    const std::string name = unordered ? "hu" : "hs";
    WriteAll(Host(name + ".ovl"), files.header);
    WriteAll(Host(name + "01.ovs"), files.stream1);
    WriteAll(Host(name + "02.ovs"), files.stream2);
    WriteAll(Host(name + ".ovl.debug"), files.debug);
    fResOverlay* overlay = LoadOverlay(name);
    ASSERT_EQ(overlay->State(), kOverlayLoaded);
    const fResOverlayData& d = *overlay->Data();
    EXPECT_EQ(d.StreamOfPart(0), 1u);
    EXPECT_EQ(d.StreamOfPart(1), 1u);
    EXPECT_EQ(d.StreamOfPart(2), 2u);
    EXPECT_EQ(d.StreamOfPart(3), 0u);
    fResHandle pm("pm:tex", overlay), pa("pa:tex", overlay), pa2("pa2:tex", overlay), pb("pb:tex", overlay);
    ASSERT_EQ(HandleText(pm), "main");
    const uint8_t* block = static_cast<const uint8_t*>(pm.Data()) - 8;
    EXPECT_EQ(WordAt(block, 0), 0u) << "part a is not loaded";
    EXPECT_EQ(WordAt(block, 4), 0u) << "part b is not loaded";

    g_fResManager->Lock();
    EXPECT_TRUE(overlay->LoadPart("a2", fString(), -1.0f, 0));
    EXPECT_TRUE(overlay->LoadPart("b", fString(), -1.0f, 0));
    EXPECT_TRUE(overlay->LoadPart("a", fString(), -1.0f, 0));
    g_fResManager->Unlock();
    EXPECT_EQ(HandleText(pa), "data a");
    EXPECT_EQ(HandleText(pa2), "data a2");
    EXPECT_EQ(HandleText(pb), "data b");
    EXPECT_EQ(WordAt(block, 0), fAddressWord(pa.Data())) << "the external reference";
    EXPECT_EQ(WordAt(block, 4), fAddressWord(static_cast<const uint8_t*>(pb.Data()) + 4)) << "the fix-up";
    g_fResManager->Lock();
    EXPECT_TRUE(overlay->UnloadPart("a"));
    EXPECT_TRUE(overlay->UnloadPart("b"));
    g_fResManager->Unlock();
    EXPECT_EQ(WordAt(block, 0), 0u);
    EXPECT_EQ(WordAt(block, 4), 0u);

    ASSERT_TRUE(overlay->LoadDebugData());
    ASSERT_TRUE(d.m_hasDebug);
    EXPECT_EQ(std::memcmp(d.m_debugData, "ab;c\\d", 6), 0);
    EXPECT_EQ(WordAt(d.m_debugData, 6 + 12), 4u);
    EXPECT_EQ(WordAt(d.m_debugData, 22), 7u);
    EXPECT_EQ(WordAt(d.m_debugData, 38 + 20), 16u);
    EXPECT_TRUE(overlay->UnloadDebugData());
    UnloadAndRelease(overlay);
  }
}

namespace {

// The static part of a "VRAX:Model:mdl" overlay: blocks "ARM" and "LEG BON",
// type groups of arm (entries {1, "ab"}, {2, "c"}, member range 0) and leg
// ({3, "xyz"}), and a symbol block whose one range holds bone, defined at
// byte 4 of the second block. With a compression kind, the plain blocks and
// each entry index come from segments that the descriptor places after the
// part's tables; the loader installs its segments with codec tag 0, so their
// bytes are stored as they are, whatever the kind (kind 1 attaches a zlib
// codec that never inflates).
std::vector<uint8_t> HandObjectOverlay(bool big, uint32_t compression) {
  const bool compressed = compression != 0;
  HandLaid f(big);
  f.Chars("FRES").U8(0).U8(14).U8(big ? 1 : 0).U8(1);  // no table B
  f.U32(compression << 7);                    // 8 flags: the compression kind
  f.U32(0).U32(28).U32(0).U32(0);             // 12 static part, string block, count A4, auxiliary
  f.U16(0).U16(1);                            // 28 children, types
  f.U32(0).U32(3).U32(0).U32(1).U32(0);       // 32 reserved, symbols, external references, parts, reserved
  f.U32(2).U32(0).U32(0).U32(0);              // 52 blocks, reserved, reserved, fix-ups
  f.U32(0).U32(0).U32(0);                     // 68 no debug data
  f.U32(2).U32(0).U32(0).Zeros(52);           // extension: part names
  f.Text("VRAX:Model:mdl").Text("arm").Text("leg").Text("bone");  // 0, 15, 19, 23
  f.U32(0).U16(1).U16(0).U32(0).U32(3);       // type: 3 symbols
  f.U32(15).U32(0x0B885EA5).U16(0).U16(0);    // symbols by hash: arm, leg, bone
  f.U32(19).U32(0x0B888BBD).U16(0).U16(0);
  f.U32(23).U32(0x7C94B369).U16(0).U16(0);
  f.Text("a");                                // part names
  const uint32_t descriptorSize = compressed ? 24 + 3 * 12 : 0;
  f.U32(0).U32(0).U32(0).U32(2);              // part: name, first block, first fix-up, 2 blocks
  f.U16(2).U16(1).U32(0);                     // 2 type groups, 1 plain group, no shared groups
  f.U32(3).U32(0).U32(3).U32(0);              // 3 entries, no relocations, 3 definitions, offset 0
  f.U32(32).U32(0).U32(descriptorSize);       // symbol block bytes; reserved; descriptor bytes
  f.U32(0);                                   // no link records
  f.U32(0x10).U32(0x27).U32(0);               // addresses, debug location
  f.Zeros(2);                                 // no child names; padding to 124, a word from the tables' start
  // The part, after the tables block.
  f.U16(4).U16(2);                            // plain group: alignment 2^4, 2 blocks
  f.U32(4).U32(0x10).U32(0).U32(0).U32(0);    // block 0: "ARM" at 0x10
  f.U32(8).U32(0x20).U32(0).U32(0).U32(0);    // block 1: "LEG", "BON" at 0x20
  f.U32(0).U16(1).U16(2).U32(0).U32(0);       // type group: arm, member range 0, 2 entries
  f.U32(1).U16(0).U16(1).U32(0).U32(0);       // type group: leg, no member range, 1 entry
  f.U32(1).U32(2).U32(2).U32(1);              // entries {value, size}: arm's two
  f.U32(3).U32(3);                            //   and leg's one
  f.U32(0).U32(0).U32(0);                     // definitions: arm in block 0 at 0,
  f.U32(1).U32(1).U32(0);                     //   leg in block 1 at 0,
  f.U32(2).U32(1).U32(4);                     //   bone in block 1 at 4
  f.U32(1).U32(1);                            // symbol block: 1 member range, 1 member,
  f.U32(big ? 0x11223344 : 0x55667788).U32(big ? 0x55667788 : 0x11223344);  //   a 64-bit value (not used)
  f.U32(0xEEEEEEEE).U32(0);                   //   range 0 from member 0
  f.U32(2).U32(2);                            //   member: bone, definition 2
  if (!compressed) {
    f.Chars(std::string("ARM\0LEG\0BON\0", 12));  // the plain blocks
    f.Chars("abxyz").Chars("c");              // entry 0 of each group, then entry 1
    return f.Data();
  }
  // The descriptor is never swapped: its words are stored as they are used.
  const std::string segments[3] = {std::string("ARM\0LEG\0BON\0", 12), "abxyz", "c"};
  HandLaid d;
  d.U32(0xEEEEEEEE).U32(0).U32(0).U32(1).U32(2).U32(0);  // w0 not used; no shared blocks; 2 entry indices
  uint32_t at = uint32_t(f.At() + 24 + 3 * 12);
  for (int i = 0; i < 3; ++i) {
    d.U32(at).U32(uint32_t(segments[i].size())).U32(uint32_t(segments[i].size()));  // stored offset and length, length
    at += uint32_t(segments[i].size());
  }
  f.Bytes(d.Data());
  for (const auto& s : segments) f.Chars(s);
  return f.Data();
}

}  // namespace

TEST_F(OverlayTest, ObjectsOfAPartLaidOutByHandReadTheirEntriesAndMembers) {
  ModelType type;
  for (const bool big : {false, true})
    for (const uint32_t compression : {0u, 1u, 2u}) {
      const std::string name = std::string("objects") + (big ? "_big" : "") + "_" + std::to_string(compression);
      SCOPED_TRACE(name);
      WriteAll(Host(name + ".ovl"), HandObjectOverlay(big, compression));
      g_objectLog.clear();
      fResOverlay* overlay = LoadOverlay(name);
      ASSERT_EQ(overlay->State(), kOverlayLoaded);
      EXPECT_EQ(g_objectLog, (std::vector<std::string>{"arm prepare 1/2", "leg prepare 3/3", "arm read ab",
                                                       "leg read xyz", "arm build 1 bone", "leg build 3",
                                                       "arm prepare 2/1", "arm read c", "arm build 2", "arm delete",
                                                       "leg delete"}));
      fResHandle bone("bone:mdl", overlay);
      EXPECT_EQ(HandleText(bone), "BON");
      g_objectLog.clear();
      UnloadAndRelease(overlay);
      EXPECT_EQ(g_objectLog, (std::vector<std::string>{"told A", "told L", "told B", "arm release 2", "arm release 1",
                                                       "leg release 3", "arm delete", "leg delete"}));
    }
}

namespace {

// Two parts of the plain type "TEST:Blob:blob" (version 1), in the header
// file. The static part "a" holds five resources, each in a 4- or 12-byte
// block of its own at 0x1000 + 16 x n: model ("mdl", then an import of
// "late" and a relocated pointer to bone1's block), bone1 ("b1"), bone2
// ("b2"), tail ("tl") and extra ("ex"); type groups of model (member range
// 0, which holds bone1 and bone2, each with its own definition) and of tail,
// one 2-byte entry each. Part "b" holds "late" at 0x2000.
std::vector<uint8_t> HandPlainGroupsOverlay() {
  // Symbols by name hash: bone1 0x0F2B20BA, bone2 0x0F2B20BB, extra
  // 0x0F667509, model 0x0FF203F6, late 0x7C99F46B, tail 0x7C9E560F.
  enum : uint32_t { kBone1, kBone2, kExtra, kModel, kLate, kTail };
  HandLaid f;
  f.Chars("FRES").U8(0).U8(14).U8(0).U8(1);  // magic, reserved, version 14, little-endian, no table B
  f.U32(0);                                   // 8 flags: one file, byte addresses, no table A
  f.U32(0).U32(49).U32(0).U32(0);             // 12 static part, string block, count A4, auxiliary
  f.U16(0).U16(1);                            // 28 children, types
  f.U32(0).U32(6).U32(0).U32(2).U32(0);       // 32 reserved, symbols, external references, parts, reserved
  f.U32(6).U32(0).U32(0).U32(0);              // 52 blocks, reserved, reserved, fix-ups
  f.U32(0).U32(0).U32(0);                     // 68 no debug data
  f.U32(4).U32(0).U32(0).Zeros(52);           // extension: part names
  f.Text("TEST:Blob:blob").Text("bone1").Text("bone2").Text("extra").Text("model").Text("late").Text("tail");
  const size_t tables = f.At();
  f.U32(0).U16(1).U16(0).U32(0).U32(6);       // type: version 1, 6 symbols from 0
  f.U32(15).U32(0x0F2B20BA).U16(0).U16(0);
  f.U32(21).U32(0x0F2B20BB).U16(0).U16(0);
  f.U32(27).U32(0x0F667509).U16(0).U16(0);
  f.U32(33).U32(0x0FF203F6).U16(0).U16(0);
  f.U32(39).U32(0x7C99F46B).U16(0).U16(0);
  f.U32(44).U32(0x7C9E560F).U16(0).U16(0);
  f.Text("a").Text("b");                      // part names at 0 and 2
  f.U32(0).U32(0).U32(0).U32(5);              // part a: name, first block, first fix-up, 5 blocks
  f.U16(2).U16(1).U32(0);                     // 2 type groups, 1 plain group, no shared groups
  f.U32(2).U32(1).U32(5).U32(0);              // 2 entries, 1 relocation, 5 definitions, offset 0
  f.U32(40).U32(0).U32(0).U32(12);            // symbol block bytes; reserved; no descriptor; 1 link record
  f.U32(0x1000).U32(0x104F).U32(0);           // addresses, debug location
  f.U32(2).U32(5).U32(0).U32(1);              // part b: name, first block, first fix-up, 1 block
  f.U16(0).U16(1).U32(0);                     // no type groups, 1 plain group, no shared groups
  f.U32(0).U32(0).U32(1);                     // no entries or relocations, 1 definition
  const size_t partBOffset = f.At();
  f.U32(0);                                   // its offset after the tables block, set below
  f.U32(0x12345678).U32(0).U32(0).U32(0);     // no symbol block; reserved; no descriptor; no link records
  f.U32(0x2000).U32(0x2007).U32(0);           // addresses, debug location
  EXPECT_EQ((f.At() - tables) % 4, 0u) << "no child names, no padding";
  // Part a, right after the tables block.
  const size_t partA = f.At();
  f.U16(4).U16(5);                            // plain group: alignment 2^4, 5 blocks
  f.U32(12).U32(0x1000).U32(0).U32(0).U32(0);  // block 0: model
  for (uint32_t b = 1; b < 5; ++b) f.U32(4).U32(0x1000 + 16 * b).U32(0).U32(0).U32(0);  // bone1, bone2, tail, extra
  f.U32(kModel).U16(1).U16(1).U32(0).U32(0);  // type group: model, member range 0, 1 entry
  f.U32(kTail).U16(0).U16(1).U32(0).U32(0);   // type group: tail, no member range, 1 entry
  f.U32(1).U32(2).U32(2).U32(2);              // entries {value, size}
  f.U32(0).U32(4).U32(kLate);                 // link: block 0 at 4 imports late
  f.U32(kModel).U32(0).U32(0);                // definitions: model in block 0,
  f.U32(kBone1).U32(1).U32(0);                //   bone1 in block 1,
  f.U32(kBone2).U32(2).U32(0);                //   bone2 in block 2,
  f.U32(kTail).U32(3).U32(0);                 //   tail in block 3,
  f.U32(kExtra).U32(4).U32(0);                //   extra in block 4
  f.U32(0).U32(8).U32(1).U32(0);              // relocation: block 0 at 8 <- block 1 + 0
  f.U32(1).U32(2).U32(0).U32(0);              // symbol block: 1 member range, 2 members, a 64-bit value
  f.U32(0xEEEEEEEE).U32(0);                   //   range 0 from member 0
  f.U32(kBone1).U32(1).U32(kBone2).U32(2);    //   members: bone1, definition 1; bone2, definition 2
  f.Chars(std::string("mdl\0", 4)).Zeros(8);  // the blocks
  f.Chars(std::string("b1\0\0b2\0\0tl\0\0ex\0\0", 16));
  f.Chars("e0").Chars("e1");                  // entry 0 of each group
  f.Set32(partBOffset, uint32_t(f.At() - partA));
  f.U16(4).U16(1);                            // part b: alignment 2^4, 1 block
  f.U32(8).U32(0x2000).U32(0).U32(0).U32(0);
  f.U32(kLate).U32(0).U32(0);                 // definition: late in block 0
  f.Chars(std::string("late\0\0\0\0", 8));
  return f.Data();
}

}  // namespace

// A type group whose type binds no members builds without its member range:
// each member is loaded as the definition it is, with the other resources,
// the import and the relocation of its part, and the later part loads too
// (the part was refused as a set naming members of another type).
TEST_F(OverlayTest, APlainTypeGroupsMembersLoadAsThemselves) {
  fResType blob("TEST", "Blob", 1, "blob");
  WriteAll(Host("tgroups.ovl"), HandPlainGroupsOverlay());
  g_debugText.clear();
  os::DebugOutputSink previous = os::SetDebugOutputSink(&CaptureDebug);
  fResOverlay* overlay = LoadOverlay("tgroups");
  os::SetDebugOutputSink(previous);
  ASSERT_EQ(overlay->State(), kOverlayLoaded) << g_debugText;
  EXPECT_EQ(g_debugText, "");
  const struct {
    const char* handle;
    const char* text;
    uint32_t address;
  } resources[] = {{"model:blob", "mdl", 0x1000},
                   {"bone1:blob", "b1", 0x1010},
                   {"bone2:blob", "b2", 0x1020},
                   {"tail:blob", "tl", 0x1030},
                   {"extra:blob", "ex", 0x1040}};
  const uint8_t* model = static_cast<const uint8_t*>(fResHandle("model:blob", overlay).Data());
  ASSERT_NE(model, nullptr);
  for (const auto& r : resources) {
    SCOPED_TRACE(r.handle);
    fResHandle handle(r.handle, overlay);
    EXPECT_EQ(HandleText(handle), r.text);
    // Its own bytes, where its block lies beside the model's.
    EXPECT_EQ(static_cast<const uint8_t*>(handle.Data()), model + (r.address - 0x1000));
  }
  EXPECT_EQ(WordAt(model, 8), fAddressWord(model + 16)) << "relocation to bone1's block";
  EXPECT_EQ(WordAt(model, 4), 0u) << "late is not loaded yet";
  g_fResManager->Lock();
  EXPECT_TRUE(overlay->LoadPart("b", fString(), -1.0f, 0));
  g_fResManager->Unlock();
  fResHandle late("late:blob", overlay);
  EXPECT_EQ(HandleText(late), "late");
  EXPECT_EQ(WordAt(model, 4), fAddressWord(late.Data())) << "the import follows late";
  UnloadAndRelease(overlay);
}
