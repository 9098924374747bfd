// Cloth particle operations: the records a soft part keeps in its stream's
// main-memory copy (read in place), and the steps that move its particles.
// A particle is one 16-byte register (x, y, z, tension); every step clears the
// tension lane. Each operation has a four-lane SSE form and a plain scalar
// form with the same approximate reciprocal square root and the same order of
// operations, so the two agree bit for bit. Lengths of zero never divide: a
// particle on a collider's centre or axis, a constraint or edge whose ends
// coincide and a zero normal are left alone.
#pragma once
#include <cstdint>

#include "core/runtime/fMaths.h"

#pragma pack(push, 1)
struct frModelClothParticle {
  uint8_t bones[4];
  uint8_t weights[4];  // byte / 255
  float position[3];   // bind space
};
struct frModelClothConstraint {
  uint16_t a, b;
  float rest;
  float share;  // of a; b takes 1 - share
};
struct frModelClothTensionEdge {
  uint16_t a, b;
  float rest;
};
// The particle written, and o, b, c spanning its local frame; coefficients
// are unit-vector bytes (0 z, 1 y, 2 x, 3 w).
struct frModelClothOutput {
  uint16_t particle, o, b, c;
  uint8_t normal[4];
  uint8_t tangent[4];
};
struct frModelCapsule {
  float start[3], axis[3];
  float radius, length;
  uint32_t bone;
};
struct frModelSphere {
  float centre[3];
  float radius;
  uint32_t bone;
};
#pragma pack(pop)
static_assert(sizeof(frModelClothParticle) == 20, "cloth particle record");
static_assert(sizeof(frModelClothConstraint) == 12, "cloth constraint record");
static_assert(sizeof(frModelClothTensionEdge) == 8, "cloth tension edge record");
static_assert(sizeof(frModelClothOutput) == 16, "cloth output record");
static_assert(sizeof(frModelCapsule) == 36 && sizeof(frModelSphere) == 20, "collider records");

// Colliders placed for one soft part: radius and length ride in the w lanes.
struct alignas(16) frClothCapsule {
  Vec4 start;  // w: radius
  Vec4 axis;   // w: length
};
// A sphere is one Vec4: centre, w the radius.
static_assert(sizeof(frClothCapsule) == 32);

// Bone weights: byte / 255, the same floats in both forms.
struct frClothByteWeights {
  float w[256];
  constexpr frClothByteWeights() : w() {
    for (int i = 0; i < 256; ++i) w[i] = float(i) / 255.0f;
  }
};
inline constexpr frClothByteWeights kClothByteWeights{};

// The soft-body vertex: "position", "tension", "normal", "tangent".
constexpr uint32_t kClothVertexSize = 24;

// What one integration step reads.
struct frClothIntegrateValues {
  float step;      // t
  float response;  // k
  float damping;   // the part's damping base
  Vec4 gravity;
};
struct frClothWindValues {
  Vec4 pattern;  // frequency x, frequency z, phase x, phase z
  Vec4 vector;
  float step;
  float response;
};

// Bytes above which a bone index reads as 0: 0xFF with bones, 0 without.
void ClothSkinParticles(const frModelClothParticle* records, uint32_t count, const Matrix44* palette,
                        uint32_t boneMask, Vec4* out, Vec4* out2);
void ClothTransformColliders(const frModelCapsule* capsules, uint32_t capsuleCount, const frModelSphere* spheres,
                             uint32_t sphereCount, const Matrix44* palette, uint32_t boneMask,
                             frClothCapsule* capsulesOut, Vec4* spheresOut);
// `older` holds the positions before `current` and receives the new ones.
void ClothIntegrate(const Vec4* current, Vec4* older, const Vec4* targets, const float* freeWeights, uint32_t count,
                    const frClothIntegrateValues& v);
// Pushes particles [first, first + count) along their summed output normals;
// `normals` is scratch for every particle the outputs name.
void ClothApplyWind(Vec4* particles, uint32_t first, uint32_t count, const frModelClothOutput* outputs,
                    uint32_t outputCount, Vec4* normals, uint32_t particleCount, const frClothWindValues& v);
void ClothCollideSpheres(Vec4* particles, uint32_t count, const float* weights, const Vec4* spheres,
                         uint32_t sphereCount);
void ClothCollideCapsules(Vec4* particles, uint32_t count, const float* weights, const frClothCapsule* capsules,
                          uint32_t capsuleCount);
// One set: the first `grouped` constraints eight at a time, the rest in turn.
void ClothSolveConstraints(Vec4* particles, const frModelClothConstraint* constraints, uint32_t grouped,
                           uint32_t total, float stiffness, float lengthScale, bool onlyPull);
// Adds scale x stretch to the w of both ends of every constraint, then of
// every edge; the caller clears w first.
void ClothAccumulateTension(Vec4* particles, const frModelClothConstraint* constraints, uint32_t constraintCount,
                            const frModelClothTensionEdge* edges, uint32_t edgeCount, float scale);
void ClothWriteVertices(const Vec4* particles, const frModelClothOutput* outputs, uint32_t count, uint8_t* out);
// palette[i] = inverseBind[i] x pose[i]; then, with a world matrix, axis rows
// as directions and the translation as a point through it.
void ClothBuildPalette(const Matrix44* inverseBind, const Matrix44* pose, uint32_t count, const Matrix44* world,
                       Matrix44* out);

// The scalar forms, for tests and the benchmark.
void ClothSkinParticlesScalar(const frModelClothParticle* records, uint32_t count, const Matrix44* palette,
                              uint32_t boneMask, Vec4* out, Vec4* out2);
void ClothTransformCollidersScalar(const frModelCapsule* capsules, uint32_t capsuleCount,
                                   const frModelSphere* spheres, uint32_t sphereCount, const Matrix44* palette,
                                   uint32_t boneMask, frClothCapsule* capsulesOut, Vec4* spheresOut);
void ClothIntegrateScalar(const Vec4* current, Vec4* older, const Vec4* targets, const float* freeWeights,
                          uint32_t count, const frClothIntegrateValues& v);
void ClothApplyWindScalar(Vec4* particles, uint32_t first, uint32_t count, const frModelClothOutput* outputs,
                          uint32_t outputCount, Vec4* normals, uint32_t particleCount, const frClothWindValues& v);
void ClothCollideSpheresScalar(Vec4* particles, uint32_t count, const float* weights, const Vec4* spheres,
                               uint32_t sphereCount);
void ClothCollideCapsulesScalar(Vec4* particles, uint32_t count, const float* weights,
                                const frClothCapsule* capsules, uint32_t capsuleCount);
void ClothSolveConstraintsScalar(Vec4* particles, const frModelClothConstraint* constraints, uint32_t grouped,
                                 uint32_t total, float stiffness, float lengthScale, bool onlyPull);
void ClothAccumulateTensionScalar(Vec4* particles, const frModelClothConstraint* constraints,
                                  uint32_t constraintCount, const frModelClothTensionEdge* edges, uint32_t edgeCount,
                                  float scale);
void ClothWriteVerticesScalar(const Vec4* particles, const frModelClothOutput* outputs, uint32_t count, uint8_t* out);
void ClothBuildPaletteScalar(const Matrix44* inverseBind, const Matrix44* pose, uint32_t count,
                             const Matrix44* world, Matrix44* out);

// k x base^t through the kit's fast power; a base of 0 or below damps nothing
// (the power's logarithm has no value there).
float ClothDamping(float response, float base, float step);
// The approximate reciprocal square root and reciprocal both forms use.
float ClothApproxRsqrt(float x);
float ClothApproxRcp(float x);

// One form's operations, so a state can step with either.
struct frClothOps {
  decltype(&ClothSkinParticles) skin;
  decltype(&ClothTransformColliders) transformColliders;
  decltype(&ClothIntegrate) integrate;
  decltype(&ClothApplyWind) wind;
  decltype(&ClothCollideSpheres) spheres;
  decltype(&ClothCollideCapsules) capsules;
  decltype(&ClothSolveConstraints) solve;
  decltype(&ClothAccumulateTension) tension;
  decltype(&ClothWriteVertices) write;
  decltype(&ClothBuildPalette) palette;
};
extern const frClothOps kClothOpsSimd;
extern const frClothOps kClothOpsScalar;
