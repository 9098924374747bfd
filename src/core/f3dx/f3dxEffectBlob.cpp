// Bounds checks of effect blobs. Loose ".fxb" files are outside input, so the
// loader proves every header count, section and nested descriptor fits the
// blob before it reads them; the relocation list is checked against the
// words the program reads as slots before it is applied
// (f3dxCheckRelocations), the program list after relocation
// (f3dxCheckProgram), when its global slots hold store offsets. Nothing here
// asks more of a blob than its format gives: sections start at any byte,
// shader records have any size, programs lie in any order.
#include "core/f3dx/f3dxEffectBlob.h"

#include <cstddef>
#include <cstring>

#include "core/runtime/fMemory.h"

namespace {

uint16_t Flags(const uint8_t* record) {
  uint16_t flags;
  std::memcpy(&flags, record + offsetof(f3dxEffectParameter, flags), 2);
  return flags;
}

// The count of one descriptor's records, or 0 when it passes `available`
// or nests deeper than kF3dxMaxNesting (then `deep` is set, when given).
uint32_t RecordCount(const uint8_t* at, uint32_t available, uint32_t depth, bool* deep) {
  if (depth > kF3dxMaxNesting) {
    if (deep) *deep = true;
    return 0;
  }
  if (available == 0) return 0;
  const uint16_t flags = Flags(at);
  if (!(flags & kF3dxCompound)) return 1;
  const uint32_t children = f3dxChildCount(flags);
  uint64_t total = 1;
  if (flags & kF3dxStructure) {
    for (uint32_t i = 0; i < children; ++i) {
      uint32_t n = RecordCount(at + 8 * total, uint32_t(available - total), depth + 1, deep);
      if (n == 0) return 0;
      total += n;
    }
  } else if (children) {
    uint32_t n = RecordCount(at + 8, available - 1, depth + 1, deep);
    if (n == 0) return 0;
    total += uint64_t(n) * children;
  }
  return total <= available ? uint32_t(total) : 0;
}

bool Fail(const char** why, const char* reason) {
  if (why) *why = reason;
  return false;
}

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

uint32_t f3dxRecordCount(const void* at, uint32_t available) {
  return RecordCount(static_cast<const uint8_t*>(at), available, 0, nullptr);
}

uint32_t ShaderRecordSize(const void* record) {
  if (!record) return 0;
  uint32_t words[3];
  std::memcpy(words, record, sizeof words);
  if (words[0] == 0x68610008 && words[1] == 0x66336473) return words[2];
  if (words[0] == Swap32(0x68610008) && words[1] == Swap32(0x66336473)) return Swap32(words[2]);
  return 0;
}

bool f3dxCheckEffectBlob(const void* data, uint32_t size, const char** why) {
  if (!data || size < sizeof(f3dxEffectBlob)) return Fail(why, "shorter than its header");
  const f3dxBlob view(data);
  const f3dxEffectBlob& blob = view.header;
  const uint8_t* bytes = view.bytes;
  if (blob.magic0 != kF3dxBlobMagic0 || blob.magic1 != kF3dxBlobMagic1) return Fail(why, "wrong magic");
  if (blob.version != 1) return Fail(why, "wrong version");
  auto fits = [&](const uint32_t& field, uint64_t length) {
    const uint64_t start = f3dxSectionStart(&blob, &field);
    return start <= size && length <= size - start;
  };
  if (!fits(blob.names, 0)) return Fail(why, "names outside the blob");
  if (!fits(blob.shaders, 0)) return Fail(why, "shader records outside the blob");
  if (!fits(blob.records, uint64_t(blob.recordCount) * 8)) return Fail(why, "descriptors outside the blob");
  if (!fits(blob.instanceValues, blob.instanceInitBytes) || !fits(blob.sharedValues, blob.sharedInitBytes))
    return Fail(why, "initial values outside the blob");
  if (blob.instanceInitBytes > blob.instanceBlockBytes || blob.sharedInitBytes > blob.sharedBlockBytes)
    return Fail(why, "initial values larger than their block");
  if (!fits(blob.keys, uint64_t(blob.keyWords) * 4)) return Fail(why, "key table outside the blob");
  if (!fits(blob.program, uint64_t(blob.programWords) * 2)) return Fail(why, "program list outside the blob");
  if (!fits(blob.relocations, uint64_t(blob.relocationCount) * 2)) return Fail(why, "relocations outside the blob");
  if (!fits(blob.globalValues, 0)) return Fail(why, "global values outside the blob");

  // Names: each ends inside the blob.
  uint64_t at = f3dxSectionStart(&blob, &blob.names);
  for (uint32_t i = 0; i < blob.nameCount; ++i) {
    if (at >= size) return Fail(why, "names outside the blob");
    const void* end = std::memchr(bytes + at, 0, size - at);
    if (!end) return Fail(why, "unterminated name");
    at += ((static_cast<const uint8_t*>(end) - (bytes + at)) + 4) & ~uint64_t(3);
  }

  // Descriptors: nesting within the count, one bank per top-level descriptor,
  // every value inside its bank, names inside the name table.
  const uint8_t* records = view.Section(blob.records);
  const uint64_t globalStart = f3dxSectionStart(&blob, &blob.globalValues);
  uint32_t topLevel = 0, localTop = 0, localRecords = 0;
  for (uint32_t r = 0; r < blob.recordCount; ++topLevel) {
    f3dxEffectParameter top;
    std::memcpy(&top, records + 8 * r, sizeof top);
    bool deep = false;
    const uint32_t n = RecordCount(records + 8 * r, blob.recordCount - r, 0, &deep);
    if (deep) return Fail(why, "descriptors nest deeper than 32 levels");
    if (n == 0) return Fail(why, "descriptor nesting outside the records");
    const uint16_t bank = f3dxBank(top.slot);
    if (bank != 2) {
      ++localTop;
      localRecords += n;
    }
    for (uint32_t k = r; k < r + n; ++k) {
      f3dxEffectParameter p;
      std::memcpy(&p, records + 8 * k, sizeof p);
      if (f3dxBank(p.slot) != bank) return Fail(why, "nested descriptor in another bank");
      if (p.name >= blob.nameCount && blob.nameCount) return Fail(why, "name index outside the names");
      if (f3dxHoldsObject(p) && p.size < 4) return Fail(why, "object value smaller than a word");
      const uint32_t end = uint32_t(f3dxOffset(p.slot)) + p.size;
      if (bank == 0 && end > blob.instanceBlockBytes) return Fail(why, "value outside the instance block");
      if (bank == 1 && end > blob.sharedBlockBytes) return Fail(why, "value outside the shared block");
      if (bank == 2 && (globalStart > size || end > size - globalStart)) return Fail(why, "global value outside the blob");
      if (bank == 3) return Fail(why, "value in bank 3");
    }
    r += n;
  }
  if (topLevel != blob.parameterCount || localTop != blob.localParameterCount ||
      localRecords != blob.localRecordCount)
    return Fail(why, "descriptor counts disagree with the header");
  if (blob.nameCount == 0 && blob.recordCount) return Fail(why, "descriptors without names");

  // Relocation entries lie in the program list.
  const uint8_t* relocations = view.Section(blob.relocations);
  for (uint32_t i = 0; i < blob.relocationCount; ++i) {
    uint16_t word;
    std::memcpy(&word, relocations + 2 * i, 2);
    if (word >= blob.programWords) return Fail(why, "relocation outside the program list");
  }

  // Shader records follow one another inside the blob, each holding at least
  // the words the loader reads (its kind ends at byte 20).
  if (blob.shaderCount != kF3dxSharedShaders) {
    uint64_t s = f3dxSectionStart(&blob, &blob.shaders);
    for (uint32_t i = 0; i < blob.shaderCount; ++i) {
      if (s > size || size - s < 20) return Fail(why, "shader record outside the blob");
      const uint32_t length = ShaderRecordSize(bytes + s);
      if (length == 0) return Fail(why, "shader record of unknown magic");
      if (length < 20) return Fail(why, "shader record shorter than its header");
      if (length > size - s) return Fail(why, "shader record size outside the blob");
      s += length;
    }
  }
  return true;
}

namespace {

constexpr uint32_t kUnvetted = 0xFFFFFFFF;

struct ProgramCheck {
  const f3dxEffectBlob* blob;
  const uint16_t* words;
  uint32_t count;
  const f3dxBankLimits* limits;
  const char** why;
  f3dxProgramFault* where;
  // The opcode being vetted in a technique walk.
  uint16_t opcode = 0;
  // Technique walks: one bit per list word where an opcode was vetted or is
  // waiting in `pending` to be, so each position is walked once whatever
  // order, loops or repeated targets the variants make.
  uint8_t* reached = nullptr;
  uint16_t* pending = nullptr;
  uint32_t pendingCount = 0;
  // Bytes each constant program writes, by its start, once vetted.
  uint32_t* constantBytes = nullptr;
  // The shape walk, before relocation: the list's structure is vetted, but
  // slots are only noted in `slotWords` (one bit per list word read as a
  // value slot), since global slots do not yet hold store offsets.
  bool shapeOnly = false;
  uint8_t* slotWords = nullptr;

  bool Slot(uint16_t slot, uint32_t bytes) const {
    const uint16_t bank = f3dxBank(slot);
    return bank < 3 && uint32_t(f3dxOffset(slot)) + bytes <= limits->bytes[bank];
  }
  // Notes the list word at `pos` as a slot; true when the walk judges no slots.
  bool Noted(uint32_t pos) const {
    if (slotWords) slotWords[pos / 8] |= uint8_t(1u << (pos % 8));
    return shapeOnly;
  }
  bool SlotAt(uint32_t pos, uint32_t bytes) const { return Noted(pos) || Slot(words[pos], bytes); }
  static bool Bit(const uint8_t* bits, uint32_t word) { return bits && (bits[word / 8] >> (word % 8)) & 1; }
  // The kinds of a word inside its bank (Slot passed).
  uint8_t& Kinds(uint16_t slot) const { return limits->kinds[f3dxBank(slot)][f3dxOffset(slot) / 4]; }
  bool Value(uint16_t slot) const { return Bit(limits->data[f3dxBank(slot)], f3dxOffset(slot) / 4); }
  // A state or binding target: a word of its bank that holds no value; it
  // becomes a word of `kind`.
  bool Target(uint32_t pos, uint16_t bank, uint8_t kind) const {
    if (Noted(pos)) return true;
    const uint16_t slot = words[pos];
    if (f3dxBank(slot) != bank || !Slot(slot, 4) || Value(slot)) return false;
    Kinds(slot) |= kind;
    return true;
  }
  // An operand that must name a word holding `kind` and nothing else: the
  // applier takes out of it only an object of that kind, so any other kind
  // would leave the state unset at every draw. A word of bank 0 or 1 that
  // nothing fills stays zero, so its opcode sets no object, as a sampler
  // parameter never set leaves a binding empty; a free word of the store may
  // hold another effect's value.
  bool Operand(uint32_t pos, uint8_t kind) const {
    if (Noted(pos)) return true;
    const uint16_t slot = words[pos];
    if (!Slot(slot, 4)) return Fail(why, "operand slot outside its bank");
    uint8_t& held = Kinds(slot);
    if (held == kind) return true;
    if ((held == 0 || held == kF3dxWordEmpty) && !Value(slot) && f3dxBank(slot) != 2) {
      held = kF3dxWordEmpty;
      return true;
    }
    if (where) where->wanted = kind, where->held = held;
    return Fail(why, "operand of the wrong kind");
  }
  // Opcode 16 asks whether a value has storage, which a bank without a
  // block (an instance block of 0 bytes, no shared values) never gives: the
  // run fails there. A bank with a block keeps the slot inside it.
  bool RequiredSlot(uint32_t pos) const {
    if (Noted(pos)) return true;
    const uint16_t slot = words[pos];
    const uint16_t bank = f3dxBank(slot);
    return bank < 3 && (limits->bytes[bank] == 0 || Slot(slot, 4));
  }
  // A constant program: slots read inside their banks, output within `outBytes`
  // (the shadow file from the start register; the opcode's count only sizes
  // the upload).
  bool Constants(uint32_t pos, uint32_t outBytes) const {
    if (pos >= count) return Fail(why, "constant program runs off the list");
    uint32_t& known = constantBytes[pos];
    if (known == kUnvetted) {
      uint64_t out = 0;
      if (!ConstantBytes(pos, &out)) return false;
      known = out < kUnvetted ? uint32_t(out) : kUnvetted - 1;
    }
    return known <= outBytes || Fail(why, "constant program writes past its shadow file");
  }
  bool ConstantBytes(uint32_t pos, uint64_t* written) const {
    uint64_t out = 0;
    for (;;) {
      if (pos >= count) return Fail(why, "constant program runs off the list");
      const uint16_t op = words[pos];
      if (op > 14) break;
      static const uint8_t operands[15] = {1, 2, 3, 2, 1, 1, 1, 1, 1, 1, 2, 1, 2, 1, 2};
      if (pos + 1 + operands[op] > count) return Fail(why, "constant operands run off the list");
      const uint16_t* a = words + pos + 1;
      uint64_t bytes = 0;
      uint32_t slot = pos + 1;
      switch (op) {
        case 0: out += a[0]; pos += 2; continue;
        case 2: {
          const int32_t first = int16_t(a[1]), last = int16_t(a[2]);
          bytes = last >= first ? uint64_t(last - first + 1) * 4 : 0;
          if (!SlotAt(slot, 4)) return Fail(why, "constant slot outside its bank");
          out += bytes;
          pos += 4;
          continue;
        }
        case 10: case 12: case 14: bytes = uint64_t(a[0]) * 4; slot = pos + 2; break;
        case 4: case 5: case 6: case 7: case 8: case 9: {
          static const uint8_t floats[6] = {1, 2, 4, 8, 12, 16};
          bytes = floats[op - 4] * 4;
          break;
        }
        default: bytes = 4; break;
      }
      const uint32_t read = (op == 1 || op == 3) ? 4 : uint32_t(bytes);
      if (!SlotAt(slot, read)) return Fail(why, "constant slot outside its bank");
      out += bytes;
      pos += 1 + operands[op];
    }
    *written = out;
    return true;
  }
  bool States(uint32_t pos, uint32_t records, uint16_t bank) const {
    static const uint8_t kinds[5] = {0, kF3dxWordBlend, kF3dxWordDepthStencil, kF3dxWordRaster, kF3dxWordSampler};
    for (uint32_t i = 0; i < records; ++i) {
      if (pos + 3 > count) return Fail(why, "state record outside the list");
      const uint16_t kind = words[pos + 1], fields = words[pos + 2];
      if (kind < 1 || kind > 4) return Fail(why, "unknown state kind");
      if (!Target(pos, bank, kinds[kind])) return Fail(why, "state target is not a free word of its bank");
      if (pos + 3 + 2u * fields > count) return Fail(why, "state fields outside the list");
      for (uint32_t f = 0; f < fields; ++f)
        if (!SlotAt(pos + 4 + 2 * f, 4)) return Fail(why, "state field slot outside its bank");
      pos += 3 + 2u * fields;
    }
    return true;
  }
  // Before the state records, so that a target's kinds are the parameters'
  // and the bindings'. A texture or sampler parameter's word is released as
  // a parameter's object when the parameter is set or the effect goes, which
  // would leave the device holding a freed binding.
  bool BindingTargets(uint32_t pos, uint32_t records, uint16_t bank) const {
    if (pos + 3ull * records > count) return Fail(why, "binding records outside the list");
    for (uint32_t i = 0; i < records; ++i, pos += 3) {
      const uint16_t target = words[pos];
      if (!shapeOnly && Slot(target, 4) && f3dxBank(target) == bank && (Kinds(target) & ~kF3dxWordBinding)) {
        if (where) where->record = int32_t(i), where->bank = bank, where->held = Kinds(target);
        return Fail(why, "binding target holds a parameter's object");
      }
      if (!Target(pos, bank, kF3dxWordBinding)) return Fail(why, "binding target is not a free word of its bank");
    }
    return true;
  }
  // After every target is known. A binding pairs a texture with a sampler;
  // its sampler may be a word of bank 0 or 1 that nothing fills, which stays
  // zero, so the binding stays empty as one whose sampler parameter was never
  // set. The store (bank 2) is every effect's: a word free for this blob may
  // hold another effect's value.
  bool BindingSources(uint32_t pos, uint32_t records) const {
    for (uint32_t i = 0; i < records; ++i, pos += 3) {
      if (Noted(pos + 1) | Noted(pos + 2)) continue;
      const uint16_t texture = words[pos + 1], sampler = words[pos + 2];
      if (!Slot(texture, 4) || !Slot(sampler, 4)) return Fail(why, "binding source outside its bank");
      if (Value(texture) || Value(sampler)) return Fail(why, "binding source lies in a value");
      if (Kinds(texture) != kF3dxWordTexture) return Fail(why, "binding texture is not a texture");
      uint8_t& kinds = Kinds(sampler);
      if (kinds == 0 && f3dxBank(sampler) != 2) kinds = kF3dxWordEmpty;
      if (kinds != kF3dxWordSampler && kinds != kF3dxWordEmpty) return Fail(why, "binding sampler is not a sampler");
    }
    return true;
  }
  // Queues a position a technique reaches, unless it was reached before.
  void Reach(uint32_t pos) {
    if (Bit(reached, pos)) return;
    reached[pos / 8] |= uint8_t(1u << (pos % 8));
    pending[pendingCount++] = uint16_t(pos);
  }
  // Walks from one reached position until the program ends, selects a
  // variant or runs into a position reached before.
  bool Walk(uint32_t pos) {
    for (;;) {
      const uint16_t op = words[pos];
      const uint16_t* a = words + pos + 1;
      opcode = op;
      auto need = [&](uint32_t n) { return pos + 1 + uint64_t(n) <= count; };
      switch (op) {
        case 0: case 1: case 2: {
          static const uint8_t states[3] = {kF3dxWordBlend, kF3dxWordDepthStencil, kF3dxWordRaster};
          if (!need(1)) return Fail(why, "state operand runs off the list");
          if (!Operand(pos + 1, states[op])) return false;
          pos += 2;
          break;
        }
        case 3: case 4: case 6:
          if (!need(1) || !SlotAt(pos + 1, 4)) return Fail(why, "operand slot outside its bank");
          pos += 2;
          break;
        case 16:
          if (!need(1) || !RequiredSlot(pos + 1)) return Fail(why, "required slot outside its bank");
          pos += 2;
          break;
        case 7:
          if (!need(2) || (!shapeOnly && (a[0] >= limits->shaderEntries || a[1] >= limits->shaderEntries)))
            return Fail(why, "shader index outside the table");
          pos += 3;
          break;
        case 8: case 9: {
          if (!need(1) || !need(1 + 2u * a[0])) return Fail(why, "texture stages run off the list");
          const uint32_t stages = op == 8 ? 4 : 16;
          for (uint32_t i = 0; i < a[0]; ++i) {
            if (a[1 + 2 * i] >= stages) return Fail(why, "texture stage outside the device's stages");
            if (!Operand(pos + 3 + 2 * i, kF3dxWordBinding)) return false;
          }
          pos += 2 + 2u * a[0];
          break;
        }
        case 10: case 11: case 12: case 13: case 14: case 15: {
          if (!need(3)) return Fail(why, "constant operands run off the list");
          const uint32_t file = kF3dxConstantRegisters[op - 10];
          const uint32_t start = a[0], n = a[1];
          if (start + n > file) return Fail(why, "constant registers outside the file");
          const bool bools = op == 10 || op == 13;
          const uint32_t room = (file - start) * (bools ? 4 : 16);
          if (!Constants(a[2], room)) return false;
          pos += 4;
          break;
        }
        case 17: {
          if (!need(2)) return Fail(why, "variant operands run off the list");
          const uint32_t n = a[0], m = a[1];
          if (!need(2 + n + 2 * m)) return Fail(why, "variant operands run off the list");
          for (uint32_t i = 0; i < n; ++i)
            if (!SlotAt(pos + 3 + i, 4)) return Fail(why, "variant key slot outside its bank");
          for (uint32_t i = 0; i < m; ++i) {
            if (uint32_t(a[2 + n + i]) + n > blob->keyWords) return Fail(why, "variant key outside the key table");
            const uint32_t target = a[2 + n + m + i];
            if (target >= count) return Fail(why, "variant target outside the list");
            Reach(target);
          }
          return true;
        }
        case 18: return true;
        default: return Fail(why, "unknown opcode");
      }
      if (pos >= count) return Fail(why, "technique program runs off the list");
      if (Bit(reached, pos)) return true;
      reached[pos / 8] |= uint8_t(1u << (pos % 8));
    }
  }
  // Technique by technique, so that a fault is told with the first technique
  // in table order that reaches it.
  bool Techniques() {
    for (uint32_t t = 0; t < blob->techniqueCount; ++t) {
      const uint32_t start = words[blob->techniquePos + 2 * t];
      if (where) where->technique = int32_t(t);
      if (start >= count) return Fail(why, "technique program runs off the list");
      Reach(start);
      while (pendingCount) {
        if (!Walk(pending[--pendingCount])) {
          if (where) where->opcode = opcode;
          return false;
        }
      }
    }
    if (where) where->technique = -1;
    return true;
  }
};

}  // namespace

const char* f3dxWordKindName(uint8_t kinds) {
  switch (kinds) {
    case 0: return "no device object";
    case kF3dxWordTexture: return "a texture";
    case kF3dxWordSampler: return "a sampler state";
    case kF3dxWordBlend: return "a blend state";
    case kF3dxWordDepthStencil: return "a depth-stencil state";
    case kF3dxWordRaster: return "a raster state";
    case kF3dxWordBinding: return "a texture binding";
    case kF3dxWordEmpty: return "a word nothing fills";
    default: return "objects of several kinds";
  }
}

namespace {

// The records, then every technique's walk.
bool CheckAll(ProgramCheck& check) {
  const f3dxEffectBlob& header = *check.blob;
  if (uint32_t(header.techniquePos) + 2u * header.techniqueCount > header.programWords)
    return Fail(check.why, "technique table outside the list");
  if (!check.BindingTargets(header.instanceBindingPos, header.instanceBindingCount, 0) ||
      !check.BindingTargets(header.sharedBindingPos, header.sharedBindingCount, 1) ||
      !check.States(header.instanceStatePos, header.instanceStateCount, 0) ||
      !check.States(header.sharedStatePos, header.sharedStateCount, 1) ||
      !check.BindingSources(header.instanceBindingPos, header.instanceBindingCount) ||
      !check.BindingSources(header.sharedBindingPos, header.sharedBindingCount))
    return false;
  const uint32_t words = header.programWords;
  check.reached = static_cast<uint8_t*>(MemAlloc(words / 8 + 1));
  check.pending = static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * (words + 1)));
  check.constantBytes = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * (words + 1)));
  bool ok = false;
  if (!check.reached || !check.pending || !check.constantBytes) {
    Fail(check.why, "out of memory");
  } else {
    std::memset(check.reached, 0, words / 8 + 1);
    std::memset(check.constantBytes, 0xFF, sizeof(uint32_t) * (words + 1));
    ok = check.Techniques();
  }
  MemFree(check.reached);
  MemFree(check.pending);
  MemFree(check.constantBytes);
  return ok;
}

}  // namespace

bool f3dxCheckProgram(const f3dxEffectBlob& header, const uint16_t* program, const f3dxBankLimits& limits,
                      const char** why, f3dxProgramFault* where) {
  if (where) *where = f3dxProgramFault{};
  ProgramCheck check{&header, program, header.programWords, &limits, why, where};
  return CheckAll(check);
}

bool f3dxCheckRelocations(const f3dxEffectBlob& header, const uint16_t* program, const uint8_t* relocations,
                          const char** why, f3dxProgramFault* where) {
  if (where) *where = f3dxProgramFault{};
  const f3dxBankLimits none{};
  ProgramCheck check{&header, program, header.programWords, &none, why, where};
  check.shapeOnly = true;
  const uint32_t bytes = header.programWords / 8 + 1;
  check.slotWords = static_cast<uint8_t*>(MemAlloc(bytes));
  auto* relocated = static_cast<uint8_t*>(MemAlloc(bytes));
  bool ok = check.slotWords && relocated;
  if (!ok) {
    Fail(why, "out of memory");
  } else {
    std::memset(check.slotWords, 0, bytes);
    std::memset(relocated, 0, bytes);
    ok = CheckAll(check);
  }
  if (ok && where) *where = f3dxProgramFault{};
  for (uint32_t i = 0; ok && i < header.relocationCount; ++i) {
    uint16_t at;
    std::memcpy(&at, relocations + 2 * i, 2);
    // A word relocated twice would move by two differences.
    if (ProgramCheck::Bit(relocated, at)) ok = Fail(why, "relocation of a word named before");
    else if (!ProgramCheck::Bit(check.slotWords, at)) ok = Fail(why, "relocation of a word that holds no slot");
    else if (f3dxBank(program[at]) != 2) ok = Fail(why, "relocation of a slot outside the global bank");
    relocated[at / 8] |= uint8_t(1u << (at % 8));
    if (!ok && where) where->relocation = int32_t(i);
  }
  MemFree(check.slotWords);
  MemFree(relocated);
  return ok;
}
