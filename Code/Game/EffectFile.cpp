// Loose effect files (see EffectFile.h).
#include "Code/Game/EffectFile.h"

#include "core/f3dx/f3dxEffect.h"
#include "core/files/fFile.h"
#include "core/runtime/fMemory.h"

f3dxEffect* LoadEffectFile(f3dxContext* context, const char* path) {
  if (!context) return nullptr;
  fFile file(path, 129, nullptr, 65536);
  if (!FileIsGood(&file) || !FileIsOpen(&file)) return nullptr;
  const uint64_t size = FileGetSize(&file);
  if (size == 0 || size > 0x7FFFFFFFu) return nullptr;
  void* block = MemAllocAligned(16, size_t(size));
  if (!block) return nullptr;
  f3dxEffect* effect = nullptr;
  if (FileReadBuffered(&file, block, size) == int64_t(size))
    effect = EffectLoad(context, block, uint32_t(size), false, nullptr);
  MemFree(block);
  return effect;
}
