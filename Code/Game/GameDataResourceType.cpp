// The game's plain data resource types (see the header).
#include "Code/Game/GameDataResourceType.h"

#include <new>

#include "core/fres/fResOverlay.h"
#include "core/runtime/fMemory.h"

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

void TextureRegionType::Start() { fResKitTypeStart(kResTypeTextureRegion, &MakeGameDataResourceType); }
void TextureRegionType::Stop() { fResKitTypeStop(kResTypeTextureRegion); }
fResType* TextureRegionType::Get() { return fResKitTypeGet(kResTypeTextureRegion); }

void FontAuthoredType::Start() { fResKitTypeStart(kResTypeFontAuthored, &MakeGameDataResourceType); }
void FontAuthoredType::Stop() { fResKitTypeStop(kResTypeFontAuthored); }
fResType* FontAuthoredType::Get() { return fResKitTypeGet(kResTypeFontAuthored); }
