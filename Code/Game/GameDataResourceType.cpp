// The game's plain data resource types (see the header).
#include "Code/Game/GameDataResourceType.h"

#include <new>

#include "core/fres/fResManager.h"
#include "core/fres/fResOverlay.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fModule.h"

GameDataResource* GameDataResource::Create(void* block) { return new (std::nothrow) GameDataResource(block); }

void* GameDataResourceType::CreateResourceObject(void* data) { return GameDataResource::Create(data); }

bool GameDataResourceType::GetBlockLayout(fResMemoryUsage& out, const void* data) {
  out.first = 0;
  // Overlay data often lies inside its part's one allocation, where MemSize
  // would read a chunk header that is not there: the overlay measures it.
  const int64_t held = fResDataUsableSize(data);
  out.second = uint32_t(held >= 0 ? uint64_t(held) : MemSize(data));
  return true;
}

fResType* MakeGameDataResourceType(const fResTypeDescriptor& d) {
  return new (std::nothrow) GameDataResourceType(d.tag, d.name, d.version, d.extension);
}

namespace {

// Starts not yet stopped, each holding the resource system once.
int32_t g_textureRegionHolds = 0;
int32_t g_fontAuthoredHolds = 0;

void StartDataType(fResKitType kind, int32_t& holds) {
  ModuleStart(g_fResModuleCount, fResInitialise);
  ++holds;
  if (!fResKitTypeGet(kind)) fResKitTypeRegister(kind, &MakeGameDataResourceType);
}

// Registrations are not counted: any Stop deletes the type. The holds on the
// resource system are, so a Stop without a Start drops nobody else's.
void StopDataType(fResKitType kind, int32_t& holds) {
  if (holds == 0) return;
  --holds;
  if (fResKitTypeGet(kind)) fResKitTypeUnregister(kind);
  ModuleStop(g_fResModuleCount, fResShutdown);
}

}  // namespace

void TextureRegionType::Start() { StartDataType(kResTypeTextureRegion, g_textureRegionHolds); }
void TextureRegionType::Stop() { StopDataType(kResTypeTextureRegion, g_textureRegionHolds); }
fResType* TextureRegionType::Get() { return fResKitTypeGet(kResTypeTextureRegion); }

void FontAuthoredType::Start() { StartDataType(kResTypeFontAuthored, g_fontAuthoredHolds); }
void FontAuthoredType::Stop() { StopDataType(kResTypeFontAuthored, g_fontAuthoredHolds); }
fResType* FontAuthoredType::Get() { return fResKitTypeGet(kResTypeFontAuthored); }
