#include "fen_linkedlist.h"

#include <string.h>

#include "fen_collection_internal.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

using fen_collection::copyElement;

constexpr fen_Int32 kHeaderSize = 24;
static_assert(sizeof(fen_LinkedListNode) == kHeaderSize, "a node header takes 24 bytes");

inline fen_LinkedListNode *nodeAt(const fen_LinkedList *self, fen_Int32 i) {
  return reinterpret_cast<fen_LinkedListNode *>(static_cast<fen_Uint8 *>(self->nodes.storage) +
                                                (size_t)i * (size_t)self->nodes.element_size);
}
inline fen_Uint8 *elementOf(void *node) { return static_cast<fen_Uint8 *>(node) + kHeaderSize; }
inline const fen_Uint8 *elementOf(const void *node) { return static_cast<const fen_Uint8 *>(node) + kHeaderSize; }

// Callbacks of the node array. A linked node's element is live; a free
// node's element has been released and must stay so when the array moves.
fen_Result nodeInit(void *slot, void *context) {
  auto *list = static_cast<fen_LinkedList *>(context);
  return list->init != nullptr ? list->init(elementOf(slot), list->env) : FEN_OK;
}

fen_Result nodeFree(void *slot) {
  auto *node = static_cast<fen_LinkedListNode *>(slot);
  if (node->index == -1 || node->list->free == nullptr) return FEN_OK;
  return node->list->free(elementOf(slot));
}

fen_Result nodeCopy(void *dst, const void *src) {
  auto *from = static_cast<const fen_LinkedListNode *>(src);
  const fen_LinkedList *list = from->list;
  memcpy(dst, src, kHeaderSize);
  if (from->index == -1) return list->free != nullptr ? list->free(elementOf(dst)) : FEN_OK;
  return copyElement(list, elementOf(dst), elementOf(src));
}

bool isLinked(const fen_LinkedList *self, fen_Int32 i) {
  return 0 <= i && i < self->nodes.count && nodeAt(self, i)->index == i;
}

fen_Result allocateEnds(fen_LinkedList *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_VALUE(ret, (self->ends = static_cast<fen_Int32 *>(fen_malloc(self->env, 8))) != nullptr, FEN_ERROR_MALLOC,
                  L_exit);
  self->ends[0] = self->ends[1] = -1;
L_exit:
  return ret;
}

// Byte offset of p inside the node storage, or -1: an element added from the
// list itself must be found again after the storage moved.
fen_Int64 offsetInNodes(const fen_LinkedList *self, const void *p) {
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(self->nodes.storage);
  const fen_Uint8 *q = static_cast<const fen_Uint8 *>(p);
  if (b == nullptr || q < b || q >= b + (size_t)self->nodes.count * (size_t)self->nodes.element_size) return -1;
  return q - b;
}

// Takes a node for a new element, reusing a freed slot first, and copies the
// element into it. On failure nothing changes.
fen_Result takeNode(fen_LinkedList *self, const void *element, fen_Int32 *taken) {
  fen_Result ret = FEN_OK;
  fen_Int32 index;
  fen_LinkedListNode *node;
  fen_Int64 offset = offsetInNodes(self, element);
  if (self->ends == nullptr) FEN_CHECK(ret, allocateEnds(self), L_exit);
  if (self->free_indices.end > self->free_indices.begin) {
    index = *static_cast<fen_Int32 *>(fen_ArrayDeque_getFirst(&self->free_indices));
    ret |= fen_ArrayDeque_popFirst(&self->free_indices);
    node = nodeAt(self, index);
    if (self->init != nullptr) ret |= self->init(elementOf(node), self->env);
  } else {
    index = self->nodes.count;
    // Room to remember every node as free, so that erase never has to grow
    // the deque. It is empty here, so a failure loses nothing.
    FEN_CHECK(ret, fen_ArrayDeque_reserve_(&self->free_indices, index + 1), L_exit);
    ret |= fen_ArrayList_resizeKeeping_(&self->nodes, index + 1);
    FEN_CHECK_COND(ret, self->nodes.count == index + 1, FEN_ERROR_MALLOC, L_exit);
    node = nodeAt(self, index);
    if (self->init == nullptr) memset(elementOf(node), 0, (size_t)self->element_size);
  }
  node->list = self;
  node->index = index;
  node->next = node->prev = -1;
  if (offset >= 0) element = static_cast<fen_Uint8 *>(self->nodes.storage) + offset;
  ret |= copyElement(self, elementOf(node), element);
  *taken = index;
L_exit:
  return ret;
}

fen_Result reset(fen_LinkedList *self, bool keep_ends) {
  fen_Result ret = FEN_OK;
  // Elements still linked are released while the callbacks are in place.
  ret |= fen_ArrayList_clear(&self->nodes);
  ret |= fen_ArrayDeque_clear(&self->free_indices);
  self->count = 0;
  self->init = nullptr;
  self->free = nullptr;
  self->copy = nullptr;
  ret |= fen_free(self->env, self->ends);
  self->ends = nullptr;
  if (keep_ends) ret |= allocateEnds(self);
  return ret;
}

bool validIterator(const fen_LinkedList *self, const fen_LinkedListIterator *it) {
  return it != nullptr && it->list == self && (it->index == -1 || isLinked(self, it->index));
}

}  // namespace

extern "C" {

fen_Result fen_construct_LinkedList(fen_LinkedList *self, fen_Env *env, fen_Int32 element_size) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 < element_size && element_size <= 0x7FFFFFF0 - kHeaderSize, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  self->element_size = element_size;
  // Nodes are kept 8-byte aligned for their header's owner pointer.
  ret |= fen_construct_ArrayList(&self->nodes, env, (element_size + kHeaderSize + 7) & ~7);
  ret |= fen_construct_ArrayDeque(&self->free_indices, env, sizeof(fen_Int32));
  ret |= fen_ArrayList_setElementFunc(&self->nodes, self, nodeInit, nodeFree, nodeCopy);
  return ret;
}

fen_Result fen_destruct_LinkedList(fen_LinkedList *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = reset(self, false);
  ret |= fen_destruct_ArrayList(&self->nodes);
  ret |= fen_destruct_ArrayDeque(&self->free_indices);
  FEN_ZERO_OBJECT(self);
  return ret;
}

fen_Result fen_LinkedList_clear(fen_LinkedList *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return reset(self, true);
}
fen_Result fen_LinkedList_init(fen_LinkedList *self) { return fen_LinkedList_clear(self); }

fen_Result fen_LinkedList_recycle(fen_LinkedList *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return reset(self, false);
}

fen_Result fen_LinkedList_setElementFunc(fen_LinkedList *self, void *context, fen_ElementInitFunc init,
                                         fen_ElementFreeFunc free, fen_ElementCopyFunc copy) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->init = init;
  self->free = free;
  self->copy = copy;
  return FEN_OK;
}

fen_Result fen_LinkedList_add(fen_LinkedList *self, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Int32 index = -1, last;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, takeNode(self, element, &index), L_exit);
  last = self->ends[1];
  nodeAt(self, index)->prev = last;
  if (last == -1) {
    self->ends[0] = index;
  } else {
    nodeAt(self, last)->next = index;
  }
  self->ends[1] = index;
  self->count += 1;
L_exit:
  return ret;
}

fen_Result fen_LinkedList_insert(fen_LinkedList *self, const fen_LinkedListIterator *iterator, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Int32 index = -1, a, p;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, validIterator(self, iterator), FEN_ERROR_PARAM, L_exit);
  a = iterator->index;
  // -1 is the position after the last node as much as before the first:
  // inserting there appends, and no node is lost.
  if (a == -1) return fen_LinkedList_add(self, element);
  FEN_CHECK(ret, takeNode(self, element, &index), L_exit);
  p = nodeAt(self, a)->prev;
  nodeAt(self, index)->next = a;
  nodeAt(self, index)->prev = p;
  nodeAt(self, a)->prev = index;
  if (p == -1) {
    self->ends[0] = index;
  } else {
    nodeAt(self, p)->next = index;
  }
  self->count += 1;
L_exit:
  return ret;
}

fen_Result fen_LinkedList_erase(fen_LinkedList *self, fen_LinkedListIterator *iterator) {
  fen_Result ret = FEN_OK;
  fen_Int32 w, n, p;
  fen_LinkedListNode *node;
  FEN_REQUIRE(self != nullptr && iterator != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, iterator->index != -1, FEN_ERROR_STATE, L_exit);
  FEN_CHECK_COND(ret, validIterator(self, iterator), FEN_ERROR_PARAM, L_exit);
  w = iterator->index;
  node = nodeAt(self, w);
  n = node->next;
  p = node->prev;
  if (p == -1) {
    self->ends[0] = n;
  } else {
    nodeAt(self, p)->next = n;
  }
  if (n == -1) {
    self->ends[1] = p;
  } else {
    nodeAt(self, n)->prev = p;
  }
  // The node is out of the list whatever free says: it is counted out and
  // its slot kept for reuse, so nothing is released twice or lost.
  if (self->free != nullptr) ret |= self->free(elementOf(node));
  node->index = -1;
  self->count -= 1;
  iterator->index = p;
  ret |= fen_ArrayDeque_addLast(&self->free_indices, &w);
L_exit:
  return ret;
}

fen_Result fen_LinkedList_first(fen_LinkedList *self, fen_LinkedListIterator *iterator) {
  FEN_REQUIRE(iterator != nullptr, FEN_ERROR_PARAM);
  iterator->list = self;
  iterator->index = -1;
  return FEN_OK;
}

fen_Result fen_LinkedList_last(fen_LinkedList *self, fen_LinkedListIterator *iterator) {
  return fen_LinkedList_first(self, iterator);
}

fen_Int32 fen_LinkedListIterator_hasNext(const fen_LinkedListIterator *iterator) {
  if (iterator == nullptr || iterator->list == nullptr || iterator->list->ends == nullptr) return FEN_FALSE;
  const fen_LinkedList *list = iterator->list;
  if (iterator->index == -1) return list->ends[0] != -1;
  return isLinked(list, iterator->index) && nodeAt(list, iterator->index)->next != -1;
}

fen_Int32 fen_LinkedListIterator_hasPrev(const fen_LinkedListIterator *iterator) {
  if (iterator == nullptr || iterator->list == nullptr || iterator->list->ends == nullptr) return FEN_FALSE;
  const fen_LinkedList *list = iterator->list;
  if (iterator->index == -1) return list->ends[1] != -1;
  return isLinked(list, iterator->index) && nodeAt(list, iterator->index)->prev != -1;
}

void *fen_LinkedListIterator_next(fen_LinkedListIterator *iterator) {
  if (fen_LinkedListIterator_hasNext(iterator) == FEN_FALSE) return nullptr;
  const fen_LinkedList *list = iterator->list;
  fen_Int32 next = iterator->index == -1 ? list->ends[0] : nodeAt(list, iterator->index)->next;
  iterator->index = next;
  return elementOf(nodeAt(list, next));
}

fen_Result fen_LinkedList_toArray(const fen_LinkedList *self, void *destination) {
  fen_Result ret = FEN_OK;
  fen_Uint8 *out = static_cast<fen_Uint8 *>(destination);
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, self->count != 0, FEN_ERROR_STATE, L_exit);
  FEN_CHECK_COND(ret, destination != nullptr, FEN_ERROR_PARAM, L_exit);
  if (self->ends == nullptr) goto L_exit;
  for (fen_Int32 i = self->ends[0]; i != -1; i = nodeAt(self, i)->next) {
    ret |= copyElement(self, out, elementOf(nodeAt(self, i)));
    out += self->element_size;
  }
L_exit:
  return ret;
}

}  // extern "C"
