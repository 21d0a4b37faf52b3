#include "fen_dnn_set.h"

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_node_pool.h"
#include "fen_dnn_set_ops.h"

namespace {

using Node = fen_dnn_SetNode;

fen_dnn_SetFactory *poolOf(const fen_dnn_Set *self) { return fen_dnn_nodePoolOf(self); }

fen_dnn_Env *envOf(const fen_dnn_Set *self) { return fen_dnn_nodePoolEnv(self); }

int32_t compareWith(const fen_dnn_Set *self, const void *key, const void *element) {
  if (self->compare) return self->compare(key, element);
  uintptr_t k = (uintptr_t)key, e = (uintptr_t)element;
  return k < e ? -1 : (k > e ? 1 : 0);
}

int32_t heightOf(const Node *n) { return n ? n->height : 0; }

void updateHeight(Node *n) {
  int32_t l = heightOf(n->left), r = heightOf(n->right);
  n->height = 1 + (l > r ? l : r);
}

// Points whatever referred to `from` (its parent's child link or the root)
// at `to`.
void replaceChild(fen_dnn_Set *self, Node *parent, Node *from, Node *to) {
  if (!parent) {
    self->root = to;
  } else if (parent->left == from) {
    parent->left = to;
  } else {
    parent->right = to;
  }
  if (to) to->parent = parent;
}

// Rotates x towards `down`: its child on the `up` side takes its place.
Node *rotate(fen_dnn_Set *self, Node *x, Node *Node::*down, Node *Node::*up) {
  Node *y = x->*up;
  x->*up = y->*down;
  if (y->*down) (y->*down)->parent = x;
  replaceChild(self, x->parent, x, y);
  y->*down = x;
  x->parent = y;
  updateHeight(x);
  updateHeight(y);
  return y;
}

Node *rotateLeft(fen_dnn_Set *self, Node *x) { return rotate(self, x, &Node::left, &Node::right); }

Node *rotateRight(fen_dnn_Set *self, Node *x) { return rotate(self, x, &Node::right, &Node::left); }

// Walks towards the root restoring the AVL balance; stops at the first
// subtree whose height did not change.
void rebalance(fen_dnn_Set *self, Node *node) {
  while (node) {
    int32_t before = node->height;
    Node *parent = node->parent;
    updateHeight(node);
    int32_t l = heightOf(node->left), r = heightOf(node->right);
    Node *top = node;
    if (l + 1 < r) {
      // A right child leaning left needs the double rotation; balanced or
      // leaning right, the single one keeps both sides within one.
      if (heightOf(node->right->left) > heightOf(node->right->right)) rotateRight(self, node->right);
      top = rotateLeft(self, node);
    } else if (r + 1 < l) {
      if (heightOf(node->left->left) < heightOf(node->left->right)) rotateLeft(self, node->left);
      top = rotateRight(self, node);
    }
    if (top->height == before) return;
    node = parent;
  }
}

Node *leftmost(Node *n) {
  while (n && n->left) n = n->left;
  return n;
}

Node *rightmost(Node *n) {
  while (n && n->right) n = n->right;
  return n;
}

fen_dnn_Result insertAll(fen_dnn_Set *dst, const fen_dnn_Set *src, const fen_dnn_Set *filter, bool keep_found) {
  for (Node *n = fen_dnn_Set_getFront(src); n; n = fen_dnn_SetIterator_getNext(n)) {
    if (filter && (fen_dnn_Set_find(filter, n->element) != nullptr) != keep_found) continue;
    if (!fen_dnn_Set_insert(dst, n->element)) return FEN_DNN_ERROR_MALLOC;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result startFrom(fen_dnn_Set *dst, const fen_dnn_Set *a) {
  fen_dnn_Result ret = fen_dnn_Set_clear(dst);
  dst->compare = a->compare;
  return ret;
}

fen_dnn_Result runOperation(fen_dnn_Set *dst, const fen_dnn_Set *a, const fen_dnn_Set *b, fen_dnn_SetOp op) {
  return fen_dnn_runSetOperation<fen_dnn_Set, fen_dnn_construct_Set, fen_dnn_Set_cleanup, fen_dnn_Set_copy>(
      dst, a, b, dst ? envOf(dst) : nullptr, op, startFrom, insertAll);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_SetFactory(fen_dnn_SetFactory *self, fen_dnn_Env *env) {
  fen_dnn_construct_Factory(self, env);
  self->element_size = (int32_t)sizeof(Node);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_SetFactory_cleanup(fen_dnn_SetFactory *self) { return fen_dnn_Factory_cleanup(self); }

fen_dnn_Result fen_dnn_construct_Set(fen_dnn_Set *self, fen_dnn_Env *env) {
  self->compare = nullptr;
  self->root = nullptr;
  self->count = 0;
  self->flags = 0;
  self->env_or_pool = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Set_init(fen_dnn_Set *self, fen_dnn_SetFactory *pool) {
  fen_dnn_Result ret = fen_dnn_Set_cleanup(self);
  return ret | fen_dnn_attachNodePool<fen_dnn_construct_SetFactory>(self, pool);
}

fen_dnn_Result fen_dnn_Set_cleanup(fen_dnn_Set *self) {
  fen_dnn_Result ret = fen_dnn_Set_clear(self);
  return ret | fen_dnn_releaseNodePool(self);
}

fen_dnn_SetIterator *fen_dnn_Set_insert(fen_dnn_Set *self, void *element) {
  Node *parent = nullptr;
  int32_t side = 0;
  for (Node *n = self->root; n;) {
    side = compareWith(self, element, n->element);
    if (side == 0) {
      n->element = element;
      return n;
    }
    parent = n;
    n = side < 0 ? n->left : n->right;
  }
  if (!(self->flags & FEN_DNN_POOL_ATTACHED) && FEN_DNN_IS_ERROR(fen_dnn_Set_init(self, nullptr))) return nullptr;
  Node *node = (Node *)fen_dnn_Factory_create(poolOf(self));
  if (!node) return nullptr;
  node->parent = parent;
  node->element = element;
  if (!parent) {
    self->root = node;
  } else if (side < 0) {
    parent->left = node;
  } else {
    parent->right = node;
  }
  self->count += 1;
  rebalance(self, node);
  return node;
}

fen_dnn_Result fen_dnn_Set_erase(fen_dnn_Set *self, fen_dnn_SetIterator *node) {
  if (!node) return FEN_DNN_OK;
  Node *parent = node->parent;
  if (!node->right) {
    replaceChild(self, parent, node, node->left);
    rebalance(self, parent);
  } else if (!node->right->left) {
    Node *r = node->right;
    replaceChild(self, parent, node, r);
    r->left = node->left;
    if (r->left) r->left->parent = r;
    // Compared against the height of the subtree it now heads.
    r->height = node->height;
    rebalance(self, r);
  } else {
    Node *s = leftmost(node->right);
    Node *sp = s->parent;
    sp->left = s->right;
    if (s->right) s->right->parent = sp;
    replaceChild(self, parent, node, s);
    s->left = node->left;
    s->right = node->right;
    s->left->parent = s;
    s->right->parent = s;
    s->height = node->height;
    rebalance(self, sp);
    rebalance(self, s);
  }
  self->count -= 1;
  return fen_dnn_Factory_free(poolOf(self), node);
}

fen_dnn_SetIterator *fen_dnn_Set_find(const fen_dnn_Set *self, const void *key) {
  for (Node *n = self->root; n;) {
    int32_t c = compareWith(self, key, n->element);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

fen_dnn_SetIterator *fen_dnn_Set_lowerBound(const fen_dnn_Set *self, const void *key) {
  Node *bound = nullptr;
  for (Node *n = self->root; n;) {
    int32_t c = compareWith(self, key, n->element);
    if (c == 0) return n;
    if (c < 0) {
      bound = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return bound;
}

fen_dnn_SetIterator *fen_dnn_Set_upperBound(const fen_dnn_Set *self, const void *key) {
  Node *n = fen_dnn_Set_lowerBound(self, key);
  return n && compareWith(self, key, n->element) == 0 ? fen_dnn_SetIterator_getNext(n) : n;
}

fen_dnn_SetIterator *fen_dnn_Set_getFront(const fen_dnn_Set *self) { return leftmost(self->root); }

fen_dnn_SetIterator *fen_dnn_Set_getBack(const fen_dnn_Set *self) { return rightmost(self->root); }

fen_dnn_SetIterator *fen_dnn_SetIterator_getNext(const fen_dnn_SetIterator *node) {
  if (!node) return nullptr;
  if (node->right) return leftmost(node->right);
  const Node *n = node;
  while (n->parent && n->parent->right == n) n = n->parent;
  return n->parent;
}

fen_dnn_SetIterator *fen_dnn_SetIterator_getPrev(const fen_dnn_SetIterator *node) {
  if (!node) return nullptr;
  if (node->left) return rightmost(node->left);
  const Node *n = node;
  while (n->parent && n->parent->left == n) n = n->parent;
  return n->parent;
}

fen_dnn_Result fen_dnn_Set_clear(fen_dnn_Set *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (self->root) ret |= fen_dnn_Set_erase(self, fen_dnn_Set_getFront(self));
  return ret;
}

fen_dnn_Result fen_dnn_Set_copy(fen_dnn_Set *dst, const fen_dnn_Set *src) {
  if (dst == src) return FEN_DNN_OK;
  dst->compare = src->compare;
  fen_dnn_Result ret = fen_dnn_Set_clear(dst);
  for (Node *n = fen_dnn_Set_getFront(src); n; n = fen_dnn_SetIterator_getNext(n)) {
    fen_dnn_SetIterator *ins_iter = fen_dnn_Set_insert(dst, n->element);
    FEN_DNN_CHECK_RETURN(envOf(dst), !ins_iter, FEN_DNN_ERROR_MALLOC);
  }
  return ret;
}

fen_dnn_Result fen_dnn_Set_setUnion(fen_dnn_Set *dst, const fen_dnn_Set *a, const fen_dnn_Set *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kUnion);
}

fen_dnn_Result fen_dnn_Set_setIntersection(fen_dnn_Set *dst, const fen_dnn_Set *a, const fen_dnn_Set *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kIntersection);
}

fen_dnn_Result fen_dnn_Set_setDifference(fen_dnn_Set *dst, const fen_dnn_Set *a, const fen_dnn_Set *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kDifference);
}
