// Node graphs under test: nodes made through the factory on a node-tree
// root, clips that name their bones (so the mask pass sees what they
// animate), direct evaluation of one node's row, and a check that every
// owner entry and input slot of a root's graph match.
#pragma once
#include <string>
#include <vector>

#include "res/franim/frAnimNodeFactory.h"
#include "res/franim/frAnimNodeKinds.h"
#include "root_fixture.h"

class GraphTest : public RootTest {
 protected:
  void TearDown() override;
  // Skeleton() with bone names and `tracks` float tracks in one group, the
  // names the clips of Moving() carry, so they match it directly.
  frAnimHierarchyData* Named(uint32_t bones, uint16_t tracks = 0);
  // A node made on `root` under `parent` (or held by a handle that lets go).
  frAnimNode* Make(frAnimManagerRoot& root, int32_t kind, frAnimNode* parent = nullptr, const char* name = nullptr);
  // A looping clip of `keys` keys turning and moving each of `animated`,
  // different for every key and seed; `floats` values go to float tracks 0...
  AnimationClip* Moving(uint32_t bones, const std::vector<uint8_t>& animated, float seed, uint32_t keys = 4,
                        const std::vector<float>& floats = {}, uint32_t flags = kClipFixedUp);
  // A clip node on a clock of its own, playing forward and looping.
  frAnimClipNode* ClipNode(frAnimManagerRoot& root, frAnimNode* parent, AnimationClip* clip, const char* name = nullptr);
  // One bone through the node's row, outside any pose node.
  void EvaluateBone(frAnimNode* node, uint32_t bone, float q[4], float t[4], frAnimOverrideList* list = nullptr);
  // The bone's rest rotation and translation.
  static void RestOf(const frAnimHierarchyData* h, uint32_t bone, Quat& q, float t[3]);

  std::vector<void*> m_blocks;  // name arrays, freed at the end
  template <class T>
  T* Copy(const std::vector<T>& v);
};

// Owners and inputs agree across the whole graph, and no node is orphaned
// once the edits have ended; empty when consistent.
std::string GraphFaults(const frAnimManagerRoot& root);
