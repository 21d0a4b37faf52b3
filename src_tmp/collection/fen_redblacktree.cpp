#include "fen_redblacktree.h"

#include <string.h>

#include "fen_check.h"
#include "fen_collection_internal.h"
#include "fen_libc.h"

namespace {

using fen_collection::copyElement;
using fen_collection::leftmost;

using Node = fen_RedBlackTreeNode;
static_assert(sizeof(Node) == 32, "elements start 32 bytes into a node");

constexpr fen_Int32 kRed = 1;
constexpr fen_Int32 kBlack = 0;

inline void *elementOf(const Node *n) { return FEN_RED_BLACK_TREE_ELEMENT(n); }
inline bool isRed(const Node *n) { return n != nullptr && n->color == kRed; }

fen_Int32 compareElements(const fen_RedBlackTree *self, const void *a, const void *b) {
  if (self->compare != nullptr) return self->compare(a, b);
  return fen_collection::compareLeadingInt32(a, b, self->element_size);
}

inline fen_Uint32 nodeSize(const fen_RedBlackTree *self) {
  return (fen_Uint32)(self->element_size < 4 ? 4 : self->element_size) + 32u;
}

Node *find(const fen_RedBlackTree *self, const void *element) {
  Node *x = self->root;
  while (x != nullptr) {
    fen_Int32 c = compareElements(self, element, elementOf(x));
    if (c == 0) return x;
    x = c < 0 ? x->left : x->right;
  }
  return nullptr;
}

inline void rotateLeft(fen_RedBlackTree *self, Node *x) { fen_collection::rotateLeft(self->root, x); }
inline void rotateRight(fen_RedBlackTree *self, Node *x) { fen_collection::rotateRight(self->root, x); }

void insertRepair(fen_RedBlackTree *self, Node *z) {
  while (isRed(z->parent)) {
    Node *p = z->parent;
    Node *g = p->parent;  // a red node is never the root
    bool left = p == g->left;
    Node *uncle = left ? g->right : g->left;
    if (isRed(uncle)) {
      p->color = kBlack;
      uncle->color = kBlack;
      g->color = kRed;
      z = g;
      continue;
    }
    if (z == (left ? p->right : p->left)) {  // inner child: to the outside first
      z = p;
      left ? rotateLeft(self, z) : rotateRight(self, z);
      p = z->parent;
    }
    p->color = kBlack;
    g->color = kRed;
    left ? rotateRight(self, g) : rotateLeft(self, g);
  }
  self->root->color = kBlack;
}

// Repairs the black height after a black node was removed; x (possibly
// NULL) took its place under parent.
void deleteRepair(fen_RedBlackTree *self, Node *x, Node *parent) {
  while (x != self->root && !isRed(x)) {
    bool left = x == parent->left;
    Node *w = left ? parent->right : parent->left;  // never NULL: the other side is a black height deeper
    if (isRed(w)) {
      w->color = kBlack;
      parent->color = kRed;
      left ? rotateLeft(self, parent) : rotateRight(self, parent);
      w = left ? parent->right : parent->left;
    }
    Node *near = left ? w->left : w->right;
    Node *far = left ? w->right : w->left;
    if (!isRed(near) && !isRed(far)) {
      w->color = kRed;
      x = parent;
      parent = x->parent;
      continue;
    }
    if (!isRed(far)) {
      near->color = kBlack;
      w->color = kRed;
      left ? rotateRight(self, w) : rotateLeft(self, w);
      w = left ? parent->right : parent->left;
      far = left ? w->right : w->left;
    }
    w->color = parent->color;
    parent->color = kBlack;
    far->color = kBlack;
    left ? rotateLeft(self, parent) : rotateRight(self, parent);
    x = self->root;
  }
  if (x != nullptr) x->color = kBlack;
}

// Post-order release of a subtree.
fen_Result releaseSubtree(fen_RedBlackTree *self, Node *n) {
  fen_Result ret = FEN_OK;
  if (n == nullptr) return ret;
  ret |= releaseSubtree(self, n->left);
  ret |= releaseSubtree(self, n->right);
  if (self->free != nullptr) ret |= self->free(elementOf(n));
  ret |= fen_free(self->env, n);
  self->count -= 1;
  return ret;
}

// Duplicates a subtree of other under parent. A node that cannot be had is
// left out with FEN_ERROR_MALLOC in *ret; what was made stays linked for the
// caller to release.
Node *copySubtree(fen_RedBlackTree *self, const Node *src, Node *parent, fen_Result *ret) {
  if (src == nullptr) return nullptr;
  Node *n = static_cast<Node *>(fen_malloc(self->env, nodeSize(self)));
  if (n == nullptr) {
    *ret |= FEN_ERROR_MALLOC;
    return nullptr;
  }
  n->parent = parent;
  n->left = n->right = nullptr;
  n->color = src->color;
  if (self->init != nullptr) *ret |= self->init(elementOf(n), self->context);
  *ret |= copyElement(self, elementOf(n), elementOf(src));
  self->count += 1;
  n->left = copySubtree(self, src->left, n, ret);
  n->right = copySubtree(self, src->right, n, ret);
  return n;
}

}  // namespace

extern "C" {

fen_Result fen_construct_RedBlackTree(fen_RedBlackTree *self, fen_Env *env, fen_Int32 element_size) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 < element_size && element_size < 0x7FFFFFE0, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  self->element_size = element_size;
  self->context = env;
  return FEN_OK;
}

fen_Result fen_RedBlackTree_clear(fen_RedBlackTree *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = releaseSubtree(self, self->root);
  self->root = nullptr;
  self->count = 0;
  return ret;
}
fen_Result fen_RedBlackTree_init(fen_RedBlackTree *self) { return fen_RedBlackTree_clear(self); }
fen_Result fen_RedBlackTree_recycle(fen_RedBlackTree *self) { return fen_RedBlackTree_clear(self); }
fen_Result fen_destruct_RedBlackTree(fen_RedBlackTree *self) { return fen_RedBlackTree_clear(self); }

fen_Result fen_RedBlackTree_setElementFunc(fen_RedBlackTree *self, void *context, fen_ElementInitFunc init,
                                           fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                           fen_ElementCompareFunc compare) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (context != nullptr) self->context = context;
  self->init = init;
  self->free = free;
  self->copy = copy;
  self->compare = compare;
  return FEN_OK;
}

void *fen_RedBlackTree_get(const fen_RedBlackTree *self, const void *element) {
  if (self == nullptr || element == nullptr) return nullptr;
  Node *n = find(self, element);
  return n != nullptr ? elementOf(n) : nullptr;
}

fen_Result fen_RedBlackTree_insert(fen_RedBlackTree *self, const void *element, fen_Int32 replace) {
  fen_Result ret = FEN_OK;
  Node *parent = nullptr, *x, *n;
  fen_Int32 c = 0;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  x = self->root;
  while (x != nullptr) {
    c = compareElements(self, element, elementOf(x));
    if (c == 0) return replace ? copyElement(self, elementOf(x), element) : FEN_OK;
    parent = x;
    x = c < 0 ? x->left : x->right;
  }
  FEN_CHECK_VALUE(ret, (n = static_cast<Node *>(fen_malloc(self->env, nodeSize(self)))) != nullptr, FEN_ERROR_MALLOC,
                  L_exit);
  n->parent = parent;
  n->left = n->right = nullptr;
  n->color = kRed;
  if (self->init != nullptr) ret |= self->init(elementOf(n), self->context);
  ret |= copyElement(self, elementOf(n), element);
  if (parent == nullptr) {
    self->root = n;
  } else if (c < 0) {
    parent->left = n;
  } else {
    parent->right = n;
  }
  self->count += 1;
  insertRepair(self, n);
L_exit:
  return ret;
}

fen_Result fen_RedBlackTree_delete(fen_RedBlackTree *self, const void *element) {
  fen_Result ret = FEN_OK;
  Node *z, *y, *x, *parent;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_VALUE(ret, (z = find(self, element)) != nullptr, FEN_ERROR_PARAM, L_exit);
  y = z;
  if (z->left != nullptr && z->right != nullptr) {
    // The node keeps its place and takes its in-order predecessor's value;
    // the predecessor's node is the one removed.
    y = z->left;
    while (y->right != nullptr) y = y->right;
    ret |= copyElement(self, elementOf(z), elementOf(y));
  }
  x = y->left != nullptr ? y->left : y->right;
  parent = y->parent;
  if (x != nullptr) x->parent = parent;
  fen_collection::replaceChild(self->root, parent, y, x);
  if (self->free != nullptr) ret |= self->free(elementOf(y));
  if (y->color == kBlack) deleteRepair(self, x, parent);
  ret |= fen_free(self->env, y);
  self->count -= 1;
L_exit:
  return ret;
}

fen_Result fen_RedBlackTree_copy(fen_RedBlackTree *self, const fen_RedBlackTree *other) {
  fen_Result ret = FEN_OK, made = FEN_OK;
  FEN_REQUIRE(self != nullptr && other != nullptr, FEN_ERROR_PARAM);
  if (self == other) return FEN_OK;
  ret |= fen_RedBlackTree_clear(self);
  self->element_size = other->element_size;
  self->context = other->context;
  self->init = other->init;
  self->free = other->free;
  self->copy = other->copy;
  self->compare = other->compare;
  self->root = copySubtree(self, other->root, nullptr, &made);
  ret |= made;
  // A tree missing a subtree would break the colour rules: all or nothing.
  if (made & FEN_ERROR_MALLOC) ret |= fen_RedBlackTree_clear(self);
  return ret;
}

fen_Result fen_RedBlackTree_iterator(fen_RedBlackTree *self, fen_RedBlackTreeIterator *iterator) {
  FEN_REQUIRE(self != nullptr && iterator != nullptr, FEN_ERROR_PARAM);
  iterator->tree = self;
  iterator->next = leftmost(self->root);
  return FEN_OK;
}

fen_Int32 fen_RedBlackTreeIterator_hasNext(const fen_RedBlackTreeIterator *iterator) {
  return iterator != nullptr && iterator->next != nullptr;
}

fen_RedBlackTreeNode *fen_RedBlackTreeIterator_next(fen_RedBlackTreeIterator *iterator) {
  if (iterator == nullptr || iterator->next == nullptr) return nullptr;
  Node *n = iterator->next;
  iterator->next = fen_collection::successor(n);
  return n;
}

fen_Result fen_RedBlackTree_print(const fen_RedBlackTree *self) { return FEN_OK; }

}  // extern "C"
