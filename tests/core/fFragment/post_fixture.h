// Shared set-up of the post-effect tests: a layer on the software device with
// the project's globals effect, nodes that draw what a test gives them, a
// pattern source whose texels are known, and frame and read-back helpers.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/device/f3dFormat.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "tests/core/fFragment/device_fixture.h"

using Pixel = std::vector<uint8_t>;  // RGBA

// A node that runs its block and then what the test gives it, with the
// surface it draws into.
class DrawNode final : public fFragmentNode {
 public:
  explicit DrawNode(fFragmentRenderGraph* graph) : fFragmentNode(graph) {}
  void Execute() override;
  std::function<void(f3dSurface*)> draw;
};

Pixel PixelAt(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y, uint32_t width);
// The surface as RGBA bytes.
std::vector<uint8_t> ReadSurface(f3dSurface* surface);

class PostLayer : public DeviceLayer {
 protected:
  static constexpr uint32_t kBack = kF3dFormatB8G8R8A8un_In8;
  void SetUp() override;
  void TearDown() override;
  // Nodes the fixture deletes (in reverse order of making).
  template <class T>
  T* Keep(T* node) {
    nodes.push_back(node);
    return node;
  }
  DrawNode* Node(uint32_t width, uint32_t height);
  void DropNodes();
  // A source whose texel (x, y) holds Colour(x, y), drawn by one-pixel clears.
  DrawNode* PatternSource(uint32_t width, uint32_t height);
  static Pixel Colour(uint32_t x, uint32_t y) {
    return {uint8_t(40 * x + 10), uint8_t(90 * y + 20), uint8_t(200 - 30 * x), 255};
  }
  void RunFrame();

  fFragmentRenderGraph* graph = nullptr;
  std::vector<fFragmentNode*> nodes;
};
