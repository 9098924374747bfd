// Fuzz target of the Sprite data vetting. An input is {u16 word count n, n
// u16 offsets of address words, the block}: the block is copied into kit
// memory and each listed word gets the block's base added, as loading
// relocates it (a word not listed stays a small, bad address). A block the
// vetting accepts is then read through every accessor and hit test, its
// records as copies (the words may put them at any byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Code/world/SpriteData.h"
#include "tools/fuzzsupport/AddressedBlockInput.h"

namespace {

void ReadEverything(const SpriteData &data) {
  volatile float sink = 0;
  for (int32_t f = 0; f < data.FrameCount(); ++f) {
    const SpriteFrame frame = data.frames.Load(f);
    const SpriteRect rect = frame.GetRect();
    sink = sink + rect.x0 + rect.y1;
    for (int32_t h = 0; h < data.HotpointNameCount(); ++h) {
      float x = 0, y = 0;
      frame.GetHotpoint(frame.hotpoints.Load(h), &x, &y);
      sink = sink + x + y;
    }
    // Every hit test on every pair of the frame's boxes, turned and flipped.
    SpritePlacement turned;
    turned.angle = 0.7f;
    turned.sx = -2.0f;
    turned.flipV = true;
    const SpritePlacement plain;
    for (int32_t b = 0; b < frame.hitboxCount; ++b) {
      const SpriteHitbox box = frame.hitboxes.Load(b);
      float x = 0, y = 0;
      box.GetCentre(&x, &y);
      sink = sink + x + y + box.RayHit(-3.0f, 0.1f, 1.0f, 0.2f, turned) +
             box.RayHit(0, 0, 0.5f, -1.0f, plain);
      sink = sink + float(box.ContainsPoint(0.1f, -0.2f, turned)) +
             float(box.ContainsPoint(0, 0, plain));
      for (int32_t c = 0; c < frame.hitboxCount; ++c)
        sink =
            sink + float(box.Overlaps(turned, frame.hitboxes.Load(c), plain));
    }
  }
  for (int32_t a = 0; a < data.AnimationCount(); ++a) {
    sink =
        sink + float(data.FindAnimation(data.animations.Load(a).name.Get()));
    for (float angle : {-3.2f, -0.5f, 0.0f, 0.8f, 3.1416f})
      for (float time : {-1.5f, 0.0f, 0.3f, 7.0f}) {
        if (const SpriteFrame *frame = data.GetFrame(a, angle, time))
          sink = sink + fLoadAt(frame).width;
      }
  }
  for (int32_t h = 0; h < data.HotpointNameCount(); ++h)
    sink = sink + float(data.FindHotpoint(data.hotpointNames.Load(h).Get()));
  sink = sink + float(data.FindAnimation("")) + float(data.FindHotpoint("x"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  size_t length = 0;
  const std::unique_ptr<uint8_t[]> block =
      DecodeAddressedBlockInput(bytes, size, &length);
  if (block && SpriteDataCheck(block.get(), length, nullptr))
    ReadEverything(*reinterpret_cast<const SpriteData *>(block.get()));
  return 0;
}
