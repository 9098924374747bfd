// The model stage of the render layer: model instances register for a view
// during submission; the stage then resolves which poses and how many bones
// the frame needs, tells the animation roots, places attached instances,
// builds one bone palette per pose binding and plans where the CPU-skinned
// parts land, before any view draws. Palettes are double-buffered across
// frames, so last frame's palette stays readable as the previous one.
// The hooks run where the layer calls stage hooks: BeginFrame 0,
// ResolveFrame 1, ResetFrame 2, Prepare 4, WaitForJobs 5, BuildDrawList 6,
// DrawBucket 8.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentPass.h"
#include "core/fFragment/fFragmentRadixSort.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fMaths.h"
#include "res/frmodel/frModelInstance.h"

class f3dDevice;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class f3dxContext;
class fFragmentPassBinding;
class fFragmentPassClient;
class frAnimPoseOwner;
struct frModelLod;

// One registration of an instance in a view.
struct frModelDrawRecord {
  frModelInstance* instance;
  const frModelLod* lod;
  uint32_t passMask;  // bit p: draw in pass p
};
static_assert(sizeof(frModelDrawRecord) == (sizeof(void*) == 8 ? 24 : 12), "draw record");

// A skinned part of a binding waiting for its output place, sorted by layout.
struct frModelSkinNode : fFragmentDrawRecord {
  frModelPoseBinding* binding;
  uint32_t part;
};
static_assert(sizeof(frModelSkinNode) == (sizeof(void*) == 8 ? 32 : 16), "skin list node");

// One drawn part (or soft part) of an instance in one material variant, made
// per (view, pass) from the frame arena and sorted by its key: from the
// lowest digit, vertex layout, technique in its bucket, light set, bucket.
struct frModelDrawPacket : fFragmentDrawRecord {
  frModelInstance* instance;
  fFragmentPassBinding* technique;
  fFragmentPassClient* lightSet;
  uint32_t bucketDigit;  // 2 x bucket order, + 1 for soft parts
  uint16_t materialSlot;
  uint8_t variant;  // 1: the slot's own material, k: alternative k - 1; 0 for soft parts
  const void* part;  // frModelPart, or frModelSoftPart for odd digits
  frModelDrawPacket* Next() const { return static_cast<frModelDrawPacket*>(next); }
};
static_assert(sizeof(frModelDrawPacket) == 6 * sizeof(void*) + 8, "draw packet: six pointers and two words");

// A packet handed to a depth-sorted bucket; the layer calls the renderer's
// draw callback for it.
struct frModelBucketItem : fFragmentDepthRecord {
  frModelDrawPacket* packet;
};

class frModelRenderer;

class frModelPassData : public fFragmentPassStageData {
 public:
  frModelPassData(frModelRenderer* renderer, fFragmentPass* pass);
  ~frModelPassData() override;

 private:
  friend class frModelRenderer;
  fFragmentLink m_link;
};

class frModelViewData : public fFragmentViewStageData {
 public:
  frModelViewData(frModelRenderer* renderer, fFragmentView* view);
  ~frModelViewData() override;
  SimpleArray<frModelDrawRecord>& Records() { return m_records; }
  uint32_t LastBuild() const { return m_lastBuild; }

 private:
  friend class frModelRenderer;
  fFragmentLink m_link;
  SimpleArray<frModelDrawRecord> m_records;
  uint32_t m_lastBuild;
};

// Key of the shared soft states: model address, then root address.
struct frModelSoftKey {
  uintptr_t model, root;
  bool operator<(const frModelSoftKey& o) const { return model != o.model ? model < o.model : root < o.root; }
};

class frModelRenderer : public fFragmentStage {
 public:
  static constexpr uint32_t kPaletteStep = 1024;           // palettes grow by whole steps of matrices
  static constexpr uint32_t kPaletteSpare = 256;           // room after the used matrices for any 8-bit bone index
  static constexpr uint32_t kPaletteLimit = 1u << 26;      // a palette this large is refused
  static constexpr uint32_t kSkinBufferStep = 1u << 20;    // skinned-output buffers grow by whole MiB
  static constexpr uint32_t kSkinNodesPerBlock = 64;

  explicit frModelRenderer(fFragmentRenderLayer* layer);
  ~frModelRenderer() override;

  // ---- stage hooks ----
  void SubmissionOpen() override { BeginFrame(); }
  void SubmissionClose() override { ResolveFrame(); }
  void FrameClose() override { ResetFrame(); }
  void FrameReset() override { Prepare(); }
  void FrameFinish() override { WaitForJobs(); }
  void PassBegin(fFragmentView* view, fFragmentPass* pass) override { BuildDrawList(view, pass); }
  void DrawBucket(fFragmentView* view, fFragmentPass* pass, fFragmentBucket* bucket) override;
  void PassAdded(fFragmentPass* pass) override;
  void PassRemoved(fFragmentPass* pass) override;
  void ViewAdded(fFragmentView* view) override;
  void ViewRemoved(fFragmentView* view) override;

  // ---- the frame ----
  void BeginFrame();
  void ResolveFrame();
  void Prepare();
  void ResetFrame();
  void WaitForJobs();
  // Turns the view's draw records drawn in the pass into sorted packets:
  // those of depth-sorted buckets go to their buckets as items, the rest
  // wait for DrawBucket.
  void BuildDrawList(fFragmentView* view, fFragmentPass* pass);
  // Queues one skinning job per range of each listed part (their output
  // buffers locked once each), then a sync point; answers its id (0: nothing
  // queued). Stops at the first part that is not CPU-skinned.
  uint32_t QueueSkinJobs(frModelSkinNode* list);
  // The packets of the last build still waiting for their bucket.
  frModelDrawPacket* PendingPackets() const { return m_pending; }
  // The layer calls this for the renderer's items of a depth-sorted bucket:
  // draws the consecutive items that are the renderer's and answers the
  // first one that is not.
  static fFragmentDepthRecord* DrawSortedItems(void* renderer, fFragmentDepthRecord* first);
  // The cloth pass: steps this frame's soft states from the accumulator and
  // writes their vertices into the cloth ring.
  void UpdateCloth();

  // ---- what instances and the frame share ----
  f3dDevice* Device() const { return m_device; }
  uint32_t FrameNumber() const { return m_frameNumber; }
  uint32_t PreviousFrameNumber() const { return m_previousFrameNumber; }
  bool Enabled() const { return m_enabled != 0; }
  bool FrameOpen() const { return m_frameOpen != 0; }
  uint32_t MotionFlags() const { return m_flags; }
  frModelViewData* ViewData(fFragmentView* view) const;
  // Root-less pose bindings.
  frModelPoseBinding*& BindingList() { return m_bindings; }
  OrderedMap<frModelSoftKey, frModelSoftState*>& SoftStates() { return m_softStates; }
  // Takes a state that is going out of the shared map and this frame's lists.
  void ForgetSoftState(frModelSoftState* state);
  // Takes a binding that is being freed off this frame's list.
  void ForgetBinding(frModelPoseBinding* binding);
  // This frame's registered soft states and the instances that listed them.
  SimpleArray<frModelSoftState*>& FrameSoftStates() { return m_frameSoftStates; }
  SimpleArray<frModelInstance*>& FrameSoftInstances() { return m_frameSoftInstances; }
  SimpleArray<frModelInstance*>& DeferredAttachments() { return m_deferred; }
  // Lists the root / binding for this frame once (stamped, its request cleared).
  void ListRoot(frAnimPoseOwner* root);
  void ListBinding(frModelPoseBinding* binding);
  frAnimPoseOwner* FrameRoots() const { return m_rootHead; }
  frModelPoseBinding* FrameBindings() const { return m_bindingHead; }
  uint32_t PaletteMatricesNeeded() const { return m_paletteNeeded; }
  uint32_t PaletteCapacity() const { return m_paletteCapacity[0]; }
  f3dVertexBuffer* SkinBuffer() const { return m_skinBuffers.Count() ? m_skinBuffers[0] : nullptr; }
  uint32_t SkinBytes() const { return m_skinBytes; }
  f3dVertexDeclaration* ClothDeclaration() const { return m_clothRing.Declaration(); }
  // The frame's cloth output: state slot i's vertices start at Start() +
  // slots[i].firstOutput of Buffer() when its stepFrame is this frame.
  const frModelClothRing& ClothRing() const { return m_clothRing; }
  frModelClothSettings& ClothSettings() { return m_cloth; }
  // The frame's elapsed seconds, fed to the cloth accumulator at the next
  // Prepare (while the settings' feed is on) and used up there.
  void SetFrameTime(float seconds) { m_clothTime = seconds; }
  uint32_t ClothSteps() const { return m_clothSteps; }  // taken by the last cloth pass

  // For tests of the frame number's wrap.
  void SetFrameNumberForTest(uint32_t n) { m_frameNumber = n; }

 private:
  void ResolveAttachments();
  void ResolveVisibility();
  void BuildPalettes();
  void ScheduleSkinning();
  void UnlockSkinBuffers();
  // Draws packets [first, end) of one bucket digit.
  void DrawPackets(fFragmentView* view, frModelDrawPacket* first, frModelDrawPacket* end);
  void DrawSoftPackets(fFragmentView* view, frModelDrawPacket* first, frModelDrawPacket* end);
  void WaitForSkinning();

  f3dDevice* m_device = nullptr;
  f3dxContext* m_context = nullptr;
  fFragmentLink m_views;
  fFragmentLink m_passes;
  uint8_t m_resetDone = 0;
  uint8_t m_frameOpen = 0;
  uint8_t m_enabled = 0;
  uint32_t m_flags = 0;  // bit 0 motion output
  uint32_t m_frameNumber = 1;
  uint32_t m_previousFrameNumber = 0;
  SimpleArray<frModelInstance*> m_deferred;
  frAnimPoseOwner* m_rootHead = nullptr;
  frAnimPoseOwner* m_rootTail = nullptr;
  frModelPoseBinding* m_bindingHead = nullptr;
  frModelPoseBinding* m_bindingTail = nullptr;
  SimpleArray<f3dVertexBuffer*> m_skinBuffers;
  uint32_t m_skinBytes = 0;  // bytes planned this frame
  bool m_skinLocked = false;
  Matrix44* m_palettes[2] = {nullptr, nullptr};
  uint32_t m_paletteCapacity[2] = {0, 0};
  uint32_t m_paletteNeeded = 0;
  frModelPoseBinding* m_bindings = nullptr;
  OrderedMap<frModelSoftKey, frModelSoftState*> m_softStates;
  SimpleArray<frModelInstance*> m_frameSoftInstances;
  SimpleArray<frModelSoftState*> m_frameSoftStates;
  frModelClothSettings m_cloth;
  frModelClothRing m_clothRing;
  float m_clothTime = 0.0f;
  uint32_t m_clothSteps = 0;
  uint32_t m_skinSync = 0;
  uint32_t m_clothSync = 0;
  frModelDrawPacket* m_pending = nullptr;
  fFragmentDepthDraw m_drawCallback = {this, &DrawSortedItems};
};
