// Effect loading and instance lifetime. EffectLoad checks the blob's bounds
// first, interns names, relocates global slots in its copy of the program
// list (only words the program reads as global slots), then checks that
// program against the banks; every word that will hold
// a device object (texture and sampler values, state and binding targets, and
// the words nothing fills that binding samplers and operands name) is zeroed
// in the blocks it makes, since a blob's bytes are never objects.
#include "core/f3dx/f3dxEffect.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/device/f3dShader.h"
#include "core/device/f3dState.h"
#include "core/f3dx/f3dxContext.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* what) {
  ReportMessage(kReportError, nullptr, TempFormat("effect blob refused: %s", what), "f3dx", 0, __FILE__, __LINE__,
                __func__);
}

// A fault of the program list, told by where it lies: the effect's author
// finds the statement by its technique and opcode. A technique's name word
// is the program's own, so a name that is no interned one is told by index.
void ReportProgramFault(const f3dxContext* context, const f3dxEffectBlob& blob, const uint16_t* program,
                        const char* reason, const f3dxProgramFault& where) {
  char told[256];
  if (where.relocation >= 0) {
    std::snprintf(told, sizeof told, "relocation entry %d: %s", where.relocation, reason);
  } else if (where.record >= 0) {
    std::snprintf(told, sizeof told, "%s binding record %d: its target holds %s, not a texture binding",
                  where.bank ? "shared" : "instance", where.record, f3dxWordKindName(where.held));
  } else if (where.technique < 0) {
    std::snprintf(told, sizeof told, "%s", reason);
  } else {
    const uint16_t name = program[blob.techniquePos + 2 * where.technique + 1];
    char technique[96], opcode[24] = "", detail[96];
    if (name < context->NameCount())
      std::snprintf(technique, sizeof technique, "technique \"%s\" (%d)", context->Name(name).CStr(), where.technique);
    else
      std::snprintf(technique, sizeof technique, "technique %d", where.technique);
    if (where.opcode >= 0) std::snprintf(opcode, sizeof opcode, ", opcode %d", where.opcode);
    if (where.wanted)
      std::snprintf(detail, sizeof detail, "its operand holds %s, not %s", f3dxWordKindName(where.held),
                    f3dxWordKindName(where.wanted));
    else
      std::snprintf(detail, sizeof detail, "%s", reason);
    std::snprintf(told, sizeof told, "%s%s: %s", technique, opcode, detail);
  }
  Report(told);
}

template <class T>
T* AllocArray(uint32_t count) {
  return static_cast<T*>(MemAlloc(sizeof(T) * (count ? count : 1)));
}

// One bit per 4-byte word of a bank.
struct WordMap {
  uint8_t* bits = nullptr;
  uint32_t words = 0;
  bool Make(uint32_t bytes) {
    words = bytes / 4;
    bits = AllocArray<uint8_t>(words / 8 + 1);
    if (bits) std::memset(bits, 0, words / 8 + 1);
    return bits != nullptr;
  }
  ~WordMap() { MemFree(bits); }
  bool Test(uint32_t w) const { return w < words && (bits[w / 8] >> (w % 8)) & 1; }
  void Set(uint32_t w) {
    if (w < words) bits[w / 8] |= uint8_t(1u << (w % 8));
  }
};

// The kinds of object each 4-byte word of a bank holds (f3dxWordKind bits).
struct KindMap {
  uint8_t* kinds = nullptr;
  uint32_t words = 0;
  bool Make(uint32_t bytes) {
    words = bytes / 4;
    kinds = AllocArray<uint8_t>(words);
    if (kinds) std::memset(kinds, 0, words ? words : 1);
    return kinds != nullptr;
  }
  ~KindMap() { MemFree(kinds); }
  void Set(uint32_t w, uint8_t kind) {
    if (w < words) kinds[w] |= kind;
  }
};

void ZeroObjects(uint8_t* block, uint32_t bytes, const KindMap& objects) {
  if (!block) return;
  for (uint32_t w = 0; w < objects.words && (w + 1) * 4 <= bytes; ++w)
    if (objects.kinds[w]) std::memset(block + 4 * w, 0, 4);
}

uint32_t GlobalAlignment(uint32_t size) { return size <= 4 ? 4 : size <= 8 ? 8 : 16; }

void ReleaseStateTargets(f3dxContext* context, uint8_t* bank, const uint16_t* program, uint32_t pos, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    f3dxReleaseStateWord(context->Device(), program[pos + 1], bank + f3dxOffset(program[pos]));
    pos += 3 + 2u * program[pos + 2];
  }
}

void ReleaseBindingTargets(f3dxContext* context, uint8_t* bank, const uint16_t* program, uint32_t pos,
                           uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, pos += 3) f3dxReleaseBindingWord(context->Device(), bank + f3dxOffset(program[pos]));
}

// Releases the textures and samplers a top-level parameter holds in `bank`.
void ReleaseHeldObjects(uint8_t* bank, const f3dxEffectParameter* top) {
  const uint32_t n = f3dxRecordCount(top, 0xFFFF);
  for (uint32_t k = 0; k < n; ++k)
    if (f3dxHoldsObject(top[k]))
      for (uint32_t o = 0; o + 4 <= top[k].size; o += 4) f3dxReleaseObjectWord(bank + f3dxOffset(top[k].slot) + o);
}

// Zeroes the target words of the state and binding records of one bank.
void ClearTargets(uint8_t* bank, const uint16_t* program, uint32_t statePos, uint32_t states, uint32_t bindingPos,
                  uint32_t bindings) {
  if (!bank) return;
  for (uint32_t i = 0; i < states; ++i) {
    std::memset(bank + f3dxOffset(program[statePos]), 0, 4);
    statePos += 3 + 2u * program[statePos + 2];
  }
  for (uint32_t i = 0; i < bindings; ++i) std::memset(bank + f3dxOffset(program[bindingPos + 3 * i]), 0, 4);
}

}  // namespace

void f3dxReleaseObjectWord(uint8_t* word) {
  uint32_t address;
  std::memcpy(&address, word, 4);
  if (address) static_cast<f3dRefCounted*>(fAddressOf(address))->Release();
  std::memset(word, 0, 4);
}

f3dVertexShader* f3dxSharedEffect::VertexShader(uint32_t index) const {
  if (index == 0 || index >= m_shaderEntries || !m_shaders) return nullptr;
  if (m_sharedTable) return m_sharedTable->VertexShader(index);
  return m_shaderKinds[index] == kF3dShaderVertex ? static_cast<f3dVertexShader*>(m_shaders[index]) : nullptr;
}

f3dPixelShader* f3dxSharedEffect::PixelShader(uint32_t index) const {
  if (index == 0 || index >= m_shaderEntries || !m_shaders) return nullptr;
  if (m_sharedTable) return m_sharedTable->PixelShader(index);
  return m_shaderKinds[index] == kF3dShaderPixel ? static_cast<f3dPixelShader*>(m_shaders[index]) : nullptr;
}

// ---- parameters ----

f3dxEffectParameter** EffectReadParameters(f3dxContext* context, const f3dxBlob& view, const uint16_t* ids,
                                           uint16_t* program, bool include, f3dxEffectParameter** localRecords) {
  const f3dxEffectBlob* blob = &view.header;
  const uint32_t topCount = include ? blob->parameterCount : blob->localParameterCount;
  auto** parameters = AllocArray<f3dxEffectParameter*>(topCount);
  auto* scratch = AllocArray<f3dxEffectParameter>(blob->recordCount);
  f3dxEffectParameter* local = blob->localRecordCount ? AllocArray<f3dxEffectParameter>(blob->localRecordCount) : nullptr;
  auto fail = [&](const char* why) -> f3dxEffectParameter** {
    if (why) Report(why);
    MemFree(parameters);
    MemFree(scratch);
    MemFree(local);
    return nullptr;
  };
  if (!parameters || !scratch || (blob->localRecordCount && !local)) return fail("out of memory");
  std::memset(parameters, 0, sizeof(f3dxEffectParameter*) * (topCount ? topCount : 1));
  std::memcpy(scratch, view.Section(blob->records), sizeof(f3dxEffectParameter) * blob->recordCount);
  for (uint32_t i = 0; i < blob->recordCount; ++i) scratch[i].name = ids[scratch[i].name];

  if (uint32_t(blob->techniquePos) + 2u * blob->techniqueCount > blob->programWords)
    return fail("technique table outside the program list");
  for (uint32_t t = 0; t < blob->techniqueCount; ++t) {
    uint16_t& name = program[blob->techniquePos + 2 * t + 1];
    if (name >= blob->nameCount) return fail("technique name outside the names");
    name = ids[name];
  }

  const uint8_t* globalValues = view.Section(blob->globalValues);
  const uint8_t* relocations = view.Section(blob->relocations);
  const char* why = nullptr;
  f3dxProgramFault where;
  if (!f3dxCheckRelocations(*blob, program, relocations, &why, &where)) {
    ReportProgramFault(context, *blob, program, why, where);
    return fail(nullptr);
  }
  // Without globals the list holds the local parameters alone, in their
  // order, wherever the globals sit between them.
  uint32_t nextRelocation = 0, localUsed = 0, top = 0, localTop = 0;
  for (uint32_t r = 0; r < blob->recordCount; ++top) {
    f3dxEffectParameter* first = scratch + r;
    const uint32_t n = f3dxRecordCount(first, blob->recordCount - r);
    r += n;
    if (f3dxBank(first->slot) != 2) {
      std::memcpy(local + localUsed, first, sizeof(f3dxEffectParameter) * n);
      parameters[include ? top : localTop++] = local + localUsed;
      localUsed += n;
      continue;
    }
    const uint32_t blobOffset = f3dxOffset(first->slot), size = first->size;
    for (uint32_t k = 0; k < n; ++k)
      if (f3dxOffset(first[k].slot) < blobOffset || f3dxOffset(first[k].slot) + first[k].size > blobOffset + size)
        return fail("global member outside its parameter");
    f3dxGlobalParameter* global = context->m_globals.FindValue(first->name);
    uint16_t diff;
    if (!global) {
      const uint32_t alignment = GlobalAlignment(size);
      const uint32_t aligned = (context->m_storeUsed + alignment - 1) & ~(alignment - 1);
      // Aligned first: the store's last bytes are tested as they will be used.
      if (uint64_t(aligned) + size > context->m_storeBytes || aligned + size > 0x10000)
        return fail("global parameter store full");
      auto* records = AllocArray<f3dxEffectParameter>(n);
      if (!records) return fail("out of memory");
      diff = uint16_t(aligned - blobOffset);
      for (uint32_t k = 0; k < n; ++k) {
        records[k] = first[k];
        records[k].slot = uint16_t(records[k].slot + diff);
      }
      std::memcpy(context->m_store + aligned, globalValues + blobOffset, size);
      for (uint32_t k = 0; k < n; ++k)
        if (f3dxHoldsObject(records[k])) std::memset(context->m_store + f3dxOffset(records[k].slot), 0, records[k].size);
      if (!context->m_globals.Insert(first->name, f3dxGlobalParameter{records, n})) {
        MemFree(records);
        return fail("out of memory");
      }
      context->m_storeUsed = aligned + size;
      global = context->m_globals.FindValue(first->name);
    } else {
      if (global->recordCount != n || global->records[0].size != size)
        return fail("global parameter declared again with another shape");
      diff = uint16_t(f3dxOffset(global->records[0].slot) - blobOffset);
      for (uint32_t k = 0; k < n; ++k) global->records[k].flags |= first[k].flags & kF3dxMergedFlags;
    }
    for (; nextRelocation < blob->relocationCount; ++nextRelocation) {
      uint16_t at;
      std::memcpy(&at, relocations + 2 * nextRelocation, 2);
      if (f3dxOffset(program[at]) >= blobOffset + size) break;
      program[at] = uint16_t(program[at] + diff);
    }
    if (include) parameters[top] = global->records;
  }
  MemFree(scratch);
  *localRecords = local;
  return parameters;
}

// ---- shared part ----

f3dxSharedEffect::f3dxSharedEffect(f3dxContext* context, const f3dxBlob& view, f3dxEffectParameter** parameters,
                                   f3dxEffectParameter* localRecords, uint16_t* program, bool include,
                                   f3dShaderTable* shared)
    : m_context(context),
      m_techniqueCount(view.header.techniqueCount),
      m_parameterCount(include ? view.header.parameterCount : view.header.localParameterCount),
      m_recordCount(include ? view.header.recordCount : view.header.localRecordCount),
      m_shaderCount(view.header.shaderCount),
      m_instanceStateCount(view.header.instanceStateCount),
      m_sharedStateCount(view.header.sharedStateCount),
      m_instanceBindingCount(view.header.instanceBindingCount),
      m_sharedBindingCount(view.header.sharedBindingCount),
      m_techniquePos(view.header.techniquePos),
      m_instanceStatePos(view.header.instanceStatePos),
      m_sharedStatePos(view.header.sharedStatePos),
      m_instanceBindingPos(view.header.instanceBindingPos),
      m_sharedBindingPos(view.header.sharedBindingPos),
      m_instanceInitBytes(view.header.instanceInitBytes),
      m_instanceBlockBytes(view.header.instanceBlockBytes),
      m_programWords(view.header.programWords),
      m_parameters(parameters),
      m_localRecords(localRecords),
      m_program(program),
      m_stateGeneration(context->StateGeneration() - 1),
      m_bindingGeneration(context->BindingGeneration() - 1) {
  m_keys = AllocArray<uint32_t>(view.header.keyWords);
  if (!m_keys) return;
  std::memcpy(m_keys, view.Section(view.header.keys), 4u * view.header.keyWords);
  if (view.header.sharedBlockBytes) {
    m_sharedValues = AllocArray<uint8_t>(view.header.sharedBlockBytes);
    if (!m_sharedValues) return;
    std::memset(m_sharedValues, 0, view.header.sharedBlockBytes);
    std::memcpy(m_sharedValues, view.Section(view.header.sharedValues), view.header.sharedInitBytes);
  }
  f3dDevice* device = context->Device();
  if (view.header.shaderCount == kF3dxSharedShaders) {
    if (!shared) return;
    m_sharedTable = shared;
    shared->AddRef();
    m_shaderEntries = shared->Count();
    m_shaders = AllocArray<f3dRefCounted*>(m_shaderEntries);
    if (!m_shaders) return;
    for (uint32_t i = 0; i < m_shaderEntries; ++i) {
      m_shaders[i] = shared->Entry(i);
      if (m_shaders[i]) m_shaders[i]->AddRef();
    }
  } else {
    m_shaderEntries = view.header.shaderCount + 1u;
    m_shaders = AllocArray<f3dRefCounted*>(m_shaderEntries);
    m_shaderKinds = AllocArray<uint8_t>(m_shaderEntries);
    if (!m_shaders || !m_shaderKinds) return;
    std::memset(m_shaders, 0, sizeof(f3dRefCounted*) * m_shaderEntries);
    std::memset(m_shaderKinds, 0, m_shaderEntries);
    const uint8_t* at = view.Section(view.header.shaders);
    for (uint32_t i = 1; i < m_shaderEntries; ++i) {
      // Records lie at any byte, one after another: the device reads them by copy.
      const auto* record = reinterpret_cast<const f3dShaderRecord*>(at);
      const uint32_t size = ShaderRecordSize(at);
      uint32_t magic = 0;
      uint16_t kind = 0;
      std::memcpy(&magic, at, 4);
      std::memcpy(&kind, at + offsetof(f3dShaderRecord, kind), 2);
      if (magic != kF3dShaderMagic) kind = __builtin_bswap16(kind);
      // A record the device cannot take leaves its entry empty.
      if (device && kind == kF3dShaderPixel) m_shaders[i] = device->GetPixelShader(record, size);
      if (device && kind == kF3dShaderVertex) m_shaders[i] = device->GetVertexShader(record, size);
      m_shaderKinds[i] = m_shaders[i] ? uint8_t(kind) : 0;
      at += size;
    }
  }
  m_complete = true;
}

f3dxSharedEffect::~f3dxSharedEffect() {
  f3dDevice* device = m_context->Device();
  if (m_shaders) {
    for (uint32_t i = 1; i < m_shaderEntries; ++i) {
      f3dRefCounted* shader = m_shaders[i];
      if (!shader) continue;
      if (device && shader->RefCount() == 1) {
        if (device->CurrentVertexShader() == shader) device->SetVertexShader(nullptr);
        if (device->CurrentPixelShader() == shader) device->SetPixelShader(nullptr);
      }
      shader->Release();
    }
  }
  if (m_sharedValues && m_parameters) {
    // Shared textures and samplers are this part's to release, as bank-0 ones are the instance's.
    for (uint32_t p = 0; p < m_parameterCount; ++p) {
      const f3dxEffectParameter* top = m_parameters[p];
      if (f3dxBank(top->slot) == 1) ReleaseHeldObjects(m_sharedValues, top);
    }
  }
  if (m_sharedValues && m_program) {
    ReleaseStateTargets(m_context, m_sharedValues, m_program, m_sharedStatePos, m_sharedStateCount);
    ReleaseBindingTargets(m_context, m_sharedValues, m_program, m_sharedBindingPos, m_sharedBindingCount);
  }
  MemFree(m_localRecords);
  MemFree(m_emptyWords);
  MemFree(m_program);
  MemFree(m_keys);
  MemFree(m_parameters);
  MemFree(m_sharedValues);
  MemFree(m_shaders);
  MemFree(m_shaderKinds);
  if (m_sharedTable) m_sharedTable->Release();
}

// ---- instances ----

f3dxEffect::f3dxEffect(f3dxSharedEffect* shared, const uint8_t* initialValues, uint32_t initialBytes)
    : m_link(this),
      m_shared(shared),
      m_banks{nullptr, shared->m_sharedValues, shared->m_context->ParameterStore()},
      m_stateGeneration(shared->m_context->StateGeneration() - 1),
      m_bindingGeneration(shared->m_context->BindingGeneration() - 1) {
  m_link.Append(shared->m_context->m_effects);
  if (shared->m_instanceBlockBytes) {
    m_banks[0] = AllocArray<uint8_t>(shared->m_instanceBlockBytes);
    if (m_banks[0]) {
      std::memset(m_banks[0], 0, shared->m_instanceBlockBytes);
      std::memcpy(m_banks[0], initialValues, initialBytes);
    }
  }
}

f3dxEffect::~f3dxEffect() {
  f3dxSharedEffect* shared = m_shared;
  f3dxContext* context = shared->m_context;
  // The hash reads bank 0, so the entry goes before the block.
  if (Interned()) context->Unhash(this);
  if (m_banks[0]) {
    for (uint32_t p = 0; p < shared->m_parameterCount; ++p) {
      const f3dxEffectParameter* top = shared->m_parameters[p];
      // Every bank-0 parameter, wherever the globals sit in the list.
      if (f3dxBank(top->slot) == 0) ReleaseHeldObjects(m_banks[0], top);
    }
    ReleaseStateTargets(context, m_banks[0], shared->m_program, shared->m_instanceStatePos, shared->m_instanceStateCount);
    ReleaseBindingTargets(context, m_banks[0], shared->m_program, shared->m_instanceBindingPos,
                          shared->m_instanceBindingCount);
    MemFree(m_banks[0]);
  }
  m_link.Unlink();
  if (--shared->m_refCount == 0) {
    shared->~f3dxSharedEffect();
    MemFree(shared);
  }
}

void f3dxEffect::Release() {
  const uint32_t references = (m_refCount & ~kInterned) - 1;
  m_refCount = (m_refCount & kInterned) | references;
  if (references == 0) EffectDestroy(this);
}

void EffectDestroy(f3dxEffect* effect) {
  effect->~f3dxEffect();
  MemFree(effect);
}

namespace {

// A new instance over `shared` whose bank 0 starts from `values`. Object words
// either gain a reference (a copy of a live instance's) or are cleared (a
// blob's bytes, never objects); state and binding objects are the new
// instance's own, built at its first application.
f3dxEffect* MakeInstance(f3dxSharedEffect* shared, const uint8_t* values, bool holdObjects) {
  void* block = MemAlloc(sizeof(f3dxEffect));
  if (!block) return nullptr;
  auto* instance = new (block) f3dxEffect(shared, values, values ? shared->m_instanceInitBytes : 0);
  ++shared->m_refCount;
  if (!instance->Complete()) {
    instance->Release();
    return nullptr;
  }
  uint8_t* bank = instance->m_banks[0];
  if (!bank) return instance;
  ClearTargets(bank, shared->m_program, shared->m_instanceStatePos, shared->m_instanceStateCount,
               shared->m_instanceBindingPos, shared->m_instanceBindingCount);
  // The words nothing fills that the program reads as objects: a blob's
  // initial bytes may cover them, and they must read as no object.
  if (!holdObjects)
    for (uint32_t i = 0; i < shared->m_emptyWordCount; ++i) std::memset(bank + shared->m_emptyWords[i], 0, 4);
  for (uint32_t p = 0; p < shared->m_parameterCount; ++p) {
    const f3dxEffectParameter* top = shared->m_parameters[p];
    if (f3dxBank(top->slot) != 0) continue;  // bank 1 is the shared part's
    const uint32_t n = f3dxRecordCount(top, 0xFFFF);
    for (uint32_t k = 0; k < n; ++k) {
      if (!f3dxHoldsObject(top[k])) continue;
      for (uint32_t o = 0; o + 4 <= top[k].size; o += 4) {
        uint8_t* word = bank + f3dxOffset(top[k].slot) + o;
        uint32_t address;
        std::memcpy(&address, word, 4);
        if (!holdObjects) std::memset(word, 0, 4);
        else if (address) static_cast<f3dRefCounted*>(fAddressOf(address))->AddRef();
      }
    }
  }
  return instance;
}

}  // namespace

f3dxEffect* EffectClone(f3dxEffect* effect) {
  return MakeInstance(effect->m_shared, effect->m_banks[0], true);
}

f3dxEffect* EffectInstanceOf(f3dxEffect* loaded, const void* blob) {
  const f3dxBlob view(blob);
  return MakeInstance(loaded->m_shared, view.Section(view.header.instanceValues), false);
}

// ---- loading ----

f3dxEffect* EffectLoad(f3dxContext* context, const void* data, uint32_t size, bool include,
                       f3dShaderTable* sharedShaders) {
  const char* why = nullptr;
  if (!f3dxCheckEffectBlob(data, size, &why)) {
    Report(why);
    return nullptr;
  }
  const f3dxBlob view(data);
  const f3dxEffectBlob* blob = &view.header;
  if (blob->shaderCount == kF3dxSharedShaders && !sharedShaders) {
    Report("shared shaders without a shader table");
    return nullptr;
  }
  uint16_t* ids = context->InternBlobNames(view);
  if (!ids) return nullptr;
  uint16_t* program = AllocArray<uint16_t>(blob->programWords);
  if (!program) {
    MemFree(ids);
    return nullptr;
  }
  std::memcpy(program, view.Section(blob->program), 2u * blob->programWords);
  include = include || blob->include == 1;
  f3dxEffectParameter* localRecords = nullptr;
  f3dxEffectParameter** parameters = EffectReadParameters(context, view, ids, program, include, &localRecords);
  if (!parameters) {
    MemFree(ids);
    MemFree(program);
    return nullptr;
  }
  auto fail = [&](const char* reason) -> f3dxEffect* {
    if (reason) Report(reason);
    MemFree(ids);
    MemFree(program);
    MemFree(parameters);
    MemFree(localRecords);
    return nullptr;
  };

  // Which words of each bank hold values and which hold device objects, of
  // which kind; a word may not be both, and the program's object operands
  // must be objects of the kind their opcode takes.
  WordMap values[3];
  KindMap objects[3];
  const uint32_t storeLimit = context->ParameterStoreBytes() < 0x10000 ? context->ParameterStoreBytes() : 0x10000;
  const uint32_t bankBytes[3] = {blob->instanceBlockBytes, blob->sharedBlockBytes, storeLimit};
  for (uint32_t b = 0; b < 3; ++b)
    if (!values[b].Make(bankBytes[b]) || !objects[b].Make(bankBytes[b])) return fail("out of memory");
  auto mark = [&](const f3dxEffectParameter* records, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      const f3dxEffectParameter& p = records[k];
      if (p.flags & kF3dxCompound) continue;
      const uint32_t bank = f3dxBank(p.slot), first = f3dxOffset(p.slot) / 4;
      if (!f3dxHoldsObject(p)) {
        for (uint32_t o = 0; o < p.size; o += 4) values[bank].Set(first + o / 4);
        continue;
      }
      const uint8_t kind = f3dxKind(p.flags) == kF3dxTexture ? kF3dxWordTexture : kF3dxWordSampler;
      for (uint32_t o = 0; o < p.size; o += 4) objects[bank].Set(first + o / 4, kind);
    }
  };
  if (localRecords) mark(localRecords, blob->localRecordCount);
  const uint8_t* blobRecords = view.Section(blob->records);
  for (uint32_t r = 0; r < blob->recordCount;) {
    f3dxEffectParameter top;
    std::memcpy(&top, blobRecords + sizeof top * r, sizeof top);
    if (f3dxBank(top.slot) == 2) {
      const f3dxGlobalParameter* global = context->FindGlobal(ids[top.name]);
      if (global) mark(global->records, global->recordCount);
    }
    r += f3dxRecordCount(blobRecords + sizeof top * r, blob->recordCount - r);
  }
  MemFree(ids);
  ids = nullptr;
  for (uint32_t b = 0; b < 3; ++b)
    for (uint32_t w = 0; w < values[b].words; ++w)
      if (values[b].Test(w) && objects[b].kinds[w]) return fail("a value word also holds a device object");

  f3dxBankLimits limits{};
  for (uint32_t b = 0; b < 3; ++b) {
    limits.bytes[b] = bankBytes[b];
    limits.kinds[b] = objects[b].kinds;
    limits.data[b] = values[b].bits;
  }
  limits.shaderEntries = blob->shaderCount == kF3dxSharedShaders ? sharedShaders->Count() : blob->shaderCount + 1u;
  const char* reason = nullptr;
  f3dxProgramFault where;
  if (!f3dxCheckProgram(*blob, program, limits, &reason, &where)) {
    ReportProgramFault(context, *blob, program, reason, where);
    return fail(nullptr);
  }

  void* sharedBlock = MemAlloc(sizeof(f3dxSharedEffect));
  if (!sharedBlock) return fail("out of memory");
  auto* shared = new (sharedBlock)
      f3dxSharedEffect(context, view, parameters, localRecords, program, include, sharedShaders);
  ZeroObjects(shared->m_sharedValues, blob->sharedBlockBytes, objects[1]);
  bool complete = shared->Complete();
  for (uint32_t w = 0; w < objects[0].words; ++w) shared->m_emptyWordCount += objects[0].kinds[w] == kF3dxWordEmpty;
  if (complete && shared->m_emptyWordCount) {
    shared->m_emptyWords = AllocArray<uint16_t>(shared->m_emptyWordCount);
    complete = shared->m_emptyWords != nullptr;
    for (uint32_t w = 0, i = 0; complete && w < objects[0].words; ++w)
      if (objects[0].kinds[w] == kF3dxWordEmpty) shared->m_emptyWords[i++] = uint16_t(4 * w);
  }
  void* effectBlock = complete ? MemAlloc(sizeof(f3dxEffect)) : nullptr;
  if (!effectBlock) {
    shared->~f3dxSharedEffect();
    MemFree(sharedBlock);
    Report("out of memory");
    return nullptr;
  }
  auto* effect = new (effectBlock)
      f3dxEffect(shared, view.Section(blob->instanceValues), blob->instanceInitBytes);
  if (!effect->Complete()) {
    effect->Release();
    Report("out of memory");
    return nullptr;
  }
  ZeroObjects(effect->Bank(0), blob->instanceBlockBytes, objects[0]);
  return effect;
}
