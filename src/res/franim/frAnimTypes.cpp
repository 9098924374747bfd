// The four animation types over the kit's type registrars, the loader
// protocol's defaults and the helpers every loader shares.
#include "res/franim/frAnimTypes.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/fres/fResKitTypes.h"
#include "core/fres/fResManager.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fReport.h"
#include "res/franim/frAnimClip.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimMappingData.h"

namespace {

// Whether the latest load of `type`'s resource whose record is `data` built
// block `blockID`: only then does the record's word of that block name memory
// of this module's.
bool LoadBuilt(const fResType* type, const void* data, uint32_t blockID) {
  const fResLoadRecord* load = data ? fResLoadOf(type, data) : nullptr;
  return load && load->Built(blockID);
}

// "Animation": a clip published through its set's symbols; no loader.
class AnimationType : public fResType {
 public:
  using fResType::fResType;
  bool GetMemoryUsage(fResMemoryUsage&, void*) override { return true; }
};

class AnimationSetType : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(AnimationSetData)); }
  bool BindsMembersOf(const fResType& type) const override { return &type == fResKitTypeGet(kResTypeAnimation); }
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    return data ? new AnimationSetLoader(static_cast<AnimationSetData*>(data), context) : nullptr;
  }
  // The offset word is left as the caller set it. Block 2's word is this
  // module's only once the load record marks it built; until then, and in
  // a set without clips, it holds what the file stored.
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    auto* r = static_cast<AnimationSetData*>(data);
    const bool built = r && LoadBuilt(this, r, 2) && r->ClipCount() > 0;
    out.second = uint32_t(sizeof(AnimationSetData) + (built ? MemSize(r->data.Get()) : 0));
    return true;
  }
};

class BlendHierarchyType : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(BlendHierarchyData)); }
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    return data ? new frAnimHierarchyDataLoader(static_cast<BlendHierarchyData*>(data), context) : nullptr;
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    auto* r = static_cast<BlendHierarchyData*>(data);
    out.first = 0;
    out.second = uint32_t(sizeof(BlendHierarchyData) + (LoadBuilt(this, r, 1) ? MemSize(r->items.Get()) : 0));
    return true;
  }
};

class HierarchyMappingType : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(frAnimMappingData)); }
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    return data ? new frAnimMappingDataLoader(static_cast<frAnimMappingData*>(data), context) : nullptr;
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    auto* r = static_cast<frAnimMappingData*>(data);
    out.first = 0;
    out.second = uint32_t(sizeof(frAnimMappingData) + (LoadBuilt(this, r, 1) ? MemSize(r->block.Get()) : 0));
    return true;
  }
};

template <typename T>
fResType* Make(const fResTypeDescriptor& d) {
  return new T(d.tag, d.name, d.version, d.extension);
}

int g_starts;

// Each registrar holds the resource system once while its types exist: its
// first type's start takes the hold, the others register beside it.
bool StartRegistrar(std::initializer_list<std::pair<fResKitType, fResTypeFactory>> types) {
  bool ok = true, first = true;
  for (const auto& [kind, factory] : types) {
    ok = (first ? fResKitTypeStart(kind, factory) : fResKitTypeRegister(kind, factory)) != nullptr && ok;
    first = false;
  }
  return ok;
}

// In reverse order of the start: the holding type goes last.
void StopRegistrar(std::initializer_list<fResKitType> types) {
  size_t left = types.size();
  for (fResKitType kind : types) {
    if (--left) fResKitTypeUnregister(kind);
    else fResKitTypeStop(kind);
  }
}

}  // namespace

bool frAnimResourceTypesStart() {
  InitSharedNameTable();
  ++g_starts;
  bool ok = StartRegistrar({{kResTypeAnimation, &Make<AnimationType>}, {kResTypeAnimationSet, &Make<AnimationSetType>}});
  ok = StartRegistrar({{kResTypeBlendHierarchy, &Make<BlendHierarchyType>}}) && ok;
  ok = StartRegistrar({{kResTypeHierarchyMapping, &Make<HierarchyMappingType>}}) && ok;
  return ok;
}

void frAnimResourceTypesStop() {
  if (g_starts == 0) return;
  --g_starts;
  StopRegistrar({kResTypeHierarchyMapping});
  StopRegistrar({kResTypeBlendHierarchy});
  StopRegistrar({kResTypeAnimationSet, kResTypeAnimation});
  ReleaseSharedNameTable();
}

ReportChannel* frAnimReportChannel() {
  static ReportChannel* channel = new ReportChannel("frAnim", 3);
  return channel;
}

void frAnimReportBadData(const char* typeName, const char* resourceName, const char* what) {
  // A plain report reaches the same log line, and is the one report of a
  // resource that this gives up (the builder adds none).
  fMESSAGE("frAnim", "%s %s: %s", typeName, resourceName, what);
}

// ---- the loader protocol ----

frAnimBlockLoader::frAnimBlockLoader(const char* typeName, const char* resourceName, const void* record,
                                     uint32_t recordBytes)
    : m_typeName(typeName), m_recordData(record), m_recordBytes(recordBytes) {
  std::snprintf(m_resourceName, sizeof m_resourceName, "%s", resourceName ? resourceName : "");
}

bool frAnimBlockLoader::ReadBlock(fResEntryStream& file, uint32_t size, uint32_t) { return file.Skip(size); }
void frAnimBlockLoader::FinaliseRequest(uint32_t, fResMember*, uint32_t) {}
void frAnimBlockLoader::ReleaseData(uint32_t) {}

frAnimTwoBlockLoader::~frAnimTwoBlockLoader() {
  // Blocks a stopped load still holds; block 1 is the record's once fixed up.
  ReleaseBlock(0);
  ReleaseBlock(1);
}

bool frAnimTwoBlockLoader::ReadBlock(fResEntryStream& file, uint32_t size, uint32_t blockID) {
  // Nothing but blocks 0 and 1 makes the resource: another id is bad data.
  if (blockID > 1) {
    char what[40];
    std::snprintf(what, sizeof what, "an unknown block id 0x%X", blockID);
    return Bad(what);
  }
  ReleaseBlock(blockID);
  m_block[blockID] = ReadBuffer(file, size);
  if (!m_block[blockID]) return false;
  m_size[blockID] = size;
  if (blockID == 1 && !(m_checked = CheckBlocks())) {
    ReleaseBlock(1);
    return false;
  }
  return true;
}

void frAnimTwoBlockLoader::ReleaseBlock(uint32_t blockID) {
  if (blockID > 1) return;
  MemFree(m_block[blockID]);
  m_block[blockID] = nullptr;
  m_size[blockID] = 0;
  if (blockID == 1) m_checked = false;
}

bool frAnimBlockLoader::Bad(const char* what) const {
  frAnimReportBadData(m_typeName, m_resourceName, what);
  return false;
}

bool frAnimBlockLoader::RecordInside() const { return !m_recordData || Reader(m_recordData).Need(0, m_recordBytes); }

bool frAnimBlockLoader::RecordFits() const { return RecordInside() || Bad("the record runs past its block"); }

uint8_t* frAnimBlockLoader::ReadBuffer(fResEntryStream& file, uint32_t size, uint32_t extraFront) {
  auto* buffer = static_cast<uint8_t*>(MemAllocAligned(16, uint64_t(size) + extraFront + 1));
  if (!buffer) {
    Bad("no memory for a block");
    return nullptr;
  }
  if (size && !file.Read(buffer + extraFront, size)) {
    MemFree(buffer);
    Bad("a block cannot be read");
    return nullptr;
  }
  return buffer;
}

bool frAnimStringAt(const uint8_t* block, uint64_t size, uint64_t offset, uint64_t* length) {
  const char* text = fResSpan{block, size}.NameAt(offset);
  if (!text) return false;
  if (length) *length = std::strlen(text);
  return true;
}

fName frAnimIntern(const char* text) {
  fNameTable* table = SharedNameTable();
  return table ? table->Intern(text, table->Hash(text), false) : fName(0);
}

fName frAnimInternHashed(const char* text, uint32_t hash) {
  fNameTable* table = SharedNameTable();
  return table ? table->Intern(text, hash, false) : fName(0);
}

void frAnimReleaseName(fName& name) {
  fNameTable* table = SharedNameTable();
  if (table && name) table->Release(name);
  name = 0;
}
