// An emitter's bounding box (the fixed "VolumeSize" cube, else the particles'
// quads) and its snapshots: the bounding sphere, the age thresholds and a
// copy of each particle's position, size and culled flag. Flags set by the
// caller retire particles into their fade-out; the culled flag travels into
// the next snapshot, so a particle is retired once.
#include <algorithm>
#include <cmath>

#include "Code/world/ParticleSystem.h"

namespace {

constexpr float kLargest = 3.4028235e38f;

float Length3(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

bool ParticleSnapshot::Resize(int32_t n) {
  const uint32_t count = n > 0 ? uint32_t(n) : 0;
  if (!m_positions.Resize(count) || !m_sizes.Resize(count) || !m_flags.Resize(count)) {
    m_positions.Resize(0);
    m_sizes.Resize(0);
    m_flags.Resize(0);
    return false;
  }
  for (uint8_t& f : m_flags) f = 0;
  return true;
}

bool ParticleEmitterState::GetBounds(Vec4& min, Vec4& max) const {
  if (m_ring.count == 0) return false;
  const float h = m_params.volumeSize;
  const Vec4& c = m_params.emitterPos;
  if (h > 0.0f) {
    min = {c.x - h, c.y - h, c.z - h, c.w};
    max = {c.x + h, c.y + h, c.z + h, c.w};
    return true;
  }
  min = {kLargest, kLargest, kLargest, kLargest};
  max = {-kLargest, -kLargest, -kLargest, -kLargest};
  for (int32_t k = 0; k < m_ring.count; ++k) {
    const Particle& p = At(k);
    const Vec4 half{p.size.x * 0.5f, p.size.y * 0.5f, 0.5f, 0.5f};
    min = {std::fmin(min.x, p.position.x - half.x), std::fmin(min.y, p.position.y - half.y),
           std::fmin(min.z, p.position.z - half.z), std::fmin(min.w, p.position.w - half.w)};
    max = {std::fmax(max.x, p.position.x + half.x), std::fmax(max.y, p.position.y + half.y),
           std::fmax(max.z, p.position.z + half.z), std::fmax(max.w, p.position.w + half.w)};
  }
  return true;
}

void ParticleEmitterState::FillSnapshot(ParticleSnapshot& snapshot) {
  Vec4 min, max;
  if (GetBounds(min, max)) {
    const Vec4 centre{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f, 0};
    m_sphereCentre = centre;
    m_sphereRadius = Length3({max.x - centre.x, max.y - centre.y, max.z - centre.z, 0});
    m_sphereValid = true;
  } else {
    // No particles, no sphere: the attractor pass then tests nothing.
    m_sphereCentre = {0, 0, 0, 0};
    m_sphereRadius = 0;
    m_sphereValid = false;
  }
  snapshot.m_centre = m_sphereCentre;
  snapshot.m_radius = m_sphereRadius;
  snapshot.m_fadeInStart = 0.2f;
  snapshot.m_fadeInEnd = std::fmax(m_params.alphaInTime, 0.201f);
  snapshot.m_fadeOutStart = m_params.lifetime - m_params.alphaOutTime;
  snapshot.m_deadAge = m_params.lifetime + 0.2f;
  if (!snapshot.Resize(m_ring.count)) return;
  for (int32_t k = 0; k < m_ring.count; ++k) {
    const Particle& p = At(k);
    snapshot.m_positions[uint32_t(k)] = p.position;
    snapshot.m_sizes[uint32_t(k)] = (p.size.x + p.size.y) * 0.5f;
    snapshot.m_flags[uint32_t(k)] = p.culled;
  }
}

void ParticleEmitterState::ApplySnapshotFlags(const ParticleSnapshot& snapshot) {
  const float fadeInStart = snapshot.m_fadeInStart, fadeInEnd = snapshot.m_fadeInEnd;
  const float fadeOutStart = snapshot.m_fadeOutStart, deadAge = snapshot.m_deadAge;
  const int32_t n = std::min(snapshot.GetCount(), m_ring.count);
  for (int32_t k = 0; k < n; ++k) {
    if (snapshot.GetFlag(k) == 0) continue;
    Particle& p = m_ring.At(k);
    float a = p.age;
    if (a > fadeOutStart) {
      // already fading out
    } else if (a > fadeInEnd) {
      a = fadeOutStart;
    } else if (a > fadeInStart) {
      a = deadAge + (a - fadeInStart) / (fadeInEnd - fadeInStart) * (fadeOutStart - deadAge);
    } else {
      a = deadAge;
    }
    p.age = a;
    p.culled = 1;
  }
}
