// The level tests' overlay: several one-part overlays from the writers
// (landscapes, textures, model sets, raw blocks) joined into one static
// part, written where the level looks for it; and a physics world that
// records its calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Game/PhysicsWorld.h"
#include "Code/world/Hitcheck2D.h"
#include "tools/overlaywriter/OverlayWriter.h"

// One static part holding every input's symbols, blocks, entries and member
// ranges.
overlaywriter::Overlay JoinOverlays(const std::vector<overlaywriter::Overlay>& parts);
// The one-part overlay of one raw block resource of the type.
overlaywriter::Overlay BlockOverlay(const std::string& type, uint16_t version, const std::string& name,
                                    const std::vector<uint8_t>& data);
// A landscape with (or without) a region and a group named "Main".
overlaywriter::Overlay LandscapeNamed(const std::string& name, bool withMain);
// A 4 x 4 "BlobShadow" texture.
overlaywriter::Overlay BlobShadowTexture();
void WriteOverlay(const overlaywriter::Overlay& overlay, const std::string& base);

class RecordingPhysicsWorld final : public PhysicsWorld {
 public:
  RecordingPhysicsWorld() { ++made; }
  ~RecordingPhysicsWorld() override { ++destroyed; }
  // As if every polygon became ground.
  uint32_t LoadStaticGeometry(const Hitcheck2DData* data, PhysicsCategoryFilter filter) override {
    ++loads;
    geometry = data;
    lastFilter = filter;
    return data ? data->polygonCount : 0;
  }
  void SetCategoryFrictionFactors(const float* f) override { friction = f; }
  void Advance(float dt) override { advanced += dt; }
  void EnableDebugDraw(bool on) override { debugDraw = on; }

  static PhysicsWorld* Make() { return new RecordingPhysicsWorld; }
  static inline int made = 0, destroyed = 0;
  int loads = 0;
  const void* geometry = nullptr;
  PhysicsCategoryFilter lastFilter = nullptr;
  const float* friction = nullptr;
  float advanced = 0.0f;
  bool debugDraw = true;
};
