// Water bodies on the software device: the strip's and the surface's
// vertices and indices read back after a main-view draw, the wave phase, the
// wave flag, cursed water, buffer reuse, and the boxes that are never drawn.
#include "Code/world/WaterManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "tests/Code/Game/layer_fixture.cpp"
#include "tests/Code/world/LevelView.h"

namespace {

Vec4 P(float x, float y, float z) { return {x, y, z, 0.0f}; }

class WaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_view.Ready());
    m_water = std::make_unique<WaterManager>(m_view.g.device, m_view.stage);
  }
  void Draw() { m_water->Render(m_view.view); }
  std::vector<WaterVertex> Strip(int32_t id) {
    WaterFragment* f = m_water->Find(id)->strip;
    return ReadVertices<WaterVertex>(f->VertexBuffer(), f->VertexCount());
  }
  std::vector<WaterVertex> Surface(int32_t id) {
    WaterFragment* f = m_water->Find(id)->surface;
    return ReadVertices<WaterVertex>(f->VertexBuffer(), f->VertexCount());
  }
  std::vector<uint16_t> Indices(WaterFragment* f) { return ReadIndices(f->IndexBuffer(), f->IndexCount()); }

  LevelView m_view;
  std::unique_ptr<WaterManager> m_water;
};

float Front(float maxY, float x, float phase) { return maxY + 0.05f * std::sin(0.5f * x + 12.0f * phase); }
float Back(float maxY, float dz, float phase) { return maxY + 0.04f * std::sin(0.2f * dz + 6.0f * phase); }

}  // namespace

TEST_F(WaterTest, ABodySevenWideAndTenDeepHasFourColumnsAndThreeRows) {
  const int32_t id = m_water->AddBody(P(0, 0, 0), P(7, 2, 10));
  m_water->SetPhase(0.5f);
  Draw();
  const WaterRecord* body = m_water->Find(id);
  ASSERT_EQ(body->buffersMade, 1);
  EXPECT_EQ(body->strip->VertexCount(), 16u);
  EXPECT_EQ(body->stripIndexCount, 24u);
  EXPECT_EQ(body->surface->VertexCount(), 24u);
  EXPECT_EQ(body->surfaceIndexCount, 36u);

  const std::vector<WaterVertex> strip = Strip(id);
  ASSERT_EQ(strip.size(), 16u);
  const float xs[5] = {0, 1.75f, 3.5f, 5.25f, 7};
  for (int i = 0; i < 4; ++i) {
    const WaterVertex* q = &strip[size_t(4 * i)];
    EXPECT_FLOAT_EQ(q[0].position[0], xs[i]);
    EXPECT_FLOAT_EQ(q[1].position[0], xs[i + 1]);
    EXPECT_EQ(q[0].position[1], 0.0f);
    EXPECT_EQ(q[0].position[2], 0.0f);
    // The upper edge waves; each column starts where the last one ended.
    EXPECT_FLOAT_EQ(q[3].position[1], Front(2, xs[i + 1], 0.5f)) << i;
    EXPECT_FLOAT_EQ(q[2].position[1], i == 0 ? 2.0f : Front(2, xs[i], 0.5f)) << i;
    EXPECT_EQ(q[0].colour, 0x80FFFFFFu);
    EXPECT_EQ(q[3].colour, 0xFF808080u);
    EXPECT_EQ(q[0].normal, 0x7F7F7F00u);
    EXPECT_FLOAT_EQ(q[0].uv[0], i == 0 ? 1.0f / 64 : float(i) / 4);
    EXPECT_FLOAT_EQ(q[1].uv[0], float(i + 1) / 4);
    EXPECT_EQ(q[0].uv[1], 0.0f);
    EXPECT_EQ(q[2].uv[1], 0.0625f);
  }
  EXPECT_EQ(Indices(body->strip), (std::vector<uint16_t>{0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5, 8, 10, 9, 10, 11, 9,
                                                        12, 14, 13, 14, 15, 13}));

  const std::vector<WaterVertex> surface = Surface(id);
  ASSERT_EQ(surface.size(), 24u);
  const float uEdge = (7.0f / 4) / 16;
  // First row: 4 deep, the front edge on the strip's wave, coloured near to 40 % of the way.
  EXPECT_FLOAT_EQ(surface[1].position[1], Front(2, 1.75f, 0.5f));
  EXPECT_EQ(surface[2].position[2], 4.0f);
  EXPECT_FLOAT_EQ(surface[2].position[1], Back(2, 4, 0.5f));
  EXPECT_EQ(surface[0].colour, 0xA4FFFFFFu);
  EXPECT_EQ(surface[2].colour, 0xC8CCCCCCu);
  EXPECT_FLOAT_EQ(surface[0].uv[0], -uEdge);
  EXPECT_FLOAT_EQ(surface[13].uv[0], uEdge);
  EXPECT_FLOAT_EQ(surface[2].uv[1], 1.0f / 128);
  EXPECT_EQ(surface[0].normal, 0x7F7F007Fu);
  // Rows 4..8 and 8..10 across the whole width, the last to the far colour.
  const WaterVertex* row1 = &surface[16];
  const WaterVertex* row2 = &surface[20];
  EXPECT_EQ(row1[0].position[0], 0.0f);
  EXPECT_EQ(row1[1].position[0], 7.0f);
  EXPECT_EQ(row1[0].position[2], 4.0f);
  EXPECT_EQ(row1[2].position[2], 8.0f);
  EXPECT_EQ(row2[3].position[2], 10.0f);
  EXPECT_FLOAT_EQ(row2[3].position[1], Back(2, 10, 0.5f));
  EXPECT_FLOAT_EQ(row1[3].uv[1], 4.0f / 512);
  EXPECT_FLOAT_EQ(row2[3].uv[1], 2.0f / 512);
  EXPECT_EQ(row2[3].colour, 0xFF808080u);
  EXPECT_EQ(Indices(body->surface),
            (std::vector<uint16_t>{0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5, 8, 10, 9, 10, 11, 9, 12, 14, 13, 14, 15, 13,
                                   16, 17, 18, 18, 17, 19, 20, 21, 22, 22, 21, 23}));
  // Strip first, then surface.
  const std::vector<fFragmentObject*> queued = m_view.Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], body->strip);
  EXPECT_EQ(queued[1], body->surface);
}

TEST(WaterPhaseTest, ThePhaseMovesAThirdOfTheWorldStepAndWrapsOnce) {
  WaterManager water;
  const struct {
    float from, step, to;
  } cases[] = {{0.0f, 0.3f, 0.1f}, {6.25f, 0.3f, 0.0668f}, {1.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    water.SetPhase(c.from);
    water.Advance(c.step);
    EXPECT_NEAR(water.Phase(), c.to, 1e-4f) << c.from;
  }
}

TEST_F(WaterTest, AClearedWaveFlagGivesAStraightFrontWhileTheRowsStillRipple) {
  const int32_t id = m_water->AddBody(P(0, 0, 0), P(7, 2, 10));
  m_water->ModifyBody(id, P(0, 0, 0), P(7, 2, 10), false);
  m_water->SetPhase(0.5f);
  Draw();
  for (const WaterVertex& v : Strip(id))
    if (v.uv[1] > 0) { EXPECT_EQ(v.position[1], 2.0f); }
  const std::vector<WaterVertex> surface = Surface(id);
  for (int i = 0; i < 16; ++i)
    if (surface[size_t(i)].position[2] == 0.0f) { EXPECT_EQ(surface[size_t(i)].position[1], 2.0f); }
  bool rippled = false;
  for (size_t i = 16; i < surface.size(); ++i) {
    const float lift = surface[i].position[1] - 2.0f;
    EXPECT_LE(std::fabs(lift), 0.04f + 1e-6f);
    EXPECT_FLOAT_EQ(surface[i].position[1], Back(2, surface[i].position[2], 0.5f));
    rippled = rippled || std::fabs(lift) > 0.01f;
  }
  EXPECT_TRUE(rippled);
}

TEST_F(WaterTest, CursedWaterIsBlueAndTheSurfaceLosesItsGradient) {
  const int32_t id = m_water->AddBody(P(0, 0, 0), P(7, 2, 10));
  m_water->SetCursedWater(true);
  Draw();
  // (0.205, 0.205, 0.9375) x 255 truncated: 52, 52, 239; alpha 0.5 -> 127.
  for (const WaterVertex& v : Strip(id)) EXPECT_EQ(v.colour, v.uv[1] > 0 ? 0xFF3434EFu : 0x7F3434EFu);
  for (const WaterVertex& v : Surface(id)) EXPECT_EQ(v.colour, 0xFF3434EFu);
  m_water->SetCursedWater(false);
  Draw();
  EXPECT_EQ(Strip(id)[0].colour, 0x80FFFFFFu);
}

TEST_F(WaterTest, BuffersAreKeptForTheSameBoxAndRemadeWhenTooSmall) {
  const int32_t id = m_water->AddBody(P(0, 0, 0), P(7, 2, 10));
  Draw();
  WaterRecord* body = m_water->Find(id);
  f3dVertexBuffer* strip = body->strip->VertexBuffer();
  f3dIndexBuffer* surface = body->surface->IndexBuffer();
  m_water->ModifyBody(id, P(0, 0, 0), P(7, 2, 10), true);
  EXPECT_EQ(body->changed, 0);
  Draw();
  EXPECT_EQ(body->strip->VertexBuffer(), strip);
  EXPECT_EQ(body->surface->IndexBuffer(), surface);
  // Smaller: the buffers stay and only part of them is drawn.
  m_water->ModifyBody(id, P(0, 0, 0), P(3, 2, 3), true);
  Draw();
  EXPECT_EQ(body->strip->VertexBuffer(), strip);
  EXPECT_EQ(body->strip->VertexCount(), 8u);
  EXPECT_EQ(body->stripIndexCount, 12u);
  // Larger: new buffers.
  m_water->ModifyBody(id, P(0, 0, 0), P(20, 2, 30), true);
  Draw();
  EXPECT_EQ(body->strip->VertexCount(), 40u);
  EXPECT_GE(body->strip->VertexBuffer()->Count(), 40u);
  EXPECT_EQ(Strip(id).back().position[0], 20.0f);
}

TEST_F(WaterTest, BoxesWithoutWidthDepthOrHeightAreNotDrawnAndWriteNothing) {
  const float nan = std::nanf("");
  const struct {
    const char* what;
    Vec4 min, max;
  } cases[] = {
      {"zero depth", P(0, 0, 0), P(7, 2, 0)},
      {"negative width", P(7, 0, 0), P(0, 2, 10)},
      {"0.04 high", P(0, 0, 0), P(7, 0.04f, 10)},
      {"behind the camera", P(0, 0, -90), P(7, 2, -80)},
      {"not a number", P(0, 0, 0), P(nan, 2, 10)},
  };
  for (const auto& c : cases) {
    m_view.ClearQueue();
    const int32_t id = m_water->AddBody(c.min, c.max);
    Draw();
    EXPECT_TRUE(m_view.Queued().empty()) << c.what;
    EXPECT_EQ(m_water->Find(id)->strip->VertexBuffer(), nullptr) << c.what;
    m_water->RemoveBody(id);
  }
}

TEST_F(WaterTest, HugeBoxesAreCappedForSixteenBitIndices) {
  const int32_t id = m_water->AddBody(P(0, 0, 0), P(1e6f, 2, 1e6f));
  Draw();
  const WaterRecord* body = m_water->Find(id);
  ASSERT_EQ(body->buffersMade, 1);
  EXPECT_LE(body->strip->VertexCount(), 65536u);
  EXPECT_EQ(body->surface->VertexCount(), 65536u);
  const std::vector<WaterVertex> surface = Surface(id);
  EXPECT_EQ(surface.back().position[2], 1e6f);  // the last row reaches the back
  EXPECT_EQ(Indices(body->surface).back(), 65535u);
}

TEST_F(WaterTest, RemovingMovesTheLastBodyUpAndASeventeenthIsDrawn) {
  for (int i = 0; i < 17; ++i) EXPECT_EQ(m_water->AddBody(P(float(i), 0, 0), P(float(i) + 2, 1, 4)), i);
  EXPECT_GT(m_water->RecordCount(), 16u);
  Draw();
  EXPECT_EQ(m_view.Queued().size(), 34u);
  m_water->RemoveBody(0);
  EXPECT_EQ(m_water->Record(0).id, 16);
  EXPECT_EQ(m_water->BodyCount(), 16);
  EXPECT_EQ(m_water->Find(0), nullptr);
  m_water->RemoveBody(0);  // nothing
  m_water->ModifyBody(0, P(0, 0, 0), P(1, 1, 1), true);
  EXPECT_EQ(m_water->BodyCount(), 16);
  EXPECT_EQ(m_water->AddBody(P(0, 0, 0), P(1, 1, 1)), 17);
}

TEST(WaterManagerTest, TheManagerIsCurrentWhileItLives) {
  EXPECT_EQ(WaterManager::Current(), nullptr);
  {
    WaterManager water;
    EXPECT_EQ(WaterManager::Current(), &water);
    EXPECT_EQ(water.AddBody(P(0, 0, 0), P(1, 1, 1)), 0);
  }
  EXPECT_EQ(WaterManager::Current(), nullptr);
}

TEST_F(WaterTest, TheStripDrawsInItsColourFromItsOwnBuffers) {
  // The strip spans the middle half of the screen; cursed water is blue.
  const int32_t id = m_water->AddBody(P(-0.5f, -0.5f, 0.5f), P(0.5f, 0.5f, 1));
  m_water->SetCursedWater(true);
  Draw();
  const std::vector<uint8_t> rgba = m_view.DrawAlone(m_water->Find(id)->strip, 1);
  ASSERT_EQ(rgba.size(), 32u * 32 * 4);
  const auto at = [&](int x, int y, int c) { return int(rgba[4 * (size_t(y) * 32 + size_t(x)) + size_t(c)]); };
  EXPECT_NEAR(at(16, 16, 0), 52, 2);
  EXPECT_NEAR(at(16, 16, 1), 52, 2);
  EXPECT_NEAR(at(16, 16, 2), 239, 2);
  EXPECT_EQ(at(2, 2, 0) + at(2, 2, 1) + at(2, 2, 2), 0);
  EXPECT_EQ(at(16, 29, 2), 0);
}
