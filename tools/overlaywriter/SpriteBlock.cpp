// Sprite blocks (see the header). Records are laid out in the order header,
// hot-point name words, frames, animations, then each frame's hot points and
// hit boxes, each animation's tracks and entries, and last the names.
#include "tools/overlaywriter/SpriteBlock.h"

#include <cstring>

namespace overlaywriter {

namespace {

class Writer {
public:
  Writer(SpriteBlock &out, uint32_t skew) : m_out(out), m_skew(skew % 4) {}
  uint32_t Reserve(size_t bytes) {
    const uint32_t at = uint32_t(m_out.data.size());
    m_out.data.resize(at + ((bytes + 3) & ~size_t(3)));
    return at;
  }
  // An array's bytes, the skew after a 4-byte boundary.
  uint32_t Array(size_t bytes) { return Reserve(m_skew + bytes) + m_skew; }
  template <class T> void Put(uint32_t at, T value) {
    std::memcpy(m_out.data.data() + at, &value, sizeof value);
  }
  // An address word; a target of 0xFFFFFFFF stays null.
  void Word(uint32_t at, uint32_t target) {
    if (target != 0xFFFFFFFFu)
      m_out.words.push_back({at, target});
  }
  uint32_t Name(const std::string &text) {
    const uint32_t at = Reserve(text.size() + 1);
    std::memcpy(m_out.data.data() + at, text.c_str(), text.size() + 1);
    return at;
  }

private:
  SpriteBlock &m_out;
  uint32_t m_skew;
};

} // namespace

SpriteBlock BuildSpriteBlock(const SpriteDesc &s) {
  SpriteBlock out;
  Writer w(out, s.skew);
  const uint32_t header = w.Reserve(16);
  const uint32_t nameWords = w.Array(4 * s.hotpointNames.size());
  const uint32_t frames = w.Array(36 * s.frames.size());
  const uint32_t animations = w.Array(12 * s.animations.size());
  const uint32_t none = 0xFFFFFFFFu;
  w.Put(header, uint32_t(s.frames.size() & 0x1FFF) |
                    uint32_t(s.animations.size() & 0x3FF) << 13 |
                    uint32_t(s.hotpointNames.size() & 0xFF) << 23 |
                    (s.turns ? 0x80000000u : 0u));
  w.Word(header + 4, s.frames.empty() ? none : frames);
  w.Word(header + 8, s.animations.empty() ? none : animations);
  w.Word(header + 12, s.hotpointNames.empty() ? none : nameWords);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const SpriteFrameDesc &f = s.frames[i];
    const uint32_t at = frames + uint32_t(36 * i);
    w.Put(at + 4, f.left);
    w.Put(at + 6, f.right);
    w.Put(at + 8, f.top);
    w.Put(at + 10, f.bottom);
    w.Put(at + 12, f.pivotX);
    w.Put(at + 14, f.pivotY);
    w.Put(at + 20, f.width);
    w.Put(at + 24, f.height);
    w.Put(at + 28, int32_t(f.hitboxes.size()));
    const uint32_t points = w.Array(4 * f.hotpoints.size());
    for (size_t p = 0; p < f.hotpoints.size(); ++p) {
      w.Put(points + uint32_t(4 * p), f.hotpoints[p].first);
      w.Put(points + uint32_t(4 * p + 2), f.hotpoints[p].second);
    }
    w.Word(at + 16, f.hotpoints.empty() ? none : points);
    const uint32_t boxes = w.Array(20 * f.hitboxes.size());
    for (size_t b = 0; b < f.hitboxes.size(); ++b) {
      const std::vector<float> &box = f.hitboxes[b];
      const uint32_t bat = boxes + uint32_t(20 * b);
      w.Put(bat, uint8_t(box.at(0)));
      w.Put(bat + 2, uint16_t(box.at(1)));
      for (int k = 0; k < 4; ++k)
        w.Put(bat + 4 + 4 * k, box.at(2 + k));
    }
    w.Word(at + 32, f.hitboxes.empty() ? none : boxes);
  }
  for (size_t a = 0; a < s.animations.size(); ++a) {
    const SpriteAnimationDesc &anim = s.animations[a];
    const uint32_t at = animations + uint32_t(12 * a);
    w.Put(at + 4, int32_t(anim.tracks.size()));
    const uint32_t tracks = w.Array(20 * anim.tracks.size());
    w.Word(at + 8, anim.tracks.empty() ? none : tracks);
    for (size_t t = 0; t < anim.tracks.size(); ++t) {
      const SpriteTrackDesc &track = anim.tracks[t];
      const uint32_t tat = tracks + uint32_t(20 * t);
      w.Put(tat, track.total);
      w.Put(tat + 4, track.loopStart);
      w.Put(tat + 8, track.loopEnd);
      w.Put(tat + 12, int32_t(track.entries.size()));
      const uint32_t entries = w.Array(8 * track.entries.size());
      for (size_t e = 0; e < track.entries.size(); ++e) {
        w.Put(entries + uint32_t(8 * e), track.entries[e].first);
        w.Put(entries + uint32_t(8 * e + 4), track.entries[e].second);
      }
      w.Word(tat + 16, track.entries.empty() ? none : entries);
    }
  }
  for (size_t a = 0; a < s.animations.size(); ++a)
    w.Word(animations + uint32_t(12 * a), w.Name(s.animations[a].name));
  for (size_t n = 0; n < s.hotpointNames.size(); ++n)
    w.Word(nameWords + uint32_t(4 * n), w.Name(s.hotpointNames[n]));
  return out;
}

Overlay SpriteOverlay(const std::vector<SpriteDesc> &sprites) {
  std::vector<std::pair<std::string, AddressedBlock>> named;
  for (const SpriteDesc &d : sprites)
    named.push_back({d.name, BuildSpriteBlock(d)});
  return AddressedBlockOverlay({"QK2K:Sprite:sprite", 102}, named);
}

} // namespace overlaywriter
