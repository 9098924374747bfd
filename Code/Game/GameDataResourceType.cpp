// The game's plain data resource types (see the header).
#include "Code/Game/GameDataResourceType.h"

#include <new>

#include "core/runtime/fMemory.h"

GameDataResource* GameDataResource::Create(void* block) { return new (std::nothrow) GameDataResource(block); }

void* GameDataResourceType::CreateResourceObject(void* data) { return GameDataResource::Create(data); }

bool GameDataResourceType::GetBlockLayout(fResMemoryUsage& out, const void* data) {
  out.first = 0;
  out.second = uint32_t(MemSize(data));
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
