#include "fen_dnn_para_net.h"

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_log.h"
#include "fen_dnn_para.h"

#define FEN_DNN_PARA_TIME_STAT_HISTORY 8

namespace {

fen_dnn_Result destroyTimeStat(fen_dnn_ParaNode *self) {
  fen_dnn_Result ret = FEN_DNN_DESTROY_ARRAY(self->env, TimeStat, self->time_stat, 1);
  self->time_stat = nullptr;
  return ret;
}

// The list holds data at most once.
fen_dnn_Result insertOnce(fen_dnn_List *list, fen_dnn_ParaNode *data) {
  if (fen_dnn_List_find(list, data)) return FEN_DNN_OK;
  return fen_dnn_List_insert(list, data, nullptr) ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
}

void eraseData(fen_dnn_List *list, const fen_dnn_ParaNode *data) {
  fen_dnn_ListNode *entry = fen_dnn_List_find(list, data);
  if (entry) fen_dnn_List_erase(list, entry);
}

// Edges are removed without the execution check: cleanup and strip run them
// on graphs that already passed it.
void unlink(fen_dnn_ParaNode *a, fen_dnn_ParaNode *b) {
  eraseData(&a->next, b);
  eraseData(&b->prev, a);
}

void unlinkAll(fen_dnn_ParaNode *self) {
  while (self->prev.head) unlink((fen_dnn_ParaNode *)self->prev.head->data, self);
  while (self->next.head) unlink(self, (fen_dnn_ParaNode *)self->next.head->data);
}

void leaveRunnableList(fen_dnn_ParaNode *node) {
  if (node->runnable_list) fen_dnn_List_erase(node->runnable_list, node->runnable_entry);
  node->runnable_list = nullptr;
  node->runnable_entry = nullptr;
}

fen_dnn_Result enterRunnableList(fen_dnn_ParaNode *node) {
  fen_dnn_ParaNet *net = node->net;
  fen_dnn_List *list = node->caller_only ? &net->runnable_caller : &net->runnable;
  fen_dnn_ListNode *entry = fen_dnn_List_insert(list, node, nullptr);
  if (!entry) return FEN_DNN_ERROR_MALLOC;
  node->runnable_list = list;
  node->runnable_entry = entry;
  return FEN_DNN_OK;
}

// Sort order: level, then address.
int32_t compareLevel(const void *key, const void *element) {
  const fen_dnn_ParaNode *a = (const fen_dnn_ParaNode *)key, *b = (const fen_dnn_ParaNode *)element;
  if (a->level != b->level) return a->level < b->level ? -1 : 1;
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Every node enters a runnable list at most once per run, so growing the
// list pool by one node per graph node up front means a run never fails
// for want of a list node.
fen_dnn_Result reserveListNodes(fen_dnn_ParaNet *self) {
  int32_t n = self->nodes.length;
  void **taken = (void **)fen_dnn_Env_malloc(self->env, (int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(void *));
  if (!taken) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t got = 0;
  for (; got < n; ++got) {
    taken[got] = fen_dnn_Factory_alloc(&self->list_pool);
    if (!taken[got]) {
      ret = FEN_DNN_ERROR_MALLOC;
      break;
    }
  }
  for (int32_t i = 0; i < got; ++i) fen_dnn_Factory_free(&self->list_pool, taken[i]);
  return ret | fen_dnn_Env_free(self->env, taken);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_ParaNet(fen_dnn_ParaNet *self, fen_dnn_Env *env) {
  fen_dnn_construct_Factory(&self->node_pool, env);
  fen_dnn_construct_ListFactory(&self->list_pool, env);
  fen_dnn_construct_Array(&self->nodes, env);
  self->sorted = 0;
  fen_dnn_construct_List(&self->runnable, env);
  fen_dnn_construct_List(&self->runnable_caller, env);
  self->finished_num = 0;
  self->para = nullptr;
  self->initialised = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNet_init(fen_dnn_ParaNet *self) {
  fen_dnn_Result ret = fen_dnn_ParaNet_cleanup(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->node_pool.element_size = (int32_t)sizeof(fen_dnn_ParaNode);
  self->node_pool.construct = fen_dnn_constructFn(ParaNode);
  self->node_pool.destruct = fen_dnn_cleanupFn(ParaNode);
  ret |= fen_dnn_Factory_init(&self->node_pool, 0);
  ret |= fen_dnn_Factory_init(&self->list_pool, 0);
  ret |= fen_dnn_Array_init(&self->nodes);
  ret |= fen_dnn_List_init(&self->runnable, &self->list_pool);
  ret |= fen_dnn_List_init(&self->runnable_caller, &self->list_pool);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_ParaNet_clear(fen_dnn_ParaNet *self) {
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self), FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->nodes.length; ++i) leaveRunnableList((fen_dnn_ParaNode *)self->nodes.items[i]);
  // Newest first, so that each cleanup finds few edges left.
  for (int32_t i = self->nodes.length - 1; i >= 0; --i) {
    ret |= fen_dnn_Factory_destroy(&self->node_pool, self->nodes.items[i]);
  }
  ret |= fen_dnn_Array_clear(&self->nodes);
  self->sorted = 0;
  self->finished_num = 0;
  return ret;
}

fen_dnn_Result fen_dnn_ParaNet_cleanup(fen_dnn_ParaNet *self) {
  fen_dnn_Result ret = fen_dnn_ParaNet_clear(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= fen_dnn_List_cleanup(&self->runnable);
  ret |= fen_dnn_List_cleanup(&self->runnable_caller);
  ret |= fen_dnn_Array_cleanup(&self->nodes);
  ret |= fen_dnn_Factory_cleanup(&self->node_pool);
  ret |= fen_dnn_ListFactory_cleanup(&self->list_pool);
  self->initialised = 0;
  return ret;
}

// A node outside any graph is never under execution.
fen_dnn_Bool fen_dnn_ParaNet_isUnderExecution(const fen_dnn_ParaNet *self) { return self && self->para != nullptr; }

fen_dnn_ParaNode *fen_dnn_ParaNet_add(fen_dnn_ParaNet *self, fen_dnn_ParaTaskFn func, void *obj, int32_t task_num) {
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self), NULL);
  if (!self->initialised && FEN_DNN_IS_ERROR(fen_dnn_ParaNet_init(self))) return nullptr;
  self->sorted = 0;
  fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)fen_dnn_Factory_create(&self->node_pool);
  FEN_DNN_CHECK_RETURN(self->env, NULL == node, NULL);
  node->net = self;
  if (FEN_DNN_IS_ERROR(fen_dnn_ParaNode_init(node, func, obj, task_num)) ||
      FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->nodes, node, self->nodes.length))) {
    fen_dnn_Factory_destroy(&self->node_pool, node);
    return nullptr;
  }
  return node;
}

fen_dnn_Result fen_dnn_ParaNet_del(fen_dnn_ParaNet *self, fen_dnn_ParaNode *io_node) {
  if (!io_node) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self), FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, io_node->net != self, FEN_DNN_ERROR_PARAM);
  self->sorted = 0;
  int32_t i = self->nodes.length - 1;
  while (i >= 0 && self->nodes.items[i] != io_node) --i;
  FEN_DNN_CHECK_RETURN(self->env, i < 0, FEN_DNN_ERROR_STATE);
  fen_dnn_Array_erase(&self->nodes, i);
  return fen_dnn_Factory_destroy(&self->node_pool, io_node);
}

fen_dnn_Result fen_dnn_ParaNet_sort(fen_dnn_ParaNet *self) {
  if (self->sorted) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Scope scope = {nullptr, self->env};
  do {
    fen_dnn_Set *order = (fen_dnn_Set *)fen_dnn_Scope_createArray(&scope, fen_dnn_constructFn(Set),
                                                                  fen_dnn_cleanupFn(Set), (int32_t)sizeof(fen_dnn_Set), 1);
    FEN_DNN_BREAK_IF(self->env, NULL == order, ret |= FEN_DNN_ERROR_MALLOC);
    order->compare = compareLevel;
    for (int32_t i = 0; i < self->nodes.length; ++i) {
      fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)self->nodes.items[i];
      node->level = -1;
      node->visits = 0;
    }
    for (int32_t i = 0; i < self->nodes.length; ++i) {
      fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)self->nodes.items[i];
      if (node->prev.count) continue;
      node->level = 0;
      fen_dnn_SetIterator *it = fen_dnn_Set_insert(order, node);
      FEN_DNN_BREAK_IF(self->env, NULL == it, ret |= FEN_DNN_ERROR_MALLOC);
    }
    if (FEN_DNN_IS_ERROR(ret)) break;
    // Each node enters the set once its last predecessor has been walked,
    // one level above the highest of them, so it lands after the current one.
    for (fen_dnn_SetIterator *it = fen_dnn_Set_getFront(order); it && !FEN_DNN_IS_ERROR(ret);
         it = fen_dnn_SetIterator_getNext(it)) {
      fen_dnn_ParaNode *q = (fen_dnn_ParaNode *)it->element;
      for (fen_dnn_ListNode *e = q->next.head; e; e = e->next) {
        fen_dnn_ParaNode *s = (fen_dnn_ParaNode *)e->data;
        if (s->visits >= s->prev.count) {
          fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, __FILE__, __LINE__);
          fen_dnn_Env_endLog(self->env, "Cyclic connection is found.\n");
          ret |= FEN_DNN_ERROR_STATE;
          break;
        }
        s->visits += 1;
        if (s->level < q->level + 1) s->level = q->level + 1;
        if (s->visits == s->prev.count) {
          FEN_DNN_BREAK_IF(self->env, NULL == fen_dnn_Set_insert(order, s), ret |= FEN_DNN_ERROR_MALLOC);
        }
      }
    }
    if (FEN_DNN_IS_ERROR(ret)) break;
    // Nodes on or behind a cycle never reach the set.
    if (order->count != self->nodes.length) {
      fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, __FILE__, __LINE__);
      fen_dnn_Env_endLog(self->env, "Cyclic connection is found.\n");
      ret |= FEN_DNN_ERROR_STATE;
      break;
    }
    int32_t i = 0;
    for (fen_dnn_SetIterator *it = fen_dnn_Set_getFront(order); it; it = fen_dnn_SetIterator_getNext(it)) {
      self->nodes.items[i++] = it->element;
    }
    self->sorted = 1;
  } while (0);
  ret |= fen_dnn_Scope_clear(&scope);
  return ret;
}

fen_dnn_Result fen_dnn_ParaNet_strip(fen_dnn_ParaNet *self) {
  fen_dnn_Result ret = fen_dnn_ParaNet_sort(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  for (int32_t i = 0; i < self->nodes.length; ++i) {
    fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)self->nodes.items[i];
    if (!node->stripped && (!node->func || node->task_num <= 0)) ret |= fen_dnn_ParaNode_strip(node);
  }
  return ret | fen_dnn_ParaNet_sort(self);
}

fen_dnn_Result fen_dnn_ParaNet_startExecution(fen_dnn_ParaNet *self, fen_dnn_Para *para) {
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self), FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = fen_dnn_ParaNet_sort(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= reserveListNodes(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->finished_num = 0;
  for (int32_t i = 0; i < self->nodes.length; ++i) {
    fen_dnn_ParaNode *node = (fen_dnn_ParaNode *)self->nodes.items[i];
    node->assigned_task_num = 0;
    node->finished_task_num = 0;
    node->finished_prev_num = 0;
    if (node->stripped) {
      self->finished_num += 1;
    } else if (!node->prev.count && para && fen_dnn_Para_workerNum(para) > 1) {
      ret |= enterRunnableList(node);
    }
  }
  self->para = para;
  return ret;
}

fen_dnn_Result fen_dnn_ParaNet_finishExecution(fen_dnn_ParaNet *self) {
  for (int32_t i = 0; i < self->nodes.length; ++i) leaveRunnableList((fen_dnn_ParaNode *)self->nodes.items[i]);
  self->para = nullptr;
  return FEN_DNN_OK;
}

namespace {

// The work and the per-run state of a node; edges, graph and Env stay.
void resetNode(fen_dnn_ParaNode *self) {
  self->func = nullptr;
  self->obj = nullptr;
  self->task_num = 0;
  self->caller_only = 0;
  self->assigned_task_num = 0;
  self->finished_task_num = 0;
  self->level = -1;
  self->visits = 0;
  self->stripped = 0;
  self->finished_prev_num = 0;
  self->initialised = 0;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_ParaNode(fen_dnn_ParaNode *self, fen_dnn_Env *env) {
  resetNode(self);
  fen_dnn_construct_List(&self->prev, env);
  fen_dnn_construct_List(&self->next, env);
  self->runnable_list = nullptr;
  self->runnable_entry = nullptr;
  self->time_stat = nullptr;
  self->net = nullptr;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNode_init(fen_dnn_ParaNode *self, fen_dnn_ParaTaskFn func, void *obj, int32_t task_num) {
  fen_dnn_Result ret = fen_dnn_ParaNode_cleanup(self);
  self->func = func;
  self->obj = obj;
  self->task_num = task_num;
  fen_dnn_ListFactory *pool = self->net ? &self->net->list_pool : nullptr;
  ret |= fen_dnn_List_init(&self->prev, pool);
  ret |= fen_dnn_List_init(&self->next, pool);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_ParaNode_cleanup(fen_dnn_ParaNode *self) {
  leaveRunnableList(self);
  unlinkAll(self);
  fen_dnn_Result ret = destroyTimeStat(self);
  ret |= fen_dnn_List_cleanup(&self->prev);
  ret |= fen_dnn_List_cleanup(&self->next);
  resetNode(self);
  return ret;
}

fen_dnn_Bool fen_dnn_ParaNode_isStripped(const fen_dnn_ParaNode *self) { return self->stripped != 0; }

fen_dnn_Result fen_dnn_ParaNode_connect(fen_dnn_ParaNode *a, fen_dnn_ParaNode *b) {
  fen_dnn_ParaNode *self = a;
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self->net), FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNode_isStripped(self), FEN_DNN_ERROR_STATE);
  if (a->net) a->net->sorted = 0;
  fen_dnn_Result ret = insertOnce(&a->next, b);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_IS_ERROR(ret), FEN_DNN_ERROR_MALLOC);
  ret = insertOnce(&b->prev, a);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_IS_ERROR(ret), FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNode_disconnect(fen_dnn_ParaNode *a, fen_dnn_ParaNode *b) {
  fen_dnn_ParaNode *self = a;
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self->net), FEN_DNN_ERROR_STATE);
  if (a->net) a->net->sorted = 0;
  unlink(a, b);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNode_disconnectAll(fen_dnn_ParaNode *self) {
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self->net), FEN_DNN_ERROR_STATE);
  if (self->net) self->net->sorted = 0;
  unlinkAll(self);
  return FEN_DNN_OK;
}

namespace {

template <class T, T fen_dnn_ParaNode::*Field>
fen_dnn_Result setField(fen_dnn_ParaNode *self, T value) {
  FEN_DNN_CHECK_RETURN(self->env,
                       fen_dnn_ParaNode_isStripped(self) ||
                           (fen_dnn_ParaNet_isUnderExecution(self->net) && 0 < self->assigned_task_num),
                       FEN_DNN_ERROR_STATE);
  self->*Field = value;
  return FEN_DNN_OK;
}

}  // namespace

fen_dnn_Result fen_dnn_ParaNode_setFunc(fen_dnn_ParaNode *self, fen_dnn_ParaTaskFn func) {
  return setField<fen_dnn_ParaTaskFn, &fen_dnn_ParaNode::func>(self, func);
}

fen_dnn_Result fen_dnn_ParaNode_setObj(fen_dnn_ParaNode *self, void *obj) {
  return setField<void *, &fen_dnn_ParaNode::obj>(self, obj);
}

fen_dnn_Result fen_dnn_ParaNode_setTaskNum(fen_dnn_ParaNode *self, int32_t task_num) {
  return setField<int32_t, &fen_dnn_ParaNode::task_num>(self, task_num);
}

fen_dnn_Result fen_dnn_ParaNode_strip(fen_dnn_ParaNode *self) {
  if (self->func && self->task_num > 0) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_ParaNet_isUnderExecution(self->net), FEN_DNN_ERROR_STATE);
  for (fen_dnn_ListNode *p = self->prev.head; p; p = p->next) {
    for (fen_dnn_ListNode *s = self->next.head; s; s = s->next) {
      fen_dnn_Result ret = fen_dnn_ParaNode_connect((fen_dnn_ParaNode *)p->data, (fen_dnn_ParaNode *)s->data);
      if (FEN_DNN_IS_ERROR(ret)) return ret;
    }
  }
  if (self->net) self->net->sorted = 0;
  unlinkAll(self);
  self->stripped = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNode_setTimeStat(fen_dnn_ParaNode *self, const char *name) {
  fen_dnn_Result ret = destroyTimeStat(self);
  fen_dnn_TimeStat *stat = FEN_DNN_CREATE_ARRAY(self->env, TimeStat, 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == stat, FEN_DNN_ERROR_MALLOC);
  ret |= fen_dnn_TimeStat_init(stat, name, FEN_DNN_PARA_TIME_STAT_HISTORY);
  if (FEN_DNN_IS_ERROR(ret)) {
    FEN_DNN_DESTROY_ARRAY(self->env, TimeStat, stat, 1);
    FEN_DNN_REPORT(self->env, "fen_dnn_TimeStat_init", "return FEN_DNN_ERROR_MALLOC");
    return FEN_DNN_ERROR_MALLOC;
  }
  self->time_stat = stat;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ParaNode_removeTimeStat(fen_dnn_ParaNode *self) {
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->time_stat, FEN_DNN_ERROR_STATE);
  return destroyTimeStat(self);
}

fen_dnn_Result fen_dnn_ParaNode_moveNextNodesToRunnableListIfPossible(fen_dnn_ParaNode *self, fen_dnn_Bool *appended) {
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Bool any = FEN_DNN_FALSE;
  for (fen_dnn_ListNode *e = self->next.head; e; e = e->next) {
    fen_dnn_ParaNode *s = (fen_dnn_ParaNode *)e->data;
    s->finished_prev_num += 1;
    if (s->finished_prev_num == s->prev.count) {
      ret |= enterRunnableList(s);
      any = FEN_DNN_TRUE;
    }
  }
  if (appended) *appended = any;
  return ret;
}
