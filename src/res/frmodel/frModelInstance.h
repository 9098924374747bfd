// Model instances: one drawable occurrence of a model, with its transforms,
// its pose binding, soft state, material bindings and per-pass light sets.
// Instances of one model that share an animation root (and bind-matrix
// table) share one reference-counted pose binding, found on the root's list
// when the root outputs bones or float tracks, else on the renderer's list;
// soft states are shared per (model, root) through the renderer's map unless
// the instance asks for its own (instance flag bit 16).
#pragma once
#include <cstdint>

#include "core/runtime/OrderedMap.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"
#include "res/frmodel/frModelSoftState.h"

class fFragmentParameterBlock;
class fFragmentParameterLayout;
class fFragmentPassClient;
class fFragmentView;
class fResSymbolSource;
class frAnimPoseOwner;
class frModelRenderer;
class frModelTextureSet;
class RenderBindingBlock;
class StricmpStringMap;
struct frModelData;
struct frModelHierarchyRemap;
struct frModelPartPlacement;

// Flag word of an instance.
enum frModelInstanceFlags : uint32_t {
  kModelInstanceParentBoneMask = 0xFFFF,  // the parent's bone, 0xFFFF: its origin or no parent
  kModelInstanceNoParentBone = 0xFFFF,
  kModelInstanceFlagShift = 16,           // the seven construction flags, bits 16-22
  kModelInstanceOwnSoftState = 1u << 16,  // keeps a private soft state
  kModelInstanceBoneMatrices = 1u << 23,  // the root outputs bone matrices
  kModelInstanceViewIndexShift = 24,      // bits 24-31 belong to the draw-list build
};

// The five values of a material lookup, passed through to the render layer.
struct frModelMaterialLookup {
  OrderedMap<fString, fFragmentParameterLayout*>* layouts = nullptr;
  OrderedMap<fString, fFragmentParameterBlock*>* blocks = nullptr;
  fFragmentParameterLayout* defaultLayout = nullptr;
  fFragmentParameterBlock* defaultBlock = nullptr;
  StricmpStringMap* renames = nullptr;
};

// Pose-binding flags.
constexpr uint8_t kPoseBindingRootVisibility = 0x2;  // visibility values come from the root

// Draw modes a binding gets each frame (bit 0: it has a palette).
enum frModelDrawMode : uint8_t {
  kModelDrawPalette = 1,   // palette-skinned or rigid parts follow bones
  kModelDrawStored = 2,    // stored skinning vertices are drawn
  kModelDrawIdentity = 5,  // skinned parts without bones: identity palette
};

// Shared by the instances of one model with the same root and bind-matrix
// table. Zeroed when made.
struct frModelPoseBinding {
  frModelPoseBinding* next;       // in its owning list
  frModelPoseBinding* frameNext;  // in the renderer's list of this frame
  uint32_t refCount;
  frModelData* model;
  const Matrix44* bindMatrices;
  frAnimPoseOwner* root;
  frModelHierarchyRemap* remap;  // null when the skeleton maps as it is
  uint8_t* lodBoneCounts;        // root bones per LOD; null when the model's own counts hold
  uint8_t flags;
  uint8_t drawMode;
  uint16_t lodMask;
  uint16_t boneCount;
  frModelPartPlacement* placements;  // per part of the model, from the frame arena
  const uint8_t* visibility;         // per visibility flag of the model's skeleton
  Matrix44* palette;
  Matrix44* previousPalette;
  uint32_t frameStamp;    // the frame it was last listed in
  uint32_t paletteStamp;  // the frame it last got a palette in
};
// Eleven pointers and twenty bytes of words: 64 bytes with 4-byte pointers.
static_assert(sizeof(frModelPoseBinding) == (sizeof(void*) == 8 ? 112 : 64), "pose binding");

// Where a skinned part's output lands this frame.
struct frModelPartPlacement {
  class f3dVertexBuffer* buffer;
  uint32_t offset;  // bytes
  uint32_t queued;  // its skinning jobs were queued into the locked buffer; else it draws nothing
};

class alignas(16) frModelInstance {
 public:
  // Stores renderer and model, binds to `root` and looks the model's material
  // slots up in the renderer's layer (`context` and `lookup`). Adds one to the
  // model set's instance count.
  frModelInstance(frModelRenderer* renderer, fResSymbolSource* context, frModelData* model, frAnimPoseOwner* root,
                  uint32_t instanceFlags, const frModelMaterialLookup& lookup = {});
  virtual ~frModelInstance();
  frModelInstance(const frModelInstance&) = delete;
  frModelInstance& operator=(const frModelInstance&) = delete;

  // Rows 0-2 scaled (all four components) by the instance's scale, row 3 as given.
  void SetTransform(const Matrix44& m);
  // Drops the current bindings, then finds or makes the pose binding (and
  // soft state) for the new root; null detaches from any root.
  void SetAnimRoot(frAnimPoseOwner* root);
  // Looks every material slot up again; slots found nothing keep their binding.
  void BindTextures(fResSymbolSource* context, const frModelMaterialLookup& lookup);
  // Puts `lightSet` into the pass's slot of the instance's light-set table,
  // made first from the passes' default clients.
  void SetTextureOverride(uint32_t pass, fFragmentPassClient* lightSet);
  // Registers the instance for drawing in a view for one LOD (its draw
  // record, its pose binding and root for this frame, its world matrix from
  // its parent). False when the renderer keeps no data for the view or the
  // LOD does not exist.
  static bool AddToDrawList(frModelRenderer* renderer, fFragmentView* view, frModelInstance* instance, uint32_t lod,
                            uint32_t passMask);

  frAnimPoseOwner* AnimRoot() const { return root; }
  uint32_t Flags() const { return flags; }
  uint32_t ParentBone() const { return flags & kModelInstanceParentBoneMask; }
  // The game-object layer attaches an instance to another's bone (0xFFFF: its origin).
  void SetParent(frModelInstance* p, uint32_t bone) {
    parent = p;
    flags = (flags & ~uint32_t(kModelInstanceParentBoneMask)) | (bone & kModelInstanceParentBoneMask);
  }
  // Keeps the world matrix and the motion snapshot of a registration.
  void TakeSnapshot();

  Matrix44 world;
  float scale = 1.0f;
  Matrix44 drawn;
  Matrix44 previous;
  frModelPoseBinding* binding = nullptr;
  frModelRenderer* renderer;
  frModelData* model;
  const Matrix44* bindMatrices = nullptr;
  frAnimPoseOwner* root = nullptr;
  frModelInstance* parent = nullptr;
  frModelSoftState* softState = nullptr;
  frModelTextureSet* lightSets = nullptr;
  RenderBindingBlock* materials = nullptr;
  Vec4* constantsA = nullptr;  // per material slot, kit heap, owned
  Vec4* constantsB = nullptr;
  uint8_t* visibilityOverride = nullptr;  // per visibility flag, kit heap, owned
  uint32_t registrationStamp;
  uint32_t snapshotStamp;
  uint32_t spare = 0;
  uint32_t flags;

 private:
  void ReleaseBindings();
  void SetMaterial(uint32_t slot, class fFragmentMaterialInstance* material);
};
