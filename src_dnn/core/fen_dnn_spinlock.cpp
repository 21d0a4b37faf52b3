#include "fen_dnn_spinlock.h"

#include "fen_dnn_env_internal.h"

void fen_dnn_lockWord(uint32_t *word) {
  for (;;) {
    while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) {
    }
    uint32_t expected = 0;
    if (__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
  }
}

void fen_dnn_unlockWord(uint32_t *word) { __atomic_store_n(word, 0u, __ATOMIC_RELEASE); }

fen_dnn_Result fen_dnn_construct_Spinlock(fen_dnn_Spinlock *self, fen_dnn_Env *env) {
  self->env = env;
  return fen_dnn_Spinlock_init(self);
}

fen_dnn_Result fen_dnn_Spinlock_init(fen_dnn_Spinlock *self) {
  __atomic_store_n(&self->lock, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&self->owner, (int64_t)0, __ATOMIC_RELAXED);
  self->count = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Spinlock_cleanup(fen_dnn_Spinlock *self) { return fen_dnn_Spinlock_init(self); }

fen_dnn_Result fen_dnn_Spinlock_lock(fen_dnn_Spinlock *self) {
  int64_t id = fen_dnn_Env_currentThreadId(self->env);
  // Only the holder can find its own id here, so a relaxed read is enough.
  if (__atomic_load_n(&self->owner, __ATOMIC_RELAXED) == id && self->count >= 1) {
    self->count += 1;
    return FEN_DNN_OK;
  }
  fen_dnn_lockWord(&self->lock);
  __atomic_store_n(&self->owner, id, __ATOMIC_RELAXED);
  self->count += 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Spinlock_unlock(fen_dnn_Spinlock *self) {
  self->count -= 1;
  if (self->count <= 0) {
    self->count = 0;
    __atomic_store_n(&self->owner, (int64_t)0, __ATOMIC_RELAXED);
    fen_dnn_unlockWord(&self->lock);
  }
  return FEN_DNN_OK;
}
