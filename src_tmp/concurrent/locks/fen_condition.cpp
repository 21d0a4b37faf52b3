#include "concurrent/locks/fen_condition.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "concurrent/locks/fen_deadline.h"
#include "concurrent/locks/fen_slots.h"
#include "fen_build.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

pthread_cond_t *condOf(fen_Condition *cond) { return static_cast<pthread_cond_t *>(cond->p); }

// The wait needs the platform mutex: a spin lock, or a lock destroyed since
// the binding, has none.
pthread_mutex_t *boundMutex(fen_Condition *cond) {
  fen_Lock *lock = cond->lock;
  if (lock == nullptr || lock->_destroy == nullptr) return nullptr;
  return static_cast<pthread_mutex_t *>(lock->p.mutex);
}

fen_Result implAwait(fen_Condition *cond) {
  pthread_mutex_t *mutex = boundMutex(cond);
  if (mutex == nullptr) return FEN_ERROR_STATE;
  return pthread_cond_wait(condOf(cond), mutex) == 0 ? FEN_OK : FEN_ERROR_SYSCALL;
}

fen_Result implAwaitMillis(fen_Condition *cond, fen_Int32 timeout_ms) {
  pthread_mutex_t *mutex = boundMutex(cond);
  if (mutex == nullptr) return FEN_ERROR_STATE;
  timespec now{};
  if (clock_gettime((clockid_t)fen_build_waitClock, &now) != 0) return FEN_ERROR_SYSCALL;
  timespec deadline = fen_concurrent::deadlineAfter(now, timeout_ms);
  int rc = pthread_cond_timedwait(condOf(cond), mutex, &deadline);
  if (rc == 0) return FEN_OK;
  return rc == ETIMEDOUT ? FEN_ERROR_TIMEOUT : FEN_ERROR_SYSCALL;
}

fen_Result implSignal(fen_Condition *cond) {
  return pthread_cond_signal(condOf(cond)) == 0 ? FEN_OK : FEN_ERROR_SYSCALL;
}

fen_Result implSignalAll(fen_Condition *cond) {
  return pthread_cond_broadcast(condOf(cond)) == 0 ? FEN_OK : FEN_ERROR_SYSCALL;
}

fen_Result implDestroy(fen_Condition *cond) {
  return fen_concurrent::destroyInArena(cond->env, &cond->p, pthread_cond_destroy);
}

}  // namespace

extern "C" {

fen_Int32 fen_ConditionImpl_getBufferSize(void) {
  return (fen_Int32)fen_Heap2_getBlockSize(sizeof(pthread_cond_t));
}

fen_Int32 fen_Condition_getBufferSize(void) { return fen_ConditionImpl_getBufferSize(); }

fen_Result fen_construct_Condition(fen_Condition *cond, fen_Env *env) {
  FEN_ZERO_OBJECT(cond);
  cond->env = env;
  return FEN_OK;
}

fen_Result fen_Condition_init(fen_Condition *cond, fen_Lock *lock) {
  FEN_REQUIRE(cond != nullptr && lock != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_concurrent::resetImplementation(cond), L_end);
  FEN_CHECK(ret, fen_ConditionImpl_init(cond, lock), L_end);
L_end:
  return ret;
}

fen_Result fen_ConditionImpl_init(fen_Condition *cond, fen_Lock *lock) {
  FEN_REQUIRE(cond != nullptr && lock != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  pthread_cond_t *cv = nullptr;
  FEN_CHECK(ret,
            fen_concurrent::createInArena(
                cond->env, &cv, pthread_condattr_init, pthread_condattr_destroy,
                [](pthread_condattr_t *a) { return pthread_condattr_setclock(a, (clockid_t)fen_build_waitClock); },
                pthread_cond_init),
            L_end);
  cond->p = cv;
  cond->lock = lock;
  cond->_await = implAwait;
  cond->_awaitMillis = implAwaitMillis;
  cond->_signal = implSignal;
  cond->_signalAll = implSignalAll;
  cond->_destroy = implDestroy;
L_end:
  return ret;
}

fen_Result fen_Condition_await(fen_Condition *cond) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(cond->_await != nullptr, FEN_ERROR_STATE);
  return cond->_await(cond);
}

fen_Result fen_Condition_awaitMillis(fen_Condition *cond, fen_Int32 timeout_ms) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(cond->_awaitMillis != nullptr, FEN_ERROR_STATE);
  return cond->_awaitMillis(cond, timeout_ms < 0 ? 0 : timeout_ms);
}

fen_Result fen_Condition_signal(fen_Condition *cond) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(cond->_signal != nullptr, FEN_ERROR_STATE);
  return cond->_signal(cond);
}

fen_Result fen_Condition_signalAll(fen_Condition *cond) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  if (cond->_signalAll == nullptr) return FEN_OK;
  return cond->_signalAll(cond);
}

fen_Result fen_Condition_recycle(fen_Condition *cond) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  return cond->_destroy != nullptr ? fen_concurrent::resetImplementation(cond) : FEN_OK;
}

fen_Result fen_destruct_Condition(fen_Condition *cond) {
  FEN_REQUIRE(cond != nullptr, FEN_ERROR_PARAM);
  return fen_concurrent::destructRecord(cond);
}

}  // extern "C"
