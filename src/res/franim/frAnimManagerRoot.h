// The animation root of one animated object: it owns the playback nodes that
// play clips on one skeleton, advances them once a frame, blends them layer
// by layer into double-buffered outputs (a model-space matrix per bone, a
// float per float track, a byte per visibility flag) and publishes them by a
// flip at the end of the frame. Evaluation writes the back buffers only for
// the bones asked for; readers use the front ones. A root built in node-tree
// mode evaluates a graph of animation nodes through its top pose node
// instead of its source list (the game builds none). A skeleton whose bones,
// float tracks or visibility flags do not fit a bit set is refused: the root
// stays inert and every call on it does nothing.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "core/runtime/DynArray.h"
#include "res/franim/frAnimBitSet.h"
#include "res/franim/frAnimNode.h"
#include "res/franim/frAnimPlaybackNode.h"

struct AnimationClip;
struct frAnimBoneOverride;
struct frAnimHierarchyData;
struct frAnimRestPose;
class frAnimPoseNode;

// A node whose activity this frame also wakes a secondary pose node.
struct frAnimNodePair {
  frAnimNode* node;
  frAnimPoseNode* pose;
};
static_assert(sizeof(frAnimNodePair) == 2 * sizeof(void*));

enum frPoseOutputs : uint8_t {
  kPoseOutputBones = 0x1,
  kPoseOutputFloats = 0x2,
  kPoseOutputVisibility = 0x4,
};

// What the models side reads of anything that publishes a pose.
class frAnimPoseOwner {
 public:
  frAnimPoseOwner(frAnimHierarchyData* hierarchy, uint8_t outputs);
  virtual ~frAnimPoseOwner() = default;
  // The model stage's request of the frame: the lowest LOD index it draws
  // (-1 for none) and the bones that needs.
  virtual void RequestBones(int32_t lod, uint32_t count) = 0;

  void* bindings = nullptr;  // the models side's list; never read here
  // The model stage's per-frame bookkeeping; never read here.
  frAnimPoseOwner* frameNext = nullptr;
  uint32_t frameStamp = 0;
  uint16_t frameLodMask = 0;
  uint16_t frameBoneCount = 0;
  frAnimHierarchyData* hierarchy;
  const Matrix44* currentBones = nullptr;
  const float* currentFloats = nullptr;
  const uint8_t* currentVisibility = nullptr;
  uint8_t outputMask;
};

enum frAnimRootFlags : uint32_t {
  kRootRequested = 0x1,          // RequestBones this frame
  kRootRequestedBefore = 0x2,    // ... in the previous frame
  kRootWantedScheduled = 0x20,   // the wanted bones were sent to evaluation
  kRootRequestOut = 0x40,        // an animate request for the requested set is out
  kRootMaskSet = 0x200,          // SetBoneMask ran this frame
  kRootMaskAdded = 0x2000,       // a later SetBoneMask added bones
  kRootFlipClears = 0x1 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x2000,
};

enum frAnimDirtyState : int32_t {
  kRootClean = 0,
  kRootBonesPending = 1,  // visibility and float tracks done
  kRootAllDirty = 2,      // sources changed: every channel again
};

struct frAnimSourceEntry {
  frAnimSourceEntry* next;
  frAnimSourceEntry* previous;
  frAnimPlaybackNode* node;
};

class frAnimManagerRoot : public frAnimPoseOwner {
 public:
  // The node-tree and evaluation options are 0 for a flat root (the game's
  // roots); a node-tree root evaluates through its top node.
  explicit frAnimManagerRoot(frAnimHierarchyData* hierarchy, uint8_t nodeTree = 0, uint8_t evaluation = 0);
  ~frAnimManagerRoot() override;
  frAnimManagerRoot(const frAnimManagerRoot&) = delete;
  frAnimManagerRoot& operator=(const frAnimManagerRoot&) = delete;

  // Asks for bones 0..count-1; the LOD changes nothing in a flat root's work.
  void RequestBones(int32_t lod, uint32_t count) override;
  virtual const Matrix44* CurrentBoneMatrices() const;

  bool IsInert() const { return inert; }

  // Edits nest; sources added inside one play from the next advance. When
  // the last edit ends, orphaned nodes are deleted and the node tree's masks
  // are worked out again.
  void BeginEdit() { ++editCount; }
  void EndEdit(int32_t count);
  // The new pending entry (null on an inert root or without memory).
  frAnimSourceEntry* AddSource(frAnimNodeSlot* slot, AnimationClip* clip, const frAnimPlayParams& params,
                               const char* name);
  void ClearSources();

  void AdvanceSources(float step);
  // Marks the root dirty when its overrides changed and schedules evaluation.
  void PostAdvance(float* rootMotion);
  void GetRootMotion(float* out) const;  // 16 zero bytes
  void SetBoneMask(const frAnimBitSet& mask);
  // From the handler set: evaluates the masked dirty bones into buffer `output`.
  void Animate(const frAnimBitSet& mask, int32_t output);
  void FlipPoseBuffers();

  // Local rotation and translation of one bone from the live sources.
  void EvaluateFlatBone(uint32_t bone, float rotation[4], float translation[4]) const;
  void EvaluateFlatVisibility(uint8_t* out) const;
  void EvaluateFlatFloatTracks(float* out) const;

  frAnimSourceEntry live;     // sorted by layer, highest first (unsigned)
  frAnimSourceEntry pending;  // added since the last advance
  uint32_t liveCount = 0;
  Matrix44* bones[2] = {};
  int32_t front = 0, back = 1;
  int32_t dirty = kRootAllDirty;
  frAnimBitSet dirtyBones, requested, wanted;
  uint32_t flags = 0;
  uint8_t animated = 0;
  float step = 0;
  float* floats[2] = {};
  frAnimBitSet lockedFloats, defaultVisibility, overrideValues, overrideSet;
  uint8_t* visibility[2] = {};
  frAnimBoneOverride* overrides = nullptr;
  uint32_t frame = 1;
  int32_t editCount = 0;
  const frAnimRestPose* rest = nullptr;
  uint8_t nodeTree = 0;
  uint8_t evaluation = 0;  // bit 0: node trees sample scale channels

  // What owners read between steps. An owner does not advance a paused root.
  // A hierarchical root's pose buffers hold local matrices; a reader completes
  // model-space ones into `world` in bone order, from `worldComplete` on. The
  // flat evaluation composes model space itself, so its roots stay flat.
  uint8_t paused = 0;
  uint8_t hierarchical = 0;
  uint32_t advancedThisFrame = 0;  // advances since the last flip
  uint32_t worldComplete = 0;      // leading bones of `world` that are current
  Matrix44* world = nullptr;
  // Makes the root hierarchical with its world array; false without memory.
  bool MakeHierarchical();
  // The bone buffer a reader takes during the frame: the back buffer once
  // evaluation has written it, else the published one.
  const Matrix44* ReadableBoneMatrices() const { return animated ? bones[back] : bones[front]; }

  // ---- node-tree mode ----
  frAnimPoseNode* TopNode() const;
  // Makes a pose node the top node, orphaning the one before; false for any other kind.
  bool SetTopNode(frAnimNode* node);
  bool SamplesScale() const { return evaluation & 1; }
  // A clock shared by the clip nodes that bind to it: its 1-based index
  // (a named clock is found again by its name), 0 without memory.
  uint32_t AddClock(fName name);
  frAnimClock* GetClock(uint32_t index);
  bool AddPosePair(frAnimNode* node, frAnimPoseNode* pose);
  bool TouchNextAdvance(frAnimNode* node);
  // Works the animated masks out again: link exclusions and priority order.
  void UpdateNodeMasks();
  // The markers the graph's clips crossed in the last advance, into `events`.
  uint32_t CollectEvents();
  // The graph's adjustable state into `state` (emptied first), and back.
  bool SaveState();
  bool RestoreState(bool flag);
  // Node-tree float tracks and visibility as the top node gives them.
  void EvaluateNodeVisibility(uint8_t* out);
  void EvaluateNodeFloatTracks(float* out);

  frAnimNodeHandle topNode;
  SimpleArray<frAnimNode*> nodes;  // every node of the graph, in creation order
  SimpleArray<frAnimNodePair> pairs;
  SimpleArray<frAnimNode*> extraTouch;
  SimpleArray<frAnimClock> clocks;
  frAnimActivity activity{0, 0, 1};
  frAnimEventList events;
  frAnimStateStore state;

 private:
  void ScheduleAnimate();
  void AdvanceFlat();
  void SortSourcesByLayer();
  void EvaluateBones(const frAnimBitSet& mask, Matrix44* out);
  void AdvanceNodeTree();
  void EvaluateNodeBones(const frAnimBitSet& mask, Matrix44* out);
  void DeleteOrphans();
  void DeleteAllNodes();
  bool inert = true;
  bool registered = false;
};

// r a, the Hamilton product with r on the left (out may alias either).
void frAnimQuatMultiply(const float r[4], const float a[4], float out[4]);
// local x parent with row vectors: a local matrix brought into the parent's space.
Matrix44 frAnimComposeMatrix(const Matrix44& local, const Matrix44& parent);
// Folds a scale vector along a scale orientation into a matrix's rows.
void frAnimFoldScale(Matrix44& m, const float scale[4], const float orientation[4]);
// Spreads the bend of `spreadBone` (its local rotation and translation) over
// the chain from `chainStart` up through the bones of the hierarchy's bend
// set: each of the n bones turns about its X axis by angle / n; all but the
// topmost take 1 / n of the spread bone's translation. The bones are written
// in model space into `buffer` and leave `pending`.
void frAnimBendSpread(const frAnimHierarchyData& hierarchy, uint32_t chainStart, const float spreadRotation[4],
                      const float spreadTranslation[4], Matrix44* buffer, frAnimBitSet& pending);
