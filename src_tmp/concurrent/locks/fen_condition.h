// fen_Condition: a condition variable bound to a reentrant fen_Lock, with
// untimed and millisecond-timed waits.
//
// Timed waits compute an absolute deadline on the build's wait clock
// (fen_build_waitClock: CLOCK_MONOTONIC in the zoom library's main build,
// CLOCK_REALTIME elsewhere, so there a change of the system time moves a
// pending deadline). Every timed wait computes a fresh deadline. Waits may
// return without a signal; callers re-test their predicate.
#pragma once

#include "concurrent/locks/fen_lock.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Condition {
  fen_Env *env;
  void *p;         // the arena's platform condition variable
  fen_Lock *lock;  // the bound reentrant lock
  fen_Result (*_await)(struct fen_Condition *cond);
  fen_Result (*_awaitMillis)(struct fen_Condition *cond, fen_Int32 timeout_ms);
  fen_Result (*_signal)(struct fen_Condition *cond);
  fen_Result (*_signalAll)(struct fen_Condition *cond);
  fen_Result (*_destroy)(struct fen_Condition *cond);
} fen_Condition;

// Arena bytes of one platform condition variable, block overhead included.
FEN_API fen_Int32 fen_ConditionImpl_getBufferSize(void);
FEN_API fen_Int32 fen_Condition_getBufferSize(void);

// Zeroes the record and stores env. FEN_OK.
FEN_API fen_Result fen_construct_Condition(fen_Condition *cond, fen_Env *env);

// Binds to lock, destroying a previous implementation first (its failure is
// returned and the record kept). FEN_ERROR_PARAM when either is NULL;
// otherwise fen_ConditionImpl_init's result.
FEN_API fen_Result fen_Condition_init(fen_Condition *cond, fen_Lock *lock);

// Allocates and initialises the platform condition variable on the wait
// clock. FEN_OK, FEN_ERROR_MALLOC, or FEN_ERROR_SYSCALL OR-ed with the result
// of returning the memory.
FEN_API fen_Result fen_ConditionImpl_init(fen_Condition *cond, fen_Lock *lock);

// Waits with the bound lock held exactly once by the caller. FEN_OK after
// any wake-up. FEN_ERROR_PARAM for NULL; FEN_ERROR_STATE when not
// initialised or the bound lock is not an initialised reentrant lock;
// FEN_ERROR_SYSCALL when the platform wait fails.
FEN_API fen_Result fen_Condition_await(fen_Condition *cond);

// As await, up to timeout_ms milliseconds (negative counts as 0).
// FEN_ERROR_TIMEOUT when the deadline passed; FEN_ERROR_SYSCALL when the
// clock or the wait fails otherwise.
FEN_API fen_Result fen_Condition_awaitMillis(fen_Condition *cond, fen_Int32 timeout_ms);

// Wakes one waiter. FEN_ERROR_PARAM for NULL, FEN_ERROR_STATE when not
// initialised, FEN_ERROR_SYSCALL on platform failure.
FEN_API fen_Result fen_Condition_signal(fen_Condition *cond);

// Wakes every waiter. FEN_ERROR_PARAM for NULL; FEN_OK on a condition that
// was never initialised (broadcasting there is harmless); FEN_ERROR_SYSCALL
// on platform failure.
FEN_API fen_Result fen_Condition_signalAll(fen_Condition *cond);

// Destroy the platform object (a failure is returned, the record kept), then
// back to constructed (recycle) or zeroed (destruct). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Condition_recycle(fen_Condition *cond);
FEN_API fen_Result fen_destruct_Condition(fen_Condition *cond);

FEN_EXTERN_C_END
