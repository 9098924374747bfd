#include "core/files/fStreamCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/os/osSync.h"

namespace {

std::string Pattern(size_t n) {
  std::string s(n, 0);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s[i] = char('a' + (x >> 16) % 7);  // compressible but not trivial
  }
  return s;
}

std::vector<uint8_t> Compress(const std::string& data) {
  uLongf n = compressBound(uLong(data.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

struct Signalled {
  HANDLE event = os::CreateEvent(true, false);
  ~Signalled() { os::CloseHandle(event); }
  bool TakeSignal() {
    bool on = os::WaitForSingleObject(event, 0) == os::WAIT_OBJECT_0;
    os::ResetEvent(event);
    return on;
  }
};

}  // namespace

TEST(ZlibCodec, TagAndFreshState) {
  ZlibCodec codec;
  EXPECT_EQ(codec.Tag(), 0x5A4C4942u);
  uint32_t tag = codec.Tag();
  EXPECT_EQ(std::memcmp(&tag, "BILZ", 4), 0);
  EXPECT_EQ(codec.Status(), kCodecReady);
  EXPECT_EQ(codec.Mode(), kCodecIdle);
  EXPECT_EQ(codec.State()->windowBits, 15u);
}

TEST(ZlibCodec, DecodeWholeStreamEndsTheStream) {
  std::string data = Pattern(100000);
  std::vector<uint8_t> z = Compress(data);
  ZlibCodec codec;
  Signalled s;
  ASSERT_TRUE(codec.Reset(s.event));
  std::string out(data.size() + 10, 0);
  EXPECT_TRUE(codec.DecodeInto(z.data(), z.size(), out.data(), out.size()));
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
  EXPECT_TRUE(s.TakeSignal());
  EXPECT_EQ(codec.State()->produced, data.size());
  EXPECT_EQ(codec.State()->consumed, z.size());
  EXPECT_EQ(codec.State()->totalProduced, data.size());
  EXPECT_EQ(out.substr(0, data.size()), data);
  EXPECT_EQ(codec.Mode(), kCodecDecoding);
}

TEST(ZlibCodec, FullDestinationKeepsTheRestForTheNextCall) {
  std::string data = Pattern(50000);
  std::vector<uint8_t> z = Compress(data);
  ZlibCodec codec;
  Signalled s;
  codec.Reset(s.event);
  std::string got;
  char piece[7000];
  EXPECT_TRUE(codec.DecodeInto(z.data(), z.size(), piece, sizeof piece));
  EXPECT_EQ(codec.Status(), kCodecOutputFull);
  EXPECT_TRUE(s.TakeSignal());
  got.append(piece, codec.State()->produced);
  for (int guard = 0; codec.Status() == kCodecOutputFull && guard < 100; ++guard) {
    EXPECT_TRUE(codec.DecodeInto(nullptr, 0, piece, sizeof piece));  // no new input
    got.append(piece, codec.State()->produced);
  }
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
  EXPECT_EQ(got, data);
}

TEST(ZlibCodec, TruncatedStreamNeedsInputAndCorruptStreamFails) {
  std::string data = Pattern(40000);
  std::vector<uint8_t> z = Compress(data);
  ZlibCodec codec;
  Signalled s;
  codec.Reset(s.event);
  std::string out(data.size(), 0);
  EXPECT_TRUE(codec.DecodeInto(z.data(), z.size() / 2, out.data(), out.size()));
  EXPECT_EQ(codec.Status(), kCodecNeedInput);
  EXPECT_TRUE(s.TakeSignal());
  // The rest of the input finishes the stream.
  uint64_t first = codec.State()->produced;
  EXPECT_TRUE(codec.DecodeInto(z.data() + z.size() / 2, z.size() - z.size() / 2, out.data() + first, out.size() - first));
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
  EXPECT_EQ(out, data);

  std::vector<uint8_t> bad = z;
  bad[0] ^= 0xFF;  // not a zlib header
  ASSERT_TRUE(codec.Reset(s.event));
  EXPECT_FALSE(codec.DecodeInto(bad.data(), bad.size(), out.data(), out.size()));
  EXPECT_EQ(codec.Status(), kCodecFailed);
  EXPECT_TRUE(s.TakeSignal());
  // A failed codec refuses every decode, still signalling, until it is reset.
  EXPECT_FALSE(codec.DecodeInto(z.data(), z.size(), out.data(), out.size()));
  EXPECT_TRUE(s.TakeSignal());
  EXPECT_FALSE(codec.DecodeSkip(z.data(), z.size(), 10));
  EXPECT_TRUE(s.TakeSignal());
  EXPECT_EQ(codec.State()->produced, 0u);
  ASSERT_TRUE(codec.Reset(s.event));
  EXPECT_EQ(codec.Status(), kCodecReady);
  EXPECT_TRUE(codec.DecodeInto(z.data(), z.size(), out.data(), out.size()));
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
}

TEST(ZlibCodec, SkipKeepsItsGoalAcrossCalls) {
  std::string data = Pattern(60000);
  std::vector<uint8_t> z = Compress(data);
  ZlibCodec codec;
  Signalled s;
  codec.Reset(s.event);
  size_t half = z.size() / 2;
  EXPECT_TRUE(codec.DecodeSkip(z.data(), half, 50000));
  EXPECT_EQ(codec.Status(), kCodecNeedInput);
  EXPECT_EQ(codec.Mode(), kCodecSkipping);
  EXPECT_TRUE(s.TakeSignal());
  uint64_t skipped = codec.State()->produced;
  EXPECT_LT(skipped, 50000u);
  EXPECT_EQ(codec.State()->remainingSkip, 50000u - skipped);
  EXPECT_TRUE(codec.DecodeSkip(z.data() + half, z.size() - half, 0));  // goal 0 goes on
  EXPECT_EQ(codec.Status(), kCodecSkipDone);
  EXPECT_EQ(codec.State()->totalProduced, 50000u);
  // Decoding then starts exactly at the goal.
  uint64_t used = half + codec.State()->consumed;
  std::string rest(data.size() - 50000, 0);
  EXPECT_TRUE(codec.DecodeInto(z.data() + used, z.size() - used, rest.data(), rest.size()));
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
  EXPECT_EQ(rest, data.substr(50000));

  // Skipping past the stream's end reports the end.
  codec.Reset(s.event);
  EXPECT_TRUE(codec.DecodeSkip(z.data(), z.size(), data.size() + 100));
  EXPECT_EQ(codec.Status(), kCodecStreamEnd);
}

TEST(ZlibCodec, InitWithAnotherWindow) {
  ZlibCodec codec;
  EXPECT_FALSE(codec.Init(3));  // not a zlib window size
  EXPECT_EQ(codec.Status(), kCodecFailed);
  EXPECT_TRUE(codec.Init(15));
  EXPECT_EQ(codec.Status(), kCodecReady);
  std::string data = Pattern(1000);
  std::vector<uint8_t> z = Compress(data);
  std::string out(data.size(), 0);
  EXPECT_TRUE(codec.DecodeInto(z.data(), z.size(), out.data(), out.size()));
  EXPECT_EQ(out, data);
}
