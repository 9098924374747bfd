// Parameter blocks and layouts (see the header). The packed block: eight
// start indices (types 1-8), the entry count, the 6-byte entries from byte 9,
// then the values from (6 n + 24) rounded down to 16. A layout's allocation
// holds its entries, then the values. Value offsets are 16-bit, from the
// start of the allocation.
#include "core/fFragment/fFragmentParameterBlock.h"

#include <cstring>

#include "core/device/f3dObject.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}

uint32_t ValueBytes(const fFragmentParameterSource& s) {
  static const uint8_t kBytes[kParamTypeCount] = {64, 16, 16, 16, 4, 4, 4, 0, 1};
  return s.type == kParamTextureArray ? 1 + 4 * s.count : kBytes[s.type];
}

uint32_t Align(uint32_t at, uint32_t to) { return (at + to - 1) & ~(to - 1); }

const char* NameText(uint16_t id) {
  fNameTable* table = SharedNameTable();
  return table ? table->GetText(id) : "";
}

f3dRefCounted* TextureAt(const uint8_t* word) {
  uint32_t w;
  std::memcpy(&w, word, 4);
  return static_cast<f3dRefCounted*>(fAddressOf(w));
}
void PutTexture(uint8_t* word, f3dRefCounted* texture) {
  const uint32_t w = fAddressWord(texture);
  std::memcpy(word, &w, 4);
}
void ReleaseTextureWord(uint8_t* word) {
  if (f3dRefCounted* t = TextureAt(word)) t->Release();
  PutTexture(word, nullptr);
}

// Copies the source's value into place, referencing its textures.
void StoreValue(uint8_t* to, const fFragmentParameterSource& s) {
  if (s.type == kParamTexture) {
    PutTexture(to, AddTextureReference(static_cast<f3dRefCounted*>(const_cast<void*>(s.value))));
  } else if (s.type == kParamTextureArray) {
    to[0] = uint8_t(s.count);
    auto* list = static_cast<f3dRefCounted* const*>(s.value);
    for (uint32_t i = 0; i < s.count; ++i) PutTexture(to + 1 + 4 * i, AddTextureReference(list ? list[i] : nullptr));
  } else if (s.value) {
    std::memcpy(to, s.value, ValueBytes(s));
  }
}

// Names, textures and texture arrays of entries give back their references.
void ReleaseEntry(const fFragmentParameterEntry& e, uint8_t* base) {
  if (fNameTable* table = SharedNameTable(); table && e.name) table->Release(e.name);
  uint8_t* value = base + e.valueOffset;
  if (e.type == kParamTexture) ReleaseTextureWord(value);
  if (e.type == kParamTextureArray)
    for (uint32_t i = 0; i < value[0]; ++i) ReleaseTextureWord(value + 1 + 4 * i);
}

// Writes one value into the effect by its type.
void WriteValue(f3dxEffect* effect, const f3dxEffectParameter* p, uint16_t type, const uint8_t* value) {
  if (type == kParamMatrix) {
    float m[16];
    std::memcpy(m, value, sizeof m);
    EffectSetParameterValue(effect, p, m);
    return;
  }
  if (type == kParamTexture) {
    uint8_t* slot = EffectParameterData(effect, p);
    f3dRefCounted* texture = TextureAt(value);
    if (slot && f3dxHoldsObject(*p) && TextureAt(slot) == texture) return;
    EffectSetParameterObject(effect, p, texture);
    return;
  }
  if (type == kParamTextureArray) {
    f3dRefCounted* list[255];
    for (uint32_t i = 0; i < value[0]; ++i) list[i] = TextureAt(value + 1 + 4 * i);
    EffectSetParameterObjects(effect, p, list, value[0]);
    return;
  }
  if ((p->flags & kF3dxCompound) || f3dxHoldsObject(*p)) return;  // no plain slot to copy into
  static const uint8_t kCopy[kParamTypeCount] = {0, 16, 12, 8, 0, 4, 4, 0, 4};
  effect->m_stateGeneration -= (p->flags >> 11) & 1;
  effect->Context()->RaiseStateGeneration((p->flags >> 12) & 1);
  uint8_t* slot = EffectParameterData(effect, p);
  if (!slot) return;
  uint8_t widened[4];
  if (type == kParamBool) {
    const uint32_t v = value[0];
    std::memcpy(widened, &v, 4);
    value = widened;
  }
  const uint32_t bytes = kCopy[type] < p->size ? kCopy[type] : p->size;
  std::memcpy(slot, value, bytes);
}

// Whether the name is a used parameter of the effect's own.
bool IsObjectParameter(f3dxEffect* effect, uint16_t nameId) {
  const f3dxEffectParameter* p = EffectFindParameter(effect, nullptr, NameText(nameId), false);
  return p && (p->flags & 0x8000);
}

bool CheckSources(const fFragmentParameterSource* sources, uint32_t count) {
  if (count > 255) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (sources[i].type >= kParamTypeCount || (sources[i].type == kParamTextureArray && sources[i].count > 255))
      return false;
  return SharedNameTable() != nullptr;
}

fName Intern(const char* name) {
  fNameTable* table = SharedNameTable();
  const char* text = name ? name : "";
  return table->Intern(text, table->Hash(text), false);
}

}  // namespace

f3dRefCounted* AddTextureReference(f3dRefCounted* texture) {
  if (texture) texture->AddRef();
  return texture;
}

// ---- the block ----

bool fFragmentParameterBlock::Build(const fFragmentParameterSource* sources, uint32_t count) {
  Destroy();
  if (!CheckSources(sources, count)) {
    Report("parameter block: a bad entry type, more than 255 entries or no name table");
    return false;
  }
  // Stable grouping by type: entry order within a type is the caller's.
  uint32_t order[255], n = 0, starts[kParamTypeCount + 1] = {};
  for (uint32_t type = 0; type < kParamTypeCount; ++type) {
    starts[type] = n;
    for (uint32_t i = 0; i < count; ++i)
      if (sources[i].type == type) order[n++] = i;
  }
  uint32_t at = (6 * count + 24) & ~15u, offsets[255];
  for (uint32_t k = 0; k < count; ++k) {
    const fFragmentParameterSource& s = sources[order[k]];
    at = Align(at, s.type <= kParamVector2 ? 16 : 4);
    offsets[k] = at;
    at += ValueBytes(s);
  }
  if (at > 0xFFFF) {
    Report("parameter block: the values do not fit 16-bit offsets");
    return false;
  }
  auto* block = static_cast<uint8_t*>(MemAllocAligned(16, at, 0));
  if (!block) return false;
  std::memset(block, 0, at);
  for (uint32_t type = 1; type < kParamTypeCount; ++type) block[type - 1] = uint8_t(starts[type]);
  block[8] = uint8_t(count);
  for (uint32_t k = 0; k < count; ++k) {
    const fFragmentParameterSource& s = sources[order[k]];
    const fFragmentParameterEntry e{Intern(s.name), s.type, uint16_t(offsets[k])};
    std::memcpy(block + 9 + 6 * k, &e, 6);
    StoreValue(block + offsets[k], s);
  }
  m_block = block;
  m_count = count;
  return true;
}

fFragmentParameterEntry fFragmentParameterBlock::Entry(uint32_t i) const {
  fFragmentParameterEntry e{};
  if (m_block && i < m_count) std::memcpy(&e, m_block + 9 + 6 * i, 6);
  return e;
}

uint8_t* fFragmentParameterBlock::Value(uint32_t i) const {
  return m_block && i < m_count ? m_block + Entry(i).valueOffset : nullptr;
}

uint32_t fFragmentParameterBlock::FindParameter(uint16_t nameId) const {
  uint32_t found = m_count;
  for (uint32_t i = 0; i < m_count; ++i)
    if (Entry(i).name == nameId) found = i;
  return found;
}

uint8_t* fFragmentParameterBlock::EntryValue(uint32_t type, uint32_t n, const char* setter) const {
  if (!m_block) return nullptr;
  const uint32_t index = TypeStart(type) + n;
#ifndef NDEBUG
  const uint32_t end = type + 1 < kParamTypeCount ? TypeStart(type + 1) : m_count;
  if (index >= end) {
    Report(TempFormat("parameter block %s(%u): the block has %u entries of that type", setter, n,
                      end - TypeStart(type)));
    return nullptr;
  }
#endif
  return Value(index);
}

void fFragmentParameterBlock::SetVector(uint32_t n, const float* xyzw) {
  if (uint8_t* v = EntryValue(kParamVector4, n, "SetVector")) std::memcpy(v, xyzw, 16);
}

void fFragmentParameterBlock::SetTexture(uint32_t n, f3dRefCounted* texture) {
  uint8_t* v = EntryValue(kParamTexture, n, "SetTexture");
  if (!v || TextureAt(v) == texture) return;
  AddTextureReference(texture);
  ReleaseTextureWord(v);
  PutTexture(v, texture);
}

void fFragmentParameterBlock::SetFloat(uint32_t n, float value) {
  if (uint8_t* v = EntryValue(kParamFloat, n, "SetFloat")) std::memcpy(v, &value, 4);
}

f3dxEffectParameter** fFragmentParameterBlock::ResolveHandles(f3dxEffect* effect) const {
  auto** handles = static_cast<f3dxEffectParameter**>(MemAlloc(sizeof(void*) * (m_count + 1)));
  if (!handles) return nullptr;
  for (uint32_t i = 0; i < m_count; ++i)
    handles[i] = effect ? EffectFindParameter(effect, nullptr, NameText(Entry(i).name), true) : nullptr;
  return handles;
}

void fFragmentParameterBlock::Apply(f3dxEffect* effect, f3dxEffectParameter* const* handles) const {
  if (!effect || !handles) return;
  for (uint32_t i = 0; i < m_count; ++i)
    if (handles[i]) WriteValue(effect, handles[i], Entry(i).type, Value(i));
}

bool fFragmentParameterBlock::HasObjectParameter(f3dxEffect* effect) const {
  for (uint32_t i = 0; effect && i < m_count; ++i)
    if (IsObjectParameter(effect, Entry(i).name)) return true;
  return false;
}

void fFragmentParameterBlock::Release() {
  if (--m_refCount) return;
  Destroy();
  delete this;
}

void fFragmentParameterBlock::Destroy() {
  if (!m_block) return;
  for (uint32_t i = 0; i < m_count; ++i) ReleaseEntry(Entry(i), m_block);
  MemFree(m_block);
  m_block = nullptr;
  m_count = 0;
}

// ---- the layout ----

bool fFragmentParameterLayout::Build(const fFragmentParameterSource* sources, uint32_t count) {
  Destroy();
  if (!CheckSources(sources, count)) {
    Report("parameter layout: a bad entry type, more than 255 entries or no name table");
    return false;
  }
  uint32_t at = 6 * count, offsets[255];
  for (uint32_t i = 0; i < count; ++i) {
    at = Align(at, sources[i].type <= kParamVector2 ? 16 : 4);
    offsets[i] = at;
    at += ValueBytes(sources[i]);
  }
  if (at > 0xFFFF) {
    Report("parameter layout: the values do not fit 16-bit offsets");
    return false;
  }
  auto* block = static_cast<uint8_t*>(MemAllocAligned(16, at ? at : 1, 0));
  if (!block) return false;
  std::memset(block, 0, at);
  auto* entries = reinterpret_cast<fFragmentParameterEntry*>(block);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = {Intern(sources[i].name), sources[i].type, uint16_t(offsets[i])};
    StoreValue(block + offsets[i], sources[i]);
  }
  m_entries = entries;
  m_count = count;
  return true;
}

void fFragmentParameterLayout::ApplyByName(f3dxEffect* effect) const {
  auto* base = reinterpret_cast<const uint8_t*>(m_entries);
  for (uint32_t i = 0; effect && i < m_count; ++i) {
    const fFragmentParameterEntry& e = m_entries[i];
    if (f3dxEffectParameter* p = EffectFindParameter(effect, nullptr, NameText(e.name), false))
      WriteValue(effect, p, e.type, base + e.valueOffset);
  }
}

bool fFragmentParameterLayout::HasObjectParameter(f3dxEffect* effect) const {
  for (uint32_t i = 0; effect && i < m_count; ++i)
    if (IsObjectParameter(effect, m_entries[i].name)) return true;
  return false;
}

void fFragmentParameterLayout::Destroy() {
  if (!m_entries) return;
  auto* base = reinterpret_cast<uint8_t*>(m_entries);
  for (uint32_t i = 0; i < m_count; ++i) ReleaseEntry(m_entries[i], base);
  MemFree(m_entries);
  m_entries = nullptr;
  m_count = 0;
}

void fFragmentParameterLayout::Release() {
  if (--m_refCount) return;
  delete this;
}
