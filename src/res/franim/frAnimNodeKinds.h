// The twelve node kinds. Single-input kinds forward what they do not change;
// the link kinds (sum, additive, select, layer) keep one pooled link per
// input with its weights, priority and excluded sets; the split node has two
// fixed slots. Blending uses the module's blend step throughout, so a graph
// of one layer node over clip nodes gives what the flat source list gives.
#pragma once
#include <cstdint>

#include "res/franim/frAnimNode.h"

struct AnimationClip;
struct AnimChannelMapping;
struct frAnimBoneOverride;
struct frAnimPlaybackNode;

// ---- single input ----

class frAnimSingleInputNode : public frAnimNode {
 public:
  using frAnimNode::frAnimNode;
  ~frAnimSingleInputNode() override { DetachInputs(); }
  bool RemoveInput(frAnimNode* node) override;
  bool AddInput(frAnimNode* node) override;
  bool InsertInput(frAnimNode* node, uint32_t index) override { return index == 0 && AddInput(node); }
  void ReplaceInput(frAnimNode* old, frAnimNode* replacement) override;
  uint32_t GetInputCount() const override { return input ? 1 : 0; }
  frAnimNode* GetInput(uint32_t index) const override { return index == 0 ? input : nullptr; }
  void DetachInputs() override;
  bool IsReady() override { return !input || input->IsReady(); }

  frAnimNode* input = nullptr;
};

class frAnimPoseNode : public frAnimSingleInputNode {
 public:
  explicit frAnimPoseNode(frAnimManagerRoot* root);
  ~frAnimPoseNode() override;
  // Evaluates the input for the bones of `bones` (with their ancestors) not
  // yet filled this frame, parents first.
  void Fill(const frAnimBitSet& bones, bool force);
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  frAnimPoseBuffer buffer;
  frAnimBitSet requested;  // every bone at construction
  int32_t dirty = 2;
};

class frAnimCacheNode : public frAnimSingleInputNode {
 public:
  explicit frAnimCacheNode(frAnimManagerRoot* root);
  ~frAnimCacheNode() override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  float (*rotations)[8] = nullptr;  // rotation, then translation, per bone
  float (*scales)[8] = nullptr;     // scale, then orientation, when the root samples scale
  frAnimBitSet cached, overridden, own;
  int32_t refill = 2;
};

class frAnimOverrideNode : public frAnimSingleInputNode {
 public:
  // Called once a frame before the first bone, with the node's two context
  // words and the pose record of its input; it writes targets into `record`.
  using Supply = void (*)(void* first, void* second, frAnimPoseBuffer* pose, frAnimOverrideNode* node);
  explicit frAnimOverrideNode(frAnimManagerRoot* root);
  ~frAnimOverrideNode() override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;
  // The bone has a target in the record, now or from an earlier frame.
  bool Overrides(uint32_t bone) const;

  frAnimBoneOverride* record = nullptr;
  Supply supply = nullptr;
  void* context[2] = {};
  uint8_t supplied = 0;
};

class frAnimPassNode : public frAnimSingleInputNode {
 public:
  explicit frAnimPassNode(frAnimManagerRoot* root) : frAnimSingleInputNode(kNodePass, root) {}
};

// What the game attaches for the external-bones node: which body drives each
// bone (-1 none), the bodies' model transforms and the blend of bone 0's
// translation from the root's transform towards its body.
struct frAnimExternalBodies {
  const int32_t* boneToBody = nullptr;
  uint32_t boneCount = 0;
  const Matrix44* bodies = nullptr;
  uint32_t bodyCount = 0;
  Matrix44 rootTransform{};
  float blend = 0;
};

class frAnimExternalNode : public frAnimSingleInputNode {
 public:
  explicit frAnimExternalNode(frAnimManagerRoot* root) : frAnimSingleInputNode(kNodeExternal, root) {}
  const frAnimExternalBodies* bodies = nullptr;
  uint8_t evaluated = 0;  // cleared each frame
};

class frAnimTargetNode : public frAnimSingleInputNode {
 public:
  explicit frAnimTargetNode(frAnimManagerRoot* root) : frAnimSingleInputNode(kNodeTarget, root) {}
  ~frAnimTargetNode() override;
  // The node keeps its own copy of the target.
  bool SetTarget(const frAnimBoneTarget& target);
  void RemoveTarget(uint32_t bone);

  OrderedMap<uint32_t, frAnimBoneTarget*> targets;
};

// ---- clips ----


class frAnimClipNode : public frAnimNode {
 public:
  explicit frAnimClipNode(frAnimManagerRoot* root);
  ~frAnimClipNode() override;
  // Binds the clip to the root's clock `clock` (1-based); flags as the
  // playback parameters: bit 0 loop, 2 mirror, 3 forward. False when the
  // clip or the clock is missing.
  bool Bind(AnimationClip* clip, uint32_t clock, uint32_t flags);
  bool AddTarget(const frAnimBoneTarget& target);  // handed up for its bone

  void SetRate(float rate, bool propagate) override;
  void SetPosition(float position, bool propagate) override;
  void AccumulateMotion(float weight, float motion[4]) override;
  void CollectEvents(frAnimEventList& events) override;
  bool SaveState(frAnimStateStore& store) override;
  bool RestoreState(const frAnimStateStore& store, bool flag) override;
  void Reset(bool propagate) override;
  void PropagateBoneWeight(uint32_t, float) override {}
  bool SampleMotion(float out[4], float time) override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  frAnimClock* Clock() const;
  bool Additive() const;

  frAnimPlaybackNode* source = nullptr;  // clip, mapping, cursor and key reader
  uint32_t clock = 0;
  uint8_t reversed = 0;
  uint32_t mirrorAxis = 255;  // the pivot bone the mirror rules turn on (the skeleton's by default)
  float previous = 0;  // cursor position before this frame's step
  int32_t previousWraps = 0;
  SimpleArray<frAnimBoneTarget*> boneTargets;
};

// ---- links ----

class frAnimLinkNode : public frAnimNode {
 public:
  using frAnimNode::frAnimNode;
  ~frAnimLinkNode() override;
  bool IsReady() override;
  void AccumulateMotion(float weight, float motion[4]) override;
  void ReleaseInputs() override;
  bool RemoveInput(frAnimNode* node) override;
  bool AddInput(frAnimNode* node) override;
  bool InsertInput(frAnimNode* node, uint32_t index) override;
  void ReplaceInput(frAnimNode* old, frAnimNode* replacement) override;
  uint32_t GetInputCount() const override { return links.Count(); }
  frAnimNode* GetInput(uint32_t index) const override;
  bool SaveState(frAnimStateStore& store) override;
  bool RestoreState(const frAnimStateStore& store, bool flag) override;
  void PropagateBoneWeight(uint32_t bone, float weight) override;
  bool SampleMotion(float out[4], float time) override;
  void DetachInputs() override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  virtual frAnimNodeLink* GetLink(uint32_t index) const;
  virtual frAnimNodeLink* GetLinkUnchecked(uint32_t index) const { return links[index]; }
  virtual frAnimNodeLink* FindLink(frAnimNode* node) const;
  virtual void AttachLinkHandle(frAnimLinkHandle& handle, frAnimNode* node);
  virtual void AttachLinkHandleByName(frAnimLinkHandle& handle, fName name);

  // Where a link's sub-graph handed up two targets for one bone, the last
  // two become one record of this node's (weights summed, places averaged).
  void MergeTargets(frAnimOverrideList* list, uint32_t before);

  SimpleArray<frAnimNodeLink*> links;
  SimpleArray<frAnimBoneTarget*> merged;  // reused frame by frame
  uint32_t mergedUsed = 0;
  uint32_t mergedFrame = 0;

 protected:
  // Removes the link at index: handles nulled, owner entry dropped, link pooled.
  void DropLink(uint32_t index);
  frAnimNodeLink* NewLink(frAnimNode* node);
  void SortByPriority();  // descending, stable
};

class frAnimSumNode : public frAnimLinkNode {
 public:
  explicit frAnimSumNode(frAnimManagerRoot* root) : frAnimLinkNode(kNodeSum, root) {}
  bool IsReady() override;  // asks its first input only
};

class frAnimAdditiveNode : public frAnimLinkNode {
 public:
  explicit frAnimAdditiveNode(frAnimManagerRoot* root) : frAnimLinkNode(kNodeAdditive, root) {}
  bool InsertInput(frAnimNode* node, uint32_t index) override;
  bool RemoveInput(frAnimNode* node) override;
  void DetachInputs() override;
  frAnimNodeLink* GetLink(uint32_t index) const override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  frAnimNodeLink* base = nullptr;  // one of `links`, or null
};

class frAnimSelectNode : public frAnimLinkNode {
 public:
  explicit frAnimSelectNode(frAnimManagerRoot* root) : frAnimLinkNode(kNodeSelect, root) {}
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;
};

class frAnimLayerNode : public frAnimLinkNode {
 public:
  explicit frAnimLayerNode(frAnimManagerRoot* root) : frAnimLinkNode(kNodeLayer, root) {}
  void PropagateBoneWeight(uint32_t bone, float weight) override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;
};

// ---- split ----

class frAnimSplitNode : public frAnimNode {
 public:
  explicit frAnimSplitNode(frAnimManagerRoot* root);
  ~frAnimSplitNode() override { DetachInputs(); }
  bool IsReady() override;
  void AccumulateMotion(float weight, float motion[4]) override;
  void CollectEvents(frAnimEventList& events) override;
  bool RemoveInput(frAnimNode* node) override;
  bool AddInput(frAnimNode* node) override;  // fills A, then B; false when both are set
  bool InsertInput(frAnimNode* node, uint32_t index) override;  // 0 is A, 1 is B
  void ReplaceInput(frAnimNode* old, frAnimNode* replacement) override;
  uint32_t GetInputCount() const override { return 2; }
  frAnimNode* GetInput(uint32_t index) const override { return index < 2 ? slots[index] : nullptr; }
  void PropagateBoneWeight(uint32_t bone, float weight) override;
  bool SampleMotion(float out[4], float time) override;
  void DetachInputs() override;
  void GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) override;

  frAnimNode* slots[2] = {};  // A, B
  frAnimBitSet split;         // bones taken from A
  float motionFactor = 0;     // share of A in root motion
  float floatFactor = 0;      // share of A in float tracks
  uint8_t aOnly = 0;
  uint8_t bOnly = 1;
};

// The object size of each kind (index 1..12), for the module's node pools.
uint32_t frAnimNodeKindSize(int32_t kind);
