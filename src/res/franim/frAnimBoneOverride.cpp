// Bone overrides. Chains: the middle of a two-bone chain lies on the circle
// where a sphere of the upper length about the start meets one of the lower
// length about the target; the pole picks a point of that circle, else the
// point nearest the current middle; the chain's start bone is then aimed at
// the middle. A target out of reach stretches the chain straight at it.
#include "res/franim/frAnimBoneOverride.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "res/franim/frAnimHierarchyData.h"

namespace {

constexpr uint32_t kPoolElements = 64;

fPool* Pool(uint32_t elementSize) {
  return new (std::nothrow) fPool(GetDefaultAllocator(), elementSize, kPoolElements * elementSize + 16);
}
// Module-wide and lock-free; made on first use, kept for the process.
fPool* VectorPool() {
  static fPool* pool = Pool(sizeof(Vec4));
  return pool;
}
fPool* ChainPool() {
  static fPool* pool = Pool(sizeof(frAnimChainTarget));
  return pool;
}

float Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 Sub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
Vec4 Add(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0}; }
Vec4 Scale(const Vec4& a, float s) { return Vec4{a.x * s, a.y * s, a.z * s, 0}; }
Vec4 CrossV(const Vec4& a, const Vec4& b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
float Length(const Vec4& a) { return std::sqrt(Dot(a, a)); }
// A vector too short to normalise becomes the given fallback.
Vec4 Unit(const Vec4& a, const Vec4& fallback) {
  float l = Length(a);
  if (!(l > 1e-12f) || !std::isfinite(l)) return fallback;
  return Scale(a, 1 / l);
}

constexpr Vec4 kZAxis{0, 0, 1, 0};

// The rest offset of the bone's first child, zero without one.
Vec4 ChildOffset(const frAnimHierarchyData* h, uint32_t bone) {
  if (!h || !h->parents || !h->restPose) return Vec4{0, 0, 0, 0};
  for (uint32_t c = bone + 1; c < h->boneCount; ++c)
    if (h->parents[c] == bone) {
      const float* t = h->restPose.Get()[c].translation;
      return Vec4{t[0], t[1], t[2], 0};
    }
  return Vec4{0, 0, 0, 0};
}

Vec4 Translation(const Matrix44& m) { return Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 0}; }

}  // namespace

frAnimBoneOverride* frAnimBoneOverrideCreate(const frAnimHierarchyData* h) {
  auto* r = new (std::nothrow) frAnimBoneOverride{};
  if (!r) return nullptr;
  uint32_t n = h ? h->boneCount : 0;
  r->hierarchy = h;
  r->boneCount = n;
  r->positionTargets = frAnimBitSet::Empty(n);
  r->chainTargets = frAnimBitSet::Empty(n);
  if (n) {
    size_t pointers = size_t(n) * 3 * sizeof(void*);
    auto* block = static_cast<uint8_t*>(MemAlloc(pointers + size_t(n) * sizeof(float)));
    if (!block) {
      delete r;
      return nullptr;
    }
    std::memset(block, 0, pointers + size_t(n) * sizeof(float));
    r->orientations = reinterpret_cast<Vec4**>(block);
    r->positions = r->orientations + n;
    r->chains = reinterpret_cast<frAnimChainTarget**>(r->positions + n);
    r->weights = reinterpret_cast<float*>(block + pointers);
  }
  return r;
}

void frAnimBoneOverrideDestroy(frAnimBoneOverride* r) {
  if (!r) return;
  for (uint32_t b = 0; b < r->boneCount; ++b) {
    if (r->orientations[b]) VectorPool()->Free(r->orientations[b]);
    if (r->positions[b]) VectorPool()->Free(r->positions[b]);
    if (r->chains[b]) ChainPool()->Free(r->chains[b]);
  }
  MemFree(r->orientations);
  delete r;
}

void frAnimSetPositionTarget(frAnimBoneOverride& r, uint32_t bone, const Vec4& position, const Vec4& orientation,
                             float weight) {
  if (bone >= r.boneCount) return;
  if (!r.positions[bone]) r.positions[bone] = static_cast<Vec4*>(VectorPool()->Alloc());
  if (!r.orientations[bone]) r.orientations[bone] = static_cast<Vec4*>(VectorPool()->Alloc());
  if (!r.positions[bone] || !r.orientations[bone]) return;
  r.weights[bone] = weight;
  *r.positions[bone] = position;
  *r.orientations[bone] = orientation;
  r.positionTargets.Set(bone);
}

void frAnimSetChainTarget(frAnimBoneOverride& r, uint32_t bone, const Vec4& start, uint32_t endBone,
                          const Vec4& middle, const Vec4& end, const Vec4* pole, float weight) {
  if (bone >= r.boneCount) return;
  if (!r.chains[bone]) r.chains[bone] = static_cast<frAnimChainTarget*>(ChainPool()->Alloc());
  frAnimChainTarget* c = r.chains[bone];
  if (!c) return;
  c->start = start, c->middle = middle, c->end = end;
  c->upper = Sub(middle, start);
  // The lower segment is the end bone's rest offset from the middle.
  const frAnimHierarchyData* h = r.hierarchy;
  if (h && h->restPose && endBone < h->boneCount) {
    const float* t = h->restPose.Get()[endBone].translation;
    c->lower = Vec4{t[0], t[1], t[2], 0};
  } else {
    c->lower = Sub(end, middle);
  }
  c->hasPole = pole != nullptr;
  c->pole = pole ? *pole : Vec4{0, 0, 0, 0};
  c->endBone = endBone;
  c->weight = weight;
  r.chainTargets.Set(bone);
}

void frAnimClearTargets(frAnimBoneOverride& r) {
  r.positionTargets = frAnimBitSet::Empty(r.boneCount);
  r.chainTargets = frAnimBitSet::Empty(r.boneCount);
}

Vec4 frAnimSolveTwoBone(const Vec4& s, const Vec4& t, float u, float l, const Vec4* pole, const Vec4& currentMiddle) {
  Vec4 st = Sub(t, s);
  float d = Length(st);
  if (u + l < d || !(d > 1e-12f)) return t;
  Vec4 n = Scale(st, 1 / d);
  // Distance of the circle's plane from the start along n, and its radius.
  float a = (d * d + u * u - l * l) / (2 * d);
  float radius2 = u * u - a * a;
  float radius = radius2 > 0 ? std::sqrt(radius2) : 0;
  Vec4 centre = Add(s, Scale(n, a));
  if (pole) {
    // The pole is the chain's hinge: the middle lies in the plane through the
    // start across the pole, on the line where it cuts the circle's plane.
    Vec4 p = Unit(*pole, Vec4{0, 0, 0, 0});
    Vec4 e = Sub(p, Scale(n, Dot(p, n)));  // the pole's part within the circle's plane
    float e2 = Dot(e, e);
    if (e2 > 1e-8f) {
      Vec4 foot = Add(centre, Scale(e, -Dot(Sub(centre, s), p) / e2));
      float h2 = Dot(Sub(foot, centre), Sub(foot, centre));
      float half2 = radius * radius - h2;
      if (half2 >= -1e-6f * (radius * radius + 1)) {
        float half = half2 > 0 ? std::sqrt(half2) : 0;
        Vec4 along = Unit(CrossV(n, e), Vec4{0, 0, 0, 0});
        Vec4 m1 = Add(foot, Scale(along, half)), m2 = Sub(foot, Scale(along, half));
        if (half == 0) return m1;
        // The pole's "limit" has no stated value: 0 takes the bend that turns
        // about the pole the positive way.
        constexpr float kPoleLimit = 0;
        return Dot(CrossV(Sub(t, m1), Sub(m1, s)), *pole) >= kPoleLimit ? m1 : m2;
      }
    }
  }
  Vec4 towards = Sub(currentMiddle, centre);
  towards = Sub(towards, Scale(n, Dot(towards, n)));
  Vec4 dir = Unit(towards, Vec4{0, 0, 0, 0});
  if (Length(dir) == 0) {
    // The current middle lies on the axis: any circle point will do.
    Vec4 other = std::fabs(n.x) < 0.9f ? Vec4{1, 0, 0, 0} : Vec4{0, 1, 0, 0};
    dir = Unit(CrossV(n, other), kZAxis);
  }
  return Add(centre, Scale(dir, radius));
}

void frAnimAim(const frAnimHierarchyData* h, uint32_t bone, Matrix44& m, const Vec4& target, float weight) {
  Vec4 a = Unit(Mat44TransformDir(ChildOffset(h, bone), m), kZAxis);
  Vec4 b = Unit(Sub(target, Translation(m)), kZAxis);
  float c = Dot(a, b);
  c = c > 1 ? 1 : (c < -1 ? -1 : c);
  float angle = std::acos(c);
  if (!(angle > 0.001f)) return;
  Vec4 axis = CrossV(a, b);
  if (!(Length(axis) > 1e-12f)) {
    // Opposite directions: any axis across a turns it round.
    Vec4 other = std::fabs(a.x) < 0.9f ? Vec4{1, 0, 0, 0} : Vec4{0, 1, 0, 0};
    axis = CrossV(a, other);
  }
  axis = Unit(axis, kZAxis);
  Matrix33 rows{m.row[0], m.row[1], m.row[2]};
  Mat33RotateAxis(rows, axis, angle * weight);
  m.row[0] = rows.R, m.row[1] = rows.U, m.row[2] = rows.F;
  m.row[3].w = 1;
}

void frAnimApplyOverride(const frAnimBoneOverride& r, uint32_t bone, Matrix44& model) {
  if (bone >= r.boneCount) return;
  if (r.chainTargets.Test(bone) && r.chains[bone]) {
    const frAnimChainTarget& c = *r.chains[bone];
    Vec4 start = Translation(model);
    // The chain moved with its start since the target was set.
    Vec4 middle = Add(start, c.upper);
    Vec4 mid = frAnimSolveTwoBone(start, c.end, Length(c.upper), Length(c.lower), c.hasPole ? &c.pole : nullptr,
                                  middle);
    frAnimAim(r.hierarchy, bone, model, mid, c.weight);
  } else if (r.positionTargets.Test(bone) && r.positions[bone]) {
    frAnimAim(r.hierarchy, bone, model, *r.positions[bone], r.weights[bone]);
  }
}
