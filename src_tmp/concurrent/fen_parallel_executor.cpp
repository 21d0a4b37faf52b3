#include "concurrent/fen_parallel_executor.h"

#include <algorithm>
#include <string.h>

#include "concurrent/fen_atomic.h"
#include "concurrent/fen_spin.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

using Exec = fen_ParallelExecutor;
using Task = fen_ParallelTask;
using Entry = fen_ParallelExecutorBackendEntry;
using Backend = fen_ParallelExecutorBackend;

// Put into the wait queue to stop the worker threads; each worker puts it
// back for the next one.
Task kTerminate;

constexpr fen_Int32 kCancelled = (fen_Int32)FEN_STATUS_CANCELLED;
constexpr fen_Int64 kTooBig = 0x7FFFFFFF;

using fen_concurrent::ld;
using fen_concurrent::st;

// ---------------------------------------------------------------- Pel back end

struct IndexJob {
  fen_ParallelIndexRoutine routine;
  void *arg;
};

fen_Result backendTask(void *arg, const fen_PelContext *) {
  const Entry *e = static_cast<const Entry *>(arg);
  return (fen_Result)e->start_routine(e->arg);
}

fen_Result backendKernel(void *arg, fen_Int32 index, const fen_PelContext *ctx) {
  const IndexJob *job = static_cast<const IndexJob *>(arg);
  return (fen_Result)job->routine(job->arg, index, ctx->num_tasks);
}

const fen_PelKernel kBackendTask = fen_PelKernelFor<backendTask>();
const fen_PelKernel kBackendKernel = fen_PelKernelFor<backendKernel>();

// Waits for one Pel event, reads its status into *results and releases it.
// Returns what went wrong beyond the work's own result.
fen_Result joinEvent(fen_Pel *pel, fen_PelEvent ev, fen_Int32 *results) {
  fen_Result waited = fen_Pel_waitForEvents(pel, 1, &ev);
  fen_Result status = 0;
  fen_Result ret = fen_Pel_getEventInfo(pel, ev, FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS, &status);
  *results |= (fen_Int32)status;
  if (waited != status) ret |= waited;  // the wait itself failed
  return ret | fen_Pel_releaseEvent(pel, ev);
}

fen_Uint64 backendBytes(fen_Int64 entries) {
  return sizeof(Backend) + (fen_Uint64)entries * (sizeof(Entry) + sizeof(fen_PelEvent));
}

// ---------------------------------------------------------------- own threads

fen_Int64 blockBytes(fen_Int64 payload) {
  return payload > 0xFFFFFFF0 ? kTooBig + 1 : (fen_Int64)fen_Heap2_getBlockSize((fen_Uint32)payload);
}

void runIndices(Exec *x) {
  for (;;) {
    const fen_Int32 j = __atomic_fetch_add(&x->exec_next, 1, __ATOMIC_ACQ_REL);
    if (j >= x->exec_num_tasks) return;
    __atomic_fetch_or(&x->exec_result, x->exec_routine(x->exec_arg, j, x->exec_num_tasks), __ATOMIC_ACQ_REL);
  }
}

// Runs one wait-queue entry: the executor's own address stands for the
// running execute job, anything else is a forked task.
void runEntry(Exec *x, void *entry) {
  if (entry == x) {
    runIndices(x);
    return;
  }
  Task *t = static_cast<Task *>(entry);
  t->result = ld(&x->is_shutdown) ? kCancelled : t->start_routine(FEN_PARALLEL_TASK_ARG(t));
}

void bindToCpu(Exec *x, fen_Int32 worker) {
  if (!x->params.bind_threads) return;
  const fen_Int32 cpu = x->num_cpus > 0 ? x->cpu_list[worker % x->num_cpus] : worker;
  if (cpu < 32) fen_Syscall_setThreadAffinityMask(x->env, 1u << cpu);
}

void restoreCaller(Exec *x) {
  if (!x->params.bind_threads) return;
  const fen_Uint32 m = x->params.caller_affinity_mask;
  fen_Syscall_setThreadAffinityMask(x->env, m != 0 ? m : 0xFFFFFFFFu);
}

// How long a joining caller polls for a finished task before sleeping: it
// has nothing else to run, and waking it costs the finishing worker a system
// call and the caller the wake-up.
constexpr fen_Int32 kJoinSpinNsec = 100000;

// The next entry of a queue, polled for up to nsec before the thread sleeps
// in it: an entry that comes meanwhile is taken without a wake-up. A thread
// that loses an entry to another keeps polling: sleeping then would cost the
// next put a wake-up.
void *takeSoon(fen_LinkedBlockingQueue *q, fen_Int32 nsec) {
  void *entry = nullptr;
  fen_concurrent::spinUntil(
      [&] { return fen_LinkedBlockingQueue_size(q) > 0 && (entry = fen_LinkedBlockingQueue_poll(q)) != nullptr; }, nsec);
  return entry != nullptr ? entry : fen_LinkedBlockingQueue_take(q);
}

// How long an idle worker polls the wait queue: the threads the executor
// may run (fixed at init) and a joining caller share the processors.
fen_Int32 idleSpinNsec(Exec *x) {
  const fen_Int32 w = x->params.work_together ? 1 : 0;
  const fen_Int32 threads = std::min(x->max_nthreads, fen_LinkedBlockingQueue_getCapacity(&x->wait_queue) - w);
  return fen_concurrent::idleSpinNsec(threads + w, x->params.bind_threads ? x->params.affinity_mask : 0);
}

fen_Int32 workerThread(void *arg) {
  Exec *x = static_cast<Exec *>(arg);
  const fen_Int32 worker = __atomic_fetch_add(&x->worker_counter, 1, __ATOMIC_ACQ_REL);
  const fen_Int32 spin = idleSpinNsec(x);
  bindToCpu(x, worker);
  for (;;) {
    void *entry = takeSoon(&x->wait_queue, spin);
    if (entry == nullptr || entry == &kTerminate) {
      if (entry != nullptr) fen_LinkedBlockingQueue_put(&x->wait_queue, entry);
      __atomic_fetch_sub(&x->worker_counter, 1, __ATOMIC_ACQ_REL);
      return entry != nullptr ? 0 : (fen_Int32)FEN_ERROR_STATE;
    }
    runEntry(x, entry);
    fen_LinkedBlockingQueue_put(&x->done_queue, entry);
    bindToCpu(x, worker);
  }
}

fen_Int32 threadTarget(Exec *x) {
  const fen_Int32 w = x->params.work_together ? 1 : 0;
  const fen_Int32 n = x->params.nthreads < 0 ? fen_Syscall_getNumberOfProcessors(x->env) - w : x->params.nthreads;
  fen_Int32 target = std::max(x->num_threads, n);
  target = std::min(target, x->max_nthreads);
  target = std::min(target, fen_LinkedBlockingQueue_getCapacity(&x->wait_queue) - w);
  return std::max(target, 0);
}

fen_Result startThreadsIfNecessary(Exec *x) {
  if (x->threads == nullptr) return FEN_OK;
  const fen_Int32 target = threadTarget(x);
  while (x->num_threads < target) {
    fen_Result r = fen_Thread_start(&x->threads[x->num_threads], workerThread, x);
    if (r != FEN_OK) return r;
    ++x->num_threads;
  }
  return FEN_OK;
}

fen_Result terminateThreads(Exec *x) {
  fen_Result ret = FEN_OK;
  fen_Int32 joined = 0;
  if (x->num_threads == 0) return FEN_OK;
  FEN_CHECK_COND(ret, fen_LinkedBlockingQueue_put(&x->wait_queue, &kTerminate) == 1, FEN_ERROR_STATE, L_end);
  for (; joined < x->num_threads; ++joined) FEN_CHECK(ret, fen_Thread_join(&x->threads[joined]), L_end);
  x->num_threads = 0;
  if (fen_LinkedBlockingQueue_poll(&x->wait_queue) != &kTerminate) ret |= FEN_ERROR_STATE;
  if (fen_LinkedBlockingQueue_poll(&x->wait_queue) != nullptr) ret |= FEN_ERROR_STATE;
L_end:
  return ret;
}

// Moves tasks that no worker has taken to the done queue as cancelled. What
// the done queue has no room for goes back and is cancelled by a worker.
void cancelWaiting(Exec *x) {
  void *entry;
  while ((entry = fen_LinkedBlockingQueue_poll(&x->wait_queue)) != nullptr) {
    if (entry != x && entry != &kTerminate) static_cast<Task *>(entry)->result = kCancelled;
    if (fen_LinkedBlockingQueue_offer(&x->done_queue, entry) != 1) {
      fen_LinkedBlockingQueue_put(&x->wait_queue, entry);
      return;
    }
  }
}

void setDefaults(fen_ParallelExecutorParams *p) {
  FEN_ZERO_OBJECT(p);
  p->nthreads = -1;
  p->bind_threads = 1;
}

// Back to constructed with env and parameters kept.
void reconstruct(Exec *x, fen_Env *env, const fen_ParallelExecutorParams &params) {
  fen_construct_ParallelExecutor(x, env);
  x->params = params;
}

constexpr fen_Int32 kForever = -1;

// Queues a prepared task for the threads. A thread start failure is
// reported, but the task still goes to the threads already running.
fen_Result forkTask(Exec *x, Task *task, bool *queued) {
  *queued = false;
  if (ld(&x->is_shutdown)) return FEN_STATUS_CANCELLED;
  fen_Result ret = startThreadsIfNecessary(x);
  __atomic_fetch_add(&x->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
  *queued = fen_LinkedBlockingQueue_offer(&x->wait_queue, task) == 1;
  if (!*queued) {
    __atomic_fetch_sub(&x->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
    ret |= FEN_ERROR_STATE;
  }
  return ret;
}

// Counts a caller's task in flight and queues it; timeout kForever waits as
// long as needed. 1 when queued.
fen_Int32 queueTask(Exec *x, Task *task, fen_Int32 timeout) {
  if (x == nullptr || x->backend != nullptr || task == nullptr) return 0;
  __atomic_fetch_add(&x->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
  const fen_Int32 ok = timeout == kForever ? fen_LinkedBlockingQueue_put(&x->wait_queue, task)
                                           : fen_LinkedBlockingQueue_offerMillis(&x->wait_queue, task, timeout);
  if (ok != 1) __atomic_fetch_sub(&x->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
  return ok;
}

// Removes a finished task and uncounts it.
Task *finishedTask(Exec *x, fen_Int32 timeout) {
  if (x == nullptr || x->backend != nullptr) return nullptr;
  void *t = timeout == kForever ? fen_LinkedBlockingQueue_take(&x->done_queue)
                                : fen_LinkedBlockingQueue_pollMillis(&x->done_queue, timeout);
  if (t != nullptr) __atomic_fetch_sub(&x->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
  return static_cast<Task *>(t);
}

}  // namespace

extern "C" {

fen_Int32 fen_ParallelExecutor_getBufferSize(fen_Int32 max_nthreads, fen_Int32 queue_size, fen_Int32 max_size_of_arg,
                                             fen_Int32 max_ntasks) {
  if (max_nthreads < 1 || queue_size < 1 || max_size_of_arg < 0 || max_ntasks < 0) return -1;
  const fen_Int32 queue = fen_LinkedBlockingQueue_getBufferSize(queue_size);
  if (queue < 0) return -1;
  const fen_Int64 own = blockBytes((fen_Int64)max_nthreads * sizeof(fen_Thread)) +
                        (fen_Int64)max_ntasks * blockBytes((fen_Int64)sizeof(Task) + max_size_of_arg) + 2LL * queue;
  const fen_Int64 entries = 2LL * queue_size;
  const fen_Int64 pel = blockBytes((fen_Int64)backendBytes(entries)) +
                        std::min<fen_Int64>(max_ntasks, entries) * blockBytes(max_size_of_arg);
  const fen_Int64 need = std::max(own, pel);
  return need > kTooBig ? -1 : (fen_Int32)need;
}

fen_Result fen_construct_ParallelExecutor(fen_ParallelExecutor *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  FEN_ZERO_OBJECT(self);
  self->env = env;
  FEN_CHECK(ret, fen_construct_LinkedBlockingQueue(&self->wait_queue, env), L_end);
  FEN_CHECK(ret, fen_construct_LinkedBlockingQueue(&self->done_queue, env), L_end);
  setDefaults(&self->params);
L_end:
  return ret;
}

fen_Result fen_ParallelExecutor_init(fen_ParallelExecutor *self, fen_Int32 max_nthreads, fen_Int32 queue_size) {
  FEN_REQUIRE(self != nullptr && max_nthreads >= 1 && queue_size >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->params.nthreads != 0 || self->params.work_together, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Env *env = self->env;
  const fen_ParallelExecutorParams params = self->params;
  fen_Uint64 bytes;
  FEN_CHECK(ret, fen_destruct_ParallelExecutor(self), L_end);
  reconstruct(self, env, params);
  if (params.pel != nullptr) {
    const fen_Int64 entries = 2LL * queue_size;
    bytes = backendBytes(entries);
    FEN_CHECK_COND(ret, bytes <= 0xFFFFFFF0u && entries <= 0x7FFFFFFF, FEN_ERROR_PARAM, L_end);
    FEN_CHECK_VALUE(ret, (self->backend = static_cast<Backend *>(fen_malloc(env, (fen_Uint32)bytes))) != nullptr,
                    FEN_ERROR_MALLOC, L_end);
    memset(self->backend, 0, (size_t)bytes);
    self->backend->pel = params.pel;
    self->backend->queue_size = (fen_Int32)entries;
    self->backend->task_args = reinterpret_cast<Entry *>(self->backend + 1);
    self->backend->events = reinterpret_cast<fen_PelEvent *>(self->backend->task_args + entries);
    return FEN_OK;
  }
  self->max_nthreads = max_nthreads;
  self->worker_counter = params.work_together ? 1 : 0;
  self->num_tasks_in_flight = 0;
  FEN_CHECK(ret, fen_LinkedBlockingQueue_init(&self->wait_queue, queue_size), L_undo);
  FEN_CHECK(ret, fen_LinkedBlockingQueue_init(&self->done_queue, queue_size), L_undo);
  for (int bit = 0; bit < 32; ++bit)
    if (params.affinity_mask & (1u << bit)) self->cpu_list[self->num_cpus++] = (fen_Uint8)bit;
  bytes = (fen_Uint64)max_nthreads * sizeof(fen_Thread);
  FEN_CHECK_COND(ret, bytes <= 0xFFFFFFF0u, FEN_ERROR_PARAM, L_undo);
  FEN_CHECK_VALUE(ret, (self->threads = static_cast<fen_Thread *>(fen_malloc(env, (fen_Uint32)bytes))) != nullptr,
                  FEN_ERROR_MALLOC, L_undo);
  for (fen_Int32 i = 0; i < max_nthreads; ++i) fen_construct_Thread(&self->threads[i], env);
  FEN_CHECK(ret, startThreadsIfNecessary(self), L_undo);
  return FEN_OK;
L_undo:
  // Never leave queues that accept tasks without threads to run them.
  ret |= fen_destruct_ParallelExecutor(self);
  reconstruct(self, env, params);
L_end:
  return ret;
}

fen_Result fen_ParallelExecutor_recycle(fen_ParallelExecutor *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Env *env = self->env;
  const fen_ParallelExecutorParams params = self->params;
  FEN_CHECK(ret, fen_destruct_ParallelExecutor(self), L_end);
  reconstruct(self, env, params);
L_end:
  return ret;
}

fen_Result fen_destruct_ParallelExecutor(fen_ParallelExecutor *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Int32 results = 0;
  if (self->backend != nullptr) {
    // Forks still pending hold events and argument copies.
    ret |= fen_ParallelExecutor_join2(self, &results);
    ret |= (fen_Result)results;
  }
  if (self->threads != nullptr) {
    st(&self->is_shutdown, 1);
    cancelWaiting(self);
    ret |= fen_ParallelExecutor_join2(self, &results);
    ret |= (fen_Result)results;
    ret |= terminateThreads(self);
    if (self->num_threads != 0) ret |= FEN_ERROR_STATE;  // threads left unjoined
    for (fen_Int32 i = 0; i < self->max_nthreads; ++i) ret |= fen_destruct_Thread(&self->threads[i]);
    ret |= fen_free(self->env, self->threads);
    self->threads = nullptr;
    if (ld(&self->worker_counter) != (self->params.work_together ? 1 : 0)) ret |= FEN_ERROR_STATE;
  }
  FEN_CHECK(ret, fen_destruct_LinkedBlockingQueue(&self->wait_queue), L_end);
  FEN_CHECK(ret, fen_destruct_LinkedBlockingQueue(&self->done_queue), L_end);
  if (self->backend != nullptr) ret |= fen_free(self->env, self->backend);
  FEN_ZERO_OBJECT(self);
L_end:
  return ret;
}

fen_Result fen_ParallelExecutor_shutdown(fen_ParallelExecutor *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  st(&self->is_shutdown, 1);
  if (self->backend == nullptr) cancelWaiting(self);
  return FEN_OK;
}

fen_ParallelTask *fen_ParallelExecutor_newTask_v1(fen_ParallelExecutor *self, fen_ParallelTaskRoutine start_routine,
                                                  fen_Int32 size_of_arg) {
  if (self == nullptr || start_routine == nullptr || size_of_arg < 0 || self->backend != nullptr) return nullptr;
  if ((fen_Uint64)size_of_arg + sizeof(Task) > 0xFFFFFFF0u) return nullptr;
  const fen_Uint32 bytes = (fen_Uint32)(sizeof(Task) + size_of_arg);
  Task *t = static_cast<Task *>(fen_malloc(self->env, bytes));
  if (t == nullptr) return nullptr;
  memset(t, 0, bytes);
  t->start_routine = start_routine;
  return t;
}

fen_ParallelTask *fen_ParallelExecutor_newTask(fen_ParallelExecutor *self, fen_ParallelTaskRoutine start_routine,
                                               const void *arg, fen_Int32 size_of_arg) {
  if (arg == nullptr && size_of_arg != 0) return nullptr;
  Task *t = fen_ParallelExecutor_newTask_v1(self, start_routine, size_of_arg);
  if (t != nullptr && size_of_arg > 0) memcpy(FEN_PARALLEL_TASK_ARG(t), arg, (size_t)size_of_arg);
  return t;
}

fen_Result fen_ParallelExecutor_deleteTask(fen_ParallelExecutor *self, fen_ParallelTask *task) {
  FEN_REQUIRE(self != nullptr && task != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->backend == nullptr, FEN_ERROR_UNSUPPORTED);
  return fen_free(self->env, task);
}

fen_Result fen_ParallelExecutor_fork_v1(fen_ParallelExecutor *self, fen_ParallelTask *task) {
  FEN_REQUIRE(self != nullptr && task != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->backend == nullptr, FEN_ERROR_UNSUPPORTED);
  bool queued;
  return forkTask(self, task, &queued);
}

fen_Result fen_ParallelExecutor_fork(fen_ParallelExecutor *self, fen_ParallelTaskRoutine start_routine,
                                     const void *arg, fen_Int32 size_of_arg) {
  FEN_REQUIRE(start_routine != nullptr && size_of_arg >= 0 && (arg != nullptr || size_of_arg == 0),
              FEN_ERROR_PARAM);
  if (self == nullptr) return (fen_Result)start_routine(const_cast<void *>(arg));
  if (ld(&self->is_shutdown)) return FEN_STATUS_CANCELLED;
  fen_Result ret = FEN_OK;
  Backend *b = self->backend;
  if (b != nullptr) {
    fen_Int32 i = ld(&b->num_forked);
    do {
      FEN_CHECK_COND(ret, i < b->queue_size, FEN_ERROR_STATE, L_end);
    } while (!__atomic_compare_exchange_n(&b->num_forked, &i, i + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    Entry *e = &b->task_args[i];
    e->start_routine = start_routine;
    FEN_CHECK_VALUE(ret, (e->arg = fen_malloc(self->env, (fen_Uint32)size_of_arg)) != nullptr, FEN_ERROR_MALLOC,
                    L_end);
    if (size_of_arg > 0) memcpy(e->arg, arg, (size_t)size_of_arg);
    ret |= fen_Pel_enqueueTask(b->pel, &kBackendTask, e, 0, nullptr, &b->events[i]);
    if (FEN_IS_ERROR(ret)) {
      // Not queued: join finds nothing to wait for in this entry.
      fen_free(self->env, e->arg);
      e->arg = nullptr;
      b->events[i] = 0;
    }
    return ret;
  }
  {
    Task *t = fen_ParallelExecutor_newTask(self, start_routine, arg, size_of_arg);
    FEN_CHECK_VALUE(ret, t != nullptr, FEN_ERROR_MALLOC, L_end);
    bool queued = false;
    ret |= forkTask(self, t, &queued);
    if (!queued) ret |= fen_free(self->env, t);  // refused: still ours
  }
L_end:
  return ret;
}

fen_Result fen_ParallelExecutor_join2(fen_ParallelExecutor *self, fen_Int32 *results) {
  fen_Result ret = FEN_OK;
  fen_Int32 res = 0;
  if (self == nullptr) goto L_store;
  if (self->backend != nullptr) {
    Backend *b = self->backend;
    // The count is re-read: forks made meanwhile are joined too.
    for (fen_Int32 i = 0; i < ld(&b->num_forked); ++i) {
      if (b->events[i] != 0) ret |= joinEvent(b->pel, b->events[i], &res);
      b->events[i] = 0;
      ret |= fen_free(self->env, b->task_args[i].arg);
      b->task_args[i].arg = nullptr;
    }
    st(&b->num_forked, 0);
    goto L_store;
  }
  if (self->params.work_together && self->threads != nullptr) {
    if (self->params.bind_threads) bindToCpu(self, 0);
    void *entry;
    while ((entry = fen_LinkedBlockingQueue_poll(&self->wait_queue)) != nullptr) {
      if (entry == &kTerminate || entry == self) {  // not a forked task: the workers' business
        fen_LinkedBlockingQueue_put(&self->wait_queue, entry);
        break;
      }
      // Accounted here rather than through the done queue, which may be full.
      Task *t = static_cast<Task *>(entry);
      runEntry(self, t);
      res |= t->result;
      ret |= fen_free(self->env, t);
      __atomic_fetch_sub(&self->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
    }
    restoreCaller(self);
  }
  while (ld(&self->num_tasks_in_flight) >= 1) {
    void *entry = takeSoon(&self->done_queue, kJoinSpinNsec);
    FEN_CHECK_COND(ret, entry != nullptr && entry != self && entry != &kTerminate, FEN_ERROR_STATE, L_store);
    Task *t = static_cast<Task *>(entry);
    res |= t->result;
    ret |= fen_free(self->env, t);
    __atomic_fetch_sub(&self->num_tasks_in_flight, 1, __ATOMIC_ACQ_REL);
  }
L_store:
  if (results != nullptr) *results = res;
  return ret;
}

fen_Result fen_ParallelExecutor_join(fen_ParallelExecutor *self) {
  fen_Int32 results = 0;
  fen_Result ret = fen_ParallelExecutor_join2(self, &results);
  return ret | (fen_Result)results;
}

fen_Result fen_ParallelExecutor_execute(fen_ParallelExecutor *self, fen_ParallelIndexRoutine task_routine,
                                        void *kernel_arg, fen_Int32 num_tasks, fen_Int32 *results) {
  FEN_REQUIRE(task_routine != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Int32 res = 0;
  if (self == nullptr) {
    const fen_Int32 n = std::max(num_tasks, 1);
    for (fen_Int32 i = 0; i < n; ++i) res |= task_routine(kernel_arg, i, n);
  } else if (self->backend != nullptr) {
    fen_Pel *pel = self->backend->pel;
    const fen_Int32 n = num_tasks >= 1 ? num_tasks : fen_Pel_getNumberOfWorkers(pel);
    IndexJob job = {task_routine, kernel_arg};
    fen_PelEvent ev = 0;
    FEN_CHECK(ret, fen_Pel_enqueueKernel(pel, &kBackendKernel, &job, n, 0, nullptr, &ev), L_store);
    ret |= joinEvent(pel, ev, &res);
  } else {
    FEN_CHECK_COND(ret, self->threads != nullptr, FEN_ERROR_STATE, L_store);
    FEN_CHECK_COND(ret,
                   ld(&self->num_tasks_in_flight) == 0 && fen_LinkedBlockingQueue_size(&self->wait_queue) == 0 &&
                       fen_LinkedBlockingQueue_size(&self->done_queue) == 0,
                   FEN_ERROR_STATE, L_store);
    ret |= startThreadsIfNecessary(self);
    const fen_Int32 n = num_tasks >= 1 ? num_tasks : self->num_threads + (self->params.work_together ? 1 : 0);
    st(&self->exec_result, 0);
    self->exec_routine = task_routine;
    self->exec_arg = kernel_arg;
    self->exec_num_tasks = n;
    st(&self->exec_next, 0);
    // Each marker lets a worker claim indices until none is left, so the
    // queues never hold more markers than they have room for.
    const fen_Int32 markers = std::min(n, fen_LinkedBlockingQueue_getCapacity(&self->wait_queue));
    fen_Int32 queued = 0;
    while (queued < markers && fen_LinkedBlockingQueue_offer(&self->wait_queue, self) == 1) ++queued;
    if (self->params.work_together) {
      void *entry;
      while ((entry = fen_LinkedBlockingQueue_poll(&self->wait_queue)) != nullptr) {
        runEntry(self, entry);
        fen_LinkedBlockingQueue_put(&self->done_queue, entry);
      }
    }
    for (fen_Int32 k = 0; k < queued; ++k)
      if (takeSoon(&self->done_queue, kJoinSpinNsec) != self) ret |= FEN_ERROR_STATE;
    if (queued == 0) runIndices(self);  // no room at all: the caller does the work
    while (fen_LinkedBlockingQueue_poll(&self->wait_queue) != nullptr) ret |= FEN_ERROR_STATE;
    while (fen_LinkedBlockingQueue_poll(&self->done_queue) != nullptr) ret |= FEN_ERROR_STATE;
    res = ld(&self->exec_result);
  }
L_store:
  if (results != nullptr) *results = res;
  return ret;
}

fen_Int32 fen_ParallelExecutor_put(fen_ParallelExecutor *self, fen_ParallelTask *task) {
  return queueTask(self, task, kForever);
}

fen_Int32 fen_ParallelExecutor_offer(fen_ParallelExecutor *self, fen_ParallelTask *task) {
  return queueTask(self, task, 0);
}

fen_Int32 fen_ParallelExecutor_offerMillis(fen_ParallelExecutor *self, fen_ParallelTask *task, fen_Int32 timeout_ms) {
  return queueTask(self, task, std::max(timeout_ms, 0));
}

fen_ParallelTask *fen_ParallelExecutor_take(fen_ParallelExecutor *self) { return finishedTask(self, kForever); }

fen_ParallelTask *fen_ParallelExecutor_poll(fen_ParallelExecutor *self) { return finishedTask(self, 0); }

fen_ParallelTask *fen_ParallelExecutor_pollMillis(fen_ParallelExecutor *self, fen_Int32 timeout_ms) {
  return finishedTask(self, std::max(timeout_ms, 0));
}

fen_Int32 fen_ParallelExecutor_getNumberOfTasks(fen_ParallelExecutor *self) {
  return self == nullptr || self->backend != nullptr ? -1 : ld(&self->num_tasks_in_flight);
}

fen_Int32 fen_ParallelExecutor_getNumberOfWorkers(const fen_ParallelExecutor *self) {
  if (self == nullptr) return 1;
  if (self->backend != nullptr) return fen_Pel_getNumberOfWorkers(self->backend->pel);
  return self->num_threads + (self->params.work_together ? 1 : 0);
}

fen_Int32 fen_ParallelExecutor_getNumberOfWaitingTasks(fen_ParallelExecutor *self) {
  return self == nullptr || self->backend != nullptr ? -1 : fen_LinkedBlockingQueue_size(&self->wait_queue);
}

fen_Int32 fen_ParallelExecutor_getNumberOfFinishedTasks(fen_ParallelExecutor *self) {
  return self == nullptr || self->backend != nullptr ? -1 : fen_LinkedBlockingQueue_size(&self->done_queue);
}

void *fen_concurrent_test_stub(void *p) { return p; }

fen_Int64 fen_concurrent_test_fib(fen_Int32 n) {
  return n < 2 ? 1 : fen_concurrent_test_fib(n - 1) + fen_concurrent_test_fib(n - 2);
}

fen_Int32 fen_concurrent_test_getTestCancelled(fen_Int32 flag) { return flag != 0 ? 1 : 0; }

}  // extern "C"
