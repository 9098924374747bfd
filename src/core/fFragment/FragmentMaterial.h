// The "FragmentMaterial" resource type: a named description of how a surface
// is drawn (an effect, its parameter values and the textures for its
// samplers). The 40-byte record lives in the overlay; its data block is the
// resource's one entry, checked whole before anything is interned. At first
// use the material builds, for each pass counted at registration, the effect
// instance that draws it: the pass's technique for its effect name, cloned
// with the material's values and interned so equal materials share one.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentPass.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/fPtr32.h"

class f3dTexture;
class f3dxEffect;
class fResSymbolSource;
class fResType;
struct fTextureResource;

// A texture entry (12 bytes): name offset (its low 16 bits the name id once
// loaded), kind (8 from the texture table, else a solid colour), value
// (table index or A8R8G8B8 colour).
struct FragmentMaterialTexture {
  uint32_t name;
  uint32_t kind;
  uint32_t value;
};
static_assert(sizeof(FragmentMaterialTexture) == 12, "material texture entry");

constexpr uint32_t kMaterialTextureFromTable = 8;
constexpr uint32_t kMaterialEmptySlotColour = 0xff141414;

// Parameter entry kinds; the entries are fFragmentMaterialParameter.
enum : uint32_t {
  kMaterialFloat1, kMaterialFloat2, kMaterialFloat3, kMaterialFloat4, kMaterialMatrix, kMaterialInt, kMaterialValue32,
  kMaterialKindCount
};

// One pass's entry of the per-pass table: the pass's technique effect and
// the material's instance of it (both null where the material is not drawn).
struct FragmentMaterialPassEntry {
  f3dxEffect* pass;
  f3dxEffect* material;
};

// The record; address words throughout, since it is read in place.
struct FragmentMaterialData {
  uint32_t textureCount;
  uint32_t parameterCount;
  fPtr32<FragmentMaterialTexture> textures;
  fPtr32<fFragmentMaterialParameter> parameters;
  fPtr32<fPtr32<fTextureResource>> textureTable;  // relocated by the overlay; empty slots allowed
  fPtr32<uint8_t> values;
  fPtr32<FragmentMaterialPassEntry> passTable;
  uint16_t effectName;
  uint16_t materialName;
  fPtr32<uint8_t> block;
  uint32_t blockSize;
};
static_assert(sizeof(FragmentMaterialData) == 40, "material record");

// Remembers the layer, its effect context and pass count; starts the
// resource system and the shared name table; registers the type. The game
// calls it after adding its own pass.
bool RegisterFragmentMaterialType(fFragmentRenderLayer* layer);
void UnregisterFragmentMaterialType();
fResType* FragmentMaterialType();

namespace FragmentMaterial {
// The material's effect instance for the pass (building the per-pass table on
// first use); null where the material is not drawn in that pass.
f3dxEffect* GetPassTechnique(FragmentMaterialData* data, uint32_t pass);
// The per-pass table, built on first use; null without memory or registration.
FragmentMaterialPassEntry* BuildPassTechniques(FragmentMaterialData* data);
// The cached 1x1 A8R8G8B8 texture of a colour (the cache keeps one reference).
f3dTexture* GetColourTexture(uint32_t colour);
// What bucket choice reads of the material.
fFragmentMaterialParameters Parameters(const FragmentMaterialData* data);
// The names section's text at an offset ("" when out of range).
const char* NameAt(const FragmentMaterialData* data, uint32_t offset);
}  // namespace FragmentMaterial

// A resource handle on a FragmentMaterial.
class FragmentMaterialHandle : public fResHandle {
 public:
  FragmentMaterialHandle() = default;
  // Names the material in the resource set; with `qualify`, ':' and the
  // type's extension are appended to the name.
  void ConstructFromCString(const char* name, fResSymbolSource* set, bool qualify);
  FragmentMaterialData* Material() const { return static_cast<FragmentMaterialData*>(Data()); }
};
