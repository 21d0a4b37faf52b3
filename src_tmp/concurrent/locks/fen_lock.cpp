#include "concurrent/locks/fen_lock.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include "concurrent/locks/fen_slots.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

pthread_mutex_t *mutexOf(fen_Lock *lock) { return static_cast<pthread_mutex_t *>(lock->p.mutex); }

fen_Result reentrantTryLock(fen_Lock *lock, fen_Int32 *locked) {
  int rc = pthread_mutex_trylock(mutexOf(lock));
  if (rc == 0) {
    *locked = 1;
  } else if (rc == EBUSY) {
    *locked = 0;
  } else {
    return FEN_ERROR_SYSCALL;
  }
  return FEN_OK;
}

fen_Result reentrantLock(fen_Lock *lock) {
  return pthread_mutex_lock(mutexOf(lock)) == 0 ? FEN_OK : FEN_ERROR_SYSCALL;
}

fen_Result reentrantUnlock(fen_Lock *lock) {
  return pthread_mutex_unlock(mutexOf(lock)) == 0 ? FEN_OK : FEN_ERROR_SYSCALL;
}

fen_Result reentrantDestroy(fen_Lock *lock) {
  return fen_concurrent::destroyInArena(lock->env, &lock->p.mutex, pthread_mutex_destroy);
}

// A single attempt: a busy word or a lost exclusive store both report busy.
fen_Result spinTryLock(fen_Lock *lock, fen_Int32 *locked) {
  fen_Uint32 expected = 0;
  *locked = __atomic_load_n(&lock->p.word, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(&lock->p.word, &expected, 1u, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  return FEN_OK;
}

fen_Result spinLock(fen_Lock *lock) {
  for (;;) {
    while (__atomic_load_n(&lock->p.word, __ATOMIC_RELAXED) != 0) {
    }
    fen_Uint32 expected = 0;
    if (__atomic_compare_exchange_n(&lock->p.word, &expected, 1u, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return FEN_OK;
  }
}

fen_Result spinUnlock(fen_Lock *lock) {
  __atomic_store_n(&lock->p.word, 0u, __ATOMIC_RELEASE);
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Int32 fen_ReentrantLockImpl_getBufferSize(void) {
  return (fen_Int32)fen_Heap2_getBlockSize(sizeof(pthread_mutex_t));
}

fen_Int32 fen_SpinLockImpl_getBufferSize(void) { return 0; }

fen_Int32 fen_Lock_getBufferSize(fen_Int32 type) {
  switch (type) {
    case FEN_LOCK_TYPE_REENTRANT: return fen_ReentrantLockImpl_getBufferSize();
    case FEN_LOCK_TYPE_SPIN: return fen_SpinLockImpl_getBufferSize();
    default: return -1;
  }
}

fen_Result fen_construct_Lock(fen_Lock *lock, fen_Env *env) {
  FEN_ZERO_OBJECT(lock);
  lock->env = env;
  return FEN_OK;
}

fen_Result fen_Lock_init(fen_Lock *lock, fen_Int32 type) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_concurrent::resetImplementation(lock), L_end);
  switch (type) {
    case FEN_LOCK_TYPE_REENTRANT: FEN_CHECK(ret, fen_ReentrantLockImpl_init(lock), L_end); break;
    case FEN_LOCK_TYPE_SPIN: FEN_CHECK(ret, fen_SpinLockImpl_init(lock), L_end); break;
    default: FEN_CHECK_COND(ret, false, FEN_ERROR_UNSUPPORTED, L_end);
  }
L_end:
  return ret;
}

fen_Result fen_Lock_tryLock(fen_Lock *lock, fen_Int32 *locked) {
  FEN_REQUIRE(lock != nullptr && locked != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(lock->_tryLock != nullptr, FEN_ERROR_STATE);
  return lock->_tryLock(lock, locked);
}

fen_Result fen_Lock_lock(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(lock->_lock != nullptr, FEN_ERROR_STATE);
  return lock->_lock(lock);
}

fen_Result fen_Lock_unlock(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(lock->_unlock != nullptr, FEN_ERROR_STATE);
  return lock->_unlock(lock);
}

fen_Result fen_Lock_recycle(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  // A spin lock has nothing to destroy and stays as it is.
  return lock->_destroy != nullptr ? fen_concurrent::resetImplementation(lock) : FEN_OK;
}

fen_Result fen_destruct_Lock(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  return fen_concurrent::destructRecord(lock);
}

fen_Result fen_ReentrantLockImpl_init(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  pthread_mutex_t *mutex = nullptr;
  FEN_CHECK(ret,
            fen_concurrent::createInArena(
                lock->env, &mutex, pthread_mutexattr_init, pthread_mutexattr_destroy,
                [](pthread_mutexattr_t *a) { return pthread_mutexattr_settype(a, PTHREAD_MUTEX_RECURSIVE); },
                pthread_mutex_init),
            L_end);
  lock->p.mutex = mutex;
  lock->_tryLock = reentrantTryLock;
  lock->_lock = reentrantLock;
  lock->_unlock = reentrantUnlock;
  lock->_destroy = reentrantDestroy;
L_end:
  return ret;
}

fen_Result fen_SpinLockImpl_init(fen_Lock *lock) {
  FEN_REQUIRE(lock != nullptr, FEN_ERROR_PARAM);
  __atomic_store_n(&lock->p.word, 0u, __ATOMIC_RELEASE);
  lock->_tryLock = spinTryLock;
  lock->_lock = spinLock;
  lock->_unlock = spinUnlock;
  return FEN_OK;
}

}  // extern "C"
