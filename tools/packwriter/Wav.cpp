// RIFF: "RIFF", the size, "WAVE", then chunks {four letters, a 32-bit
// little-endian size, the data, a pad byte after an odd size}. The "fmt "
// chunk must come before "data"; other chunks (lists, cues, facts) are
// skipped. A chunk reaching past the file is refused, not cut short, so that
// a truncated file never becomes a shorter sound.
#include "tools/packwriter/Wav.h"

#include <cstring>

namespace packwriter {
namespace {

uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavSound& out, std::string* why) {
  out = WavSound{};
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return Fail(why, "not a RIFF WAVE file");
  // The RIFF size may overstate a file cut short; the chunks tell.
  const uint64_t riffEnd = uint64_t(U32(data + 4)) + 8;
  if (riffEnd > size) return Fail(why, "the file is shorter than its RIFF header says (truncated)");
  size_t at = 12;
  bool haveFormat = false;
  uint32_t channels = 0, rate = 0, bits = 0, align = 0;
  while (at + 8 <= riffEnd) {
    const uint8_t* chunk = data + at;
    const uint64_t length = U32(chunk + 4);
    if (at + 8 + length > riffEnd) return Fail(why, "a chunk reaches past the end of the file (truncated)");
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (haveFormat) return Fail(why, "a second format chunk");
      if (length < 16) return Fail(why, "the format chunk is shorter than 16 bytes");
      const uint16_t tag = U16(body);
      channels = U16(body + 2);
      rate = U32(body + 4);
      align = U16(body + 12);
      bits = U16(body + 14);
      // The extensible form names its real format in its sub-format's first word.
      uint16_t subTag = tag;
      if (tag == 0xFFFE) {
        if (length < 40) return Fail(why, "the extensible format chunk is shorter than 40 bytes");
        subTag = U16(body + 24);
      }
      if (subTag != 1) return Fail(why, "only PCM is read (format tag " + std::to_string(subTag) + ")");
      if (bits != 16) return Fail(why, "only 16-bit samples are read (" + std::to_string(bits) + "-bit)");
      if (channels != 1 && channels != 2)
        return Fail(why, "only mono and stereo are read (" + std::to_string(channels) + " channels)");
      if (rate < 1000 || rate > 192000) return Fail(why, "the rate " + std::to_string(rate) + " is not 1000 to 192000");
      if (align != channels * 2) return Fail(why, "the block alignment does not match 16-bit samples");
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(why, "the data chunk comes before the format chunk");
      if (length % align != 0) return Fail(why, "the data chunk ends inside a frame");
      if (length == 0) return Fail(why, "the data chunk holds no samples");
      out.channels = channels;
      out.rate = rate;
      out.frames = uint32_t(length / align);
      out.pcm.assign(body, body + length);
      return true;
    }
    at += 8 + size_t(length) + (length & 1);
  }
  return Fail(why, haveFormat ? "no data chunk" : "no format chunk");
}

}  // namespace packwriter
