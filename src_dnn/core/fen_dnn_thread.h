// Locks, conditions, threads, CPU sets and system services of the DNN
// engine, on top of the CB_Mutex, CB_Cond, CB_Thread and CB_Syscall tables.
//
// Each object creates its platform object on first use (a constructed
// object works without an explicit init); a table or platform object that
// cannot be had gives FEN_DNN_ERROR_MALLOC from the operation that needed
// it, and the next operation tries again. Ownership of the recursive mutex
// is judged by the CB_Thread thread id; each lock is matched by one unlock
// from the owning thread.
#pragma once

#include "fen_dnn_dict.h"
#include "fen_dnn_platform.h"
#include "fen_dnn_string.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Mutex {
  fen_dnn_CB_Mutex *cb;
  void *obj;                           // the platform mutex
  int64_t owner;                       // thread id of the holder, 0 when free
  int32_t count;                       // recursion depth
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Mutex;

typedef struct fen_dnn_Cond {
  fen_dnn_CB_Cond *cb;
  void *obj;
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Cond;

typedef struct fen_dnn_Thread {
  fen_dnn_CB_Thread *cb;
  void *obj;
  fen_dnn_ThreadEntryFn entry;
  void *argument;
  int32_t started;
  uint64_t thread_id;                  // handle of the started thread
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Thread;

typedef struct fen_dnn_Syscall {
  fen_dnn_CB_Syscall *cb;
  void *obj;                           // NULL: the table has no create entry
  char *info[2];                       // text caches; [1] is the home directory
  fen_dnn_Dict environ_cache;          // name -> owned value text
  fen_dnn_String scratch;
  fen_dnn_Mutex mutex;
  int32_t initialised;
  fen_dnn_Env *env;
} fen_dnn_Syscall;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Mutex(fen_dnn_Mutex *self, fen_dnn_Env *env);
// 0; FEN_DNN_ERROR_MALLOC when the table or platform mutex cannot be had; a
// failing destroy of an older platform mutex is returned.
FEN_DNN_API fen_dnn_Result fen_dnn_Mutex_init(fen_dnn_Mutex *self);
// 0 or the platform destroy result (the platform mutex is kept then).
FEN_DNN_API fen_dnn_Result fen_dnn_Mutex_cleanup(fen_dnn_Mutex *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Mutex_lock(fen_dnn_Mutex *self);
// 0 when held; FEN_DNN_ERROR_STATE when another thread holds it.
FEN_DNN_API fen_dnn_Result fen_dnn_Mutex_tryLock(fen_dnn_Mutex *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Mutex_unlock(fen_dnn_Mutex *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Cond(fen_dnn_Cond *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_init(fen_dnn_Cond *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_cleanup(fen_dnn_Cond *self);
// The mutex must be held; a recursively held mutex is released completely
// for the wait and held again as deep afterwards.
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_wait(fen_dnn_Cond *self, fen_dnn_Mutex *mutex);
// 0 when woken, 1 on time-out.
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_timedwait(fen_dnn_Cond *self, fen_dnn_Mutex *mutex, uint32_t usec);
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_signal(fen_dnn_Cond *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Cond_broadcast(fen_dnn_Cond *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Thread(fen_dnn_Thread *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Thread_init(fen_dnn_Thread *self);
// Joins a started thread first.
FEN_DNN_API fen_dnn_Result fen_dnn_Thread_cleanup(fen_dnn_Thread *self);
// OR of the join of a previous run and the platform start.
FEN_DNN_API fen_dnn_Result fen_dnn_Thread_start(fen_dnn_Thread *self, fen_dnn_ThreadEntryFn entry, void *argument);
// 0 when not started; else the platform join result.
FEN_DNN_API fen_dnn_Result fen_dnn_Thread_join(fen_dnn_Thread *self, void **exit_value);

FEN_DNN_API fen_dnn_Result fen_dnn_AffinityMask_clear(fen_dnn_AffinityMask *self);
FEN_DNN_API fen_dnn_Result fen_dnn_AffinityMask_copy(fen_dnn_AffinityMask *self, const fen_dnn_AffinityMask *src);
// FEN_DNN_ERROR_PARAM for an index outside 0..255.
FEN_DNN_API fen_dnn_Result fen_dnn_AffinityMask_setEnabled(fen_dnn_AffinityMask *self, int32_t cpu,
                                                          fen_dnn_Bool on);
// "0x..." hexadecimal, "0b..." binary (rightmost digit CPU 0) or a decimal
// number; other characters count as 0; NULL is empty. Always 0.
FEN_DNN_API fen_dnn_Result fen_dnn_AffinityMask_fromText(fen_dnn_AffinityMask *self, const char *text);
// Appends "0x" and the lower-case hexadecimal digits without leading zeros
// ("0x0" for the empty set).
FEN_DNN_API fen_dnn_Result fen_dnn_AffinityMask_appendToString(const fen_dnn_AffinityMask *self,
                                                              fen_dnn_String *out);

// One platform sleep; an interrupted sleep is not repeated. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_msleep(int32_t msec);

typedef fen_dnn_Result (*fen_dnn_SyscallQueryFn)(void *platform, fen_dnn_String *out);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Syscall(fen_dnn_Syscall *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_Syscall_init(fen_dnn_Syscall *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Syscall_cleanup(fen_dnn_Syscall *self);
// Fills text cache slot (0 or 1) with the query's answer (NULL query: the
// empty text) and returns it; "" (slot untouched) on failure.
FEN_DNN_API const char *fen_dnn_Syscall_initInfo(fen_dnn_Syscall *self, int32_t slot, fen_dnn_SyscallQueryFn query);
// The variable's value, cached until cleanup (asked once), or NULL when
// unset (not cached) or on failure.
FEN_DNN_API const char *fen_dnn_Syscall_getEnviron(fen_dnn_Syscall *self, const char *name);
FEN_DNN_API fen_dnn_Result fen_dnn_Syscall_getWorkDir(fen_dnn_Syscall *self, fen_dnn_String *out);
FEN_DNN_API fen_dnn_Result fen_dnn_Syscall_setWorkDir(fen_dnn_Syscall *self, const char *path);
// The current time in microseconds from the CB_Syscall table (0 when it
// cannot be had).
FEN_DNN_API int64_t fen_dnn_Syscall_getUsec(fen_dnn_Syscall *self);

FEN_DNN_EXTERN_C_END
