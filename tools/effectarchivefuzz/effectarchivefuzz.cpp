// libFuzzer target of the effect archive walk: each input is both walked as an
// archive on its own and applied as byte edits (16-bit position, value) to a
// valid archive (padded, and packed with its parts, member blobs and shader
// records at odd offsets), so mutations reach the member table, names and
// blobs past the header checks. The bytes sit in a kit-heap block of their
// exact size, whose edges the heap marks for AddressSanitizer. Every member
// the walk hands over is interned, as registration does, draws a quad with
// each technique on a headless software device (which also makes the
// archive's shared shaders), and is released.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/f3dx/f3dxEffectArchive.h"
#include "core/runtime/fMemory.h"
#include "tools/effectarchivefuzz/EffectArchiveFuzzSeed.h"
#include "tools/fuzzsupport/FuzzDraw.h"

namespace {

struct Registrar final : f3dxEffectArchiveVisitor {
  f3dxContext* context;
  std::vector<f3dxEffect*> kept;
  explicit Registrar(f3dxContext* c) : context(c) {}
  void Visit(const char*, f3dxEffect* effect) override {
    if (!effect) return;
    kept.push_back(context->InternEffect(effect));
    FuzzApplyAndDraw(context, kept.back());
  }
  ~Registrar() {
    for (f3dxEffect* e : kept) e->Release();
  }
};

void Walk(const uint8_t* data, size_t size) {
  if (size > 0x100000) return;
  auto* block = static_cast<uint8_t*>(MemAlloc(size ? size : 1));
  if (!block) return;
  if (size) std::memcpy(block, data, size);
  f3dxContext* context = f3dxContext::Create(FuzzDevice(), 256);
  f3dxEffectArchive archive;
  if (EffectArchiveOpen(&archive, block, uint32_t(size), "fuzz input")) {
    {
      Registrar registrar(context);
      EffectArchiveWalk(context, archive, &registrar, "fuzz input");
    }
    EffectArchiveFree(&archive);
  }
  context->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> bases[2] = {EffectArchiveFuzzSeed(), EffectArchiveFuzzSeed(true)};
  Walk(data, size);
  for (const std::vector<uint8_t>& base : bases) {
    std::vector<uint8_t> edited = base;
    for (size_t i = 0; i + 3 <= size; i += 3) edited[(data[i] | data[i + 1] << 8) % edited.size()] = data[i + 2];
    Walk(edited.data(), edited.size());
  }
  return 0;
}
