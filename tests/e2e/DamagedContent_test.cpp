// Damaged content in the running game: the run's copy of the content pack
// gets one overlay rebuilt from data/ as the pack writer makes it, with one
// resource damaged (a model set cut short, an animation set with a bad clip,
// a landscape with a bad block, a texture, a material, a sound, a model no
// set binds). The game reports the resource with its type's report, goes
// on without it (the 3D level without that part, or the title when the
// level cannot load), and ends cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/fReport.h"
#include "platform/d3d9/d3d9Test.h"
#include "res/franim/frAnimClip.h"
#include "tests/e2e/game_fixture.h"
#include "tests/support/DamagedOverlay.h"
#include "tests/support/ImageCompare.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/packwriter/Manifest.h"
#include "tools/packwriter/Pack.h"

namespace fs = std::filesystem;

namespace {

using overlaywriter::Entry;
using overlaywriter::Overlay;

// The blocks of the resource `symbol` (its type group's entries) by block id;
// null when the overlay has no such block.
Entry* ResourceBlock(Overlay& o, const std::string& symbol, uint32_t id) {
  for (overlaywriter::Part& part : o.parts)
    for (overlaywriter::TypeGroup& group : part.typeGroups)
      if (group.symbol < o.symbols.size() && o.symbols[group.symbol].name == symbol)
        for (Entry& e : group.entries)
          if (e.value == id) return &e;
  return nullptr;
}

// Rebuilds the overlay of data/<manifest> as the build does, checks that it is
// the run's copy of `file` byte for byte, damages it and writes it there.
void WriteDamagedOverlay(GameRun& run, const char* manifest, const char* file,
                         const std::function<bool(Overlay&)>& damage) {
  const fs::path sources = fs::path(KIT_SOURCE_DIR) / "data";
  std::ifstream in(sources / manifest);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  packwriter::Manifest m;
  Overlay o;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest(text, (sources / manifest).string(), m, &error)) << error;
  ASSERT_TRUE(packwriter::BuildPack(m, sources.string(), o, &error)) << error;
  std::vector<overlaywriter::OutFile> files;
  ASSERT_TRUE(overlaywriter::Build(o, files, &error)) << error;
  ASSERT_EQ(files.size(), 1u);
  const std::string built = GameRun::ReadText(run.Work() / file);
  ASSERT_EQ(built, std::string(files[0].bytes.begin(), files[0].bytes.end()))
      << file << " is not what " << manifest << " makes";
  ASSERT_TRUE(damage(o)) << "nothing to damage in " << manifest;
  files.clear();
  ASSERT_TRUE(overlaywriter::Build(o, files, &error)) << error;
  std::ofstream out(run.Work() / file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(files[0].bytes.data()), std::streamsize(files[0].bytes.size()));
  ASSERT_TRUE(bool(out));
}

// The definition of `symbol` in the part that defines `other`, both of the
// type `type` ("tag:name:extension"), moved to other's place (its block and
// offset): one definition record changed, as a damaged word would change it.
std::function<bool(Overlay&)> DefineAt(const char* type, const char* symbol, const char* other) {
  return [=](Overlay& o) {
    auto index = [&](const char* name) {
      for (uint32_t i = 0; i < o.symbols.size(); ++i)
        if (o.symbols[i].name == name && o.symbols[i].type < o.types.size() && o.types[o.symbols[i].type].text == type)
          return i;
      return ~0u;
    };
    for (overlaywriter::Part& part : o.parts) {
      overlaywriter::Definition *moved = nullptr, *place = nullptr;
      for (overlaywriter::Definition& d : part.definitions) {
        if (d.symbol == index(symbol)) moved = &d;
        if (d.symbol == index(other)) place = &d;
      }
      if (!moved || !place) continue;
      moved->block = place->block;
      moved->offset = place->offset;
      return true;
    }
    return false;
  };
}

// The definition of `symbol` (of the type `type`) moved `at` bytes into the
// record of `other` (of the type `otherType`), in the part that defines both.
std::function<bool(Overlay&)> DefineInside(const char* type, const char* symbol, const char* otherType,
                                           const char* other, uint32_t at) {
  return [=](Overlay& o) {
    auto index = [&](const char* name, const char* text) {
      for (uint32_t i = 0; i < o.symbols.size(); ++i)
        if (o.symbols[i].name == name && o.symbols[i].type < o.types.size() && o.types[o.symbols[i].type].text == text)
          return i;
      return ~0u;
    };
    for (overlaywriter::Part& part : o.parts) {
      overlaywriter::Definition *moved = nullptr, *place = nullptr;
      for (overlaywriter::Definition& d : part.definitions) {
        if (d.symbol == index(symbol, type)) moved = &d;
        if (d.symbol == index(other, otherType)) place = &d;
      }
      if (!moved || !place) continue;
      moved->block = place->block;
      moved->offset = place->offset + at;
      return true;
    }
    return false;
  };
}

// The symbol of the type `type` named `name`, ~0u when there is none.
uint32_t SymbolOf(const Overlay& o, const char* type, const char* name) {
  for (uint32_t i = 0; i < o.symbols.size(); ++i)
    if (o.symbols[i].name == name && o.symbols[i].type < o.types.size() && o.types[o.symbols[i].type].text == type)
      return i;
  return ~0u;
}

// The definition of `symbol` (of the type `type`) moved to the end of its
// block, where the next block begins.
std::function<bool(Overlay&)> AtBlockEnd(const char* type, const char* symbol) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts)
      for (overlaywriter::Definition& d : part.definitions) {
        if (d.symbol != SymbolOf(o, type, symbol)) continue;
        uint32_t index = d.block;
        for (const overlaywriter::Group& g : part.plainGroups) {
          if (index < g.blocks.size()) {
            d.offset = uint32_t(g.blocks[index].data.size());
            return true;
          }
          index -= uint32_t(g.blocks.size());
        }
      }
    return false;
  };
}

// The definition of `symbol` (of the type `type`) moved onto the table that
// the address word at `word` of `other`'s record (of the type `otherType`) names.
std::function<bool(Overlay&)> DefineOnTable(const char* type, const char* symbol, const char* otherType,
                                            const char* other, uint32_t word) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts) {
      overlaywriter::Definition *moved = nullptr, *place = nullptr;
      for (overlaywriter::Definition& d : part.definitions) {
        if (d.symbol == SymbolOf(o, type, symbol)) moved = &d;
        if (d.symbol == SymbolOf(o, otherType, other)) place = &d;
      }
      if (!moved || !place) continue;
      for (const overlaywriter::Relocation& r : part.relocations)
        if (r.block == place->block && r.offset == place->offset + word) {
          moved->block = r.sourceBlock;
          moved->offset = r.sourceOffset;
          return true;
        }
    }
    return false;
  };
}

// The first member record of the part that defines `symbol` (of the type
// `type`) made to name it.
std::function<bool(Overlay&)> NamedAsMember(const char* type, const char* symbol) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts)
      for (uint32_t d = 0; d < part.definitions.size(); ++d)
        if (part.definitions[d].symbol == SymbolOf(o, type, symbol) && !part.symbolBlock.members.empty()) {
          part.symbolBlock.members[0] = {part.definitions[d].symbol, d};
          return true;
        }
    return false;
  };
}

// The first member record of the part that defines `symbol` (of the type
// `type`) made to give it that definition, its symbol word left as it was.
std::function<bool(Overlay&)> MemberDefinedAs(const char* type, const char* symbol) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts)
      for (uint32_t d = 0; d < part.definitions.size(); ++d)
        if (part.definitions[d].symbol == SymbolOf(o, type, symbol) && !part.symbolBlock.members.empty()) {
          part.symbolBlock.members[0].second = d;
          return true;
        }
    return false;
  };
}

// The member range word of the type group of `symbol` (of the type `type`)
// set to 0: the set names no members.
std::function<bool(Overlay&)> RangeZeroed(const char* type, const char* symbol) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts)
      for (overlaywriter::TypeGroup& group : part.typeGroups)
        if (group.symbol == SymbolOf(o, type, symbol) && group.range) {
          group.range = 0;
          return true;
        }
    return false;
  };
}

// The member record that names `symbol` (of the type `type`) taken out of
// its part's symbol block; the ranges after it start one record earlier.
std::function<bool(Overlay&)> WithoutMemberRecord(const char* type, const char* symbol) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts) {
      auto& members = part.symbolBlock.members;
      for (uint32_t m = 0; m < members.size(); ++m) {
        if (members[m].first != SymbolOf(o, type, symbol)) continue;
        members.erase(members.begin() + m);
        for (uint32_t& first : part.symbolBlock.rangeFirsts)
          if (first > m) --first;
        return true;
      }
    }
    return false;
  };
}

// Damages that cut a block to half its length, or set a word of it.
std::function<bool(Overlay&)> CutInHalf(const char* symbol, uint32_t block) {
  return [=](Overlay& o) {
    Entry* e = ResourceBlock(o, symbol, block);
    if (!e || e->data.size() < 2) return false;
    e->data.resize(e->data.size() / 2);
    return true;
  };
}
std::function<bool(Overlay&)> SetWord(const char* symbol, uint32_t block, size_t offset, uint32_t value) {
  return [=](Overlay& o) {
    Entry* e = ResourceBlock(o, symbol, block);
    if (!e || e->data.size() < offset + 4) return false;
    std::memcpy(e->data.data() + offset, &value, 4);
    return true;
  };
}

// The landscape's material-name word that holds the string-table offset of
// `material` set to 0, as zero bytes over it set it: the offset of the
// table's first name, a region's, which no material has.
std::function<bool(Overlay&)> MaterialNameZeroed(const char* symbol, const char* material) {
  return [=](Overlay& o) {
    Entry* e = ResourceBlock(o, symbol, 0);
    if (!e) return false;
    const std::string main(e->data.begin(), e->data.end());
    const size_t name = main.find(std::string(material) + '\0');
    if (name == std::string::npos || name == 0) return false;
    std::vector<size_t> words;
    for (size_t at = 0; at + 4 <= main.size(); at += 4)
      if (uint32_t word = 0; std::memcpy(&word, main.data() + at, 4), word == name) words.push_back(at);
    if (words.size() != 1) return false;
    std::memset(e->data.data() + words[0], 0, 4);
    return true;
  };
}

// Damages that change a resource's entry ids: every entry one of an id its
// type ignores, or block `id` moved behind the others.
std::function<bool(Overlay&)> IgnoredIdsOnly(const char* symbol, uint32_t ignored) {
  return [=](Overlay& o) {
    Entry* first = ResourceBlock(o, symbol, 0);
    if (!first) return false;
    for (overlaywriter::Part& part : o.parts)
      for (overlaywriter::TypeGroup& group : part.typeGroups)
        if (group.symbol < o.symbols.size() && o.symbols[group.symbol].name == symbol)
          for (uint32_t e = 0; e < group.entries.size(); ++e) group.entries[e].value = ignored + e;
    return true;
  };
}
std::function<bool(Overlay&)> MovedLast(const char* symbol, uint32_t id) {
  return [=](Overlay& o) {
    for (overlaywriter::Part& part : o.parts)
      for (overlaywriter::TypeGroup& group : part.typeGroups) {
        if (group.symbol >= o.symbols.size() || o.symbols[group.symbol].name != symbol) continue;
        for (size_t e = 0; e + 1 < group.entries.size(); ++e)
          if (group.entries[e].value == id) {
            std::rotate(group.entries.begin() + e, group.entries.begin() + e + 1, group.entries.end());
            return true;
          }
      }
    return false;
  };
}

// A damage that leaves out the resource's entries of ids in [first, end).
std::function<bool(Overlay&)> WithoutBlocks(const char* symbol, uint32_t first, uint32_t end) {
  return [=](Overlay& o) {
    size_t dropped = 0;
    for (overlaywriter::Part& part : o.parts)
      for (overlaywriter::TypeGroup& group : part.typeGroups) {
        if (group.symbol >= o.symbols.size() || o.symbols[group.symbol].name != symbol) continue;
        const size_t before = group.entries.size();
        group.entries.erase(std::remove_if(group.entries.begin(), group.entries.end(),
                                           [&](const Entry& e) { return e.value >= first && e.value < end; }),
                            group.entries.end());
        dropped += before - group.entries.size();
      }
    return dropped != 0;
  };
}

// How often `text` stands in `in`.
size_t Occurrences(const std::string& in, const std::string& text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

// The work counts the run's step log ends with ("Count <Name> <n>"); a count
// that stayed 0 is not written.
unsigned long long CountOf(const GameRun& run, const std::string& name) {
  for (const std::string& line : run.StepsStartingWith("Count " + name + " "))
    return std::stoull(line.substr(7 + name.size()));
  return 0;
}

const char kLevelOverlay[] = "_Win32/production/levels/q02_m/q02_meadow.ovl";
const char kGameOverlay[] = "_Win32/production/quillmoor.ovl";

// The splash skipped, the title up from frame 24; 3 goes to the 3D level,
// where W runs the walker forward.
const std::string kIntoTheLevel = std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n44 key W down\n";
constexpr int kFrames = 80 + kSplashFrames;

// A run of the content pack with `file` of it damaged, started on the
// scripted input.
std::unique_ptr<GameRun> StartDamaged(const char* manifest, const char* file,
                                      const std::function<bool(Overlay&)>& damage, const std::string& input) {
  auto run = std::make_unique<GameRun>(KIT_DATA_DIR);
  WriteDamagedOverlay(*run, manifest, file, damage);
  run->WriteInput(input);
  EXPECT_TRUE(run->Start({"--TestFrames", std::to_string(kFrames), "--TestFixedStep", "--TestInput",
                          run->Input().string()}));
  return run;
}

// A run of RunEach that makes one report.
struct ReportedRun {
  const char* what;
  const char* manifest;
  const char* file;
  std::function<bool(Overlay&)> damage;
  std::string input;
  int status;
  std::string report;
};

// One run a case ({what, manifest, file, damage, input, status}), side by
// side (the runs share nothing: each has its own folder and home); each ends
// with the case's status and leaves no sanitizer's report, and `check` looks
// at it further.
template <typename Case, size_t N, typename Check>
void RunEach(const Case (&cases)[N], Check check) {
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const Case& c : cases) {
    runs.push_back(StartDamaged(c.manifest, c.file, c.damage, c.input));
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(runs[i]->Wait(600), cases[i].status) << runs[i]->Report();
    ExpectCleanRun(*runs[i]);
    check(cases[i], *runs[i]);
  }
}

}  // namespace

// Each run reports its damaged resource with the type's report, and its
// overlay loads without what was refused: never a whole part. A model set
// cut short leaves the level without its crate model and the walker runs on;
// a landscape with a bad block loads without that block, and the walker runs
// over the rest of the ground; an animation set with a bad clip stays
// unloaded, so the level, which needs the walker's clips, is not entered and
// the title stays; so does the walker's model set whose block 1 comes after
// its stream, whose models it cannot bind; and a landscape of ids it ignores
// only has no main block and no ground to enter. A texture, a material or a
// sound that cannot be loaded is given up beside the good ones of its part,
// and the level runs without it; so does a landscape piece that draws
// nothing (its material's name lost), named on the log. No run leaves a sanitizer's report.
TEST(DamagedContent, ADamagedResourceIsReportedAndTheGameGoesOnOrEndsCleanly) {
  struct Case {
    const char* what;
    const char* manifest;
    const char* file;
    std::function<bool(Overlay&)> damage;
    std::vector<std::string> reports;
    int status;
    bool levelRuns;    // the walker runs in the 3D level (skinning jobs)
    bool groundDrawn;  // the level's landscape pieces are drawn
    std::string input = kIntoTheLevel;
  } cases[] = {
      {"a truncated model set", "level3d.pack", kLevelOverlay, CutInHalf("crate", 2),
       {"[frModel] Error: Fail : Model set crate: a stream block: its size is not the sum of its three sizes"},
       0, true, true},
      {"an animation set with a bad clip", "quillmoor.pack", kGameOverlay,
       SetWord("walker_clips", 0, offsetof(AnimationClip, keyCount), 0x00FFFFFF),
       {"[frAnim] AnimationSet walker_clips: key arrays run past block 2"}, 0, false, false},
      {"a landscape with a bad block", "level3d.pack", kLevelOverlay, CutInHalf("Q02_Meadow", 0x10000),
       {"Landscape Q02_Meadow: block 0x10000: its size does not match its buffers and data"}, 0, true, true},
      {"a landscape of ignored ids only", "level3d.pack", kLevelOverlay, IgnoredIdsOnly("Q02_Meadow", 0x30000),
       {"Q02_Meadow", "it has no main block"}, 0, false, false},
      {"the walker's model set with block 1 after its stream", "quillmoor.pack", kGameOverlay, MovedLast("walker", 1),
       {"Model set walker: a stream block: it comes before block 1"}, 0, false, false},
      {"a texture whose pixels are cut short", "level3d.pack", kLevelOverlay, CutInHalf("q3_stone", 0),
       {"Texture q3_stone: the pixel stream holds"}, 0, true, true},
      {"a material whose sections are out of order", "level3d.pack", kLevelOverlay, SetWord("WaterTile", 0, 0, 0xFFFF),
       {"FragmentMaterial WaterTile: the section offsets are out of order"}, 0, true, true},
      {"a sound whose samples are cut short", "main_audio.pack", "_Win32/main_audio.ovl", CutInHalf("bump", 0),
       {"QKAudio bump: its data holds"}, 0, true, true},
      {"the crate model set without its stream", "level3d.pack", kLevelOverlay, WithoutBlocks("crate", 2, 3),
       {"[fRes] Resource crate: blocks 0x2 never came"}, 0, true, true},
      {"a landscape piece whose material name is lost", "level3d.pack", kLevelOverlay,
       MaterialNameZeroed("Q02_Meadow", "hollow_stone"),
       {"Level Q02_Meadow: landscape Q02_Meadow: pieces 1 (its material \"Meadow\" draws nothing) draw nothing; "
        "the rest is drawn"},
       0, true, true},
  };
  RunEach(cases, [](const Case& c, GameRun& run) {
    const std::string errors = run.Errors();
    for (const std::string& report : c.reports) EXPECT_NE(errors.find(report), std::string::npos) << errors;
    // Only blocks that never came are noted so, once for their resource.
    const bool lacks = c.reports.front().find("never came") != std::string::npos;
    EXPECT_EQ(Occurrences(errors, "never came"), lacks ? 1u : 0u) << errors;
    EXPECT_EQ(errors.find("the part's resources cannot be read"), std::string::npos) << errors;
    EXPECT_EQ(CountOf(run, "SkinningJobs") > 0, c.levelRuns);
    EXPECT_EQ(CountOf(run, "LandscapePieces") > 0, c.groundDrawn);
    // A clean end: the frames all ran and the program shut down in order.
    if (c.status == 0) {
      EXPECT_EQ(run.StepsStartingWith("TestRun::Frame ").size(), size_t(kFrames));
      EXPECT_FALSE(run.StepsStartingWith("fApplication::Shutdown").empty());
    }
  });
}

// Without the 3D level's overlay file, with the file there but its header
// damaged, with the file whole but its landscape given up (every entry of
// an id the landscape ignores: the level has no ground, its blob-shadow
// collision notwithstanding), with its landscape's main block alone (it
// loads, and none of its pieces has geometry to draw), or with both its
// pieces' material names lost (none draws), 3 at the title keeps
// the title up over the 2D level: the frame is the title's but for the
// message at its top, which names the file; no part of the level ran or was
// drawn. The message's first line says which: its rows differ between a
// missing file and a damaged one (the file's name, on the lines below,
// differs anyway, each run having its own folder), and a level without its
// ground is damaged. The game's own content, run through both levels, notes
// no block that never came.
TEST(DamagedContent, WithoutTheLevelsOverlayOrItsGroundTheTitleStaysAndSaysWhetherItIsMissingOrDamaged) {
  GameRun missing(KIT_DATA_DIR), damaged(KIT_DATA_DIR), lost(KIT_DATA_DIR), undrawn(KIT_DATA_DIR),
      unnamed(KIT_DATA_DIR), withFile(KIT_DATA_DIR);
  ASSERT_TRUE(fs::remove(missing.Work() / kLevelOverlay));
  ASSERT_TRUE(DamageOverlayHeader(damaged.Work() / kLevelOverlay));
  WriteDamagedOverlay(lost, "level3d.pack", kLevelOverlay, IgnoredIdsOnly("Q02_Meadow", 0x30000));
  WriteDamagedOverlay(undrawn, "level3d.pack", kLevelOverlay, WithoutBlocks("Q02_Meadow", 0x10000, 0x30000));
  WriteDamagedOverlay(unnamed, "level3d.pack", kLevelOverlay, [](Overlay& o) {
    return MaterialNameZeroed("Q02_Meadow", "meadow_grass")(o) && MaterialNameZeroed("Q02_Meadow", "hollow_stone")(o);
  });
  for (GameRun* r : {&missing, &damaged, &lost, &undrawn, &unnamed, &withFile}) {
    r->WriteInput(std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n");
    ASSERT_TRUE(r->Start({"--TestFrames", std::to_string(40 + kSplashFrames), "--TestFixedStep", "--TestInput",
                          r->Input().string(), "--TestSaveFrame", r->Frame().string()}));
  }
  ASSERT_EQ(withFile.Wait(600), 0) << withFile.Report();
  EXPECT_GT(CountOf(withFile, "LandscapePieces"), 0u) << "the same keys with the file go into the level";
  EXPECT_EQ(withFile.Errors().find("never came"), std::string::npos) << withFile.Errors();

  std::vector<uint8_t> golden;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG((fs::path(KIT_SOURCE_DIR) / "tests/e2e/golden/quillmoor_title.png").c_str(), golden, w, h));
  const UINT band = h / 6, heading = h * 17 / 200;  // the message; its first line above the file's name
  auto rows = [&](const std::vector<uint8_t>& image, UINT from, UINT to) {
    return std::vector<uint8_t>(image.begin() + size_t(from) * w * 4, image.begin() + size_t(to) * w * 4);
  };
  const struct {
    const char* what;
    GameRun* run;
    const char* report;
  } runs[] = {{"missing", &missing, "cannot be opened"},
              {"damaged", &damaged, "strings and tables run past the end of the header file"},
              {"its landscape given up", &lost, "it has no main block"},
              {"its landscape's main block alone", &undrawn, "Resource Q02_Meadow: blocks 0x10000-0x"},
              {"its pieces' material names lost", &unnamed,
               "Level Q02_Meadow: landscape Q02_Meadow: pieces 0 (its material \"Meadow\" draws nothing), 1 (its "
               "material \"Meadow\" draws nothing) draw nothing; the level has no ground"}};
  std::vector<uint8_t> frames[std::size(runs)];
  for (size_t i = 0; i < std::size(runs); ++i) {
    GameRun& run = *runs[i].run;
    SCOPED_TRACE(runs[i].what);
    ASSERT_EQ(run.Wait(600), 0) << run.Report();
    ExpectCleanRun(run);
    EXPECT_EQ(CountOf(run, "SkinningJobs"), 0u);
    EXPECT_EQ(CountOf(run, "LandscapePieces"), 0u);
    EXPECT_NE(run.Errors().find(runs[i].report), std::string::npos) << run.Errors();

    // The frame is the title's golden one but for the message's rows at the top.
    UINT fw = 0, fh = 0;
    ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frames[i], fw, fh));
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    EXPECT_GT(CompareImages(rows(frames[i], 0, band), w, band, rows(golden, 0, band), w, band, 24).differing, 500u)
        << "no message at the top";
    EXPECT_EQ(CompareImages(rows(frames[i], band, h), w, h - band, rows(golden, band, h), w, h - band, 24).differing,
              0u);
  }
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(CompareImages(rows(frames[0], 0, heading), w, heading, rows(frames[1], 0, heading), w, heading, 24)
                .differing,
            50u)
      << "the same words for a missing and a damaged file";
  for (int i : {2, 3, 4})
    EXPECT_EQ(CompareImages(rows(frames[i], 0, heading), w, heading, rows(frames[1], 0, heading), w, heading, 24)
                  .differing,
              0u)
        << runs[i].what << ": a level without its ground is damaged";
}

// Without the game's own overlay file the game cannot run its scripts and
// ends through its fatal report as before; the note on standard error names
// the missing file as this machine names it, from the root. Without the
// "Main" overlay (the texts, pictures and fonts) the first message the player
// sees names the file, before the reports about what it held.
TEST(DamagedContent, AMissingOverlayFileIsNamed) {
  for (const char* file : {"_Win32/production/quillmoor.ovl", "_Win32/main.ovl"}) {
    SCOPED_TRACE(file);
    GameRun run(KIT_DATA_DIR);
    const fs::path missing = run.Work() / file;
    ASSERT_TRUE(fs::remove(missing));
    run.WriteInput(kSkipSplash);
    ASSERT_EQ(run.Run({"--TestFrames", "40", "--TestFixedStep", "--TestInput", run.Input().string()}, 600),
              kReportFatalExitCode)
        << run.Report();
    ExpectCleanRun(run);
    const std::string errors = run.Errors();
    EXPECT_NE(errors.find("the file " + missing.string() + " cannot be opened"), std::string::npos) << errors;
    // The fatal report's text is picked out for the failure message, however
    // long the error output before it.
    const std::string report = run.Report();
    EXPECT_NE(report.find("exit status 3 (a fatal report)"), std::string::npos) << report;
    EXPECT_NE(report.find("reported: ["), std::string::npos) << report;
    EXPECT_NE(report.find("Fatal Error:"), std::string::npos) << report;
    if (std::string(file) != "_Win32/main.ovl") continue;
    const std::vector<std::string> boxes = run.StepsStartingWith("MessageBox ");
    ASSERT_FALSE(boxes.empty()) << errors;
    EXPECT_NE(boxes.front().find("The game's data is incomplete: the file " + missing.string() + " cannot be opened"),
              std::string::npos)
        << boxes.front();
  }
}

// One damaged definition word puts two resources that their loaders build
// at one place: two textures in the 2D level's pictures ("Main") or in the
// 3D level's overlay, two model sets in the game's own overlay; or a
// texture of the pictures or of the game's overlay at its block's end, where
// its reader would take the next block; or the walker's model set names the
// walker's texture as its member. The overlay is refused with one report
// before any loader touches the place, and the
// game goes on as it does without that overlay: without its pictures the 2D
// level cannot make its sprites and, as without its own overlay, the game
// ends through its fatal report; the title says the 3D level is damaged and
// stays. No run crashes or leaves a sanitizer's report.
TEST(DamagedContent, TwoResourcesDefinedAtOnePlaceRefuseTheirOverlay) {
  const std::string atOnePlace = "two resources are defined at one place";
  const std::string atItsEnd = "a resource is defined at its block's end: the record of ";
  const ReportedRun cases[] = {
      {"two textures of the 2D level's pictures", "main.pack", "_Win32/main.ovl",
       DefineAt("VRAX:Texture:tex", "crate", "player"), std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n",
       kReportFatalExitCode, atOnePlace},
      {"two textures of the 3D level", "level3d.pack", kLevelOverlay,
       DefineAt("VRAX:Texture:tex", "q3_stone", "q3_grass"), kIntoTheLevel, 0, atOnePlace},
      {"two model sets of the game", "quillmoor.pack", kGameOverlay,
       DefineAt("VRAX:modelSet2:ms2", "lantern", "walker"), kIntoTheLevel, kReportFatalExitCode, atOnePlace},
      {"a texture of the 2D level's pictures at its block's end", "main.pack", "_Win32/main.ovl",
       AtBlockEnd("VRAX:Texture:tex", "crate"), std::string(kSkipSplash) + "28 key Enter down\n30 key Enter up\n",
       kReportFatalExitCode, atItsEnd},
      {"a texture of the game at its block's end", "quillmoor.pack", kGameOverlay,
       AtBlockEnd("VRAX:Texture:tex", "q3_walker"), kIntoTheLevel, kReportFatalExitCode, atItsEnd},
      {"the walker's texture named as its model set's member", "quillmoor.pack", kGameOverlay,
       NamedAsMember("VRAX:Texture:tex", "q3_walker"), kIntoTheLevel, kReportFatalExitCode,
       "a set binds only members of the type it binds: walker:ms2 names q3_walker:tex"},
  };
  RunEach(cases, [](const ReportedRun& c, GameRun& run) {
    const std::string errors = run.Errors();
    const size_t at = errors.find(c.report);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(c.report, at + 1), std::string::npos) << "reported once: " << errors;
    EXPECT_EQ(CountOf(run, "SkinningJobs"), 0u) << "no 3D level ran";
  });
}

// One damaged definition word puts a resource inside another's record, of
// another type: a material or the crate's model set inside the 3D level's
// landscape, the model set inside the crate texture's header or on the
// crate material's texture table; or a texture at its block's end. Or the
// crate model set's one member record names what a model set does not bind:
// the landscape's definition under the crate model's name, the material
// hollow_stone or the texture q3_grass (before, the landscape crashed the
// game at the level's load, the level was entered without its stone path,
// and freed memory was touched at the unload), also where the material's
// definition lies inside the landscape. The level's overlay is refused with
// one report naming them before any loader writes into another's bytes, and
// the title stays and says the level is damaged, as it does for a level
// overlay whose tables are damaged.
TEST(DamagedContent, AResourceInsideAnothersRecordRefusesTheLevelsOverlay) {
  const char* const kLand = "VRAX:landscape:landscape";
  const char* const kMaterial = "VRAX:FragmentMaterial:fgm";
  const char* const kModelSet = "VRAX:modelSet2:ms2";
  const char* const kTexture = "VRAX:Texture:tex";
  const struct {
    const char* what;
    std::function<bool(Overlay&)> damage;
    const char* report;
  } cases[] = {
      {"a material at the landscape's record + 4", DefineInside(kMaterial, "q3_crate", kLand, "Q02_Meadow", 4),
       "the records of Q02_Meadow:landscape and q3_crate:fgm overlap"},
      {"a material at the landscape's record + 32", DefineInside(kMaterial, "q3_crate", kLand, "Q02_Meadow", 32),
       "the records of Q02_Meadow:landscape and q3_crate:fgm overlap"},
      {"the model set at the landscape's record + 12", DefineInside(kModelSet, "crate", kLand, "Q02_Meadow", 12),
       "the records of Q02_Meadow:landscape and crate:ms2 overlap"},
      {"the model set at the crate texture's header + 12", DefineInside(kModelSet, "crate", kTexture, "q3_crate", 12),
       "the records of q3_crate:tex and crate:ms2 overlap"},
      {"the model set at the crate texture's header + 40", DefineInside(kModelSet, "crate", kTexture, "q3_crate", 40),
       "the records of q3_crate:tex and crate:ms2 overlap"},
      {"a material named as a member at the landscape's record + 32",
       [=](Overlay& o) {
         return DefineInside(kMaterial, "hollow_stone", kLand, "Q02_Meadow", 32)(o) &&
                NamedAsMember(kMaterial, "hollow_stone")(o);
       },
       "a set binds only members of the type it binds: crate:ms2 names hollow_stone:fgm"},
      {"the model set's member given the landscape's definition", MemberDefinedAs(kLand, "Q02_Meadow"),
       "a member record names one resource and the definition of another: crate:ms2 names crate:mdl2 with the "
       "definition of Q02_Meadow:landscape"},
      {"the model set's member naming a material", NamedAsMember(kMaterial, "hollow_stone"),
       "a set binds only members of the type it binds: crate:ms2 names hollow_stone:fgm"},
      {"the model set's member naming a texture", NamedAsMember(kTexture, "q3_grass"),
       "a set binds only members of the type it binds: crate:ms2 names q3_grass:tex"},
      {"the model set in the crate material's texture table", DefineOnTable(kModelSet, "crate", kMaterial, "q3_crate", 16),
       "the records of q3_crate:fgm and crate:ms2 overlap"},
      {"a texture at its block's end", AtBlockEnd(kTexture, "q3_crate"),
       "a resource is defined at its block's end: the record of q3_crate:tex lies outside its block"},
  };
  const std::string input = std::string(kSkipSplash) + "28 key 3 down\n30 key 3 up\n";
  std::vector<std::unique_ptr<GameRun>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
    WriteDamagedOverlay(*runs.back(), "level3d.pack", kLevelOverlay, c.damage);
    ASSERT_FALSE(HasFatalFailure()) << c.what;
  }
  // The same title over a level overlay whose tables are damaged.
  runs.push_back(std::make_unique<GameRun>(KIT_DATA_DIR));
  ASSERT_TRUE(DamageOverlayHeader(runs.back()->Work() / kLevelOverlay));
  for (auto& run : runs) {
    run->WriteInput(input);
    ASSERT_TRUE(run->Start({"--TestFrames", std::to_string(40 + kSplashFrames), "--TestFixedStep", "--TestInput",
                            run->Input().string(), "--TestSaveFrame", run->Frame().string()}));
  }
  GameRun& reference = *runs.back();
  ASSERT_EQ(reference.Wait(600), 0) << reference.Report();
  std::vector<uint8_t> damaged;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9ReadPNG(reference.Frame().c_str(), damaged, w, h));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    GameRun& run = *runs[i];
    ASSERT_EQ(run.Wait(600), 0) << run.Report();
    ExpectCleanRun(run);
    const std::string errors = run.Errors();
    EXPECT_EQ(CountOf(run, "SkinningJobs"), 0u);
    EXPECT_EQ(CountOf(run, "LandscapePieces"), 0u);
    const std::string report = cases[i].report[0] == 'a' ? std::string(cases[i].report)
                                                         : std::string("two resources are defined at one place: ") +
                                                               cases[i].report;
    const size_t at = errors.find(report);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(report, at + 1), std::string::npos) << "reported once: " << errors;
    EXPECT_TRUE(run.StepsStartingWith("MessageBox ").empty()) << "no resource of the overlay was loaded";
    // The title's words are a damaged level's, above the file's name.
    std::vector<uint8_t> frame;
    UINT fw = 0, fh = 0;
    ASSERT_TRUE(d3d9ReadPNG(run.Frame().c_str(), frame, fw, fh));
    ASSERT_EQ(fw, w);
    ASSERT_EQ(fh, h);
    const UINT heading = h * 17 / 200, band = h / 6;
    auto rows = [&](const std::vector<uint8_t>& image, UINT from, UINT to) {
      return std::vector<uint8_t>(image.begin() + size_t(from) * w * 4, image.begin() + size_t(to) * w * 4);
    };
    EXPECT_EQ(CompareImages(rows(frame, 0, heading), w, heading, rows(damaged, 0, heading), w, heading, 24).differing,
              0u);
    EXPECT_EQ(CompareImages(rows(frame, band, h), w, h - band, rows(damaged, band, h), w, h - band, 24).differing, 0u)
        << "the title under the message";
  }
}

// Two resources damaged in one overlay: the player is told of each once, in
// the words of its type, and the level runs without both.
TEST(DamagedContent, EachResourceGivenUpIsReportedOnce) {
  std::unique_ptr<GameRun> started = StartDamaged("level3d.pack", kLevelOverlay, [](Overlay& o) {
    return CutInHalf("q3_stone", 0)(o) && SetWord("WaterTile", 0, 0, 0xFFFF)(o);
  }, kIntoTheLevel);
  ASSERT_FALSE(HasFatalFailure());
  GameRun& run = *started;
  ASSERT_EQ(run.Wait(600), 0) << run.Report();
  ExpectCleanRun(run);
  const std::vector<std::string> boxes = run.StepsStartingWith("MessageBox ");
  ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
  EXPECT_NE(boxes[0].find("Texture q3_stone: the pixel stream holds"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[1].find("FragmentMaterial WaterTile: the section offsets are out of order"), std::string::npos)
      << boxes[1];
  EXPECT_GT(CountOf(run, "SkinningJobs"), 0u);
}

// A model that no set binds (the crate model set's member range word set
// to 0 in the 3D level's overlay, or the lantern's member record taken out
// of the game's own) is given up alone: one report naming the overlay and
// the model, in a box and on the log, and the level runs without it: no
// crate is drawn, or the walker carries no lantern. Before, the model was
// gone and nothing was said.
TEST(DamagedContent, AModelNoSetBindsIsReportedOnceAndTheLevelRunsWithoutIt) {
  struct Case : ReportedRun {
    const char* undrawn;  // the work count that stays 0 without the model
  } cases[] = {
      {{"the crate model set's range word set to 0", "level3d.pack", kLevelOverlay,
        RangeZeroed("VRAX:modelSet2:ms2", "crate"), kIntoTheLevel, 0,
        "overlay production\\levels\\q02_m\\q02_meadow: crate:mdl2: no set binds it"},
       "SceneryDraws"},
      {{"the lantern's member record taken out", "quillmoor.pack", kGameOverlay,
        WithoutMemberRecord("VRAX:model2:mdl2", "lantern"), kIntoTheLevel, 0,
        "overlay production\\quillmoor: lantern:mdl2: no set binds it"},
       "BloomModelDraws"},
  };
  RunEach(cases, [](const Case& c, GameRun& run) {
    const std::string errors = run.Errors();
    EXPECT_EQ(Occurrences(errors, c.report), 1u) << errors;
    EXPECT_EQ(Occurrences(errors, "no set binds it"), 1u) << errors;
    const std::vector<std::string> boxes = run.StepsStartingWith("MessageBox ");
    ASSERT_EQ(boxes.size(), 1u) << ::testing::PrintToString(boxes);
    EXPECT_NE(boxes[0].find(c.report), std::string::npos) << boxes[0];
    EXPECT_GT(CountOf(run, "SkinningJobs"), 0u) << "the level runs";
    EXPECT_GT(CountOf(run, "LandscapePieces"), 0u);
    EXPECT_EQ(CountOf(run, c.undrawn), 0u);
  });
}
