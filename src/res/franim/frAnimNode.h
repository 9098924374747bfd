// Animation nodes: the graph a node-tree root evaluates instead of its flat
// source list. A node can feed several owners (shared sub-graphs, no cycles),
// so it keeps one owner entry per input slot that refers to it and leaves
// them all when it dies; game code holds nodes only through weak handles that
// read null once the node is gone. Editing goes through the virtual
// interface; the per-frame walk calls only the static row of the node's kind
// (frAnimNodeOps), never a virtual operation.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimBitSet.h"

class frAnimManagerRoot;
class frAnimNode;
struct frAnimNodeLink;
struct frAnimBoneTarget;

enum frAnimNodeKind : int32_t {
  kNodePose = 1,
  kNodeCache,
  kNodeClip,
  kNodeOverride,
  kNodePass,
  kNodeExternal,
  kNodeSum,
  kNodeAdditive,
  kNodeSelect,
  kNodeLayer,
  kNodeSplit,
  kNodeTarget,
  kNodeKindCount = 12,
};

enum frAnimNodeStateFlags : uint16_t {
  kNodeOrphaned = 0x1,  // cut out of the graph; deleted when the root's edit ends
};

// Below this a weight counts as nothing.
constexpr float kNodeNoWeight = 0.001f;

// ---- weak handles ----

struct frAnimHandleHook {
  frAnimHandleHook* next;
  frAnimHandleHook* previous;
  void Reset() { next = previous = this; }
  bool Empty() const { return next == this; }
  void Append(frAnimHandleHook* h) {
    h->next = this, h->previous = previous;
    previous->next = h, previous = h;
  }
  void Unlink() {
    previous->next = next, next->previous = previous;
    next = previous = this;
  }
};

// A weak reference to a node: null once the node is destroyed or orphaned.
class frAnimNodeHandle : public frAnimHandleHook {
 public:
  frAnimNodeHandle() { Reset(); }
  explicit frAnimNodeHandle(frAnimNode* node) : frAnimNodeHandle() { Attach(node); }
  virtual ~frAnimNodeHandle() { Detach(); }
  frAnimNodeHandle(const frAnimNodeHandle&) = delete;
  frAnimNodeHandle& operator=(const frAnimNodeHandle&) = delete;

  void Attach(frAnimNode* node);  // leaves any node it held first
  void Detach();
  frAnimNode* Get() const { return node; }

  frAnimNode* node = nullptr;
};

// A weak reference to one input link of a multi-input node.
class frAnimLinkHandle : public frAnimHandleHook {
 public:
  frAnimLinkHandle() { Reset(); }
  virtual ~frAnimLinkHandle() { Detach(); }
  frAnimLinkHandle(const frAnimLinkHandle&) = delete;
  frAnimLinkHandle& operator=(const frAnimLinkHandle&) = delete;
  void Detach();
  frAnimNodeLink* Get() const { return link; }

  frAnimNodeLink* link = nullptr;
};

// One input of a multi-input node, from the module's link pool.
struct frAnimNodeLink {
  frAnimNode* input;
  float poseWeight;
  float motionWeight;
  float floatWeight;
  uint16_t priority;  // 0xFFFF when created
  uint8_t active;
  frAnimHandleHook handles;
  frAnimBitSet excludedBones;   // counted with weight 0 for these bones
  frAnimBitSet excludedTracks;  // ... and these float tracks

  float BoneWeight(uint32_t bone) const { return excludedBones.Test(bone) ? 0.0f : poseWeight; }
  float TrackWeight(uint32_t track) const { return excludedTracks.Test(track) ? 0.0f : floatWeight; }
};

// ---- what the walk carries ----

// The record a pose node fills: local matrices per bone and the model-space
// matrices composed from them as bones are done (parents first).
struct frAnimPoseBuffer {
  uint32_t boneCount = 0;
  Matrix44* local = nullptr;
  Matrix44* model = nullptr;
  frAnimBitSet filled;
  frAnimBitSet modelSpace;  // bones a node produced from model space
};

struct frAnimEvalContext {
  frAnimPoseBuffer* pose;           // the record being filled, or null
  frAnimNode* node;                 // the node that evaluates
  frAnimBitSet* modelSpace;         // model-space marks when pose is null
  const frAnimBitSet* requested;    // the bones the caller asked for
  const Matrix44* model;            // model transforms of the bones done so far

  void MarkModelSpace(uint32_t bone) {
    if (pose) pose->modelSpace.Set(bone);
    else if (modelSpace) modelSpace->Set(bone);
  }
};

struct frAnimActivity {
  int32_t changed;
  int32_t activeSources;
  uint32_t frame;
};

using frAnimOverrideList = SimpleArray<frAnimBoneTarget*>;

// A bone target that target nodes (and clip nodes) hand to the override node
// above them for the bone being evaluated.
enum frAnimBoneTargetFlags : uint32_t {
  kTargetOrientation = 0x1,  // turn the bone towards `orientation`
  kTargetPole = 0x2,         // the chain bends about `pole`
};
struct frAnimBoneTarget {
  uint8_t bone;
  uint8_t chainBone = 255;      // end bone of a two-bone chain, 255 none
  uint8_t referenceBone = 255;  // `offset` is in this bone's frame, 255: `position` is model space
  uint8_t unused = 0;
  uint32_t flags = 0;
  float weight = 1;
  Vec4 offset{};
  Vec4 position{};     // model space
  Vec4 orientation{0, 0, 0, 1};
  Vec4 middle{};       // the chain's current middle, model space
  Vec4 pole{};
};

// A clock several clip nodes of one root share: they step and jump together.
enum frAnimClockFlags : uint32_t {
  kClockOnce = 0x1,
  kClockReversed = 0x2,
  kClockPositionSet = 0x10,
  kClockLengthKnown = 0x20,
  kClockAdvance = 0x40,
};
struct frAnimClock {
  float step;
  float position;
  float rate;
  float length;
  uint32_t flags;
  int32_t users;
  fName name;
};
static_assert(sizeof(frAnimClock) == 28);

// Per-kind evaluation, selected by the node's kind.
struct frAnimNodeOps {
  void (*Advance)(frAnimNode* node, float step);
  void (*Touch)(frAnimNode* node, frAnimActivity& activity, bool active);
  void (*EvaluateBone)(float weight, frAnimNode* node, float rotation[4], float translation[4], uint32_t bone,
                       frAnimEvalContext& context, frAnimOverrideList* overrides, bool force);
  void (*EvaluateScale)(frAnimNode* node, float scale[4], float orientation[4], uint32_t bone);
  void (*EvaluateVisibility)(frAnimNode* node, uint8_t* visibility);
  void (*EvaluateFloatTracks)(frAnimNode* node, float* tracks);
  void (*Unused)();
};
const frAnimNodeOps& frAnimNodeOpsOf(int32_t kind);

// ---- bookkeeping records ----

struct frAnimMaskEntry {
  frAnimBitSet bones;
  frAnimBitSet tracks;
};
struct frAnimMaskCache {
  frAnimMaskEntry* entries = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  explicit frAnimMaskCache(uint32_t capacity);
  ~frAnimMaskCache();
  frAnimMaskCache(const frAnimMaskCache&) = delete;
  frAnimMaskCache& operator=(const frAnimMaskCache&) = delete;
  int32_t Add(const frAnimBitSet& bones, const frAnimBitSet& tracks);  // -1 without room
};

// A marker a clip crossed this frame, tagged with its clip node's name.
struct frAnimEvent {
  fName node;
  fName marker;
  fName secondName;
  float position;  // the marker's place in the clip, 0..1
};
using frAnimEventList = SimpleArray<frAnimEvent>;

// Saved adjustable state, sorted by (node name, input name): a link's
// weights and priority, or a clip's position (in `pose`) and rate (in `motion`).
struct frAnimStateRecord {
  fName node;
  fName input;
  float pose;
  float motion;
  float tracks;
  uint16_t priority;
};
class frAnimStateStore {
 public:
  bool Put(const frAnimStateRecord& record);  // replaces a record of the same key
  const frAnimStateRecord* Find(fName node, fName input) const;
  uint32_t Count() const { return m_records.Count(); }
  void Clear() { m_records.Clear(); }

 private:
  SimpleArray<frAnimStateRecord> m_records;
};

using frAnimNodeSet = OrderedMap<frAnimNode*, uint8_t>;

// ---- the node ----

class frAnimNode {
 public:
  frAnimNode(int32_t kind, frAnimManagerRoot* root);
  virtual ~frAnimNode();
  frAnimNode(const frAnimNode&) = delete;
  frAnimNode& operator=(const frAnimNode&) = delete;

  virtual bool IsReady() { return true; }
  virtual void SetRate(float rate, bool propagate);
  virtual void SetPosition(float position, bool propagate);
  virtual void AccumulateMotion(float weight, float motion[4]);
  virtual void CollectEvents(frAnimEventList& events);
  virtual void ReleaseInputs();
  virtual bool RemoveInput(frAnimNode*) { return false; }
  virtual bool AddInput(frAnimNode*) { return false; }
  virtual bool InsertInput(frAnimNode*, uint32_t) { return false; }
  virtual void ReplaceInput(frAnimNode*, frAnimNode*) {}
  virtual uint32_t GetInputCount() const { return 0; }
  virtual frAnimNode* GetInput(uint32_t) const { return nullptr; }
  virtual frAnimNode* FindByName(fName name);
  virtual bool SaveState(frAnimStateStore& store);
  virtual bool RestoreState(const frAnimStateStore& store, bool flag);
  virtual void Reset(bool propagate);
  virtual void PropagateBoneWeight(uint32_t bone, float weight);
  virtual void CollectNodes(frAnimNodeSet& set, bool flag);
  virtual bool SampleMotion(float out[4], float time);
  virtual void DetachInputs() {}
  virtual void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache);

  void SetName(fName name);
  // Cuts the node out of the graph: handles read null, owners drop it, and
  // inputs nothing else holds are orphaned in turn.
  void Orphan();
  // RemoveInput, then orphans the input when nothing holds it any more.
  void ReleaseInput(frAnimNode* input);
  bool Orphaned() const { return flags & kNodeOrphaned; }

  // True when `node` is this node or lies below it: taking it as an input
  // would close a cycle, which evaluation could never leave.
  bool Reaches(const frAnimNode* node) const;

  // Owner bookkeeping for the input slots of other nodes.
  bool AddOwner(frAnimNode* owner) { return owners.PushBack(owner); }
  void RemoveOwner(frAnimNode* owner);
  // A node that lost its last owner through `from`: orphaned, its inputs released.
  static void OrphanIfUnowned(frAnimNode* node);

  // Both sets of this root's skeleton, empty.
  void EmptyMasks(frAnimBitSet& bones, frAnimBitSet& tracks) const;

  SimpleArray<frAnimNode*> owners;
  frAnimManagerRoot* root;
  frAnimHandleHook handles;
  int32_t maskIndex = -1;
  int32_t kind;
  fName name = 0;
  uint16_t flags = 0;
  int32_t stamp = 0;

 protected:
  // The sets of a kind's rule, through the pass's cache.
  bool CachedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache);
  void StoreMasks(const frAnimBitSet& bones, const frAnimBitSet& tracks, frAnimMaskCache& cache);
  void ClearHandles();
};

// Runs the node's destructor and gives its memory back to its kind's pool.
void frAnimDeleteNode(frAnimNode* node);
