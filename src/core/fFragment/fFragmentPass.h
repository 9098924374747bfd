// Passes, buckets, pass clients and the pass table. A pass is one drawing of
// the scene for one purpose; its buckets are its draw order. Clients, buckets
// and pass bindings are numbered lazily: adding or removing one sets its
// pass's count to 0, and the layer renumbers at the next frame reset, so the
// sort keys of the Geometry stage stay dense.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"

class fFragmentRenderLayer;
class fFragmentPass;
class fFragmentPassBinding;
class fFragmentPassStageData;
struct fFragmentLightSet;
struct fFragmentDrawRecord;

// The pipeline objects' 32-bit reference count: 1 at construction, the last
// release destroys the object through its virtual destructor.
class fFragmentCounted {
 public:
  virtual ~fFragmentCounted() = default;
  void AddRef() { ++m_refCount; }
  uint32_t Release() {
    uint32_t n = --m_refCount;
    if (!n) delete this;
    return n;
  }
  uint32_t RefCount() const { return m_refCount; }

 private:
  uint32_t m_refCount = 1;
};

// A zeroed table of n pointers from the kit heap (room for one when n is 0);
// null when memory ran out.
void** fFragmentZeroedTable(uint32_t n);
template <typename T>
T** fFragmentTable(uint32_t n) {
  return reinterpret_cast<T**>(fFragmentZeroedTable(n));
}

// A link of the pipeline's intrusive circular lists; the owner's head link
// has no object. Unlinked links point at themselves.
struct fFragmentLink {
  fFragmentLink* next;
  fFragmentLink* prev;
  void* object;

  void Init(void* owner) {
    next = prev = this;
    object = owner;
  }
  void InsertBefore(fFragmentLink* at) {
    next = at;
    prev = at->prev;
    prev->next = this;
    at->prev = this;
  }
  void Unlink() {
    prev->next = next;
    next->prev = prev;
    next = prev = this;
  }
  bool Empty() const { return next == this; }
};

constexpr uint32_t kFragmentStandardPasses = 5;
constexpr uint32_t kFragmentMaxPasses = 9;  // a material instance holds one binding per pass
constexpr uint32_t kFragmentBucketCount = 22;

// Pass indices of the standard passes (fFragmentPassId).
enum fFragmentPassId : uint32_t {
  kFragmentPassMain = 0,
  kFragmentPassMainHighPrecision = 1,
  kFragmentPassDepth = 2,
  kFragmentPassShadow = 3,
  kFragmentPassVelocity = 4,
};

// Pass kinds; scene render nodes fold them into their view's kind flags.
enum : uint32_t { kFragmentKindMain = 1, kFragmentKindDepth = 2, kFragmentKindShadow = 4, kFragmentKindVelocity = 8 };

// Bucket indices (fFragmentBucketId).
enum fFragmentBucketId : uint32_t {
  kBucketReducedSizeBackground, kBucketTerruneOpaque, kBucketTerruneAlpha, kBucketTerruneStencil,
  kBucketOpaque, kBucketOpaqueZBias, kBucketOpaquePost, kBucketAlphaDepth, kBucketAlphaFadeDepth,
  kBucketAlphaFadeColour, kBucketAlpha, kBucketAlphaSort, kBucketReducedSizeAlpha, kBucketScreenDistortion,
  kBucketScreenDistortionSecondPass, kBucketScreenDistortionAlphaDepth, kBucketScreenDistortionAlphaSort,
  kBucketPostScreenDistortionAlphaSortDepth, kBucketPostScreenDistortionAlphaSort, kBucketPostGUI,
  kBucketPostGUISecondPassDepth, kBucketPostGUISecondPass,
};

const char* fFragmentPassName(uint32_t index);     // "Main", "Main", "Depth", "Shadow", "Velocity", else "User"
const char* fFragmentBucketName(uint32_t index);   // null beyond the 22 named buckets

// Bucket modes read by the stages and scene render nodes.
constexpr uint32_t kBucketModeDepthBias = 8;

// A per-pass context (a light set derives from it); its number is part of
// an object's sort key in its pass.
class fFragmentPassClient : public fFragmentCounted {
 public:
  fFragmentPassClient(fFragmentRenderLayer* layer, uint32_t passIndex);
  ~fFragmentPassClient() override;
  fFragmentPassClient(const fFragmentPassClient&) = delete;
  fFragmentPassClient& operator=(const fFragmentPassClient&) = delete;

  fFragmentPass* Pass() const { return m_pass; }
  int32_t Number() const { return m_number; }
  // The derived part that is a light set, null for other clients.
  fFragmentLightSet* LightSet() const { return m_lightSet; }

 protected:
  fFragmentLightSet* m_lightSet = nullptr;

 private:
  friend class fFragmentPass;
  fFragmentLink m_link;
  fFragmentPass* m_pass;
  int32_t m_number = -1;
};

class fFragmentBucket {
 public:
  fFragmentBucket(fFragmentPass* pass, const char* name, uint32_t index, bool depthSorted);
  virtual ~fFragmentBucket();
  fFragmentBucket(const fFragmentBucket&) = delete;
  fFragmentBucket& operator=(const fFragmentBucket&) = delete;

  fFragmentPass* Pass() const { return m_pass; }
  uint32_t Index() const { return m_index; }
  int32_t OrderNumber() const { return m_orderNumber; }
  bool DepthSorted() const { return m_depthSorted != 0; }
  uint32_t Mode() const { return m_mode; }
  void SetMode(uint32_t mode) { m_mode = mode; }
  fFragmentPassStageData** StageTable() const { return m_stageData; }

  // The pass bindings drawing into this bucket (links whose objects are
  // fFragmentPassBinding), in list order.
  fFragmentLink& Bindings() { return m_bindings; }
  // Appends at the end / unlinks; both mark the pass's binding numbering out of date.
  void LinkBinding(fFragmentLink& link);
  void UnlinkBinding(fFragmentLink& link);

  // The chain of depth records collected while the bucket's pass is drawn.
  struct DepthChain {
    fFragmentDrawRecord* head;
    fFragmentDrawRecord* tail;
  };
  DepthChain& Depth() { return m_depth; }

 private:
  friend class fFragmentPass;
  fFragmentLink m_bindings;
  fFragmentPass* m_pass;
  fFragmentPassStageData** m_stageData;
  uint32_t m_index;
  int32_t m_orderNumber = -1;
  uint8_t m_depthSorted;
  DepthChain m_depth = {};
  uint32_t m_mode = 0;
};

class fFragmentPass {
 public:
  fFragmentPass(fFragmentRenderLayer* layer, const char* name, uint32_t index, uint32_t bucketCapacity, uint32_t kind,
                const char* const* aliases, uint32_t aliasCount);
  virtual ~fFragmentPass();
  fFragmentPass(const fFragmentPass&) = delete;
  fFragmentPass& operator=(const fFragmentPass&) = delete;

  uint32_t Index() const { return m_index; }
  uint32_t MaskBit() const { return m_maskBit; }
  uint32_t BucketCapacity() const { return m_bucketCapacity; }
  uint32_t BucketCount() const { return m_bucketCount; }
  uint32_t NumberedBucketCount() const { return m_numberedBuckets; }
  uint32_t ClientCount() const { return m_clientCount; }
  uint32_t MaxBindingCount() const { return m_maxBindings; }
  uint32_t SortedBucketCount() const { return m_sortedBuckets; }
  uint32_t Kind() const { return m_kind; }
  int32_t DefaultBucket() const { return m_defaultBucket; }
  void SetDefaultBucket(int32_t bucket) { m_defaultBucket = bucket; }
  fFragmentRenderLayer* Layer() const { return m_layer; }
  fFragmentBucket* Bucket(uint32_t index) const { return index < m_bucketCapacity ? m_buckets[index] : nullptr; }
  fFragmentPassStageData** StageTable() const { return m_stageData; }

  uint32_t AliasCount() const { return m_aliasCount; }
  const fString& Alias(uint32_t i) const { return m_aliases[i]; }
  // The alias array becomes old + new entries, the new ones first or last.
  void AddAliases(const char* const* aliases, uint32_t count, bool inFront);

  // Renumbering at the frame reset; each runs only when its count is 0.
  void NumberClients();
  void NumberBuckets();
  void NumberBindings();

  void AttachStageData(fFragmentPassStageData* data);
  void DetachStageData(fFragmentPassStageData* data);

  // The client a new per-pass client table starts with in this pass (the
  // game's passes have none); the pass holds one reference.
  fFragmentPassClient* DefaultClient() const { return m_defaultClient; }
  void SetDefaultClient(fFragmentPassClient* client);

  // Bookkeeping of the registered parts.
  void MarkBindingsChanged() { m_maxBindings = 0; }

 private:
  friend class fFragmentBucket;
  friend class fFragmentPassClient;

  uint32_t m_index;
  uint32_t m_maskBit;
  uint32_t m_bucketCapacity;
  uint32_t m_bucketCount = 0;
  uint32_t m_numberedBuckets = 0;
  uint32_t m_clientCount = 0;
  uint32_t m_maxBindings = 0;
  uint32_t m_sortedBuckets = 0;
  fFragmentRenderLayer* m_layer;
  fFragmentBucket** m_buckets;
  fFragmentPassStageData** m_stageData;
  fFragmentLink m_clients;
  fString* m_aliases = nullptr;
  uint32_t m_aliasCount = 0;
  uint32_t m_kind;
  int32_t m_defaultBucket = -1;
  fFragmentPassClient* m_defaultClient = nullptr;
};

// A material's parameter entry as loaded (12 bytes): the name's interned id
// in the low 16 bits of the first word, the kind (5 = 32-bit integer) and the
// value's offset in the material's values section.
struct fFragmentMaterialParameter {
  uint32_t name;
  uint32_t kind;
  uint32_t valueOffset;
};
static_assert(sizeof(fFragmentMaterialParameter) == 12, "material parameter entry");

// A parameter layout's (or block's) entry (6 bytes): name id, type code
// (6 = 32-bit value), value offset from the start of the layout allocation.
struct fFragmentParameterEntry {
  uint16_t name;
  uint16_t type;
  uint16_t valueOffset;
};
static_assert(sizeof(fFragmentParameterEntry) == 6, "layout entry");

// What bucket choice reads of a material: its parameters and values section;
// `material` identifies it for the once-per-material report.
struct fFragmentMaterialParameters {
  const void* material;
  const fFragmentMaterialParameter* entries;
  uint32_t count;
  const uint8_t* values;
};

// The pass table base of the render layer: builds the five standard passes
// with their buckets and adds the application's passes and aliases.
class fFragmentPassTable {
 public:
  explicit fFragmentPassTable(fFragmentRenderLayer* layer);
  virtual ~fFragmentPassTable();

  // The new pass's index, or -1 when the layer has no free pass slot.
  int32_t AddPass(uint32_t bucketCount, const char* const* aliases, uint32_t aliasCount);
  void AddTechniqueNames(uint32_t passIndex, const char* const* aliases, uint32_t aliasCount, bool inFront);
  void CreateBuckets(fFragmentPass* pass);

 protected:
  void DestroyPasses();

 private:
  fFragmentRenderLayer* m_owner;
};
