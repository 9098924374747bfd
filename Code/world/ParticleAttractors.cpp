// Linear attractors: the system's 64 slots, each emitter's choice of the
// heaviest, the copies scaled to the emitter's depth and the flow step.
// Copies are rebuilt every step, so no attractor outlives the step it was
// gathered for.
#include <algorithm>
#include <cmath>

#include "Code/Game/Camera.h"
#include "Code/world/ParticleSystem.h"

namespace {

constexpr float kShortest = 0.001f;

float Length3(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// (1 - w)^(dt x pull rate), with the limits the power leaves open: a zero
// exponent gives 1 and a zero base 0.
float PullFactor(float base, float exponent) {
  if (exponent == 0.0f) return 1.0f;
  if (base <= 0.0f) return exponent > 0.0f ? 0.0f : 1.0f;
  return FastPow(base, exponent);
}

bool UsableSlot(int32_t slot) { return slot >= 0 && slot < int32_t(kParticleAttractorSlots); }

}  // namespace

// ---------------------------------------------------------------------------
// Attractor records

ParticleAttractorCopy ParticleAttractorCopy::Empty() {
  return {{0, 0, 0, 0}, {0, 0, 0, 0}, {kShortest, kShortest, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

ParticleAttractorCopy ParticleAttractorCopy::FromPoints(const Vec4& start, const Vec4& end, float radius,
                                                        float axisSpeed, float edgeSpeed, float pullRate,
                                                        float acceleration) {
  const Vec4 direction{end.x - start.x, end.y - start.y, end.z - start.z, 0};
  return {{start.x, start.y, start.z, 0},
          direction,
          {std::fmax(Length3(direction), kShortest), std::fmax(radius * radius, kShortest), 0, 0},
          {axisSpeed, edgeSpeed, 0, 0},
          {pullRate, acceleration, 0, 0}};
}

ParticleLinearAttractor::ParticleLinearAttractor(int32_t kind, float strength, const ParticleAttractorCopy& geometry)
    : kind(kind), strength(strength), geometry(geometry) {
  UpdateDerived();
}

void ParticleLinearAttractor::UpdateDerived() {
  if (kind != kOnce && kind != kPersistent) return;
  const Vec4 &s = geometry.start, &d = geometry.direction;
  centre = {s.x + d.x * 0.5f, s.y + d.y * 0.5f, s.z + d.z * 0.5f, 0};
  boundingRadius = geometry.lengthRadius2.x * 0.5f + std::sqrt(geometry.lengthRadius2.y);
}

float AttractorInfluence(const ParticleLinearAttractor& a, const Vec4& position, float volumeSize) {
  const float e = volumeSize * volumeSize;
  const float dx = position.x - a.centre.x, dy = position.y - a.centre.y;
  const float d = dx * dx + dy * dy / (a.boundingRadius * a.boundingRadius);
  return d <= e && e > 0.0f ? (e - d) / e * a.strength : 0.0f;  // "VolumeSize" 0 weighs nothing
}

namespace {

// One copy's values for one step, shared by the one-particle and the
// four-particle forms so that both give the same bits.
struct FlowTerms {
  float sx, sy, sz, dx, dy, dz;
  float length, length2, radius2;
  float edge, slope;  // edge speed, axis speed - edge speed
  float pull, push;   // dt x pull rate, dt x acceleration
};

FlowTerms Terms(const ParticleAttractorCopy& c, float dt) {
  const float length = c.lengthRadius2.x;
  return {c.start.x,          c.start.y,           c.start.z,           c.direction.x,
          c.direction.y,      c.direction.z,       length,              length * length,
          c.lengthRadius2.y,  c.speeds.y,          c.speeds.x - c.speeds.y, dt * c.pullAcceleration.x,
          dt * c.pullAcceleration.y};
}

void FlowOne(const FlowTerms& f, const Vec4& position, Vec4& velocity) {
  const float along =
      ((position.x - f.sx) * f.dx + (position.y - f.sy) * f.dy + (position.z - f.sz) * f.dz) / f.length2;
  const float t = along > 0.0f ? (along < 1.0f ? along : 1.0f) : 0.0f;  // not a number gives 0
  const float ex = f.sx + t * f.dx - position.x, ey = f.sy + t * f.dy - position.y;
  const float w = (f.radius2 - (ex * ex + ey * ey)) / f.radius2;
  if (!(w > 0.0f)) return;  // outside the capsule
  const float speed = (f.edge + w * f.slope) / f.length;
  const float tx = speed * f.dx, ty = speed * f.dy, tz = speed * f.dz;
  const float keep = 1.0f - PullFactor(1.0f - w, f.pull);
  // v + (1 - p)(T - v) is T - p(T - v) written so that p = 1 leaves v exactly.
  velocity.x += keep * (tx - velocity.x) + f.push * tx;
  velocity.y += keep * (ty - velocity.y) + f.push * ty;
  velocity.z += keep * (tz - velocity.z) + f.push * tz;
}

// FlowOne on four particles at once, lane k for particle k.
void FlowFour(const FlowTerms& f, Particle* const p[4]) {
  __m128 px = p[0]->position.m(), py = p[1]->position.m(), pz = p[2]->position.m(), pw = p[3]->position.m();
  _MM_TRANSPOSE4_PS(px, py, pz, pw);
  const __m128 sx = _mm_set1_ps(f.sx), sy = _mm_set1_ps(f.sy), sz = _mm_set1_ps(f.sz);
  const __m128 dx = _mm_set1_ps(f.dx), dy = _mm_set1_ps(f.dy), dz = _mm_set1_ps(f.dz);
  const __m128 along = _mm_div_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(px, sx), dx), _mm_mul_ps(_mm_sub_ps(py, sy), dy)),
                 _mm_mul_ps(_mm_sub_ps(pz, sz), dz)),
      _mm_set1_ps(f.length2));
  const __m128 t = _mm_min_ps(_mm_max_ps(along, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128 ex = _mm_sub_ps(_mm_add_ps(sx, _mm_mul_ps(t, dx)), px);
  const __m128 ey = _mm_sub_ps(_mm_add_ps(sy, _mm_mul_ps(t, dy)), py);
  const __m128 r2 = _mm_set1_ps(f.radius2);
  const __m128 w = _mm_div_ps(_mm_sub_ps(r2, _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey))), r2);
  const int inside = _mm_movemask_ps(_mm_cmpgt_ps(w, _mm_setzero_ps()));
  if (!inside) return;
  const __m128 speed = _mm_div_ps(_mm_add_ps(_mm_set1_ps(f.edge), _mm_mul_ps(w, _mm_set1_ps(f.slope))),
                                  _mm_set1_ps(f.length));
  const __m128 tx = _mm_mul_ps(speed, dx), ty = _mm_mul_ps(speed, dy), tz = _mm_mul_ps(speed, dz);
  __m128 pull = _mm_set1_ps(1.0f);
  if (f.pull != 0.0f) {
    const __m128 base = _mm_sub_ps(_mm_set1_ps(1.0f), w);
    const __m128 edge = _mm_set1_ps(f.pull > 0.0f ? 0.0f : 1.0f);
    const __m128 empty = _mm_cmple_ps(base, _mm_setzero_ps());
    const __m128 power = FastPow(base, _mm_set1_ps(f.pull));
    pull = _mm_or_ps(_mm_and_ps(empty, edge), _mm_andnot_ps(empty, power));
  }
  const __m128 keep = _mm_sub_ps(_mm_set1_ps(1.0f), pull);
  const __m128 push = _mm_set1_ps(f.push);
  const __m128 T[3] = {tx, ty, tz};
  alignas(16) float out[3][4];
  for (int axis = 0; axis < 3; ++axis) {
    const __m128 v = _mm_setr_ps((&p[0]->velocity.x)[axis], (&p[1]->velocity.x)[axis], (&p[2]->velocity.x)[axis],
                                 (&p[3]->velocity.x)[axis]);
    const __m128 moved =
        _mm_add_ps(_mm_add_ps(v, _mm_mul_ps(keep, _mm_sub_ps(T[axis], v))), _mm_mul_ps(push, T[axis]));
    _mm_store_ps(out[axis], moved);
  }
  for (int k = 0; k < 4; ++k) {
    if (!(inside & (1 << k))) continue;
    p[k]->velocity.x = out[0][k];
    p[k]->velocity.y = out[1][k];
    p[k]->velocity.z = out[2][k];
  }
}

}  // namespace

void FlowStep(const ParticleAttractorCopy& copy, const Vec4& position, Vec4& velocity, float dt) {
  FlowOne(Terms(copy, dt), position, velocity);
}

// ---------------------------------------------------------------------------
// The system's slots

int32_t ParticleSystem::AddAttractor(const ParticleLinearAttractor& attractor) {
  if (attractor.kind == ParticleLinearAttractor::kOnce) {
    for (int32_t i = 0; i < m_live; ++i) m_items[i]->SetAttractor(&attractor);
    return -1;
  }
  if (attractor.kind != ParticleLinearAttractor::kPersistent) return -1;
  for (int32_t slot = 0; slot < int32_t(kParticleAttractorSlots); ++slot)
    if (m_attractors[slot].kind == ParticleLinearAttractor::kEmpty) {
      m_attractors[slot] = attractor;
      m_attractors[slot].UpdateDerived();
      return slot;
    }
  return -1;
}

void ParticleSystem::RemoveAttractor(int32_t slot) {
  if (UsableSlot(slot)) m_attractors[slot] = ParticleLinearAttractor();
}

void ParticleSystem::MoveAttractor(int32_t slot, const Vec4& start, const Vec4& end) {
  if (!UsableSlot(slot) || m_attractors[slot].kind == ParticleLinearAttractor::kEmpty) return;
  ParticleAttractorCopy& g = m_attractors[slot].geometry;
  g.start = {start.x, start.y, start.z, 0};
  g.direction = {end.x - start.x, end.y - start.y, end.z - start.z, 0};
  g.lengthRadius2.x = std::fmax(Length3(g.direction), kShortest);
  m_attractors[slot].UpdateDerived();
}

void ParticleSystem::SetAttractorStrengths(int32_t slot, float axisSpeed, float edgeSpeed, float pullRate,
                                           float acceleration) {
  if (!UsableSlot(slot) || m_attractors[slot].kind == ParticleLinearAttractor::kEmpty) return;
  ParticleAttractorCopy& g = m_attractors[slot].geometry;
  g.speeds = {axisSpeed, edgeSpeed, 0, 0};
  g.pullAcceleration = {pullRate, acceleration, 0, 0};
}

void ParticleSystem::RefreshActiveAttractors() {
  m_activeCount = 0;
  for (int32_t slot = 0; slot < int32_t(kParticleAttractorSlots); ++slot) {
    const int32_t kind = m_attractors[slot].kind;
    if (kind == ParticleLinearAttractor::kOnce || kind == ParticleLinearAttractor::kPersistent)
      m_active[m_activeCount++] = slot;
  }
}

// ---------------------------------------------------------------------------
// An emitter's copies

void ParticleEmitterState::GatherAttractors(const ParticleSystem& system) {
  m_attractorCount = 0;
  const int32_t limit = LiveAttractorLimit();
  const int32_t active = system.ActiveAttractorCount();
  if (limit > 0 && active > 0) {
    struct Weighted {
      float weight;
      const ParticleLinearAttractor* attractor;
    } kept[kParticleAttractorSlots];
    int32_t n = 0;
    for (int32_t i = 0; i < active; ++i) {
      const ParticleLinearAttractor& a = system.ActiveAttractor(i);
      const float w = AttractorInfluence(a, m_params.emitterPos, m_params.volumeSize);
      if (w > 0.0f) kept[n++] = {w, &a};
    }
    std::sort(kept, kept + n, [](const Weighted& x, const Weighted& y) { return x.weight > y.weight; });
    m_attractorCount = std::min(limit, n);
    for (int32_t i = 0; i < m_attractorCount; ++i) m_attractors[i] = kept[i].attractor->geometry;
  }
  AdjustForDepth();
}

// Scales the copies about the camera's depth to this emitter's depth; a copy
// the scaling leaves without a finite positive length or radius (a camera at
// z = 0, an emitter at the camera's depth or behind it) is dropped.
void ParticleEmitterState::AdjustForDepth() {
  const Camera* camera = GetPlayerCamera(0);
  const float camZ = camera ? camera->position.z : 0.0f;
  if (camZ == 0.0f) {
    m_attractorCount = 0;
    return;
  }
  const float k = (camZ - m_params.emitterPos.z) / camZ;
  const float wind = m_params.windEffectMultiplier;
  int32_t kept = 0;
  for (int32_t i = 0; i < m_attractorCount; ++i) {
    ParticleAttractorCopy c = m_attractors[i];
    c.pullAcceleration.x *= wind;
    c.pullAcceleration.y *= wind;
    c.start.z = camZ + (c.start.z - camZ) * k;
    c.direction = {c.direction.x * k, c.direction.y * k, c.direction.z * k, 0};
    c.lengthRadius2.x *= k;
    c.lengthRadius2.y *= k * k;
    const float length = c.lengthRadius2.x, radius2 = c.lengthRadius2.y;
    if (std::isfinite(length) && length > 0.0f && std::isfinite(radius2) && radius2 > 0.0f) m_attractors[kept++] = c;
  }
  m_attractorCount = kept;
}

void ParticleEmitterState::SetAttractor(const ParticleLinearAttractor& a) {
  if (a.kind != ParticleLinearAttractor::kOnce && a.kind != ParticleLinearAttractor::kPersistent) return;
  if (LiveAttractorLimit() < 1) return;
  m_attractors[0] = a.geometry;
  m_attractorCount = 1;
  AdjustForDepth();
  ApplyAttractors(1.0f);
}

void ParticleEmitterState::ApplyAttractors(float dt) {
  for (int32_t i = 0; i < m_attractorCount; ++i) {
    const ParticleAttractorCopy& c = m_attractors[i];
    if (m_sphereValid) {
      const Vec4 &s = c.start, &d = c.direction;
      const Vec4 gap{m_sphereCentre.x - (s.x + d.x * 0.5f), m_sphereCentre.y - (s.y + d.y * 0.5f),
                     m_sphereCentre.z - (s.z + d.z * 0.5f), 0};
      const float reach = c.lengthRadius2.x * 0.5f + std::sqrt(c.lengthRadius2.y) + m_sphereRadius;
      if (!(Length3(gap) <= reach)) continue;
    }
    const FlowTerms terms = Terms(c, dt);
    int32_t slot = m_ring.head, k = 0;
    Particle* four[4];
    for (; k + 4 <= m_ring.count; k += 4) {
      for (Particle*& p : four) {
        p = &m_ring.particles[slot];
        if (++slot == m_ring.capacity) slot = 0;
      }
      FlowFour(terms, four);
    }
    for (; k < m_ring.count; ++k) {
      FlowOne(terms, m_ring.particles[slot].position, m_ring.particles[slot].velocity);
      if (++slot == m_ring.capacity) slot = 0;
    }
  }
}
