// fen_dnn_Para: runs a task graph (fen_dnn_ParaNet) on a fixed set of
// workers. The calling thread is worker 0 and n - 1 background threads are
// the others. Workers take tasks node by node in dependency order; a
// node's tasks may run on several workers at once; a node whose
// predecessors have all finished becomes runnable; the results of all
// tasks are OR-ed into the run's result, and a failing task does not stop
// the run.
//
// Waiting: in normal mode idle background threads block on the wake
// condition and the calling thread on the progress condition; in boosted
// mode every worker spins and yields while it waits, for the lowest latency
// between short nodes. Between runs every background thread is parked on
// the wake condition in both modes. Before a thread sleeps it polls a
// moment (idle_spin_nsec: 50 us when the workers fit the processors, 2 us
// when they do not), so back-to-back runs and a caller whose last tasks
// run elsewhere do not pay a wake-up. A background worker that holds no
// task and waits, polling or asleep, counts as parked: finish waits only
// for tasks still running.
//
// Locking: all bookkeeping of a run is changed under the mutex (normal
// mode) or the spin lock (boosted mode); start, run, finish and cleanup
// hold both. The work hints and the stopped and quit flags are also read
// without a lock by waiting threads; every decision is checked again under
// the lock. Task functions run without any executor lock. One thread owns
// the executor: start, run, finish, setBoosted and cleanup are called from
// it, never concurrently.
#pragma once

#include "fen_dnn_para_net.h"
#include "fen_dnn_spinlock.h"
#include "fen_dnn_thread.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_ParaWorker {
  fen_dnn_Thread thread;               // never started for worker 0
  int64_t exit_value;                  // filled by the join
  int32_t repark;                      // 1: leave the mode loop and choose again
  int32_t index;
  fen_dnn_Para *para;
  fen_dnn_DnnForwardArg arg;           // rewritten before each task
  fen_dnn_Env *env;
} fen_dnn_ParaWorker;

struct fen_dnn_Para {
  fen_dnn_ParaWorker *worker;
  int32_t worker_num;
  int32_t boosted;
  int32_t parked_num;                  // background workers without a task, waiting (polling or on the wake condition)
  int32_t waiting_caller;              // 0 or 1: the calling thread on the progress condition
  fen_dnn_Result result;               // OR of the task results of the run
  fen_dnn_ParaNet *net;                // NULL: no run open
  fen_dnn_ParaNode *hook;              // the run pauses when this node has finished
  fen_dnn_Mutex mutex;
  fen_dnn_Cond wake;
  fen_dnn_Cond progress;
  fen_dnn_Spinlock spin;
  int32_t quit;
  int32_t stopped;                     // 1: nothing is handed out; background workers park
  int32_t has_work;                    // hint: the any-thread list is not empty
  int32_t has_caller_work;             // hint: the caller-only list is not empty
  int32_t initialised;
  int32_t idle_spin_nsec;              // how long an idle worker polls before it sleeps
  fen_dnn_Env *env;
};

// 0; no workers, normal mode.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Para(fen_dnn_Para *self, fen_dnn_Env *env);
// Cleans up, then starts worker_num - 1 background threads (worker_num <= 0:
// the Env's CPU count, at least 1) and returns once they are all parked.
// FEN_DNN_ERROR_MALLOC (reported) when the workers cannot be allocated; the
// error of a mutex, condition or thread that cannot be had, in which case
// the threads already started are ended and joined again. The executor
// stays uninitialised on failure.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_init(fen_dnn_Para *self, int32_t worker_num);
// Closes an open run, stops and joins the background threads; the OR of
// the finish, join and release results.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_cleanup(fen_dnn_Para *self);
// Switches the waiting strategy of all workers (not during a run). 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_setBoosted(fen_dnn_Para *self, fen_dnn_Bool boosted);
// Opens a run of net (initialising with the default count when needed and
// finishing an open run first); NULL only finishes. 0, the init or finish
// error, or the graph's refusal (fen_dnn_ParaNet_startExecution: a cyclic
// graph, a graph another executor runs): no run is open then.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_start(fen_dnn_Para *self, fen_dnn_ParaNet *net);
// Runs the open run until it ends, until hook (a node of the graph, or
// NULL) has finished, or, with one worker, through the whole graph in
// order on the calling thread (the hook is then ignored). 1 when it paused
// at the hook with a node not yet finished and no task failed (no error
// bit) so far, else 0;
// FEN_DNN_ERROR_STATE when no run is open, FEN_DNN_ERROR_PARAM for a hook
// of another graph (both reported, nothing changes). A stripped hook is
// dropped with a warning.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_run(fen_dnn_Para *self, fen_dnn_ParaNode *hook);
// Waits until no background task runs, then closes the run; the OR of all
// task results of the run (0 when none is open).
FEN_DNN_API fen_dnn_Result fen_dnn_Para_finish(fen_dnn_Para *self);
// start, run without hook, finish: the OR of the start and finish results.
FEN_DNN_API fen_dnn_Result fen_dnn_Para_exec(fen_dnn_Para *self, fen_dnn_ParaNet *net);
FEN_DNN_API fen_dnn_Bool fen_dnn_Para_isRunning(const fen_dnn_Para *self);
// The worker count (0 before init).
FEN_DNN_API int32_t fen_dnn_Para_workerNum(const fen_dnn_Para *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ParaWorker(fen_dnn_ParaWorker *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaWorker_init(fen_dnn_ParaWorker *self);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaWorker_cleanup(fen_dnn_ParaWorker *self);
// A background thread's loop; 0 once quit is set.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaWorker_processBg(fen_dnn_ParaWorker *self);
// The calling thread's loop of one run; they return once the executor is
// stopped or quitting.
FEN_DNN_API fen_dnn_Result fen_dnn_ParaWorker_processFgNormal(fen_dnn_ParaWorker *self);
FEN_DNN_API fen_dnn_Result fen_dnn_ParaWorker_processFgBoosted(fen_dnn_ParaWorker *self);

FEN_DNN_EXTERN_C_END
