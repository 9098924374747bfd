// Irradiance sampling: points moved onto the box along the line to its
// centre, barycentric interpolation inside the first containing tetrahedron,
// the band factors, points in no tetrahedron, and cell coordinates clamped to
// the grid.
#include "core/f3dx/IrradianceVolume.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "core/runtime/fMemory.h"

namespace {

const float kBand[3] = {std::bit_cast<float>(0x3FC91533u), std::bit_cast<float>(0x3F8613DAu),
                        std::bit_cast<float>(0x3EC95F96u)};
float Band(uint32_t i) {
  if (i == 27) return 1.0f;
  const uint32_t k = i % 9;
  return k == 0 ? kBand[0] : k <= 3 ? kBand[1] : kBand[2];
}

// A volume over the unit box, built in kit memory: probes, and per cell a
// list of tetrahedra (four probe indices each). Each array starts `skew`
// bytes past a 16-byte boundary; its values are written as copies.
class Volume {
 public:
  explicit Volume(size_t skew = 0) : m_memory(static_cast<uint8_t*>(MemAlloc(kBytes))), m_skew(skew) {
    std::memset(m_memory, 0, kBytes);
    record = reinterpret_cast<IrradianceVolume*>(m_memory);
    m_used = sizeof(IrradianceVolume);
    for (int k = 0; k < 3; ++k) {
      record->boxMin[k] = record->gridMin[k] = 0;
      record->boxMax[k] = record->gridMax[k] = 1;
    }
  }
  ~Volume() { MemFree(m_memory); }
  // Probes: positions with coefficients from `coefficient(probe, position, i)`.
  template <typename F>
  void Probes(const std::vector<std::array<float, 3>>& positions, F coefficient) {
    uint8_t* p = Take(positions.size() * kIrradianceProbeFloats * 4);
    record->probes = reinterpret_cast<float*>(p);
    for (size_t j = 0; j < positions.size(); ++j) {
      for (uint32_t k = 0; k < 3; ++k) Put(p, j * kIrradianceProbeFloats + k, positions[j][k]);
      for (uint32_t i = 0; i < kIrradianceCoefficients; ++i)
        Put(p, j * kIrradianceProbeFloats + 3 + i, coefficient(j, positions[j], i));
    }
  }
  // The grid's cells, each with its index list.
  void Cells(int nx, int ny, int nz, const std::vector<std::vector<uint16_t>>& lists) {
    record->cells[0] = nx, record->cells[1] = ny, record->cells[2] = nz;
    uint8_t* counts = Take(lists.size() * 4);
    uint8_t* heads = Take(lists.size() * 4);
    for (size_t c = 0; c < lists.size(); ++c) {
      Put(counts, c, uint32_t(lists[c].size()));
      uint8_t* l = Take((lists[c].size() + 1) * 2);
      for (size_t i = 0; i < lists[c].size(); ++i) Put(l, i, lists[c][i]);
      Put(heads, c, fAddressWord(l));
    }
    record->cellCounts = reinterpret_cast<uint32_t*>(counts);
    record->cellLists = reinterpret_cast<fPtr32<uint16_t>*>(heads);
  }
  IrradianceVolume::Lighting Sample(float x, float y, float z) const {
    IrradianceVolume::Lighting out;
    const float p[3] = {x, y, z};
    IrradianceVolume::SampleLighting(record, p, &out);
    return out;
  }
  IrradianceVolume* record;

 private:
  static constexpr size_t kBytes = 1 << 16;
  uint8_t* Take(size_t bytes) {
    m_used = ((m_used + 15) & ~size_t(15)) + m_skew;
    uint8_t* at = m_memory + m_used;
    m_used += bytes;
    return at;
  }
  template <typename T>
  static void Put(uint8_t* array, size_t index, T value) {
    std::memcpy(array + index * sizeof(T), &value, sizeof(T));
  }
  uint8_t* m_memory;
  size_t m_skew;
  size_t m_used = 0;
};

// The cube's corners, and its split into six tetrahedra along the diagonal
// from corner 0 to corner 7 (corner index bits: x 1, y 2, z 4).
std::vector<std::array<float, 3>> Corners() {
  std::vector<std::array<float, 3>> c;
  for (int i = 0; i < 8; ++i) c.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  return c;
}
std::vector<uint16_t> SixTetrahedra() {
  return {0, 1, 3, 7, 0, 1, 5, 7, 0, 2, 3, 7, 0, 2, 6, 7, 0, 4, 5, 7, 0, 4, 6, 7};
}
// Coefficients linear in the position: interpolation gives them back exactly.
float Linear(size_t, const std::array<float, 3>& p, uint32_t i) {
  switch (i) {
    case 0: return p[0];
    case 1: return p[1];
    case 2: return p[2];
    case 4: return 2 * p[0];
    case 27: return 1;
    default: return 0;
  }
}
// The position the sampler used, from the linear coefficients.
std::array<float, 3> Where(const IrradianceVolume::Lighting& l) {
  return {l.v[0][0] / kBand[0], l.v[1][0] / kBand[1], l.v[2][0] / kBand[1]};
}

TEST(IrradianceVolume, OutsidePointsMoveAlongTheLineToTheCentre) {
  Volume v;
  v.Probes(Corners(), Linear);
  v.Cells(1, 1, 1, {SixTetrahedra()});
  struct Case {
    float in[3], at[3];
  } cases[] = {
      {{2, 0.5f, 0.5f}, {1, 0.5f, 0.5f}},
      {{2, 2, 0.5f}, {1, 1, 0.5f}},
      {{0.5f, -1, 0.5f}, {0.5f, 0, 0.5f}},
      {{2, 1.25f, 0.5f}, {1, 0.75f, 0.5f}},  // not clamped per axis: 1.25 would clamp to 1
      {{0.25f, 0.5f, 0.75f}, {0.25f, 0.5f, 0.75f}},
  };
  for (const Case& c : cases) {
    const IrradianceVolume::Lighting l = v.Sample(c.in[0], c.in[1], c.in[2]);
    const auto at = Where(l);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], c.at[k], 1e-5f) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_NEAR(l.v[4][0], 2 * c.at[0] * kBand[2], 1e-5f);
    EXPECT_FLOAT_EQ(l.v[27][0], 1.0f);  // carried along unscaled
    for (uint32_t i = 0; i < kIrradianceCoefficients; ++i)
      for (int k = 1; k < 4; ++k) EXPECT_EQ(l.v[i][k], 0.0f);
  }
}

TEST(IrradianceVolume, AProbePositionGivesItsCoefficientsTimesTheBandFactors) {
  Volume v;
  v.Probes(Corners(), [](size_t j, const std::array<float, 3>&, uint32_t i) { return float(j * 100 + i + 1); });
  v.Cells(1, 1, 1, {SixTetrahedra()});
  const IrradianceVolume::Lighting l = v.Sample(1, 0, 1);  // corner 5
  for (uint32_t i = 0; i < kIrradianceCoefficients; ++i)
    EXPECT_NEAR(l.v[i][0], float(500 + i + 1) * Band(i), 1e-3f) << "coefficient " << i;
}

// The format gives the arrays no alignment: probes, cell counts, cell lists
// and index lists all at 2 mod 4 sample as they do aligned.
TEST(IrradianceVolume, ArraysAtAnyByteSampleAsAligned) {
  const auto numbered = [](size_t j, const std::array<float, 3>&, uint32_t i) { return float(j * 100 + i + 1); };
  Volume aligned, skewed(2);
  aligned.Probes(Corners(), numbered);
  skewed.Probes(Corners(), numbered);
  aligned.Cells(2, 1, 1, {SixTetrahedra(), SixTetrahedra()});
  skewed.Cells(2, 1, 1, {SixTetrahedra(), SixTetrahedra()});
  ASSERT_EQ(skewed.record->probes.Word() % 4, 2u);
  ASSERT_EQ(skewed.record->cellLists.Word() % 4, 2u);
  for (const std::array<float, 3>& at : {std::array<float, 3>{1, 0, 1}, {0.75f, 0.25f, 0.5f}, {0.2f, 0.7f, 0.1f}}) {
    const IrradianceVolume::Lighting want = aligned.Sample(at[0], at[1], at[2]);
    const IrradianceVolume::Lighting got = skewed.Sample(at[0], at[1], at[2]);
    EXPECT_NE(got.v[27][0], 0.0f);
    for (uint32_t i = 0; i < kIrradianceCoefficients; ++i) EXPECT_EQ(got.v[i][0], want.v[i][0]) << i;
  }
}

// Two tetrahedra sharing the face (0, 1, 2): the second one's copies of the
// face's probes carry other coefficients, so the answer tells which was used.
TEST(IrradianceVolume, APointOnASharedFaceTakesTheFirstTetrahedronListed) {
  Volume v;
  v.Probes({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
           [](size_t j, const std::array<float, 3>&, uint32_t) { return j < 4 ? 1.0f : 2.0f; });
  v.record->boxMin[2] = v.record->gridMin[2] = -1;
  v.Cells(1, 1, 1, {{0, 1, 2, 3, 4, 5, 6, 7}});
  EXPECT_NEAR(v.Sample(0.25f, 0.25f, 0).v[27][0], 1.0f, 1e-6f);
  v.Cells(1, 1, 1, {{4, 5, 6, 7, 0, 1, 2, 3}});
  EXPECT_NEAR(v.Sample(0.25f, 0.25f, 0).v[27][0], 2.0f, 1e-6f);
}

TEST(IrradianceVolume, APointInNoTetrahedronGetsZeros) {
  Volume v;
  v.Probes(Corners(), [](size_t, const std::array<float, 3>&, uint32_t) { return 1.0f; });
  // Only the tetrahedron (0, 1, 3, 7): its box is the whole cube, so the
  // point passes the box test and fails the volume test.
  v.Cells(1, 1, 1, {{0, 1, 3, 7}});
  const IrradianceVolume::Lighting miss = v.Sample(0.1f, 0.9f, 0.5f);
  EXPECT_NEAR(v.Sample(0.9f, 0.5f, 0.2f).v[27][0], 1.0f, 1e-5f);  // inside it
  for (uint32_t i = 0; i < kIrradianceCoefficients; ++i) EXPECT_EQ(miss.v[i][0], 0.0f) << i;
}

// Cell coordinates stay inside the grid: the upper face reads the last cell,
// a point below a grid that starts inside the box reads the first. Only the
// last cell lists tetrahedra.
TEST(IrradianceVolume, CellCoordinatesAreClampedToTheGrid) {
  struct Case {
    float gridMinX;
    float x;
    bool lit;
  } cases[] = {
      {0, 1.0f, true},     // floor(1 / 0.5) = 2, past the two cells
      {0, 0.75f, true},
      {0, 0.25f, false},
      {0.5f, 0.25f, false},  // below the grid: cell -1 becomes 0
      {0.5f, 1.0f, true},
  };
  for (const Case& c : cases) {
    Volume v;
    v.Probes(Corners(), [](size_t, const std::array<float, 3>&, uint32_t) { return 1.0f; });
    v.record->gridMin[0] = c.gridMinX;
    v.Cells(2, 1, 1, {{}, SixTetrahedra()});
    EXPECT_EQ(v.Sample(c.x, 0.5f, 0.5f).v[27][0] != 0, c.lit) << c.gridMinX << " " << c.x;
  }
}

}  // namespace
