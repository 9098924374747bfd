// One emitter's particles: a ring (oldest first), the values derived from the
// parameters at creation, and the step (expiry, the per-particle routine,
// timed emission). Each random value is drawn in a fixed order per spawn, so
// one generator state always gives the same particles.
#include <cmath>
#include <new>

#include "Code/Game/GameUtility.h"
#include "Code/world/ParticleSystem.h"
#include "core/runtime/f3dColour.h"

namespace {

constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f, kHalfPi = 1.5707964f;

enum Routine { kPlain = 0, kAnimated = 1, kWobble = 2, kGrow = 4, kGrowAnimated = 5, kGrowWobble = 6, kGeneral = 7 };

// Not a number gives 0, so a later integer conversion stays defined.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// How many whole steps fit, 0..most; not a number gives 0.
int32_t WholeSteps(float steps, int32_t most) {
  return steps > 0.0f ? (steps < float(most) ? int32_t(steps) : most) : 0;
}

bool SameDirection(const Vec4& a, const Vec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

// ---------------------------------------------------------------------------
// Tumble rotations

void ParticleTumbleRotation::Init() {
  xImage = {1, 0, 0, 0};
  yImage = {0, 1, 0, 0};
  const float r1 = NextRandomFloat(), r2 = NextRandomFloat(), r3 = NextRandomFloat();
  Vec4 a{r3 * 0.9f + 0.1f, r2 * 0.9f + 0.1f, r1 * 0.9f + 0.1f, 0};
  const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  axis = {a.x / length, a.y / length, a.z / length, 0};
  if (std::isnan(axis.x) || std::isnan(axis.y) || std::isnan(axis.z)) axis = {0, 0, 1, 0};
  speed = 2.0f * NextRandomFloat() + 1.0f;
  angle = NextRandomFloat() * kTwoPi;
}

void ParticleTumbleRotation::Advance(float dt) {
  angle += (dt * 0.5f) * speed;
  if (angle > kTwoPi) angle -= kTwoPi;
  __m128 c;
  const float s = _mm_cvtss_f32(FastSinCos(_mm_set_ss(angle * 0.5f), &c));
  const float x = axis.x * s, y = axis.y * s, z = axis.z * s, w = _mm_cvtss_f32(c);
  xImage = {2 * (w * w + x * x) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
  yImage = {2 * (x * y - z * w), 2 * (w * w + y * y) - 1, 2 * (y * z + x * w), 0};
}

// ---------------------------------------------------------------------------
// Creation

ParticleEmitterState::ParticleEmitterState(const ParticleParams& params, int32_t capacity, float lifetime,
                                           float prewarm)
    : m_params(params), m_lifetime(lifetime) {
  m_axes = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  if (m_params.animationFrames < 1) m_params.animationFrames = 1;
  m_frames = m_params.animationFrames;
  m_frameTable = new (std::nothrow) ParticleFrame[m_frames];
  if (!m_frameTable) m_frameTable = new (std::nothrow) ParticleFrame[m_frames = 1];
  if (m_frameTable) {
    const Vec4 &tl = m_params.uvTopLeft, &br = m_params.uvBottomRight;
    const float du = (br.x - tl.x) / float(m_frames);
    for (int32_t i = 0; i < m_frames; ++i)
      m_frameTable[i] = {tl.x + float(i) * du, tl.y, tl.x + float(i + 1) * du, br.y};
  }

  m_attractorCapacity = m_params.maxLinearAttractors > 0 ? m_params.maxLinearAttractors : 0;
  if (m_attractorCapacity > 0) {
    m_attractors = new (std::nothrow) ParticleAttractorCopy[m_attractorCapacity];
    if (!m_attractors) m_attractorCapacity = 0;
    for (int32_t i = 0; i < m_attractorCapacity; ++i)
      m_attractors[i] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0.001f, 0.001f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  }
  m_previousPos = m_params.emitterPos;

  const Vec4& facing = m_params.initialFacingDirection;
  if (facing.x != 0 || facing.y != 0 || facing.z != 0) {
    m_params.rotSpeed3D = 0;
    m_params.spinMax = 0;
  } else if (m_params.rotSpeed3D > 0 && ParticleSystem::Current()) {
    m_tumbleSystem = ParticleSystem::Current();
    m_tumbleGeneration = m_tumbleSystem->Generation();
    m_tumbleSystem->CountTumbleUser(+1);
  }

  m_life = lifetime;
  m_invLife = 1.0f / lifetime;
  m_alphaInRate = 1.0f / (m_params.alphaInTime + 0.001f);
  m_alphaOutRate = 1.0f / (m_params.alphaOutTime + 0.001f);
  m_alphaDelay = m_params.alphaDelayTime;
  m_drag = m_params.drag;
  m_growInRate = 1.0f / (m_params.growInTime + 0.001f);
  m_growOutRate = 1.0f / (m_params.growOutTime + 0.001f);
  m_growStart = m_params.startGrowSize;
  m_growEnd = m_params.endGrowSize;
  f3dColour::ToFloatRGBA({m_params.startColour}, m_startColour);
  f3dColour::ToFloatRGBA({m_params.endColour}, m_endColour);

  m_cachedDir = m_params.emitterDir;
  SetAxes();

  const bool grow = m_params.startGrowSize != 0 || m_params.endGrowSize != 0 || m_params.growInTime != 0 ||
                    m_params.growOutTime != 0;
  const int32_t index = 8 * (m_params.startColour != m_params.endColour) + 4 * grow +
                        2 * (m_params.wobbleSize > 0) + (m_params.animationFrames > 1);
  m_routine = (index == 3 || index > 6) ? kGeneral : index;

  if (capacity > 0) {
    m_ring.particles = new (std::nothrow) Particle[capacity];
    m_ring.capacity = m_ring.particles ? capacity : 0;
  }
  m_timer = 0;

  if (prewarm > 0 && m_ring.capacity > 0) {
    const float interval = m_lifetime / float(m_ring.capacity);
    const int32_t n = WholeSteps(prewarm / interval, m_ring.capacity);
    m_timer = prewarm - float(n) * interval;
    if (m_timer < 0) m_timer = 0;
    float t = float(n) * interval;
    for (int32_t i = 0; i < n; ++i) {
      Settle(Spawn(m_params.emitterPos), t);
      t -= interval;
    }
  }
}

ParticleEmitterState::~ParticleEmitterState() {
  // Only the system still alive and current is reached: the one counted may
  // be gone, and a newer one may have taken its address.
  ParticleSystem* current = ParticleSystem::Current();
  if (m_tumbleSystem && current == m_tumbleSystem && current->Generation() == m_tumbleGeneration)
    current->CountTumbleUser(-1);
  delete[] m_attractors;
  delete[] m_frameTable;
  delete[] m_ring.particles;
}

int32_t ParticleEmitterState::LiveFrames() const {
  const int32_t f = m_params.animationFrames;
  return f < 1 ? 1 : (f > m_frames ? m_frames : f);
}

int32_t ParticleEmitterState::LiveAttractorLimit() const {
  const int32_t n = m_params.maxLinearAttractors;
  return n < 0 ? 0 : (n > m_attractorCapacity ? m_attractorCapacity : n);
}

// A zero (or not a number) direction falls back to straight up.
void ParticleEmitterState::SetAxes() {
  const Vec4& d = m_params.emitterDir;
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  Vec4 n{d.x / length, d.y / length, d.z / length, 0};
  if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) n = {0, 1, 0, 0};
  Mat33OrientU(m_axes, n);
}

// ---------------------------------------------------------------------------
// Emission

Particle& ParticleEmitterState::Spawn(const Vec4& at) {
  int32_t slot;
  if (m_ring.count == m_ring.capacity) {
    slot = m_ring.head;
    m_ring.head = (m_ring.head + 1) % m_ring.capacity;
  } else {
    slot = (m_ring.head + m_ring.count) % m_ring.capacity;
    ++m_ring.count;
  }
  Particle& p = m_ring.particles[slot];
  const ParticleParams& q = m_params;

  const float az = NextRandomFloat() * kTwoPi;
  const float el = NextRandomFloat() * kTwoPi - kPi;
  const float a1 = q.emitterCone > 0 ? -q.emitterCone + NextRandomFloat() * 2.0f * q.emitterCone : -q.emitterCone;
  const float a2 =
      q.emitterConeZ > 0 ? -q.emitterConeZ + NextRandomFloat() * 2.0f * q.emitterConeZ : -q.emitterConeZ;
  __m128 cosines;
  const Vec4 sines = Vec4::From(FastSinCos4(_mm_setr_ps(az, el, a1, kHalfPi - a2), &cosines));
  const Vec4 cos = Vec4::From(cosines);
  const Vec4 d{cos.y * cos.x, sines.y, cos.y * sines.x, 0};

  SetAxes();
  const Vec4 &R = m_axes.R, &U = m_axes.U, &F = m_axes.F;
  const float cosA2 = sines.w, sinA2 = cos.w;  // of pi/2 - a2
  const Vec4 L{cosA2 * (cos.z * U.x + sines.z * R.x) + sinA2 * F.x,
               cosA2 * (cos.z * U.y + sines.z * R.y) + sinA2 * F.y,
               cosA2 * (cos.z * U.z + sines.z * R.z) + sinA2 * F.z, 0};

  p.age = 0;
  p.serial = ++m_serial;
  p.position = {q.emitterSize.x * d.x + at.x, q.emitterSize.y * d.y + at.y, q.emitterSize.z * d.z + at.z, 0};
  float speed = q.initialSpeedMin;
  if (q.initialSpeedMin < q.initialSpeedMax)
    speed = q.initialSpeedMin + NextRandomFloat() * (q.initialSpeedMax - q.initialSpeedMin);
  p.velocity = {speed * L.x, speed * L.y, speed * L.z, 0};
  float s = q.minSize;
  if (q.minSize < q.maxSize) s = q.minSize + NextRandomFloat() * (q.maxSize - q.minSize);
  p.baseSize[0] = p.baseSize[1] = s;
  const float drawn = q.growInTime > 0 ? q.startGrowSize : s;
  p.size = {drawn, drawn, drawn, drawn};
  p.angle = NextRandomFloat() * kTwoPi;
  p.spin = (2.0f * NextRandomFloat() - 1.0f) * q.spinMax;
  p.colour = q.startColour & 0x00FFFFFFu;
  p.culled = 0;
  p.frame = uint8_t(p.serial % LiveFrames());
  p.tumble = nullptr;
  if (q.rotSpeed3D != 0) {
    const uint32_t pick = uint32_t(NextRandomInt()) % kParticleTumbleRotations;
    if (ParticleSystem* system = ParticleSystem::Current()) p.tumble = &system->Tumble(pick);
  }
  return p;
}

void ParticleEmitterState::EmitBurst(int32_t n) {
  if (n > m_ring.capacity - m_ring.count) n = m_ring.capacity - m_ring.count;
  for (int32_t i = 0; i < n; ++i) Spawn(m_params.emitterPos);
}

// ---------------------------------------------------------------------------
// Per-particle pieces

void ParticleEmitterState::Move(Particle& p, float dt) const {
  p.age += dt;
  p.angle += dt * p.spin;
  p.velocity.x = (p.velocity.x + m_gravityStep.x) * m_dragStep;
  p.velocity.y = (p.velocity.y + m_gravityStep.y) * m_dragStep;
  p.velocity.z = (p.velocity.z + m_gravityStep.z) * m_dragStep;
  p.position.x += dt * p.velocity.x;
  p.position.y += dt * p.velocity.y;
  p.position.z += dt * p.velocity.z;
}

void ParticleEmitterState::Frame(Particle& p) const {
  // Only the low 8 bits count; a step beyond 2^62 (or not a number) is taken as 0.
  const float whole = std::floor(p.age * m_params.animationSpeed);
  const uint32_t step = uint32_t((std::fabs(whole) < 4.0e18f ? int64_t(whole) : 0) & 0xFF);
  p.frame = uint8_t((step + p.serial) % uint32_t(LiveFrames()));
}

void ParticleEmitterState::Kick(Particle& p, float dt) const {
  const float w = m_params.wobbleSize;
  const float kx = NextRandomFloat() * 2.0f * w - w;
  const float ky = NextRandomFloat() * 2.0f * w - w;
  p.velocity.x += kx;
  p.velocity.y += ky;
  p.position.x += dt * kx;
  p.position.y += dt * ky;
}

void ParticleEmitterState::Grow(Particle& p) const {
  const float in = 1.0f - std::fmin(1.0f, p.age * m_growInRate);
  const float out = 1.0f - std::fmin(1.0f, std::fmax(m_life - p.age, 0.0f) * m_growOutRate);
  const float size = std::fmax(1.0f - in - out, 0.0f) * p.baseSize[0] + in * m_growStart + out * m_growEnd;
  p.size = {size, size, size, size};
}

float ParticleEmitterState::Fade(const Particle& p) const {
  const float in = (p.age - m_alphaDelay) * m_alphaInRate;
  const float out = std::fmax(m_life - p.age, 0.0f) * m_alphaOutRate;
  return Clamp01(std::fmin(in, out));
}

void ParticleEmitterState::Alpha(Particle& p) const {
  p.colour = (p.colour & 0x00FFFFFFu) | (uint32_t(Fade(p) * 255.0f) << 24);
}

void ParticleEmitterState::Colour(Particle& p) const {
  const float life = Clamp01(p.age * m_invLife);
  const float* a = m_startColour;
  const float* b = m_endColour;
  p.colour = f3dColour::FromFloatRGBA(a[0] + life * (b[0] - a[0]), a[1] + life * (b[1] - a[1]),
                                      a[2] + life * (b[2] - a[2]), (a[3] + life * (b[3] - a[3])) * Fade(p))
                 .argb;
}

// The General routine after the common motion; Settle runs it over a spawn's own time.
void ParticleEmitterState::Features(Particle& p, float dt) const {
  if (LiveFrames() > 1) Frame(p);
  if (m_params.wobbleSize > 0) Kick(p, dt);
  Grow(p);
  Colour(p);
}

void ParticleEmitterState::Settle(Particle& p, float t) {
  Move(p, t);
  Features(p, t);
}

void ParticleEmitterState::RunRoutine(float dt) {
  for (int32_t k = 0; k < m_ring.count; ++k) {
    Particle& p = m_ring.At(k);
    Move(p, dt);
    switch (m_routine) {
      case kPlain:
        break;
      case kAnimated:
        Frame(p);
        break;
      case kWobble:
        Kick(p, dt);
        break;
      case kGrow:
        Grow(p);
        break;
      case kGrowAnimated:
        Frame(p);
        Grow(p);
        break;
      case kGrowWobble:
        Kick(p, dt);
        Grow(p);
        break;
      default:
        Features(p, dt);
        continue;
    }
    Alpha(p);
  }
}

// ---------------------------------------------------------------------------
// The step

void ParticleEmitterState::Update(float dt, bool oneShot) {
  if (!SameDirection(m_params.emitterDir, m_cachedDir)) {
    SetAxes();
    m_cachedDir = m_params.emitterDir;
  }
  if (m_params.stopped != 0 || oneShot)
    m_timer = -1;
  else if (m_timer < 0)
    m_timer = 0;
  if (m_params.trigger != 0) {
    EmitBurst(m_params.trigger);
    m_params.trigger = 0;
  }
  m_gravityStep = {dt * m_params.gravity.x, dt * m_params.gravity.y, dt * m_params.gravity.z, 0};
  m_dragStep = FastPow(m_drag, dt);
  Advance(dt);
  m_previousPos = m_params.emitterPos;
}

void ParticleEmitterState::Advance(float dt) {
  while (m_ring.count > 0 && m_ring.particles[m_ring.head].age >= m_lifetime - dt) {
    m_ring.head = (m_ring.head + 1) % m_ring.capacity;
    --m_ring.count;
  }
  RunRoutine(dt);
  ApplyAttractors(dt);

  if (m_timer < 0 || m_ring.capacity == 0) return;
  m_timer += dt;
  const float interval = m_lifetime / float(m_ring.capacity);
  const int32_t n = WholeSteps(m_timer / interval, m_ring.capacity);
  float t = m_timer;
  m_timer = std::fmax(m_timer - float(n) * interval, 0.0f);
  const Vec4& pos = m_params.emitterPos;
  for (int32_t i = 0; i < n; ++i) {
    t = std::fmax(t - interval, 0.0f);
    const float f = dt > 0 ? Clamp01(t / dt) : 0.0f;
    const Vec4 at{pos.x + f * (m_previousPos.x - pos.x), pos.y + f * (m_previousPos.y - pos.y),
                  pos.z + f * (m_previousPos.z - pos.z), 0};
    Settle(Spawn(at), t);
  }
}

// ---------------------------------------------------------------------------
// The emitter

Quasi2DEmitter::Quasi2DEmitter(const ParticleParams& params, int32_t capacity, float lifetime, float prewarm)
    : ParticleEmitter(params.trigger > 0, capacity, params.materialName), m_state(params, capacity, lifetime, prewarm) {}
