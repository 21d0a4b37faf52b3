// fen_Pel: the worker pool of the imaging engines.
//
// A pool has up to 16 workers: background threads started by fen_Pel_init
// and, by default, the calling thread, which is worker 0 and helps while it
// waits. Work is a kernel over N task indices or a single task; each piece
// of work occupies a work slot and is named by a fen_PelEvent handle. Work
// can wait for other events (a wait list), user events are completed by the
// caller, and any thread can wait for events or for everything enqueued.
// A kernel's indices are split into one contiguous slice per worker; a
// worker that finishes its slice steals half of the largest remaining one
// (on the express lane below, only from an owner that never came or that
// has stopped claiming for a while).
//
// The pool record holds all pool memory; the arena supplies only the
// platform mutexes and condition variables. The record's size and a few
// behaviours are build settings (fen_build_config.h): slot and wait-node
// counts, user events, refusal of more than 16 background workers, and how
// waiting threads help. A module that embeds a fen_Pel is therefore
// registered PER_BUILD; a module compiled once for every build sees the
// record as an incomplete type and may only pass pointers.
//
// A NULL pool is valid for every run and wait operation: the work then runs
// inline on the caller.
//
// Locks: lock_work before lock_ready_list before lock_steal; no pool lock is
// held while kernel code runs. Workers join and leave a ready work with
// atomic counts (fen_PelWork::inside); the ready list's lock is taken to
// attach, to take a work off the list and to give its slices back, so an
// execute costs a fixed number of acquisitions whatever the worker count.
// An execute whose caller may act as a worker, while no other execute
// does, skips the slots and the ready list: it publishes its kernel on the
// express lane, which polling workers watch, runs slices itself and counts
// the workers out with one atomic word (fen_PelPrivate::lane). Which thread
// acts as a worker id is one atomic word per id, taken without a lock.
#pragma once

#include "concurrent/locks/fen_condition.h"
#include "concurrent/locks/fen_lock.h"
#include "concurrent/thread/fen_thread.h"
#include "fen_syscall.h"

#if __has_include("fen_build_config.h")
#include "fen_build_config.h"
#define FEN_PEL_RECORD_VISIBLE 1
#else
#define FEN_PEL_RECORD_VISIBLE 0
#endif

FEN_EXTERN_C_BEGIN

#define FEN_PEL_MAX_THREADS 16
// Worker ids: 16, or 17 in the builds that accept 16 background workers
// beside a joining caller.
#define FEN_PEL_MAX_WORKERS 17
#define FEN_PEL_NUM_SLICES 256
#define FEN_PEL_CPU_LIST_LENGTH 32
// Largest task count of one kernel: indices are claimed with 32-bit atomic
// adds that may run past the end, so the count stays well below 2^31.
#define FEN_PEL_MAX_TASKS 0x40000000

// Which waiting threads help the pool (the build's FEN_BUILD_PEL_ASSIST): one
// thread per worker id at a time, which may nest; one thread for the whole
// pool, without nesting; or every thread that maps to a worker id.
#define FEN_PEL_ASSIST_PER_WORKER 0
#define FEN_PEL_ASSIST_ONE_THREAD 1
#define FEN_PEL_ASSIST_UNGUARDED 2

#define FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS 0
#define FEN_PEL_NUM_EVENT_COMMAND 1
#define FEN_PEL_NUM_PROFILING_COMMAND 4

typedef struct fen_Pel fen_Pel;
typedef fen_Uint32 fen_PelEvent;  // 0 is never issued: no event

typedef struct fen_PelParams {
  fen_Int32 num_cores;              // workers incl. a joining caller; <= 0: processor count
  fen_Uint32 affinity_mask;         // CPUs the workers may run on; 0: no binding
  fen_Uint32 caller_affinity_mask;  // given back to a caller after it worked; 0: all CPUs
  fen_Int32 caller_joins;           // non-zero: the calling thread is worker 0
  fen_Int32 bind_each_worker;       // non-zero: worker w runs kernels on CPU list entry w
  fen_Int32 shared_counter;         // non-zero: all workers claim from one counter
  fen_Int32 timeout_msec;           // longest single wait of a waiting caller
  void *hook_arg;
  void (*on_worker_start)(void *hook_arg);  // each background worker, before its first work
  void (*on_worker_exit)(void *hook_arg);   // each background worker, after its loop
} fen_PelParams;

typedef struct fen_PelContext {
  fen_Pel *pel;           // NULL when running inline
  fen_Int32 worker_id;    // 0 for a joining caller and inline runs
  fen_Int32 num_tasks;    // 0 for a single task
  // 0 inline and for an execute its caller runs alone; for an execute on the
  // pool's express lane a value no caller holds as a handle.
  fen_PelEvent event;
} fen_PelContext;

// A kernel's driver: claims indices by atomic fetch-and-add of 1 on *next
// until the claimed value reaches end and runs each; before running an
// index, while *bound is 0 and affinity_mask is non-zero, it pins the thread
// with fen_Syscall_setThreadAffinityMask and sets *bound once that succeeds.
// Stores its bound state in *bound; returns the OR of the results.
typedef fen_Result (*fen_PelDriver)(const fen_PelContext *ctx, void *kernel_arg, fen_Int32 *next, fen_Int32 end,
                                    fen_Uint32 affinity_mask, fen_Int32 *bound);

typedef fen_Result (*fen_PelBodyOnce)(void *kernel_arg, const fen_PelContext *ctx);
typedef fen_Result (*fen_PelBodyEach)(void *kernel_arg, fen_Int32 index, const fen_PelContext *ctx);
typedef fen_Result (*fen_PelBodyRange)(void *kernel_arg, fen_Int32 first, fen_Int32 end, const fen_PelContext *ctx);

#define FEN_PEL_MODE_ONCE 0
#define FEN_PEL_MODE_EACH 1
#define FEN_PEL_MODE_RANGE 2

// A static record per kernel, defined next to the code that uses it.
typedef struct fen_PelKernel {
  fen_PelDriver f;
  union {
    fen_PelBodyOnce once;
    fen_PelBodyEach each;
    fen_PelBodyRange range;
  } body;  // called directly when the work runs inline, as `mode` says
  fen_Int32 mode;
} fen_PelKernel;

#if FEN_PEL_RECORD_VISIBLE
#define FEN_PEL_NUM_WORKS FEN_BUILD_PEL_NUM_WORKS
#define FEN_PEL_NUM_WAIT_NODES FEN_BUILD_PEL_NUM_WAIT_NODES

// Slices sit 64 bytes apart: workers claim from their own slice with atomic
// adds, and neighbours on one cache line would slow each other down.
typedef struct fen_PelSlice {
  fen_Int32 next;  // atomic: next index to claim
  fen_Int32 end;
  fen_Int32 busy;  // atomic: a thread runs as this slice's worker; a second one is a guest and keeps off it
  fen_Int32 pad[13];
} fen_PelSlice;

struct fen_PelWork;

typedef struct fen_PelWaitNode {
  struct fen_PelWaitNode *next;
  struct fen_PelWork *work;  // the work that waits
} fen_PelWaitNode;

typedef struct fen_PelWork {
  struct fen_PelWork *next;  // ready-list link; 1: taken
  fen_PelEvent event;        // the slot is in use while its low bits name the slot
  fen_Result status;         // OR of driver results, inherited failures, cancel bit, user status
  fen_Int32 refcount;        // references callers hold through the handle
  fen_Int32 pending;         // prerequisites left
  fen_Int32 num_tasks;       // 0 for a single task
  fen_Int32 retiring;        // atomic: a thread leaving the work has set out to take it off the list
  // Written once by each worker as its slice runs out, and read by thieves:
  // away from `inside`, so that a worker's last claims and its leaving do
  // not pass one line back and forth with a thread polling the count.
  fen_Uint32 exhausted;      // atomic: bit k set while slice k has nothing left to steal
  fen_Int32 lane_owned;      // atomic, the express lane's record only: an execute runs on the lane
  fen_PelDriver f;           // NULL: nothing to run
  void *kernel_arg;
  fen_PelSlice *slices;      // slice chunk of a running kernel
  fen_PelWaitNode *waiters;  // works waiting for this one; 1: complete
  fen_PelWaitNode *waiters_tail;
  fen_Int32 ready;           // attached (or about to be) to the ready list
  fen_Int32 user;            // a user event
  fen_Int32 unheld;          // enqueued without a handle: only fen_Pel_finish reports its status
  fen_PelSlice spare_slice;  // claimed from by every worker when no slice chunk is free
  // Written by every worker that joins or leaves: 64 bytes away from the
  // fields above, which the workers read and which change once per run.
  fen_Int32 inside;  // atomic, once ready: workers inside, plus 1 while on the ready list
  // The express lane's record only (fen_PelPrivate::lane):
  fen_Int32 sleepers;  // atomic: background workers asleep, who do not watch the lane
  fen_Int32 pad[12];
} fen_PelWork;

typedef struct fen_PelWorkerEntry {
  fen_Uint64 thread_id;
  fen_Int32 worker_id;
} fen_PelWorkerEntry;

typedef struct fen_PelPrivate {
  fen_Env *env;
  fen_Int32 state;  // atomic; bit 0 started
  fen_PelParams params;
  fen_PelWork works[FEN_PEL_NUM_WORKS];
  // The express lane: an execute whose caller can work hands its kernel to
  // the polling workers without a slot or a lock. `inside` is the lane's
  // run word (run number, open bit, sleeping-caller bit, workers inside);
  // the slices are a chunk set aside at start. The lane is never on the
  // ready list, so its address also serves as the mark that stopping the
  // pool puts at the list's head.
  fen_PelWork lane;
  fen_PelWork *ready_head;
  fen_PelWork *ready_tail;
  fen_PelWaitNode *free_nodes;
  fen_PelWaitNode nodes[FEN_PEL_NUM_WAIT_NODES];
  fen_PelSlice *free_slices;
  fen_PelSlice slices[FEN_PEL_NUM_SLICES];
  fen_Int32 num_remote_workers;
  fen_Int32 spin_nsec;  // how long an idle worker polls before it sleeps
  fen_Int32 start_counter;  // atomic
  fen_Int32 num_free_works;
  fen_Uint32 event_cursor;
  fen_Int32 num_enqueued, num_taken, num_completed;  // atomic reads across locks
  fen_Result unheld_status;  // under lock_work: OR of the completed unheld works since the last finish
  fen_Int32 assist_depth[FEN_PEL_MAX_WORKERS];   // the holder's nesting, written by the holder only
  fen_UintPtr assist_owner[FEN_PEL_MAX_WORKERS];  // atomic: the thread acting as each worker id; 0: none
  fen_Int32 assist_busy;  // atomic: the builds where one waiting thread at a time helps
  fen_Uint32 assist_leaves;  // atomic: helpers that have left, so a waiter turned away looks again
  fen_Uint8 cpu_list[FEN_PEL_CPU_LIST_LENGTH];
  fen_Lock lock_work, lock_ready_list, lock_steal;
  // Atomic: a thief holds lock_steal. Thieves read it before they try the
  // lock, on a line of its own, so waiting thieves do not pull the lock's
  // line or the slices away from the holder and the workers.
  fen_Int32 steal_pad[15];
  fen_Int32 stealing;
  fen_Int32 steal_pad_end[15];
  fen_Condition cond_ready_list_not_empty;  // bound to lock_ready_list
  fen_Condition cond_work_complete;         // bound to lock_work
  fen_Thread threads[FEN_PEL_MAX_THREADS];
  fen_PelWorkerEntry worker_table[FEN_PEL_MAX_THREADS];
  fen_Int32 num_registered;  // atomic
} fen_PelPrivate;

struct fen_Pel {
  fen_PelParams params;  // written by the caller before fen_Pel_init
  fen_PelPrivate p;
};
#endif  // FEN_PEL_RECORD_VISIBLE

// Arena bytes: four reentrant locks, two conditions and sixteen threads
// (only three locks are made; the figure reserves four).
FEN_API fen_Int32 fen_Pel_getBufferSize(void);

// Zeroes the record, stores env, constructs the locks, conditions and
// threads (the first failure is returned) and sets the default parameters.
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Pel(fen_Pel *pel, fen_Env *env);

// num_cores 0, no masks, caller_joins 1, bind_each_worker 0, shared_counter
// 0, timeout_msec 3000; the hook fields are left. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Pel_resetParams(fen_PelParams *params);

// Starts the pool from its public parameters (recycling a started pool
// first). FEN_ERROR_PARAM for NULL, or in the builds that refuse it, for
// more than 16 background workers; a lock, condition or thread failure
// (FEN_ERROR_SYSCALL), after which the pool stays not started.
FEN_API fen_Result fen_Pel_init(fen_Pel *pel);

// A started pool's private parameters (num_cores the worker count used);
// otherwise num_cores 1 and the defaults. The hook fields of params are
// left unchanged when the pool is not started. FEN_ERROR_PARAM for NULL params.
FEN_API fen_Result fen_Pel_getParams(fen_Pel *pel, fen_PelParams *params);

// Workers of a started pool (a joining caller included); 1 for NULL or a
// pool that is not started.
FEN_API fen_Int32 fen_Pel_getNumberOfWorkers(fen_Pel *pel);

// Stops the workers (queued works are dropped: finish first) and returns to
// constructed. FEN_OK when not started; FEN_ERROR_PARAM for NULL; a join or
// lock failure.
FEN_API fen_Result fen_Pel_recycle(fen_Pel *pel);

// Recycles, destructs the parts and zeroes the record. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_Pel(fen_Pel *pel);

// Runs a kernel over num_tasks indices and waits for it. Returns the OR of
// the work's results (driver results, cancel bit) with the wait's result.
// FEN_ERROR_PARAM for a negative or too large num_tasks or a kernel without
// driver. NULL pool: inline, the body's result. Pool not started:
// FEN_ERROR_STATE. num_tasks 0 or a NULL kernel on a started pool: FEN_OK.
// FEN_ERROR_TIMEOUT when no completion came for timeout_msec: the work is
// then cancelled and the call returns only once none of its indices runs.
// Work for one worker (a pool of one, or a single index) runs on a caller
// that may act as a worker, as that worker; in the builds that guard
// helping, while no other thread does (the unguarded build lets waiting
// threads share a worker's id, as its helpers always have).
FEN_API fen_Result fen_Pel_execute(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg, fen_Int32 num_tasks);

// Enqueues a kernel after the events of the wait list; with `event`, stores
// its handle holding one reference the caller must release. A NULL kernel
// makes a barrier event. FEN_ERROR_PARAM for negative counts, too many
// tasks, a NULL list with a count, or a kernel without driver. NULL pool:
// runs inline (the wait list is ignored, *event unwritten) and returns the
// body's result. Pool not started: FEN_ERROR_STATE. All slots in use: the
// caller helps or waits; FEN_ERROR_TIMEOUT after timeout_msec without a
// free slot. FEN_ERROR_STATE when the wait nodes run out. Nothing is
// enqueued on failure.
FEN_API fen_Result fen_Pel_enqueueKernel(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg,
                                         fen_Int32 num_tasks, fen_Int32 num_events_in_wait_list,
                                         const fen_PelEvent *event_wait_list, fen_PelEvent *event);

// The same for a single task (a mode 0 kernel; other modes run nothing).
FEN_API fen_Result fen_Pel_enqueueTask(fen_Pel *pel, const fen_PelKernel *kernel, void *kernel_arg,
                                       fen_Int32 num_events_in_wait_list, const fen_PelEvent *event_wait_list,
                                       fen_PelEvent *event);

// Waits until every listed event is complete (or released), helping as a
// worker where the caller is one. Returns the OR of the listed works'
// results with the wait's result. FEN_ERROR_PARAM for a count below 1 or a
// NULL list; FEN_OK for a NULL pool; FEN_ERROR_STATE for a pool that is not
// started. FEN_ERROR_TIMEOUT when no completion came for timeout_msec: the
// listed works are then cancelled and the call returns once none of them
// runs; the caller keeps its references.
FEN_API fen_Result fen_Pel_waitForEvents(fen_Pel *pel, fen_Int32 num_events_in_wait_list,
                                         const fen_PelEvent *event_wait_list);

// Waits until every work enqueued since init has completed. Returns the OR
// of the results of the works enqueued without an event pointer that
// completed since the last finish (no handle can report them) with the
// wait's result; works with a handle report through it only. FEN_OK for
// NULL; FEN_ERROR_STATE when not started; on FEN_ERROR_TIMEOUT everything
// unfinished is cancelled as for waitForEvents.
FEN_API fen_Result fen_Pel_finish(fen_Pel *pel);

// Adds or drops one reference. FEN_ERROR_STATE for a stale handle, no
// reference left, or a pool that is not started. Releasing the last
// reference of a complete work frees its slot. Releasing event 0 and any
// call with a NULL pool: FEN_OK.
FEN_API fen_Result fen_Pel_retainEvent(fen_Pel *pel, fen_PelEvent event);
FEN_API fen_Result fen_Pel_releaseEvent(fen_Pel *pel, fen_PelEvent event);

#if FEN_PEL_RECORD_VISIBLE && FEN_BUILD_PEL_USER_EVENTS
// A user event: a work with nothing to run, completed by the caller, with
// one reference. FEN_ERROR_PARAM for NULL event; FEN_OK for a NULL pool;
// FEN_ERROR_STATE for a pool that is not started.
FEN_API fen_Result fen_Pel_createUserEvent(fen_Pel *pel, fen_PelEvent *event);

// Completes a user event with status; a non-zero status cancels every work
// waiting on it. FEN_ERROR_PARAM for status 0x10000 or a handle naming
// another kind of work; FEN_OK without effect for a NULL pool, a free slot
// or a complete work.
FEN_API fen_Result fen_Pel_setUserEventStatus(fen_Pel *pel, fen_PelEvent event, fen_Result status);
#endif

// FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS: writes the work's status (a
// fen_Result) when complete, 0x10000 before. FEN_ERROR_PARAM for another name
// or NULL param_value; writes 0 with FEN_OK for a NULL pool, with
// FEN_ERROR_STATE for a pool not started; FEN_ERROR_STATE for a released event.
FEN_API fen_Result fen_Pel_getEventInfo(fen_Pel *pel, fen_PelEvent event, fen_Uint32 param_name, void *param_value);

// Names 0 to 3: writes a 64-bit 0 (no profiling data is collected).
// FEN_ERROR_PARAM for another name or NULL param_value.
FEN_API fen_Result fen_Pel_getEventProfilingInfo(fen_Pel *pel, fen_PelEvent event, fen_Uint32 param_name,
                                                 void *param_value);

FEN_EXTERN_C_END

#ifdef __cplusplus
// The driver contract written once: a driver that claims indices and calls
// Body, whose signature picks the mode. A kernel record for a body:
//   static const fen_PelKernel kRows = fen_PelKernelFor<rowsBody>();
template <auto Body>
fen_Result fen_PelDrive(const fen_PelContext *ctx, void *kernel_arg, fen_Int32 *next, fen_Int32 end,
                        fen_Uint32 affinity_mask, fen_Int32 *bound) {
  fen_Result ret = FEN_OK;
  fen_Int32 is_bound = *bound;
  // A work without an event is one its caller runs alone: nobody else reads
  // its counter, so claims need no atomic add.
  const bool alone = ctx->event == 0;
  for (;;) {
    fen_Int32 i = alone ? (*next)++ : __atomic_fetch_add(next, 1, __ATOMIC_RELAXED);
    if (i >= end) break;
    if (!is_bound && affinity_mask != 0)
      is_bound = fen_Syscall_setThreadAffinityMask(nullptr, affinity_mask) == FEN_OK;
    if constexpr (__is_same(decltype(Body), fen_PelBodyOnce)) {
      ret |= Body(kernel_arg, ctx);
    } else if constexpr (__is_same(decltype(Body), fen_PelBodyEach)) {
      ret |= Body(kernel_arg, i, ctx);
    } else {
      ret |= Body(kernel_arg, i, i + 1, ctx);
    }
  }
  *bound = is_bound;
  return ret;
}

template <auto Body>
constexpr fen_PelKernel fen_PelKernelFor() {
  fen_PelKernel k{};
  k.f = fen_PelDrive<Body>;
  if constexpr (__is_same(decltype(Body), fen_PelBodyOnce)) {
    k.body.once = Body;
    k.mode = FEN_PEL_MODE_ONCE;
  } else if constexpr (__is_same(decltype(Body), fen_PelBodyEach)) {
    k.body.each = Body;
    k.mode = FEN_PEL_MODE_EACH;
  } else {
    k.body.range = Body;
    k.mode = FEN_PEL_MODE_RANGE;
  }
  return k;
}
#endif
