#include "concurrent/thread/fen_thread.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

namespace {

void *wrapper(void *p) {
  fen_Thread *thread = static_cast<fen_Thread *>(p);
  thread->result = thread->start_routine(thread->arg);
  return nullptr;
}

fen_Result implJoin(fen_Thread *thread, fen_Int32 *retval) {
  if (thread->handle != 0) {
    if (pthread_join(thread->handle, nullptr) != 0) return FEN_ERROR_SYSCALL;
    thread->handle = 0;
  }
  if (retval != nullptr) {
    *retval = thread->result;
    return FEN_OK;
  }
  return (fen_Result)thread->result;
}

}  // namespace

extern "C" {

fen_Int32 fen_ThreadImpl_getBufferSize(void) { return 0; }

fen_Int32 fen_Thread_getBufferSize(void) { return fen_ThreadImpl_getBufferSize(); }

fen_Result fen_construct_Thread(fen_Thread *thread, fen_Env *env) {
  FEN_ZERO_OBJECT(thread);
  thread->env = env;
  return FEN_OK;
}

fen_Result fen_Thread_start(fen_Thread *thread, fen_ThreadRoutine start_routine, void *arg) {
  FEN_REQUIRE(thread != nullptr && start_routine != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(thread->_join == nullptr, FEN_ERROR_STATE);
  return fen_ThreadImpl_start(thread, start_routine, arg);
}

fen_Result fen_ThreadImpl_start(fen_Thread *thread, fen_ThreadRoutine start_routine, void *arg) {
  FEN_REQUIRE(thread != nullptr && start_routine != nullptr, FEN_ERROR_PARAM);
  thread->start_routine = start_routine;
  thread->arg = arg;
  thread->result = 0;
  pthread_t handle;
  if (pthread_create(&handle, nullptr, wrapper, thread) != 0) return FEN_ERROR_SYSCALL;
  thread->handle = handle;
  thread->_join = implJoin;
  return FEN_OK;
}

fen_Result fen_Thread_join2(fen_Thread *thread, fen_Int32 *retval) {
  FEN_REQUIRE(thread != nullptr, FEN_ERROR_PARAM);
  if (thread->_join == nullptr) return FEN_OK;
  fen_Int32 result = 0;
  fen_Result status = thread->_join(thread, &result);
  if (FEN_IS_ERROR(status) && thread->handle != 0) return status;  // not joined
  thread->_join = nullptr;
  if (retval != nullptr) {
    *retval = result;
    return status;
  }
  return status | (fen_Result)result;
}

fen_Result fen_Thread_join(fen_Thread *thread) { return fen_Thread_join2(thread, nullptr); }

fen_Result fen_destruct_Thread(fen_Thread *thread) {
  FEN_REQUIRE(thread != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_Thread_join(thread);
  if (ret == 0) FEN_ZERO_OBJECT(thread);
  return ret;
}

fen_UintPtr fen_Thread_getId(void) { return fen_ThreadImpl_getId(); }

fen_UintPtr fen_ThreadImpl_getId(void) { return (fen_UintPtr)pthread_self(); }

}  // extern "C"
