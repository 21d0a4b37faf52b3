// Services of the environment that the engine's own objects use internally.
#pragma once

#include <pthread.h>

#include "fen_dnn_env.h"

// Identity of the calling thread for lock ownership. The platform thread
// table will answer this once it is installed in the environment; until
// then the POSIX handle serves, which is what that table reports too.
static inline int64_t fen_dnn_Env_currentThreadId(fen_dnn_Env *env) {
  (void)env;
  return (int64_t)(uintptr_t)pthread_self();
}
