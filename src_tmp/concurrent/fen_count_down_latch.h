// fen_CountDownLatch: a counter that threads count down and others wait on
// until it reaches zero. countDown may run on any thread, await on any number.
#pragma once

#include "concurrent/locks/fen_condition.h"
#include "concurrent/locks/fen_lock.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_CountDownLatch {
  fen_Env *env;
  fen_Int32 count;  // atomic
  fen_Lock _lock;
  fen_Condition _condition;  // bound to _lock
} fen_CountDownLatch;

// Arena bytes of the lock and condition, block overhead included.
FEN_API fen_Int32 fen_CountDownLatch_getBufferSize(void);

// Stores env, count 0, constructs the lock and condition. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_CountDownLatch(fen_CountDownLatch *latch, fen_Env *env);

// Recycles, then sets the count and initialises the lock and condition.
// FEN_ERROR_PARAM for NULL or a negative count; a lock, condition or arena failure.
FEN_API fen_Result fen_CountDownLatch_init(fen_CountDownLatch *latch, fen_Int32 count);

// Destructs the lock and condition (a failure is returned) and reconstructs
// them; count 0, env kept. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_CountDownLatch_recycle(fen_CountDownLatch *latch);

// Destructs the lock and condition (a failure is returned, record kept) and
// zeroes the record. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_CountDownLatch(fen_CountDownLatch *latch);

// Decrements, never below 0; the decrement that reaches 0 wakes every waiter.
// FEN_OK (also at 0); FEN_ERROR_PARAM for NULL; the lock or condition failure.
FEN_API fen_Result fen_CountDownLatch_countDown(fen_CountDownLatch *latch);

// FEN_OK once the count is 0. awaitMillis waits up to timeout_ms per
// wake-up and gives FEN_ERROR_TIMEOUT when a wait expires. FEN_ERROR_PARAM
// for NULL; FEN_ERROR_STATE for a latch that was not initialised; the lock
// or condition failure.
FEN_API fen_Result fen_CountDownLatch_await(fen_CountDownLatch *latch);
FEN_API fen_Result fen_CountDownLatch_awaitMillis(fen_CountDownLatch *latch, fen_Int32 timeout_ms);

// Stores the current count. FEN_ERROR_PARAM when either pointer is NULL.
FEN_API fen_Result fen_CountDownLatch_getCount(fen_CountDownLatch *latch, fen_Int32 *count);

FEN_EXTERN_C_END
