// The compiled-effect blob: a 112-byte header of counts and self-relative
// section offsets, then names, 8-byte parameter descriptors, initial values,
// the variant key table, the 16-bit program list, the relocation list and the
// shader records. Blobs come from files as well as from the program, so
// f3dxCheckEffectBlob proves every count, offset and nested record count lies
// inside the blob before anything reads it. A blob lies at any byte and its
// sections at any offset (an archive member starts wherever its table says),
// so the header is read as a copy (f3dxBlob) and every section word by copy.
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t kF3dxBlobMagic0 = 0x6678010A;
constexpr uint32_t kF3dxBlobMagic1 = 0x66336478;  // "xd3f"
constexpr uint16_t kF3dxSharedShaders = 0xFFFF;    // shader count: use the handed table

struct f3dxEffectBlob {
  uint32_t magic0;
  uint32_t magic1;
  uint32_t totalSize;
  uint16_t version;
  uint16_t nameCount;
  uint16_t recordCount;          // descriptor records, globals included
  uint16_t localRecordCount;     // without the globals
  uint16_t parameterCount;       // top-level, globals included
  uint16_t localParameterCount;  // without the globals
  uint16_t techniqueCount;
  uint16_t keyWords;
  uint16_t programWords;
  uint16_t relocationCount;
  uint16_t shaderCount;  // or kF3dxSharedShaders
  uint16_t unused34;
  uint16_t instanceStateCount;
  uint16_t sharedStateCount;
  uint16_t instanceBindingCount;
  uint16_t sharedBindingCount;
  uint16_t techniquePos;
  uint16_t instanceStatePos;
  uint16_t sharedStatePos;
  uint16_t instanceBindingPos;
  uint16_t sharedBindingPos;
  uint16_t instanceInitBytes;
  uint16_t instanceBlockBytes;
  uint16_t sharedInitBytes;
  uint16_t sharedBlockBytes;
  uint16_t include;
  uint32_t names;  // sections: each offset counts from its own field
  uint32_t records;
  uint32_t instanceValues;
  uint32_t sharedValues;
  uint32_t globalValues;
  uint32_t keys;
  uint32_t program;
  uint32_t relocations;
  uint32_t sourcePath;
  uint32_t pairs;
  uint32_t shaders;
  uint32_t zero;
};
static_assert(sizeof(f3dxEffectBlob) == 112, "effect blob header");

// Byte position in the blob of the section whose offset field is `field`, a
// field of `header`.
inline uint64_t f3dxSectionStart(const f3dxEffectBlob* header, const uint32_t* field) {
  return uint64_t(reinterpret_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(header)) + *field;
}

// A blob as the loader reads it: a copy of its header and its bytes where
// they lie. The bytes must hold at least the header.
struct f3dxBlob {
  explicit f3dxBlob(const void* data) : bytes(static_cast<const uint8_t*>(data)) {
    std::memcpy(&header, data, sizeof header);
  }
  // The first byte of the section whose offset field is `field` (of header).
  const uint8_t* Section(const uint32_t& field) const { return bytes + f3dxSectionStart(&header, &field); }

  f3dxEffectBlob header;
  const uint8_t* bytes;
};

// The 8-byte parameter descriptor.
struct f3dxEffectParameter {
  uint16_t slot;  // bits 0-1 bank, slot & 0xFFFC byte offset
  uint16_t name;  // name index in a blob, interned id once loaded
  uint16_t size;
  uint16_t flags;
};
static_assert(sizeof(f3dxEffectParameter) == 8, "effect parameter descriptor");

constexpr uint16_t kF3dxCompound = 0x0001;
constexpr uint16_t kF3dxStructure = 0x0002;  // with kF3dxCompound
constexpr uint16_t kF3dxDeviceObject = 0x0400;
constexpr uint16_t kF3dxMergedFlags = 0xF800;  // bits 11-15, merged between declarations of a global
enum f3dxParameterKind : uint16_t {
  kF3dxBool = 0,
  kF3dxInt = 3,
  kF3dxFloat = 6,
  kF3dxVector = 7,
  kF3dxMatrix = 8,
  kF3dxTexture = 9,
  kF3dxSampler = 10,
};
inline uint16_t f3dxKind(uint16_t flags) { return (flags >> 1) & 15; }
inline uint16_t f3dxChildCount(uint16_t flags) { return (flags >> 2) & 0xFF; }
inline uint16_t f3dxBank(uint16_t slot) { return slot & 3; }
inline uint16_t f3dxOffset(uint16_t slot) { return slot & 0xFFFC; }
inline bool f3dxHoldsObject(const f3dxEffectParameter& p) {
  return !(p.flags & kF3dxCompound) && (f3dxKind(p.flags) == kF3dxTexture || f3dxKind(p.flags) == kF3dxSampler);
}

// Program-list opcodes.
enum f3dxOpcode : uint16_t {
  kF3dxOpBlend = 0,
  kF3dxOpDepthStencil = 1,
  kF3dxOpRaster = 2,
  kF3dxOpAlphaRef = 3,
  kF3dxOpStencilRef = 4,
  kF3dxOpBlendFactor = 6,
  kF3dxOpShaders = 7,
  kF3dxOpVertexTextures = 8,
  kF3dxOpPixelTextures = 9,
  kF3dxOpVertexBools = 10,
  kF3dxOpPixelFloats = 15,
  kF3dxOpRequire = 16,
  kF3dxOpVariant = 17,
  kF3dxOpEnd = 18,
};

// Registers of the device layer's shadow constant files, by opcode 10-15
// (vertex bools, integers, floats, pixel bools, integers, floats): constant
// uploads stay inside them, and the effect compiler writes none past them.
constexpr uint16_t kF3dxConstantRegisters[6] = {16, 16, 224, 16, 16, 256};

// Descriptors nest at most this deep below a top-level one: the record count
// is taken by recursion, which a chain of 65,535 nested records would carry
// past the stack. The effect compiler refuses deeper structures.
constexpr uint32_t kF3dxMaxNesting = 32;

// Records in the descriptor at `at` with its nested records (the blob's
// rule), or 0 when they would pass `available` records or nest deeper than
// kF3dxMaxNesting. The records are read by copy, at any byte.
uint32_t f3dxRecordCount(const void* at, uint32_t available);

// The loader's and the tools' one check of a blob of `size` bytes: true
// when every header count and section fits inside `size` bytes, the names
// end inside their section, the descriptors nest within their count and
// their slots fit their banks, the relocation entries lie in the program
// list, and the shader records chain inside the blob. `why` receives a short
// reason. Sections may start at any byte and shader records have any size.
bool f3dxCheckEffectBlob(const void* blob, uint32_t size, const char** why);

// What an object word of a bank holds, as the blob's records say: one bit
// for each thing that fills it. A binding's sampler or an object operand may
// be a word nothing fills (kF3dxWordEmpty): it stays zero, and the binding
// stays empty or the opcode sets no object.
enum f3dxWordKind : uint8_t {
  kF3dxWordTexture = 0x01,
  kF3dxWordSampler = 0x02,  // a sampler parameter or a sampler state record's target
  kF3dxWordBlend = 0x04,
  kF3dxWordDepthStencil = 0x08,
  kF3dxWordRaster = 0x10,
  kF3dxWordBinding = 0x20,
  kF3dxWordEmpty = 0x40,
};
// "a blend state", "a texture binding", ...: what one kind is called in
// reports; "no device object" for 0, "objects of several kinds" for more bits.
const char* f3dxWordKindName(uint8_t kinds);

// What the program list may address once loaded: the bytes of each bank,
// the kinds of each 4-byte word (one byte a word, 0 for none), a bitmap (one
// bit a word) of the words that hold plain values, and the number of shader
// table entries (count + 1). The check adds the state and binding targets
// and the words nothing fills that binding samplers and operands name to the
// kinds.
struct f3dxBankLimits {
  uint32_t bytes[3];
  uint8_t* kinds[3];
  const uint8_t* data[3];
  uint32_t shaderEntries;
};

// Where f3dxCheckProgram found its fault: the technique whose walk reached it
// and the opcode there (-1 for the technique table and the records), and, for
// an operand of the wrong kind, the kind wanted and the kinds the word holds;
// for a binding record whose target a parameter fills, the record's index
// among its bank's (`bank`) binding records and the kinds its target holds;
// for f3dxCheckRelocations, the refused entry of the relocation list.
struct f3dxProgramFault {
  int32_t technique = -1;
  int32_t opcode = -1;
  uint8_t wanted = 0;
  uint8_t held = 0;
  int32_t record = -1;
  uint16_t bank = 0;
  int32_t relocation = -1;
};

// The program list after relocation: technique table, state and binding
// records, every technique program with its variant paths and constant
// programs; slots fit their banks, object operands name words of the kind
// their opcode sets (opcodes 0-2 their state, 8 and 9 bindings) or words of
// bank 0 or 1 nothing fills (which then set no object), binding records aim
// at words no parameter fills and take a texture and a sampler (or a word
// nothing fills). Variant
// targets may lie anywhere in the list, before their selection too, and a
// selection may take any number of entries: each position a technique can
// reach is vetted once, for the first technique in table order that reaches
// it. `header` is the blob's header; `where` (may be null) receives the place.
bool f3dxCheckProgram(const f3dxEffectBlob& header, const uint16_t* program, const f3dxBankLimits& limits,
                      const char** why, f3dxProgramFault* where = nullptr);

// The relocation list before it is applied: each entry names a word of the
// program list that a state or binding record, a technique program or a
// constant program reads as a value slot, holding a slot of the global bank,
// and no entry names a word another names. The list's structure is walked as
// f3dxCheckProgram walks it (a fault of it is told the same way); the slots'
// banks and kinds are left to that check, after relocation. `relocations` is
// the blob's relocation section.
bool f3dxCheckRelocations(const f3dxEffectBlob& header, const uint16_t* program, const uint8_t* relocations,
                          const char** why, f3dxProgramFault* where = nullptr);

// The size of a shader record in either byte order; 0 for null or an
// unknown record.
uint32_t ShaderRecordSize(const void* record);
