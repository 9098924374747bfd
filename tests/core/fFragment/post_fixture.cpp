// Shared set-up of the post-effect tests (see the header).
#include "tests/core/fFragment/post_fixture.h"

#include "core/device/f3dSurface.h"
#include "platform/d3d9/d3d9Test.h"

void DrawNode::Execute() {
  f3dSurface* target = Graph()->RunBlock(this, nullptr);
  if (draw) draw(target);
}

Pixel PixelAt(const std::vector<uint8_t>& rgba, uint32_t x, uint32_t y, uint32_t width) {
  const uint8_t* p = &rgba[4 * (size_t(y) * width + x)];
  return {p[0], p[1], p[2], p[3]};
}

std::vector<uint8_t> ReadSurface(f3dSurface* surface) {
  std::vector<uint8_t> rgba;
  UINT w = 0, h = 0;
  EXPECT_TRUE(surface && d3d9ReadSurfaceRGBA(surface->Surface(), rgba, w, h));
  return rgba;
}

void PostLayer::SetUp() {
  DeviceLayer::SetUp();
  MakeLayer({{"GlobalInclude", GlobalIncludeSource()}});
  graph = layer->DefaultGraph();
}

void PostLayer::TearDown() {
  DropNodes();
  DeviceLayer::TearDown();
}

void PostLayer::DropNodes() {
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) delete *it;
  nodes.clear();
}

DrawNode* PostLayer::Node(uint32_t width, uint32_t height) {
  DrawNode* node = Keep(new DrawNode(graph));
  node->SetTargetDesc(width, height, kBack, 0);
  return node;
}

DrawNode* PostLayer::PatternSource(uint32_t width, uint32_t height) {
  DrawNode* source = Node(width, height);
  source->draw = [this, width, height](f3dSurface*) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const f3dViewport one = {x, y, 1, 1, 0.0f, 1.0f};
        device->SetViewport(&one);
        const Pixel c = Colour(x, y);
        device->Clear(kClearColour, 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2], 1.0f, 0);
      }
    const f3dViewport whole = {0, 0, width, height, 0.0f, 1.0f};
    device->SetViewport(&whole);
  };
  return source;
}

void PostLayer::RunFrame() {
  layer->EndFrame();
  ASSERT_TRUE(device->BeginScene());
  layer->RunFrame();
  device->EndScene();
}
