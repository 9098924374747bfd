// Irradiance volume overlays for tests (see the header).
#include "tools/overlaywriter/VolumeOverlay.h"

#include <cstring>

namespace overlaywriter {
namespace {

template <typename T> void Put(std::vector<uint8_t> &b, size_t at, T v) {
  if (b.size() < at + sizeof v)
    b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

VolumeBlocks UnitCubeBlocks(int32_t cellsX, void (*damage)(VolumeBlocks &)) {
  std::vector<uint8_t> record(76, 0);
  for (int k = 0; k < 3; ++k) {
    Put<float>(record, 8 + 4 * k, 0), Put<float>(record, 20 + 4 * k, 1);
    Put<float>(record, 32 + 4 * k, 0), Put<float>(record, 44 + 4 * k, 1);
  }
  Put<int32_t>(record, 56, cellsX), Put<int32_t>(record, 60, 1),
      Put<int32_t>(record, 64, 1);
  std::vector<uint8_t> probes;
  for (int j = 0; j < 8; ++j) {
    const float p[3] = {float(j & 1), float((j >> 1) & 1), float((j >> 2) & 1)};
    for (int k = 0; k < 3; ++k)
      Put<float>(probes, size_t(j * 124 + 4 * k), p[k]);
    for (int i = 0; i < 28; ++i)
      Put<float>(probes, size_t(j * 124 + 12 + 4 * i), 1.0f);
  }
  std::vector<uint8_t> counts, heads(4, 0), list;
  Put<uint32_t>(counts, 0, 24);
  const uint16_t tetrahedra[24] = {0, 1, 3, 7, 0, 1, 5, 7, 0, 2, 3, 7,
                                   0, 2, 6, 7, 0, 4, 5, 7, 0, 4, 6, 7};
  for (int i = 0; i < 24; ++i)
    Put<uint16_t>(list, size_t(2 * i), tetrahedra[i]);
  VolumeBlocks b{record, probes, counts, heads, list};
  if (damage)
    damage(b);
  return b;
}

} // namespace

Overlay IrradianceVolumeOverlay(int32_t cellsX, void (*damage)(VolumeBlocks &)) {
  Overlay o;
  o.types = {{"VRAX:IrradianceVolume:irradianceVolume", 1}};
  o.symbols = {{"vol", 0, 0}};
  const VolumeBlocks b = UnitCubeBlocks(cellsX, damage);
  Part p;
  p.name = "main";
  p.isStatic = true;
  p.plainGroups = {Group{4,
                         {Block{b.record, 0}, Block{b.probes, 0}, Block{b.counts, 0},
                          Block{b.heads, 0}, Block{b.list, 0}}}};
  p.definitions = {{0, 0, 0}};
  p.relocations = {{0, 4, 1, 0}, {0, 68, 2, 0}, {0, 72, 3, 0}, {3, 0, 4, 0}};
  p.typeGroups = {TypeGroup{0, 0, {Entry{0, std::vector<uint8_t>(40, 7)}}}};
  o.parts = {p};
  return o;
}

AddressedBlock IrradianceVolumeBlock(int32_t cellsX, void (*damage)(VolumeBlocks &),
                                     uint32_t skew) {
  const VolumeBlocks b = UnitCubeBlocks(cellsX, damage);
  AddressedBlock out;
  uint32_t at[5];
  const std::vector<uint8_t> *parts[5] = {&b.record, &b.probes, &b.counts, &b.heads, &b.list};
  for (int i = 0; i < 5; ++i) {
    out.data.resize(((out.data.size() + 3) & ~size_t(3)) + (i ? skew % 4 : 0));
    at[i] = uint32_t(out.data.size());
    out.data.insert(out.data.end(), parts[i]->begin(), parts[i]->end());
  }
  // The record's probe, count and head words, and the one cell's list word.
  out.words = {{at[0] + 4, at[1]}, {at[0] + 68, at[2]}, {at[0] + 72, at[3]}, {at[3], at[4]}};
  return out;
}

} // namespace overlaywriter
