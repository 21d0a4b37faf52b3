// fen_dnn_Spinlock: the engine's recursive spin lock for short critical
// sections (log, registry, executor bookkeeping). Ownership is judged by the
// calling thread's id; each lock must be matched by one unlock from the
// owning thread.
#pragma once

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Spinlock {
  uint32_t lock;      // 0 free, 1 taken; accessed atomically
  int64_t owner;      // thread id of the holder, 0 when free
  int32_t count;      // recursion depth
  fen_dnn_Env *env;
} fen_dnn_Spinlock;

// All three: 0; free lock, no owner, count 0.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Spinlock(fen_dnn_Spinlock *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Spinlock_init(fen_dnn_Spinlock *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Spinlock_cleanup(fen_dnn_Spinlock *self);

// 0 once held; recursion by the holder only counts.
FEN_DNN_API fen_dnn_Result fen_dnn_Spinlock_lock(fen_dnn_Spinlock *self);
// 0; the last unlock frees the lock.
FEN_DNN_API fen_dnn_Result fen_dnn_Spinlock_unlock(fen_dnn_Spinlock *self);

// The raw test-and-set word protocol (acquire compare-and-swap 0 -> 1,
// release store of 0), not recursive; the heap lock uses it directly.
FEN_DNN_API void fen_dnn_lockWord(uint32_t *word);
FEN_DNN_API void fen_dnn_unlockWord(uint32_t *word);

FEN_DNN_EXTERN_C_END
