// The particle engine: one ParticleSystem per world keeps a list of counted
// emitters and steps them; a ParticleEffect is built by kind from a list of
// named parameter records. Each emitter owns the live parameter block, so the
// effect and the system may drop their references in any order. Particles
// live in fixed rings sized at creation; nothing allocates per particle. The
// order of random draws is part of the behaviour (replays and tests rely on it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "Code/world/ParticleParameters.h"
#include "Code/world/ParticleRender.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"

class ParticleSystem;
class Camera;
class fFragmentView;

// The parameter block of a "Quasi2D" effect; offsets are the kind table's.
struct alignas(16) ParticleParams {
  int32_t numParticles;
  float lifetime;
  float initialAge;
  char materialName[64];
  uint32_t pad0;
  Vec4 uvTopLeft;
  Vec4 uvBottomRight;
  int32_t animationFrames;
  int32_t maxLinearAttractors;
  float alphaDelayTime;
  float alphaInTime;
  float alphaOutTime;
  float minSize;
  float maxSize;
  float drag;
  float wobbleSize;
  uint32_t pad1[3];
  Vec4 gravity;
  uint32_t startColour;  // A8R8G8B8
  uint32_t endColour;
  float spinMax;
  float startGrowSize;
  float endGrowSize;
  float growInTime;
  float growOutTime;
  float rotSpeed3D;
  float animationSpeed;
  float windEffectMultiplier;
  uint32_t pad2[2];
  Vec4 emitterSize;
  float emitterCone;
  float emitterConeZ;
  float volumeSize;
  float initialSpeedMin;
  float initialSpeedMax;
  uint32_t pad3[3];
  Vec4 emitterPos;
  Vec4 emitterDir;
  int32_t trigger;
  int32_t stopped;
  uint32_t pad4[2];
  Vec4 initialFacingDirection;

  static ParticleParams Defaults();
};
static_assert(sizeof(ParticleParams) == 336, "parameter block");
static_assert(offsetof(ParticleParams, uvTopLeft) == 80 && offsetof(ParticleParams, gravity) == 160 &&
                  offsetof(ParticleParams, emitterSize) == 224 && offsetof(ParticleParams, emitterPos) == 272 &&
                  offsetof(ParticleParams, trigger) == 304 && offsetof(ParticleParams, initialFacingDirection) == 320,
              "fields sit where the kind table says");

// One parameter value as handed to the engine: the name's NameHashNoCase and
// 64 bytes (a 32-bit value, two or three floats, or zero-terminated text).
struct ParticleParamRecord {
  uint32_t id;
  uint8_t value[64];
};
static_assert(sizeof(ParticleParamRecord) == 68, "{id, 64-byte value}");

// Writes each record into the block in order (a later record of the same id
// wins); unknown ids are skipped.
void ApplyParticleParams(ParticleParams& block, int32_t count, const ParticleParamRecord* records);

// Creation limits: the most particles 16-bit quad indices reach, the frame byte.
constexpr int32_t kParticleMaximumCount = 16384;
constexpr int32_t kParticleMaximumFrames = 256;
constexpr float kParticleMinimumLifetime = 0.001f;
constexpr uint32_t kParticleAttractorSlots = 64;
constexpr uint32_t kParticleTumbleRotations = 30;

struct alignas(16) ParticleTumbleRotation {
  Vec4 xImage, yImage, axis;
  float angle, speed;

  void Init();  // five draws: axis z, y, x lanes, speed, angle
  void Advance(float dt);
};

struct alignas(16) Particle {
  Vec4 position;
  Vec4 size;  // x width, y height
  Vec4 velocity;
  uint32_t colour;  // A8R8G8B8
  float spin, angle, age;
  float baseSize[2];
  const ParticleTumbleRotation* tumble;
  uint8_t frame, serial, culled;
};

// An emitter's particles: an array of "NumParticles" at creation used as a
// ring. Live particle k sits at (head + k) mod capacity; head is the oldest.
struct ParticleRing {
  Particle* particles = nullptr;
  int32_t capacity = 0, count = 0, head = 0;

  Particle& At(int32_t k) { return particles[(head + k) % capacity]; }
  const Particle& At(int32_t k) const { return particles[(head + k) % capacity]; }
};

// What an emitter copies of an attractor: start point, direction (end -
// start), {length, radius^2}, {axis speed, edge speed}, {pull rate,
// acceleration}. Empty: zeros with {0.001, 0.001}.
struct alignas(16) ParticleAttractorCopy {
  Vec4 start, direction, lengthRadius2, speeds, pullAcceleration;

  static ParticleAttractorCopy Empty();
  // From the script's values; length and radius^2 are at least 0.001.
  static ParticleAttractorCopy FromPoints(const Vec4& start, const Vec4& end, float radius, float axisSpeed,
                                          float edgeSpeed, float pullRate, float acceleration);
};

// One attractor slot of the system: a capsule around a segment whose flow
// pushes particles along it. Kind 1 (once) acts at creation and is never
// stored; kind 2 stays in its slot until removed.
struct alignas(16) ParticleLinearAttractor {
  enum Kind : int32_t { kEmpty = 0, kOnce = 1, kPersistent = 2 };

  ParticleLinearAttractor() : geometry(ParticleAttractorCopy::Empty()) {}
  ParticleLinearAttractor(int32_t kind, float strength, const ParticleAttractorCopy& geometry);
  // Centre and bounding radius from the geometry (kinds 1 and 2).
  void UpdateDerived();

  int32_t kind = kEmpty;
  Vec4 centre{0, 0, 0, 0};
  float boundingRadius = 0;
  float strength = -1;  // weight scale when emitters choose; -1 when empty
  ParticleAttractorCopy geometry;
};

// The weight of an attractor for an emitter at `position` with the given
// "VolumeSize": only the y offset is divided by the bounding radius^2.
float AttractorInfluence(const ParticleLinearAttractor& a, const Vec4& position, float volumeSize);
// One flow step of a copy on a particle's velocity; the z offset is ignored.
void FlowStep(const ParticleAttractorCopy& copy, const Vec4& position, Vec4& velocity, float dt);

// What code outside the engine sees of an emitter's particles (position,
// size, culled flag) and the age thresholds used to retire flagged ones. The
// three arrays always have one length.
class ParticleSnapshot {
 public:
  ParticleSnapshot() = default;
  ~ParticleSnapshot() = default;
  ParticleSnapshot(const ParticleSnapshot&) = delete;
  ParticleSnapshot& operator=(const ParticleSnapshot&) = delete;

  int32_t GetCount() const { return int32_t(m_flags.Count()); }
  Vec4 GetPosition(int32_t i) const { return m_positions[uint32_t(i)]; }
  float GetSize(int32_t i) const { return m_sizes[uint32_t(i)]; }
  uint8_t GetFlag(int32_t i) const { return m_flags[uint32_t(i)]; }
  void SetFlag(int32_t i, uint8_t value) { m_flags[uint32_t(i)] = value; }
  void GetBoundingSphere(Vec4& centre, float& radius) const {
    centre = m_centre;
    radius = m_radius;
  }
  // n entries, every flag 0; false (and empty) when memory runs out.
  bool Resize(int32_t n);

  Vec4 m_centre{0, 0, 0, 0};
  float m_radius = 0;
  float m_fadeInStart = 0.2f, m_fadeInEnd = 0;
  float m_fadeOutStart = 3.4028235e38f, m_deadAge = 3.4028235e38f;

 private:
  friend class ParticleEmitterState;
  DynArray16<Vec4> m_positions;
  DynArray<float> m_sizes;
  DynArray<uint8_t> m_flags;
};

class ParticleEmitterState {
 public:
  ParticleEmitterState(const ParticleParams& params, int32_t capacity, float lifetime, float prewarm);
  ~ParticleEmitterState();
  ParticleEmitterState(const ParticleEmitterState&) = delete;
  ParticleEmitterState& operator=(const ParticleEmitterState&) = delete;

  void Update(float dt, bool oneShot);
  void Advance(float dt);
  void EmitBurst(int32_t n);

  ParticleParams& Params() { return m_params; }
  int32_t Count() const { return m_ring.count; }
  int32_t Capacity() const { return m_ring.capacity; }
  // Live particle k, oldest first.
  const Particle& At(int32_t k) const { return m_ring.At(k); }
  float Timer() const { return m_timer; }
  const Matrix33& Axes() const { return m_axes; }
  int32_t Routine() const { return m_routine; }
  // Live reads of the tables sized at creation, kept within them.
  int32_t LiveFrames() const;
  int32_t LiveAttractorLimit() const;
  int32_t AttractorCopyCount() const { return m_attractorCapacity; }
  int32_t AttractorsInUse() const { return m_attractorCount; }
  const ParticleAttractorCopy& AttractorCopy(int32_t i) const { return m_attractors[i]; }

  // Attractors: choose and copy the heaviest for this emitter, take a once
  // attractor as the only copy and apply it at dt = 1, apply the copies.
  void GatherAttractors(const ParticleSystem& system);
  void SetAttractor(const ParticleLinearAttractor& attractor);
  void ApplyAttractors(float dt);

  // Bounds and snapshots.
  bool GetBounds(Vec4& min, Vec4& max) const;
  void FillSnapshot(ParticleSnapshot& snapshot);
  void ApplySnapshotFlags(const ParticleSnapshot& snapshot);
  bool SphereValid() const { return m_sphereValid; }
  const Vec4& SphereCentre() const { return m_sphereCentre; }
  float SphereRadius() const { return m_sphereRadius; }
  // Test seam: a particle's age, as snapshots and expiry read it.
  void SetAge(int32_t k, float age) { m_ring.At(k).age = age; }

  // Drawing: the frame table and the quads of the live particles.
  const ParticleFrame& FrameRect(int32_t i) const { return m_frameTable[i]; }
  void BuildVertices(const Camera* camera, ParticleRenderable& renderable) const;

 private:
  void SetAxes();
  Particle& Spawn(const Vec4& at);
  void Features(Particle& p, float dt) const;
  void Settle(Particle& p, float t);
  void Move(Particle& p, float dt) const;
  void Frame(Particle& p) const;
  void Kick(Particle& p, float dt) const;
  void Grow(Particle& p) const;
  float Fade(const Particle& p) const;
  void Alpha(Particle& p) const;
  void Colour(Particle& p) const;
  void RunRoutine(float dt);
  void AdjustForDepth();

  ParticleParams m_params;
  Matrix33 m_axes;
  Vec4 m_gravityStep{0, 0, 0, 0};
  float m_dragStep = 0;
  float m_life, m_invLife;
  float m_alphaInRate, m_alphaOutRate, m_alphaDelay, m_drag;
  float m_growInRate, m_growOutRate, m_growStart, m_growEnd;
  float m_startColour[4], m_endColour[4];
  Vec4 m_previousPos, m_cachedDir;
  int32_t m_routine = 0;
  int32_t m_frames = 1;  // AnimationFrames at creation
  ParticleFrame* m_frameTable = nullptr;  // m_frames rectangles side by side along u
  ParticleAttractorCopy* m_attractors = nullptr;
  int32_t m_attractorCapacity = 0, m_attractorCount = 0;
  Vec4 m_sphereCentre{0, 0, 0, 0};
  float m_sphereRadius = 0;
  bool m_sphereValid = false;
  ParticleSystem* m_tumbleSystem = nullptr;  // the system counted as a tumble user of, or null
  uint32_t m_tumbleGeneration = 0;            // that system's generation: a later one may share its address
  uint8_t m_serial = 0;
  ParticleRing m_ring;
  float m_lifetime;
  float m_timer = 0;
};

// Counted base of emitters. The slots after Update are the attractor, bounds
// and drawing hooks; the base does nothing in the four that are not abstract.
// Each emitter carries the renderable it is drawn through.
class ParticleEmitter {
 public:
  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }
  int32_t RefCount() const { return m_refCount; }
  bool OneShot() const { return m_oneShot != 0; }
  ParticleRenderable& Renderable() { return m_renderable; }

  virtual int32_t GetParticleCount() const = 0;
  virtual void GatherAttractors(const ParticleSystem&) {}
  virtual void SetAttractor(const ParticleLinearAttractor*) {}
  virtual void FillSnapshot(ParticleSnapshot*) {}
  virtual void ApplySnapshotFlags(const ParticleSnapshot*) {}
  virtual ~ParticleEmitter() = default;
  // False when there is no box (no particles).
  virtual bool GetBounds(Vec4& min, Vec4& max) = 0;
  virtual void Update(float dt) = 0;
  virtual void BuildVertices(const Camera* camera, ParticleRenderable* renderable) = 0;

 protected:
  ParticleEmitter(bool oneShot, int32_t quads, const char* materialName)
      : m_oneShot(oneShot ? 1 : 0), m_renderable(quads, materialName) {}
  int32_t m_refCount = 0;
  int32_t m_oneShot;
  ParticleRenderable m_renderable;
};

class Quasi2DEmitter final : public ParticleEmitter {
 public:
  Quasi2DEmitter(const ParticleParams& params, int32_t capacity, float lifetime, float prewarm);
  int32_t GetParticleCount() const override { return m_state.Count(); }
  void GatherAttractors(const ParticleSystem& system) override { m_state.GatherAttractors(system); }
  void SetAttractor(const ParticleLinearAttractor* a) override {
    if (a) m_state.SetAttractor(*a);
  }
  void FillSnapshot(ParticleSnapshot* s) override {
    if (s) m_state.FillSnapshot(*s);
  }
  void ApplySnapshotFlags(const ParticleSnapshot* s) override {
    if (s) m_state.ApplySnapshotFlags(*s);
  }
  bool GetBounds(Vec4& min, Vec4& max) override { return m_state.GetBounds(min, max); }
  void Update(float dt) override { m_state.Update(dt, OneShot()); }
  void BuildVertices(const Camera* camera, ParticleRenderable* renderable) override {
    if (renderable) m_state.BuildVertices(camera, *renderable);
  }
  ParticleEmitterState& State() { return m_state; }

 private:
  ParticleEmitterState m_state;
};

class ParticleEffect {
 public:
  ~ParticleEffect();
  void ApplyParams(int32_t count, const ParticleParamRecord* records);
  int32_t Kind() const { return m_kind; }
  ParticleEmitter* Emitter() const { return m_emitter; }
  ParticleParams* Params() const { return m_params; }

 private:
  friend ParticleEffect* CreateQuasi2DEffect(int32_t, const ParticleParamRecord*);
  int32_t m_kind = 0;
  ParticleEmitter* m_emitter = nullptr;
  ParticleParams* m_params = nullptr;  // the emitter's live block
};

// A new effect owned by the caller (who adds its emitter to the system), or
// null with a report for a kind other than 0 ("Quasi2D").
ParticleEffect* CreateParticleEffect(int32_t kind, int32_t count, const ParticleParamRecord* records);
ParticleEffect* CreateQuasi2DEffect(int32_t count, const ParticleParamRecord* records);

class ParticleSystem {
 public:
  ParticleSystem();
  virtual ~ParticleSystem();
  ParticleSystem(const ParticleSystem&) = delete;
  ParticleSystem& operator=(const ParticleSystem&) = delete;

  void AddEmitter(ParticleEmitter* emitter);
  void RemoveEmitter(ParticleEmitter* emitter);
  void Advance(float dt);
  void AdvanceTumbleRotations(float dt);
  // The particle pass of the main view: every emitter whose box the view's
  // frustum does not reject writes its quads and is listed in its stage.
  virtual void Render(fFragmentView* view);

  // Attractor slots. A once attractor acts on every emitter at once and gets
  // -1; a persistent one takes the first empty slot (-1 when all 64 are in
  // use). Slot numbers outside 0..63 are ignored.
  int32_t AddAttractor(const ParticleLinearAttractor& attractor);
  void RemoveAttractor(int32_t slot);
  void MoveAttractor(int32_t slot, const Vec4& start, const Vec4& end);
  void SetAttractorStrengths(int32_t slot, float axisSpeed, float edgeSpeed, float pullRate, float acceleration);
  void RefreshActiveAttractors();
  const ParticleLinearAttractor& Attractor(int32_t slot) const { return m_attractors[slot]; }
  int32_t ActiveAttractorCount() const { return m_activeCount; }
  const ParticleLinearAttractor& ActiveAttractor(int32_t i) const { return m_attractors[m_active[i]]; }

  int32_t EmitterCount() const { return m_live; }
  ParticleEmitter* EmitterAt(int32_t i) const { return m_items[i]; }
  int32_t TumbleUsers() const { return m_tumbleUsers; }
  void CountTumbleUser(int32_t delta) { m_tumbleUsers += delta; }
  const ParticleTumbleRotation& Tumble(uint32_t i) const { return m_tumble[i]; }

  // The most recently constructed system; null once it is destroyed.
  static ParticleSystem* Current();
  // Counts systems made in this process, so that an emitter that outlives its
  // system (a snow field can hold one) never reaches a newer system at the
  // same address.
  uint32_t Generation() const { return m_generation; }

 private:
  void RemoveAt(int32_t i);

  ParticleLinearAttractor m_attractors[kParticleAttractorSlots];
  int32_t m_active[kParticleAttractorSlots] = {};  // slot numbers of kinds 1 and 2, in slot order
  int32_t m_activeCount = 0;
  ParticleEmitter** m_items = nullptr;
  int32_t m_size = 0, m_live = 0;
  int32_t m_tumbleUsers = 0;
  uint32_t m_generation;
  ParticleTumbleRotation m_tumble[kParticleTumbleRotations];
};
