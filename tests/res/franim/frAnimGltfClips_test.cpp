// The walker's clips as the pack writer makes them from its glTF source,
// loaded through a real overlay and sampled by the kit's cursor and key
// reader: every rotation and translation the glTF animates comes back, at its
// keys and between them, within the stated tolerance, and the roots' bone
// lookup finds each channel by its bone (and none for a bone not animated).
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fres/fResHandle.h"
#include "franim_fixture.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimKeyReader.h"
#include "tools/packwriter/Pack.h"

namespace {

const std::string kSource = std::string(KIT_SOURCE_DIR) + "/data/models/walker.gltf";

fName Find(const std::string& text) {
  fNameTable* t = SharedNameTable();
  return t->Find(text.c_str(), t->Hash(text.c_str()));
}

// A glTF sampler read straight from its accessors (tightly packed floats),
// linear between keys, rotations normalised.
struct SourceTrack {
  std::vector<float> times, values;
  int components = 0;
  void At(float t, float* out) const {
    size_t i = 1;
    while (i < times.size() && times[i] < t) ++i;
    if (i >= times.size()) i = times.size() - 1;
    const float f = std::clamp((t - times[i - 1]) / (times[i] - times[i - 1]), 0.0f, 1.0f);
    float length = 0;
    for (int c = 0; c < components; ++c) {
      out[c] = values[(i - 1) * components + c] * (1 - f) + values[i * components + c] * f;
      length += out[c] * out[c];
    }
    if (components == 4)
      for (int c = 0; c < 4; ++c) out[c] /= std::sqrt(length);
  }
};

std::vector<float> Floats(const tinygltf::Model& m, int accessor) {
  const tinygltf::Accessor& a = m.accessors[size_t(accessor)];
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  const size_t n = a.count * size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
  std::vector<float> out(n);
  std::memcpy(out.data(), m.buffers[size_t(v.buffer)].data.data() + v.byteOffset + a.byteOffset, 4 * n);
  return out;
}

// Rotations equal up to sign.
float QuatError(const float a[4], const float b[4]) {
  float same = 0, flipped = 0;
  for (int c = 0; c < 4; ++c) same = std::max(same, std::fabs(a[c] - b[c])), flipped = std::max(flipped, std::fabs(a[c] + b[c]));
  return std::min(same, flipped);
}

// Raw rotations keep 1/16384; keys resampled at 30 a second and read back
// linearly stay within this of the source's own linear path.
constexpr float kRotationTolerance = 2e-3f;
constexpr float kTranslationTolerance = 1e-4f;

TEST_F(AnimTest, WalkerClipsSampleToTheGltfPosesAtAndBetweenKeys) {
  packwriter::Manifest manifest;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest("animation walker_clips walker.gltf\n", "m.pack", manifest, &error)) << error;
  overlaywriter::Overlay pack;
  ASSERT_TRUE(packwriter::BuildPack(manifest, std::string(KIT_SOURCE_DIR) + "/data/models", pack, &error)) << error;
  fResOverlay* o = Load(pack, "walker_clips");
  ASSERT_EQ(o->State(), kOverlayLoaded) << Reports();

  tinygltf::Model source;
  tinygltf::TinyGLTF loader;
  std::string warn;
  ASSERT_TRUE(loader.LoadASCIIFromFile(&source, &error, &warn, kSource)) << error;
  ASSERT_EQ(source.animations.size(), 3u);  // idle, run and wave
  for (const tinygltf::Animation& a : source.animations) {
    SCOPED_TRACE(a.name);
    fResHandle h((a.name + ":mani").c_str(), o);
    const auto* clip = static_cast<const AnimationClip*>(h.Data());
    ASSERT_NE(clip, nullptr) << Reports();
    size_t rotations = 0, translations = 0;
    std::vector<bool> rotated(source.skins[0].joints.size()), moved(rotated.size());
    float end = 0;
    for (const tinygltf::AnimationChannel& ch : a.channels) {
      SourceTrack track;
      track.times = Floats(source, a.samplers[size_t(ch.sampler)].input);
      track.values = Floats(source, a.samplers[size_t(ch.sampler)].output);
      track.components = ch.target_path == "rotation" ? 4 : 3;
      end = std::max(end, track.times.back());
      // The clip's channel of this node.
      const fName bone = Find(source.nodes[size_t(ch.target_node)].name);
      const bool rotation = track.components == 4;
      const uint32_t count = rotation ? clip->rotationCount : clip->translationCount;
      const fName* names = rotation ? clip->rotationNames.Get() : clip->translationNames.Get();
      uint32_t channel = count;
      for (uint32_t i = 0; i < count; ++i)
        if (names[i] == bone) channel = i;
      ASSERT_LT(channel, count) << source.nodes[size_t(ch.target_node)].name << " " << ch.target_path;
      (rotation ? rotations : translations)++;
      // The skeleton's bones are the skin's joints in order.
      const auto& joints = source.skins[0].joints;
      const uint8_t b = uint8_t(std::find(joints.begin(), joints.end(), ch.target_node) - joints.begin());
      (rotation ? rotated : moved)[b] = true;
      EXPECT_EQ(rotation ? LookupRotationChannel(b, *clip, nullptr) : LookupTranslationChannel(b, *clip, nullptr), channel)
          << source.nodes[size_t(ch.target_node)].name << " " << ch.target_path;
      // Every source key and the midpoints between them.
      for (size_t k = 0; k + 1 < 2 * track.times.size(); ++k) {
        const float t = k % 2 ? (track.times[k / 2] + track.times[k / 2 + 1]) / 2 : track.times[k / 2];
        frAnimClipCursor cursor;
        frAnimCursorInit(cursor, clip, kCursorPlayOnce);
        frAnimCursorSetPosition(cursor, t / clip->duration);
        frAnimKeyReader reader;
        frAnimReaderInit(reader, clip);
        frAnimReaderRefresh(reader, cursor);
        float want[4], got[4];
        track.At(t, want);
        if (rotation) {
          frAnimReadRotation(reader, channel, got);
          EXPECT_LT(QuatError(want, got), kRotationTolerance) << "t " << t;
        } else {
          frAnimReadTranslation(reader, channel, got);
          for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], kTranslationTolerance) << "t " << t;
        }
        reader.ops->release(reader);
      }
    }
    for (uint8_t b = 0; b < rotated.size(); ++b) {
      if (!rotated[b]) {
        EXPECT_EQ(LookupRotationChannel(b, *clip, nullptr), kAnimNoBone) << int(b);
      }
      if (!moved[b]) {
        EXPECT_EQ(LookupTranslationChannel(b, *clip, nullptr), kAnimNoBone) << int(b);
      }
    }
    EXPECT_EQ(rotations, clip->rotationCount);
    EXPECT_EQ(translations, clip->translationCount);
    EXPECT_FLOAT_EQ(clip->duration, end);
    EXPECT_EQ(clip->keyCount, uint32_t(std::lround(end * 30)) + 1);
  }
  Unload(o);
}

// "wave" animates the right arm's two bones and nothing else, so a root that
// plays it on a higher layer than the walk takes only those bones from it.
TEST_F(AnimTest, TheWaveClipDrivesTheRightArmOnly) {
  packwriter::Manifest manifest;
  std::string error;
  ASSERT_TRUE(packwriter::ParseManifest("animation walker_clips walker.gltf\n", "m.pack", manifest, &error)) << error;
  overlaywriter::Overlay pack;
  ASSERT_TRUE(packwriter::BuildPack(manifest, std::string(KIT_SOURCE_DIR) + "/data/models", pack, &error)) << error;
  fResOverlay* o = Load(pack, "walker_clips");
  ASSERT_EQ(o->State(), kOverlayLoaded) << Reports();
  {
    fResHandle h("wave:mani", o);
    const auto* clip = static_cast<const AnimationClip*>(h.Data());
    ASSERT_NE(clip, nullptr) << Reports();
    EXPECT_EQ(clip->translationCount, 0u);
    ASSERT_EQ(clip->rotationCount, 2u);
    const fName* names = clip->rotationNames.Get();
    EXPECT_EQ(names[0], Find("arm_r"));
    EXPECT_EQ(names[1], Find("forearm_r"));
  }
  Unload(o);
}

}  // namespace
