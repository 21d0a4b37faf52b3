#include "concurrent/fen_linked_blocking_queue.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

using Node = fen_LinkedBlockingQueueNode;
using Queue = fen_LinkedBlockingQueue;

constexpr fen_Int32 kForever = -1;

inline fen_Int32 loadCount(Queue *q) { return __atomic_load_n(&q->count, __ATOMIC_SEQ_CST); }

Node *newNode(Queue *q) {
  fen_Int32 i = __atomic_load_n(&q->next_node, __ATOMIC_SEQ_CST);
  while (!__atomic_compare_exchange_n(&q->next_node, &i, i > q->capacity ? 0 : i + 1, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
  }
  return &q->_nodes[i];
}

// Waits on cond while `blocked` holds; timeout 0 never waits, kForever waits
// untimed, otherwise each wait is timed. false when no room or item came.
// A timed wait may consume the one signal sent as it ran out: what that
// signal announced is taken here then, or another waiter would sleep on.
template <typename Blocked>
bool waitWhile(fen_Condition *cond, fen_Int32 timeout, Blocked blocked) {
  while (blocked()) {
    if (timeout == 0) return false;
    fen_Result r = timeout == kForever ? fen_Condition_await(cond) : fen_Condition_awaitMillis(cond, timeout);
    if (r != FEN_OK) return !blocked();
  }
  return true;
}

// Wakes one waiter of a condition under its own lock.
fen_Result signalUnder(fen_Lock *lock, fen_Condition *cond) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Lock_lock(lock), L_end);
  ret |= fen_Condition_signal(cond);
  ret |= fen_Lock_unlock(lock);
L_end:
  return ret;
}

fen_Int32 offerImpl(Queue *q, void *item, fen_Int32 timeout) {
  if (q == nullptr || item == nullptr || q->_nodes == nullptr) return 0;
  fen_Result ret = FEN_OK;
  fen_Int32 c = -1;
  FEN_CHECK(ret, fen_Lock_lock(&q->_putLock), L_end);
  if (waitWhile(&q->_putCondition_notFull, timeout, [q] { return loadCount(q) >= q->capacity; })) {
    Node *node = newNode(q);
    node->item = item;
    node->next = nullptr;
    q->_tail->next = node;
    q->_tail = node;
    c = __atomic_fetch_add(&q->count, 1, __ATOMIC_SEQ_CST);
    if (c + 1 < q->capacity) ret |= fen_Condition_signal(&q->_putCondition_notFull);
  }
  ret |= fen_Lock_unlock(&q->_putLock);
  if (c == 0) ret |= signalUnder(&q->_takeLock, &q->_takeCondition_notEmpty);
L_end:
  // An item once linked is in the queue: a failed wake-up after that does not
  // make the caller hand it out twice.
  return c >= 0 ? 1 : 0;
}

void *pollImpl(Queue *q, fen_Int32 timeout) {
  if (q == nullptr || q->_nodes == nullptr) return nullptr;
  fen_Result ret = FEN_OK;
  fen_Int32 c = -1;
  void *item = nullptr;
  FEN_CHECK(ret, fen_Lock_lock(&q->_takeLock), L_end);
  if (waitWhile(&q->_takeCondition_notEmpty, timeout, [q] { return loadCount(q) <= 0; })) {
    Node *first = q->_head->next;
    item = first->item;
    first->item = nullptr;
    q->_head = first;
    c = __atomic_fetch_sub(&q->count, 1, __ATOMIC_SEQ_CST);
    if (c >= 2) ret |= fen_Condition_signal(&q->_takeCondition_notEmpty);
  }
  ret |= fen_Lock_unlock(&q->_takeLock);
  if (c == q->capacity) ret |= signalUnder(&q->_putLock, &q->_putCondition_notFull);
L_end:
  return item;  // an item once unlinked belongs to the caller, whatever followed
}

}  // namespace

extern "C" {

fen_Int32 fen_LinkedBlockingQueue_getBufferSize(fen_Int32 capacity) {
  if (capacity < 1) return -1;
  fen_Uint64 nodes = ((fen_Uint64)capacity + 2) * sizeof(Node);
  if (nodes > 0xFFFFFFF0u) return -1;
  fen_Uint64 total = (fen_Uint64)fen_Heap2_getBlockSize((fen_Uint32)nodes) +
                     2 * (fen_Uint64)(fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + fen_Condition_getBufferSize());
  return total > 0x7FFFFFFF ? -1 : (fen_Int32)total;
}

fen_Result fen_construct_LinkedBlockingQueue(fen_LinkedBlockingQueue *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_ZERO_OBJECT(self);
  self->env = env;
  FEN_CHECK(ret, fen_construct_Lock(&self->_putLock, env), L_end);
  FEN_CHECK(ret, fen_construct_Lock(&self->_takeLock, env), L_end);
  FEN_CHECK(ret, fen_construct_Condition(&self->_putCondition_notFull, env), L_end);
  FEN_CHECK(ret, fen_construct_Condition(&self->_takeCondition_notEmpty, env), L_end);
L_end:
  return ret;
}

fen_Result fen_LinkedBlockingQueue_init(fen_LinkedBlockingQueue *self, fen_Int32 capacity) {
  FEN_REQUIRE(self != nullptr && capacity >= 1, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Int64 bytes = ((fen_Int64)capacity + 2) * (fen_Int64)sizeof(Node);
  FEN_CHECK_COND(ret, bytes <= 0xFFFFFFF0, FEN_ERROR_PARAM, L_end);
  FEN_CHECK(ret, fen_LinkedBlockingQueue_recycle(self), L_end);
  FEN_CHECK(ret, fen_Lock_init(&self->_putLock, FEN_LOCK_TYPE_REENTRANT), L_undo);
  FEN_CHECK(ret, fen_Lock_init(&self->_takeLock, FEN_LOCK_TYPE_REENTRANT), L_undo);
  FEN_CHECK(ret, fen_Condition_init(&self->_putCondition_notFull, &self->_putLock), L_undo);
  FEN_CHECK(ret, fen_Condition_init(&self->_takeCondition_notEmpty, &self->_takeLock), L_undo);
  FEN_CHECK_VALUE(ret, (self->_nodes = static_cast<Node *>(fen_malloc(self->env, (fen_Uint32)bytes))) != nullptr,
                  FEN_ERROR_MALLOC, L_undo);
  memset(self->_nodes, 0, (size_t)bytes);
  self->capacity = capacity;
  self->_head = self->_tail = newNode(self);
  return FEN_OK;
L_undo:
  // Leave a constructed queue, not a half-initialised one.
  fen_LinkedBlockingQueue_recycle(self);
L_end:
  return ret;
}

fen_Result fen_LinkedBlockingQueue_recycle(fen_LinkedBlockingQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Env *env = self->env;
  FEN_CHECK(ret, fen_destruct_LinkedBlockingQueue(self), L_end);
  FEN_CHECK(ret, fen_construct_LinkedBlockingQueue(self, env), L_end);
L_end:
  return ret;
}

fen_Result fen_destruct_LinkedBlockingQueue(fen_LinkedBlockingQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, self->_head == self->_tail, FEN_ERROR_STATE, L_end);
  if (self->_nodes != nullptr) FEN_CHECK(ret, fen_free(self->env, self->_nodes), L_end);
  self->_nodes = self->_head = self->_tail = nullptr;
  FEN_CHECK(ret, fen_destruct_Lock(&self->_putLock), L_end);
  FEN_CHECK(ret, fen_destruct_Lock(&self->_takeLock), L_end);
  FEN_CHECK(ret, fen_destruct_Condition(&self->_putCondition_notFull), L_end);
  FEN_CHECK(ret, fen_destruct_Condition(&self->_takeCondition_notEmpty), L_end);
  FEN_ZERO_OBJECT(self);
L_end:
  return ret;
}

fen_Int32 fen_LinkedBlockingQueue_getCapacity(fen_LinkedBlockingQueue *self) {
  return self == nullptr ? -1 : self->capacity;
}

fen_Int32 fen_LinkedBlockingQueue_size(fen_LinkedBlockingQueue *self) {
  return self == nullptr ? -1 : loadCount(self);
}

fen_Int32 fen_LinkedBlockingQueue_put(fen_LinkedBlockingQueue *self, void *item) {
  return offerImpl(self, item, kForever);
}

fen_Int32 fen_LinkedBlockingQueue_offer(fen_LinkedBlockingQueue *self, void *item) {
  return offerImpl(self, item, 0);
}

fen_Int32 fen_LinkedBlockingQueue_offerMillis(fen_LinkedBlockingQueue *self, void *item, fen_Int32 timeout_ms) {
  return offerImpl(self, item, timeout_ms < 0 ? 0 : timeout_ms);
}

void *fen_LinkedBlockingQueue_take(fen_LinkedBlockingQueue *self) { return pollImpl(self, kForever); }

void *fen_LinkedBlockingQueue_poll(fen_LinkedBlockingQueue *self) { return pollImpl(self, 0); }

void *fen_LinkedBlockingQueue_pollMillis(fen_LinkedBlockingQueue *self, fen_Int32 timeout_ms) {
  return pollImpl(self, timeout_ms < 0 ? 0 : timeout_ms);
}

}  // extern "C"
