#include "res/frmodel/frModelVertexLayout.h"

#include <map>
#include <new>
#include <utility>
#include <vector>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"

namespace {

// Formats the layouts use.
constexpr uint32_t kFloat3 = 6, kHalf4 = 38, kUByte4 = 57, kUByte4n = 59, kPacked4 = 74;

using Key = std::pair<uint32_t, f3dVertexDeclaration*>;
// Records are kit memory (global new): parts keep their address in a 32-bit word.
std::map<Key, frModelVertexLayout*>& frModelVertexLayoutCache() {
  static std::map<Key, frModelVertexLayout*> cache;
  return cache;
}

struct SkinRow {
  uint8_t stored, work, output, outputMotion;
};
// Indexed by 2 x tangents + colour.
constexpr SkinRow kSkinRows[6] = {{24, 48, 20, 32}, {24, 64, 20, 32}, {24, 48, 20, 32},
                                  {28, 64, 24, 36}, {28, 48, 24, 36}, {32, 64, 28, 40}};

f3dVertexDeclaration* Declaration(f3dDevice* device, const std::vector<f3dVertexElement>& elements, int32_t stride) {
  if (!device || elements.empty()) return nullptr;
  return device->GetVertexDeclaration(elements.data(), uint32_t(elements.size()), 1, stride);
}

void BuildSkinned(f3dDevice* device, frModelVertexLayout& r) {
  const uint32_t tangents = r.skinLayout >> 1;
  const bool colour = r.skinLayout & 1;
  std::vector<f3dVertexElement> input = {
      {kUByte4, "BlendIndices", 0}, {kUByte4n, "BlendWeights", 0}, {kHalf4, "Position", 0}, {kPacked4, "Normal", 0}};
  std::vector<f3dVertexElement> output = {{kFloat3, "Position", 0}, {kPacked4, "Normal", 0}};
  for (uint32_t t = 0; t < tangents; ++t) {
    input.push_back({kPacked4, "Tangent", t});
    output.push_back({kPacked4, "Tangent", t});
  }
  if (colour) {
    input.push_back({kUByte4n, "Colour", 0});
    output.push_back({kUByte4n, "Colour", 0});
  }
  std::vector<f3dVertexElement> motion = {{kFloat3, "Motion", 0}};
  motion.insert(motion.end(), output.begin(), output.end());
  const SkinRow& row = kSkinRows[r.skinLayout];
  r.storedStride = row.stored, r.workSize = row.work, r.outputStride = row.output, r.outputStrideMotion = row.outputMotion;
  r.skinInput = Declaration(device, input, row.stored);
  r.skinOutput = Declaration(device, output, row.output);
  r.skinOutputMotion = Declaration(device, motion, row.outputMotion);
}

frModelVertexLayout* Make(f3dDevice* device, uint32_t flags, f3dVertexDeclaration* d, uint32_t serial) {
  auto* r = new (std::nothrow) frModelVertexLayout{};
  if (!r) return nullptr;
  r->streamDeclaration = d;
  if (d) d->AddRef();
  r->keyFlags = flags;
  r->serial = serial;
  r->skinLayout = kModelRigidLayout;
  std::vector<f3dVertexElement> main;
  main.reserve(16);
  const uint32_t tangents = (flags >> 2) & 3;
  if ((flags & 3) >= 2) {
    r->skinLayout = uint8_t(2 * tangents + ((flags >> 4) & 1));
    r->unreadSize = (r->skinLayout & 1) ? 12 : 8;
    BuildSkinned(device, *r);
  } else {
    main.push_back({kHalf4, "position", 0});
    main.push_back({kPacked4, "normal", 0});
    for (uint32_t t = 0; t < tangents; ++t) main.push_back({kPacked4, "tangent", t});
    r->unreadSize = 8;
  }
  if (d)
    for (uint32_t i = 0; i < d->ElementCount(); ++i) {
      const f3dVertexDeclaration::Element& e = d->ElementAt(i);
      main.push_back({e.format, d->SemanticName(i), e.usageIndex});
    }
  r->mainDeclaration = Declaration(device, main, -1);
  r->mainStride = r->mainDeclaration ? uint8_t(r->mainDeclaration->Stride()) : 0;
  return r;
}

void Drop(f3dVertexDeclaration*& d) {
  if (d) d->Release();
  d = nullptr;
}

}  // namespace

frModelVertexLayout* frModelFindVertexLayout(f3dDevice* device, uint32_t flags, f3dVertexDeclaration* declaration) {
  flags &= 0x1F;
  // Tangent count 3 has no layout: the loader refuses such parts before this.
  if (((flags >> 2) & 3) == 3) return nullptr;
  auto& cache = frModelVertexLayoutCache();
  const Key key{flags, declaration};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  frModelVertexLayout* r = Make(device, flags, declaration, uint32_t(cache.size()));
  if (r) cache.emplace(key, r);
  return r;
}

uint32_t frModelVertexLayoutCount() { return uint32_t(frModelVertexLayoutCache().size()); }

void frModelClearVertexLayouts() {
  for (auto& [key, r] : frModelVertexLayoutCache()) {
    Drop(r->streamDeclaration), Drop(r->mainDeclaration), Drop(r->skinInput), Drop(r->skinOutput);
    Drop(r->skinOutputMotion);
    delete r;
  }
  frModelVertexLayoutCache().clear();
}
