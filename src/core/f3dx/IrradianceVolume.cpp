// Irradiance sampling and the "IrradianceVolume" type. Cell coordinates are
// clamped into the grid: a point on an upper face, or a box reaching past the
// grid, would otherwise name a cell past the arrays.
#include "core/f3dx/IrradianceVolume.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

namespace {

struct V3 {
  float x, y, z;
};
V3 Sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float TetraVolume(const V3& a, const V3& b, const V3& c, const V3& d) {
  const V3 e1 = Sub(b, a), e2 = Sub(c, a), e3 = Sub(d, a);
  const float triple = e1.x * (e2.y * e3.z - e2.z * e3.y) - e1.y * (e2.x * e3.z - e2.z * e3.x) +
                       e1.z * (e2.x * e3.y - e2.y * e3.x);
  return std::fabs(triple) * 0.16666667f;
}

// Float `f` of probe `index`, copied: the probes lie wherever their block
// puts them, at any byte.
float ProbeFloat(const IrradianceVolume* v, uint32_t index, uint32_t f) {
  return v->probes.Load(uint64_t(index) * kIrradianceProbeFloats + f);
}
V3 Position(const IrradianceVolume* v, uint32_t index) {
  return {ProbeFloat(v, index, 0), ProbeFloat(v, index, 1), ProbeFloat(v, index, 2)};
}

}  // namespace

void IrradianceVolume::SampleLighting(const IrradianceVolume* v, const float point[3], Lighting* out) {
  std::memset(out, 0, sizeof *out);
  float p[3] = {point[0], point[1], point[2]};
  // Outside the box: onto its surface along the line to the centre.
  bool outside = false;
  for (int k = 0; k < 3; ++k) outside |= p[k] < v->boxMin[k] || p[k] > v->boxMax[k];
  if (outside) {
    float c[3], a[3], s = 0;
    for (int k = 0; k < 3; ++k) {
      c[k] = (v->boxMin[k] + v->boxMax[k]) * 0.5f;
      a[k] = p[k] - c[k];
      const float h = v->boxMax[k] - c[k];
      const float r = h != 0 ? std::fabs(a[k] / h) : (a[k] != 0 ? INFINITY : 0);
      if (r > s) s = r;
    }
    if (s > 0 && std::isfinite(s))
      for (int k = 0; k < 3; ++k) p[k] = c[k] + a[k] / s;
    else  // a box flat on an axis the point leaves: clamped per axis
      for (int k = 0; k < 3; ++k) p[k] = std::fmin(std::fmax(p[k], v->boxMin[k]), v->boxMax[k]);
  }
  const int32_t nx = v->cells[0], ny = v->cells[1], nz = v->cells[2];
  if (nx <= 0 || ny <= 0 || nz <= 0 || !v->probes.Get() || !v->cellCounts.Get() || !v->cellLists.Get()) return;
  int32_t cell[3];
  const int32_t n[3] = {nx, ny, nz};
  for (int k = 0; k < 3; ++k) {
    const float size = (v->gridMax[k] - v->gridMin[k]) / float(n[k]);
    const float f = size > 0 ? std::floor((p[k] - v->gridMin[k]) / size) : 0.0f;
    cell[k] = !(f >= 0) ? 0 : f >= float(n[k] - 1) ? n[k] - 1 : int32_t(f);
  }
  const uint64_t index = (uint64_t(cell[2]) * uint64_t(ny) + uint64_t(cell[1])) * uint64_t(nx) + uint64_t(cell[0]);
  // The cell arrays and lists are read as copies, like the probes.
  const uint32_t count = v->cellCounts.Load(index);
  const fPtr32<uint16_t> list = v->cellLists.Load(index);
  if (!list.Get()) return;
  const V3 x{p[0], p[1], p[2]};
  for (uint32_t t = 0; t + 4 <= count; t += 4) {
    const uint32_t probe[4] = {list.Load(t), list.Load(t + 1), list.Load(t + 2), list.Load(t + 3)};
    const V3 q[4] = {Position(v, probe[0]), Position(v, probe[1]), Position(v, probe[2]), Position(v, probe[3])};
    bool inBox = true;
    for (int k = 0; k < 3 && inBox; ++k) {
      float lo = (&q[0].x)[k], hi = lo;
      for (int j = 1; j < 4; ++j) {
        lo = std::fmin(lo, (&q[j].x)[k]);
        hi = std::fmax(hi, (&q[j].x)[k]);
      }
      inBox = p[k] >= lo && p[k] <= hi;
    }
    if (!inBox) continue;
    const float volume = TetraVolume(q[0], q[1], q[2], q[3]);
    const float w[4] = {TetraVolume(x, q[1], q[2], q[3]), TetraVolume(x, q[0], q[2], q[3]),
                        TetraVolume(x, q[0], q[1], q[3]), TetraVolume(x, q[0], q[1], q[2])};
    const float sum = w[0] + w[1] + w[2] + w[3];
    if (sum > 1.01f * volume || !(sum > 0)) continue;
    for (uint32_t i = 0; i < kIrradianceCoefficients; ++i) {
      float c = 0;
      for (int j = 0; j < 4; ++j) c += w[j] / sum * ProbeFloat(v, probe[j], 3 + i);
      out->v[i][0] = c;
    }
    break;
  }
  // The convolution with the cosine lobe, band by band.
  const float band0 = std::bit_cast<float>(0x3FC91533u), band1 = std::bit_cast<float>(0x3F8613DAu),
              band2 = std::bit_cast<float>(0x3EC95F96u);
  for (uint32_t channel = 0; channel < 3; ++channel) {
    float(*c)[4] = out->v + 9 * channel;
    c[0][0] *= band0;
    for (int i = 1; i <= 3; ++i) c[i][0] *= band1;
    for (int i = 4; i <= 8; ++i) c[i][0] *= band2;
  }
}

namespace {

// Every cell has a 4-byte count in one block, and a block's size is a 32-bit
// byte count: no grid of more cells fits. Counting stops there, before three
// large counts wrap 64 bits.
constexpr uint64_t kCellsPastEveryBlock = uint64_t(1) << 30;

void ReportVolume(const char* name, const char* what) {
  fERROR("f3dx", "IrradianceVolume %s: %s", name ? name : "", what);
}

// The record and every array it names are read through the checked reader:
// the cell arrays hold all cells, each cell's list lies inside one block and
// names only probes its block holds, so the sampler never reads past them.
// `claims`, when given, is told each array as it passes, and the probes up
// to the last one a cell lists: what the sampler may read.
const char* CheckRecord(const fResRecordReader& reader, fResClaims* claims = nullptr) {
  const IrradianceVolume* v = reader.Record<IrradianceVolume>();
  if (!v) return "the record runs past its block";
  if (v->cells[0] < 0 || v->cells[1] < 0 || v->cells[2] < 0) return "a negative cell count";
  if (v->cells[0] == 0 || v->cells[1] == 0 || v->cells[2] == 0) return nullptr;
  // Bounded at every step: three large counts wrap 64 bits (127 x 2^23 each gives 0).
  uint64_t cells = 1;
  for (int k = 0; k < 3; ++k)
    if ((cells *= uint64_t(v->cells[k])) >= kCellsPastEveryBlock) return "cell arrays missing or past their block";
  fResSpan counts, lists, probes;
  if (!reader.Range(offsetof(IrradianceVolume, cellCounts), cells, 4, &counts) ||
      !reader.Range(offsetof(IrradianceVolume, cellLists), cells, 4, &lists))
    return "cell arrays missing or past their block";
  if (claims) claims->Table(counts), claims->Table(lists);
  uint64_t probeCount = 0, listed = 0;
  if (v->probes.Word()) {
    if (!reader.Rest(offsetof(IrradianceVolume, probes), 0, &probes)) return "the probes lie in no loaded block";
    probeCount = probes.size / (4 * kIrradianceProbeFloats);
  }
  for (uint64_t i = 0; i < cells; ++i) {
    uint32_t count;
    std::memcpy(&count, counts.Element(i, 4), 4);
    if (count == 0) continue;
    fResSpan list;
    if (!reader.At(lists.Element(i, 4)).Range(0, count, 2, &list)) return "a cell's probe list runs past its block";
    if (claims) claims->Table(list);
    for (uint32_t j = 0; j < count; ++j) {
      uint16_t probe;
      std::memcpy(&probe, list.Element(j, 2), 2);
      if (probe >= probeCount) return "a cell lists a probe past the probes";
      listed = std::max<uint64_t>(listed, uint64_t(probe) + 1);
    }
  }
  if (claims && listed) claims->Table({probes.data, listed * 4 * kIrradianceProbeFloats});
  return nullptr;
}

class IrradianceLoader final : public fResDataLoader {
 public:
  IrradianceLoader(IrradianceVolume* record, const char* name) : m_record(record) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }
  ~IrradianceLoader() override { Free(); }
  // Block 0 is the volume's: its record is checked when it comes. Other
  // blocks are ignored (LoadsWithout).
  bool PrepareRequest(uint32_t size, uint32_t block) override {
    if (block != 0) return false;
    if (const char* bad = CheckRecord(Reader(m_record))) {
      ReportVolume(m_name, bad);
      return false;
    }
    Free();
    m_buffer = MemAllocAligned(16, size ? size : 16);
    if (!m_buffer) ReportVolume(m_name, "no memory for its block");
    return m_buffer != nullptr;
  }
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t block) override {
    if (block != 0 || !m_buffer) return false;
    if (!stream.Read(m_buffer, size)) {
      ReportVolume(m_name, "its block cannot be read");
      Free();
      return false;
    }
    return true;
  }
  bool LoadsWithout(uint32_t block) override { return block != 0; }
  // Without block 0 the record was never checked.
  const char* Missing() override {
    return m_load && m_load->Built(0) ? nullptr : "it has no block 0 to check its record with";
  }
  void ReleaseBlock(uint32_t block) override {
    if (block == 0) Free();
  }
  void Build(uint32_t block) override {
    if (block == 0) Free();
  }
  void BuildWithMembers(uint32_t block, fResMember*, uint32_t) override { Build(block); }

 private:
  void Free() {
    if (m_buffer) MemFree(m_buffer);
    m_buffer = nullptr;
  }
  IrradianceVolume* m_record;
  void* m_buffer = nullptr;
  char m_name[64];
};

class IrradianceVolumeType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader& record, fResClaims& out) const override {
    out.Record(sizeof(IrradianceVolume));
    CheckRecord(record, &out);
  }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    if (!data) return nullptr;
    return new IrradianceLoader(static_cast<IrradianceVolume*>(data), name);
  }
};

fResType* MakeType(const fResTypeDescriptor& d) { return new IrradianceVolumeType(d.tag, d.name, d.version, d.extension); }

}  // namespace

// The registration holds the resource system (Start's counted hold): the
// first hold of any user starts it, the last release shuts it down.
namespace {
uint32_t g_irradianceUsers = 0;
}  // namespace

bool RegisterIrradianceVolumeType() {
  if (!fResKitTypeStart(kResTypeIrradianceVolume, &MakeType)) return false;
  ++g_irradianceUsers;
  return true;
}
void UnregisterIrradianceVolumeType() {
  if (g_irradianceUsers == 0) return;
  fResKitTypeStop(kResTypeIrradianceVolume);
  --g_irradianceUsers;
}
fResType* IrradianceVolumeType() { return fResKitTypeGet(kResTypeIrradianceVolume); }
