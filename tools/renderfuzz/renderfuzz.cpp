// libFuzzer target of the render resource payloads. The first byte picks the
// mode. Below 96, a texture: the next 8 bytes are the header's first words
// (format word, unused, width, height) and the rest is the pixel stream, read
// and built as the resource system drives one entry, then released. From 96
// to 127, an irradiance volume: the rest is {u16 word count n, n u16 offsets
// of address words, the block}, the record at the block's start and every
// array it names inside the block (AddressedBlockInput.h); a volume its
// loader accepts is sampled at points inside, on and outside its box and
// grid, and at non-finite points. From 128 on, a material: the byte's low bits pick which table slots point at a
// loaded texture header, the next 8 bytes are the record's texture and
// parameter counts (the texture count cut to 0..31, the table's length), the
// rest is the data block; an accepted block is built, its effect table made
// for every pass of a layer whose archive holds "Stone" and "Plain", and
// released. Reports go to a display that answers Ignore.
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

void RunTexture(const uint8_t* data, size_t size) {
  if (size < 8) return;
  auto* header = static_cast<fTextureResource*>(MemAllocAligned(16, sizeof(fTextureResource)));
  std::memset(header, 0, sizeof(fTextureResource));
  std::memcpy(header, data, 8);
  const uint32_t streamBytes = uint32_t(size - 8);
  fResBytesStream stream(data + 8, streamBytes);
  auto* loader = static_cast<fResDataLoader*>(TextureType()->CreateResourceObjectInContext("fuzz", header));
  loader->m_held = {reinterpret_cast<const uint8_t*>(header), sizeof(fTextureResource)};
  // As the builder drives one entry: prepared, read, built; a failed read
  // gives its block back; whatever loaded is released.
  if (loader->PrepareRequestOnHeap(streamBytes, 0, nullptr)) {
    if (loader->ReadEntry(stream, streamBytes, 0)) {
      loader->Build(0);
      loader->ReleaseEntry(0);
    } else {
      loader->ReleaseBlock(0);
    }
  }
  delete loader;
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
  const uint32_t blockBytes = uint32_t(size - 8);
  fResBytesStream stream(data + 8, blockBytes);
  auto* object = static_cast<fResDataLoader*>(FragmentMaterialType()->CreateResourceObjectInContext("fuzz", record));
  object->m_held = {held, heldBytes};
  if (object->PrepareRequestOnHeap(blockBytes, 0, nullptr) && object->ReadEntry(stream, blockBytes, 0)) {
    object->Build(0);
    for (uint32_t pass = 0; pass < w->layer->PassCount(); ++pass) FragmentMaterial::GetPassTechnique(record, pass);
    object->ReleaseEntry(0);
  } else {
    object->ReleaseBlock(0);
  }
  delete object;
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

void RunIrradiance(const uint8_t* data, size_t size) {
  size_t length = 0;
  const std::unique_ptr<uint8_t[]> block = DecodeAddressedBlockInput(data, size, &length);
  if (!block) return;
  auto* record = reinterpret_cast<IrradianceVolume*>(block.get());
  auto* loader =
      static_cast<fResDataLoader*>(IrradianceVolumeType()->CreateResourceObjectInContext("fuzz", record));
  loader->m_held = {block.get(), length};
  // As the builder drives the group's one entry; a volume whose record is
  // refused is never sampled, as a level never gets its handle.
  const uint8_t entry[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  fResBytesStream stream(entry, sizeof entry);
  if (loader->PrepareRequestOnHeap(sizeof entry, 0, nullptr)) {
    if (loader->ReadEntry(stream, sizeof entry, 0)) {
      loader->Build(0);
      SampleVolume(record);
      loader->ReleaseEntry(0);
    } else {
      loader->ReleaseBlock(0);
    }
  }
  delete loader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = Start();
  if (size < 1) return 0;
  if (data[0] < 96)
    RunTexture(data + 1, size - 1);
  else if (data[0] < 128)
    RunIrradiance(data + 1, size - 1);
  else
    RunMaterial(w, data[0], data + 1, size - 1);
  return 0;
}
