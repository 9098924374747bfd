// Reading and inflating a 64 MiB zlib stream: through the kit (fFile with a
// 64 KiB buffer and ZlibCodec) against unbuffered stdio reads and zlib's
// inflate in the same run. The kit should reach at least 0.9 of that rate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/fFile.h"
#include "core/files/fFileSystem.h"
#include "core/files/fStreamCodec.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCompressedTarget = 64u << 20;
constexpr size_t kChunk = 1u << 20;

// Bytes of a 32-letter alphabet: deflate keeps about 5 bits of 8.
void Fill(std::vector<uint8_t>& out, uint32_t& seed) {
  for (uint8_t& b : out) {
    seed = seed * 1664525 + 1013904223;
    b = uint8_t('A' + (seed >> 27));
  }
}

// The compressed stream, made once per run in the temporary folder.
const std::string& CompressedFile() {
  static std::string path;
  if (!path.empty()) return path;
  path = (fs::temp_directory_path() / "bench_files_64mib.z").string();
  if (fs::exists(path) && fs::file_size(path) >= kCompressedTarget) return path;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  z_stream z = {};
  deflateInit(&z, 1);
  std::vector<uint8_t> in(kChunk), buf(kChunk * 2);
  uint32_t seed = 1;
  size_t written = 0;
  while (written < kCompressedTarget) {
    Fill(in, seed);
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      deflate(&z, Z_NO_FLUSH);
      size_t n = buf.size() - z.avail_out;
      std::fwrite(buf.data(), 1, n, out);
      written += n;
    } while (z.avail_in);
  }
  int ret;
  do {
    z.next_out = buf.data();
    z.avail_out = uInt(buf.size());
    ret = deflate(&z, Z_FINISH);
    std::fwrite(buf.data(), 1, buf.size() - z.avail_out, out);
  } while (ret != Z_STREAM_END);
  deflateEnd(&z);
  std::fclose(out);
  return path;
}

std::string KitPath(const std::string& host) {
  std::string p = "C:" + host;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

void PlainReadInflate(benchmark::State& state) {
  const std::string& path = CompressedFile();
  std::vector<uint8_t> in(65536), out(kChunk);
  uint64_t bytes = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::setvbuf(f, nullptr, _IONBF, 0);
    z_stream z = {};
    inflateInit(&z);
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
      size_t n = std::fread(in.data(), 1, in.size(), f);
      if (n == 0) break;
      bytes += n;
      z.next_in = in.data();
      z.avail_in = uInt(n);
      while (z.avail_in && ret != Z_STREAM_END) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        ret = inflate(&z, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) state.SkipWithError("inflate failed");
      }
    }
    inflateEnd(&z);
    std::fclose(f);
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void KitReadInflate(benchmark::State& state) {
  const std::string& path = CompressedFile();
  FileSystemStart();
  std::vector<uint8_t> in(65536), out(kChunk);
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto* codec = new ZlibCodec;
    fFile f(KitPath(path).c_str(), uint32_t(state.range(0)), nullptr, 65536);
    if (!FileIsGood(&f)) state.SkipWithError("open failed");
    codec->Reset(nullptr);
    uint32_t status = kCodecReady;
    while (status != kCodecStreamEnd) {
      int64_t n = FileReadBuffered(&f, in.data(), in.size());
      if (n <= 0) break;
      bytes += uint64_t(n);
      bool more = codec->DecodeInto(in.data(), uint64_t(n), out.data(), out.size());
      while (more && codec->Status() == kCodecOutputFull) more = codec->DecodeInto(nullptr, 0, out.data(), out.size());
      if (!more) state.SkipWithError("inflate failed");
      status = codec->Status();
    }
    delete codec;
  }
  FileSystemStop();
  state.SetBytesProcessed(int64_t(bytes));
}

}  // namespace

BENCHMARK(PlainReadInflate)->Unit(benchmark::kMillisecond)->Iterations(3);
// 0x1: plain buffered reads; 0x401: overlapped reads with the prefetch.
BENCHMARK(KitReadInflate)->Arg(0x1)->Arg(0x401)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
