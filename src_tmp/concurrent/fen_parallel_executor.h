// fen_ParallelExecutor: fork/join over the executor's own worker threads or
// over a started fen_Pel.
//
// A caller forks tasks (a start routine and a copied argument block) and
// joins, which waits for all of them and ORs their 32-bit results. Worker
// threads take tasks from a blocking wait queue and put them, finished, into
// a done queue; with work_together the joining thread works too. With
// params.pel set the executor starts no threads and runs everything on the
// pool. A NULL executor is valid wherever a task runs: fork runs the routine
// at once, join returns 0, execute loops over the indices.
//
// Fork, join and execute are meant for one controlling thread; an execute
// must not be mixed with forked tasks that are not yet joined.
#pragma once

#include "concurrent/fen_linked_blocking_queue.h"
#include "concurrent/fen_pel.h"
#include "concurrent/thread/fen_thread.h"

FEN_EXTERN_C_BEGIN

typedef fen_Int32 (*fen_ParallelTaskRoutine)(void *arg);
typedef fen_Int32 (*fen_ParallelIndexRoutine)(void *arg, fen_Int32 index, fen_Int32 num_tasks);

typedef struct fen_ParallelExecutorParams {
  fen_Int32 nthreads;               // threads wanted; < 0: processor count (minus 1 with work_together)
  fen_Int32 work_together;          // non-zero: the joining thread runs waiting tasks too
  fen_Int32 bind_threads;           // non-zero: each worker binds itself to one CPU
  fen_Uint32 affinity_mask;         // CPUs for binding; 0: worker i on CPU i
  fen_Uint32 caller_affinity_mask;  // given back to the joining thread; 0: all CPUs
  fen_Pel *pel;                     // set: run on this pool, start no threads
  fen_Int32 reserved[8];            // room for later fields; kept by init and recycle
} fen_ParallelExecutorParams;

// One forked task in the arena; the argument block follows the record.
typedef struct fen_ParallelTask {
  fen_Int32 result;  // the routine's result, or 0x20000 when cancelled
  fen_ParallelTaskRoutine start_routine;
} fen_ParallelTask;
#define FEN_PARALLEL_TASK_ARG(task) ((void *)((fen_ParallelTask *)(task) + 1))

typedef struct fen_ParallelExecutorBackendEntry {
  fen_ParallelTaskRoutine start_routine;
  void *arg;  // arena copy of the argument block
} fen_ParallelExecutorBackendEntry;

// The Pel back end; entries and events follow the record.
typedef struct fen_ParallelExecutorBackend {
  fen_Pel *pel;
  fen_Int32 queue_size;  // forks allowed between joins
  fen_Int32 num_forked;  // atomic
  fen_ParallelExecutorBackendEntry *task_args;
  fen_PelEvent *events;
} fen_ParallelExecutorBackend;

typedef struct fen_ParallelExecutor {
  fen_Env *env;
  fen_ParallelExecutorParams params;
  fen_Int32 is_shutdown;         // atomic
  fen_Int32 max_nthreads;
  fen_Int32 num_threads;
  fen_Int32 worker_counter;      // atomic
  fen_Int32 num_tasks_in_flight; // atomic
  fen_LinkedBlockingQueue wait_queue;
  fen_LinkedBlockingQueue done_queue;
  fen_Thread *threads;
  fen_Uint8 cpu_list[32];
  fen_Int32 num_cpus;
  fen_Int32 exec_result;  // atomic OR
  fen_ParallelIndexRoutine exec_routine;
  void *exec_arg;
  fen_Int32 exec_next;    // atomic
  fen_Int32 exec_num_tasks;
  fen_ParallelExecutorBackend *backend;
} fen_ParallelExecutor;

// Arena bytes for up to max_nthreads threads, queues of queue_size and
// max_ntasks tasks of max_size_of_arg argument bytes at a time (block
// overhead included, and enough for a Pel back end of the same sizes); -1
// for max_nthreads or queue_size below 1, a negative other value, or a size
// beyond 31 bits.
FEN_API fen_Int32 fen_ParallelExecutor_getBufferSize(fen_Int32 max_nthreads, fen_Int32 queue_size,
                                                     fen_Int32 max_size_of_arg, fen_Int32 max_ntasks);

// Zeroes the record, stores env, constructs both queues and sets the default
// parameters (nthreads -1, bind_threads 1, the rest 0). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_ParallelExecutor(fen_ParallelExecutor *self, fen_Env *env);

// Starts from the parameters (destructing a used executor first): binds the
// Pel back end, or initialises the queues and starts the threads.
// FEN_ERROR_PARAM for NULL, sizes below 1, or nthreads 0 without
// work_together; FEN_ERROR_MALLOC; a thread start failure. On failure the
// executor is left constructed.
FEN_API fen_Result fen_ParallelExecutor_init(fen_ParallelExecutor *self, fen_Int32 max_nthreads, fen_Int32 queue_size);

// Destructs (its failure is returned) and constructs again with env and the
// parameters kept. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ParallelExecutor_recycle(fen_ParallelExecutor *self);

// Cancels what still waits, joins everything, stops the threads and frees
// all. Returns the OR of the joining status, the task results (a cancelled
// task contributes 0x20000) and any inconsistency found (FEN_ERROR_STATE).
FEN_API fen_Result fen_destruct_ParallelExecutor(fen_ParallelExecutor *self);

// Refuses further forks (0x20000) and cancels tasks not yet started.
// FEN_ERROR_PARAM for NULL. Not while an execute runs.
FEN_API fen_Result fen_ParallelExecutor_shutdown(fen_ParallelExecutor *self);

// Forks start_routine with a copy of size_of_arg bytes from arg.
// FEN_ERROR_PARAM for a NULL routine or NULL arg with a size. NULL executor:
// runs it at once and returns its result. After shutdown: 0x20000.
// FEN_ERROR_MALLOC; FEN_ERROR_STATE when the wait queue is full or the back
// end's entries are used up (nothing is queued then); a thread start
// failure (the task is still queued).
FEN_API fen_Result fen_ParallelExecutor_fork(fen_ParallelExecutor *self, fen_ParallelTaskRoutine start_routine,
                                             const void *arg, fen_Int32 size_of_arg);

// A task record with the argument copied in (newTask) or zeroed room for it
// (newTask_v1). NULL for a NULL executor or routine, NULL arg with a size, a
// negative size, a back end, or an exhausted arena.
FEN_API fen_ParallelTask *fen_ParallelExecutor_newTask(fen_ParallelExecutor *self,
                                                       fen_ParallelTaskRoutine start_routine, const void *arg,
                                                       fen_Int32 size_of_arg);
FEN_API fen_ParallelTask *fen_ParallelExecutor_newTask_v1(fen_ParallelExecutor *self,
                                                          fen_ParallelTaskRoutine start_routine,
                                                          fen_Int32 size_of_arg);

// Queues a prepared task. FEN_ERROR_PARAM for NULL; FEN_ERROR_UNSUPPORTED
// with a back end; 0x20000 after shutdown; FEN_ERROR_STATE when the wait
// queue is full (the task stays the caller's).
FEN_API fen_Result fen_ParallelExecutor_fork_v1(fen_ParallelExecutor *self, fen_ParallelTask *task);

// Returns a task to the arena. FEN_ERROR_PARAM for NULL; FEN_ERROR_UNSUPPORTED
// with a back end.
FEN_API fen_Result fen_ParallelExecutor_deleteTask(fen_ParallelExecutor *self, fen_ParallelTask *task);

// Waits for every forked task. Returns the status of joining and stores the
// OR of the task results in *results (when non-NULL). Every task, event and
// argument copy is released, also after a failure.
FEN_API fen_Result fen_ParallelExecutor_join2(fen_ParallelExecutor *self, fen_Int32 *results);

// join2, returning the status OR-ed with the task results.
FEN_API fen_Result fen_ParallelExecutor_join(fen_ParallelExecutor *self);

// Runs task_routine(kernel_arg, index, n) for every index and stores the OR
// of the results in *results (when non-NULL). num_tasks below 1 means one
// index per worker. FEN_ERROR_PARAM for a NULL routine; FEN_ERROR_STATE when
// the wait queue holds unjoined tasks.
FEN_API fen_Result fen_ParallelExecutor_execute(fen_ParallelExecutor *self, fen_ParallelIndexRoutine task_routine,
                                                void *kernel_arg, fen_Int32 num_tasks, fen_Int32 *results);

// Queue access for callers that manage tasks themselves (0, NULL or -1 for
// a NULL executor or one with a back end; no thread is started). put, offer
// and offerMillis count the task in flight and queue it (1 when queued);
// take, poll and pollMillis remove a finished task and uncount it.
FEN_API fen_Int32 fen_ParallelExecutor_put(fen_ParallelExecutor *self, fen_ParallelTask *task);
FEN_API fen_Int32 fen_ParallelExecutor_offer(fen_ParallelExecutor *self, fen_ParallelTask *task);
FEN_API fen_Int32 fen_ParallelExecutor_offerMillis(fen_ParallelExecutor *self, fen_ParallelTask *task,
                                                   fen_Int32 timeout_ms);
FEN_API fen_ParallelTask *fen_ParallelExecutor_take(fen_ParallelExecutor *self);
FEN_API fen_ParallelTask *fen_ParallelExecutor_poll(fen_ParallelExecutor *self);
FEN_API fen_ParallelTask *fen_ParallelExecutor_pollMillis(fen_ParallelExecutor *self, fen_Int32 timeout_ms);

FEN_API fen_Int32 fen_ParallelExecutor_getNumberOfTasks(fen_ParallelExecutor *self);
// Workers that run forked tasks: those of the Pel back end, otherwise the
// started threads plus one when the joining thread works along; 1 for NULL
// (forks then run inline).
FEN_API fen_Int32 fen_ParallelExecutor_getNumberOfWorkers(const fen_ParallelExecutor *self);
FEN_API fen_Int32 fen_ParallelExecutor_getNumberOfWaitingTasks(fen_ParallelExecutor *self);
FEN_API fen_Int32 fen_ParallelExecutor_getNumberOfFinishedTasks(fen_ParallelExecutor *self);

// Left in the library for its own tests: p itself; the n-th Fibonacci number
// by plain recursion (1 for n < 2); 1 for a non-zero flag, else 0.
FEN_API void *fen_concurrent_test_stub(void *p);
FEN_API fen_Int64 fen_concurrent_test_fib(fen_Int32 n);
FEN_API fen_Int32 fen_concurrent_test_getTestCancelled(fen_Int32 flag);

FEN_EXTERN_C_END
