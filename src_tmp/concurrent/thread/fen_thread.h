// fen_Thread: a joinable platform thread running a start routine that
// returns a 32-bit result. The record is embedded in its owner; nothing is
// allocated. A thread returns to the constructed state after a successful
// join and can be started again.
#pragma once

#include <pthread.h>

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef fen_Int32 (*fen_ThreadRoutine)(void *arg);

typedef struct fen_Thread {
  fen_Env *env;  // not used by the thread itself
  // Set exactly while a started thread has not been joined successfully.
  fen_Result (*_join)(struct fen_Thread *thread, fen_Int32 *retval);
  pthread_t handle;  // 0 once joined
  fen_Int32 result;  // the routine's result; 0 until it returns
  fen_ThreadRoutine start_routine;
  void *arg;
} fen_Thread;

// 0: the record is embedded in its owner.
FEN_API fen_Int32 fen_ThreadImpl_getBufferSize(void);
FEN_API fen_Int32 fen_Thread_getBufferSize(void);

// Zeroes the record and stores env. FEN_OK.
FEN_API fen_Result fen_construct_Thread(fen_Thread *thread, fen_Env *env);

// Starts start_routine(arg) on a new joinable thread. FEN_ERROR_PARAM for a
// NULL thread or routine; FEN_ERROR_STATE while a started thread is not
// joined; FEN_ERROR_SYSCALL when the platform refuses the thread.
FEN_API fen_Result fen_Thread_start(fen_Thread *thread, fen_ThreadRoutine start_routine, void *arg);
FEN_API fen_Result fen_ThreadImpl_start(fen_Thread *thread, fen_ThreadRoutine start_routine, void *arg);

// Waits for the thread. FEN_ERROR_PARAM for NULL; FEN_OK when there is
// nothing to join; otherwise the join status (FEN_ERROR_SYSCALL when the
// platform join fails, the handle kept) OR-ed with the routine's result, so
// a routine's error reaches the joiner.
FEN_API fen_Result fen_Thread_join(fen_Thread *thread);

// As join, but with a non-NULL retval the routine's result is stored there
// and only the join status is returned.
FEN_API fen_Result fen_Thread_join2(fen_Thread *thread, fen_Int32 *retval);

// Joins like fen_Thread_join. When that gives 0 the record is zeroed;
// otherwise the value is returned and the record kept (joined, not cleared).
FEN_API fen_Result fen_destruct_Thread(fen_Thread *thread);

// The calling thread's platform identifier as a pointer-sized value.
FEN_API fen_UintPtr fen_Thread_getId(void);
FEN_API fen_UintPtr fen_ThreadImpl_getId(void);

FEN_EXTERN_C_END
