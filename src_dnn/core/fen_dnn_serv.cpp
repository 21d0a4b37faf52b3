#include "fen_dnn_serv.h"

#include <initializer_list>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

// The state and the cancel flags are written under the mutex and also read
// by workers between calls of the service function.
int32_t peek(const int32_t *field) { return __atomic_load_n(field, __ATOMIC_ACQUIRE); }
void poke(int32_t *field, int32_t value) { __atomic_store_n(field, value, __ATOMIC_RELEASE); }

fen_dnn_CB_Thread *threadTable(fen_dnn_Env *env) {
  if (env->thread_table) return (fen_dnn_CB_Thread *)env->thread_table;
  return (fen_dnn_CB_Thread *)fen_dnn_Env_installAndGetCB(env, "CB_Thread", fen_dnn_installCB_Thread);
}

int64_t currentThreadId(fen_dnn_Env *env) {
  fen_dnn_CB_Thread *cb = threadTable(env);
  return cb && cb->getCurrentThreadId ? cb->getCurrentThreadId() : 0;
}

void yieldCpu(fen_dnn_Env *env) {
  fen_dnn_CB_Thread *cb = threadTable(env);
  if (cb && cb->switchThread) cb->switchThread();
}

// Pins a started thread to the last CPU.
fen_dnn_Result pinToLastCpu(fen_dnn_Env *env, fen_dnn_Thread *thread) {
  fen_dnn_CB_Thread *cb = threadTable(env);
  if (!cb || !cb->setAffinityMask || !thread->obj) return FEN_DNN_ERROR_STATE;
  fen_dnn_AffinityMask mask;
  fen_dnn_AffinityMask_clear(&mask);
  fen_dnn_AffinityMask_setEnabled(&mask, (env->cpu_num > 0 ? env->cpu_num : 1) - 1, FEN_DNN_TRUE);
  return cb->setAffinityMask(thread->obj, &mask);
}

bool selected(const fen_dnn_ServTask *task, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  if (mine && task->requester != me) return false;
  return filter ? filter(argument, task->data) != 0 : true;
}

bool running(const fen_dnn_Serv *s, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  for (int32_t i = 0; i < s->worker_num; ++i) {
    const fen_dnn_ServTask *t = s->workers[i].current;
    if (t && selected(t, filter, argument, mine, me)) return true;
  }
  return false;
}

bool listed(const fen_dnn_List &list, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  for (fen_dnn_ListNode *e = list.head; e; e = e->next) {
    if (selected((const fen_dnn_ServTask *)e->data, filter, argument, mine, me)) return true;
  }
  return false;
}

void releaseTask(fen_dnn_Serv *s, fen_dnn_ServTask *task) {
  fen_dnn_Factory_free(&s->task_pool, task);
  if (s->task_pool.in_use == 0) s->has_requests = 0;
}

// Moves the selected pending requests to the done list as cancelled. The
// done entry is made before the pending one goes, so a failure leaves the
// request pending.
fen_dnn_Result cancelPending(fen_dnn_Serv *s, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (fen_dnn_ListNode *e = s->pending.head, *next; e; e = next) {
    next = e->next;
    auto *task = (fen_dnn_ServTask *)e->data;
    if (!selected(task, filter, argument, mine, me)) continue;
    if (!fen_dnn_List_insert(&s->done, task, nullptr)) {
      ret |= FEN_DNN_ERROR_MALLOC;
      continue;
    }
    fen_dnn_List_erase(&s->pending, e);
    task->state = FEN_DNN_SERV_TASK_STATE_DONE;
    task->status = FEN_DNN_SERV_STATUS_CANCELLED;
  }
  return ret;
}

void cancelRunning(fen_dnn_Serv *s, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  for (int32_t i = 0; i < s->worker_num; ++i) {
    const fen_dnn_ServTask *t = s->workers[i].current;
    if (t && selected(t, filter, argument, mine, me)) poke(&s->workers[i].cancel, 1);
  }
}

void cancelDone(fen_dnn_Serv *s, fen_dnn_ServTaskFilterFn filter, void *argument, bool mine, int64_t me) {
  for (fen_dnn_ListNode *e = s->done.head; e; e = e->next) {
    auto *task = (fen_dnn_ServTask *)e->data;
    if (selected(task, filter, argument, mine, me)) task->status = FEN_DNN_SERV_STATUS_CANCELLED;
  }
}

void *workerEntry(void *argument) {
  return (void *)(intptr_t)fen_dnn_ServWorker_entry((fen_dnn_ServWorker *)argument);
}

fen_dnn_Result releaseAll(fen_dnn_Serv *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->workers) ret |= FEN_DNN_DESTROY_ARRAY(self->env, ServWorker, self->workers, self->worker_num);
  self->workers = nullptr;
  self->worker_num = 0;
  for (fen_dnn_List *list : {&self->pending, &self->done}) {
    for (fen_dnn_ListNode *e = list->head; e; e = e->next) fen_dnn_Factory_free(&self->task_pool, e->data);
    ret |= fen_dnn_List_cleanup(list);
  }
  ret |= fen_dnn_Factory_cleanup(&self->task_pool);
  ret |= fen_dnn_ListFactory_cleanup(&self->list_pool);
  ret |= fen_dnn_Mutex_cleanup(&self->mutex);
  ret |= fen_dnn_Cond_cleanup(&self->work_cond);
  ret |= fen_dnn_Cond_cleanup(&self->result_cond);
  self->cnct.changed = 0;
  self->has_requests = 0;
  poke(&self->state, FEN_DNN_SERV_STATE_NONE);
  return ret;
}

// The service calls that lock themselves, initialising a fresh service first.
template <fen_dnn_Result (*Call)(fen_dnn_ServCnct *)>
fen_dnn_Result locked(fen_dnn_Serv *self) {
  if (peek(&self->state) == FEN_DNN_SERV_STATE_NONE) {
    fen_dnn_Result ret = fen_dnn_Serv_init(self, 1, 0);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  fen_dnn_ServCnct *cnct = fen_dnn_Serv_connect(self);
  fen_dnn_Result ret = Call(cnct);
  return ret | fen_dnn_Serv_disconnect(self);
}

}  // namespace

fen_dnn_Bool fen_dnn_ServTaskFilter_isAny(void *, void *) { return FEN_DNN_TRUE; }

fen_dnn_Bool fen_dnn_ServTaskFilter_isSame(void *argument, void *data) { return argument == data; }

fen_dnn_Result fen_dnn_construct_ServWorker(fen_dnn_ServWorker *self, fen_dnn_Env *env) {
  fen_dnn_construct_Thread(&self->thread, env);
  self->current = nullptr;
  self->cancel = 0;
  self->index = 0;
  self->serv = nullptr;
  self->env = env;
  self->done_node = nullptr;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ServWorker_cleanup(fen_dnn_ServWorker *self) {
  if (self->current) poke(&self->cancel, 1);
  fen_dnn_Result ret = fen_dnn_Thread_cleanup(&self->thread);
  self->current = nullptr;
  poke(&self->cancel, 0);
  if (self->done_node) ret |= fen_dnn_Factory_free(&self->serv->list_pool, self->done_node);
  self->done_node = nullptr;
  return ret;
}

fen_dnn_Result fen_dnn_ServWorker_init(fen_dnn_ServWorker *self) {
  fen_dnn_Result ret = fen_dnn_ServWorker_cleanup(self);
  return ret | fen_dnn_Thread_init(&self->thread);
}

fen_dnn_ServWorker *fen_dnn_ServWorker_getBase(fen_dnn_ServWorker *self) { return self; }

fen_dnn_Result fen_dnn_ServWorker_entry(fen_dnn_ServWorker *self) {
  fen_dnn_Serv *s = self->serv;
  if (s->mode == 1) {
    // The starting client holds the mutex until every thread object is
    // complete, so the pin comes after it.
    fen_dnn_Mutex_lock(&s->mutex);
    pinToLastCpu(self->env, &self->thread);
    fen_dnn_Mutex_unlock(&s->mutex);
  }
  for (;;) {
    if (peek(&s->state) == FEN_DNN_SERV_STATE_FINISHING && !self->current) return FEN_DNN_OK;
    fen_dnn_ServTask *task = self->current;
    if (task) {
      uint32_t r;
      do {
        r = s->func ? s->func(self, task->data) : 0;
      } while (r == 1 && !peek(&self->cancel) && peek(&s->state) != FEN_DNN_SERV_STATE_FINISHING);
      task->status = peek(&self->cancel) ? FEN_DNN_SERV_STATUS_CANCELLED : (int32_t)r;
    }
    yieldCpu(self->env);
    fen_dnn_Mutex_lock(&s->mutex);
    if (task) {
      // The node kept when the request was taken carries its done entry:
      // the finished request always reaches the done list, whatever the
      // heap and the pool hold now, and is never run again.
      fen_dnn_List_link(&s->done, (fen_dnn_ListNode *)self->done_node, task, nullptr);
      self->done_node = nullptr;
      task->state = FEN_DNN_SERV_TASK_STATE_DONE;
      self->current = nullptr;
      fen_dnn_Cond_broadcast(&s->result_cond);
    }
    if (peek(&s->state) != FEN_DNN_SERV_STATE_FINISHING) {
      poke(&self->cancel, 0);
      if (peek(&s->state) == FEN_DNN_SERV_STATE_RUNNING && s->pending.head) {
        // The pending node is kept as this request's done node (both lists
        // share one pool), so finishing it needs no allocation.
        self->current = (fen_dnn_ServTask *)s->pending.head->data;
        self->done_node = fen_dnn_List_unlink(&s->pending, s->pending.head);
      } else {
        fen_dnn_Cond_wait(&s->work_cond, &s->mutex);
      }
    }
    fen_dnn_Mutex_unlock(&s->mutex);
  }
}

fen_dnn_Result fen_dnn_construct_Serv(fen_dnn_Serv *self, fen_dnn_Env *env) {
  self->func = nullptr;
  self->owner = nullptr;
  self->mode = 0;
  self->state = FEN_DNN_SERV_STATE_NONE;
  self->workers = nullptr;
  self->worker_num = 0;
  fen_dnn_construct_Mutex(&self->mutex, env);
  fen_dnn_construct_Cond(&self->work_cond, env);
  fen_dnn_construct_Cond(&self->result_cond, env);
  self->cnct.changed = 0;
  self->cnct.serv = self;
  fen_dnn_construct_Factory(&self->task_pool, env);
  fen_dnn_construct_ListFactory(&self->list_pool, env);
  fen_dnn_construct_List(&self->pending, env);
  fen_dnn_construct_List(&self->done, env);
  self->has_requests = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Serv_init(fen_dnn_Serv *self, int32_t worker_num, int32_t prealloc) {
  fen_dnn_Result ret = fen_dnn_Serv_cleanup(self);
  if (worker_num < 1) worker_num = 1;
  FEN_DNN_CHECK_RETURN(self->env, NULL == (self->workers = FEN_DNN_CREATE_ARRAY(self->env, ServWorker, worker_num)),
                       FEN_DNN_ERROR_MALLOC);
  self->worker_num = worker_num;
  for (int32_t i = 0; i < worker_num; ++i) {
    self->workers[i].index = i;
    self->workers[i].serv = self;
    ret |= fen_dnn_ServWorker_init(&self->workers[i]);
  }
  ret |= fen_dnn_Mutex_init(&self->mutex);
  ret |= fen_dnn_Cond_init(&self->work_cond);
  ret |= fen_dnn_Cond_init(&self->result_cond);
  self->task_pool.element_size = (int32_t)sizeof(fen_dnn_ServTask);
  ret |= fen_dnn_Factory_init(&self->task_pool, prealloc > 0 ? prealloc : 0);
  ret |= fen_dnn_Factory_init(&self->list_pool, prealloc > 0 ? prealloc : 0);
  ret |= fen_dnn_List_init(&self->pending, &self->list_pool);
  ret |= fen_dnn_List_init(&self->done, &self->list_pool);
  if (FEN_DNN_IS_ERROR(ret)) return ret | releaseAll(self);
  self->cnct.serv = self;
  poke(&self->state, FEN_DNN_SERV_STATE_IDLE);
  return ret;
}

fen_dnn_Result fen_dnn_Serv_cleanup(fen_dnn_Serv *self) {
  if (peek(&self->state) == FEN_DNN_SERV_STATE_NONE) return FEN_DNN_OK;
  fen_dnn_ServCnct *cnct = fen_dnn_Serv_connect(self);
  fen_dnn_Result ret = fen_dnn_ServCnct_finish(cnct);
  poke(&self->state, FEN_DNN_SERV_STATE_FINISHING);
  while (peek(&self->state) == FEN_DNN_SERV_STATE_FINISHING) {
    ret |= fen_dnn_ServCnct_resultTask(cnct, NULL, FEN_DNN_TRUE, FEN_DNN_FALSE) & FEN_DNN_ERROR;
  }
  ret |= fen_dnn_Serv_disconnect(self);
  return ret | releaseAll(self);
}

fen_dnn_Result fen_dnn_Serv_setMode(fen_dnn_Serv *self, int32_t mode) {
  int32_t state = peek(&self->state);
  FEN_DNN_CHECK_RETURN(self->env, mode != self->mode && state != FEN_DNN_SERV_STATE_NONE && state != FEN_DNN_SERV_STATE_IDLE,
                       FEN_DNN_ERROR_STATE);
  self->mode = mode;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Serv_start(fen_dnn_Serv *self) { return locked<fen_dnn_ServCnct_start>(self); }
fen_dnn_Result fen_dnn_Serv_finish(fen_dnn_Serv *self) { return locked<fen_dnn_ServCnct_finish>(self); }
fen_dnn_Result fen_dnn_Serv_suspend(fen_dnn_Serv *self) { return locked<fen_dnn_ServCnct_suspend>(self); }
fen_dnn_Result fen_dnn_Serv_resume(fen_dnn_Serv *self) { return locked<fen_dnn_ServCnct_resume>(self); }

fen_dnn_ServCnct *fen_dnn_Serv_connect(fen_dnn_Serv *self) {
  fen_dnn_Mutex_lock(&self->mutex);
  self->cnct.serv = self;
  self->cnct.changed = 0;
  return &self->cnct;
}

fen_dnn_Result fen_dnn_Serv_disconnect(fen_dnn_Serv *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->cnct.changed) ret |= fen_dnn_Cond_broadcast(&self->work_cond);
  self->cnct.changed = 0;
  return ret | fen_dnn_Mutex_unlock(&self->mutex);
}

fen_dnn_Result fen_dnn_ServCnct_start(fen_dnn_ServCnct *self) {
  fen_dnn_Serv *s = self->serv;
  if (peek(&s->state) != FEN_DNN_SERV_STATE_IDLE) return FEN_DNN_OK;
  poke(&s->state, FEN_DNN_SERV_STATE_RUNNING);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < s->worker_num && !FEN_DNN_IS_ERROR(ret); ++i) {
    ret |= fen_dnn_Thread_start(&s->workers[i].thread, workerEntry, &s->workers[i]);
  }
  if (FEN_DNN_IS_ERROR(ret)) {
    poke(&s->state, FEN_DNN_SERV_STATE_FINISHING);
    self->changed = 1;
    return ret;
  }
  // Pinning is a placement hint: a CPU set the system refuses (a
  // restricted container, an emulator) leaves the threads unpinned.
  if (s->mode == 1) pinToLastCpu(s->env, &s->workers[0].thread);
  return ret;
}

fen_dnn_Result fen_dnn_ServCnct_request(fen_dnn_ServCnct *self, void *data) {
  fen_dnn_Serv *s = self->serv;
  FEN_DNN_CHECK_RETURN(s->env, FEN_DNN_SERV_STATE_RUNNING != peek(&s->state), FEN_DNN_ERROR_STATE);
  auto *task = (fen_dnn_ServTask *)fen_dnn_Factory_alloc(&s->task_pool);
  FEN_DNN_CHECK_RETURN(s->env, NULL == task, FEN_DNN_ERROR_MALLOC);
  *task = fen_dnn_ServTask{FEN_DNN_SERV_TASK_STATE_PENDING, 0, currentThreadId(s->env), data};
  if (!fen_dnn_List_insert(&s->pending, task, nullptr)) {
    releaseTask(s, task);
    FEN_DNN_REPORT(s->env, "NULL == fen_dnn_List_insert(&s->pending, task, NULL)", "return FEN_DNN_ERROR_MALLOC");
    return FEN_DNN_ERROR_MALLOC;
  }
  s->has_requests = 1;
  self->changed = 1;
  return FEN_DNN_OK;
}

fen_dnn_Bool fen_dnn_ServCnct_canRequest(fen_dnn_ServCnct *self) {
  return peek(&self->serv->state) == FEN_DNN_SERV_STATE_RUNNING ? FEN_DNN_TRUE : FEN_DNN_FALSE;
}

uint32_t fen_dnn_ServCnct_resultTask(fen_dnn_ServCnct *self, void **data, fen_dnn_Bool wait, fen_dnn_Bool mine) {
  fen_dnn_Serv *s = self->serv;
  int64_t me = currentThreadId(s->env);
  uint32_t status = 0;
  void *found_data = nullptr;
  for (;;) {
    fen_dnn_ListNode *e = s->done.head;
    while (e && mine && ((fen_dnn_ServTask *)e->data)->requester != me) e = e->next;
    if (e) {
      auto *task = (fen_dnn_ServTask *)e->data;
      status = (uint32_t)task->status;
      found_data = task->data;
      fen_dnn_List_erase(&s->done, e);
      releaseTask(s, task);
      break;
    }
    if (!wait) break;
    // Pending requests move only while the service runs; waiting for them
    // in any other state would never end.
    bool more = running(s, nullptr, nullptr, mine, me) ||
                (peek(&s->state) == FEN_DNN_SERV_STATE_RUNNING && listed(s->pending, nullptr, nullptr, mine, me));
    if (!more) break;
    fen_dnn_Cond_broadcast(&s->work_cond);
    fen_dnn_Cond_wait(&s->result_cond, &s->mutex);
  }
  int32_t state = peek(&s->state);
  if (state == FEN_DNN_SERV_STATE_SUSPENDING && !running(s, nullptr, nullptr, mine, me)) {
    poke(&s->state, FEN_DNN_SERV_STATE_SUSPENDED);
  }
  if (state == FEN_DNN_SERV_STATE_FINISHING && !running(s, nullptr, nullptr, false, me) && !s->pending.head &&
      !s->done.head) {
    status |= fen_dnn_ServCnct_completeToFinish(self);
  }
  if (data) *data = found_data;
  return status;
}

fen_dnn_Bool fen_dnn_ServCnct_hasTask(fen_dnn_ServCnct *self, int32_t flags, fen_dnn_ServTaskFilterFn filter,
                                     void *argument, fen_dnn_Bool mine) {
  fen_dnn_Serv *s = self->serv;
  int64_t me = currentThreadId(s->env);
  bool any = ((flags & FEN_DNN_SERV_TASK_PENDING) && listed(s->pending, filter, argument, mine, me)) ||
             ((flags & FEN_DNN_SERV_TASK_RUNNING) && running(s, filter, argument, mine, me)) ||
             ((flags & FEN_DNN_SERV_TASK_DONE) && listed(s->done, filter, argument, mine, me));
  return any ? FEN_DNN_TRUE : FEN_DNN_FALSE;
}

fen_dnn_Result fen_dnn_ServCnct_cancelTask(fen_dnn_ServCnct *self, int32_t flags, fen_dnn_ServTaskFilterFn filter,
                                          void *argument, fen_dnn_Bool mine) {
  fen_dnn_Serv *s = self->serv;
  int64_t me = currentThreadId(s->env);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (flags & FEN_DNN_SERV_TASK_RUNNING) cancelRunning(s, filter, argument, mine, me);
  if (flags & FEN_DNN_SERV_TASK_PENDING) ret |= cancelPending(s, filter, argument, mine, me);
  if (flags & FEN_DNN_SERV_TASK_DONE) cancelDone(s, filter, argument, mine, me);
  // Clients waiting for a request that was just moved collect it now.
  fen_dnn_Cond_broadcast(&s->result_cond);
  return ret;
}

fen_dnn_Result fen_dnn_ServCnct_suspend(fen_dnn_ServCnct *self) {
  fen_dnn_Serv *s = self->serv;
  int32_t state = peek(&s->state);
  if (state == FEN_DNN_SERV_STATE_SUSPENDING || state == FEN_DNN_SERV_STATE_SUSPENDED) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(s->env, FEN_DNN_SERV_STATE_RUNNING != state, FEN_DNN_ERROR_STATE);
  cancelRunning(s, nullptr, nullptr, false, 0);
  poke(&s->state, FEN_DNN_SERV_STATE_SUSPENDING);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ServCnct_resume(fen_dnn_ServCnct *self) {
  fen_dnn_Serv *s = self->serv;
  int32_t state = peek(&s->state);
  if (state == FEN_DNN_SERV_STATE_RUNNING) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(s->env, FEN_DNN_SERV_STATE_SUSPENDING != state && FEN_DNN_SERV_STATE_SUSPENDED != state,
                       FEN_DNN_ERROR_STATE);
  poke(&s->state, FEN_DNN_SERV_STATE_RUNNING);
  self->changed = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ServCnct_finish(fen_dnn_ServCnct *self) {
  fen_dnn_Serv *s = self->serv;
  int32_t state = peek(&s->state);
  if (state == FEN_DNN_SERV_STATE_NONE || state == FEN_DNN_SERV_STATE_IDLE || state == FEN_DNN_SERV_STATE_FINISHING) {
    return FEN_DNN_OK;
  }
  fen_dnn_Result ret = fen_dnn_ServCnct_cancelTask(
      self, FEN_DNN_SERV_TASK_RUNNING | FEN_DNN_SERV_TASK_PENDING | FEN_DNN_SERV_TASK_DONE, nullptr, nullptr, FEN_DNN_FALSE);
  poke(&s->state, FEN_DNN_SERV_STATE_FINISHING);
  self->changed = 1;
  return ret;
}

fen_dnn_Result fen_dnn_ServCnct_completeToFinish(fen_dnn_ServCnct *self) {
  fen_dnn_Serv *s = self->serv;
  FEN_DNN_CHECK_RETURN(s->env,
                       FEN_DNN_SERV_STATE_FINISHING != peek(&s->state) || running(s, nullptr, nullptr, false, 0) ||
                           s->pending.head || s->done.head,
                       FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = fen_dnn_Cond_broadcast(&s->work_cond);
  ret |= fen_dnn_Mutex_unlock(&s->mutex);
  for (int32_t i = 0; i < s->worker_num; ++i) {
    void *exit_value = nullptr;
    ret |= fen_dnn_Thread_join(&s->workers[i].thread, &exit_value);
  }
  poke(&s->state, FEN_DNN_SERV_STATE_IDLE);
  ret |= fen_dnn_Mutex_lock(&s->mutex);
  self->changed = 0;
  return ret;
}
