// libFuzzer target of effect blob loading: each input is both loaded as a
// blob on its own and applied as byte edits (16-bit position, value) to
// valid blobs from the blob writer (padded, and packed with sections and
// shader bytecode at odd offsets), so mutations reach past the magic into
// names, descriptors, globals, relocations and programs. The blob sits at the
// end of its pages before an inaccessible page, so a read past it faults, and
// starts at whatever byte its size leaves. A
// blob that loads has every technique applied on a software device (state and
// binding records, constant programs, variants) and draws a quad with each, is
// cloned, drawn again, interned and released with its context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/device/f3dDevice.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "platform/os/osMemory.h"
#include "tools/effectfuzz/EffectFuzzSeed.h"
#include "tools/fuzzsupport/FuzzDraw.h"

namespace {

constexpr size_t kPage = 4096;

void Load(const uint8_t* data, size_t size) {
  const size_t pages = (size + kPage - 1) / kPage + 1;
  auto* base = static_cast<uint8_t*>(os::VirtualAlloc(nullptr, pages * kPage, os::MEM_RESERVE, os::PAGE_NOACCESS));
  if (!base) std::abort();
  if (pages > 1 && !os::VirtualAlloc(base, (pages - 1) * kPage, os::MEM_COMMIT, os::PAGE_READWRITE)) std::abort();
  uint8_t* at = base + (pages - 1) * kPage - size;
  std::memcpy(at, data, size);
  f3dxContext* context = f3dxContext::Create(FuzzDevice(), 256);
  if (f3dxEffect* effect = EffectLoad(context, at, uint32_t(size), (size & 1) != 0, nullptr)) {
    FuzzApplyAndDraw(context, effect);
    f3dxEffect* clone = EffectClone(effect);
    if (clone) {
      FuzzApplyAndDraw(context, clone);
      context->InternEffect(clone)->Release();
    }
    effect->Release();
  }
  context->Release();
  os::VirtualFree(base, 0, os::MEM_RELEASE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> bases[5] = {EffectFuzzSeed(), EffectFuzzShaderSeed(), EffectFuzzSeed(true),
                                                EffectFuzzShaderSeed(true), EffectFuzzKindSeed()};
  Load(data, size);
  for (const std::vector<uint8_t>& base : bases) {
    std::vector<uint8_t> edited = base;
    for (size_t i = 0; i + 3 <= size; i += 3) edited[(data[i] | data[i + 1] << 8) % edited.size()] = data[i + 2];
    Load(edited.data(), edited.size());
  }
  return 0;
}
