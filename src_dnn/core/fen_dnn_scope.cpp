#include <string.h>

#include "fen_dnn_env.h"
#include "fen_dnn_factory.h"

namespace {

fen_dnn_ScopeEntry *newEntry(fen_dnn_Scope *self) {
  return (fen_dnn_ScopeEntry *)fen_dnn_Env_malloc(self->env, sizeof(fen_dnn_ScopeEntry));
}

void pushEntry(fen_dnn_Scope *self, fen_dnn_ScopeEntry *entry) {
  entry->next = self->head;
  self->head = entry;
}

fen_dnn_Result cleanupElements(fen_dnn_CleanupFn cleanup, uint8_t *array, int32_t size, int32_t n) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; cleanup && i < n; ++i) ret |= cleanup(array + (int64_t)i * size);
  return ret;
}

}  // namespace

void *fen_dnn_Scope_createArray(fen_dnn_Scope *self, fen_dnn_ConstructFn construct, fen_dnn_CleanupFn cleanup,
                                int32_t size, int32_t n) {
  if (size <= 0 || n <= 0) return nullptr;
  uint8_t *array = (uint8_t *)fen_dnn_Env_malloc(self->env, (int64_t)size * n);
  if (!array) return nullptr;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!construct) {
    memset(array, 0, (size_t)size * (size_t)n);
  } else {
    for (int32_t i = 0; i < n; ++i) ret |= construct(array + (int64_t)i * size, self->env);
  }
  fen_dnn_ScopeEntry *entry = ret == FEN_DNN_OK ? newEntry(self) : nullptr;
  if (!entry) {
    cleanupElements(cleanup, array, size, n);
    fen_dnn_Env_free(self->env, array);
    return nullptr;
  }
  entry->object = array;
  entry->fn.cleanup = cleanup;
  entry->element_size = size;
  entry->count = n;
  pushEntry(self, entry);
  return array;
}

void *fen_dnn_Scope_allocArray(fen_dnn_Scope *self, int32_t size, int32_t n) {
  return fen_dnn_Scope_createArray(self, nullptr, nullptr, size, n);
}

void *fen_dnn_Scope_create(fen_dnn_Scope *self, fen_dnn_ScopeCreateFn create, fen_dnn_ScopeDestroyFn destroy) {
  if (!create || !destroy) return nullptr;
  void *object = create(self->env);
  if (!object) return nullptr;
  fen_dnn_ScopeEntry *entry = newEntry(self);
  if (!entry) {
    destroy(self->env, object);
    return nullptr;
  }
  entry->object = object;
  entry->fn.destroy = destroy;
  entry->element_size = 0;
  entry->count = 1;
  pushEntry(self, entry);
  return object;
}

fen_dnn_Result fen_dnn_Scope_erase(fen_dnn_Scope *self, fen_dnn_ScopeEntry *entry) {
  if (!entry) return FEN_DNN_OK;
  for (fen_dnn_ScopeEntry **link = &self->head; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      break;
    }
  }
  fen_dnn_Result ret = FEN_DNN_OK;
  if (entry->element_size == 0) {
    if (entry->fn.destroy) ret |= entry->fn.destroy(self->env, entry->object);
  } else {
    ret |= cleanupElements(entry->fn.cleanup, (uint8_t *)entry->object, entry->element_size, entry->count);
    ret |= fen_dnn_Env_free(self->env, entry->object);
  }
  return ret | fen_dnn_Env_free(self->env, entry);
}

fen_dnn_Result fen_dnn_Scope_clear(fen_dnn_Scope *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  while (self->head) ret |= fen_dnn_Scope_erase(self, self->head);
  return ret;
}

fen_dnn_Result fen_dnn_Scope_reverse(fen_dnn_Scope *self) {
  fen_dnn_ScopeEntry *reversed = nullptr;
  while (self->head) {
    fen_dnn_ScopeEntry *entry = self->head;
    self->head = entry->next;
    entry->next = reversed;
    reversed = entry;
  }
  self->head = reversed;
  return FEN_DNN_OK;
}

fen_dnn_ScopeEntry *fen_dnn_Scope_find(fen_dnn_Scope *self, const void *object) {
  for (fen_dnn_ScopeEntry *e = self->head; e; e = e->next) {
    if (e->object == object) return e;
  }
  return nullptr;
}
