// Services of the environment that the engine's own objects use internally.
#pragma once

#include <pthread.h>

#include "fen_dnn_env.h"
#include "fen_dnn_platform.h"

// Identity of the calling thread for lock ownership: the getCurrentThreadId
// of the environment's CB_Thread table. While the table is not installed
// (during the environment's own construction) the POSIX handle serves,
// which is what the default table reports too; a constant id there would
// make every thread look like the owner of a recursive lock.
static inline int64_t fen_dnn_Env_currentThreadId(fen_dnn_Env *env) {
  fen_dnn_CB_Thread *table = env ? (fen_dnn_CB_Thread *)env->thread_table : nullptr;
  return table ? table->getCurrentThreadId() : (int64_t)(uintptr_t)pthread_self();
}

// Holds the environment's registry lock (recursive) for a scope; without
// the lock the registry runs unlocked.
struct fen_dnn_RegistryLock {
  fen_dnn_Spinlock *lock;
  explicit fen_dnn_RegistryLock(fen_dnn_Env *env) : lock(env->registry_lock) {
    if (lock) fen_dnn_Spinlock_lock(lock);
  }
  ~fen_dnn_RegistryLock() {
    if (lock) fen_dnn_Spinlock_unlock(lock);
  }
  fen_dnn_RegistryLock(const fen_dnn_RegistryLock &) = delete;
  fen_dnn_RegistryLock &operator=(const fen_dnn_RegistryLock &) = delete;
};
