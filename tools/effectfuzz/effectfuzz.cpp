// libFuzzer target of effect blob loading: each input is both loaded as a
// blob on its own and applied as byte edits (16-bit position, value) to a
// valid blob from the blob writer, so mutations reach past the magic into
// names, descriptors, globals, relocations and programs. The blob sits at the
// end of its pages before an inaccessible page, so a read past it faults. A
// blob that loads is cloned, interned and released with its context.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "platform/os/osMemory.h"
#include "tools/effecttool/EffectBlobWriter.h"

namespace {

constexpr size_t kPage = 4096;

std::vector<uint8_t> BaseBlob() {
  EffectBlobParts p;
  const uint16_t t = EffectBlobName(p, "main");
  p.records = {{0, EffectBlobName(p, "c_colour"), 16, 0x8000 | (7 << 1) | (3 << 7)},
               {16, EffectBlobName(p, "t_tex"), 4, 0x8400 | (9 << 1)},
               {1 | (2 << 2), EffectBlobName(p, "c_arr"), 8, 0x8000 | 1 | (2 << 2)},
               {0 | 1, EffectBlobName(p, "c_a"), 4, 0x8000 | (3 << 1)},
               {4 | 1, EffectBlobName(p, "c_b"), 4, 0x8000 | (3 << 1)},
               {2, EffectBlobName(p, "gTime"), 16, 0x9000 | (7 << 1) | (3 << 7)}};
  p.records[2].slot = 1;
  p.records[3].slot = 1;
  p.records[4].slot = 4 | 1;
  p.instanceValues = std::vector<uint8_t>(20, 1);
  p.instanceBlockBytes = 28;
  p.sharedValues = std::vector<uint8_t>(8, 2);
  p.sharedBlockBytes = 16;
  p.globalValues = std::vector<uint8_t>(16, 3);
  p.keys = {1, 2};
  // Technique table, a state record, a binding record, the program, a constant program.
  p.techniqueCount = 1;
  p.instanceStateCount = 1;
  p.instanceStatePos = 2;
  p.instanceBindingCount = 1;
  p.instanceBindingPos = 7;
  p.program = {10, t,
               20, 4, 1, 0, 4,      // sampler description, filter from c_colour
               24, 16, 20,          // binding of t_tex with the sampler
               3, 2, 9, 1, 0, 24,   // alpha ref from gTime, pixel stage 0
               17, 1, 1, 1, 0, 22,  // variant on c_a
               15, 0, 1, 28, 18,    // pixel floats from the constant program
               6, 0, 99};
  p.program[22] = 15;
  p.relocations = {11};
  return WriteEffectBlob(p);
}

void Load(const uint8_t* data, size_t size) {
  const size_t pages = (size + kPage - 1) / kPage + 1;
  auto* base = static_cast<uint8_t*>(os::VirtualAlloc(nullptr, pages * kPage, os::MEM_RESERVE, os::PAGE_NOACCESS));
  if (!base) std::abort();
  if (pages > 1 && !os::VirtualAlloc(base, (pages - 1) * kPage, os::MEM_COMMIT, os::PAGE_READWRITE)) std::abort();
  uint8_t* at = base + (pages - 1) * kPage - size;
  std::memcpy(at, data, size);
  f3dxContext* context = f3dxContext::Create(nullptr, 256);
  if (f3dxEffect* effect = EffectLoad(context, at, uint32_t(size), (size & 1) != 0, nullptr)) {
    f3dxEffect* clone = EffectClone(effect);
    if (clone) context->InternEffect(clone)->Release();
    effect->Release();
  }
  context->Release();
  os::VirtualFree(base, 0, os::MEM_RELEASE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> base = BaseBlob();
  Load(data, size);
  std::vector<uint8_t> edited = base;
  for (size_t i = 0; i + 3 <= size; i += 3) edited[(data[i] | data[i + 1] << 8) % edited.size()] = data[i + 2];
  Load(edited.data(), edited.size());
  return 0;
}
