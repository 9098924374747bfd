// Sound overlays for tests (see the header).
#include "tools/overlaywriter/SoundOverlay.h"

#include <cstring>

namespace overlaywriter {
namespace {

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}
void PutFloat(std::vector<uint8_t> &b, size_t at, float v) {
  std::memcpy(&b[at], &v, 4);
}

} // namespace

std::vector<uint8_t> SoundEntryBytes(const Sound &s) {
  std::vector<uint8_t> e(40, 0);
  e[1] = s.channels;
  std::memcpy(&e[2], &s.flags, 2);
  Put32(e, 8, s.rate);
  Put32(e, 12, s.frames);
  Put32(e, 16,
        s.dataLength ? s.dataLength : uint32_t(s.channels) * s.frames * 2);
  Put32(e, 36, s.storedWord);
  return e;
}

std::vector<uint8_t> SoundPcmBytes(const Sound &s) {
  if (!s.pcm.empty())
    return s.pcm;
  const size_t bytes =
      s.pcmBytes >= 0 ? size_t(s.pcmBytes) : size_t(s.channels) * s.frames * 2;
  std::vector<uint8_t> pcm(bytes);
  for (size_t i = 0; i < bytes; ++i)
    pcm[i] = uint8_t(i);
  return pcm;
}

Overlay SoundOverlay(const std::vector<Sound> &sounds,
                     const std::vector<SoundEffect> &effects) {
  Overlay o;
  o.types = {{"QK2K:QKAudio:aud", 2}, {"QK2K:SoundEffectDesc:sfx", 1}};
  Part p;
  p.name = "main";
  p.isStatic = true;
  Group blocks{4, {}};
  for (uint32_t i = 0; i < sounds.size(); ++i) {
    o.symbols.push_back({sounds[i].name, 0, 0});
    blocks.blocks.push_back(Block{SoundEntryBytes(sounds[i]), 0});
    p.definitions.push_back({i, i, 0});
    p.typeGroups.push_back(
        TypeGroup{i, 0, {Entry{0, SoundPcmBytes(sounds[i])}}});
  }
  const uint32_t firstEffect = uint32_t(sounds.size());
  for (uint32_t k = 0; k < effects.size(); ++k) {
    const SoundEffect &e = effects[k];
    std::vector<uint8_t> record(20, 0);
    PutFloat(record, 0, e.priority);
    PutFloat(record, 4, e.minDistance);
    PutFloat(record, 8, e.maxDistance);
    const uint32_t count =
        e.count >= 0 ? uint32_t(e.count) : uint32_t(e.variants.size());
    Put32(record, 12, (e.flags & 0x1FFFF) | ((count & 0x3FFF) << 17));
    const uint32_t symbol = firstEffect + k;
    o.symbols.push_back({e.name, 1, 0});
    blocks.blocks.push_back(Block{record, 0});
    p.definitions.push_back({symbol, symbol, 0});
    p.typeGroups.push_back(TypeGroup{symbol, 0, {Entry{0, {}}}});
  }
  auto arrayOf = [](const SoundEffect &e) {
    const uint32_t at = e.arraySkew;
    std::vector<uint8_t> array(at + 20 * e.variants.size(), 0);
    for (uint32_t v = 0; v < e.variants.size(); ++v) {
      const SoundVariant &sv = e.variants[v];
      PutFloat(array, at + 20 * v + 4, sv.volumeMin);
      PutFloat(array, at + 20 * v + 8, sv.volumeMax);
      PutFloat(array, at + 20 * v + 12, sv.pitchMin);
      PutFloat(array, at + 20 * v + 16, sv.pitchMax);
    }
    return array;
  };
  for (uint32_t k = 0; k < effects.size(); ++k) {
    const SoundEffect &e = effects[k];
    if (e.variants.empty() || e.streamed)
      continue;
    const uint32_t arrayBlock = uint32_t(blocks.blocks.size());
    for (uint32_t v = 0; v < e.variants.size(); ++v)
      if (e.variants[v].sound >= 0)
        p.relocations.push_back({arrayBlock, e.arraySkew + 20 * v,
                                 uint32_t(e.variants[v].sound), 0});
    blocks.blocks.push_back(Block{arrayOf(e), 0});
    if (!e.nullArray)
      p.relocations.push_back(
          {firstEffect + k, 16, arrayBlock, e.arraySkew});
  }
  p.plainGroups = {blocks};
  o.parts = {p};

  // Streamed arrays: the writer's addresses put each block (size + 31) after
  // the previous one from 0x1000, and the next part 16 further.
  std::vector<uint32_t> base;
  uint32_t address = 0x1000;
  for (const Block &b : blocks.blocks) {
    base.push_back(address);
    address += uint32_t(b.data.size()) + 31;
  }
  address += 16;
  Part later;
  later.name = "streamed";
  Group arrays{4, {}};
  for (uint32_t k = 0; k < effects.size(); ++k) {
    const SoundEffect &e = effects[k];
    if (e.variants.empty() || !e.streamed)
      continue;
    const uint32_t at = address + e.arraySkew;
    arrays.blocks.push_back(Block{arrayOf(e), 0});
    address += e.arraySkew + uint32_t(20 * e.variants.size()) + 31;
    for (uint32_t v = 0; v < e.variants.size(); ++v)
      if (e.variants[v].sound >= 0)
        o.fixups.push_back(
            {1, at + 20 * v, base[uint32_t(e.variants[v].sound)], 0});
    if (!e.nullArray)
      o.fixups.push_back({0, base[firstEffect + k] + 16, at, 0});
  }
  if (!arrays.blocks.empty()) {
    later.plainGroups = {arrays};
    o.parts.push_back(later);
  }
  return o;
}

} // namespace overlaywriter
