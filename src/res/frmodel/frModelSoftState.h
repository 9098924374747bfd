// Soft-body states: the particles of a model's cloth parts for one animation
// root, stepped at a fixed rate and written as one vertex stream a frame. A
// state checks every part when it is made (indices, bones, grouped counts and
// record ranges against the part's stream copy); a part that fails is
// reported once and never simulated, the others run. The render stage owns
// the cloth settings (step, accumulator, gravity, wind, frame numbers) and
// the output ring; frModelClothUpdate is its per-frame cloth pass.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"
#include "res/frmodel/frModelCloth.h"

class f3dDevice;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class frAnimPoseOwner;
class frModelInstance;
class frModelRenderer;
struct frModelData;
struct frModelSoftPart;

enum frModelSoftFlags : uint32_t {
  kSoftStateKeep = 0x1,        // keep the simulation from frame to frame
  kSoftStateTension = 0x2,     // compute tension
  kSoftStateWorldSpace = 0x4,  // simulate in world space
  kSoftStateShared = kSoftStateKeep,
  kSoftStatePrivate = kSoftStateKeep | kSoftStateWorldSpace,
};

// What the render stage holds for its cloth pass.
struct frModelClothSettings {
  float step = 1.0f / 60.0f;
  float accumulator = 0.0f;
  uint32_t maxSteps = 3;
  bool feed = true;  // off: nothing adds to the accumulator (tests drive steps directly)
  bool windOn = false;
  Vec4 gravity{0.0f, -9.81f, 0.0f, 0.0f};
  Vec4 windPattern{};  // frequency x, frequency z, phase x, phase z
  Vec4 windVector{};
  uint32_t frame = 1, previousFrame = 0;

  // Adds the frame's delta, clamped to [0, maxSteps x step], while the feed is on.
  void Feed(float dt);
  // Takes whole steps off the accumulator; reaching maxSteps empties it.
  uint32_t TakeSteps();
};

// The values one state's step reads.
struct frModelClothStep {
  Matrix44 matrix;  // the owner's world transform, else identity
  Vec4 gravity, windPattern, windVector;
  float lengthScale, tensionScale, step;
  uint32_t steps, frame, previousFrame, lodMask, flags;
};

struct frModelSoftSlot {
  Vec4* current;
  Vec4* previous;
  uint32_t stepFrame;    // of its last step
  uint32_t firstOutput;  // this frame's first output vertex
  uint8_t usable;        // passed the checks
  uint8_t started;       // has particles to continue from
};

// Made by an instance when it gets a root: shared ones are kept in the render
// stage's map by (model, root) and counted, private ones belong to their
// instance. Whoever drops the last count deletes it (and takes a shared one
// out of the map first).
class frModelSoftState {
 public:
  // Null when the model has no soft parts or memory runs out. Parts that
  // fail the checks are reported here, once. `flags` is kSoftStateShared or
  // kSoftStatePrivate; the caller sets frameStamp to the stage's frame - 1.
  static frModelSoftState* Create(frModelData* model, frAnimPoseOwner* root, frModelRenderer* renderer,
                                  frModelInstance* owner, uint32_t flags);
  ~frModelSoftState();
  frModelSoftState(const frModelSoftState&) = delete;
  frModelSoftState& operator=(const frModelSoftState&) = delete;

  // Consecutive first vertices for the usable parts in the LOD mask; their total.
  uint32_t AssignOutput(uint32_t first);
  void Simulate(uint8_t* output, uint32_t steps, const frModelClothSettings& settings);
  uint32_t StepPart(frModelSoftSlot& slot, const frModelClothStep& values, const frModelData& model,
                    const frModelSoftPart& part, const Matrix44* palette, bool bonesUsed);

  frModelData* model;
  frAnimPoseOwner* root;
  frModelRenderer* renderer;
  frModelInstance* owner;  // set for a private state
  frModelSoftSlot* slots;
  uint32_t lodMask = 0;     // the render stage's LODs of this frame
  uint32_t frameStamp = 0;  // when the render stage last listed it
  uint32_t refCount = 1;
  uint32_t flags;
  float constraintScale = 1.0f, tensionScale = 1.0f;
  // The owner's world transform (null: identity) and bind matrices (null:
  // the skeleton's); the render stage points them at the owning instance's.
  const Matrix44* world = nullptr;
  const Matrix44* bindMatrices = nullptr;
  // The four-lane operations; tests and the benchmark swap in the scalar ones.
  const frClothOps* ops = &kClothOpsSimd;

 private:
  frModelSoftState() = default;
  bool Prepare();

  // Scratch sized for the largest part: palette, colliders, targets, normals.
  Matrix44* m_palette = nullptr;
  uint32_t m_paletteCount = 0;
  frClothCapsule* m_capsules = nullptr;
  Vec4* m_spheres = nullptr;
  Vec4* m_targets = nullptr;
  Vec4* m_normals = nullptr;
};

// The soft-body vertex declaration (24 bytes) on a device, one reference
// added; null when it cannot be made.
f3dVertexDeclaration* frModelClothDeclaration(f3dDevice* device);

// The output ring: one dynamic vertex buffer of whole multiples of 4096
// vertices, written from a position that wraps to 0 when a frame would pass
// its end; a frame larger than the buffer makes a bigger one first.
class frModelClothRing {
 public:
  ~frModelClothRing() { Release(); }
  // Makes the declaration ahead of the first lock; false when it cannot be made.
  bool Declare(f3dDevice* device);
  // Locks `total` vertices: discard at 0, no-overwrite after. Null on failure.
  uint8_t* Lock(f3dDevice* device, uint32_t total);
  void Unlock();
  void Release();

  f3dVertexDeclaration* Declaration() const { return m_declaration; }
  f3dVertexBuffer* Buffer() const { return m_buffer; }
  uint32_t Start() const { return m_start; }      // this frame's first vertex
  uint32_t Position() const { return m_position; }

 private:
  f3dVertexDeclaration* m_declaration = nullptr;
  f3dVertexBuffer* m_buffer = nullptr;
  uint32_t m_start = 0, m_position = 0;
};

// The cloth pass of one frame over the listed states: steps from the
// accumulator, output vertices assigned in list order, one lock of the ring,
// each state simulated into it. Returns the steps taken.
uint32_t frModelClothUpdate(frModelClothSettings& settings, frModelSoftState* const* states, uint32_t count,
                            frModelClothRing& ring, f3dDevice* device);
