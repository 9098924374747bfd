// Irradiance volumes for tests: one static-part overlay holding the volume
// "vol" (its 76-byte record relocated onto its probe, cell-count, cell-head
// and tetrahedron blocks) with the type group entry its loader builds from;
// or the same blocks one after another in one addressed block (fuzz seeds).
#pragma once
#include <cstdint>
#include <vector>

#include "tools/overlaywriter/OverlayWriter.h"

namespace overlaywriter {

struct VolumeBlocks {
  std::vector<uint8_t> record, probes, counts, heads, list;
};
// The unit box and grid (`cellsX` cells along x, one along y and z), one
// cell, the six tetrahedra of the cube's corners, every probe's coefficients
// 1; `damage` may change the blocks before they are placed.
Overlay IrradianceVolumeOverlay(int32_t cellsX, void (*damage)(VolumeBlocks &) = nullptr);
// The record first (at the block's start, where a resource's data lies on a
// 4-byte boundary), then the probes, cell counts, cell heads and list, each
// `skew` bytes past a 4-byte boundary: the format gives the arrays no
// alignment.
AddressedBlock IrradianceVolumeBlock(int32_t cellsX, void (*damage)(VolumeBlocks &) = nullptr,
                                     uint32_t skew = 0);

} // namespace overlaywriter
