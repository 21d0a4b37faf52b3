// fen_Lock: a reentrant lock over a recursive platform mutex, or a busy-wait
// spin lock.
//
// Life cycle: construct (environment stored, no implementation), init with a
// type (the implementation fills the operation slots), use, recycle or
// destruct. The reentrant lock's mutex comes from the environment's arena.
// Lock, tryLock and unlock may run on any thread; construct, init, recycle
// and destruct need exclusive use of the record.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

#define FEN_LOCK_TYPE_REENTRANT 0
#define FEN_LOCK_TYPE_SPIN 1

typedef struct fen_Lock {
  fen_Env *env;
  // The implementation: the arena mutex of a reentrant lock, or the spin
  // lock's own word (0 free, 1 held).
  union {
    void *mutex;
    fen_Uint32 word;
  } p;
  fen_Result (*_tryLock)(struct fen_Lock *lock, fen_Int32 *locked);
  fen_Result (*_lock)(struct fen_Lock *lock);
  fen_Result (*_unlock)(struct fen_Lock *lock);
  fen_Result (*_destroy)(struct fen_Lock *lock);  // NULL for a spin lock
} fen_Lock;

// Arena bytes of one platform mutex, the arena's block overhead included.
FEN_API fen_Int32 fen_ReentrantLockImpl_getBufferSize(void);
// 0: the spin lock's word lives in the record.
FEN_API fen_Int32 fen_SpinLockImpl_getBufferSize(void);
// The size for the type; -1 for a type other than 0 and 1.
FEN_API fen_Int32 fen_Lock_getBufferSize(fen_Int32 type);

// Zeroes the record and stores env. FEN_OK; lock must not be NULL.
FEN_API fen_Result fen_construct_Lock(fen_Lock *lock, fen_Env *env);

// (Re)initialises as the given type, destroying a previous implementation
// first. FEN_ERROR_PARAM for NULL; the destroy's failure (record unchanged);
// FEN_ERROR_UNSUPPORTED for an unknown type (the record stays constructed);
// otherwise the implementation's init result.
FEN_API fen_Result fen_Lock_init(fen_Lock *lock, fen_Int32 type);

// One attempt to take the lock: *locked = 1 when taken, 0 when busy, both
// FEN_OK. FEN_ERROR_PARAM for a NULL pointer, FEN_ERROR_STATE when not
// initialised, FEN_ERROR_SYSCALL when the platform fails (*locked untouched).
FEN_API fen_Result fen_Lock_tryLock(fen_Lock *lock, fen_Int32 *locked);

// FEN_ERROR_PARAM for NULL, FEN_ERROR_STATE when not initialised,
// FEN_ERROR_SYSCALL when the platform fails. A reentrant lock may be taken
// again by its owner and must be released as often; a spin lock must not.
FEN_API fen_Result fen_Lock_lock(fen_Lock *lock);
FEN_API fen_Result fen_Lock_unlock(fen_Lock *lock);

// Destroys the implementation (a failure is returned and the record kept)
// and returns the record to the constructed state. A spin lock has nothing to
// destroy and is left as it is. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Lock_recycle(fen_Lock *lock);

// Destroys the implementation (a failure is returned and the record kept),
// then zeroes the whole record. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_Lock(fen_Lock *lock);

// Implementations, as fen_Lock_init calls them on a constructed record.
// Reentrant: FEN_OK, FEN_ERROR_MALLOC, or FEN_ERROR_SYSCALL OR-ed with the
// result of returning the mutex memory.
FEN_API fen_Result fen_ReentrantLockImpl_init(fen_Lock *lock);
// Spin: the word set free and the slots filled. FEN_OK.
FEN_API fen_Result fen_SpinLockImpl_init(fen_Lock *lock);

FEN_EXTERN_C_END
