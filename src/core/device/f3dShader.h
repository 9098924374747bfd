// Shader objects made from shader records and shared through the device's
// cache, which compares whole records; the Direct3D shader is made the first
// time an object is drawn with. A vertex shader builds an input layout (a
// Direct3D declaration) for each list of stream declarations it is drawn
// with: its own input table decides which usages the declaration names, the
// streams supply types and offsets, and inputs no stream carries read the
// opaque black word through the default-attribute stream.
#pragma once
#include <cstdint>

#include "core/device/f3dObject.h"
#include "core/runtime/fName.h"
#include "platform/d3d9/d3d9.h"

class f3dVertexDeclaration;
class f3dShaderCache;

// The record header; the input table and bytecode follow at the two offsets,
// each counted from its own field.
struct f3dShaderRecord {
  uint32_t magic;  // kF3dShaderMagic
  uint32_t tag;    // "sd3f"
  uint32_t size;   // the whole record
  uint32_t hash;
  uint16_t one;
  uint16_t kind;  // 1 pixel, 2 vertex
  uint16_t inputCount;
  uint16_t value;
  uint16_t samplerMask;
  uint16_t unused;
  uint32_t inputOffset;  // from this field
  uint32_t codeOffset;   // from this field
};
static_assert(sizeof(f3dShaderRecord) == 36, "shader record header");
constexpr uint32_t kF3dShaderMagic = 0x68610008;
constexpr uint32_t kF3dShaderTag = 0x66336473;
constexpr uint16_t kF3dShaderPixel = 1, kF3dShaderVertex = 2;
// The inputs a vertex shader record may list: the input registers a vertex
// shader reads. The effect compiler writes no record with more.
constexpr uint32_t kF3dMaxShaderInputs = 16;

// Records come from outside data (effect blobs, the archive) and lie at any
// byte, their parts at any offset: the size of the bytecode when the record's
// size lies within `available` bytes, its input table and bytecode lie inside
// the record, every input name ends inside it and the bytecode's end token
// too; 0 for any other record, with `why` (when given) naming the cause. A
// record listing more than 16 inputs (the registers a vertex shader reads) is
// refused too, so every input layout fits Direct3D's declaration.
uint32_t f3dCheckShaderRecord(const f3dShaderRecord* record, uint32_t available, const char** why = nullptr);

// The default-attribute stream in a stream map.
constexpr uint8_t kF3dDefaultStream = 16;

struct f3dInputLayout {
  IDirect3DVertexDeclaration9* declaration;
  f3dVertexDeclaration** streams;  // the list it was made for, null-terminated (stored after the record)
  uint8_t streamMap[17];           // device stream of each Direct3D stream, 16 = default attributes
  uint16_t streamCount;
  uint16_t firstInstanceStream;
};

class f3dPixelShader final : public f3dRefCounted {
 public:
  ~f3dPixelShader() override;
  // The Direct3D shader, made from the bytecode on first use; null when that failed.
  IDirect3DPixelShader9* DeviceShader();
  uint16_t SamplerMask() const { return m_samplerMask; }
  uint16_t Value() const { return m_value; }

 private:
  friend class f3dDevice;
  friend class f3dShaderCache;
  explicit f3dPixelShader(f3dDevice* device) : m_link(this), m_device(device) {}

  f3dLink m_link;
  f3dDevice* m_device;
  void* m_cacheEntry = nullptr;
  uint16_t m_value = 0;
  uint16_t m_samplerMask = 0;
  IDirect3DPixelShader9* m_shader = nullptr;
  DWORD* m_code = nullptr;  // freed once the shader is made
};

class f3dVertexShader final : public f3dRefCounted {
 public:
  struct Input {
    fName name;  // semantic name and usage index, "texcoord0"
    uint8_t usage;
    uint8_t usageIndex;
  };
  ~f3dVertexShader() override;

  IDirect3DVertexShader9* DeviceShader();
  // The layout for a null-terminated list of stream declarations; null when
  // none can be made.
  const f3dInputLayout* GetInputLayout(f3dVertexDeclaration* const* streams);
  // Frees every layout whose list holds the declaration.
  void DropLayouts(const f3dVertexDeclaration* declaration);
  uint16_t SamplerMask() const { return m_samplerMask; }
  uint16_t InputCount() const { return m_inputCount; }
  uint16_t LayoutCount() const { return m_layoutCount; }
  const Input& InputAt(uint32_t i) const { return m_inputs[i]; }
  IDirect3DPixelShader9* WhitePixelShader() const { return m_white; }

 private:
  friend class f3dDevice;
  friend class f3dShaderCache;
  explicit f3dVertexShader(f3dDevice* device) : m_link(this), m_device(device) {}
  f3dInputLayout* BuildLayout(f3dVertexDeclaration* const* streams, uint32_t listLength);

  f3dLink m_link;
  f3dDevice* m_device;
  void* m_cacheEntry = nullptr;
  uint16_t m_inputCount = 0;
  uint16_t m_layoutCount = 0;
  uint16_t m_layoutCapacity = 0;
  uint16_t m_value = 0;
  uint16_t m_samplerMask = 0;
  Input* m_inputs = nullptr;
  f3dInputLayout** m_layouts = nullptr;  // sorted by stream list
  IDirect3DVertexShader9* m_shader = nullptr;
  IDirect3DPixelShader9* m_white = nullptr;  // the device's, not counted
  DWORD* m_code = nullptr;
};

// The archive's table of shader objects: entry i (1..n) is the object of the
// i-th record, entry 0 and the entries of bad records are empty. It holds one
// reference on each object.
class f3dShaderTable final : public f3dRefCounted {
 public:
  ~f3dShaderTable() override;
  uint32_t Count() const { return m_count; }  // n + 1
  f3dRefCounted* Entry(uint32_t i) const { return i < m_count ? m_entries[i] : nullptr; }
  f3dVertexShader* VertexShader(uint32_t i) const {
    return i < m_count && m_kinds[i] == kF3dShaderVertex ? static_cast<f3dVertexShader*>(m_entries[i]) : nullptr;
  }
  f3dPixelShader* PixelShader(uint32_t i) const {
    return i < m_count && m_kinds[i] != kF3dShaderVertex ? static_cast<f3dPixelShader*>(m_entries[i]) : nullptr;
  }

 private:
  friend class f3dDevice;
  f3dShaderTable() = default;
  f3dRefCounted** m_entries = nullptr;
  uint8_t* m_kinds = nullptr;  // stored after the entries
  uint32_t m_count = 0;
};

// Two hash tables (pixel, vertex) of {next, object, record copy}, bucket =
// record hash mod bucket count, growing when the count reaches the buckets.
class f3dShaderCache {
 public:
  f3dShaderCache();
  ~f3dShaderCache();
  f3dShaderCache(const f3dShaderCache&) = delete;
  f3dShaderCache& operator=(const f3dShaderCache&) = delete;

  struct Entry {
    Entry* next;
    f3dRefCounted* object;
    uint8_t* record;
  };
  struct Table {
    Entry** buckets = nullptr;
    uint32_t bucketCount = 0;
    uint32_t count = 0;
  };

  // The object for this record (one new reference), or null.
  f3dPixelShader* GetPixelShader(f3dDevice* device, const f3dShaderRecord* record, uint32_t available);
  f3dVertexShader* GetVertexShader(f3dDevice* device, const f3dShaderRecord* record, uint32_t available);
  void Remove(bool vertex, void* entry);
  uint32_t Hits() const { return m_hits; }
  uint32_t Misses() const { return m_misses; }

 private:
  // `h` is the record's header, copied out.
  Entry* Find(Table& table, const f3dShaderRecord* record, const f3dShaderRecord& h);
  bool Insert(Table& table, f3dRefCounted* object, const f3dShaderRecord* record, const f3dShaderRecord& h,
              Entry** out);

  Table m_pixel, m_vertex;
  uint32_t m_hits = 0;
  uint32_t m_misses = 0;
};
