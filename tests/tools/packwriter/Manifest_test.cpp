// The pack manifest's parser: every kind's good lines, and bad lines of
// each sort with the line the report names.
#include "tools/packwriter/Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace packwriter;

TEST(PackManifest, GoodLinesOfEveryKind) {
  const std::string text =
      "# a comment line\n"
      "\n"
      "text GameName \"Quill # moor\"   # the quotes keep the hash\n"
      "text Quote \"say \\\"hi\\\" \\\\ done\"\n"
      "lua _quillmoorModule scripts/a.lua\n"
      "texture player art/player.png\r\n"
      "region player player 0 0 32 32\n"
      "sprite walk player 0 0 8 8 4 0.25\n"
      "sprite still player 0 0 8 8\n"
      "sound theme audio/theme.wav loop\n"
      "sound bump \"audio/a bump.wav\"\n"
      "effect bump bump 0.5 1.5\n"
      "effect plain bump\n"
      "ground Q01 3 0 0 1 0 1 1\n"
      "ground Q01 0 -2.5 0 1e1 0 1 -1 0 -4\n"
      "landscape Q01_Meadow\n"
      "font StandardFont page 32 16 16 20 16\n"
      "\ttext\tTabs\t\"x\"\n"
      "material spark qk2_particle player pRenderLayer 10 c_glow -0.5\n"
      "material plain qk2_particle player\n";
  Manifest m;
  std::string error;
  ASSERT_TRUE(ParseManifest(text, "main.pack", m, &error)) << error;
  ASSERT_EQ(m.resources.size(), 18u);
  EXPECT_EQ(m.resources[0].words[0], "Quill # moor");
  EXPECT_EQ(m.resources[0].line, 3u);
  EXPECT_EQ(m.resources[1].words[0], "say \"hi\" \\ done");
  EXPECT_EQ(m.resources[3].words[0], "art/player.png");  // the CR of a CR LF line is a blank
  EXPECT_EQ(m.resources[5].numbers, (std::vector<double>{0, 0, 8, 8, 4, 0.25}));
  EXPECT_EQ(m.resources[7].words, (std::vector<std::string>{"audio/theme.wav", "loop"}));
  EXPECT_EQ(m.resources[8].words[0], "audio/a bump.wav");
  EXPECT_EQ(m.resources[12].kind, Kind::kGround);
  EXPECT_EQ(m.resources[12].numbers, (std::vector<double>{0, -2.5, 0, 10, 0, 1, -1, 0, -4}));
  EXPECT_EQ(m.resources[13].kind, Kind::kLandscape);
  EXPECT_EQ(m.resources[15].name, "Tabs");
  EXPECT_EQ(m.resources[15].line, 18u);
  EXPECT_EQ(m.resources[16].kind, Kind::kMaterial);
  EXPECT_EQ(m.resources[16].words,
            (std::vector<std::string>{"qk2_particle", "player", "pRenderLayer", "10", "c_glow", "-0.5"}));
  EXPECT_EQ(m.resources[16].numbers, (std::vector<double>{10, -0.5}));  // the parameters' values
  EXPECT_EQ(m.resources[17].words, (std::vector<std::string>{"qk2_particle", "player"}));
  EXPECT_TRUE(m.resources[17].numbers.empty());
}

TEST(PackManifest, BadLinesNameTheFileAndLine) {
  struct Case {
    const char* line;
    const char* report;  // after "m.pack:2: "
  };
  const Case cases[] = {
      {"txt a \"b\"", "unknown kind \"txt\""},
      {"text", "a name must follow the kind: text NAME \"TEXT\""},
      {"text \"a\" \"b\"", "a name must follow the kind: text NAME \"TEXT\""},
      {"text a b", "the text must be in double quotes"},
      {"text a \"b", "a quoted word is not closed"},
      {"text a \"b\\n\"", "only \\\" and \\\\ may follow a backslash"},
      {"text a \"b\"c", "a blank must follow a closing quote"},
      {"text a b\"c\"", "a quote inside a word"},
      {"text a \"b\" \"c\"", "too many arguments: text NAME \"TEXT\""},
      {"text a:b \"c\"", "a name holds no ':'"},
      {"lua m", "too few arguments: lua NAME FILE"},
      {"lua m \"\"", "an empty file name"},
      {"region r t 0 0 32", "too few arguments: region NAME TEXTURE X Y W H"},
      {"region r t 0 0 32 x", "\"x\" is not a number"},
      {"region r t 0 0 32 nan", "\"nan\" is not a number"},
      {"region r t -1 0 32 32", "X, Y must be whole texels from 0, W and H from 1"},
      {"region r t 0 0 0 32", "X, Y must be whole texels from 0, W and H from 1"},
      {"region r t 0 0 1.5 32", "X, Y must be whole texels from 0, W and H from 1"},
      {"region r \"t\" 0 0 1 1", "a quoted word where a name belongs"},
      {"sprite s t 0 0 8 8 0", "FRAMES must be a whole number from 1 to 1024"},
      {"sprite s t 0 0 8 8 2 0", "SECONDS must be above 0"},
      {"sprite s t 0 0 8 8 2 1 9", "too many arguments: sprite NAME TEXTURE X Y W H [FRAMES [SECONDS]]"},
      {"sound s a.wav once", "the only option of a sound is loop"},
      {"texture t a.png flipped", "the only option of a texture is bottom-up"},
      {"effect e s 0", "VOLUME and PITCH must be above 0 and at most 16"},
      {"effect e s 1 17", "VOLUME and PITCH must be above 0 and at most 16"},
      {"ground g 0 0 0 1 0", "too few arguments: ground NAME TAG X Y X Y X Y..."},
      {"ground g 0 0 0 1 0 1 1 2", "a corner needs both X and Y"},
      {"ground g -1 0 0 1 0 1 1", "TAG must be a whole number from 0"},
      {"landscape l land.gltf extra", "too many arguments: landscape NAME [FILE]"},
      {"font f t 32 16 16 20 21", "FIRST must be a code from 0 to 65535, COLUMNS 1 to 256, the cell 1 to 1024 "
                                  "texels and BASELINE 1 to the cell's height"},
      {"font f t 32 0 16 20 16", "FIRST must be a code from 0 to 65535, COLUMNS 1 to 256, the cell 1 to 1024 "
                                 "texels and BASELINE 1 to the cell's height"},
      {"material m fx", "too few arguments: material NAME EFFECT TEXTURE [PARAMETER VALUE...]"},
      {"material m fx t pRenderLayer", "a parameter needs both PARAMETER and VALUE"},
      {"material m fx t c_a 1 c_b", "a parameter needs both PARAMETER and VALUE"},
      {"material m fx t c_a one", "\"one\" is not a number"},
      {"material m fx t pRenderLayer 22", "pRenderLayer must be a whole bucket number from 0 to 21"},
      {"material m fx t pRenderLayer 1.5", "pRenderLayer must be a whole bucket number from 0 to 21"},
      {"material m fx t c_a 1 c_a 2", "a second parameter \"c_a\""},
      {"material m \"fx\" t", "a quoted word where a name belongs"},
      {"text same \"again\"", "a second text \"same\""},
  };
  for (const Case& c : cases) {
    Manifest m;
    std::string error;
    EXPECT_FALSE(ParseManifest(std::string("text same \"first\"\n") + c.line + "\ntext later \"x\"\n", "m.pack", m,
                               &error))
        << c.line;
    EXPECT_EQ(error, std::string("m.pack:2: ") + c.report) << c.line;
  }
}

TEST(PackManifest, NamesAreUniquePerKindAndGroundLinesJoin) {
  Manifest m;
  std::string error;
  // One name across kinds, and two ground lines of one name, are allowed.
  ASSERT_TRUE(ParseManifest("texture player p.png\nsprite player player 0 0 1 1\nground g 0 0 0 1 0 1 1\n"
                            "ground g 0 0 0 1 0 1 1\n",
                            "m.pack", m, &error))
      << error;
  EXPECT_EQ(m.resources.size(), 4u);
  EXPECT_FALSE(ParseManifest("texture a a.png\n\n\ntexture a b.png\n", "m.pack", m, &error));
  EXPECT_EQ(error, "m.pack:4: a second texture \"a\"");
  EXPECT_FALSE(ParseManifest(std::string("text a \"x\0y\"\n", 13), "m.pack", m, &error));
  EXPECT_EQ(error, "m.pack:1: a NUL byte in the line");
  // A failed parse leaves no half-read resources behind.
  EXPECT_TRUE(m.resources.empty());
}
