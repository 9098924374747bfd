// Hitcheck2D blocks from the overlay writer laid out in kit memory: the
// vetting of damaged blocks, arrays packed at any byte, dequantisation, and
// the static geometry the world builds from them (replacement, categories
// and friction, separate chains, both sides solid, short polygons) and the
// type's registration.
#include "Code/world/Hitcheck2D.h"

#include <box2d/box2d.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Code/world/PhysicsWorld.h"
#include "core/fres/fResType.h"
#include "physics_fixture.h"
#include "tests/support/HandLaid.h"
#include "tools/overlaywriter/Hitcheck2DBlock.h"

namespace {

using namespace overlaywriter;

// A placed copy of a block in kit memory (global new is the kit arena).
class PlacedHitcheck {
 public:
  explicit PlacedHitcheck(const Hitcheck2DDesc& desc) : PlacedHitcheck(BuildHitcheck2DBlock(desc)) {}
  explicit PlacedHitcheck(const Hitcheck2DBlock& block) : m_size(block.data.size()) {
    m_memory.reset(new uint8_t[m_size + 4]);
    const std::vector<uint8_t> placed = PlaceHitcheck2DBlock(block, fAddressWord(m_memory.get()));
    std::memcpy(m_memory.get(), placed.data(), m_size);
  }
  const Hitcheck2DData* Data() const { return reinterpret_cast<const Hitcheck2DData*>(m_memory.get()); }
  uint8_t* Bytes() { return m_memory.get(); }
  uint32_t Base() const { return fAddressWord(m_memory.get()); }
  size_t Size() const { return m_size; }
  template <class T>
  void Put(uint32_t at, T value) {
    std::memcpy(m_memory.get() + at, &value, sizeof value);
  }
  uint32_t Word(uint32_t at) const {
    uint32_t w;
    std::memcpy(&w, m_memory.get() + at, 4);
    return w;
  }

 private:
  std::unique_ptr<uint8_t[]> m_memory;
  size_t m_size;
};

// Bounds -32768..32767: a quantised coordinate q lands exactly on q - 32768.
constexpr float kMin = -32768.0f, kMax = 32767.0f;
uint16_t Q(float w) { return uint16_t(w - kMin); }

// Polygons over their own vertices (indices 0..n-1 of each in turn).
Hitcheck2DDesc Polygons(const std::vector<std::vector<std::pair<float, float>>>& polygons,
                        const std::vector<uint32_t>& tags = {}) {
  Hitcheck2DDesc d;
  d.name = "test";
  d.minX = d.minY = kMin;
  d.maxX = d.maxY = kMax;
  for (size_t k = 0; k < polygons.size(); ++k) {
    Hitcheck2DPolygonDesc p;
    p.tag = k < tags.size() ? tags[k] : 1;
    for (const auto& [x, y] : polygons[k]) {
      p.indices.push_back(int16_t(d.vertices.size()));
      d.vertices.push_back({Q(x), Q(y)});
    }
    d.polygons.push_back(p);
  }
  return d;
}

std::vector<b2Fixture*> GroundFixtures(const PhysicsWorld& world) {
  std::vector<b2Fixture*> out;
  for (b2Fixture* f = world.GetGroundBody()->GetFixtureList(); f; f = f->GetNext()) out.push_back(f);
  return out;
}

const PhysicsShapeData* Side(b2Fixture* f) {
  return reinterpret_cast<const PhysicsShapeData*>(f->GetUserData().pointer);
}

uint32_t Same(uint32_t tag) { return tag; }

// The boxes the reports of damaged resources show in a window, answered
// with Ignore.
class ShownReports {
 public:
  ShownReports() : m_saved(ReportGetDisplay()) {
    s_texts = &texts;
    ReportSetDisplay({[] { return false; }, [](const char*, const char* text, uint32_t) -> int32_t {
                        s_texts->push_back(text);
                        return 5;  // Ignore
                      }});
  }
  ~ShownReports() {
    ReportSetDisplay(m_saved);
    s_texts = nullptr;
  }
  std::vector<std::string> texts;

 private:
  static inline std::vector<std::string>* s_texts = nullptr;
  ReportDisplay m_saved;
};

using Hitcheck2DTest = PhysicsTest;

// Each damage is refused with one report, shown as any damaged resource's
// is; a box that holds no area (its vertices would fold onto a line or a
// point) is damage too.
TEST_F(Hitcheck2DTest, TheCheckRefusesEveryDamagedPart) {
  const Hitcheck2DDesc two = Polygons({{{0, 0}, {4, 0}, {4, 4}}, {{10, 0}, {14, 0}, {14, 4}, {10, 4}}});
  struct Case {
    const char* what;
    std::function<void(PlacedHitcheck&)> damage;
    size_t shorten;
    const char* report = nullptr;  // what the report says, where it matters
  } cases[] = {
      {"intact", [](PlacedHitcheck&) {}, 0},
      {"short header", [](PlacedHitcheck&) {}, 0},  // the extent is cut below
      {"NaN bound", [](PlacedHitcheck& b) { b.Put(0, std::numeric_limits<float>::quiet_NaN()); }, 0},
      {"infinite extent", [](PlacedHitcheck& b) { b.Put(0, -3e38f); b.Put(8, 3e38f); }, 0},
      {"bound beyond the range", [](PlacedHitcheck& b) { b.Put(12, 2e6f); }, 0},
      {"bounds all zero", [](PlacedHitcheck& b) { for (uint32_t at = 0; at < 16; at += 4) b.Put(at, 0.0f); }, 0,
       "its bounds hold no area"},
      {"a box of no height", [](PlacedHitcheck& b) { b.Put(12, kMin); }, 0, "its bounds hold no area"},
      {"a box of no width", [](PlacedHitcheck& b) { b.Put(0, kMax); }, 0, "its bounds hold no area"},
      {"a box turned inside out", [](PlacedHitcheck& b) { b.Put(0, kMax); b.Put(8, kMin); }, 0,
       "its bounds hold no area"},
      {"too many polygons", [](PlacedHitcheck& b) { b.Put(20, 100000u); }, 0},
      {"tags outside", [](PlacedHitcheck& b) { b.Put(28, b.Base() + uint32_t(b.Size())); }, 0},
      {"counts null", [](PlacedHitcheck& b) { b.Put(32, 0u); }, 0},
      {"huge vertex count", [](PlacedHitcheck& b) { b.Put(b.Word(32) - b.Base(), 0x7FFFFFFFu); }, 0},
      {"indices cut off", [](PlacedHitcheck&) {}, 4},
      {"negative index", [](PlacedHitcheck& b) { b.Put(b.Word(36) - b.Base() + 2, int16_t(-1)); }, 0},
      {"index past the block", [](PlacedHitcheck& b) { b.Put(b.Word(36) - b.Base(), int16_t(5000)); }, 0},
      {"vertices at the end", [](PlacedHitcheck& b) { b.Put(24, b.Base() + uint32_t(b.Size()) - 4); }, 0},
  };
  ShownReports shown;
  for (const Case& c : cases) {
    PlacedHitcheck block(two);
    c.damage(block);
    size_t extent = block.Size() - c.shorten;
    if (std::strcmp(c.what, "short header") == 0) extent = 39;
    const size_t before = shown.texts.size();
    const bool intact = std::strcmp(c.what, "intact") == 0;
    EXPECT_EQ(Hitcheck2DCheck(block.Bytes(), extent, "L01"), intact) << c.what;
    ASSERT_EQ(shown.texts.size(), before + (intact ? 0 : 1)) << c.what;
    if (!intact) {
      EXPECT_NE(shown.texts.back().find("Hitcheck2D \"L01\" is damaged"), std::string::npos) << shown.texts.back();
      if (c.report) {
        EXPECT_NE(shown.texts.back().find(c.report), std::string::npos) << shown.texts.back();
      }
    }
    EXPECT_EQ(Hitcheck2DCheck(block.Bytes(), extent, nullptr), intact) << c.what;
    EXPECT_EQ(shown.texts.size(), before + (intact ? 0 : 1)) << c.what << ": reported without a name";
  }
  EXPECT_EQ(Hitcheck2DCheck(nullptr, 100, nullptr), false);
  // A header without polygons needs no arrays.
  Hitcheck2DDesc empty;
  PlacedHitcheck header(empty);
  EXPECT_TRUE(Hitcheck2DCheck(header.Bytes(), header.Size(), nullptr));
}

TEST_F(Hitcheck2DTest, QuantisedCornersLandOnTheBounds) {
  Hitcheck2DDesc d;
  d.minX = d.minY = -10;
  d.maxX = d.maxY = 10;
  d.vertices = {{0, 0}, {32768, 0}, {65535, 65535}};
  d.polygons = {{1, {0, 1, 2}}};
  PlacedHitcheck block(d);
  ASSERT_TRUE(Hitcheck2DCheck(block.Bytes(), block.Size(), nullptr));
  world.LoadStaticGeometry(block.Data(), &Same);
  const std::vector<b2Fixture*> fixtures = GroundFixtures(world);
  ASSERT_EQ(fixtures.size(), 2u);  // the loop and its reverse
  const float expected[3][2] = {{-10, -10}, {32768.0f * 20.0f / 65535.0f - 10.0f, -10}, {10, 10}};
  bool forwardSeen = false;
  for (b2Fixture* f : fixtures) {
    ASSERT_EQ(f->GetType(), b2Shape::e_chain);
    const auto* chain = static_cast<const b2ChainShape*>(f->GetShape());
    ASSERT_EQ(chain->m_count, 4);  // closed: the first point again at the end
    if (chain->m_vertices[0].x != expected[0][0]) continue;  // the reversed loop starts at (10, 10)
    forwardSeen = true;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(chain->m_vertices[i].x, expected[i][0]) << i;
      EXPECT_EQ(chain->m_vertices[i].y, expected[i][1]) << i;
    }
  }
  EXPECT_TRUE(forwardSeen);
  EXPECT_EQ(world.GetLevelBounds()[0], -10.0f);
  EXPECT_EQ(world.GetLevelBounds()[3], 10.0f);
}

// A block laid down field by field from the loaded layout, not by the block
// builder: two triangles sharing an edge through the index list, the arrays
// in another order than the builder's. Address words are offsets into the
// block here and become addresses when it is placed.
TEST_F(Hitcheck2DTest, ABlockLaidOutByHandBecomesItsChains) {
  HandLaid b;
  Hitcheck2DBlock block;
  auto word = [&](uint32_t target) {
    block.words.push_back({uint32_t(b.At()), target});
    b.U32(0);
  };
  b.F32(-10).F32(-5).F32(10).F32(5);  // 0 bounds: min x, min y, max x, max y
  b.U32(0xEEEEEEEE);                  // 16 not read
  b.U32(2);                           // 20 polygons
  word(56);                           // 24 vertices
  word(48);                           // 28 tags
  word(40);                           // 32 vertex counts
  word(72);                           // 36 vertex indices
  b.U32(3).U32(3);                    // 40 vertex counts
  b.U32(6).U32(0);                    // 48 tags
  b.U16(0).U16(0).U16(65535).U16(0);  // 56 vertices (-10, -5), (10, -5),
  b.U16(65535).U16(65535).U16(0).U16(65535);  //   (10, 5), (-10, 5)
  b.U16(0).U16(1).U16(2);             // 72 polygon 0
  b.U16(2).U16(3).U16(0);             //   polygon 1: shares vertices 0 and 2
  block.data = b.Data();
  PlacedHitcheck placed(block);
  ASSERT_TRUE(Hitcheck2DCheck(placed.Bytes(), placed.Size(), nullptr));
  world.LoadStaticGeometry(placed.Data(), &Same);
  EXPECT_EQ(world.GetLevelBounds()[1], -5.0f);
  EXPECT_EQ(world.GetLevelBounds()[2], 10.0f);
  const float first[2][3][2] = {{{-10, -5}, {10, -5}, {10, 5}}, {{10, 5}, {-10, 5}, {-10, -5}}};
  int seen[2] = {0, 0};
  for (b2Fixture* f : GroundFixtures(world)) {
    const uint32_t category = Side(f)->filter.category;
    ASSERT_TRUE(category == 0x100006u || category == 0x100000u) << std::hex << category;
    const int k = category == 0x100006u ? 0 : 1;
    const auto* chain = static_cast<const b2ChainShape*>(f->GetShape());
    ASSERT_EQ(chain->m_count, 4);
    if (chain->m_vertices[0].x != first[k][0][0] || chain->m_vertices[0].y != first[k][0][1]) continue;  // reversed
    ++seen[k];
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(chain->m_vertices[i].x, first[k][i][0]) << k << " " << i;
      EXPECT_EQ(chain->m_vertices[i].y, first[k][i][1]) << k << " " << i;
    }
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[1], 1);
}

// Nothing pads the arrays: packed one after another behind the header, an
// odd number of indices leaves the tags, counts and vertices at 2 mod 4, and
// a stray byte after the header puts every array at an odd address. Both
// blocks are whole: a triangle tagged 6 and a square tagged 0.
TEST_F(Hitcheck2DTest, ArraysPackedWithoutPaddingAreRead) {
  const std::vector<std::pair<float, float>> shapes[2] = {{{0, 0}, {4, 0}, {4, 4}}, {{10, 0}, {14, 0}, {14, 4}, {10, 4}}};
  for (uint32_t gap : {0u, 1u}) {
    SCOPED_TRACE(gap);
    const uint32_t indices = 40 + gap, tags = indices + 14, counts = tags + 8, vertices = counts + 8;
    HandLaid b;
    Hitcheck2DBlock block;
    auto word = [&](uint32_t target) {
      block.words.push_back({uint32_t(b.At()), target});
      b.U32(0);
    };
    b.F32(kMin).F32(kMin).F32(kMax).F32(kMax);  // 0 bounds
    b.U32(0xEEEEEEEE);                          // 16 not read
    b.U32(2);                                   // 20 polygons
    word(vertices);                             // 24
    word(tags);                                 // 28
    word(counts);                               // 32
    word(indices);                              // 36
    b.Zeros(gap);
    for (int16_t i = 0; i < 7; ++i) b.U16(uint16_t(i));  // 40 + gap: each polygon its own vertices
    b.U32(6).U32(0);                                      // tags
    b.U32(3).U32(4);                                      // vertex counts
    for (const auto& shape : shapes)
      for (const auto& [x, y] : shape) b.U16(Q(x)).U16(Q(y));
    block.data = b.Data();
    ASSERT_EQ(uint32_t(block.data.size()), vertices + 28);
    PlacedHitcheck placed(block);
    ASSERT_EQ(placed.Base() % 4, 0u);
    ASSERT_TRUE(Hitcheck2DCheck(placed.Bytes(), placed.Size(), "packed")) << reports.last;
    world.LoadStaticGeometry(placed.Data(), &Same);
    int forward[2] = {0, 0};
    for (b2Fixture* f : GroundFixtures(world)) {
      const uint32_t category = Side(f)->filter.category;
      ASSERT_TRUE(category == 0x100006u || category == 0x100000u) << std::hex << category;
      const auto& shape = shapes[category == 0x100006u ? 0 : 1];
      const auto* chain = static_cast<const b2ChainShape*>(f->GetShape());
      ASSERT_EQ(size_t(chain->m_count), shape.size() + 1);
      if (chain->m_vertices[0].x != shape[0].first || chain->m_vertices[0].y != shape[0].second) continue;  // reversed
      ++forward[&shape - shapes];
      for (size_t i = 0; i < shape.size(); ++i) {
        EXPECT_EQ(chain->m_vertices[i].x, shape[i].first) << i;
        EXPECT_EQ(chain->m_vertices[i].y, shape[i].second) << i;
      }
    }
    EXPECT_EQ(forward[0], 1);
    EXPECT_EQ(forward[1], 1);
  }
  EXPECT_EQ(reports.count, 0);
}

TEST_F(Hitcheck2DTest, LoadingAgainReplacesTheGeometry) {
  PlacedHitcheck left(Polygons({{{-10, 0}, {-6, 0}, {-6, 4}}}));
  PlacedHitcheck right(Polygons({{{6, 0}, {10, 0}, {10, 4}, {6, 4}}}));
  world.LoadStaticGeometry(left.Data(), &Same);
  EXPECT_EQ(world.QueryShapes(-11, -1, -5, 5), 2);
  world.LoadStaticGeometry(right.Data(), &Same);
  EXPECT_EQ(world.QueryShapes(-11, -1, -5, 5), 0);
  EXPECT_EQ(world.QueryShapes(5, -1, 11, 5), 2);
  EXPECT_EQ(GroundFixtures(world).size(), 2u);
  world.LoadStaticGeometry(nullptr, &Same);
  EXPECT_TRUE(GroundFixtures(world).empty());
}

TEST_F(Hitcheck2DTest, TagsMapToCategoriesWithBitTwentyAndTheirFriction) {
  float factors[16];
  for (float& f : factors) f = 1.0f;
  factors[2] = 0.5f;
  world.SetCategoryFrictionFactors(factors);
  PlacedHitcheck block(Polygons({{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{10, 0}, {14, 0}, {14, 4}}}, {7, 9}));
  world.LoadStaticGeometry(block.Data(), [](uint32_t tag) -> uint32_t { return tag == 7 ? 0u : 4u; });
  int zero = 0, four = 0;
  for (b2Fixture* f : GroundFixtures(world)) {
    const PhysicsFilter& filter = Side(f)->filter;
    EXPECT_EQ(Side(f)->body, nullptr);
    EXPECT_EQ(filter.mask, 0xFFFFFFFFu);
    EXPECT_EQ(filter.exclude, 0u);
    if (filter.category == 0x100000u) {
      ++zero;
      EXPECT_FLOAT_EQ(f->GetFriction(), 0.2f);
    } else if (filter.category == 0x100004u) {
      ++four;
      EXPECT_FLOAT_EQ(f->GetFriction(), 0.1f);  // looked up before bit 20 is added
    }
  }
  EXPECT_EQ(zero, 2);
  EXPECT_EQ(four, 2);
  // The tag that maps to 0 still takes part in default queries and collisions.
  EXPECT_TRUE(world.OverlapCircle(2, 0.05f, 0.1f, 0x100000, 0, nullptr, nullptr));
  EXPECT_FALSE(world.OverlapCircle(2, 0.05f, 0.1f, 4, 0, nullptr, nullptr));
  PhysicsBody* box = DynamicBox(2, 8, 0.5f, 0.5f);
  Steps(90);
  float x, y;
  box->GetPosition(x, y);
  EXPECT_NEAR(y, 4.25f, 0.02f);
}

TEST_F(Hitcheck2DTest, SharedVerticesStillGiveSeparateChains) {
  // Two triangles over one shared edge, through the index list.
  Hitcheck2DDesc d = Polygons({});
  d.vertices = {{Q(0), Q(0)}, {Q(4), Q(0)}, {Q(4), Q(4)}, {Q(0), Q(4)}};
  d.polygons = {{1, {0, 1, 2}}, {2, {0, 2, 3}}};
  PlacedHitcheck block(d);
  world.LoadStaticGeometry(block.Data(), &Same);
  const std::vector<b2Fixture*> fixtures = GroundFixtures(world);
  ASSERT_EQ(fixtures.size(), 4u);
  for (b2Fixture* f : fixtures) EXPECT_EQ(static_cast<const b2ChainShape*>(f->GetShape())->m_count, 4);
  // Chains are outlines: each triangle is found at its own outer edge.
  EXPECT_TRUE(world.OverlapCircle(3.95f, 1, 0.1f, 1, 0, nullptr, nullptr));
  EXPECT_FALSE(world.OverlapCircle(3.95f, 1, 0.1f, 2, 0, nullptr, nullptr));
  EXPECT_TRUE(world.OverlapCircle(0.05f, 3, 0.1f, 2, 0, nullptr, nullptr));
}

TEST_F(Hitcheck2DTest, AFortyEdgeChainIsOneQueryEntryPerLoop) {
  std::vector<std::pair<float, float>> ring;
  for (int i = 0; i < 40; ++i)
    ring.push_back({std::round(20 * std::cos(i * 6.2831853f / 40)), std::round(20 * std::sin(i * 6.2831853f / 40))});
  PlacedHitcheck block(Polygons({ring}));
  world.LoadStaticGeometry(block.Data(), &Same);
  EXPECT_EQ(world.QueryShapes(-30, -30, 30, 30), 2);
  // Every edge still takes part: a circle on the far side touches the ring.
  EXPECT_TRUE(world.OverlapCircle(-20, 0, 0.5f, ~0u, 0, nullptr, nullptr));
  EXPECT_FALSE(world.OverlapCircle(0, 0, 0.5f, ~0u, 0, nullptr, nullptr));
}

TEST_F(Hitcheck2DTest, BoxesInsideAndOutsideComeToRestWhateverTheWinding) {
  const std::vector<std::pair<float, float>> ccw = {{-5, 0}, {5, 0}, {5, 10}, {-5, 10}};
  const std::vector<std::pair<float, float>> cw(ccw.rbegin(), ccw.rend());
  for (const auto& outline : {ccw, cw}) {
    PhysicsWorld w;
    PlacedHitcheck block(Polygons({outline}));
    w.LoadStaticGeometry(block.Data(), &Same);
    PhysicsBody* outside = w.CreateBody(false, nullptr);
    PhysicsBody* inside = w.CreateBody(false, nullptr);
    for (PhysicsBody* b : {outside, inside}) {
      b->MakeRectangle(1, 1);
      b->SetDensity(1);
    }
    outside->SetPositionAlsoSmoothed(0, 12);
    inside->SetPositionAlsoSmoothed(0, 5);
    for (int i = 0; i < 90; ++i) w.Advance(PhysicsWorld::kStep * 1.0001f);
    float x, y;
    outside->GetPosition(x, y);
    EXPECT_NEAR(y, 10.5f, 0.02f) << (&outline == &ccw);
    inside->GetPosition(x, y);
    EXPECT_NEAR(y, 0.5f, 0.02f);
    // A ray from inside meets the inner face, from outside the outer one.
    float fraction = 0;
    ASSERT_TRUE(w.RayCast(0, 5, 0, -10, 0x100000, &fraction, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_NEAR(fraction, 0.5f, 1e-5f);
    ASSERT_TRUE(w.RayCast(0, 20, 0, -12, 0x100000, &fraction, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_NEAR(fraction, 10.0f / 12.0f, 1e-5f);
  }
}

TEST_F(Hitcheck2DTest, ClosePointsAreDroppedAndShortPolygonsReported) {
  // Bounds -10..10: one quantisation step (0.0003) is well inside the slop.
  Hitcheck2DDesc d;
  d.minX = d.minY = -10;
  d.maxX = d.maxY = 10;
  auto q = [](float w) { return uint16_t(std::lround((w + 10) * 65535 / 20)); };
  const uint16_t nearX = uint16_t(q(-5) + 1), nearY = uint16_t(q(0) + 1);  // one step from (-5, 0)
  d.vertices = {{q(-5), q(0)}, {nearX, q(0)}, {q(5), q(0)}, {q(0), q(-5)}, {nearX, nearY}};
  d.polygons = {
      {1, {0, 1, 2}},     // two distinct points: one two-sided edge
      {1, {0, 1, 4}},     // one point: nothing
      {1, {}},            // none: nothing
      {2, {0, 2, 3, 4}},  // the last point closes onto the first: a triangle
  };
  PlacedHitcheck block(d);
  ASSERT_TRUE(Hitcheck2DCheck(block.Bytes(), block.Size(), nullptr));
  EXPECT_EQ(world.LoadStaticGeometry(block.Data(), &Same), 2u) << "the edge and the triangle became ground";
  EXPECT_EQ(reports.count, 1);
  int edges = 0, chains = 0;
  for (b2Fixture* f : GroundFixtures(world)) {
    if (f->GetType() == b2Shape::e_edge) {
      ++edges;
      EXPECT_FALSE(static_cast<const b2EdgeShape*>(f->GetShape())->m_oneSided);
    } else if (f->GetType() == b2Shape::e_chain) {
      ++chains;
      EXPECT_EQ(static_cast<const b2ChainShape*>(f->GetShape())->m_count, 4);
    }
  }
  EXPECT_EQ(edges, 1);
  EXPECT_EQ(chains, 2);
  // A box rests on the edge (the triangle hangs below it).
  PhysicsBody* box = DynamicBox(-3, 3, 0.5f, 0.5f);
  Steps(90);
  float x, y;
  box->GetPosition(x, y);
  EXPECT_NEAR(y, 0.25f, 0.03f);

  // Polygons none of which keeps two points: no ground at all.
  d.polygons = {d.polygons[1], d.polygons[2]};
  PlacedHitcheck collapsed(d);
  ASSERT_TRUE(Hitcheck2DCheck(collapsed.Bytes(), collapsed.Size(), nullptr));
  EXPECT_EQ(world.LoadStaticGeometry(collapsed.Data(), &Same), 0u);
  EXPECT_TRUE(GroundFixtures(world).empty());
}

TEST(Hitcheck2DType, RegistersOnceAndGoesWithItsLastUser) {
  ASSERT_EQ(Hitcheck2DType(), nullptr);
  RegisterHitcheck2DType();
  RegisterHitcheck2DType();
  fResType* type = Hitcheck2DType();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->Tag().CStr(), "QK2K");
  EXPECT_STREQ(type->Name().CStr(), "Hitcheck2D");
  EXPECT_EQ(type->Version(), 2u);
  UnregisterHitcheck2DType();
  EXPECT_EQ(Hitcheck2DType(), type);
  UnregisterHitcheck2DType();
  EXPECT_EQ(Hitcheck2DType(), nullptr);
}

}  // namespace
