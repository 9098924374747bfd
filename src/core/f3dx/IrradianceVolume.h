// Baked lighting of a level: probes of second-order spherical-harmonic
// coefficients, a tetrahedral mesh over them and a uniform grid listing per
// cell the tetrahedra to try. Sampling a point gives interpolated
// coefficients already convolved for diffuse lighting. The resources are of
// the kit type "IrradianceVolume"; the record below is the resource's data,
// its arrays bound by the overlay.
#pragma once
#include <cstdint>

#include "core/runtime/fPtr32.h"

class fResType;

// 31 floats per probe: position, then 28 coefficients (9 per colour channel,
// channel by channel, and a 28th carried unscaled).
constexpr uint32_t kIrradianceProbeFloats = 31;
constexpr uint32_t kIrradianceCoefficients = 28;

struct IrradianceVolume {
  uint32_t unused;
  fPtr32<float> probes;
  float boxMin[3], boxMax[3];
  float gridMin[3], gridMax[3];
  int32_t cells[3];                         // nx, ny, nz
  fPtr32<uint32_t> cellCounts;              // per cell: how many u16 probe indices it lists
  fPtr32<fPtr32<uint16_t>> cellLists;       // per cell: its probe indices, four per tetrahedron

  // Vector i holds coefficient i in its first component.
  struct Lighting {
    float v[kIrradianceCoefficients][4];
  };
  static void SampleLighting(const IrradianceVolume* volume, const float point[3], Lighting* out);
};
static_assert(sizeof(IrradianceVolume) == 76, "irradiance volume record");

bool RegisterIrradianceVolumeType();
void UnregisterIrradianceVolumeType();
fResType* IrradianceVolumeType();
