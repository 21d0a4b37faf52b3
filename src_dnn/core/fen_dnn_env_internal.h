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
