#include "fen_dnn_para.h"

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_log.h"
#include "concurrent/fen_spin.h"

namespace {

// Flags and counters that waiting threads read without a lock.
int32_t peek(const int32_t *field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }
void poke(int32_t *field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELEASE); }
void bump(int32_t *field, int32_t delta) { __atomic_add_fetch(field, delta, __ATOMIC_ACQ_REL); }

fen_dnn_CB_Thread *threadTable(fen_dnn_Env *env) {
  if (env->thread_table) return (fen_dnn_CB_Thread *)env->thread_table;
  return (fen_dnn_CB_Thread *)fen_dnn_Env_installAndGetCB(env, "CB_Thread", fen_dnn_installCB_Thread);
}

fen_dnn_Result yieldCpu(fen_dnn_Env *env) {
  fen_dnn_CB_Thread *cb = threadTable(env);
  return cb && cb->switchThread ? cb->switchThread() : FEN_DNN_OK;
}

int64_t nowUsec(fen_dnn_Env *env) { return env->syscall ? fen_dnn_Syscall_getUsec(env->syscall) : 0; }

// A hand-out holds the mutex for a fraction of a microsecond, while a
// thread that sleeps on a taken mutex needs several to come back: a worker
// that finds it taken tries again a moment before it blocks.
void lockMutex(fen_dnn_Para *p) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (p->mutex.cb->trylock && p->mutex.cb->trylock(p->mutex.obj) == FEN_DNN_OK) return;
    fen_concurrent::cpuRelax();
  }
  p->mutex.cb->lock(p->mutex.obj);
}
void unlockMutex(fen_dnn_Para *p) { p->mutex.cb->unlock(p->mutex.obj); }
void broadcast(fen_dnn_Cond *c) { c->cb->broadcast(c->obj); }
void waitOn(fen_dnn_Para *p, fen_dnn_Cond *c) { c->cb->wait(c->obj, p->mutex.obj); }
void lockSpin(fen_dnn_Para *p) { fen_dnn_lockWord(&p->spin.lock); }
void unlockSpin(fen_dnn_Para *p) { fen_dnn_unlockWord(&p->spin.lock); }

// start, run, finish and cleanup hold both locks, so workers of either mode
// see their changes.
void lockBoth(fen_dnn_Para *p) {
  lockSpin(p);
  lockMutex(p);
}
void unlockBoth(fen_dnn_Para *p) {
  unlockMutex(p);
  unlockSpin(p);
}

// A node without tasks still passes through the hand-out once (its function
// is not called), so that it finishes and releases its successors.
int32_t taskSlots(const fen_dnn_ParaNode *node) { return node->task_num > 0 ? node->task_num : 1; }

void updateHints(fen_dnn_Para *p) {
  poke(&p->has_work, p->net && p->net->runnable.count > 0);
  poke(&p->has_caller_work, p->net && p->net->runnable_caller.count > 0);
}

bool allParked(fen_dnn_Para *p) { return peek(&p->parked_num) + peek(&p->waiting_caller) >= p->worker_num - 1; }

// The background workers park within a step of the lock after the run
// stops, so the caller polls a moment before it yields the processor.
void waitUntilParked(fen_dnn_Para *p) {
  if (fen_concurrent::spinUntil([&] { return allParked(p); }, p->idle_spin_nsec)) return;
  while (!allParked(p)) yieldCpu(p->env);
}

// What one pass of a worker's step did.
struct Step {
  fen_dnn_ParaNode *task = nullptr;    // handed out to the worker, or NULL
  int32_t index = 0;                   // its task index
  bool node_finished = false;          // the worker's last task completed its node
  bool stopped_now = false;            // the worker set stopped
};

// One step of a worker, under the lock of the mode: record the task just
// run (done), check whether the run is over, hand out the next task.
Step stepOnce(fen_dnn_ParaWorker *w, fen_dnn_ParaNode *done, fen_dnn_Result done_result, bool caller) {
  fen_dnn_Para *p = w->para;
  fen_dnn_ParaNet *net = p->net;
  Step s;
  if (done) {
    p->result |= done_result;
    done->finished_task_num += 1;
    if (done->finished_task_num == taskSlots(done)) {
      s.node_finished = true;
      net->finished_num += 1;
      p->result |= fen_dnn_ParaNode_moveNextNodesToRunnableListIfPossible(done, nullptr);
      updateHints(p);
      fen_dnn_TimeStat *stat = done->time_stat;
      if (stat && stat->started) p->result |= fen_dnn_TimeStat_add(stat, stat->last_start, nowUsec(p->env));
    }
  }
  if (!peek(&p->stopped)) {
    bool over = p->hook ? p->hook->finished_task_num >= taskSlots(p->hook)
                        : net && !net->runnable.count && !net->runnable_caller.count &&
                              net->finished_num >= net->nodes.length;
    if (over) {
      poke(&p->stopped, 1);
      s.stopped_now = true;
    }
  }
  if (peek(&p->quit) || peek(&p->stopped) || !net) return s;
  fen_dnn_List *list = caller && net->runnable_caller.count ? &net->runnable_caller
                       : net->runnable.count                ? &net->runnable
                                                            : nullptr;
  if (!list) return s;
  fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)list->head->data;
  int32_t index = node->assigned_task_num++;
  w->arg.task_num = node->task_num;
  w->arg.worker_index = w->index;
  w->arg.worker_num = p->worker_num;
  w->arg.node = node;
  w->arg.net = net;
  w->arg.para = p;
  if (index == 0 && node->time_stat) {
    node->time_stat->last_start = node->time_stat->last_end = nowUsec(p->env);
    node->time_stat->started = 1;
  }
  if (node->assigned_task_num >= taskSlots(node)) {
    fen_dnn_List_erase(list, node->runnable_entry);
    node->runnable_list = nullptr;
    node->runnable_entry = nullptr;
    updateHints(p);
  }
  s.task = node;
  s.index = index;
  return s;
}

// Steps until the worker has a task with work or none is left. A slot
// without work (the one pass of a node without tasks) is completed at once
// in the same hold of the lock: releasing the lock and taking it again
// would only delay the node's successors.
Step step(fen_dnn_ParaWorker *w, fen_dnn_ParaNode *done, fen_dnn_Result done_result, bool caller) {
  Step total;
  for (;;) {
    const Step s = stepOnce(w, done, done_result, caller);
    total.node_finished = total.node_finished || s.node_finished;
    total.stopped_now = total.stopped_now || s.stopped_now;
    if (!s.task || (s.task->func && s.index < s.task->task_num)) {
      total.task = s.task;
      total.index = s.index;
      return total;
    }
    done = s.task;
    done_result = FEN_DNN_OK;
  }
}

// The task itself, without any lock. The index is the one just handed out.
fen_dnn_Result runTask(fen_dnn_ParaWorker *w, fen_dnn_ParaNode *node, int32_t index) {
  if (!node->func || index >= node->task_num) return FEN_DNN_OK;
  return node->func(node->obj, index, &w->arg);
}

// A background worker that holds no task and is outside a step counts as
// parked: finish waits only for tasks still running, so a worker that
// waits for work, or was preempted while it waited, does not hold up the
// end of a run. Such a worker takes a task only through a step under the
// lock, which sees stopped, after leaving the count.
bool leaveWait(fen_dnn_Para *p, fen_dnn_ParaWorker *w) { return peek(&p->quit) || peek(&w->repark) || !peek(&p->stopped); }

// Polls `ready` a moment without the lock, then sleeps on the wake
// condition unless it came true. The last check and the wait are one step
// under the mutex, and everyone who changes what `ready` reads (a node made
// runnable, stopped, quit, a re-park request) does so under it and
// broadcasts before releasing it, so no wake is lost.
template <typename Ready>
void pollThenSleep(fen_dnn_Para *p, Ready ready) {
  if (fen_concurrent::spinUntil(ready, p->idle_spin_nsec)) return;
  lockMutex(p);
  if (!ready()) waitOn(p, &p->wake);
  unlockMutex(p);
}

// Between runs (stopped): waking a sleeping thread takes longer than many
// a network's layers, so the worker polls a moment for the next run before
// it sleeps.
void restUntilRun(fen_dnn_Para *p, fen_dnn_ParaWorker *w) {
  pollThenSleep(p, [&] { return leaveWait(p, w); });
}

// Normal mode, no task found, mutex released: during a run, until another
// worker's completion has made work (polling first, as the next layer
// usually follows within a task's time; a serial stretch longer than the
// poll is slept through instead of costing a processor per idle worker);
// when the run has stopped, until the next one.
void idleNormal(fen_dnn_Para *p, fen_dnn_ParaWorker *w) {
  bump(&p->parked_num, 1);
  while (!peek(&p->quit) && !peek(&w->repark)) {
    if (peek(&p->stopped)) {
      restUntilRun(p, w);
      if (!peek(&p->stopped)) break;
      continue;
    }
    pollThenSleep(p, [&] { return peek(&p->has_work) || peek(&p->stopped) || peek(&p->quit) || peek(&w->repark); });
    if (peek(&p->has_work) && !peek(&p->stopped)) break;
  }
  bump(&p->parked_num, -1);
}

// After a step of a normal-mode worker, under the mutex: idle background
// workers sleep until a node becomes runnable or the run stops.
void wakeIdle(fen_dnn_Para *p, const Step &s) {
  if (((s.node_finished && peek(&p->has_work)) || s.stopped_now) && peek(&p->parked_num)) broadcast(&p->wake);
}

void bgNormal(fen_dnn_ParaWorker *w) {
  fen_dnn_Para *p = w->para;
  fen_dnn_ParaNode *done = nullptr;
  fen_dnn_Result done_result = FEN_DNN_OK;
  for (;;) {
    lockMutex(p);
    Step s = step(w, done, done_result, false);
    done = nullptr;
    wakeIdle(p, s);
    if (s.node_finished && (peek(&p->has_work) || peek(&p->has_caller_work)) && peek(&p->waiting_caller))
      broadcast(&p->progress);
    if (s.stopped_now && peek(&p->waiting_caller)) broadcast(&p->progress);
    unlockMutex(p);
    if (s.task) {
      done_result = runTask(w, s.task, s.index);
      done = s.task;
      continue;
    }
    if (peek(&p->quit) || peek(&w->repark)) return;
    idleNormal(p, w);
  }
}

void bgBoosted(fen_dnn_ParaWorker *w) {
  fen_dnn_Para *p = w->para;
  fen_dnn_ParaNode *done = nullptr;
  fen_dnn_Result done_result = FEN_DNN_OK;
  for (;;) {
    if (!done) {
      while (!peek(&p->has_work) && !peek(&p->quit) && !peek(&p->stopped) && !peek(&w->repark)) {
        yieldCpu(p->env);
      }
    }
    lockSpin(p);
    Step s = step(w, done, done_result, false);
    done = nullptr;
    unlockSpin(p);
    if (s.task) {
      done_result = runTask(w, s.task, s.index);
      done = s.task;
      continue;
    }
    if (peek(&p->quit) || peek(&w->repark)) return;
    if (peek(&p->stopped)) {
      bump(&p->parked_num, 1);
      while (peek(&p->stopped) && !peek(&p->quit) && !peek(&w->repark)) restUntilRun(p, w);
      bump(&p->parked_num, -1);
    }
  }
}

}  // namespace

fen_dnn_Result fen_dnn_ParaWorker_processFgNormal(fen_dnn_ParaWorker *self) {
  fen_dnn_Para *p = self->para;
  fen_dnn_ParaNode *done = nullptr;
  fen_dnn_Result done_result = FEN_DNN_OK;
  // Before it sleeps on the progress condition the calling thread polls a
  // moment for work or the end of the run, which usually follow within a
  // task's time; it sleeps only after a poll ran out, in the same hold of
  // the mutex as the step that found nothing, so no broadcast is missed.
  bool poll = true;
  for (;;) {
    if (!done && (peek(&p->stopped) || peek(&p->quit))) return FEN_DNN_OK;
    lockMutex(p);
    Step s = step(self, done, done_result, true);
    done = nullptr;
    wakeIdle(p, s);
    if (s.task) {
      unlockMutex(p);
      done_result = runTask(self, s.task, s.index);
      done = s.task;
      continue;
    }
    if (peek(&p->stopped) || peek(&p->quit)) {
      unlockMutex(p);
      return FEN_DNN_OK;
    }
    if (poll) {
      unlockMutex(p);
      poll = fen_concurrent::spinUntil(
          [&] { return peek(&p->has_work) || peek(&p->has_caller_work) || peek(&p->stopped) || peek(&p->quit); },
          p->idle_spin_nsec);
      continue;
    }
    bump(&p->waiting_caller, 1);
    waitOn(p, &p->progress);
    bump(&p->waiting_caller, -1);
    unlockMutex(p);
    poll = true;
  }
}

fen_dnn_Result fen_dnn_ParaWorker_processFgBoosted(fen_dnn_ParaWorker *self) {
  fen_dnn_Para *p = self->para;
  fen_dnn_ParaNode *done = nullptr;
  fen_dnn_Result done_result = FEN_DNN_OK;
  // The step comes before any wait: a run with nothing left to hand out (no
  // nodes, every node stripped, the rest of the graph finished while the
  // run was paused at a hook) has no completion to come that would end it,
  // so only a step's stop check does.
  for (;;) {
    lockSpin(p);
    Step s = step(self, done, done_result, true);
    done = nullptr;
    unlockSpin(p);
    if (s.task) {
      done_result = runTask(self, s.task, s.index);
      done = s.task;
      continue;
    }
    if (peek(&p->stopped) || peek(&p->quit)) return FEN_DNN_OK;
    // Nothing to hand out, but tasks still run elsewhere: their completions
    // make work or end the run.
    while (!peek(&p->has_work) && !peek(&p->has_caller_work) && !peek(&p->quit) && !peek(&p->stopped)) {
      yieldCpu(p->env);
    }
  }
}

fen_dnn_Result fen_dnn_ParaWorker_processBg(fen_dnn_ParaWorker *self) {
  fen_dnn_Para *p = self->para;
  while (!peek(&p->quit)) {
    poke(&self->repark, 0);
    if (peek(&p->boosted)) {
      bgBoosted(self);
    } else {
      bgNormal(self);
    }
  }
  return FEN_DNN_OK;
}

namespace {

void *workerEntry(void *argument) {
  return (void *)(intptr_t)fen_dnn_ParaWorker_processBg((fen_dnn_ParaWorker *)argument);
}

// Ends the background threads 1 .. started - 1 and joins them.
fen_dnn_Result stopWorkers(fen_dnn_Para *self, int32_t started) {
  lockBoth(self);
  poke(&self->quit, 1);
  broadcast(&self->wake);
  unlockBoth(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 1; i < started; ++i) {
    void *exit_value = nullptr;
    ret |= fen_dnn_Thread_join(&self->worker[i].thread, &exit_value);
    self->worker[i].exit_value = (int64_t)(intptr_t)exit_value;
  }
  return ret;
}

fen_dnn_Result releaseAll(fen_dnn_Para *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->worker) ret |= FEN_DNN_DESTROY_ARRAY(self->env, ParaWorker, self->worker, self->worker_num);
  self->worker = nullptr;
  self->worker_num = 0;
  self->parked_num = 0;
  self->waiting_caller = 0;
  self->result = FEN_DNN_OK;
  self->net = nullptr;
  self->hook = nullptr;
  ret |= fen_dnn_Mutex_cleanup(&self->mutex);
  ret |= fen_dnn_Cond_cleanup(&self->wake);
  ret |= fen_dnn_Cond_cleanup(&self->progress);
  ret |= fen_dnn_Spinlock_cleanup(&self->spin);
  self->quit = 0;
  self->stopped = 0;
  self->has_work = 0;
  self->has_caller_work = 0;
  self->initialised = 0;
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_ParaWorker(fen_dnn_ParaWorker *self, fen_dnn_Env *env) {
  fen_dnn_construct_Thread(&self->thread, env);
  self->exit_value = 0;
  self->repark = 0;
  self->index = 0;
  self->para = nullptr;
  self->arg = fen_dnn_DnnForwardArg{0, 0, 0, nullptr, nullptr, nullptr};
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaWorker_init(fen_dnn_ParaWorker *self) { return fen_dnn_Thread_init(&self->thread); }

fen_dnn_Result fen_dnn_ParaWorker_cleanup(fen_dnn_ParaWorker *self) { return fen_dnn_Thread_cleanup(&self->thread); }

fen_dnn_Result fen_dnn_construct_Para(fen_dnn_Para *self, fen_dnn_Env *env) {
  self->worker = nullptr;
  self->worker_num = 0;
  self->boosted = 0;
  self->parked_num = 0;
  self->waiting_caller = 0;
  self->result = FEN_DNN_OK;
  self->net = nullptr;
  self->hook = nullptr;
  fen_dnn_construct_Mutex(&self->mutex, env);
  fen_dnn_construct_Cond(&self->wake, env);
  fen_dnn_construct_Cond(&self->progress, env);
  fen_dnn_construct_Spinlock(&self->spin, env);
  self->quit = 0;
  self->stopped = 0;
  self->has_work = 0;
  self->has_caller_work = 0;
  self->initialised = 0;
  self->idle_spin_nsec = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Para_init(fen_dnn_Para *self, int32_t i_worker_num) {
  fen_dnn_Result ret = fen_dnn_Para_cleanup(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (i_worker_num <= 0) i_worker_num = self->env->cpu_num > 0 ? self->env->cpu_num : 1;
  FEN_DNN_CHECK_RETURN(self->env, NULL == (self->worker = FEN_DNN_CREATE_ARRAY(self->env, ParaWorker, i_worker_num)),
                       FEN_DNN_ERROR_MALLOC);
  self->worker_num = i_worker_num;
  for (int32_t i = 0; i < i_worker_num; ++i) {
    self->worker[i].index = i;
    self->worker[i].para = self;
    ret |= fen_dnn_ParaWorker_init(&self->worker[i]);
  }
  ret |= fen_dnn_Mutex_init(&self->mutex);
  ret |= fen_dnn_Cond_init(&self->wake);
  ret |= fen_dnn_Cond_init(&self->progress);
  ret |= fen_dnn_Spinlock_init(&self->spin);
  if (!self->mutex.obj || !self->wake.obj || !self->progress.obj) ret |= FEN_DNN_ERROR_MALLOC;
  if (FEN_DNN_IS_ERROR(ret)) return ret | releaseAll(self);
  self->stopped = 1;
  self->idle_spin_nsec = fen_concurrent::idleSpinNsec(i_worker_num, 0);
  int32_t started = 1;
  for (; started < i_worker_num; ++started) {
    fen_dnn_Result r = fen_dnn_Thread_start(&self->worker[started].thread, workerEntry, &self->worker[started]);
    if (FEN_DNN_IS_ERROR(r)) {
      // Waiting for all workers to park would never end: end the ones that
      // did start and report the failure.
      ret |= r;
      break;
    }
  }
  if (FEN_DNN_IS_ERROR(ret)) return ret | stopWorkers(self, started) | releaseAll(self);
  waitUntilParked(self);
  lockMutex(self);
  unlockMutex(self);
  self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Para_cleanup(fen_dnn_Para *self) {
  if (!self->initialised) return releaseAll(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->net) ret |= fen_dnn_Para_finish(self) & FEN_DNN_ERROR;
  ret |= stopWorkers(self, self->worker_num);
  return ret | releaseAll(self);
}

fen_dnn_Result fen_dnn_Para_setBoosted(fen_dnn_Para *self, fen_dnn_Bool boosted) {
  boosted = boosted ? 1 : 0;
  if (peek(&self->boosted) == boosted) return FEN_DNN_OK;
  poke(&self->boosted, boosted);
  if (!self->initialised) return FEN_DNN_OK;
  lockMutex(self);
  for (int32_t i = 1; i < self->worker_num; ++i) poke(&self->worker[i].repark, 1);
  broadcast(&self->wake);
  unlockMutex(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 1; i < self->worker_num; ++i) {
    while (peek(&self->worker[i].repark)) ret |= yieldCpu(self->env);
  }
  waitUntilParked(self);
  lockMutex(self);
  unlockMutex(self);
  return ret;
}

fen_dnn_Bool fen_dnn_Para_isRunning(const fen_dnn_Para *self) { return self->net != nullptr; }

int32_t fen_dnn_Para_workerNum(const fen_dnn_Para *self) { return self->worker_num; }

fen_dnn_Result fen_dnn_Para_start(fen_dnn_Para *self, fen_dnn_ParaNet *net) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->initialised) {
    ret |= fen_dnn_Para_init(self, 0);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  if (self->net) ret |= fen_dnn_Para_finish(self) & FEN_DNN_ERROR;
  if (!net) return ret;
  lockBoth(self);
  fen_dnn_Result r = fen_dnn_ParaNet_startExecution(net, self);
  if (!FEN_DNN_IS_ERROR(r)) self->net = net;
  unlockBoth(self);
  return ret | r;
}

namespace {

// One worker: the whole graph in sorted order on the calling thread.
fen_dnn_Result runInline(fen_dnn_Para *self) {
  fen_dnn_ParaNet *net = self->net;
  fen_dnn_ParaWorker *w = &self->worker[0];
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < net->nodes.length; ++i) {
    fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)net->nodes.items[i];
    if (node->stripped || node->finished_task_num >= taskSlots(node)) continue;
    fen_dnn_TimeStat *stat = node->time_stat;
    int64_t start = stat ? nowUsec(self->env) : 0;
    w->arg = fen_dnn_DnnForwardArg{node->task_num, 0, 1, node, net, self};
    if (node->func) {
      for (int32_t t = 0; t < node->task_num; ++t) ret |= node->func(node->obj, t, &w->arg);
    }
    if (stat) ret |= fen_dnn_TimeStat_add(stat, start, nowUsec(self->env));
    node->assigned_task_num = node->finished_task_num = taskSlots(node);
    net->finished_num += 1;
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_Para_run(fen_dnn_Para *self, fen_dnn_ParaNode *io_hook) {
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_FALSE == fen_dnn_Para_isRunning(self), FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, NULL != io_hook && io_hook->net != self->net, FEN_DNN_ERROR_PARAM);
  if (io_hook && fen_dnn_ParaNode_isStripped(io_hook)) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_WARN, NULL, __FILE__, __LINE__);
    fen_dnn_Env_endLog(self->env, "Set hook NULL because it is stripped.\n");
    io_hook = nullptr;
  }
  if (self->worker_num == 1) {
    self->result |= runInline(self);
    return FEN_DNN_OK;
  }
  lockBoth(self);
  // Polling workers start at the clearing of stopped, so it comes last.
  self->hook = io_hook;
  updateHints(self);
  broadcast(&self->wake);
  poke(&self->stopped, 0);
  unlockBoth(self);
  if (peek(&self->boosted)) {
    fen_dnn_ParaWorker_processFgBoosted(&self->worker[0]);
  } else {
    fen_dnn_ParaWorker_processFgNormal(&self->worker[0]);
  }
  // Work is left while a node has not finished, whether or not it is still
  // listed: tasks of other nodes may run on after a hook has finished.
  lockBoth(self);
  fen_dnn_Result ret = FEN_DNN_IS_ERROR(self->result) ? 0 : self->net->finished_num < self->net->nodes.length ? 1 : 0;
  unlockBoth(self);
  return ret;
}

fen_dnn_Result fen_dnn_Para_finish(fen_dnn_Para *self) {
  if (!self->net) return FEN_DNN_OK;
  // Only this thread clears stopped (in run), so one already set needs no
  // lock.
  if (!peek(&self->stopped)) {
    lockBoth(self);
    poke(&self->stopped, 1);
    unlockBoth(self);
  }
  // Tasks still running on background workers after a hook pause report
  // into the result, so it is taken only once every worker has parked.
  waitUntilParked(self);
  lockBoth(self);
  fen_dnn_Result ret = self->result;
  self->result = FEN_DNN_OK;
  fen_dnn_ParaNet_finishExecution(self->net);
  self->net = nullptr;
  self->hook = nullptr;
  updateHints(self);
  unlockBoth(self);
  return ret;
}

fen_dnn_Result fen_dnn_Para_exec(fen_dnn_Para *self, fen_dnn_ParaNet *net) {
  fen_dnn_Result ret = fen_dnn_Para_start(self, net);
  if (FEN_DNN_IS_ERROR(ret) || !self->net) return ret;
  fen_dnn_Para_run(self, nullptr);
  return ret | fen_dnn_Para_finish(self);
}
