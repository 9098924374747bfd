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

void AttractorFlowStep(const ParticleAttractorCopy& c, const Vec4& position, Vec4& velocity, float dt) {
  const Vec4 &s = c.start, &d = c.direction;
  const float length = c.lengthRadius2.x, radius2 = c.lengthRadius2.y;
  const float along = ((position.x - s.x) * d.x + (position.y - s.y) * d.y + (position.z - s.z) * d.z) /
                      (length * length);
  const float t = along > 0.0f ? (along < 1.0f ? along : 1.0f) : 0.0f;  // not a number gives 0
  const float dx = s.x + t * d.x - position.x, dy = s.y + t * d.y - position.y;
  const float w = (radius2 - (dx * dx + dy * dy)) / radius2;
  if (!(w > 0.0f)) return;  // outside the capsule
  const float speed = (c.speeds.y + w * (c.speeds.x - c.speeds.y)) / length;
  const Vec4 T{speed * d.x, speed * d.y, speed * d.z, 0};
  const float keep = 1.0f - PullFactor(1.0f - w, dt * c.pullAcceleration.x);
  const float push = dt * c.pullAcceleration.y;
  // v + (1 - p)(T - v) is T - p(T - v) written so that p = 1 leaves v exactly.
  velocity.x += keep * (T.x - velocity.x) + push * T.x;
  velocity.y += keep * (T.y - velocity.y) + push * T.y;
  velocity.z += keep * (T.z - velocity.z) + push * T.z;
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
    for (int32_t k = 0; k < m_count; ++k) {
      Particle& p = m_ring[(m_head + k) % m_capacity];
      AttractorFlowStep(c, p.position, p.velocity, dt);
    }
  }
}
