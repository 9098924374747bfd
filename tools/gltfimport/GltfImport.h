// Turns glTF 2.0 sources (a .gltf text and its buffers) into the kit's model
// sets and animation sets, laid out by the model-set and animation writers:
// the first skin becomes the skeleton, meshes become skinned or rigid parts,
// a mesh node named "..._lod<N>" belongs to LOD N (any other to every LOD),
// a skinned mesh node with "cloth" in its "extras" becomes a cloth (soft)
// part, and every animation becomes a clip with raw keys sampled at
// kKeysPerSecond. Failures say "path: reason".
//
// A cloth node's "cloth" object: "pinned" (required) lists the vertices that
// follow their joints, the others hang free; "stiffness" (set 0: the mesh's
// edges, default 1), "bend" (set 1: across each shared edge, 0.5), "damping"
// (the damping base, 0.3), "response" (1), "iterations" (2), "pullOnly"
// (true), and colliders in model space at rest: "spheres" [{"joint",
// "centre", "radius"}] and "capsules" [{"joint", "start", "axis", "length",
// "radius"}].
#pragma once
#include <string>
#include <vector>

#include "tools/animwriter/AnimWriter.h"
#include "tools/modelsetwriter/ModelSetWriter.h"

namespace gltfimport {

constexpr float kKeysPerSecond = 30.0f;

// An imported set's one vertex declaration, {"texcoord", two floats}: a rigid
// part's vertex is the layout's half-float position and packed normal, then
// the texcoord (20 bytes); a skinned part keeps the texcoord in its main
// stream and skins its positions and normals from stored vertices.
constexpr uint32_t kRigidStride = 20, kSkinnedStride = 8;

// A model set holding one model `name`. `read` (when given) gets the buffer
// files the source named, for the build to track.
bool ImportModelSet(const std::string& path, const std::string& name, modelsetwriter::ModelSet& out,
                    std::string* error, std::vector<std::string>* read = nullptr);

// The file's animations as one animation set over the first skin's joints;
// `clips` gets the clip names in the set's order.
bool ImportAnimationSet(const std::string& path, animwriter::Resource& out, std::vector<std::string>& clips,
                        std::string* error, std::vector<std::string>* read = nullptr);

}  // namespace gltfimport
