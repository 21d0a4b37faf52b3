// The life cycle shared by the records whose operations sit in slots that an
// implementation fills (fen_Lock, fen_Condition): `env` first, a `_destroy`
// slot that is NULL while there is nothing to destroy. Internal.
#pragma once

#include <string.h>

#include "fen_env.h"
#include "fen_libc.h"
#include "fen_types.h"

namespace fen_concurrent {

// Back to constructed: every field but env cleared.
template <typename Record>
void clearImplementation(Record *r) {
  auto *env = r->env;
  FEN_ZERO_OBJECT(r);
  r->env = env;
}

// Destroys the implementation when there is one; a failure is returned and
// the record kept, otherwise the record is back to constructed.
template <typename Record>
fen_Result resetImplementation(Record *r) {
  if (r->_destroy != nullptr) {
    fen_Result ret = r->_destroy(r);
    if (ret != FEN_OK) return ret;
  }
  clearImplementation(r);
  return FEN_OK;
}

// Destroys the implementation (a failure is returned and the record kept),
// then clears the whole record.
template <typename Record>
fen_Result destructRecord(Record *r) {
  if (r->_destroy != nullptr) {
    fen_Result ret = r->_destroy(r);
    if (ret != FEN_OK) return ret;
  }
  FEN_ZERO_OBJECT(r);
  return FEN_OK;
}

// A platform object (mutex, condition variable) in arena memory, made with a
// temporary attribute: attr_init, setup(&attr) and init(obj, &attr) return
// 0 on success. On any failure the memory goes back to the arena and the
// result is FEN_ERROR_SYSCALL OR-ed with that free's result (FEN_ERROR_MALLOC
// when the arena is exhausted).
template <typename Object, typename Attr, typename Setup, typename Init>
fen_Result createInArena(fen_Env *env, Object **out, int (*attr_init)(Attr *), int (*attr_destroy)(Attr *),
                         Setup setup, Init init) {
  Object *obj = static_cast<Object *>(fen_malloc(env, sizeof(Object)));
  if (obj == nullptr) return FEN_ERROR_MALLOC;
  Attr attr;
  if (attr_init(&attr) != 0) return FEN_ERROR_SYSCALL | fen_free(env, obj);
  const bool ok = setup(&attr) == 0 && init(obj, &attr) == 0;
  attr_destroy(&attr);
  if (!ok) return FEN_ERROR_SYSCALL | fen_free(env, obj);
  *out = obj;
  return FEN_OK;
}

// Destroys a platform object (FEN_ERROR_SYSCALL, memory kept) and returns
// its memory to the arena (an arena error is returned, the pointer kept);
// the pointer is cleared on success.
template <typename Object>
fen_Result destroyInArena(fen_Env *env, void **slot, int (*destroy)(Object *)) {
  if (destroy(static_cast<Object *>(*slot)) != 0) return FEN_ERROR_SYSCALL;
  fen_Result ret = fen_free(env, *slot);
  if (ret == FEN_OK) *slot = nullptr;
  return ret;
}

}  // namespace fen_concurrent
