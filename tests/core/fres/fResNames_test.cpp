// Overlay file names and the resource system's hashes, checked against
// known vectors and the naming rules of header, stream and auxiliary files.
#include "core/fres/fResNames.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fres/fResManager.h"

TEST(fResNames, IntegerHashVectors) {
  struct Case {
    uint32_t low, high, expected;
  } cases[] = {{0, 0, 0x2AEAA2ABu}, {1, 0, 0x15515FBCu}, {0, 1, 0xC169E3BAu}};
  for (const Case& c : cases) EXPECT_EQ(fResHash64To32(c.low, c.high), c.expected) << c.low << "," << c.high;
  EXPECT_EQ(fResHashInt32(0), 0u);
  EXPECT_EQ(fResHashInt32(1), 0xAF227BB7u);
}

TEST(fResNames, StringHashAndBase32) {
  EXPECT_EQ(fResHashString64(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(fResHashString64("abc"), 0xD8DCCA186BAFADCBull);
  // High bytes are XORed in sign-extended, so they differ from an unsigned FNV-1.
  EXPECT_NE(fResHashString64("\xE9"), (0xCBF29CE484222325ull * 0x100000001B3ull) ^ 0xE9ull);
  EXPECT_EQ(fResHashString64("\xE9"), (0xCBF29CE484222325ull * 0x100000001B3ull) ^ 0xFFFFFFFFFFFFFFE9ull);
  char text[14];
  fResBase32(0xD8DCCA186BAFADCBull, text);
  EXPECT_STREQ(text, "LOL50VBDKGXRN");
  fResBase32(0, text);
  EXPECT_STREQ(text, "AAAAAAAAAAAAA");
}

TEST(fResNames, SpecialPartNames) {
  EXPECT_STREQ(fResSpecialPartName(kResPartStatic), "_STATIC");
  EXPECT_STREQ(fResSpecialPartName(kResPartDebug), "_DEBUG");
  EXPECT_EQ(fResSpecialPartName(3), nullptr);
}

class fResFileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    fResInitialise();
    g_fResManager->SetRootFolder("C:\\game\\_Win32");
  }
  void TearDown() override { fResShutdown(); }
};

TEST_F(fResFileNames, FullPathAndStreams) {
  struct Case {
    const char* name;
    const char* full;
  } cases[] = {
      {"levels\\town", "C:\\game\\_Win32\\levels\\town"},
      {"d:\\other\\town", "d:\\other\\town"},
      {"//server/share/town", "//server/share/town"},
      {"ab", "C:\\game\\_Win32\\ab"},     // too short to hold a drive
      {"//x", "C:\\game\\_Win32\\//x"},  // too short for a network name
  };
  for (const Case& c : cases) EXPECT_STREQ(fResOverlayFullPath(c.name).CStr(), c.full) << c.name;

  EXPECT_STREQ(fResOverlayStreamFileName("town", 3).CStr(), "C:\\game\\_Win32\\town03.ovs");
  EXPECT_STREQ(fResOverlayStreamFileName("town", 12).CStr(), "C:\\game\\_Win32\\town12.ovs");
  EXPECT_STREQ(fResOverlayStreamFileName("town", 100).CStr(), "C:\\game\\_Win32\\town100.ovs");
  // A name holding ".ovl" keeps its own folder and its tail after ".ovs".
  EXPECT_STREQ(fResOverlayStreamFileName("d:\\x\\town.ovl.bak", 1).CStr(), "d:\\x\\town01.ovs.bak");
}

TEST(fResAuxFileName, UnsplitNamesAreLowerCasedWhole) {
  fString name = fResAuxFileName("C:\\Game\\AUX\\Town", "Ball_tex", "Mip0", 256, false);
  EXPECT_STREQ(name.CStr(), "c:\\game\\aux\\town_ball_tex_mip0.aux");
}

TEST(fResAuxFileName, SplitShortNameKeepsFolder) {
  fString name = fResAuxFileName("C:\\Game\\Aux\\Town", "Ball_tex", "Mip0", 256, true);
  EXPECT_STREQ(name.CStr(), "c:\\game\\aux\\town_ball_tex_mip0.aux");
  // Without any separator there is no folder.
  EXPECT_STREQ(fResAuxFileName("Town", "Ball_tex", "Mip0", 256, true).CStr(), "town_ball_tex_mip0.aux");
}

TEST(fResAuxFileName, SplitLongNameBecomesHashAndTail) {
  std::string second(300, 'x');
  for (size_t i = 0; i < second.size(); ++i) second[i] = char('A' + i % 26);
  fString name = fResAuxFileName("C:\\Game\\Aux\\Town", "Ball_tex", second.c_str(), 256, true);

  char code[14];
  fResBase32(fResHashString64("town_ball_tex"), code);
  std::string expected = std::string("c:\\game\\aux\\") + code + "_" + second.substr(300 - 238) + ".aux";
  for (char& c : expected) c = char(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::string(name.CStr()), expected);
  EXPECT_EQ(name.Length() - std::string("c:\\game\\aux\\").size(), 256u);

  // A file name of exactly the maximum is kept as it is.
  std::string fits(256 - std::string("town_ball_tex_.aux").size(), 'q');
  fString kept = fResAuxFileName("C:\\Town", "ball_tex", fits.c_str(), 256, true);
  EXPECT_EQ(std::string(kept.CStr()), "c:\\town_ball_tex_" + fits + ".aux");
}
