// A render layer on the headless software device over an effect archive of
// the kit's globals effect (which holds the game's globals) and any members
// a test adds, for the lighting, shadow and level tests. The observer hands
// every drawn view to a callback so a test can play the application's part.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/fFragment/fFragmentRenderObserver.h"

class f3dDevice;
class f3dSystem;
class f3dxContext;
struct f3dxEffectParameter;
class fFragmentRenderLayer;

class GameLayer final : public fFragmentRenderObserver {
 public:
  // {member name, effect source}, compiled by the effect tool.
  explicit GameLayer(const std::vector<std::pair<std::string, std::string>>& members = {}, uint32_t width = 32,
                     uint32_t height = 16);
  ~GameLayer() override;
  GameLayer(const GameLayer&) = delete;
  GameLayer& operator=(const GameLayer&) = delete;

  bool Ready() const { return layer != nullptr; }
  f3dxEffectParameter* Global(const char* name) const;
  // The global's first `count` floats.
  std::vector<float> Floats(const char* name, uint32_t count) const;

  void ViewDrawn(fFragmentView* view) override {
    if (onView) onView(view);
  }
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}

  std::function<void(fFragmentView*)> onView;
  f3dSystem* system = nullptr;
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  fFragmentRenderLayer* layer = nullptr;

 private:
  std::filesystem::path m_dir;
};

// The kit's globals effect source.
std::string GlobalsSource();
