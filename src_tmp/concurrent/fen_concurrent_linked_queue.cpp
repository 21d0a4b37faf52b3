#include "concurrent/fen_concurrent_linked_queue.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

constexpr fen_Uint32 kCounterMask = 0xFFFu;

inline fen_Uint32 indexOf(fen_Uint32 w) { return w >> 12; }
inline bool isNil(fen_Uint32 w) { return w >= (FEN_CLQ_NIL << 12); }
inline fen_Uint32 tagged(fen_Uint32 index, fen_Uint32 counter) { return (index << 12) | (counter & kCounterMask); }
// The word that replaces `old` when it is swapped to `index`.
inline fen_Uint32 successor(fen_Uint32 old, fen_Uint32 index) { return tagged(index, (old & kCounterMask) + 1); }

inline fen_Uint32 load(const fen_Uint32 *w) { return __atomic_load_n(w, __ATOMIC_SEQ_CST); }
inline void store(fen_Uint32 *w, fen_Uint32 v) { __atomic_store_n(w, v, __ATOMIC_SEQ_CST); }
inline bool cas(fen_Uint32 *w, fen_Uint32 expected, fen_Uint32 desired) {
  return __atomic_compare_exchange_n(w, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Takes a free node; FEN_CLQ_NIL when none is left.
fen_Uint32 pop(fen_ConcurrentLinkedQueue *q) {
  for (;;) {
    fen_Uint32 top = load(&q->free_top);
    if (isNil(top)) return FEN_CLQ_NIL;
    fen_Uint32 below = load(&q->links[indexOf(top)]);
    if (cas(&q->free_top, top, successor(top, indexOf(below)))) return indexOf(top);
  }
}

void push(fen_ConcurrentLinkedQueue *q, fen_Uint32 node) {
  for (;;) {
    fen_Uint32 top = load(&q->free_top);
    fen_Uint32 own = load(&q->links[node]);
    store(&q->links[node], tagged(indexOf(top), own));
    if (cas(&q->free_top, top, successor(top, node))) return;
  }
}

void freeBuffer(fen_ConcurrentLinkedQueue *q, fen_Result *ret) {
  if (q->buffer != nullptr) *ret |= fen_free(q->env, q->buffer);
  fen_Env *env = q->env;
  FEN_ZERO_OBJECT(q);
  q->env = env;
}

}  // namespace

extern "C" {

fen_Int32 fen_ConcurrentLinkedQueue_getBufferSize(fen_Int32 capacity) {
  if (capacity < 1 || capacity > FEN_CONCURRENT_LINKED_QUEUE_MAX_CAPACITY) return -1;
  fen_Uint32 bytes = (fen_Uint32)(capacity + 1) * (sizeof(void *) + sizeof(fen_Uint32));
  return (fen_Int32)fen_Heap2_getBlockSize(bytes);
}

fen_Result fen_construct_ConcurrentLinkedQueue(fen_ConcurrentLinkedQueue *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  return FEN_OK;
}

fen_Result fen_ConcurrentLinkedQueue_init(fen_ConcurrentLinkedQueue *self, fen_Int32 capacity) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(capacity >= 1 && capacity <= FEN_CONCURRENT_LINKED_QUEUE_MAX_CAPACITY, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  const fen_Uint32 nodes = (fen_Uint32)capacity + 1;
  const fen_Uint32 bytes = nodes * (sizeof(void *) + sizeof(fen_Uint32));
  fen_Uint32 dummy;
  freeBuffer(self, &ret);
  FEN_CHECK_VALUE(ret, (self->buffer = fen_malloc(self->env, bytes)) != nullptr, FEN_ERROR_MALLOC, L_end);
  memset(self->buffer, 0, bytes);
  self->capacity = capacity;
  self->values = static_cast<void **>(self->buffer);
  self->links = reinterpret_cast<fen_Uint32 *>(self->values + nodes);
  self->free_top = tagged(FEN_CLQ_NIL, 0);
  for (fen_Uint32 i = nodes; i-- > 0;) push(self, i);
  dummy = pop(self);
  FEN_CHECK_COND(ret, dummy != FEN_CLQ_NIL, FEN_ERROR_STATE, L_end);
  self->values[dummy] = nullptr;
  self->links[dummy] = tagged(FEN_CLQ_NIL, self->links[dummy]);
  self->head = self->tail = tagged(dummy, 0);
L_end:
  return ret;
}

fen_Result fen_ConcurrentLinkedQueue_recycle(fen_ConcurrentLinkedQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  freeBuffer(self, &ret);
  return ret;
}

fen_Result fen_destruct_ConcurrentLinkedQueue(fen_ConcurrentLinkedQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  freeBuffer(self, &ret);
  self->env = nullptr;
  return ret;
}

fen_Int32 fen_ConcurrentLinkedQueue_getCapacity(fen_ConcurrentLinkedQueue *self) {
  return self == nullptr ? -1 : self->capacity;
}

fen_Int32 fen_ConcurrentLinkedQueue_size(fen_ConcurrentLinkedQueue *self) {
  return self == nullptr ? -1 : __atomic_load_n(&self->size, __ATOMIC_SEQ_CST);
}

fen_Int32 fen_ConcurrentLinkedQueue_offer(fen_ConcurrentLinkedQueue *self, void *value) {
  if (self == nullptr || value == nullptr || self->buffer == nullptr) return 0;
  const fen_Uint32 n = pop(self);
  if (n == FEN_CLQ_NIL) return 0;
  __atomic_store_n(&self->values[n], value, __ATOMIC_SEQ_CST);
  store(&self->links[n], tagged(FEN_CLQ_NIL, load(&self->links[n])));
  fen_Uint32 t;
  for (;;) {
    t = load(&self->tail);
    fen_Uint32 l = load(&self->links[indexOf(t)]);
    if (load(&self->tail) != t) continue;
    if (!isNil(l)) {
      cas(&self->tail, t, successor(t, indexOf(l)));  // help the lagging tail along
      continue;
    }
    if (cas(&self->links[indexOf(t)], l, successor(l, n))) break;
  }
  __atomic_fetch_add(&self->size, 1, __ATOMIC_SEQ_CST);
  cas(&self->tail, t, successor(t, n));
  return 1;
}

void *fen_ConcurrentLinkedQueue_poll(fen_ConcurrentLinkedQueue *self) {
  if (self == nullptr || self->buffer == nullptr) return nullptr;
  for (;;) {
    fen_Uint32 h = load(&self->head);
    fen_Uint32 t = load(&self->tail);
    fen_Uint32 x = load(&self->links[indexOf(h)]);
    if (load(&self->head) != h) continue;
    if (isNil(x)) return nullptr;
    if (indexOf(h) == indexOf(t)) {
      cas(&self->tail, t, successor(t, indexOf(x)));
      continue;
    }
    void *value = __atomic_load_n(&self->values[indexOf(x)], __ATOMIC_SEQ_CST);
    if (!cas(&self->head, h, successor(h, indexOf(x)))) continue;
    __atomic_fetch_sub(&self->size, 1, __ATOMIC_SEQ_CST);
    push(self, indexOf(h));
    return value;
  }
}

}  // extern "C"
