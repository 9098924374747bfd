// The node factory: every node of a root's graph is made here, from its
// kind's pool, registered in the root's node array in creation order, and
// handed to a weak handle, a parent, or both (a node nothing holds is never
// made).
#pragma once
#include <cstdint>

#include "core/runtime/fName.h"

class frAnimManagerRoot;
class frAnimNode;
class frAnimNodeHandle;

// True when a node of `kind` (1..12) was made. The handle and the parent may
// each be null, not both; `name` may be null for no name.
bool frAnimNodeFactory(frAnimManagerRoot* root, frAnimNodeHandle* handle, frAnimNode* parent, const fName* name,
                       int32_t kind);
