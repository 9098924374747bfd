// libFuzzer target of the content pack as the game meets it: an input picks
// one overlay of the sample pack and lists edits inside it, the game runs
// over the pack with that overlay changed (fixed steps without pacing: the
// splash movie skipped, the title, then either the 2D level, played with
// Right held, or the 3D level, walked into with W), and the overlay is put
// back. Each run is a process of its own, this program started again: a
// script stopped by a refused resource ends the game with the fatal report's
// exit status, as it ends a player's, and that is no finding; a sanitizer's
// report, a signal or any other status is. Edits work on the overlay's
// description, as the pack writer built it from data/: bytes and words
// inside data blocks (records, counts, words next to address words), the
// relocations and links that make address words (retargeted or dropped),
// type-group entries and block lengths. The custom mutator makes such edits
// knowing the overlay's blocks and where its address words lie.
//
// An input: byte 0 the overlay (its low 7 bits modulo their count) and the
// level (bit 7: the 3D level), then 12-byte edits
// {u8 kind, u8 pick, u16 index, u32 offset, u32 value}, every index and
// offset taken modulo what it selects, so that any bytes are an input.
#include <sanitizer/lsan_interface.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Code/Game/CommandLine.h"
#include "Code/Game/GameSteps.h"
#include "Code/Game/QuendrickApp.h"
#include "Code/Game/TestRun.h"
#include "core/runtime/fFrameCounts.h"
#include "core/runtime/fReport.h"
#include "tools/fuzzsupport/FuzzWorkFolder.h"
#include "tools/overlaywriter/OverlayWriter.h"
#include "tools/packwriter/Manifest.h"
#include "tools/packwriter/Pack.h"

extern char** environ;
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

namespace fs = std::filesystem;
using overlaywriter::Overlay;

// The splash movie plays from frame 9 and Escape skips it; the title is up
// from frame 24; Enter starts play, which loads the 2D level, and 3 loads the
// 3D level (its landscape, scenery and the walker's model and clips).
constexpr uint32_t kFrames = 64;
constexpr char kInput2D[] =
    "20 key Escape down\n22 key Escape up\n"
    "28 key Enter down\n30 key Enter up\n"
    "34 key Right down\n48 key Space down\n50 key Space up\n";
constexpr char kInput3D[] =
    "20 key Escape down\n22 key Escape up\n"
    "28 key 3 down\n30 key 3 up\n"
    "34 key W down\n44 key D down\n";
constexpr uint8_t kLevel3D = 0x80;

struct PackOverlay {
  const char* manifest;  // under data/
  const char* file;      // under the pack folder
  Overlay description;
  std::vector<uint8_t> bytes;                    // the file as the build wrote it
  std::vector<std::vector<uint32_t>> wordsAt;    // per block: offsets of its address words
  size_t blocks = 0, relocations = 0, links = 0, entries = 0, typeGroups = 0;
};

PackOverlay g_pack[] = {{"main.pack", "_Win32/main.ovl"},
                        {"main_audio.pack", "_Win32/main_audio.ovl"},
                        {"quillmoor.pack", "_Win32/production/quillmoor.ovl"},
                        {"gui_highres.pack", "_Win32/production/gui/gui_highres.ovl"},
                        {"level.pack", "_Win32/production/levels/q01_m/q01_meadow.ovl"},
                        {"level3d.pack", "_Win32/production/levels/q02_m/q02_meadow.ovl"}};
constexpr size_t kPackCount = sizeof g_pack / sizeof g_pack[0];

constexpr size_t kEditBytes = 12;
enum EditKind : uint8_t {
  kByte,              // a block's byte set to the value
  kWord,              // a block's aligned word set to the value
  kSpecialWord,       // a block's aligned word set to a boundary value
  kRelocationSource,  // an address word made to point elsewhere
  kRelocationDrop,    // an address word left as the file holds it
  kLink,              // an import retargeted to another symbol, or dropped
  kEntryByte,         // a type-group entry's byte
  kBlockLength,       // a block cut short or grown
  kTypeGroup,         // a type group dropped (its resource orphaned), or naming another symbol
  kKindCount
};

struct Edit {
  uint8_t kind, pick;
  uint16_t index;
  uint32_t offset, value;
};

Edit ReadEdit(const uint8_t* p) {
  Edit e;
  e.kind = p[0];
  e.pick = p[1];
  std::memcpy(&e.index, p + 2, 2);
  std::memcpy(&e.offset, p + 4, 4);
  std::memcpy(&e.value, p + 8, 4);
  return e;
}

void WriteEdit(uint8_t* p, const Edit& e) {
  p[0] = e.kind;
  p[1] = e.pick;
  std::memcpy(p + 2, &e.index, 2);
  std::memcpy(p + 4, &e.offset, 4);
  std::memcpy(p + 8, &e.value, 4);
}

uint32_t SpecialWord(uint32_t pick, uint32_t blockSize) {
  const uint32_t values[] = {0,          1,           2,          4,          0x7F,       0x80,
                             0xFF,       0x7FFF,      0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                             0x80000000, 0xFFFFFFFF,  0xFFFFFFFC, blockSize,  blockSize + 4, blockSize / 2};
  return values[pick % (sizeof values / sizeof values[0])];
}

// Every data block of the overlay's parts, in order.
std::vector<overlaywriter::Block*> Blocks(Overlay& o) {
  std::vector<overlaywriter::Block*> out;
  for (overlaywriter::Part& part : o.parts)
    for (auto* groups : {&part.plainGroups, &part.sharedGroups})
      for (overlaywriter::Group& g : *groups)
        for (overlaywriter::Block& b : g.blocks) out.push_back(&b);
  return out;
}

std::vector<overlaywriter::Entry*> Entries(Overlay& o) {
  std::vector<overlaywriter::Entry*> out;
  for (overlaywriter::Part& part : o.parts)
    for (overlaywriter::TypeGroup& g : part.typeGroups)
      for (overlaywriter::Entry& e : g.entries) out.push_back(&e);
  return out;
}

template <typename T>
std::pair<std::vector<T>*, size_t> Nth(Overlay& o, std::vector<T> overlaywriter::Part::*list, size_t n) {
  for (overlaywriter::Part& part : o.parts) {
    std::vector<T>& items = part.*list;
    if (n < items.size()) return {&items, n};
    n -= items.size();
  }
  return {nullptr, 0};
}

size_t Count(const Overlay& o, size_t (*count)(const overlaywriter::Part&)) {
  size_t n = 0;
  for (const overlaywriter::Part& part : o.parts) n += count(part);
  return n;
}

// An item of the parts' lists that names a symbol (an import, a type group):
// dropped for an odd pick, else made to name another symbol.
template <typename T>
void DropOrRetarget(Overlay& o, std::vector<T> overlaywriter::Part::*items, const Edit& e) {
  size_t total = 0;
  for (const overlaywriter::Part& part : o.parts) total += (part.*items).size();
  if (!total || o.symbols.empty()) return;
  auto [list, i] = Nth(o, items, e.index % total);
  if (e.pick & 1)
    list->erase(list->begin() + ptrdiff_t(i));
  else
    (*list)[i].symbol = e.value % uint32_t(o.symbols.size());
}

void Apply(Overlay& o, const Edit& e) {
  const std::vector<overlaywriter::Block*> blocks = Blocks(o);
  if (blocks.empty()) return;
  std::vector<uint8_t>& data = blocks[e.index % blocks.size()]->data;
  const size_t size = data.size();
  switch (e.kind % kKindCount) {
    case kByte:
      if (size) data[e.offset % size] = uint8_t(e.value);
      return;
    case kWord:
    case kSpecialWord: {
      if (size < 4) return;
      const uint32_t word = e.kind % kKindCount == kWord ? e.value : SpecialWord(e.value, uint32_t(size));
      std::memcpy(&data[(e.offset % (size - 3)) & ~size_t(3)], &word, 4);
      return;
    }
    case kRelocationSource: {
      const size_t total = Count(o, [](const overlaywriter::Part& p) { return p.relocations.size(); });
      if (!total) return;
      auto [list, i] = Nth(o, &overlaywriter::Part::relocations, e.index % total);
      overlaywriter::Relocation& r = (*list)[i];
      switch (e.pick % 4) {
        case 0: r.sourceBlock = e.value % uint32_t(blocks.size()); break;
        case 1: r.sourceOffset = e.value; break;
        case 2: {  // straddling the end of the block it points into
          const uint32_t end = r.sourceBlock < blocks.size() ? uint32_t(blocks[r.sourceBlock]->data.size()) : 0;
          r.sourceOffset = end - e.value % 16;
          break;
        }
        default: r.sourceOffset += uint32_t(int32_t(int8_t(e.value)));
      }
      return;
    }
    case kRelocationDrop: {
      const size_t total = Count(o, [](const overlaywriter::Part& p) { return p.relocations.size(); });
      if (!total) return;
      auto [list, i] = Nth(o, &overlaywriter::Part::relocations, e.index % total);
      list->erase(list->begin() + ptrdiff_t(i));
      return;
    }
    case kLink:
      return DropOrRetarget(o, &overlaywriter::Part::links, e);
    case kEntryByte: {
      const std::vector<overlaywriter::Entry*> entries = Entries(o);
      if (entries.empty()) return;
      overlaywriter::Entry& entry = *entries[e.offset % entries.size()];
      if (e.pick & 1)
        entry.value = e.value;
      else if (!entry.data.empty())
        entry.data[e.value % entry.data.size()] = uint8_t(e.value >> 24);
      return;
    }
    case kTypeGroup:
      return DropOrRetarget(o, &overlaywriter::Part::typeGroups, e);
    default:  // kBlockLength
      if (e.pick & 1)
        data.resize(size + e.value % 64, 0);
      else
        data.resize(size ? e.offset % size : 0);
  }
}

bool ReadFile(const fs::path& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bool(in) || in.eof();
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

[[noreturn]] void Stop(const std::string& why) {
  std::fprintf(stderr, "packfuzz: %s\n", why.c_str());
  std::abort();
}

// The pack's overlays described again from data/, each checked to be the
// file the build wrote, and the pack copied into the working folder.
void LoadPack(const fs::path& sources, const fs::path& pack) {
  for (PackOverlay& p : g_pack) {
    std::vector<uint8_t> manifestText;
    const fs::path manifestPath = sources / p.manifest;
    if (!ReadFile(manifestPath, manifestText)) Stop(manifestPath.string() + ": cannot be read");
    packwriter::Manifest manifest;
    std::string error;
    if (!packwriter::ParseManifest(std::string(manifestText.begin(), manifestText.end()), manifestPath.string(),
                                   manifest, &error) ||
        !packwriter::BuildPack(manifest, sources.string(), p.description, &error))
      Stop(error);
    std::vector<overlaywriter::OutFile> files;
    if (!overlaywriter::Build(p.description, files, &error) || files.size() != 1) Stop(p.manifest + (": " + error));
    if (!ReadFile(pack / p.file, p.bytes) || p.bytes != files[0].bytes)
      Stop((pack / p.file).string() + " is not what " + p.manifest + " makes: build the content pack first");
    const std::vector<overlaywriter::Block*> blocks = Blocks(p.description);
    p.blocks = blocks.size();
    p.wordsAt.resize(blocks.size());
    for (const overlaywriter::Part& part : p.description.parts) {
      for (const overlaywriter::Relocation& r : part.relocations)
        if (r.block < blocks.size()) p.wordsAt[r.block].push_back(r.offset);
      for (const overlaywriter::Link& l : part.links)
        if (l.block < blocks.size()) p.wordsAt[l.block].push_back(l.offset);
      p.relocations += part.relocations.size();
      p.links += part.links.size();
      p.typeGroups += part.typeGroups.size();
    }
    p.entries = Entries(p.description).size();
    // PACKFUZZ_DESCRIBE=1: what each overlay holds, to aim edits by hand.
    if (std::getenv("PACKFUZZ_DESCRIBE")) {
      std::fprintf(stderr, "overlay %zu %s: %zu blocks, %zu relocations, %zu links, %zu entries\n",
                   size_t(&p - g_pack), p.file, p.blocks, p.relocations, p.links, p.entries);
      for (const overlaywriter::Part& part : p.description.parts)
        for (const overlaywriter::Definition& d : part.definitions)
          std::fprintf(stderr, "  block %u +%u: %s (%s)\n", d.block, d.offset, p.description.symbols[d.symbol].name.c_str(),
                       p.description.types[p.description.symbols[d.symbol].type].text.c_str());
      for (const overlaywriter::Part& part : p.description.parts)
        for (const overlaywriter::Relocation& r : part.relocations)
          std::fprintf(stderr, "  relocation block %u +%u -> block %u +%u\n", r.block, r.offset, r.sourceBlock,
                       r.sourceOffset);
    }
  }
  fs::copy(pack, fs::current_path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // A small window: the software device draws every pass of the frame.
  std::ofstream("config.xml") << "<config><display width=\"160\" height=\"96\" fullscreen=\"0\"/></config>";
}

// Seeds aimed at each resource type an overlay holds: for the first
// resource of each type with data, its record cut to the end of its block,
// its type group dropped (nothing builds it), and the first relocation inside
// its record removed (an address word left as the file holds it). Overlays
// the 3D level loads run it; the others run the 2D level. By default one
// seed per overlay cuts every type's record and one orphans and unrelocates
// every type (the edits ordered so that none moves another's target); with
// `eachType` every edit is a seed of its own.
void WriteSeeds(const fs::path& folder, bool eachType) {
  fs::create_directories(folder);
  size_t written = 0;
  auto write = [&](uint8_t head, std::vector<Edit> edits, const std::string& name) {
    if (edits.empty()) return;
    // Later blocks, groups and relocations first, larger cuts first.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
      return a.index != b.index ? a.index > b.index : a.offset > b.offset;
    });
    std::vector<uint8_t> input(1 + kEditBytes * edits.size());
    input[0] = head;
    for (size_t i = 0; i < edits.size(); ++i) WriteEdit(input.data() + 1 + kEditBytes * i, edits[i]);
    if (!WriteFile(folder / name, input)) Stop((folder / name).string() + ": cannot be written");
    ++written;
  };
  for (size_t k = 0; k < kPackCount; ++k) {
    Overlay& o = g_pack[k].description;
    const std::string file = g_pack[k].file;
    const uint8_t head = uint8_t(k) | (file.find("quillmoor") != std::string::npos ||
                                               file.find("q02_") != std::string::npos ? kLevel3D : 0);
    const std::string prefix = "overlay" + std::to_string(k);
    const std::vector<overlaywriter::Block*> blocks = Blocks(o);
    std::vector<bool> seen(o.types.size());
    std::vector<Edit> cuts, orphans;
    auto aim = [&](std::vector<Edit>& all, const Edit& e, const std::string& name) {
      if (eachType)
        write(head, {e}, name);
      else
        all.push_back(e);
    };
    size_t blockBase = 0, relocationBase = 0, groupBase = 0;
    for (const overlaywriter::Part& part : o.parts) {
      for (const overlaywriter::Definition& d : part.definitions) {
        const uint32_t type = o.symbols[d.symbol].type;
        if (d.block == 0xFFFFFFFFu || type >= seen.size() || seen[type]) continue;
        const size_t block = blockBase + d.block;
        const uint32_t size = block < blocks.size() ? uint32_t(blocks[block]->data.size()) : 0;
        if (d.offset + 1 >= size) continue;
        seen[type] = true;
        const std::string name = prefix + "_type" + std::to_string(type);
        // The record keeps at most its first word.
        const uint32_t cut = d.offset + (size - d.offset > 4 ? 4 : (size - d.offset) / 2);
        aim(cuts, Edit{kBlockLength, 0, uint16_t(block), cut, 0}, name + "_cut");
        for (size_t g = 0; g < part.typeGroups.size(); ++g)
          if (part.typeGroups[g].symbol == d.symbol) {
            aim(orphans, Edit{kTypeGroup, 1, uint16_t(groupBase + g), 0, 0}, name + "_orphan");
            break;
          }
        // The record's extent: up to the next definition in its block.
        uint32_t end = size;
        for (const overlaywriter::Definition& other : part.definitions)
          if (other.block == d.block && other.offset > d.offset && other.offset < end) end = other.offset;
        for (size_t r = 0; r < part.relocations.size(); ++r) {
          const overlaywriter::Relocation& at = part.relocations[r];
          if (at.block != d.block || at.offset < d.offset || at.offset >= end) continue;
          aim(orphans, Edit{kRelocationDrop, 0, uint16_t(relocationBase + r), 0, 0}, name + "_unrelocated");
          break;
        }
      }
      for (auto* groups : {&part.plainGroups, &part.sharedGroups})
        for (const overlaywriter::Group& g : *groups) blockBase += g.blocks.size();
      relocationBase += part.relocations.size();
      groupBase += part.typeGroups.size();
    }
    write(head, cuts, prefix + "_cut");
    // Dropped groups and relocations are separate lists: each kind's edits
    // stay in their own descending order whichever way the two interleave.
    write(head, orphans, prefix + "_orphaned");
  }
  std::fprintf(stderr, "packfuzz: %zu seeds written to %s\n", written, folder.c_str());
}

// The game as main() runs it for a test run, with unpaced fixed steps.
class FuzzApp : public QuendrickApp {
 public:
  void Initialise() override {
    QuendrickApp::Initialise();
    SetFixedFrameRate(kTestFrameRate, false);
  }
};

void RunGame() {
  CommandLine line(("packfuzz --TestFrames " + std::to_string(kFrames) + " --TestInput input.txt").c_str());
  TestRun run;
  std::string error;
  if (!run.Load(line, &error)) Stop(error);
  SetTestRun(&run);
  run.AttachDevices();
  {
    FuzzApp app;
    app.SetFrameLimit(kFrames);
    app.Run();
    if (!app.Started()) Stop("the game did not start");
  }
  SetTestRun(nullptr);
}

// The game in a process of its own, this program started again with
// PACKFUZZ_GAME set (a fork alone would inherit the locks other threads held
// at the time); a finding stops the target with the input.
void RunGameInChild() {
  // Each run starts from nothing the last one left: no save, no settings.
  std::error_code ignored;
  fs::remove_all("home", ignored);
  fs::create_directories("home/.local/share");
  static std::vector<std::string> environment;
  if (environment.empty()) {
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    environment.push_back("PACKFUZZ_GAME=1");
  }
  std::vector<char*> envp, argv{const_cast<char*>("packfuzz"), nullptr};
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) Stop("cannot start the game's process");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) Stop("lost the game's process");
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kReportFatalExitCode)) return;
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "packfuzz: the game ended by signal %d\n", WTERMSIG(status));
  else
    std::fprintf(stderr, "packfuzz: the game ended with status %d\n", WEXITSTATUS(status));
  std::abort();
}

// The child: the game over the working folder as the parent left it.
[[noreturn]] void GameProcess() {
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  // PACKFUZZ_STEP_LOG=file: the game's steps of every run, one a line, and
  // its work counts at the end (to see how far a run got and what it drew).
  const char* steps = std::getenv("PACKFUZZ_STEP_LOG");
  if (FILE* log = steps ? std::fopen(steps, "a") : nullptr)
    SetGameStepSink([](const char* step, void* file) { std::fprintf(static_cast<FILE*>(file), "%s\n", step); }, log);
  RunGame();
  for (uint32_t i = 0; steps && i < kFrameCountTotal; ++i)
    if (const uint64_t n = fFrameCountGet(fFrameCount(i)))
      GameStepF("Count %s %llu", fFrameCountName(fFrameCount(i)), static_cast<unsigned long long>(n));
  std::fflush(nullptr);
  __lsan_do_leak_check();
  std::_Exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("PACKFUZZ_GAME")) GameProcess();
  EnterFuzzWorkFolder("packfuzz", "home");
  setenv("HOME", (fs::current_path() / "home").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
  // The window is small: drawing threads would only contend with the other
  // tests for the cores, and a 3D run on a loaded machine then nears the
  // time a run may take.
  setenv("QUENDRICK_RASTER_THREADS", "1", 0);
  LoadPack(KIT_SOURCE_DIR "/data", KIT_DATA_DIR);
  // PACKFUZZ_SEEDS=folder: the aimed seeds are written there, and nothing
  // runs; PACKFUZZ_SEEDS_EACH=1 makes every aimed edit a seed of its own.
  if (const char* seeds = std::getenv("PACKFUZZ_SEEDS")) {
    WriteSeeds(seeds, std::getenv("PACKFUZZ_SEEDS_EACH") != nullptr);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PackOverlay& p = g_pack[(data[0] & ~kLevel3D) % kPackCount];
  if (!(std::ofstream("input.txt", std::ios::trunc) << (data[0] & kLevel3D ? kInput3D : kInput2D)))
    Stop("input.txt: cannot be written");
  Overlay changed = p.description;
  for (size_t at = 1; at + kEditBytes <= size; at += kEditBytes) Apply(changed, ReadEdit(data + at));
  std::vector<overlaywriter::OutFile> files;
  std::string error;
  if (!overlaywriter::Build(changed, files, &error) || files.size() != 1) return 0;
  if (!WriteFile(p.file, files[0].bytes)) Stop(std::string(p.file) + ": cannot be written");
  RunGameInChild();
  if (!WriteFile(p.file, p.bytes)) Stop(std::string(p.file) + ": cannot be put back");
  return 0;
}

// Half the time libFuzzer's own byte mutations; otherwise an edit made for
// the chosen overlay is added, replaced or removed: words mostly at or next
// to its address words, values mostly at boundaries.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  if (size == 0 || maxSize < 1 + kEditBytes || rng() % 2) return LLVMFuzzerMutate(data, size, maxSize);
  if (rng() % 16 == 0) data[0] = uint8_t(rng() % kPackCount) | (rng() % 2 ? kLevel3D : 0);
  const PackOverlay& p = g_pack[(data[0] & ~kLevel3D) % kPackCount];
  size_t edits = (size - 1) / kEditBytes;
  const size_t room = (maxSize - 1) / kEditBytes;
  const uint32_t op = rng() % 4;
  if (op == 0 && edits > 0) {  // remove one
    const size_t gone = rng() % edits;
    std::memmove(data + 1 + gone * kEditBytes, data + 1 + (gone + 1) * kEditBytes, (edits - gone - 1) * kEditBytes);
    return 1 + (edits - 1) * kEditBytes;
  }
  size_t slot = edits;
  if (op == 1 && edits > 0)
    slot = rng() % edits;  // replace one
  else if (edits >= room || edits >= 16)
    slot = rng() % edits;
  else
    ++edits;

  Edit e{};
  e.kind = uint8_t(rng() % kKindCount);
  e.pick = uint8_t(rng());
  e.value = rng() % 3 ? uint32_t(rng() % 32) : uint32_t(rng());
  switch (e.kind) {
    case kRelocationSource:
    case kRelocationDrop:
      e.index = uint16_t(p.relocations ? rng() % p.relocations : 0);
      break;
    case kLink:
      e.index = uint16_t(p.links ? rng() % p.links : 0);
      break;
    case kEntryByte:
      e.offset = uint32_t(p.entries ? rng() % p.entries : 0);
      break;
    case kTypeGroup:
      e.index = uint16_t(p.typeGroups ? rng() % p.typeGroups : 0);
      break;
    default: {
      const size_t block = p.blocks ? rng() % p.blocks : 0;
      e.index = uint16_t(block);
      const std::vector<uint32_t>* words = block < p.wordsAt.size() ? &p.wordsAt[block] : nullptr;
      if (words && !words->empty() && rng() % 4 != 0)
        e.offset = (*words)[rng() % words->size()] + 4 * (uint32_t(rng() % 5) - 2);
      else
        e.offset = uint32_t(rng());
      if (e.kind == kSpecialWord) e.value = uint32_t(rng());
    }
  }
  WriteEdit(data + 1 + slot * kEditBytes, e);
  return 1 + edits * kEditBytes;
}
