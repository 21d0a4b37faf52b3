#include "fen_list.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

extern "C" {

fen_Result fen_construct_ListFactory(fen_ListFactory *self, fen_Env *env) { return fen_construct_Factory(self, env); }

fen_Result fen_construct_List(fen_List *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  return fen_construct_Container(&self->container, env);
}

fen_ListNode *fen_List_insert(fen_List *self, void *value, fen_ListNode *before) {
  if (self == nullptr || self->container.pool == nullptr) return nullptr;
  auto *node = static_cast<fen_ListNode *>(fen_Factory_alloc(self->container.pool));
  if (node == nullptr) return nullptr;
  node->value = value;
  node->next = before;
  node->prev = before != nullptr ? before->prev : self->last;
  if (node->prev != nullptr) {
    node->prev->next = node;
  } else {
    self->first = node;
  }
  if (before != nullptr) {
    before->prev = node;
  } else {
    self->last = node;
  }
  self->count += 1;
  return node;
}

fen_Result fen_List_erase(fen_List *self, fen_ListNode *node) {
  FEN_REQUIRE(self != nullptr && node != nullptr, FEN_ERROR_PARAM);
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    self->first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    self->last = node->prev;
  }
  self->count -= 1;
  return fen_Factory_free(self->container.pool, node);
}

fen_ListNode *fen_List_find(const fen_List *self, const void *value) {
  if (self == nullptr) return nullptr;
  for (fen_ListNode *n = self->first; n != nullptr; n = n->next)
    if (n->value == value) return n;
  return nullptr;
}

fen_Result fen_List_swap(fen_List *a, fen_List *b) {
  FEN_REQUIRE(a != nullptr && b != nullptr, FEN_ERROR_PARAM);
  // Nodes go back to the pool they came from.
  FEN_REQUIRE(a->container.pool == b->container.pool || (a->count == 0 && b->count == 0), FEN_ERROR_PARAM);
  fen_ListNode *first = a->first, *last = a->last;
  fen_Int32 count = a->count;
  a->first = b->first;
  a->last = b->last;
  a->count = b->count;
  b->first = first;
  b->last = last;
  b->count = count;
  return FEN_OK;
}

fen_Result fen_List_clear(fen_List *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  while (self->first != nullptr) ret |= fen_List_erase(self, self->first);
  return ret;
}

fen_Result fen_List_recycle(fen_List *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_List_clear(self);
  return ret | fen_Container_recycle(&self->container);
}

fen_Result fen_destruct_List(fen_List *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_List_recycle(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

}  // extern "C"
