// Volume bodies on the software device: the faces' vertices and indices read
// back from their buffers after a main-view draw, the colour bands, the
// texture tiling, record upkeep by id, and the bodies that are never drawn.
#include "Code/world/VolumeBodyManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/Code/Game/layer_fixture.cpp"
#include "tests/Code/world/LevelView.h"

namespace {

Vec4 P(float x, float y, float z) { return {x, y, z, 0.0f}; }

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

class VolumeBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_view.Ready()); }

  // A manager on the view's stage; the test's bodies are drawn through Draw.
  VolumeBodyManager& Manager() {
    if (!m_manager) m_manager = std::make_unique<VolumeBodyManager>(m_view.g.device, m_view.stage);
    return *m_manager;
  }
  void Draw() { Manager().Render(m_view.view); }
  std::vector<VolumeBodyVertex> Front(int32_t id) {
    VolumeBody* b = Manager().Find(id);
    return ReadVertices<VolumeBodyVertex>(b->front->VertexBuffer(), b->frontVertexCount);
  }
  std::vector<VolumeBodyVertex> Top(int32_t id) {
    VolumeBody* b = Manager().Find(id);
    return ReadVertices<VolumeBodyVertex>(b->top->VertexBuffer(), b->topVertexCount);
  }

  LevelView m_view;
  std::unique_ptr<VolumeBodyManager> m_manager;
};

}  // namespace

TEST_F(VolumeBodyTest, TopFaceTilesAlongTheDepthAndTheLastTileTakesTheRest) {
  const int32_t id = Manager().Add(P(-2, 0, 0), P(2, 3, 10), "Front", "", "Top");
  Manager().Find(id)->SetTopVertexDiffuse(f3dColour{kRed}, f3dColour{kBlue});
  Draw();
  const VolumeBody* b = Manager().Find(id);
  ASSERT_EQ(b->buffersMade, 1);
  EXPECT_EQ(b->topVertexCount, 12u);
  EXPECT_EQ(b->topIndexCount, 18u);
  const std::vector<VolumeBodyVertex> top = Top(id);
  ASSERT_EQ(top.size(), 12u);
  // Tile rows at z 0, 4, 8 and the ends 4, 8, 10; u = -/+ (2 / 4) / 16.
  const float z0[3] = {0, 4, 8}, z1[3] = {4, 8, 10}, v1[3] = {0.0625f, 0.0625f, 0.03125f};
  for (int t = 0; t < 3; ++t) {
    const VolumeBodyVertex* q = &top[size_t(4 * t)];
    EXPECT_EQ(q[0].position[2], z0[t]);
    EXPECT_EQ(q[3].position[2], z1[t]);
    EXPECT_EQ(q[0].position[0], -2.0f);
    EXPECT_EQ(q[1].position[0], 2.0f);
    EXPECT_EQ(q[2].position[1], 3.0f);
    EXPECT_EQ(q[0].uv[0], -0.03125f);
    EXPECT_EQ(q[1].uv[0], 0.03125f);
    EXPECT_EQ(q[0].uv[1], 0.0f);
    EXPECT_FLOAT_EQ(q[3].uv[1], v1[t]) << t;
  }
  // Colour from red at the front to blue at tile 3: thirds of the way.
  EXPECT_EQ(top[0].colour, kRed);
  EXPECT_EQ(top[2].colour, 0xFFAA0055u);
  EXPECT_EQ(top[6].colour, 0xFF5500AAu);
  EXPECT_EQ(top[11].colour, kBlue);
  const std::vector<uint16_t> indices = ReadIndices(b->top->IndexBuffer(), 18);
  const std::vector<uint16_t> expected = {3, 1, 2, 2, 1, 0, 7, 5, 6, 6, 5, 4, 11, 9, 10, 10, 9, 8};
  EXPECT_EQ(indices, expected);
  // Normals point away from the box's centre (0, 1.5, 5).
  const float len = std::sqrt(4.0f + 2.25f + 25.0f);
  EXPECT_NEAR(top[0].normal[0], -2 / len, 1e-6f);
  EXPECT_NEAR(top[0].normal[1], 1.5f / len, 1e-6f);
  EXPECT_NEAR(top[0].normal[2], -5 / len, 1e-6f);
  // Queued front first, then top.
  const std::vector<fFragmentObject*> queued = m_view.Queued();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0], b->front);
  EXPECT_EQ(queued[1], b->top);
}

TEST_F(VolumeBodyTest, FrontBandsTakeTheirColoursAtTheirEdges) {
  // 0xFF669900: top + 0.6 (middle - top), red 255 -> 102, green 0 -> 153.
  const struct {
    float band;
    uint32_t colours[8];
    float ys[4];  // band 1 top, band 1 bottom, band 2 top, band 2 bottom
  } cases[] = {
      {1.0f, {kRed, kRed, kGreen, kGreen, kGreen, kGreen, kBlue, kBlue}, {3, 2, 2, 0}},
      {5.0f, {kRed, kRed, 0xFF669900u, 0xFF669900u, 0xFF669900u, 0xFF669900u, 0xFF669900u, 0xFF669900u}, {3, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const int32_t id = Manager().Add(P(-1, 0, 0), P(1, 3, 2), "Front", "", "Top");
    Manager().Find(id)->SetFrontVertexDiffuse(f3dColour{kRed}, f3dColour{kGreen}, f3dColour{kBlue}, c.band);
    Draw();
    const std::vector<VolumeBodyVertex> front = Front(id);
    ASSERT_EQ(front.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(front[size_t(i)].colour, c.colours[i]) << "band " << c.band << " vertex " << i;
    const float ys[8] = {c.ys[0], c.ys[0], c.ys[1], c.ys[1], c.ys[2], c.ys[2], c.ys[3], c.ys[3]};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(front[size_t(i)].position[1], ys[i]) << "band " << c.band << " vertex " << i;
      EXPECT_EQ(front[size_t(i)].position[2], 0.0f);
      EXPECT_EQ(front[size_t(i)].position[0], i % 2 == 0 ? 1.0f : -1.0f);
    }
    const VolumeBody* b = Manager().Find(id);
    EXPECT_EQ(ReadIndices(b->front->IndexBuffer(), 12), (std::vector<uint16_t>{2, 1, 0, 1, 2, 3, 6, 5, 4, 5, 6, 7}));
    Manager().Remove(id);
  }
}

TEST_F(VolumeBodyTest, TilingStyleLinesTheFrontTilesUpWithTheBottomOrTheTop) {
  // 5 high with tile 4: style 1 starts a quarter tile in; any other style at 0.
  const struct {
    int32_t style;
    float vTop, vBottom;
  } cases[] = {{1, 0.25f / 16, -1.0f / 16}, {0, 0.0f, -1.25f / 16}, {2, 0.0f, -1.25f / 16}};
  for (const auto& c : cases) {
    const int32_t id = Manager().Add(P(-4, 0, 0), P(4, 5, 1), "Front", "", "Top");
    Manager().SetTilingStyle(id, c.style);
    Draw();
    const std::vector<VolumeBodyVertex> front = Front(id);
    ASSERT_EQ(front.size(), 8u);
    EXPECT_FLOAT_EQ(front[0].uv[1], c.vTop) << c.style;
    EXPECT_FLOAT_EQ(front[7].uv[1], c.vBottom) << c.style;
    EXPECT_EQ(front[0].uv[0], 1.0f / 16);  // (8 / 2) / 4 / 16 at max x
    EXPECT_EQ(front[1].uv[0], -1.0f / 16);
    Manager().Remove(id);
  }
}

TEST_F(VolumeBodyTest, RemovingABodyMovesTheLastIntoItsRecordAndIdsStay) {
  const int32_t ids[3] = {Manager().Add(P(0, 0, 0), P(1, 1, 1), "A", "", "A"),
                          Manager().Add(P(1, 0, 0), P(2, 1, 1), "B", "", "B"),
                          Manager().Add(P(2, 0, 0), P(3, 1, 1), "C", "", "C")};
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[2], 2);
  VolumeBodyFragment* lastFront = Manager().Find(2)->front;
  Manager().Remove(0);
  EXPECT_EQ(Manager().BodyCount(), 2);
  EXPECT_EQ(Manager().Record(0).id, 2);
  EXPECT_EQ(Manager().Record(0).front, lastFront);
  EXPECT_EQ(Manager().Record(1).id, 1);
  EXPECT_EQ(Manager().Record(2).id, -1);
  EXPECT_EQ(Manager().Find(2)->boxMin.x, 2.0f);
  // The removed id names nothing: changes land in the scratch record.
  VolumeBody* scratch = Manager().Find(0);
  EXPECT_EQ(scratch->id, -1);
  scratch->SetBox(P(0, 0, 0), P(9, 9, 9));
  Manager().Remove(0);  // nothing
  EXPECT_EQ(Manager().BodyCount(), 2);
  // Ids are not reused.
  EXPECT_EQ(Manager().Add(P(0, 0, 0), P(1, 1, 1), "D", "", "D"), 3);
}

TEST_F(VolumeBodyTest, BodiesThatCannotBeSeenAreNotDrawn) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const struct {
    const char* what;
    Vec4 min, max;
  } cases[] = {
      {"0.04 high", P(0, 0, 0), P(1, 0.04f, 1)},
      {"upside down", P(0, 1, 0), P(1, 0, 1)},
      {"behind the camera", P(0, 0, -80), P(1, 1, -70)},
      {"an infinite corner", P(0, 0, 0), P(inf, 1, 1)},
      {"a corner that is not a number", P(0, nan, 0), P(1, 1, 1)},
  };
  for (const auto& c : cases) {
    m_view.ClearQueue();
    const int32_t id = Manager().Add(c.min, c.max, "Front", "", "Top");
    Draw();
    EXPECT_TRUE(m_view.Queued().empty()) << c.what;
    EXPECT_EQ(Manager().Find(id)->buffersMade, 0) << c.what;
    Manager().Remove(id);
  }
}

TEST_F(VolumeBodyTest, TileSizesTooSmallOrNotFiniteAreRefused) {
  const int32_t id = Manager().Add(P(0, 0, 0), P(1, 1, 8), "Front", "", "Top");
  for (float bad : {0.0f, -1.0f, 0.001f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    Manager().Find(id)->changed = 0;
    Manager().SetTextureTileSize(id, bad);
    EXPECT_EQ(Manager().Find(id)->tileSize, 4.0f) << bad;
    EXPECT_EQ(Manager().Find(id)->changed, 0) << bad;
  }
  Manager().SetTextureTileSize(id, 0.5f);
  EXPECT_EQ(Manager().Find(id)->tileSize, 0.5f);
  EXPECT_EQ(Manager().Find(id)->changed, 1);
  Draw();
  EXPECT_EQ(Manager().Find(id)->topVertexCount, 64u);
  EXPECT_EQ(Manager().Find(id)->changed, 0);
}

TEST_F(VolumeBodyTest, DepthsWithoutTilesAndDepthsWithTooManyStayInsideTheirBuffers) {
  // No depth: the front alone. Too deep for 16-bit indices: capped, the last tile to the back.
  const struct {
    float depth, tile;
    uint32_t tiles;
  } cases[] = {{0.0f, 4.0f, 0}, {100000.0f, 0.002f, VolumeBody::kMaxTopTiles}};
  for (const auto& c : cases) {
    m_view.ClearQueue();
    const int32_t id = Manager().Add(P(0, 0, 0), P(1, 1, c.depth), "Front", "", "Top");
    Manager().SetTextureTileSize(id, c.tile);
    Draw();
    const VolumeBody* b = Manager().Find(id);
    EXPECT_EQ(b->topVertexCount, 4 * c.tiles) << c.depth;
    EXPECT_EQ(b->buffersMade, 1) << c.depth;
    EXPECT_EQ(Front(id).size(), 8u);
    if (c.tiles) {
      const std::vector<VolumeBodyVertex> top = Top(id);
      ASSERT_EQ(top.size(), 4 * c.tiles);
      EXPECT_EQ(top.back().position[2], c.depth);
      const std::vector<uint16_t> indices = ReadIndices(b->top->IndexBuffer(), b->topIndexCount);
      EXPECT_EQ(indices.back(), uint16_t(4 * c.tiles - 4));
    } else {
      EXPECT_EQ(b->top->VertexBuffer(), nullptr);
    }
    Manager().Remove(id);
  }
}

TEST_F(VolumeBodyTest, ASeventeenthBodyGrowsTheArrayAndIsDrawn) {
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Manager().Add(P(float(i), 0, 0), P(float(i) + 1, 1, 1), "F", "", "T"), i);
  EXPECT_GT(Manager().RecordCount(), 16u);
  Draw();
  EXPECT_EQ(m_view.Queued().size(), 34u);
  EXPECT_EQ(Manager().Find(16)->buffersMade, 1);
  EXPECT_EQ(Front(16)[0].position[0], 17.0f);
}

TEST(VolumeBodyManagerTest, TheManagerIsCurrentWhileItLivesAndReleasesWhatIsLeft) {
  EXPECT_EQ(VolumeBodyManager::Current(), nullptr);
  {
    VolumeBodyManager manager;
    EXPECT_EQ(VolumeBodyManager::Current(), &manager);
    // Without a device the bodies keep their records but make no buffers.
    const int32_t id = manager.Add(P(0, 0, 0), P(1, 1, 1), "F", "", "T");
    ASSERT_NE(manager.Find(id)->front, nullptr);
    EXPECT_EQ(manager.Declaration(), nullptr);
  }
  EXPECT_EQ(VolumeBodyManager::Current(), nullptr);
}

TEST_F(VolumeBodyTest, TheFrontFaceDrawsItsBandsFromItsOwnBuffers) {
  // The box spans the middle half of the screen; the upper band red, the lower blue.
  const int32_t id = Manager().Add(P(-0.5f, -0.5f, 0), P(0.5f, 0.5f, 0.5f), "Front", "", "Top");
  Manager().Find(id)->SetFrontVertexDiffuse(f3dColour{kRed}, f3dColour{kRed}, f3dColour{kBlue}, 0.25f);
  Draw();
  const std::vector<uint8_t> rgba = m_view.DrawAlone(Manager().Find(id)->front, 0);
  ASSERT_EQ(rgba.size(), 32u * 32 * 4);
  const auto at = [&](int x, int y, int c) { return int(rgba[4 * (size_t(y) * 32 + size_t(x)) + size_t(c)]); };
  EXPECT_EQ(at(16, 9, 0), 255);  // inside the top band: red
  EXPECT_EQ(at(16, 9, 2), 0);
  EXPECT_GT(at(16, 22, 2), 200);  // near the bottom edge: mostly blue
  EXPECT_LT(at(16, 22, 0), 60);
  EXPECT_EQ(at(2, 2, 0) + at(2, 2, 1) + at(2, 2, 2), 0);  // outside: the black it was cleared to
  EXPECT_EQ(at(29, 16, 0) + at(29, 16, 2), 0);
}
