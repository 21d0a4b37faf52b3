#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_env_internal.h"
#include "fen_dnn_log.h"
#include "fen_dnn_thread.h"

namespace {

const char *const kBinLabels[FEN_DNN_TIME_STAT_BINS] = {
    "1u", "2u", "4u", "8u", "16u", "32u", "64u", "128u", "256u", "512u", "1m",  "2m",   "4m",   "8m",   "16m", "32m",
    "64m", "128m", "256m", "512m", "1", "2", "4", "8", "16", "32", "64", "128", "256", "512", "1024", "2048"};

// The state before one sample, so that it can be undone.
struct HistoryRecord {
  int32_t min, max;
  int64_t last_start, last_end;
  int32_t last_duration, last_bin;
};
static_assert(sizeof(HistoryRecord) == 32, "history records are 32 bytes");

void resetValues(fen_dnn_TimeStat *s) {
  s->total = 0;
  s->count = 0;
  memset(s->histogram, 0, sizeof(s->histogram));
  s->min = 2147483647;
  s->max = 0;
  s->started = 0;
  s->last_start = s->last_end = 0;
  s->last_duration = 0;
  s->last_bin = -1;
}

fen_dnn_Result dropHistory(fen_dnn_TimeStat *s, fen_dnn_ListNode *node) {
  void *record = node->data;
  fen_dnn_Result ret = fen_dnn_List_erase(&s->history, node);
  return ret | fen_dnn_Factory_free(&s->history_pool, record);
}

int64_t nowUsec(fen_dnn_Env *env) { return env->syscall ? fen_dnn_Syscall_getUsec(env->syscall) : 0; }

}  // namespace

const char *fen_dnn_TimeStat_binLabel(int32_t bin) {
  return bin >= 0 && bin < FEN_DNN_TIME_STAT_BINS ? kBinLabels[bin] : nullptr;
}

fen_dnn_Result fen_dnn_construct_TimeStat(fen_dnn_TimeStat *self, fen_dnn_Env *env) {
  self->env = env;
  resetValues(self);
  self->history_size = 0;
  self->initialised = 0;
  fen_dnn_Result ret = fen_dnn_construct_String(&self->name, env);
  ret |= fen_dnn_construct_Factory(&self->history_pool, env);
  self->history_pool.element_size = (int32_t)sizeof(HistoryRecord);
  ret |= fen_dnn_construct_List(&self->history, env);
  return ret;
}

fen_dnn_Result fen_dnn_TimeStat_clear(fen_dnn_TimeStat *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (self->history.head) ret |= dropHistory(self, self->history.head);
  resetValues(self);
  return ret;
}

fen_dnn_Result fen_dnn_TimeStat_cleanup(fen_dnn_TimeStat *self) {
  fen_dnn_Result ret = fen_dnn_TimeStat_clear(self);
  ret |= fen_dnn_List_cleanup(&self->history);
  ret |= fen_dnn_Factory_cleanup(&self->history_pool);
  self->history_pool.element_size = (int32_t)sizeof(HistoryRecord);
  ret |= fen_dnn_String_cleanup(&self->name);
  self->initialised = 0;
  return ret;
}

fen_dnn_Result fen_dnn_TimeStat_init(fen_dnn_TimeStat *self, const char *name, int32_t history_size) {
  fen_dnn_Result ret = fen_dnn_TimeStat_cleanup(self);
  ret |= fen_dnn_String_sprintf(&self->name, "%s", name ? name : "");
  self->history_size = history_size;
  ret |= fen_dnn_List_init(&self->history, nullptr);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_TimeStat_add(fen_dnn_TimeStat *self, int64_t start, int64_t end) {
  if (self->history_size > 0) {
    while (self->history.count >= self->history_size) dropHistory(self, self->history.head);
    HistoryRecord *record = (HistoryRecord *)fen_dnn_Factory_alloc(&self->history_pool);
    fen_dnn_ListNode *iter = record ? fen_dnn_List_insert(&self->history, record, nullptr) : nullptr;
    if (!iter && record) fen_dnn_Factory_free(&self->history_pool, record);
    FEN_DNN_CHECK_RETURN(self->env, NULL == iter, FEN_DNN_ERROR_MALLOC);
    *record = HistoryRecord{self->min, self->max, self->last_start, self->last_end, self->last_duration,
                            self->last_bin};
  }
  int32_t d = (int32_t)(end - start);
  self->total += d;
  self->count += 1;
  self->last_duration = d;
  self->last_start = start;
  self->last_end = end;
  if (d < self->min) self->min = d;
  if (d > self->max) self->max = d;
  self->started = 0;
  int32_t lo = 0, hi = FEN_DNN_TIME_STAT_BINS;
  while (hi > lo + 1) {
    int32_t mid = (lo + hi) / 2;
    if ((int64_t)d < ((int64_t)1 << (mid - 1))) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  self->histogram[lo] += 1;
  self->last_bin = lo;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_TimeStat_undo(fen_dnn_TimeStat *self) {
  fen_dnn_ListNode *node = self->history.tail;
  if (!node) return FEN_DNN_OK;
  const HistoryRecord *r = (const HistoryRecord *)node->data;
  self->total -= self->last_duration;
  self->count -= 1;
  if (self->last_bin >= 0) self->histogram[self->last_bin] -= 1;
  self->min = r->min;
  self->max = r->max;
  self->last_start = r->last_start;
  self->last_end = r->last_end;
  self->last_duration = r->last_duration;
  self->last_bin = r->last_bin;
  return dropHistory(self, node);
}

fen_dnn_Result fen_dnn_TimeStat_log(fen_dnn_TimeStat *self) {
  int64_t average = self->count ? self->total / self->count : 0;
  // One line built by several records: the log lock stays with this thread.
  fen_dnn_Env_logInfo(self->env, nullptr, "%s ave=%d min=%d max=%d num=%d", fen_dnn_String_getText(&self->name),
                      (int)average, (int)self->min, (int)self->max, (int)self->count);
  for (int32_t bin = 0; bin < FEN_DNN_TIME_STAT_BINS; ++bin) {
    if (self->histogram[bin]) fen_dnn_Env_logInfo(self->env, nullptr, " (%d)<%s", (int)self->histogram[bin], kBinLabels[bin]);
  }
  fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_INFO, nullptr, __FILE__, __LINE__);
  fen_dnn_Env_endLog(self->env, "\n");
  return FEN_DNN_OK;
}

fen_dnn_TimeStat *fen_dnn_Env_addTimeStat(fen_dnn_Env *env, const char *name) {
  if (!env || env->valid != 1 || !name || !name[0]) return nullptr;
  fen_dnn_RegistryLock lock(env);
  fen_dnn_TimeStat *stat = (fen_dnn_TimeStat *)fen_dnn_Env_createAndInsert(
      env, name, fen_dnn_constructFn(TimeStat), fen_dnn_cleanupFn(TimeStat), (int32_t)sizeof(fen_dnn_TimeStat), 1);
  if (stat && !stat->initialised && FEN_DNN_IS_ERROR(fen_dnn_TimeStat_init(stat, name, 8))) {
    fen_dnn_Env_erase(env, name);
    stat = nullptr;
  }
  return stat;
}

fen_dnn_Result fen_dnn_Env_removeTimeStat(fen_dnn_Env *env, fen_dnn_TimeStat *stat) {
  if (!stat) return FEN_DNN_OK;
  return fen_dnn_Env_erase(env, fen_dnn_String_getText(&stat->name));
}

fen_dnn_Result fen_dnn_Env_startTimeStat(fen_dnn_Env *env, const char *name) {
  if (!env || env->valid != 1) return FEN_DNN_ERROR_STATE;
  fen_dnn_RegistryLock lock(env);
  fen_dnn_TimeStat *stat = fen_dnn_Env_addTimeStat(env, name);
  if (!stat) return FEN_DNN_ERROR_MALLOC;
  stat->last_start = stat->last_end = nowUsec(env);
  stat->started = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Env_stopTimeStat(fen_dnn_Env *env, const char *name) {
  if (!env || env->valid != 1) return FEN_DNN_ERROR_STATE;
  fen_dnn_RegistryLock lock(env);
  fen_dnn_TimeStat *stat = name ? (fen_dnn_TimeStat *)fen_dnn_Env_find(env, name) : nullptr;
  if (!stat || !stat->started) return FEN_DNN_OK;
  return fen_dnn_TimeStat_add(stat, stat->last_start, nowUsec(env));
}

fen_dnn_Result fen_dnn_Env_logTimeStat(fen_dnn_Env *env) {
  if (!env || env->valid != 1 || !env->scope) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_RegistryLock lock(env);
  for (fen_dnn_ScopeEntry *e = env->scope->head; e; e = e->next) {
    if (e->element_size > 0 && e->fn.cleanup == fen_dnn_cleanupFn(TimeStat)) {
      ret |= fen_dnn_TimeStat_log((fen_dnn_TimeStat *)e->object);
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_construct_Timer(fen_dnn_Timer *self, fen_dnn_Env *env) {
  self->env = env;
  return fen_dnn_Timer_init(self);
}

fen_dnn_Result fen_dnn_Timer_init(fen_dnn_Timer *self) {
  self->running = 0;
  self->total = 0;
  self->start = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Timer_cleanup(fen_dnn_Timer *self) { return fen_dnn_Timer_init(self); }
