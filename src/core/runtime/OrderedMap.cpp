// Red-black rebalancing for OrderedMap. The header stands as the root's
// parent with the root in its left link, so replacing a child link works the
// same for the root as for any inner node.
#include "core/runtime/OrderedMap.h"

using NodeBase = OrderedMapBase::NodeBase;

static constexpr uint8_t kBlack = OrderedMapBase::kBlack;  // for IsBlack; members use the class's own

static inline bool IsBlack(const NodeBase* n) { return !n || n->colour == kBlack; }

static inline void ReplaceChild(NodeBase* parent, NodeBase* old, NodeBase* fresh) {
  if (parent->left == old)
    parent->left = fresh;
  else
    parent->right = fresh;
}

void OrderedMapBase::RotateLeft(NodeBase* x) {
  NodeBase* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  ReplaceChild(x->parent, x, y);
  y->left = x;
  x->parent = y;
}

void OrderedMapBase::RotateRight(NodeBase* x) {
  NodeBase* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  ReplaceChild(x->parent, x, y);
  y->right = x;
  x->parent = y;
}

NodeBase* OrderedMapBase::Leftmost(NodeBase* n) {
  while (n->left) n = n->left;
  return n;
}

NodeBase* OrderedMapBase::Successor(NodeBase* n) {
  if (n->right) return Leftmost(n->right);
  NodeBase* p = n->parent;
  while (n == p->right && p->parent) {
    n = p;
    p = p->parent;
  }
  return p;
}

void OrderedMapBase::InsertRebalance(NodeBase* header, NodeBase* position, NodeBase* node) {
  NodeBase* parent = position;
  if (position->left) {
    parent = position->left;
    while (parent->right) parent = parent->right;
    parent->right = node;
  } else {
    position->left = node;
  }
  node->parent = parent;
  node->left = node->right = nullptr;
  node->colour = kRed;

  NodeBase* x = node;
  while (x->parent != header && x->parent->colour == kRed) {
    NodeBase* xp = x->parent;
    NodeBase* xpp = xp->parent;  // a red parent is never the root
    if (xp == xpp->left) {
      NodeBase* uncle = xpp->right;
      if (!IsBlack(uncle)) {
        xp->colour = uncle->colour = kBlack;
        xpp->colour = kRed;
        x = xpp;
        continue;
      }
      if (x == xp->right) {
        x = xp;
        RotateLeft(x);
        xp = x->parent;
      }
      xp->colour = kBlack;
      xpp->colour = kRed;
      RotateRight(xpp);
    } else {
      NodeBase* uncle = xpp->left;
      if (!IsBlack(uncle)) {
        xp->colour = uncle->colour = kBlack;
        xpp->colour = kRed;
        x = xpp;
        continue;
      }
      if (x == xp->left) {
        x = xp;
        RotateRight(x);
        xp = x->parent;
      }
      xp->colour = kBlack;
      xpp->colour = kRed;
      RotateLeft(xpp);
    }
  }
  header->left->colour = kBlack;
}

void OrderedMapBase::EraseRebalance(NodeBase* header, NodeBase* z) {
  NodeBase* x;        // the child that takes the removed position
  NodeBase* xParent;  // its parent (x may be null)
  uint8_t removedColour;
  if (z->left && z->right) {
    // Two children: the successor y takes z's place, links and colour.
    NodeBase* y = Leftmost(z->right);
    x = y->right;
    z->left->parent = y;
    y->left = z->left;
    if (y != z->right) {
      xParent = y->parent;
      if (x) x->parent = xParent;
      xParent->left = x;
      y->right = z->right;
      z->right->parent = y;
    } else {
      xParent = y;
    }
    ReplaceChild(z->parent, z, y);
    y->parent = z->parent;
    removedColour = y->colour;
    y->colour = z->colour;
  } else {
    x = z->left ? z->left : z->right;
    xParent = z->parent;
    if (x) x->parent = xParent;
    ReplaceChild(xParent, z, x);
    removedColour = z->colour;
  }
  if (removedColour == kRed) return;

  while (x != header->left && IsBlack(x)) {
    if (x == xParent->left) {
      NodeBase* w = xParent->right;
      if (w->colour == kRed) {
        w->colour = kBlack;
        xParent->colour = kRed;
        RotateLeft(xParent);
        w = xParent->right;
      }
      if (IsBlack(w->left) && IsBlack(w->right)) {
        w->colour = kRed;
        x = xParent;
        xParent = xParent->parent;
        continue;
      }
      if (IsBlack(w->right)) {
        w->left->colour = kBlack;
        w->colour = kRed;
        RotateRight(w);
        w = xParent->right;
      }
      w->colour = xParent->colour;
      xParent->colour = kBlack;
      if (w->right) w->right->colour = kBlack;
      RotateLeft(xParent);
      break;
    } else {
      NodeBase* w = xParent->left;
      if (w->colour == kRed) {
        w->colour = kBlack;
        xParent->colour = kRed;
        RotateRight(xParent);
        w = xParent->left;
      }
      if (IsBlack(w->left) && IsBlack(w->right)) {
        w->colour = kRed;
        x = xParent;
        xParent = xParent->parent;
        continue;
      }
      if (IsBlack(w->left)) {
        w->right->colour = kBlack;
        w->colour = kRed;
        RotateLeft(w);
        w = xParent->left;
      }
      w->colour = xParent->colour;
      xParent->colour = kBlack;
      if (w->left) w->left->colour = kBlack;
      RotateRight(xParent);
      break;
    }
  }
  if (x) x->colour = kBlack;
}
