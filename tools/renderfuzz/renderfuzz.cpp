// libFuzzer target of the render resource payloads. The first byte picks the
// mode. Below 96, a texture: the next 8 bytes are the header's first words
// (format word, unused, width, height) and the rest is the pixel stream. From
// 96 to 127, an irradiance volume: the byte's two low bits plus one are the
// count of its entries, whose u32 ids come next (the input picks where its
// block stands, or whether it comes at all), then {u16 word count n, n u16
// offsets of address words, the block}, the record at the block's start and
// every array it names inside the block (AddressedBlockInput.h); a volume
// that loads is
// sampled at points inside, on and outside its box and grid, and at
// non-finite points. From 128 on, a material: the byte's low bits pick which
// table slots point at a loaded texture header, the next 8 bytes are the
// record's texture and parameter counts (the texture count cut to 0..31, the
// table's length), the rest is the data block; a block that loads has its
// effect table made for every pass of a layer whose archive holds "Stone" and
// "Plain". Each resource goes through the resource system's builder as a
// part's build loads it and is released by a fresh loader as the unload does.
// Reports go to a display that answers Ignore.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/device/f3dDevice.h"
#include "core/f3dx/IrradianceVolume.h"
#include "core/f3dx/f3dxContext.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentRenderObserver.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"
#include "tools/fuzzsupport/AddressedBlockInput.h"
#include "tools/fuzzsupport/FuzzDevice.h"

namespace {

class QuietObserver final : public fFragmentRenderObserver {
 public:
  void ViewDrawn(fFragmentView*) override {}
  void NodeBegin(fFragmentNode*) override {}
  void NodeEnd(fFragmentNode*) override {}
  void BucketBegin(fFragmentBucket*) override {}
  void BucketEnd(fFragmentBucket*) override {}
};

// The archive's two effects: one with a texture and values a material sets,
// one with two techniques and nothing to set.
const char kStone[] =
    "texture t_detail\nfloat4 c_tint = 0 0 0 0\nfloat c_alpha = 0\ntechnique T\n  alpharef 1\nend\n";
const char kPlain[] = "float4 c_tint = 1 1 1 1\ntechnique A\n  alpharef 3\nend\ntechnique B\n  alpharef 4\nend\n";

std::vector<uint8_t> Compile(const char* text) {
  EffectBlobParts parts;
  std::string error;
  if (!CompileEffect("renderfuzz.fx", text, parts, error)) std::abort();
  return WriteEffectBlob(parts);
}

struct World {
  f3dDevice* device = nullptr;
  f3dxContext* context = nullptr;
  fFragmentRenderLayer* layer = nullptr;
  QuietObserver observer;
  fTextureResource* header = nullptr;  // a loaded 1x1 texture the tables point at
};

World* Start() {
  static World* world = nullptr;
  if (world) return world;
  world = new World;
  ReportSetDisplay({[] { return false; }, [](const char*, const char*, uint32_t) -> int32_t { return 5; }});
  world->device = FuzzDevice();
  world->context = f3dxContext::Create(world->device, 65536);
  InitSharedNameTable();
  fResInitialise();
  const auto arc = WriteEffectArchive(
      {}, {{"Stone", Compile(kStone)}, {"Plain", Compile(kPlain)}});
  const std::string file = "/tmp/renderfuzz_" + std::to_string(getpid()) + ".arc";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(arc.data()), std::streamsize(arc.size()));
  world->layer = new fFragmentRenderLayer(&world->observer, world->device, world->context, "EffectsBinary\\",
                                          ("C:" + file).c_str(), 0, 4, 0);
  unlink(file.c_str());
  if (!RegisterTextureType(world->device) || !RegisterFragmentMaterialType(world->layer) ||
      !RegisterIrradianceVolumeType())
    std::abort();
  world->header = static_cast<fTextureResource*>(MemAllocAligned(16, sizeof(fTextureResource)));
  std::memset(world->header, 0, sizeof(fTextureResource));
  world->header->format = 74 | 1 << 8 | 1 << 12;
  world->header->width = world->header->height = 1;
  auto* loader = static_cast<fResDataLoader*>(TextureType()->CreateResourceObjectInContext("slot", world->header));
  loader->m_held = {reinterpret_cast<const uint8_t*>(world->header), sizeof(fTextureResource)};
  const uint8_t texel[4] = {1, 2, 3, 4};
  fResBytesStream stream(texel, 4);
  if (!loader->PrepareRequestOnHeap(4, 0, nullptr) || !loader->ReadEntry(stream, 4, 0)) std::abort();
  loader->Build(0);
  delete loader;
  return world;
}

// One resource through the builder and back, as a part loads and unloads it:
// `use` sees a resource that loaded.
template <typename Use>
void LoadAndRelease(fResType* type, void* record, fResSpan held, const fResEntryValue* entries, uint32_t count,
                    fResEntryStream& stream, Use use) {
  auto* loader = static_cast<fResDataLoader*>(type->CreateResourceObjectInContext("fuzz", record));
  loader->m_held = held;
  fResLoadRecord* load = fResLoadAlone(loader, type, record, entries, count, stream);
  if (!load) std::abort();
  if (load->state == kResLoadBuilt) use();
  fResReleaseAlone(static_cast<fResDataLoader*>(type->CreateResourceObjectInContext("fuzz", record)), entries, load);
}

void RunTexture(const uint8_t* data, size_t size) {
  if (size < 8) return;
  auto* header = static_cast<fTextureResource*>(MemAllocAligned(16, sizeof(fTextureResource)));
  std::memset(header, 0, sizeof(fTextureResource));
  std::memcpy(header, data, 8);
  const fResEntryValue entry = {0, uint32_t(size - 8)};
  fResBytesStream stream(data + 8, entry.size);
  LoadAndRelease(TextureType(), header, {reinterpret_cast<const uint8_t*>(header), sizeof(fTextureResource)}, &entry,
                 1, stream, [] {});
  if (header->texture.Get()) std::abort();  // every path leaves no texture behind
  MemFree(header);
}

void RunMaterial(World* w, uint8_t slots, const uint8_t* data, size_t size) {
  if (size < 8) return;
  // The record and its texture table in one block, as an overlay lays them
  // out; the table holds up to 32 slots.
  uint32_t tableSlots = 0;
  std::memcpy(&tableSlots, data, 4);
  tableSlots %= 33;
  const uint32_t heldBytes = sizeof(FragmentMaterialData) + 4 * tableSlots;
  auto* held = static_cast<uint8_t*>(MemAllocAligned(16, heldBytes));
  std::memset(held, 0, heldBytes);
  auto* record = reinterpret_cast<FragmentMaterialData*>(held);
  std::memcpy(&record->textureCount, data, 4);
  std::memcpy(&record->parameterCount, data + 4, 4);
  record->textureCount %= 32;
  auto* table = reinterpret_cast<fPtr32<fTextureResource>*>(held + sizeof(FragmentMaterialData));
  for (uint32_t i = 0; i < tableSlots; ++i) table[i] = (slots >> (i % 7)) & 1 ? w->header : nullptr;
  record->textureTable = tableSlots ? table : nullptr;
  const fResEntryValue entry = {0, uint32_t(size - 8)};
  fResBytesStream stream(data + 8, entry.size);
  LoadAndRelease(FragmentMaterialType(), record, {held, heldBytes}, &entry, 1, stream, [&] {
    for (uint32_t pass = 0; pass < w->layer->PassCount(); ++pass) FragmentMaterial::GetPassTechnique(record, pass);
  });
  if (record->block.Get() || record->passTable.Get() || record->effectName) std::abort();  // all given back
  MemFree(held);
}

// The points a level samples at: the corners and centres of the box and the
// grid, points just past them and far off, and non-finite ones.
void SampleVolume(const IrradianceVolume* v) {
  std::vector<std::array<float, 3>> points;
  const float* ranges[2][2] = {{v->boxMin, v->boxMax}, {v->gridMin, v->gridMax}};
  for (const auto& range : ranges) {
    for (int corner = 0; corner < 8; ++corner) {
      std::array<float, 3> p, nudged;
      for (int k = 0; k < 3; ++k) {
        p[k] = range[(corner >> k) & 1][k];
        nudged[k] = std::nextafter(p[k], (corner >> k) & 1 ? INFINITY : -INFINITY);
      }
      points.push_back(p);
      points.push_back(nudged);
    }
    std::array<float, 3> centre;
    for (int k = 0; k < 3; ++k) centre[k] = range[0][k] * 0.5f + range[1][k] * 0.5f;
    points.push_back(centre);
  }
  // Each cell's centre along the grid's diagonal.
  const int32_t most = std::max({v->cells[0], v->cells[1], v->cells[2], 0});
  for (int32_t i = 0; i < std::min(most, 8); ++i) {
    std::array<float, 3> p;
    for (int k = 0; k < 3; ++k)
      p[k] = v->gridMin[k] + (v->gridMax[k] - v->gridMin[k]) * (float(i) + 0.5f) / float(std::max(v->cells[k], 1));
    points.push_back(p);
  }
  const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f};
  for (float a : odd) points.push_back({a, 0.0f, a});
  IrradianceVolume::Lighting out;
  for (const auto& p : points) IrradianceVolume::SampleLighting(v, p.data(), &out);
}

void RunIrradiance(uint8_t layout, const uint8_t* data, size_t size) {
  const uint32_t count = 1 + layout % 4u;
  if (size < 4 * count) return;
  std::vector<fResEntryValue> entries;
  for (uint32_t e = 0; e < count; ++e) {
    uint32_t id;
    std::memcpy(&id, data + 4 * e, 4);
    entries.push_back({id, 8});
  }
  data += 4 * count, size -= 4 * count;
  size_t length = 0;
  const std::unique_ptr<uint8_t[]> block = DecodeAddressedBlockInput(data, size, &length);
  if (!block) return;
  auto* record = reinterpret_cast<IrradianceVolume*>(block.get());
  // The entries' bytes mean nothing to the volume; 8 each.
  const std::vector<uint8_t> bytes(8 * entries.size(), 7);
  fResBytesStream stream(bytes.data(), bytes.size());
  // A volume that does not load is never sampled, as a level never gets its handle.
  LoadAndRelease(IrradianceVolumeType(), record, {block.get(), length}, entries.data(), uint32_t(entries.size()),
                 stream, [&] { SampleVolume(record); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = Start();
  if (size < 1) return 0;
  if (data[0] < 96)
    RunTexture(data + 1, size - 1);
  else if (data[0] < 128)
    RunIrradiance(data[0], data + 1, size - 1);
  else
    RunMaterial(w, data[0], data + 1, size - 1);
  return 0;
}
