// Loading a 64 MiB overlay of 512-byte blocks, plain and in a descriptor's
// segment (stored as they are), through the resource manager (Load and the
// outermost Unlock), against the least any loader must do with the same
// header file in the same run: one read() of the whole file into a buffer of
// its size (made once, outside the timed loop). Each side runs one untimed
// pass first (pages touched, heap committed); times are per load, the unload
// after it not counted. The "ratio" counter is the baseline's best time over
// the kit's best (target: at least 0.8).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "platform/os/osFile.h"
#include "tools/overlaywriter/OverlayWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kBlocks = (64u << 20) / kBlockSize;
constexpr uint32_t kPerGroup = 32768;

const fs::path& Folder() {
  static fs::path folder = fs::temp_directory_path() / "bench_overlay";
  return folder;
}

const char* Name(bool packed) { return packed ? "packed" : "plain"; }

std::string KitPath(const fs::path& host) {
  std::string path = "C:" + host.string();
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
}

// Writes "plain" and "packed" once per run; the writer streams block data to
// the file, so only the description is held (and freed before any load).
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
    if (!overlaywriter::Write(o, (Folder() / Name(compression != 0)).string(), &error))
      std::fprintf(stderr, "bench_overlay: %s\n", error.c_str());
  }
}

double g_baselineSeconds[2];

uint64_t GetTimeUs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count());
}

double Seconds(uint64_t from) { return double(GetTimeUs() - from) / 1e6; }

// The whole file in one read() through the platform layer.
bool ReadWhole(const std::u16string& path, uint8_t* into, size_t size) {
  HANDLE h = os::CreateFileW(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0);
  if (h == os::INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  bool ok = os::ReadFile(h, into, DWORD(size), &done, nullptr) && done == size;
  os::CloseFileHandle(h);
  return ok;
}

void Baseline(benchmark::State& state) {
  MakeOverlays();
  bool packed = state.range(0) != 0;
  fs::path host = Folder() / (std::string(Name(packed)) + ".ovl");
  std::u16string path;
  for (char c : KitPath(host)) path.push_back(char16_t(uint8_t(c)));
  size_t size = size_t(fs::file_size(host));
  // The runtime's malloc, so the kit's main heap stays whole for the load;
  // one untimed pass touches every page of both buffers.
  auto* file = static_cast<uint8_t*>(std::malloc(size));
  bool ok = ReadWhole(path, file, size);
  double best = 1e30;
  for (auto _ : state) {
    uint64_t start = GetTimeUs();
    ok = ok && ReadWhole(path, file, size);
    double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    if (seconds < best) best = seconds;
    if (!ok) state.SkipWithError("the baseline could not read the file");
  }
  std::free(file);
  g_baselineSeconds[packed] = best;
  state.SetBytesProcessed(int64_t(state.iterations() * size));
}

// Seconds of one load (the outermost Unlock reads the overlay), or -1 when it
// did not load; the unload after it is not counted.
double LoadOnce(bool packed) {
  uint64_t start = GetTimeUs();
  g_fResManager->Lock();
  fResOverlay* overlay = fResCreateOverlay(Name(packed), nullptr);
  overlay->Load(fString(), -86400.0f);
  g_fResManager->Unlock();
  double seconds = Seconds(start);
  bool loaded = overlay->State() == kOverlayLoaded;
  overlay->Unload();
  overlay->Release();
  return loaded ? seconds : -1;
}

void KitLoad(benchmark::State& state) {
  MakeOverlays();
  bool packed = state.range(0) != 0;
  size_t size = size_t(fs::file_size(Folder() / (std::string(Name(packed)) + ".ovl")));
  fResInitialise();
  g_fResManager->SetRootFolder(fString((KitPath(Folder()) + "\\").c_str()));
  // One untimed load first, as the baseline's untimed pass: the heap's pages
  // are then committed, as they are in a running game.
  bool ok = LoadOnce(packed) >= 0;
  double best = 1e30;
  for (auto _ : state) {
    double seconds = ok ? LoadOnce(packed) : -1;
    if (seconds < 0) {
      state.SkipWithError("the overlay did not load");
      break;
    }
    state.SetIterationTime(seconds);
    if (seconds < best) best = seconds;
  }
  fResShutdown();
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  if (g_baselineSeconds[packed] > 0) state.counters["ratio"] = g_baselineSeconds[packed] / best;
}

}  // namespace

// Argument 0: plain blocks; 1: deflated blocks. The baselines run first.
BENCHMARK(Baseline)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(KitLoad)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
