// Loading an overlay of many small blocks, plain and deflated, through the
// resource manager (Load and the outermost Unlock), against reading the same
// header file with stdio (and inflating it with zlib) in the same run. The
// target is at least 0.8 of the baseline's rate. The overlay is 32 MiB: the
// writer lays files out in memory, and description, layout and loaded copy
// must fit the 140 MiB main heap together.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFormat.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocks = (32u << 20) / kBlockSize;
constexpr uint32_t kPerGroup = 32768;

const fs::path& Folder() {
  static fs::path folder = fs::temp_directory_path() / "bench_overlay";
  return folder;
}

// Writes "plain" and "packed" once per run.
void MakeOverlays() {
  static bool made = false;
  if (made) return;
  made = true;
  fs::create_directories(Folder());
  for (uint32_t compression : {0u, 1u}) {
    overlaywriter::Overlay o;
    o.compression = compression;
    o.types = {{"VRAX:Texture:tex", 2}};
    overlaywriter::Part part;
    part.name = "main";
    part.isStatic = true;
    uint32_t seed = 1;
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (b % kPerGroup == 0) part.plainGroups.push_back(overlaywriter::Group{4, {}});
      overlaywriter::Block block;
      block.data.resize(kBlockSize);
      for (uint8_t& byte : block.data) {
        seed = seed * 1664525 + 1013904223;
        byte = uint8_t('A' + (seed >> 27));
      }
      part.plainGroups.back().blocks.push_back(std::move(block));
    }
    o.parts.push_back(std::move(part));
    std::string error;
    if (!overlaywriter::Write(o, (Folder() / (compression ? "packed" : "plain")).string(), &error))
      std::fprintf(stderr, "bench_overlay: %s\n", error.c_str());
  }
}

// Where the static part's deflated blocks begin: entry 0 of its descriptor.
uint64_t StreamStart(const std::string& path) {
  std::vector<uint8_t> head(144);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::fread(head.data(), 1, head.size(), f);
  fResOverlayHeader h;
  fResOverlayExtension e;
  std::memcpy(&h, head.data(), 80);
  std::memcpy(&e, head.data() + 80, 64);
  fResTableLayout layout;
  fResComputeTableLayout(h, e, layout);
  fResPartEntry part;
  std::fseek(f, long(144 + h.stringSize + layout.parts + 68 * h.staticPart), SEEK_SET);
  std::fread(&part, 1, sizeof part, f);
  fResPartTableLayout tables;
  fResComputePartLayout(part, true, tables);
  uint32_t stored = 0;
  std::fseek(f, long(144 + h.stringSize + layout.size + part.streamOffset + tables.descriptor + 24), SEEK_SET);
  std::fread(&stored, 1, 4, f);
  std::fclose(f);
  return stored;
}

void StdioRead(benchmark::State& state) {
  MakeOverlays();
  bool packed = state.range(0) != 0;
  std::string path = (Folder() / (packed ? "packed.ovl" : "plain.ovl")).string();
  std::vector<uint8_t> in(65536), out(1u << 20);
  uint64_t start = packed ? StreamStart(path) : 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint64_t seen = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::setvbuf(f, nullptr, _IONBF, 0);
    z_stream z = {};
    if (packed) inflateInit(&z);
    bool inStream = false, ended = false;
    for (size_t n; (n = std::fread(in.data(), 1, in.size(), f)) > 0;) {
      seen += n;
      bytes += n;
      if (!packed) continue;
      // The deflated blocks begin at the stored offset the descriptor names.
      size_t from = 0;
      if (!inStream && !ended && seen - n <= start && start < seen) {
        from = size_t(start - (seen - n));
        inStream = true;
      }
      z.next_in = in.data() + from;
      z.avail_in = uInt(n - from);
      while (inStream && z.avail_in) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        int ret = inflate(&z, Z_SYNC_FLUSH);
        if (ret == Z_STREAM_END) inStream = false, ended = true;
        else if (ret != Z_OK) state.SkipWithError("inflate failed");
        if (ret != Z_OK) break;
      }
    }
    if (packed) inflateEnd(&z);
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void KitLoad(benchmark::State& state) {
  MakeOverlays();
  bool packed = state.range(0) != 0;
  fResInitialise();
  std::string root = "C:" + Folder().string() + "/";
  for (char& c : root) c = c == '/' ? '\\' : c;
  g_fResManager->SetRootFolder(fString(root.c_str()));
  uint64_t bytes = 0;
  for (auto _ : state) {
    g_fResManager->Lock();
    fResOverlay* overlay = fResCreateOverlay(packed ? "packed" : "plain", nullptr);
    overlay->Load(fString(), -86400.0f);
    g_fResManager->Unlock();
    if (overlay->State() != kOverlayLoaded) state.SkipWithError("the overlay did not load");
    bytes += fs::file_size(Folder() / (packed ? "packed.ovl" : "plain.ovl"));
    overlay->Unload();
    overlay->Release();
  }
  fResShutdown();
  state.SetBytesProcessed(int64_t(bytes));
}

}  // namespace

// Argument 0: plain blocks; 1: deflated blocks.
BENCHMARK(StdioRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(KitLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
