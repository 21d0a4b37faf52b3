// Helpers shared inside the container module. Not exported.
#pragma once

#include "fen_arraydeque.h"
#include "fen_arraylist.h"
#include "fen_libc.h"

FEN_EXTERN_C_BEGIN

// As fen_ArrayList_resize, except that a failed reallocation leaves the list
// exactly as it was (FEN_ERROR_MALLOC): the linked list must keep its nodes
// when a new node cannot be had.
fen_Result fen_ArrayList_resizeKeeping_(fen_ArrayList *self, fen_Int32 new_count);

// Makes room for at least `count` elements (a power of two of slots, at
// least the minimum capacity). FEN_OK; FEN_ERROR_MALLOC as the deque's growth
// (the deque is then empty).
fen_Result fen_ArrayDeque_reserve_(fen_ArrayDeque *self, fen_Int32 count);

FEN_EXTERN_C_END

#ifdef __cplusplus
#include <string.h>

namespace fen_collection {

// Gives dst the value of src through the container's `copy`, or by a byte
// copy of its element size. C is any container with those two members.
template <typename C>
inline fen_Result copyElement(const C *self, void *dst, const void *src) {
  if (self->copy != nullptr) return self->copy(dst, src);
  memmove(dst, src, (size_t)self->element_size);
  return FEN_OK;
}

// Sets an array-backed container up without storage: minimum capacity 4,
// context env, no callbacks.
template <typename C>
inline fen_Result constructArrayContainer(C *self, fen_Env *env, fen_Int32 element_size) {
  if (self == nullptr || env == nullptr || element_size < 1) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(self);
  self->env = env;
  self->min_capacity = 4;
  self->element_size = element_size;
  self->context = env;
  return FEN_OK;
}

// The element callbacks of the array-backed containers.
template <typename C>
inline void setElementFunc(C *self, void *context, fen_ElementInitFunc init, fen_ElementFreeFunc free,
                           fen_ElementCopyFunc copy) {
  if (context != nullptr) self->context = context;
  self->init = init;
  self->free = free;
  self->copy = copy;
}

// Whether two containers may copy elements between them.
template <typename C>
inline bool sameElementLayout(const C *a, const C *b) {
  return a->element_size == b->element_size && a->context == b->context && a->init == b->init &&
         a->free == b->free && a->copy == b->copy;
}

// The default order of the ordered containers: the first signed 32-bit
// integers of the two elements, or the whole of an element shorter than 4
// bytes.
inline fen_Int32 compareLeadingInt32(const void *a, const void *b, fen_Int32 size) {
  fen_Int32 x = 0, y = 0;
  size_t n = size < 4 ? (size_t)size : 4;
  memcpy(&x, a, n);
  memcpy(&y, b, n);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Link surgery shared by the binary trees, whose nodes have parent, left
// and right links.
template <typename Node>
inline void replaceChild(Node *&root, Node *parent, Node *from, Node *to) {
  if (parent == nullptr) {
    root = to;
  } else if (parent->left == from) {
    parent->left = to;
  } else {
    parent->right = to;
  }
}

template <typename Node>
inline Node *rotateLeft(Node *&root, Node *x) {
  Node *y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  y->parent = x->parent;
  replaceChild(root, x->parent, x, y);
  y->left = x;
  x->parent = y;
  return y;
}

template <typename Node>
inline Node *rotateRight(Node *&root, Node *x) {
  Node *y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  y->parent = x->parent;
  replaceChild(root, x->parent, x, y);
  y->right = x;
  x->parent = y;
  return y;
}

template <typename Node>
inline Node *leftmost(Node *n) {
  while (n != nullptr && n->left != nullptr) n = n->left;
  return n;
}

// The in-order successor; NULL after the largest node.
template <typename Node>
inline Node *successor(Node *n) {
  if (n->right != nullptr) return leftmost(n->right);
  Node *p = n->parent;
  while (p != nullptr && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

}  // namespace fen_collection
#endif
