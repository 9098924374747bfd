// The FragmentMaterial type, its resource object and the per-pass effect
// table (see the header). The data block is outside input: its section
// offsets must be ordered (16 <= V <= T <= P <= N <= size), the entry counts
// must fit their sections, every name must end inside the names section,
// every value must lie inside the values section, kinds must be known and
// table indices must lie inside the texture table the overlay holds (a
// material without a table draws those slots in the empty-slot colour).
#include "core/fFragment/FragmentMaterial.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fTextureResource.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResOverlayDataLink.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fReport.h"

namespace {

fFragmentRenderLayer* g_layer = nullptr;
f3dxContext* g_context = nullptr;
int32_t g_passCount = -1;
OrderedMap<uint32_t, f3dTexture*>* g_colours = nullptr;

constexpr uint32_t kHeaderBytes = 16;
const uint8_t kKindBytes[kMaterialKindCount] = {4, 8, 12, 16, 64, 4, 4};

void ReportMaterial(const char* name, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "FragmentMaterial %s: %s", name ? name : "", what);
  fERROR("fFragment", "%s", text);
}

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Null when the block is sound, else what is wrong with it. Every range and
// name is taken through the checked span of the block.
const char* CheckBlock(const fResSpan& b, uint32_t textureCount, uint32_t parameterCount) {
  if (!b.Holds(0, kHeaderBytes)) return "the data block is shorter than its header";
  const uint32_t v = Word(b.data), t = Word(b.data + 4), p = Word(b.data + 8), n = Word(b.data + 12);
  if (v < kHeaderBytes || v > t || t > p || p > n || n > b.size) return "the section offsets are out of order";
  fResSpan values, textures, parameters, names;
  b.Sub(v, t - v, 1, &values);
  b.Sub(n, b.size - n, 1, &names);
  if (!b.Sub(t, p - t, 1, &textures) || !textures.Sub(0, textureCount, 12, nullptr))
    return "the texture entries run past their section";
  if (!b.Sub(p, n - p, 1, &parameters) || !parameters.Sub(0, parameterCount, 12, nullptr))
    return "the parameter entries run past their section";
  if (!names.NameAt(0)) return "the effect name is not terminated inside the names section";
  if (!names.NameAt(std::strlen(names.NameAt(0)) + 1))
    return "the material name is not terminated inside the names section";
  for (uint32_t i = 0; i < textureCount; ++i)
    if (!names.NameAt(Word(textures.data + 12 * i))) return "a texture entry's name lies outside the names section";
  for (uint32_t i = 0; i < parameterCount; ++i) {
    const uint8_t* e = parameters.data + 12 * i;
    if (!names.NameAt(Word(e))) return "a parameter entry's name lies outside the names section";
    const uint32_t kind = Word(e + 4);
    if (kind >= kMaterialKindCount) return "a parameter entry has an unknown kind";
    if (!values.Sub(Word(e + 8), kKindBytes[kind], 1, nullptr)) return "a parameter value lies outside the values section";
  }
  return nullptr;
}

// Null when every table index of a sound block's texture entries lies inside
// the record's texture table, and no slot read is another resource's (only
// now is the table's length known: its first slot was claimed with the
// record, before any loader was made).
const char* CheckTable(const fResOverlayData* overlay, const fResRecordReader& record, const uint8_t* b,
                       uint32_t textureCount) {
  const uint8_t* entries = b + Word(b + 4);
  uint64_t slots = 0;
  for (uint32_t i = 0; i < textureCount; ++i)
    if (Word(entries + 12 * i + 4) == kMaterialTextureFromTable && uint64_t(Word(entries + 12 * i + 8)) + 1 > slots)
      slots = uint64_t(Word(entries + 12 * i + 8)) + 1;
  uint32_t table = 0;
  if (slots == 0 || !record.Word(offsetof(FragmentMaterialData, textureTable), &table) || table == 0) return nullptr;
  fResSpan slotsRead;
  if (!record.Range(offsetof(FragmentMaterialData, textureTable), slots, 4, &slotsRead))
    return "a texture entry's table index is past the texture table";
  const char* other = nullptr;
  if (overlay && fResClaimedByAnother(*overlay, record.Data(), slotsRead.data, slotsRead.size, &other))
    return TempFormat("its texture table meets the record of %s", other);
  return nullptr;
}

fName Intern(const char* text) {
  fNameTable* table = SharedNameTable();
  return table ? table->Intern(text, table->Hash(text), false) : fName(0);
}
void ReleaseName(uint32_t id) {
  fNameTable* table = SharedNameTable();
  if (table && uint16_t(id)) table->Release(uint16_t(id));
}

// The per-pass table is preceded by its entry count, so a material released
// after the type went (or after passes changed) still gives back every
// reference it holds.
struct PassTableHead {
  uint64_t count;
  uint64_t unused;
};
static_assert(sizeof(PassTableHead) == sizeof(FragmentMaterialPassEntry) || sizeof(void*) == 4,
              "the head keeps the entries' alignment");

PassTableHead* HeadOf(FragmentMaterialPassEntry* table) { return reinterpret_cast<PassTableHead*>(table) - 1; }

FragmentMaterialPassEntry* NewTable(uint32_t count) {
  auto* head = static_cast<PassTableHead*>(MemAlloc(sizeof(PassTableHead) + sizeof(FragmentMaterialPassEntry) * count));
  if (!head) return nullptr;
  std::memset(head, 0, sizeof(PassTableHead) + sizeof(FragmentMaterialPassEntry) * count);
  head->count = count;
  return reinterpret_cast<FragmentMaterialPassEntry*>(head + 1);
}

void ReleaseTable(FragmentMaterialData* d) {
  FragmentMaterialPassEntry* table = d->passTable.Get();
  if (!table) return;
  d->passTable = nullptr;
  for (uint64_t c = 0; c < HeadOf(table)->count; ++c) {
    if (table[c].pass) table[c].pass->Release();
    if (table[c].material) table[c].material->Release();
  }
  MemFree(HeadOf(table));
}

// Everything a load set up goes: names, built effects, the block. Before the
// fix-up the names are 0 and the entry pointers null, so a block read and
// never built only frees its memory.
void ReleaseMaterial(FragmentMaterialData* d) {
  if (!d) return;
  ReleaseName(d->effectName);
  ReleaseName(d->materialName);
  for (uint32_t i = 0; d->textures.Get() && i < d->textureCount; ++i) ReleaseName(d->textures.Load(i).name);
  for (uint32_t i = 0; d->parameters.Get() && i < d->parameterCount; ++i) ReleaseName(d->parameters.Load(i).name);
  ReleaseTable(d);
  MemFree(d->block.Get());
  d->block = nullptr;
  d->blockSize = 0;
  d->textures = nullptr;
  d->parameters = nullptr;
  d->values = nullptr;
  d->effectName = d->materialName = 0;
}

class MaterialObject final : public fResDataLoader {
 public:
  MaterialObject(FragmentMaterialData* record, const char* name) : m_record(record) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }

  // The first entry is the material's one block: a later one, whatever its
  // id, would drop what the first made, so it is left out.
  bool PrepareRequest(uint32_t, uint32_t value) override {
    return AfterFirstEntry(value) ? Fail(TempFormat("a second block (0x%X) is left out", value)) : true;
  }
  bool LoadsWithout(uint32_t value) override { return AfterFirstEntry(value); }

  // Read data block: refused when empty or unsound, before anything is interned.
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t) override {
    // The words set at load are whatever the stored record held: cleared, not released.
    const fResRecordReader record = Reader(m_record);
    if (!record.Record<FragmentMaterialData>()) return Fail("the record runs past its block");
    FragmentMaterialData* d = m_record;
    d->textures = nullptr, d->parameters = nullptr, d->values = nullptr, d->passTable = nullptr;
    d->effectName = d->materialName = 0;
    d->block = nullptr;
    d->blockSize = 0;
    if (size == 0) return Fail("the data block is empty");
    auto* block = static_cast<uint8_t*>(MemAllocAligned(16, size, 0));
    if (!block) return Fail("no memory for the data block");
    if (!stream.Read(block, size)) {
      MemFree(block);
      return Fail("the data block cannot be read");
    }
    const char* what = CheckBlock(fResSpan{block, size}, m_record->textureCount, m_record->parameterCount);
    if (!what) what = CheckTable(m_overlay, record, block, m_record->textureCount);
    if (what) {
      MemFree(block);
      return Fail(what);
    }
    m_record->block = block;
    m_record->blockSize = size;
    m_holdsBlock = true;
    return true;
  }
  // Only a block this loader read and did not build goes: a record its check
  // refused is never read or written again.
  void ReleaseBlock(uint32_t) override {
    if (m_holdsBlock) ReleaseMaterial(m_record);
    m_holdsBlock = false;
  }
  // The block is the built entry's from here.
  void BuildWithMembers(uint32_t value, fResMember*, uint32_t) override { Build(value); }
  void Build(uint32_t) override {
    FixUp();
    m_holdsBlock = false;
  }
  // Told once for the built block: at unload by a fresh loader, or by this
  // one when the part fails or a later entry gives the material up.
  void ReleaseEntry(uint32_t) override {
    ReleaseMaterial(m_record);
    m_holdsBlock = false;
  }

 private:
  // Section pointers set, names interned; each entry's name offset becomes its id.
  void FixUp() {
    FragmentMaterialData* d = m_record;
    uint8_t* b = d->block.Get();
    if (!b || d->effectName || d->textures.Get() || d->parameters.Get()) return;
    const uint32_t v = Word(b), t = Word(b + 4), p = Word(b + 8), n = Word(b + 12);
    d->values = t > v ? b + v : nullptr;
    d->textures = p > t ? reinterpret_cast<FragmentMaterialTexture*>(b + t) : nullptr;
    d->parameters = n > p ? reinterpret_cast<fFragmentMaterialParameter*>(b + p) : nullptr;
    const char* names = reinterpret_cast<const char*>(b + n);
    d->effectName = Intern(names);
    d->materialName = Intern(names + std::strlen(names) + 1);
    // The sections start at any byte the header's offsets give: entries are
    // read and written back as copies.
    for (uint32_t i = 0; d->textures.Get() && i < d->textureCount; ++i) {
      FragmentMaterialTexture e = d->textures.Load(i);
      e.name = Intern(names + e.name);
      d->textures.Store(i, e);
    }
    for (uint32_t i = 0; d->parameters.Get() && i < d->parameterCount; ++i) {
      fFragmentMaterialParameter e = d->parameters.Load(i);
      e.name = Intern(names + e.name);
      d->parameters.Store(i, e);
    }
  }
  bool Fail(const char* what) {
    ReportMaterial(m_name, what);
    return false;
  }

  FragmentMaterialData* m_record;
  bool m_holdsBlock = false;  // ReadEntry took the block into the record, not yet built
  char m_name[64];
};

class MaterialType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  // The record, and the texture table's first slot: how many slots the
  // loader reads comes with the data block, which it checks then.
  void ClaimRanges(const fResRecordReader& record, fResClaims& out) const override {
    out.Record(sizeof(FragmentMaterialData));
    fResSpan slot;
    uint32_t table = 0;
    if (record.Word(offsetof(FragmentMaterialData, textureTable), &table) && table &&
        record.Range(offsetof(FragmentMaterialData, textureTable), 1, 4, &slot))
      out.Table(slot);
  }
  void* CreateResourceObjectInContext(const char* name, void* data) override {
    return data ? new MaterialObject(static_cast<FragmentMaterialData*>(data), name) : nullptr;
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    const auto* d = static_cast<const FragmentMaterialData*>(data);
    out.first = 0;
    out.second = uint32_t(sizeof(FragmentMaterialData) + (d ? (d->passTable.Get() ? MemSize(HeadOf(d->passTable.Get())) : 0) + MemSize(d->block.Get()) : 0));
    return true;
  }
};

fResType* MakeMaterialType(const fResTypeDescriptor& d) { return new MaterialType(d.tag, d.name, d.version, d.extension); }

// Replaces the object in a texture parameter's slot, counting the change as
// the effect runtime does; nothing when the slot holds it already.
void SetTextureParameter(f3dxEffect* effect, const f3dxEffectParameter* p, f3dTexture* texture) {
  if (uint8_t* slot = EffectParameterData(effect, p); slot && fAddressOf(Word(slot)) == texture) return;
  EffectSetParameterObject(effect, p, texture);
}

void SetValueParameter(f3dxEffect* effect, const f3dxEffectParameter* p, uint32_t kind, const uint8_t* value) {
  if (kind == kMaterialMatrix) {
    float m[16];
    std::memcpy(m, value, sizeof m);
    EffectSetParameterValue(effect, p, m);
    return;
  }
  if ((p->flags & kF3dxCompound) || f3dxHoldsObject(*p)) return;
  effect->m_stateGeneration -= (p->flags >> 11) & 1;
  effect->Context()->RaiseStateGeneration((p->flags >> 12) & 1);
  if (uint8_t* slot = EffectParameterData(effect, p))
    std::memcpy(slot, value, kKindBytes[kind] < p->size ? kKindBytes[kind] : p->size);
}

f3dxEffectParameter* UsedParameter(f3dxEffect* effect, uint32_t nameId) {
  fNameTable* names = SharedNameTable();
  if (!names || !uint16_t(nameId)) return nullptr;
  f3dxEffectParameter* p = EffectFindParameter(effect, nullptr, names->GetText(uint16_t(nameId)), false);
  return p && (p->flags & 0x8000) ? p : nullptr;
}

// The texture in slot `index` of the material's table: null (an empty slot)
// when the slot lies outside the loaded table or names no texture its loader
// built.
const fTextureResource* TableTexture(const FragmentMaterialData* d, uint32_t index) {
  fResSpan table;
  if (!fResRecordReader::Loaded(d).Range(offsetof(FragmentMaterialData, textureTable), uint64_t(index) + 1, 4, &table))
    return nullptr;
  return LoadedTexture(fAddressOf(Word(static_cast<const uint8_t*>(table.Element(index, 4)))));
}

// The material's clone of the pass effect with its textures and values, or
// the shared effect (one more reference) when it changes nothing.
f3dxEffect* MaterialInstance(FragmentMaterialData* d, f3dxEffect* effect) {
  f3dxEffect* working = effect;
  auto own = [&]() {
    if (working == effect) working = EffectClone(effect);
    return working != nullptr;
  };
  for (uint32_t i = 0; d->textures.Get() && i < d->textureCount; ++i) {
    const FragmentMaterialTexture e = d->textures.Load(i);
    f3dxEffectParameter* p = UsedParameter(effect, e.name);
    if (!p || !f3dxHoldsObject(*p) || !own()) continue;
    f3dTexture* texture;
    if (e.kind == kMaterialTextureFromTable) {
      const fTextureResource* header = TableTexture(d, e.value);
      texture = header ? header->texture.Get() : FragmentMaterial::GetColourTexture(kMaterialEmptySlotColour);
    } else {
      texture = FragmentMaterial::GetColourTexture(e.value);
    }
    SetTextureParameter(working, p, texture);
  }
  for (uint32_t i = 0; d->parameters.Get() && i < d->parameterCount; ++i) {
    const fFragmentMaterialParameter e = d->parameters.Load(i);
    f3dxEffectParameter* p = UsedParameter(effect, e.name);
    if (!p || !own()) continue;
    SetValueParameter(working, p, e.kind, d->values.Get() + e.valueOffset);
  }
  if (!working) return nullptr;
  if (working == effect) {
    effect->AddRef();
    return effect;
  }
  return g_context ? g_context->InternEffect(working) : working;
}

}  // namespace

bool RegisterFragmentMaterialType(fFragmentRenderLayer* layer) {
  if (!layer) return false;
  g_layer = layer;
  g_context = layer->EffectContext();
  g_passCount = int32_t(layer->PassCount());
  InitSharedNameTable();
  if (!g_colours) g_colours = new OrderedMap<uint32_t, f3dTexture*>;
  return fResKitTypeStart(kResTypeFragmentMaterial, &MakeMaterialType) != nullptr;
}

void UnregisterFragmentMaterialType() {
  if (g_passCount < 0) return;
  fResKitTypeStop(kResTypeFragmentMaterial);
  ReleaseSharedNameTable();
  if (fResKitTypeGet(kResTypeFragmentMaterial)) return;  // another registration still uses it
  if (g_colours) {
    for (auto& node : *g_colours)
      if (node.value) node.value->Release();
    delete g_colours;
    g_colours = nullptr;
  }
  g_layer = nullptr;
  g_context = nullptr;
  g_passCount = -1;
}

fResType* FragmentMaterialType() { return fResKitTypeGet(kResTypeFragmentMaterial); }

namespace FragmentMaterial {

FragmentMaterialPassEntry* BuildPassTechniques(FragmentMaterialData* d) {
  if (!d) return nullptr;
  if (FragmentMaterialPassEntry* table = d->passTable.Get()) return table;
  if (!g_layer || g_passCount <= 0) return nullptr;
  FragmentMaterialPassEntry* table = NewTable(uint32_t(g_passCount));
  if (!table) return nullptr;
  // Entered first, so a fallback that leads back here finds a table.
  d->passTable = table;
  for (int32_t c = 0; c < g_passCount; ++c) {
    bool missing = false;
    f3dxEffect* effect = g_layer->FindPassTechnique(uint32_t(c), d->effectName, &missing);
    if (missing) {
      const fResHandle* fallback = g_layer->GetDefaultMaterial(1);
      auto* bad = fallback ? static_cast<FragmentMaterialData*>(fallback->Data()) : nullptr;
      if (bad && bad != d && bad->effectName != d->effectName) {
        FragmentMaterialPassEntry* other = BuildPassTechniques(bad);
        if (f3dxEffect* m = other ? other[c].material : nullptr) {
          m->AddRef();
          m->AddRef();
          table[c] = {m, m};
        }
      }
      continue;
    }
    if (!effect) continue;
    effect->AddRef();
    table[c].pass = effect;
    table[c].material = MaterialInstance(d, effect);
  }
  return table;
}

f3dxEffect* GetPassTechnique(FragmentMaterialData* d, uint32_t pass) {
  FragmentMaterialPassEntry* table = BuildPassTechniques(d);
  return table && int32_t(pass) < g_passCount ? table[pass].material : nullptr;
}

f3dTexture* GetColourTexture(uint32_t colour) {
  if (!g_colours || !g_context || !g_context->Device()) return nullptr;
  bool inserted = false;
  f3dTexture** slot = g_colours->FindOrInsert(colour, &inserted);
  if (!slot) return nullptr;
  if (!inserted) return *slot;
  f3dTexture* texture = g_context->Device()->CreateTexture(kF3dFormatA8R8G8B8, 1, 1, 1, 0);
  if (texture) {
    if (f3dSurface* s = texture->GetSurface(0, 0)) {
      f3dLockResult lock = s->Lock(nullptr, 3);
      if (lock.data) {
        std::memcpy(lock.data, &colour, 4);
        s->Unlock();
      }
      s->Release();
    }
  }
  *slot = texture;
  return texture;
}

fFragmentMaterialParameters Parameters(const FragmentMaterialData* d) {
  if (!d) return {nullptr, nullptr, 0, nullptr};
  return {d, d->parameters.Get(), d->parameters.Get() ? d->parameterCount : 0, d->values.Get()};
}

const char* NameAt(const FragmentMaterialData* d, uint32_t offset) {
  if (!d || !d->block.Get()) return "";
  const uint8_t* b = d->block.Get();
  const uint32_t n = Word(b + 12);
  const char* name = fResSpan{b + n, d->blockSize - n}.NameAt(offset);
  return name ? name : "";
}

}  // namespace FragmentMaterial

void FragmentMaterialHandle::ConstructFromCString(const char* name, fResSymbolSource* set, bool qualify) {
  fString text(name ? name : "");
  if (qualify) {
    fResType* type = FragmentMaterialType();
    text = TempFormat("%s:%s", text.CStr(), type ? type->Extension().CStr() : "fgm");
  }
  fResHandle handle(text, set);
  Assign(handle);
}
