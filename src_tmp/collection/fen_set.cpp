#include "fen_set.h"

#include <string.h>

#include "fen_check.h"
#include "fen_collection_internal.h"
#include "fen_libc.h"

namespace {

using fen_collection::leftmost;
using fen_collection::replaceChild;

using Node = fen_SetNode;
static_assert(sizeof(Node) == 40, "a set node takes 40 bytes");

inline fen_Int32 heightOf(const Node *n) { return n != nullptr ? n->height : 0; }
inline void updateHeight(Node *n) {
  fen_Int32 l = heightOf(n->left), r = heightOf(n->right);
  n->height = 1 + (l > r ? l : r);
}

fen_Int32 compareValues(const fen_Set *self, const void *a, const void *b) {
  if (self->compare != nullptr) return self->compare(a, b);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Rotations that also recompute the heights of the two nodes that moved.
Node *rotateLeft(fen_Set *self, Node *x) {
  Node *y = fen_collection::rotateLeft(self->root, x);
  updateHeight(x);
  updateHeight(y);
  return y;
}

Node *rotateRight(fen_Set *self, Node *x) {
  Node *y = fen_collection::rotateRight(self->root, x);
  updateHeight(x);
  updateHeight(y);
  return y;
}

// Walks from n to the root, recomputing heights and rotating where the two
// child heights differ by more than one.
void rebalance(fen_Set *self, Node *n) {
  while (n != nullptr) {
    updateHeight(n);
    fen_Int32 balance = heightOf(n->left) - heightOf(n->right);
    if (balance > 1) {
      if (heightOf(n->left->left) < heightOf(n->left->right)) rotateLeft(self, n->left);
      n = rotateRight(self, n);
    } else if (balance < -1) {
      if (heightOf(n->right->right) < heightOf(n->right->left)) rotateRight(self, n->right);
      n = rotateLeft(self, n);
    }
    n = n->parent;
  }
}

}  // namespace

extern "C" {

fen_Result fen_construct_SetFactory(fen_SetFactory *self, fen_Env *env) { return fen_construct_Factory(self, env); }

fen_Result fen_construct_Set(fen_Set *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  return fen_construct_Container(&self->container, env);
}

fen_SetNode *fen_Set_insert(fen_Set *self, void *value) {
  if (self == nullptr) return nullptr;
  Node *parent = nullptr, *x = self->root;
  fen_Int32 c = 0;
  while (x != nullptr) {
    c = compareValues(self, value, x->value);
    if (c == 0) {
      x->value = value;
      return x;
    }
    parent = x;
    x = c < 0 ? x->left : x->right;
  }
  if (self->container.pool == nullptr) return nullptr;
  Node *n = static_cast<Node *>(fen_Factory_alloc(self->container.pool));
  if (n == nullptr) return nullptr;
  n->value = value;
  n->height = 0;
  n->parent = parent;
  n->left = n->right = nullptr;
  if (parent == nullptr) {
    self->root = n;
  } else if (c < 0) {
    parent->left = n;
  } else {
    parent->right = n;
  }
  rebalance(self, n);
  self->count += 1;
  return n;
}

fen_SetNode *fen_Set_find(const fen_Set *self, const void *value) {
  if (self == nullptr) return nullptr;
  Node *x = self->root;
  while (x != nullptr) {
    fen_Int32 c = compareValues(self, value, x->value);
    if (c == 0) return x;
    x = c < 0 ? x->left : x->right;
  }
  return nullptr;
}

fen_Result fen_Set_erase(fen_Set *self, fen_SetNode *node) {
  Node *low;
  FEN_REQUIRE(self != nullptr && node != nullptr, FEN_ERROR_PARAM);
  if (node->left == nullptr || node->right == nullptr) {
    Node *child = node->right == nullptr ? node->left : node->right;
    low = node->parent;
    if (child != nullptr) child->parent = low;
    replaceChild(self->root, low, node, child);
  } else {
    // The successor node takes the erased node's place; no value moves.
    Node *s = leftmost(node->right);
    if (s->parent != node) {
      low = s->parent;
      low->left = s->right;
      if (s->right != nullptr) s->right->parent = low;
      s->right = node->right;
      node->right->parent = s;
    } else {
      low = s;
    }
    s->left = node->left;
    node->left->parent = s;
    s->parent = node->parent;
    replaceChild(self->root, node->parent, node, s);
  }
  rebalance(self, low);
  self->count -= 1;
  return fen_Factory_free(self->container.pool, node);
}

fen_SetNode *fen_Set_getFront(const fen_Set *self) { return self != nullptr ? leftmost(self->root) : nullptr; }

fen_SetNode *fen_SetIterator_getNext(const fen_SetNode *node) {
  return node != nullptr ? fen_collection::successor(const_cast<Node *>(node)) : nullptr;
}

fen_Result fen_Set_clear(fen_Set *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  while (self->root != nullptr) ret |= fen_Set_erase(self, leftmost(self->root));
  return ret;
}

fen_Result fen_Set_recycle(fen_Set *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_Set_clear(self);
  return ret | fen_Container_recycle(&self->container);
}

fen_Result fen_destruct_Set(fen_Set *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_Set_recycle(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

}  // extern "C"
