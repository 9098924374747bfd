// Loading one effect from a loose file (see the header).
#include "core/f3dx/f3dxEffectFile.h"

#include <cstdint>

#include "core/f3dx/f3dxEffect.h"
#include "core/files/fFile.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"

f3dxEffect* EffectLoadFile(f3dxContext* context, const char* path) {
  if (!context || !path) return nullptr;
  fFile file(path, kFileOpenRead, nullptr, 65536);
  if (!FileIsGood(&file) || !FileIsOpen(&file)) {
    fERROR("f3dx", "Effect %s cannot be opened", path);
    return nullptr;
  }
  const uint64_t size = FileGetSize(&file);
  void* block = size && size <= 0x7FFFFFFFu ? MemAllocAligned(16, size_t(size)) : nullptr;
  f3dxEffect* effect = nullptr;
  if (block && FileReadBuffered(&file, block, size) == int64_t(size))
    effect = EffectLoad(context, block, uint32_t(size), false, nullptr);
  MemFree(block);
  if (!effect) fERROR("f3dx", "Effect %s is not a usable effect", path);
  return effect;
}
