// The sprite batcher: its write and hold-back rules over a buffer the test
// provides, and its passes over the frame store, where draining keeps the
// submission order of overlapping sprites past the 16 queue records and a
// full region goes on in the next one.
#include "Code/Game/SpriteRenderer.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fFragment/fTextureResource.h"

namespace {

const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// An axis-aligned sprite over (x0, y0)-(x1, y1).
void Add(SpriteRenderer& r, float x0, float y0, float x1, float y1, const fTextureResource* t,
         uint32_t colour = 0xFFFFFFFFu, uint16_t tu0 = 0, uint16_t tv0 = 0, uint16_t tu1 = 1, uint16_t tv1 = 1) {
  r.AddSprite(Vec4{x0, y0, 0, 0}, Vec4{x1, y0, 0, 0}, Vec4{x0, y1, 0, 0}, Vec4{x1, y1, 0, 0}, colour, t, tu0, tv0, tu1,
              tv1);
}

fTextureResource MakeTexture(uint16_t width, uint16_t height) {
  fTextureResource t{};
  t.width = width;
  t.height = height;
  return t;
}

class SpriteBuffer : public ::testing::Test {
 protected:
  void SetUp() override { renderer.SetVertexBuffer(vertices.data(), vertices.data() + vertices.size()); }
  size_t Written() const { return size_t(renderer.WritePosition() - vertices.data()); }
  std::vector<SpriteVertex> vertices = std::vector<SpriteVertex>(256);
  SpriteRenderer renderer;
  fTextureResource a = MakeTexture(64, 32), b = MakeTexture(16, 16);
};

TEST_F(SpriteBuffer, TwoTrianglesInCornerOrderWithFlippedV) {
  renderer.SetBatchTexture(&a);
  renderer.AddSprite(Vec4{1, 2, 9, 9}, Vec4{3, 2.5f, 9, 9}, Vec4{1.5f, 4, 9, 9}, Vec4{3.5f, 4.5f, 9, 9}, 0x80FF0000u,
                     &a, 8, 4, 24, 20);
  ASSERT_EQ(Written(), 6u);
  const float u0 = 8.0f / 64, u1 = 24.0f / 64, vBottom = 1.0f - 20.0f / 32, vTop = 1.0f - 4.0f / 32;
  const SpriteVertex want[6] = {{1, 2, 0.5f, 0x80FF0000u, u0, vBottom},       {1.5f, 4, 0.5f, 0x80FF0000u, u0, vTop},
                                {3, 2.5f, 0.5f, 0x80FF0000u, u1, vBottom},    {3, 2.5f, 0.5f, 0x80FF0000u, u1, vBottom},
                                {1.5f, 4, 0.5f, 0x80FF0000u, u0, vTop},       {3.5f, 4.5f, 0.5f, 0x80FF0000u, u1, vTop}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vertices[i].x, want[i].x);
    EXPECT_EQ(vertices[i].y, want[i].y);
    EXPECT_EQ(vertices[i].z, 0.5f);
    EXPECT_EQ(vertices[i].colour, want[i].colour);
    EXPECT_FLOAT_EQ(vertices[i].u, want[i].u);
    EXPECT_FLOAT_EQ(vertices[i].v, want[i].v);
  }

  // Without a texture (and no batch texture) the texel numbers are used raw.
  renderer.SetBatchTexture(nullptr);
  Add(renderer, 0, 0, 1, 1, nullptr, 0xFFFFFFFFu, 2, 3, 5, 7);
  ASSERT_EQ(Written(), 12u);
  EXPECT_EQ(vertices[6].u, 2.0f);
  EXPECT_EQ(vertices[6].v, 1.0f - 7.0f);
  EXPECT_EQ(vertices[7].v, 1.0f - 3.0f);
  EXPECT_EQ(vertices[8].u, 5.0f);
}

TEST_F(SpriteBuffer, HeldBackRectanglesBlockOnlyRealOverlaps) {
  renderer.SetBatchTexture(&a);
  Add(renderer, 0, 0, 1, 1, &b);  // another texture: held back
  ASSERT_EQ(Written(), 0u);
  ASSERT_EQ(renderer.QueuedCount(), 1);
  ASSERT_EQ(renderer.HeldBackCount(), 1);
  struct Case {
    float x0, y0, x1, y1;
    bool written;
  } cases[] = {
      {1, 0, 2, 1, true},          // shares the right edge
      {-1, 0, 0, 1, true},         // the left edge
      {0, 1, 1, 2, true},          // the top edge
      {0, -1, 1, 0, true},         // the bottom edge
      {1, 1, 2, 2, true},          // a corner
      {0.9f, 0.9f, 2, 2, false},   // inside by a little
      {0.25f, 0.25f, 0.5f, 0.5f, false},
  };
  for (const Case& c : cases) {
    const size_t before = Written();
    const int32_t queued = renderer.QueuedCount();
    Add(renderer, c.x0, c.y0, c.x1, c.y1, &a);
    EXPECT_EQ(Written() - before, c.written ? 6u : 0u) << c.x0 << "," << c.y0;
    EXPECT_EQ(renderer.QueuedCount() - queued, c.written ? 0 : 1) << c.x0 << "," << c.y0;
  }
}

TEST_F(SpriteBuffer, WithoutABatchTextureEverythingQueuesUntilACallWithoutABuffer) {
  for (int i = 0; i < 3; ++i) Add(renderer, float(3 * i), 0, float(3 * i + 1), 1, &a);
  EXPECT_EQ(Written(), 0u);
  EXPECT_EQ(renderer.QueuedCount(), 3);
  renderer.SetVertexBuffer(nullptr, nullptr);
  Add(renderer, 20, 0, 21, 1, &b);  // the three go; this one queues
  EXPECT_EQ(renderer.QueuedCount(), 1);
  EXPECT_EQ(renderer.HeldBackCount(), 4);  // their rectangles stay

  // A buffer again: a flush with b as the batch texture writes only the last.
  renderer.SetVertexBuffer(vertices.data(), vertices.data() + vertices.size());
  renderer.SetBatchTexture(&b);
  renderer.ClearHeldBack();
  renderer.Flush();
  EXPECT_EQ(Written(), 6u);
  EXPECT_EQ(vertices[0].x, 20.0f);
  EXPECT_EQ(renderer.QueuedCount(), 0);
}

TEST_F(SpriteBuffer, OutsideAPassTheSixteenRecordsBound) {
  renderer.SetBatchTexture(&a);
  for (int i = 0; i < 17; ++i) Add(renderer, float(i), 0, float(i) + 0.5f, 1, &b);
  EXPECT_EQ(renderer.QueuedCount(), 16);  // the 17th is dropped
  EXPECT_EQ(renderer.HeldBackCount(), 16);
  // A flush that finds its sprites' texture writes them in queue order.
  renderer.SetBatchTexture(&b);
  renderer.ClearHeldBack();
  renderer.Flush();
  ASSERT_EQ(Written(), 96u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(vertices[6 * i].x, float(i));
}

TEST(SpritePass, OverlappingSpritesDrainInSubmissionOrder) {
  SpriteRenderer renderer;
  // Three texture records whose texture words stay empty: batches carry
  // null textures, so the order is read back from the vertices' colours.
  fTextureResource t[3] = {MakeTexture(4, 4), MakeTexture(4, 4), MakeTexture(4, 4)};
  renderer.BeginPass(kIdentity);
  for (uint32_t i = 0; i < 40; ++i) Add(renderer, 0, 0, 1, 1, &t[i % 3], i);
  renderer.EndPass();
  // Each sprite covers every earlier one, so each needs its own batch.
  ASSERT_EQ(renderer.Batches().Count(), 40u);
  for (uint32_t i = 0; i < 40; ++i) {
    const SpriteBatch& b = renderer.Batches()[i];
    ASSERT_EQ(b.count, 6u);
    EXPECT_EQ(b.first[0].colour, i);
  }
  renderer.EndFrame();
  EXPECT_EQ(renderer.Batches().Count(), 0u);
}

TEST(SpritePass, DisjointSpritesBatchByTexturePastTheQueue) {
  SpriteRenderer renderer;
  fTextureResource t[2] = {MakeTexture(4, 4), MakeTexture(4, 4)};
  renderer.BeginPass(kIdentity);
  // 40 separate cells, textures alternating: nothing overlaps, so the first
  // texture's sprites go at once and the others wait and drain together.
  for (uint32_t i = 0; i < 40; ++i) Add(renderer, float(i), 0, float(i) + 1, 1, &t[i % 2], i);
  renderer.EndPass();
  // The first texture's sprites go at once; the 17th waiting sprite drains
  // the 16 before it, and the end of the pass drains the last three.
  std::vector<std::vector<uint32_t>> batches;
  for (const SpriteBatch& b : renderer.Batches()) {
    batches.emplace_back();
    for (uint32_t v = 0; v < b.count; v += 6) batches.back().push_back(b.first[v].colour);
  }
  std::vector<std::vector<uint32_t>> want(3);
  for (uint32_t i = 0; i <= 32; i += 2) want[0].push_back(i);
  for (uint32_t i = 1; i <= 39; i += 2) want[1].push_back(i);
  want[2] = {34, 36, 38};
  EXPECT_EQ(batches, want);
  renderer.EndFrame();
}

TEST(SpritePass, AFullRegionGoesOnInTheNextAndTheStoreGrowsForTheNextFrame) {
  SpriteRenderer renderer(12);  // two sprites a region
  fTextureResource t = MakeTexture(4, 4);
  const Matrix44 view = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  renderer.BeginPass(view);
  for (uint32_t i = 0; i < 5; ++i) Add(renderer, float(i), 0, float(i) + 1, 1, &t, i);
  renderer.EndPass();
  ASSERT_EQ(renderer.Batches().Count(), 3u);
  const uint32_t counts[3] = {12, 12, 6};
  uint32_t colour = 0;
  for (uint32_t k = 0; k < 3; ++k) {
    const SpriteBatch& b = renderer.Batches()[k];
    EXPECT_EQ(b.count, counts[k]);
    EXPECT_EQ(b.matrix.row[0].x, 2.0f);
    for (uint32_t v = 0; v < b.count; v += 6) EXPECT_EQ(b.first[v].colour, colour++);
  }
  EXPECT_EQ(renderer.Store().RegionsUsed(), 3u);
  renderer.EndFrame();
  EXPECT_EQ(renderer.Store().FirstRegionVertices(), 36u);

  // The same scene now fits one region and one batch.
  renderer.BeginPass(kIdentity);
  for (uint32_t i = 0; i < 5; ++i) Add(renderer, float(i), 0, float(i) + 1, 1, &t, i);
  renderer.EndPass();
  ASSERT_EQ(renderer.Batches().Count(), 1u);
  EXPECT_EQ(renderer.Batches()[0].count, 30u);
  EXPECT_EQ(renderer.Store().RegionsUsed(), 1u);
  renderer.EndFrame();
}

TEST(SpritePass, TwoPassesKeepTheirOwnMatrices) {
  SpriteRenderer renderer;
  EXPECT_EQ(GetSpriteRenderer(), &renderer);
  fTextureResource t = MakeTexture(4, 4);
  Matrix44 second = kIdentity;
  second.row[3].x = 5.0f;
  renderer.BeginPass(kIdentity);
  Add(renderer, 0, 0, 1, 1, &t);
  renderer.EndPass();
  renderer.BeginPass(second);
  Add(renderer, 0, 0, 1, 1, &t);
  renderer.EndPass();
  ASSERT_EQ(renderer.Batches().Count(), 2u);
  EXPECT_EQ(renderer.Batches()[0].matrix.row[3].x, 0.0f);
  EXPECT_EQ(renderer.Batches()[1].matrix.row[3].x, 5.0f);
  EXPECT_EQ(renderer.Batches()[1].first, renderer.Batches()[0].first + 6);
}

}  // namespace
