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
#include "core/runtime/fMaths.h"

class ParticleSystem;
class Camera;
class fFragmentView;
struct ParticleLinearAttractor;
struct ParticleSnapshot;
struct ParticleRenderable;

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

// What an emitter copies of an attractor; empty: zeros with {0.001, 0.001}.
struct alignas(16) ParticleAttractorCopy {
  Vec4 start, direction, lengthRadius2, speeds, pullAcceleration;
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
  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }
  // Live particle k, oldest first.
  const Particle& At(int32_t k) const { return m_ring[(m_head + k) % m_capacity]; }
  float Timer() const { return m_timer; }
  const Matrix33& Axes() const { return m_axes; }
  int32_t Routine() const { return m_routine; }
  // Live reads of the tables sized at creation, kept within them.
  int32_t LiveFrames() const;
  int32_t LiveAttractorLimit() const;
  int32_t AttractorCopyCount() const { return m_attractorCapacity; }
  int32_t AttractorsInUse() const { return m_attractorCount; }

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
  ParticleAttractorCopy* m_attractors = nullptr;
  int32_t m_attractorCapacity = 0, m_attractorCount = 0;
  ParticleSystem* m_tumbleSystem = nullptr;  // the system counted as a tumble user of, or null
  uint8_t m_serial = 0;
  Particle* m_ring = nullptr;
  int32_t m_capacity = 0, m_count = 0, m_head = 0;
  float m_lifetime;
  float m_timer = 0;
};

// Counted base of emitters. The slots after Update are the attractor, bounds
// and drawing hooks; the base does nothing in them.
class ParticleEmitter {
 public:
  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }
  int32_t RefCount() const { return m_refCount; }
  bool OneShot() const { return m_oneShot != 0; }

  virtual int32_t GetParticleCount() const = 0;
  virtual void GatherAttractors(ParticleSystem&) {}
  virtual void SetAttractor(const ParticleLinearAttractor*) {}
  virtual void FillSnapshot(ParticleSnapshot*) {}
  virtual void ApplySnapshotFlags(const ParticleSnapshot*) {}
  virtual ~ParticleEmitter() = default;
  virtual void GetBounds(Vec4& min, Vec4& max) = 0;
  virtual void Update(float dt) = 0;
  virtual void BuildVertices(const Camera* camera, ParticleRenderable* renderable) = 0;

 protected:
  explicit ParticleEmitter(bool oneShot, int32_t quads) : m_oneShot(oneShot ? 1 : 0), m_quadCapacity(quads) {}
  int32_t m_refCount = 0;
  int32_t m_oneShot;
  int32_t m_quadCapacity;
};

class Quasi2DEmitter final : public ParticleEmitter {
 public:
  Quasi2DEmitter(const ParticleParams& params, int32_t capacity, float lifetime, float prewarm);
  int32_t GetParticleCount() const override { return m_state.Count(); }
  // Bounds from the live particles (or the fixed "VolumeSize" cube).
  void GetBounds(Vec4& min, Vec4& max) override;
  void Update(float dt) override { m_state.Update(dt, OneShot()); }
  // Quads are built by the particle render pass, which this emitter does not have yet.
  void BuildVertices(const Camera*, ParticleRenderable*) override {}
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
  // The world's render pass calls this; particles are not drawn yet (no quad builder).
  virtual void Render(fFragmentView*) {}

  int32_t EmitterCount() const { return m_live; }
  ParticleEmitter* EmitterAt(int32_t i) const { return m_items[i]; }
  int32_t TumbleUsers() const { return m_tumbleUsers; }
  void CountTumbleUser(int32_t delta) { m_tumbleUsers += delta; }
  const ParticleTumbleRotation& Tumble(uint32_t i) const { return m_tumble[i]; }

  // The most recently constructed system; null once it is destroyed.
  static ParticleSystem* Current();

 private:
  void RemoveAt(int32_t i);

  ParticleEmitter** m_items = nullptr;
  int32_t m_size = 0, m_live = 0;
  int32_t m_tumbleUsers = 0;
  ParticleTumbleRotation m_tumble[kParticleTumbleRotations];
};
