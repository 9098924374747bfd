// Shader objects, the record cache and input layouts. Layouts are kept per
// vertex shader in an array sorted by their stream-declaration lists, so the
// common case of an unchanged stream set is one binary search.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/device/f3dDevice.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "platform/d3dx/d3dxShader.h"

namespace {

constexpr uint32_t kFirstBuckets = 2048;
constexpr uint32_t kMaxLayoutElements = 64;

// Records lie at any byte (one after another in an archive or a blob, each
// of any size), so their header is read as a copy and their parts through
// byte offsets.
f3dShaderRecord Header(const f3dShaderRecord* record) {
  f3dShaderRecord header;
  std::memcpy(&header, record, sizeof header);
  return header;
}
const uint8_t* InputTable(const f3dShaderRecord* r, const f3dShaderRecord& h) {
  return reinterpret_cast<const uint8_t*>(r) + offsetof(f3dShaderRecord, inputOffset) + h.inputOffset;
}
const uint8_t* Bytecode(const f3dShaderRecord* r, const f3dShaderRecord& h) {
  return reinterpret_cast<const uint8_t*>(r) + offsetof(f3dShaderRecord, codeOffset) + h.codeOffset;
}

// The bytecode in a block of its own, aligned for the token reads that make
// the Direct3D shader, wherever it lay in the record.
DWORD* CopyBytecode(const uint8_t* code, uint32_t size) {
  DWORD* copy = size ? static_cast<DWORD*>(MemAllocAligned(16, size, 0)) : nullptr;
  if (copy) std::memcpy(copy, code, size);
  return copy;
}

// D3DDECLTYPE of an element format; UNUSED for formats no layout can take.
D3DDECLTYPE DeclType(uint32_t format) {
  switch (format) {
    case 1: return D3DDECLTYPE_FLOAT4;
    case 6: return D3DDECLTYPE_FLOAT3;
    case 11: return D3DDECLTYPE_FLOAT2;
    case 16: return D3DDECLTYPE_FLOAT1;
    case 29: return D3DDECLTYPE_UDEC3;
    case 32: return D3DDECLTYPE_DEC3N;
    case 38: return D3DDECLTYPE_FLOAT16_4;
    case 40: return D3DDECLTYPE_SHORT4;
    case 41: return D3DDECLTYPE_USHORT4N;
    case 42: return D3DDECLTYPE_SHORT4N;
    case 43: return D3DDECLTYPE_FLOAT16_2;
    case 45: return D3DDECLTYPE_SHORT2;
    case 46: return D3DDECLTYPE_USHORT2N;
    case 47: return D3DDECLTYPE_SHORT2N;
    case 57: return D3DDECLTYPE_UBYTE4;
    case 59: return D3DDECLTYPE_UBYTE4N;
    case 74: return D3DDECLTYPE_D3DCOLOR;
    default: return D3DDECLTYPE_UNUSED;
  }
}

// An element's name is its semantic followed by its usage index in decimal,
// compared ignoring ASCII case without being built, so no length cuts it.
struct ElementName {
  const char* semantic;
  char index[11];
};
ElementName MakeName(const char* semantic, uint32_t index) {
  ElementName name{semantic ? semantic : "", {}};
  std::snprintf(name.index, sizeof name.index, "%u", index);
  return name;
}
bool SameName(const char* a1, const char* a2, const char* b1, const char* b2) {
  for (;;) {
    if (!*a1) a1 = a2, a2 = "";
    if (!*b1) b1 = b2, b2 = "";
    const char x = *a1, y = *b1;
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
    if (!x) return true;
    ++a1, ++b1;
  }
}
bool SameName(const ElementName& a, const ElementName& b) { return SameName(a.semantic, a.index, b.semantic, b.index); }
bool SameName(const ElementName& a, const char* text) { return SameName(a.semantic, a.index, text, ""); }

// Lists compare entry by entry; the end of the shorter list orders first.
int CompareLists(f3dVertexDeclaration* const* a, f3dVertexDeclaration* const* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return uintptr_t(*a) < uintptr_t(*b) ? -1 : 1;
    if (!*a) return 0;
  }
}

}  // namespace

uint32_t f3dCheckShaderRecord(const f3dShaderRecord* record, uint32_t available, const char** why) {
  auto fail = [why](const char* reason) -> uint32_t {
    if (why) *why = reason;
    return 0;
  };
  if (!record || available < sizeof(f3dShaderRecord)) return fail("shorter than its header");
  const f3dShaderRecord h = Header(record);
  if (h.size < sizeof(f3dShaderRecord)) return fail("size below its header");
  if (h.size > available) return fail("size past its data");
  if (h.inputCount > kF3dMaxShaderInputs) return fail("more than 16 inputs, the registers a vertex shader reads");
  const uint64_t size = h.size;
  const uint64_t inputs = uint64_t(offsetof(f3dShaderRecord, inputOffset)) + h.inputOffset;
  const uint64_t code = uint64_t(offsetof(f3dShaderRecord, codeOffset)) + h.codeOffset;
  if (code + 8 > size) return fail("bytecode outside the record");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(record);
  if (h.inputCount) {
    if (inputs > size) return fail("input table outside the record");
    uint64_t at = inputs;
    for (uint32_t i = 0; i < h.inputCount; ++i) {
      const void* end = std::memchr(bytes + at, 0, size_t(size - at));
      if (!end) return fail("input name outside the record");
      at = uint64_t(static_cast<const uint8_t*>(end) - bytes) + 3;  // the zero, usage and index
      if (at > size) return fail("input usage outside the record");
    }
  }
  const uint32_t codeBytes = d3dxShaderSizeWithin(bytes + code, UINT(size - code));
  return codeBytes ? codeBytes : fail("no whole bytecode inside the record");
}

// ---- the shader table --------------------------------------------------------------

f3dShaderTable::~f3dShaderTable() {
  for (uint32_t i = 1; i < m_count; ++i)
    if (m_entries[i]) m_entries[i]->Release();
  MemFree(m_entries);
}

f3dShaderTable* f3dDevice::CreateShaderTable(const f3dShaderRecord* first, uint32_t count, uint32_t bytes) {
  f3dShaderTable* table = new (std::nothrow) f3dShaderTable;
  if (!table) return nullptr;
  const size_t slots = size_t(count) + 1;
  table->m_entries = static_cast<f3dRefCounted**>(MemAlloc(slots * (sizeof(f3dRefCounted*) + 1)));
  if (!table->m_entries) {
    delete table;
    return nullptr;
  }
  table->m_kinds = reinterpret_cast<uint8_t*>(table->m_entries + slots);
  std::memset(table->m_entries, 0, slots * (sizeof(f3dRefCounted*) + 1));
  table->m_count = uint32_t(slots);
  const uint8_t* at = reinterpret_cast<const uint8_t*>(first);
  uint32_t left = first ? bytes : 0;
  for (uint32_t i = 1; i <= count; ++i) {
    // The next record is found through this one's size; a size that cannot
    // be right ends the walk and leaves the rest empty.
    if (left < sizeof(f3dShaderRecord)) break;
    const f3dShaderRecord* record = reinterpret_cast<const f3dShaderRecord*>(at);
    const f3dShaderRecord h = Header(record);
    if (h.size < sizeof(f3dShaderRecord) || h.size > left) break;
    const bool vertex = h.kind == kF3dShaderVertex;
    table->m_kinds[i] = uint8_t(vertex ? kF3dShaderVertex : kF3dShaderPixel);
    table->m_entries[i] = vertex ? static_cast<f3dRefCounted*>(GetVertexShader(record, h.size))
                                 : static_cast<f3dRefCounted*>(GetPixelShader(record, h.size));
    at += h.size;
    left -= h.size;
  }
  return table;
}

// ---- the cache ----------------------------------------------------------------------

f3dShaderCache::f3dShaderCache() = default;

f3dShaderCache::~f3dShaderCache() {
  for (Table* table : {&m_pixel, &m_vertex}) {
    for (uint32_t b = 0; b < table->bucketCount; ++b)
      for (Entry *e = table->buckets[b], *next; e; e = next) {
        next = e->next;
        MemFree(e->record);
        delete e;
      }
    MemFree(table->buckets);
  }
}

// A kept record is the cache's own aligned copy; the one looked up lies
// wherever its data put it, with its header `h` copied out.
f3dShaderCache::Entry* f3dShaderCache::Find(Table& table, const f3dShaderRecord* record, const f3dShaderRecord& h) {
  if (!table.bucketCount) return nullptr;
  for (Entry* e = table.buckets[h.hash % table.bucketCount]; e; e = e->next) {
    const f3dShaderRecord* kept = reinterpret_cast<const f3dShaderRecord*>(e->record);
    if (kept->size == h.size && std::memcmp(kept, record, h.size) == 0) return e;
  }
  return nullptr;
}

bool f3dShaderCache::Insert(Table& table, f3dRefCounted* object, const f3dShaderRecord* record,
                            const f3dShaderRecord& h, Entry** out) {
  if (!table.bucketCount) {
    const uint32_t count = NextPrime(kFirstBuckets);
    table.buckets = static_cast<Entry**>(MemAllocAligned(16, count * sizeof(Entry*), 0));
    if (!table.buckets) return false;
    std::memset(table.buckets, 0, count * sizeof(Entry*));
    table.bucketCount = count;
  }
  Entry* entry = new (std::nothrow) Entry{nullptr, object, static_cast<uint8_t*>(MemAllocAligned(16, h.size, 0))};
  if (!entry || !entry->record) {
    if (entry) delete entry;
    return false;
  }
  std::memcpy(entry->record, record, h.size);
  Entry*& head = table.buckets[h.hash % table.bucketCount];
  entry->next = head;
  head = entry;
  *out = entry;
  if (++table.count >= table.bucketCount) {
    const uint32_t grown = table.count + table.count / 2;
    const uint32_t count = NextPrime(grown > 16 ? grown : 16);
    Entry** buckets = static_cast<Entry**>(MemAllocAligned(16, count * sizeof(Entry*), 0));
    if (buckets) {  // a failed growth keeps the old buckets
      std::memset(buckets, 0, count * sizeof(Entry*));
      for (uint32_t b = 0; b < table.bucketCount; ++b)
        for (Entry *e = table.buckets[b], *next; e; e = next) {
          next = e->next;
          Entry*& to = buckets[reinterpret_cast<const f3dShaderRecord*>(e->record)->hash % count];
          e->next = to;
          to = e;
        }
      MemFree(table.buckets);
      table.buckets = buckets;
      table.bucketCount = count;
    }
  }
  return true;
}

void f3dShaderCache::Remove(bool vertex, void* entry) {
  Table& table = vertex ? m_vertex : m_pixel;
  Entry* e = static_cast<Entry*>(entry);
  if (!e || !table.bucketCount) return;
  for (Entry** at = &table.buckets[reinterpret_cast<const f3dShaderRecord*>(e->record)->hash % table.bucketCount];
       *at; at = &(*at)->next)
    if (*at == e) {
      *at = e->next;
      MemFree(e->record);
      delete e;
      --table.count;
      return;
    }
}

namespace {

// The bytecode size of a record the device can take, with its header copied
// out; 0 for any other record, which gives no shader: the report names why,
// as the draw that wanted it goes on without it.
uint32_t Admit(const char* kind, const f3dShaderRecord* record, uint32_t available, f3dShaderRecord* header) {
  const char* why = nullptr;
  const uint32_t codeBytes = f3dCheckShaderRecord(record, available, &why);
  if (codeBytes) *header = Header(record);
  else fERROR("f3d", "%s shader record refused: %s", kind, why);
  return codeBytes;
}

}  // namespace

f3dPixelShader* f3dShaderCache::GetPixelShader(f3dDevice* device, const f3dShaderRecord* record,
                                               uint32_t available) {
  f3dShaderRecord h;
  const uint32_t codeBytes = Admit("pixel", record, available, &h);
  if (!codeBytes) return nullptr;
  if (Entry* e = Find(m_pixel, record, h)) {
    e->object->AddRef();
    ++m_hits;
    return static_cast<f3dPixelShader*>(e->object);
  }
  f3dPixelShader* shader = new (std::nothrow) f3dPixelShader(device);
  if (!shader) return nullptr;
  shader->m_value = h.value;
  shader->m_samplerMask = h.samplerMask;
  shader->m_code = CopyBytecode(Bytecode(record, h), codeBytes);
  Entry* entry = nullptr;
  if (!shader->m_code || !Insert(m_pixel, shader, record, h, &entry)) {
    delete shader;
    return nullptr;
  }
  shader->m_cacheEntry = entry;
  shader->m_link.Append(device->m_pixelShaders);
  ++m_misses;
  return shader;
}

f3dVertexShader* f3dShaderCache::GetVertexShader(f3dDevice* device, const f3dShaderRecord* record,
                                                 uint32_t available) {
  f3dShaderRecord h;
  const uint32_t codeBytes = Admit("vertex", record, available, &h);
  if (!codeBytes) return nullptr;
  if (Entry* e = Find(m_vertex, record, h)) {
    e->object->AddRef();
    ++m_hits;
    return static_cast<f3dVertexShader*>(e->object);
  }
  f3dVertexShader* shader = new (std::nothrow) f3dVertexShader(device);
  if (!shader) return nullptr;
  shader->m_value = h.value;
  shader->m_samplerMask = h.samplerMask;
  shader->m_code = CopyBytecode(Bytecode(record, h), codeBytes);
  shader->m_inputs = static_cast<f3dVertexShader::Input*>(
      MemAlloc(sizeof(f3dVertexShader::Input) * (h.inputCount ? h.inputCount : 1)));
  Entry* entry = nullptr;
  if (!shader->m_code || !shader->m_inputs || !Insert(m_vertex, shader, record, h, &entry)) {
    delete shader;
    return nullptr;
  }
  shader->m_cacheEntry = entry;
  fNameTable* names = SharedNameTable();
  const uint8_t* input = InputTable(record, h);
  for (uint32_t i = 0; i < h.inputCount; ++i) {
    const char* name = reinterpret_cast<const char*>(input);
    const size_t length = std::strlen(name);
    shader->m_inputs[i] = {names ? names->Intern(name, names->Hash(name), false) : fName(0), input[length + 1],
                           input[length + 2]};
    ++shader->m_inputCount;
    input += length + 3;
  }
  shader->m_white = device->WhitePixelShader(D3DXGetShaderVersion(shader->m_code) >= D3DVS_VERSION(3, 0));
  shader->m_link.Append(device->m_vertexShaders);
  ++m_misses;
  return shader;
}

f3dVertexShader* f3dDevice::GetVertexShader(const f3dShaderRecord* record, uint32_t available) {
  return m_shaderCache.GetVertexShader(this, record, available);
}

f3dPixelShader* f3dDevice::GetPixelShader(const f3dShaderRecord* record, uint32_t available) {
  return m_shaderCache.GetPixelShader(this, record, available);
}

void f3dDevice::ReleaseInputLayouts(const f3dVertexDeclaration* declaration) {
  f3dForEach<f3dVertexShader>(m_vertexShaders, [&](f3dVertexShader* s) { s->DropLayouts(declaration); });
}

// ---- pixel shaders --------------------------------------------------------------------

f3dPixelShader::~f3dPixelShader() {
  if (m_device) {
    if (m_device->m_pixelShader == this) m_device->m_pixelShader = nullptr;
    m_device->m_shaderCache.Remove(false, m_cacheEntry);
  }
  m_link.Unlink();
  if (m_shader) {
    if (m_device && m_device->m_cachePixelShader == m_shader) m_device->m_cachePixelShader = nullptr;
    m_shader->Release();
  }
  MemFree(m_code);
}

IDirect3DPixelShader9* f3dPixelShader::DeviceShader() {
  if (m_code) {
    if (FAILED(m_device->Device()->CreatePixelShader(m_code, &m_shader))) m_shader = nullptr;
    MemFree(m_code);
    m_code = nullptr;
  }
  return m_shader;
}

// ---- vertex shaders -------------------------------------------------------------------

f3dVertexShader::~f3dVertexShader() {
  if (m_device) {
    if (m_device->m_vertexShader == this) m_device->m_vertexShader = nullptr;
    m_device->m_shaderCache.Remove(true, m_cacheEntry);
  }
  for (uint32_t i = 0; i < m_layoutCount; ++i) {
    if (m_device && m_device->m_layout == m_layouts[i]) m_device->m_layout = nullptr;
    m_layouts[i]->declaration->Release();
    MemFree(m_layouts[i]);
  }
  MemFree(m_layouts);
  if (fNameTable* names = SharedNameTable())
    for (uint32_t i = 0; i < m_inputCount; ++i) names->Release(m_inputs[i].name);
  MemFree(m_inputs);
  m_link.Unlink();
  if (m_shader) {
    if (m_device->m_cacheVertexShader == m_shader) m_device->m_cacheVertexShader = nullptr;
    m_shader->Release();
  }
  MemFree(m_code);
}

IDirect3DVertexShader9* f3dVertexShader::DeviceShader() {
  if (m_code) {
    if (FAILED(m_device->Device()->CreateVertexShader(m_code, &m_shader))) m_shader = nullptr;
    MemFree(m_code);
    m_code = nullptr;
  }
  return m_shader;
}

const f3dInputLayout* f3dVertexShader::GetInputLayout(f3dVertexDeclaration* const* streams) {
  uint32_t low = 0, high = m_layoutCount;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    const int order = CompareLists(m_layouts[mid]->streams, streams);
    if (order == 0) return m_layouts[mid];
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  uint32_t length = 0;
  while (streams[length]) ++length;
  f3dInputLayout* layout = BuildLayout(streams, length);
  if (!layout) return nullptr;
  if (m_layoutCount == m_layoutCapacity) {
    const uint16_t capacity = uint16_t(m_layoutCapacity ? 2 * m_layoutCapacity : 4);
    f3dInputLayout** grown = static_cast<f3dInputLayout**>(MemAlloc(capacity * sizeof(f3dInputLayout*)));
    if (!grown) {
      layout->declaration->Release();
      MemFree(layout);
      return nullptr;
    }
    if (m_layoutCount) std::memcpy(grown, m_layouts, m_layoutCount * sizeof(f3dInputLayout*));
    MemFree(m_layouts);
    m_layouts = grown;
    m_layoutCapacity = capacity;
  }
  std::memmove(m_layouts + low + 1, m_layouts + low, (m_layoutCount - low) * sizeof(f3dInputLayout*));
  m_layouts[low] = layout;
  ++m_layoutCount;
  return layout;
}

f3dInputLayout* f3dVertexShader::BuildLayout(f3dVertexDeclaration* const* streams, uint32_t listLength) {
  // 1. Name every element of the list; a name an earlier element took moves
  //    the index up (two streams of texcoord 0 give texcoord0 and texcoord1).
  //    At most `total` names are taken, so a free one comes within as many steps.
  uint32_t total = 0;
  for (uint32_t k = 0; k < listLength; ++k) total += streams[k]->ElementCount();
  if (total > kMaxLayoutElements) return nullptr;
  ElementName named[kMaxLayoutElements];
  uint32_t n = 0;
  for (uint32_t k = 0; k < listLength; ++k)
    for (uint32_t e = 0; e < streams[k]->ElementCount(); ++e, ++n) {
      const char* semantic = streams[k]->SemanticName(e);
      for (uint32_t index = streams[k]->ElementAt(e).usageIndex;; ++index) {
        named[n] = MakeName(semantic, index);
        bool taken = false;
        for (uint32_t j = 0; j < n && !taken; ++j) taken = SameName(named[j], named[n]);
        if (!taken) break;
      }
    }
  fNameTable* names = SharedNameTable();
  auto inputOf = [&](const ElementName& name) -> int {
    for (uint32_t i = 0; i < m_inputCount; ++i)
      if (names && SameName(name, names->GetText(m_inputs[i].name))) return int(i);
    return -1;
  };

  D3DVERTEXELEMENT9 elements[kMaxLayoutElements + kF3dMaxShaderInputs + 1];
  uint32_t count = 0;
  uint8_t map[17] = {};
  uint16_t streamCount = 0, firstInstance = 0;
  bool valid = true;
  auto walkClass = [&](uint8_t streamClass) {
    uint32_t first = 0;
    for (uint32_t k = 0; k < listLength; first += streams[k]->ElementCount(), ++k) {
      if (streams[k]->StreamClass() != streamClass) continue;
      int d3dStream = -1;
      uint32_t offset = 0;
      for (uint32_t e = 0; e < streams[k]->ElementCount(); ++e) {
        const uint32_t format = streams[k]->ElementAt(e).format;
        const int input = inputOf(named[first + e]);
        if (input >= 0) {
          const D3DDECLTYPE type = DeclType(format);
          if (type == D3DDECLTYPE_UNUSED || streamCount >= 16) valid = false;
          if (d3dStream < 0) {
            d3dStream = streamCount++;
            map[d3dStream] = uint8_t(k);
          }
          elements[count++] = {WORD(d3dStream), WORD(offset), BYTE(type), D3DDECLMETHOD_DEFAULT,
                               m_inputs[input].usage, m_inputs[input].usageIndex};
        }
        offset += f3dFormatBytes(format);
      }
    }
  };
  // 2. Per-vertex streams of class 0, then class 1.
  walkClass(kF3dStreamPerVertex);
  walkClass(kF3dStreamPerVertex2);
  // 3. Inputs no stream carries read the default-attribute stream.
  firstInstance = streamCount;
  bool defaults = false;
  for (uint32_t i = 0; i < m_inputCount; ++i) {
    const char* name = names ? names->GetText(m_inputs[i].name) : "";
    bool carried = false;
    for (uint32_t j = 0; j < n && !carried; ++j) carried = SameName(named[j], name);
    if (carried) continue;
    elements[count++] = {WORD(streamCount), 0, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, m_inputs[i].usage,
                         m_inputs[i].usageIndex};
    defaults = true;
  }
  if (defaults) map[streamCount++] = kF3dDefaultStream;
  // 4. Per-instance streams last.
  walkClass(kF3dStreamPerInstance);
  // 5. The end element.
  elements[count++] = D3DDECL_END();
  if (!valid || streamCount > 16) return nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  if (FAILED(m_device->Device()->CreateVertexDeclaration(elements, &declaration))) return nullptr;
  // 6. One allocation: the record, then its copy of the list.
  f3dInputLayout* layout = static_cast<f3dInputLayout*>(
      MemAlloc(sizeof(f3dInputLayout) + (listLength + 1) * sizeof(f3dVertexDeclaration*)));
  if (!layout) {
    declaration->Release();
    return nullptr;
  }
  layout->declaration = declaration;
  layout->streams = reinterpret_cast<f3dVertexDeclaration**>(layout + 1);
  std::memcpy(layout->streams, streams, (listLength + 1) * sizeof(f3dVertexDeclaration*));
  std::memcpy(layout->streamMap, map, sizeof map);
  layout->streamCount = streamCount;
  layout->firstInstanceStream = firstInstance;
  return layout;
}

void f3dVertexShader::DropLayouts(const f3dVertexDeclaration* declaration) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_layoutCount; ++i) {
    f3dInputLayout* layout = m_layouts[i];
    bool uses = false;
    for (f3dVertexDeclaration* const* s = layout->streams; *s && !uses; ++s) uses = *s == declaration;
    if (!uses) {
      m_layouts[kept++] = layout;
      continue;
    }
    if (m_device->m_layout == layout) m_device->m_layout = nullptr;
    layout->declaration->Release();
    MemFree(layout);
  }
  m_layoutCount = uint16_t(kept);
}
