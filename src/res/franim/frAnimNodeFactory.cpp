// Construction takes the pool element first and the root's array slot
// second; a failure of either gives everything back, so a refused call
// leaves the pools, the root and the parent as they were.
#include "res/franim/frAnimNodeFactory.h"

#include <new>

#include "core/runtime/fPool.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimNodeKinds.h"

namespace {

frAnimNode* Construct(void* memory, int32_t kind, frAnimManagerRoot* root) {
  switch (kind) {
    case kNodePose: return new (memory) frAnimPoseNode(root);
    case kNodeCache: return new (memory) frAnimCacheNode(root);
    case kNodeClip: return new (memory) frAnimClipNode(root);
    case kNodeOverride: return new (memory) frAnimOverrideNode(root);
    case kNodePass: return new (memory) frAnimPassNode(root);
    case kNodeExternal: return new (memory) frAnimExternalNode(root);
    case kNodeSum: return new (memory) frAnimSumNode(root);
    case kNodeAdditive: return new (memory) frAnimAdditiveNode(root);
    case kNodeSelect: return new (memory) frAnimSelectNode(root);
    case kNodeLayer: return new (memory) frAnimLayerNode(root);
    case kNodeSplit: return new (memory) frAnimSplitNode(root);
    case kNodeTarget: return new (memory) frAnimTargetNode(root);
    default: return nullptr;
  }
}

}  // namespace

bool frAnimNodeFactory(frAnimManagerRoot* root, frAnimNodeHandle* handle, frAnimNode* parent, const fName* name,
                       int32_t kind) {
  if (!handle && !parent) return false;
  if (kind < 1 || kind > kNodeKindCount) return false;
  if (!root || root->IsInert() || (parent && parent->root != root)) return false;
  fPool* pool = frAnimGetNodePool(kind);
  void* memory = pool ? pool->Alloc() : nullptr;
  if (!memory) return false;  // a pool that cannot grow makes nothing
  frAnimNode* node = Construct(memory, kind, root);
  if (name) node->SetName(*name);
  if (!root->nodes.PushBack(node)) {
    frAnimDeleteNode(node);
    return false;
  }
  if (handle) handle->Attach(node);
  if (parent && !parent->AddInput(node)) {
    // Nothing else holds it yet: it goes when the root's edit ends.
    if (!handle) node->Orphan();
  }
  return true;
}
