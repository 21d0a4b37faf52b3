// The node pool of a List or Set. Its flags byte says whether a pool is
// attached (FEN_DNN_POOL_ATTACHED) and whether the pool is the container's
// own (FEN_DNN_POOL_OWNED); while none is attached, the Env-or-pool field
// holds the Env, otherwise the pool, whose Env is then used.
#pragma once

#include "fen_dnn_env.h"
#include "fen_dnn_set.h"

template <class C>
fen_dnn_Factory *fen_dnn_nodePoolOf(const C *self) {
  return (self->flags & FEN_DNN_POOL_ATTACHED) ? (fen_dnn_Factory *)self->env_or_pool : nullptr;
}

template <class C>
fen_dnn_Env *fen_dnn_nodePoolEnv(const C *self) {
  fen_dnn_Factory *pool = fen_dnn_nodePoolOf(self);
  return pool ? pool->env : (fen_dnn_Env *)self->env_or_pool;
}

// Attaches pool, or for NULL creates the container's own pool with
// Construct (FEN_DNN_ERROR_MALLOC, nothing attached, when it cannot be had).
template <fen_dnn_Result (*Construct)(fen_dnn_Factory *, fen_dnn_Env *), class C>
fen_dnn_Result fen_dnn_attachNodePool(C *self, fen_dnn_Factory *pool) {
  uint8_t owned = 0;
  if (!pool) {
    pool = (fen_dnn_Factory *)fen_dnn_Env_createArray(
        fen_dnn_nodePoolEnv(self), &fen_dnn_constructThunk<fen_dnn_Factory, Construct>,
        &fen_dnn_cleanupThunk<fen_dnn_Factory, fen_dnn_Factory_cleanup>, (int64_t)sizeof(fen_dnn_Factory), 1);
    if (!pool) return FEN_DNN_ERROR_MALLOC;
    owned = FEN_DNN_POOL_OWNED;
  }
  self->env_or_pool = pool;
  self->flags = FEN_DNN_POOL_ATTACHED | owned;
  return FEN_DNN_OK;
}

// Destroys an owned pool (its nodes must all be back) and puts the Env back.
template <class C>
fen_dnn_Result fen_dnn_releaseNodePool(C *self) {
  fen_dnn_Factory *pool = fen_dnn_nodePoolOf(self);
  fen_dnn_Env *env = fen_dnn_nodePoolEnv(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (pool && (self->flags & FEN_DNN_POOL_OWNED)) {
    ret = fen_dnn_Env_destroyArray(env, &fen_dnn_cleanupThunk<fen_dnn_Factory, fen_dnn_Factory_cleanup>, pool,
                                   (int64_t)sizeof(fen_dnn_Factory), 1);
  }
  self->flags = 0;
  self->env_or_pool = env;
  return ret;
}
