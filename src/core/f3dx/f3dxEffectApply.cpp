// Effect parameters and technique application. Setters write values and
// device objects into the banks and only move generations; applying compares
// those generations to rebuild stale state and binding objects, then runs the
// technique's program into the device layer's caches. Every object word holds
// a 32-bit address word of a kit-heap object. The loader lets each operand
// name only words of its kind or words nothing fills, which stay zero and set
// no object; what the program takes out of a word is still checked for its
// class, since callers may put any object into a texture or sampler word.
#include <cmath>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dShader.h"
#include "core/device/f3dState.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/runtime/fPtr32.h"
#include "core/runtime/fReport.h"

namespace {

void Report(const char* what) {
  ReportMessage(kReportError, nullptr, what, "f3dx", 0, __FILE__, __LINE__, __func__);
}

// The value's bytes, or null when its bank holds no block (it reads as zeros).
const uint8_t* ReadAt(const f3dxEffect* effect, uint16_t slot) {
  const uint8_t* bank = effect->m_banks[f3dxBank(slot)];
  return bank ? bank + f3dxOffset(slot) : nullptr;
}

// The k-th 32-bit word of a value.
uint32_t Word(const f3dxEffect* effect, uint16_t slot, uint32_t k = 0) {
  uint32_t v = 0;
  if (const uint8_t* at = ReadAt(effect, slot)) std::memcpy(&v, at + 4 * k, 4);
  return v;
}

f3dRefCounted* ObjectAt(const f3dxEffect* effect, uint16_t slot) {
  return static_cast<f3dRefCounted*>(fAddressOf(Word(effect, slot)));
}

void PutObject(uint8_t* word, f3dRefCounted* object) {
  const uint32_t address = object ? fAddressWord(object) : 0;
  std::memcpy(word, &address, 4);
}

uint32_t ElementRecords(const f3dxEffectParameter* array) {
  return f3dxRecordCount(array + 1, 0xFFFF);
}

// Float to integer, truncated, with out-of-range values held at the ends.
int32_t Truncate(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f < -2147483648.0f) return INT32_MIN;
  return int32_t(f);
}

// ---- state and binding records ----

void SetBool(uint8_t& field, uint32_t v) { field = v != 0; }
void SetFloat(float& field, uint32_t v) { std::memcpy(&field, &v, 4); }

f3dRefCounted* BuildState(f3dDevice* device, uint16_t kind, const f3dxEffect* effect, const uint16_t* pairs,
                          uint32_t fields) {
  switch (kind) {
    case 1: {
      f3dBlendDesc d = f3dDefaultBlendDesc();
      for (uint32_t f = 0; f < fields; ++f) {
        const uint16_t index = pairs[2 * f];
        const uint32_t v = Word(effect, pairs[2 * f + 1]);
        if (index == 0) SetBool(d.alphaToCoverage, v);
        else if (index == 1) SetBool(d.alphaTest, v);
        else if (index == 2) d.alphaFunc = v;
        else if (index <= 6) SetBool(d.blendEnable[index - 3], v);
        else if (index == 7) d.srcColour = v;
        else if (index == 8) d.destColour = v;
        else if (index == 9) d.colourOp = v;
        else if (index == 10) d.srcAlpha = v;
        else if (index == 11) d.destAlpha = v;
        else if (index == 12) d.alphaOp = v;
        else if (index <= 16) d.writeMask[index - 13] = uint8_t(v);
      }
      return device->GetBlendState(d);
    }
    case 2: {
      f3dDepthStencilDesc d = f3dDefaultDepthStencilDesc();
      uint32_t* const ops[] = {&d.frontFail, &d.frontDepthFail, &d.frontPass, &d.frontFunc,
                               &d.backFail,  &d.backDepthFail,  &d.backPass,  &d.backFunc};
      for (uint32_t f = 0; f < fields; ++f) {
        const uint16_t index = pairs[2 * f];
        const uint32_t v = Word(effect, pairs[2 * f + 1]);
        if (index == 0) SetBool(d.depthEnable, v);
        else if (index == 1) d.depthWrite = uint8_t(v);
        else if (index == 2) d.depthFunc = v;
        else if (index == 3) SetBool(d.stencilEnable, v);
        else if (index == 4) d.stencilReadMask = uint8_t(v);
        else if (index == 5) d.stencilWriteMask = uint8_t(v);
        else if (index <= 13) *ops[index - 6] = v;
        else if (index == 14) SetBool(d.identity0, v);
        else if (index == 15) SetBool(d.identity1, v);
        else if (index == 16) d.identityWord = v;
      }
      return device->GetDepthStencilState(d);
    }
    case 3: {
      f3dRasterDesc d = f3dDefaultRasterDesc();
      for (uint32_t f = 0; f < fields; ++f) {
        const uint16_t index = pairs[2 * f];
        const uint32_t v = Word(effect, pairs[2 * f + 1]);
        if (index == 0) d.fillMode = v;
        else if (index == 1) d.cullMode = v;
        else if (index == 2) SetFloat(d.depthBias, v);
        else if (index == 3) SetFloat(d.slopeScaledDepthBias, v);
      }
      return device->GetRasterState(d);
    }
    default: {
      f3dSamplerDesc d = f3dDefaultSamplerDesc();
      uint32_t* const words[] = {&d.filter,      &d.addressU,    &d.addressV,    &d.addressW,
                                 &d.maxAnisotropy, &d.maxMipLevel, &d.minMipLevel};
      for (uint32_t f = 0; f < fields; ++f) {
        const uint16_t index = pairs[2 * f];
        const uint32_t v = Word(effect, pairs[2 * f + 1]);
        if (index <= 6) *words[index] = v;
        else if (index == 7) SetFloat(d.lodBias, v);
        else if (index == 8) d.borderColour = v;
        else if (index == 9) d.identity4 = v;
        else if (index == 10) d.identity2 = v;
      }
      return device->GetSamplerState(d);
    }
  }
}

// Builds `count` state records from `pos` into `bank` (0 instance, 1 shared).
void BuildStates(f3dxEffect* effect, uint32_t bank, uint32_t pos, uint32_t count) {
  f3dxSharedEffect* shared = effect->m_shared;
  f3dDevice* device = shared->m_context->Device();
  const uint16_t* program = shared->m_program;
  uint8_t* block = effect->m_banks[bank];
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t target = program[pos], kind = program[pos + 1], fields = program[pos + 2];
    uint8_t* word = block + f3dxOffset(target);
    f3dRefCounted* made = BuildState(device, kind, effect, program + pos + 3, fields);
    f3dRefCounted* held = static_cast<f3dRefCounted*>(fAddressOf(Word(effect, target)));
    pos += 3 + 2u * fields;
    if (!made) Report("effect state object could not be made");
    if (made && made == held) {
      made->Release();  // the device's reference for an object already held
      continue;
    }
    f3dxReleaseStateWord(device, kind, word);
    PutObject(word, made);
    // The bindings that pair a texture with this sampler are stale now. A
    // shared sampler also serves the instances' bindings of every instance
    // of this part, so the context's generation moves.
    if (kind == 4 && bank == 0) --effect->m_bindingGeneration;
    if (kind == 4 && bank == 1) shared->m_context->RaiseBindingGeneration();
  }
}

void BuildBindings(f3dxEffect* effect, uint32_t bank, uint32_t pos, uint32_t count) {
  f3dDevice* device = effect->m_shared->m_context->Device();
  const uint16_t* program = effect->m_shared->m_program;
  uint8_t* block = effect->m_banks[bank];
  for (uint32_t i = 0; i < count; ++i, pos += 3) {
    uint8_t* word = block + f3dxOffset(program[pos]);
    auto* texture = dynamic_cast<f3dTexture*>(ObjectAt(effect, program[pos + 1]));
    auto* sampler = dynamic_cast<f3dSamplerState*>(ObjectAt(effect, program[pos + 2]));
    auto* held = dynamic_cast<f3dTextureBinding*>(ObjectAt(effect, program[pos]));
    if (held && held->Texture() == texture && held->Sampler() == sampler) continue;
    f3dxReleaseBindingWord(device, word);
    if (texture && sampler) PutObject(word, device->GetTextureBinding(texture, sampler));
  }
}

// ---- the program ----

// Runs the constant program at `pos` into `out`; the bytes it spanned.
uint32_t RunConstants(const f3dxEffect* effect, uint32_t pos, uint8_t* out) {
  const uint16_t* program = effect->m_shared->m_program;
  uint32_t at = 0;
  auto put32 = [&](const void* v) {
    std::memcpy(out + at, v, 4);
    at += 4;
  };
  auto copy = [&](uint16_t slot, uint32_t floats) {
    if (const uint8_t* from = ReadAt(effect, slot)) std::memcpy(out + at, from, 4u * floats);
    else std::memset(out + at, 0, 4u * floats);
    at += 4u * floats;
  };
  for (;;) {
    const uint16_t op = program[pos];
    const uint16_t* a = program + pos + 1;
    switch (op) {
      case 0: at += a[0]; pos += 2; break;
      case 1: {
        const int32_t v = int32_t(Word(effect, a[0])), one = v > int16_t(a[1]);
        put32(&one);
        pos += 3;
        break;
      }
      case 2: {
        const int32_t v = int32_t(Word(effect, a[0]));
        for (int32_t k = int16_t(a[1]); k <= int16_t(a[2]); ++k) {
          const int32_t one = v > k;
          put32(&one);
        }
        pos += 4;
        break;
      }
      case 3: {
        const float one = int32_t(Word(effect, a[0])) > int16_t(a[1]) ? 1.0f : 0.0f;
        put32(&one);
        pos += 3;
        break;
      }
      case 4: copy(a[0], 1); pos += 2; break;
      case 5: copy(a[0], 2); pos += 2; break;
      case 6: copy(a[0], 4); pos += 2; break;
      case 7: copy(a[0], 8); pos += 2; break;
      case 8: copy(a[0], 12); pos += 2; break;
      case 9: copy(a[0], 16); pos += 2; break;
      case 10: copy(a[1], a[0]); pos += 3; break;
      case 11: case 12: {
        const uint32_t n = op == 11 ? 1 : a[0];
        const uint16_t slot = op == 11 ? a[0] : a[1];
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t bits = Word(effect, slot, k);
          float f;
          std::memcpy(&f, &bits, 4);
          const int32_t v = Truncate(f);
          put32(&v);
        }
        pos += op == 11 ? 2 : 3;
        break;
      }
      case 13: case 14: {
        const uint32_t n = op == 13 ? 1 : a[0];
        const uint16_t slot = op == 13 ? a[0] : a[1];
        for (uint32_t k = 0; k < n; ++k) {
          const float f = float(int32_t(Word(effect, slot, k)));
          put32(&f);
        }
        pos += op == 13 ? 2 : 3;
        break;
      }
      default: return at;
    }
  }
}

// Opcodes 10-15: the constant program into the shadow file from the start
// register, then one upload of the range (pixel bools: what was written).
static_assert(sizeof f3dDevice::m_vsBool / sizeof(BOOL) == kF3dxConstantRegisters[0] &&
                  sizeof f3dDevice::m_vsInt / 16 == kF3dxConstantRegisters[1] &&
                  sizeof f3dDevice::m_vsFloat / 16 == kF3dxConstantRegisters[2] &&
                  sizeof f3dDevice::m_psBool / sizeof(BOOL) == kF3dxConstantRegisters[3] &&
                  sizeof f3dDevice::m_psInt / 16 == kF3dxConstantRegisters[4] &&
                  sizeof f3dDevice::m_psFloat / 16 == kF3dxConstantRegisters[5],
              "the load check's constant files are the device's shadow files");
void UploadConstants(f3dxEffect* effect, f3dDevice* device, uint16_t op, const uint16_t* a) {
  const uint32_t start = a[0];
  device->m_constantStart[op - 10] = start;
  void* out = nullptr;
  switch (op) {
    case 10: out = device->m_vsBool + start; break;
    case 11: out = device->m_vsInt[start]; break;
    case 12: out = device->m_vsFloat[start]; break;
    case 13: out = device->m_psBool + start; break;
    case 14: out = device->m_psInt[start]; break;
    default: out = device->m_psFloat[start]; break;
  }
  const uint32_t written = RunConstants(effect, a[2], static_cast<uint8_t*>(out));
  const uint32_t count = op == 13 ? written / 4 : a[1];
  IDirect3DDevice9* d3d = device->Device();
  switch (op) {
    case 10: d3d->SetVertexShaderConstantB(start, device->m_vsBool + start, count); break;
    case 11: d3d->SetVertexShaderConstantI(start, device->m_vsInt[start], count); break;
    case 12: d3d->SetVertexShaderConstantF(start, device->m_vsFloat[start], count); break;
    case 13: d3d->SetPixelShaderConstantB(start, device->m_psBool + start, count); break;
    case 14: d3d->SetPixelShaderConstantI(start, device->m_psInt[start], count); break;
    default: d3d->SetPixelShaderConstantF(start, device->m_psFloat[start], count); break;
  }
}

// The first key-table entry not below the key, if its words equal the key.
bool FindVariant(const f3dxEffect* effect, const uint16_t* a, uint32_t* target) {
  const uint32_t n = a[0], m = a[1];
  const uint32_t* keys = effect->m_shared->m_keys;
  auto compare = [&](uint32_t entry) {  // the entry's key against the values in the key slots
    const uint32_t* words = keys + a[2 + n + entry];
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t w = int32_t(words[k]), v = int32_t(Word(effect, a[2 + k]));
      if (w != v) return w < v ? -1 : 1;
    }
    return 0;
  };
  uint32_t low = 0, high = m;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (compare(mid) < 0) low = mid + 1;
    else high = mid;
  }
  if (low == m || compare(low) != 0) return false;
  *target = a[2 + n + m + low];
  return true;
}

}  // namespace

void f3dxReleaseStateWord(f3dDevice* device, uint16_t kind, uint8_t* word) {
  uint32_t address;
  std::memcpy(&address, word, 4);
  auto* object = static_cast<f3dRefCounted*>(fAddressOf(address));
  // A current state object held only here leaves the device first, marked dirty.
  if (object && device && object->RefCount() == 1) {
    if (kind == 1 && device->CurrentBlendState() == object) device->SetBlendState(nullptr);
    if (kind == 2 && device->CurrentDepthStencilState() == object) device->SetDepthStencilState(nullptr);
    if (kind == 3 && device->CurrentRasterState() == object) device->SetRasterState(nullptr);
  }
  f3dxReleaseObjectWord(word);
}

void f3dxReleaseBindingWord(f3dDevice* device, uint8_t* word) {
  uint32_t address;
  std::memcpy(&address, word, 4);
  auto* object = static_cast<f3dRefCounted*>(fAddressOf(address));
  // A blob may aim a binding record at a word another record fills too.
  auto* binding = dynamic_cast<f3dTextureBinding*>(object);
  if (binding && device) device->ReleaseTextureBinding(binding);
  else if (object) object->Release();
  std::memset(word, 0, 4);
}

// ---- parameters ----

f3dxEffectParameter* EffectFindParameter(f3dxEffect* effect, const f3dxEffectParameter* parent, const char* name,
                                         bool includeGlobals) {
  if (!effect || !name) return nullptr;
  const int32_t id = effect->Context()->FindName(name);
  if (id < 0) return nullptr;
  const f3dxSharedEffect* shared = effect->m_shared;
  if (!parent) {
    for (uint32_t p = 0; p < shared->m_parameterCount; ++p) {
      f3dxEffectParameter* top = shared->m_parameters[p];
      if (f3dxBank(top->slot) == 2 && !includeGlobals) return nullptr;
      if (top->name == id) return top;
    }
    return nullptr;
  }
  if ((parent->flags & (kF3dxCompound | kF3dxStructure)) != (kF3dxCompound | kF3dxStructure)) return nullptr;
  auto* member = const_cast<f3dxEffectParameter*>(parent + 1);
  for (uint32_t m = 0; m < f3dxChildCount(parent->flags); ++m) {
    if (f3dxBank(member->slot) == 2 && !includeGlobals) return nullptr;
    if (member->name == id) return member;
    member += f3dxRecordCount(member, 0xFFFF);
  }
  return nullptr;
}

f3dxEffectParameter* EffectGetParameterElement(const f3dxEffectParameter* array, uint32_t n) {
  if (!array || (array->flags & (kF3dxCompound | kF3dxStructure)) != kF3dxCompound) return nullptr;
  if (n >= f3dxChildCount(array->flags)) return nullptr;
  return const_cast<f3dxEffectParameter*>(array + 1 + n * ElementRecords(array));
}

uint8_t* EffectParameterData(f3dxEffect* effect, const f3dxEffectParameter* parameter) {
  uint8_t* bank = effect->m_banks[f3dxBank(parameter->slot)];
  return bank ? bank + f3dxOffset(parameter->slot) : nullptr;
}

namespace {

// Both value setters: rows x columns floats, three-column rows padded to four.
void SetValue(f3dxEffect* effect, const f3dxEffectParameter* p, const float* source, bool packed) {
  if (!effect || !p || !source) return;
  if ((p->flags & kF3dxCompound) || f3dxHoldsObject(*p)) {
    Report("effect value setter given a compound or object parameter");
    return;
  }
  effect->m_stateGeneration -= (p->flags >> 11) & 1;
  effect->Context()->RaiseStateGeneration((p->flags >> 12) & 1);
  uint8_t* to = EffectParameterData(effect, p);
  if (!to) return;
  const uint32_t rows = ((p->flags >> 5) & 3) + 1, columns = ((p->flags >> 7) & 3) + 1;
  const uint32_t stride = columns == 3 ? 4 : columns;
  float out[16] = {};
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < stride; ++c) out[r * stride + c] = packed ? source[r + 4 * c] : source[4 * r + c];
  const uint32_t bytes = rows * stride * 4;
  std::memcpy(to, out, bytes < p->size ? bytes : p->size);
}

void Replace(uint8_t* word, f3dRefCounted* object) {
  uint32_t address;
  std::memcpy(&address, word, 4);
  if (fAddressOf(address) == object) return;
  if (object) object->AddRef();
  f3dxReleaseObjectWord(word);
  PutObject(word, object);
}

}  // namespace

void EffectSetParameterValue(f3dxEffect* effect, const f3dxEffectParameter* parameter, const float* source) {
  SetValue(effect, parameter, source, false);
}

void EffectSetParameterPacked(f3dxEffect* effect, const f3dxEffectParameter* parameter, const float* source) {
  SetValue(effect, parameter, source, true);
}

void EffectSetParameterObjects(f3dxEffect* effect, const f3dxEffectParameter* array, f3dRefCounted* const* objects,
                               uint32_t count) {
  if (!effect || !array) return;
  if (!(array->flags & kF3dxCompound)) {
    EffectSetParameterObject(effect, array, count ? objects[0] : nullptr);
    return;
  }
  const f3dxEffectParameter* first = EffectGetParameterElement(array, 0);
  if (!first || !f3dxHoldsObject(*first)) {
    Report("effect object setter given a parameter that holds no objects");
    return;
  }
  const uint32_t elements = f3dxChildCount(array->flags);
  for (uint32_t i = 0; i < elements; ++i) {
    uint8_t* word = EffectParameterData(effect, EffectGetParameterElement(array, i));
    if (word) Replace(word, i < count ? objects[i] : nullptr);
  }
  effect->Context()->RaiseBindingGeneration((first->flags >> 14) & 1);
  effect->m_bindingGeneration -= (first->flags >> 13) & 1;
}

void EffectSetParameterObject(f3dxEffect* effect, const f3dxEffectParameter* parameter, f3dRefCounted* object) {
  if (!effect || !parameter) return;
  if (!f3dxHoldsObject(*parameter)) {
    Report("effect object setter given a parameter that holds no objects");
    return;
  }
  if (uint8_t* word = EffectParameterData(effect, parameter)) Replace(word, object);
  effect->Context()->RaiseBindingGeneration((parameter->flags >> 14) & 1);
  effect->m_bindingGeneration -= (parameter->flags >> 13) & 1;
}

// ---- techniques ----

int32_t EffectFindTechnique(f3dxEffect* effect, const char* name) {
  if (!effect || !name) return -1;
  const int32_t id = effect->Context()->FindName(name);
  if (id < 0) return -1;
  const f3dxSharedEffect* shared = effect->m_shared;
  for (uint32_t t = 0; t < shared->m_techniqueCount; ++t)
    if (shared->m_program[shared->m_techniquePos + 2 * t + 1] == id) return int32_t(t);
  return -1;
}

bool EffectApplyPass(f3dxEffect* effect, uint32_t) {
  if (!effect) return false;
  f3dxSharedEffect* shared = effect->m_shared;
  f3dxContext* context = shared->m_context;
  f3dDevice* device = context->Device();
  const uint32_t technique = context->CurrentTechnique();
  if (!device || technique >= shared->m_techniqueCount) {
    Report(device ? "effect has no such technique" : "effect applied without a device");
    return false;
  }
  if (shared->m_stateGeneration != context->StateGeneration()) {
    BuildStates(effect, 1, shared->m_sharedStatePos, shared->m_sharedStateCount);
    shared->m_stateGeneration = context->StateGeneration();
  }
  if (effect->m_stateGeneration != context->StateGeneration()) {
    BuildStates(effect, 0, shared->m_instanceStatePos, shared->m_instanceStateCount);
    effect->m_stateGeneration = context->StateGeneration();
  }
  if (shared->m_bindingGeneration != context->BindingGeneration()) {
    BuildBindings(effect, 1, shared->m_sharedBindingPos, shared->m_sharedBindingCount);
    shared->m_bindingGeneration = context->BindingGeneration();
  }
  if (effect->m_bindingGeneration != context->BindingGeneration()) {
    BuildBindings(effect, 0, shared->m_instanceBindingPos, shared->m_instanceBindingCount);
    effect->m_bindingGeneration = context->BindingGeneration();
  }

  const uint16_t* program = shared->m_program;
  uint32_t pos = program[shared->m_techniquePos + 2 * technique];
  // Variants may jump anywhere, back too. Nothing a program runs changes the
  // values its jumps read, so a run that takes more opcodes than the list
  // has words came back to one of them and would go round for ever.
  for (uint32_t steps = 0;; ++steps) {
    if (steps > shared->m_programWords) {
      Report("effect technique program loops");
      return false;
    }
    const uint16_t op = program[pos];
    const uint16_t* a = program + pos + 1;
    switch (op) {
      case kF3dxOpBlend:
        device->SetBlendState(dynamic_cast<f3dBlendState*>(ObjectAt(effect, a[0])));
        pos += 2;
        break;
      case kF3dxOpDepthStencil:
        device->SetDepthStencilState(dynamic_cast<f3dDepthStencilState*>(ObjectAt(effect, a[0])));
        pos += 2;
        break;
      case kF3dxOpRaster:
        device->SetRasterState(dynamic_cast<f3dRasterState*>(ObjectAt(effect, a[0])));
        pos += 2;
        break;
      case kF3dxOpAlphaRef: device->SetAlphaRef(uint8_t(Word(effect, a[0]))); pos += 2; break;
      case kF3dxOpStencilRef: device->SetStencilRef(uint8_t(Word(effect, a[0]))); pos += 2; break;
      case kF3dxOpBlendFactor: device->SetBlendFactor(Word(effect, a[0])); pos += 2; break;
      case kF3dxOpShaders:
        device->SetVertexShader(shared->VertexShader(a[0]));
        device->SetPixelShader(shared->PixelShader(a[1]));
        pos += 3;
        break;
      case kF3dxOpVertexTextures:
      case kF3dxOpPixelTextures: {
        const uint32_t base = op == kF3dxOpVertexTextures ? 16 : 0;
        for (uint32_t i = 0; i < a[0]; ++i)
          device->SetTextureBinding(base + a[1 + 2 * i], dynamic_cast<f3dTextureBinding*>(ObjectAt(effect, a[2 + 2 * i])));
        pos += 2 + 2u * a[0];
        break;
      }
      case 10: case 11: case 12: case 13: case 14: case kF3dxOpPixelFloats:
        UploadConstants(effect, device, op, a);
        pos += 4;
        break;
      case kF3dxOpRequire:
        if (!effect->m_banks[f3dxBank(a[0])]) return false;
        pos += 2;
        break;
      case kF3dxOpVariant: {
        uint32_t target;
        if (!FindVariant(effect, a, &target)) return false;
        pos = target;
        break;
      }
      case kF3dxOpEnd: return true;
      default: return false;  // the load-time check lets no other opcode through
    }
  }
}
