// Occlusion of a landscape instance per portal region: a query object draws
// the hull of one of the landscape's groups with a device occlusion query,
// and the next frame shows the instance it guards only if pixels passed,
// unless the camera is inside the region, when no query is needed. Two
// device queries alternate: A is issued this frame, B holds last frame's.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dQuery;
class f3dxCamera;
class fFragmentView;
class fLandscapeInstance;
struct fLandscapeTree;
struct fLandscapeTreeNode;

class fFragmentOcclusionQuery {
 public:
  enum Flags : uint8_t {
    kCameraInside = 1,  // no query this frame
    kNoIssuedB = 2,     // query B holds no issued query
    kPrepared = 4,
    kVisible = 8,       // the last result
  };
  fFragmentOcclusionQuery(fLandscapeInstance* instance, f3dDevice* device, uint32_t region, uint32_t group);
  ~fFragmentOcclusionQuery();  // releases both queries
  fFragmentOcclusionQuery(const fFragmentOcclusionQuery&) = delete;
  fFragmentOcclusionQuery& operator=(const fFragmentOcclusionQuery&) = delete;

  // Tests whether the view camera is inside the region; remembers the view.
  void Prepare(fFragmentView* view, const f3dxCamera& camera);
  // What this frame's draw does: the query to issue around the hull (null
  // when the camera is inside) and the query gating the instance's
  // submission (null: drawn without one).
  struct Decision {
    f3dQuery* issue;
    f3dQuery* gate;
  };
  Decision Draw() const;
  // Once per frame: reads B unless no query was issued into it, then swaps.
  void Resolve();

  // Whether a query let pixels through; a query not issued, or one the
  // device answers with an error, counts as visible.
  static bool Passed(f3dQuery* query);

  uint8_t Flags() const { return m_flags; }
  uint32_t Region() const { return m_region; }
  uint32_t Group() const { return m_group; }
  fLandscapeInstance* Instance() const { return m_instance; }
  fFragmentView* View() const { return m_view; }

 private:
  fLandscapeInstance* m_instance;
  f3dQuery* m_a = nullptr;
  f3dQuery* m_b = nullptr;
  fFragmentView* m_view = nullptr;
  uint8_t m_flags = 0;
  uint32_t m_region;
  uint32_t m_group;
};

// Whether the camera lies in region r of the instance's landscape: the sphere
// through the near plane's corners, in the instance's space, against the
// region's tree. A view whose horizontal angle reaches pi counts as inside.
bool fLandscapeCameraInRegion(const fLandscapeInstance& instance, uint32_t region, const f3dxCamera& camera);

// Walks a visibility tree from its root: `test` answers 1 inside, 0 crossing,
// -1 outside for a node; inside nodes give [first, inside end), crossing ones
// [first, crossing end) and their children (from the index list). Ranges that
// start where the previous ended merge. Writes up to `capacity` pairs of
// 16-bit indices and returns how many were written.
template <typename Test>
uint32_t fLandscapeWalkTree(const fLandscapeTree& tree, Test test, uint16_t (*ranges)[2], uint32_t capacity);

#include "res/frLandscape/fLandscape.h"

template <typename Test>
uint32_t fLandscapeWalkTree(const fLandscapeTree& tree, Test test, uint16_t (*ranges)[2], uint32_t capacity) {
  // The nodes and indices of a geometry block's trees lie at any byte of
  // their block: each is read as a copy.
  const fPtr32<fLandscapeTreeNode> nodes = tree.nodes;
  const fPtr32<uint32_t> indices = tree.indices;
  if (!nodes.Get() || tree.nodeCount == 0 || capacity == 0) return 0;
  // Visits stop at the node count; in a tree each entry of the index list
  // is pushed once at most, so the stack holds the root and the list.
  fLandscapeWalkStack stack(uint32_t(tree.indexCount) + 1);
  uint32_t count = 0, visits = 0;
  bool open = false;
  stack.Push(0);
  while (!stack.Empty() && visits++ < tree.nodeCount) {
    const fLandscapeTreeNode node = nodes.Load(stack.Pop());
    const int answer = test(node);
    if (answer < 0) continue;
    const uint16_t end = answer > 0 ? node.endInside : node.endCrossing;
    if (answer == 0 && indices.Get())
      for (uint32_t i = node.childEnd; i-- > node.childFirst;)
        if (const uint32_t child = i < tree.indexCount ? indices.Load(i) : tree.nodeCount; child < tree.nodeCount)
          stack.Push(uint16_t(child));
    if (end <= node.first) continue;
    if (open && ranges[count - 1][1] == node.first) {
      ranges[count - 1][1] = end;
    } else if (count < capacity) {
      ranges[count][0] = node.first;
      ranges[count][1] = end;
      ++count;
      open = true;
    }
  }
  return count;
}
