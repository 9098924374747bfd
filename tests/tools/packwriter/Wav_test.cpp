// The WAV importer: 16-bit PCM in one or two channels at any rate, with
// chunks it skips; everything else, and every truncated file, refused with
// its reason.
#include "tools/packwriter/Wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace packwriter;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align = 0) {
  Bytes f;
  Put16(f, tag);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * channels * bits / 8);
  Put16(f, align ? align : uint16_t(channels * bits / 8));
  Put16(f, bits);
  return f;
}

// RIFF around the chunks, its size counted from them.
Bytes Riff(const Bytes& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  Put32(b, uint32_t(4 + chunks.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes Samples(size_t count) {
  Bytes s;
  for (size_t i = 0; i < count; ++i) Put16(s, uint16_t(i * 1000 - 3000));
  return s;
}

}  // namespace

TEST(PackWav, ReadsPcmOfOneOrTwoChannelsAtAnyRate) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    size_t samples;
  };
  for (const Case c : {Case{1, 22050, 7}, Case{2, 44100, 8}, Case{1, 8000, 1}, Case{2, 96000, 2}}) {
    Bytes chunks;
    Chunk(chunks, "fmt ", Format(1, c.channels, c.rate, 16));
    Chunk(chunks, "LIST", {'I', 'N', 'F'});  // odd: a pad byte follows
    Chunk(chunks, "data", Samples(c.samples));
    WavSound out;
    std::string why;
    const Bytes file = Riff(chunks);
    ASSERT_TRUE(ParseWav(file.data(), file.size(), out, &why)) << why;
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.frames, c.samples / c.channels);
    EXPECT_EQ(out.pcm, Samples(c.samples));
  }
  // The extensible form naming PCM as its sub-format.
  Bytes ext = Format(0xFFFE, 2, 48000, 16);
  Put16(ext, 22);
  Put16(ext, 16);
  Put32(ext, 3);
  Put16(ext, 1);  // the sub-format's first word: PCM
  ext.resize(40, 0);
  Bytes chunks;
  Chunk(chunks, "fmt ", ext);
  Chunk(chunks, "data", Samples(4));
  WavSound out;
  std::string why;
  const Bytes file = Riff(chunks);
  ASSERT_TRUE(ParseWav(file.data(), file.size(), out, &why)) << why;
  EXPECT_EQ(out.frames, 2u);
}

TEST(PackWav, RefusesOtherFormatsAndDamagedFiles) {
  auto with = [](const Bytes& format, const Bytes& data) {
    Bytes chunks;
    Chunk(chunks, "fmt ", format);
    Chunk(chunks, "data", data);
    return Riff(chunks);
  };
  const Bytes good = with(Format(1, 1, 22050, 16), Samples(6));
  Bytes riffShort = good;
  riffShort.resize(good.size() - 1);  // the RIFF size says one more byte
  Bytes chunkLong = good;
  chunkLong[40] += 4;  // the data chunk's size (after RIFF, 24 bytes of format, "data") past the RIFF's
  Bytes dataFirst;
  Chunk(dataFirst, "data", Samples(2));
  Chunk(dataFirst, "fmt ", Format(1, 1, 22050, 16));
  Bytes noData;
  Chunk(noData, "fmt ", Format(1, 1, 22050, 16));
  Bytes twoFormats;
  Chunk(twoFormats, "fmt ", Format(1, 1, 22050, 16));
  Chunk(twoFormats, "fmt ", Format(1, 1, 22050, 16));
  struct Case {
    Bytes file;
    const char* why;
  };
  const Case cases[] = {
      {{}, "not a RIFF WAVE file"},
      {Bytes(good.begin(), good.begin() + 11), "not a RIFF WAVE file"},
      {Riff({}), "no format chunk"},
      {riffShort, "the file is shorter than its RIFF header says (truncated)"},
      {chunkLong, "a chunk reaches past the end of the file (truncated)"},
      {with(Format(3, 1, 22050, 32), Samples(4)), "only PCM is read (format tag 3)"},
      {with(Format(1, 1, 22050, 8), Samples(2)), "only 16-bit samples are read (8-bit)"},
      {with(Format(1, 1, 22050, 24), Samples(3)), "only 16-bit samples are read (24-bit)"},
      {with(Format(1, 3, 22050, 16), Samples(3)), "only mono and stereo are read (3 channels)"},
      {with(Format(1, 0, 22050, 16), Samples(3)), "only mono and stereo are read (0 channels)"},
      {with(Format(1, 1, 0, 16), Samples(3)), "the rate 0 is not 1000 to 192000"},
      {with(Format(1, 2, 22050, 16, 2), Samples(4)), "the block alignment does not match 16-bit samples"},
      {with(Bytes(12, 0), Samples(3)), "the format chunk is shorter than 16 bytes"},
      {with(Format(0xFFFE, 1, 22050, 16), Samples(3)), "the extensible format chunk is shorter than 40 bytes"},
      {with(Format(1, 2, 22050, 16), Samples(3)), "the data chunk ends inside a frame"},
      {with(Format(1, 1, 22050, 16), {}), "the data chunk holds no samples"},
      {Riff(dataFirst), "the data chunk comes before the format chunk"},
      {Riff(noData), "no data chunk"},
      {Riff(twoFormats), "a second format chunk"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    WavSound out;
    out.frames = 99;
    std::string why;
    EXPECT_FALSE(ParseWav(cases[i].file.data(), cases[i].file.size(), out, &why)) << i;
    EXPECT_EQ(why, cases[i].why) << i;
    EXPECT_EQ(out.frames, 0u) << i;
    EXPECT_TRUE(out.pcm.empty()) << i;
  }
}

TEST(PackWav, EveryCutOfAGoodFileIsRefused) {
  Bytes chunks;
  Chunk(chunks, "fmt ", Format(1, 2, 22050, 16));
  Chunk(chunks, "data", Samples(8));
  const Bytes file = Riff(chunks);
  for (size_t n = 0; n < file.size(); ++n) {
    WavSound out;
    std::string why;
    EXPECT_FALSE(ParseWav(file.data(), n, out, &why)) << n;
    EXPECT_FALSE(why.empty()) << n;
  }
}
