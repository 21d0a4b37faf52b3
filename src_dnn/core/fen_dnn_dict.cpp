#include "fen_dnn_dict.h"

#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_set_ops.h"

namespace {

using Entry = fen_dnn_DictEntry;
using Iter = fen_dnn_DictIterator;

fen_dnn_DictFactory *poolOf(const fen_dnn_Dict *self) {
  return (self->bucket_word & FEN_DNN_DICT_POOL_ATTACHED) ? (fen_dnn_DictFactory *)self->env_or_pool : nullptr;
}

fen_dnn_Env *envOf(const fen_dnn_Dict *self) {
  fen_dnn_DictFactory *pool = poolOf(self);
  return pool ? pool->env : (fen_dnn_Env *)self->env_or_pool;
}

uint32_t bucketCount(const fen_dnn_Dict *self) { return self->buckets ? self->bucket_word & FEN_DNN_DICT_BUCKET_MASK : 0; }

fen_dnn_Set *bucketOf(const fen_dnn_Dict *self, uint64_t key) {
  return &self->buckets[key & (uint64_t)(bucketCount(self) - 1)];
}

Iter *frontFrom(const fen_dnn_Dict *self, uint32_t first) {
  for (uint32_t i = first; i < bucketCount(self); ++i) {
    if (self->buckets[i].root) return fen_dnn_Set_getFront(&self->buckets[i]);
  }
  return nullptr;
}

Iter *backFrom(const fen_dnn_Dict *self, int64_t last) {
  for (int64_t i = last; i >= 0; --i) {
    if (self->buckets[i].root) return fen_dnn_Set_getBack(&self->buckets[i]);
  }
  return nullptr;
}

fen_dnn_Result releaseBuckets(fen_dnn_Dict *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Env *env = envOf(self);
  if (self->buckets) ret |= FEN_DNN_DESTROY_ARRAY(env, Set, self->buckets, bucketCount(self));
  self->buckets = nullptr;
  fen_dnn_DictFactory *pool = poolOf(self);
  if (pool && (self->bucket_word & FEN_DNN_DICT_POOL_OWNED)) ret |= FEN_DNN_DESTROY_ARRAY(env, DictFactory, pool, 1);
  self->bucket_word = 0;
  self->env_or_pool = env;
  return ret;
}

fen_dnn_Result insertAll(fen_dnn_Dict *dst, const fen_dnn_Dict *src, const fen_dnn_Dict *filter, bool keep_found) {
  for (Iter *it = fen_dnn_Dict_getFront(src); it; it = fen_dnn_DictIterator_getNext(it)) {
    const Entry *e = fen_dnn_DictIterator_entry(it);
    if (filter && (fen_dnn_Dict_findP(filter, e->key) != nullptr) != keep_found) continue;
    if (!fen_dnn_Dict_insertP(dst, e->key, e->value)) return FEN_DNN_ERROR_MALLOC;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result startFrom(fen_dnn_Dict *dst, const fen_dnn_Dict *a) {
  fen_dnn_Result ret = fen_dnn_Dict_clear(dst);
  dst->hash = a->hash;
  return ret;
}

fen_dnn_Result runOperation(fen_dnn_Dict *dst, const fen_dnn_Dict *a, const fen_dnn_Dict *b, fen_dnn_SetOp op) {
  return fen_dnn_runSetOperation<fen_dnn_Dict, fen_dnn_construct_Dict, fen_dnn_Dict_cleanup, fen_dnn_Dict_copy>(
      dst, a, b, dst ? envOf(dst) : nullptr, op, startFrom, insertAll);
}

}  // namespace

uint64_t fen_dnn_Dict_hashText(const char *text) {
  return fen_dnn_siphash64(text, text ? (int32_t)strlen(text) : 0);
}

int32_t fen_dnn_Dict_compareEntries(const void *key, const void *element) {
  uint64_t a = ((const Entry *)key)->key, b = ((const Entry *)element)->key;
  return a < b ? -1 : (a > b ? 1 : 0);
}

fen_dnn_Result fen_dnn_construct_DictFactory(fen_dnn_DictFactory *self, fen_dnn_Env *env) {
  fen_dnn_construct_Factory(&self->entries, env);
  self->entries.element_size = (int32_t)sizeof(Entry);
  fen_dnn_construct_SetFactory(&self->nodes, env);
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DictFactory_init(fen_dnn_DictFactory *self, int32_t n) {
  fen_dnn_Result ret = fen_dnn_DictFactory_cleanup(self);
  return ret | fen_dnn_Factory_init(&self->entries, n) | fen_dnn_Factory_init(&self->nodes, n);
}

fen_dnn_Result fen_dnn_DictFactory_cleanup(fen_dnn_DictFactory *self) {
  return fen_dnn_Factory_cleanup(&self->entries) | fen_dnn_Factory_cleanup(&self->nodes);
}

fen_dnn_Result fen_dnn_construct_Dict(fen_dnn_Dict *self, fen_dnn_Env *env) {
  self->hash = fen_dnn_Dict_hashText;
  self->buckets = nullptr;
  self->count = 0;
  self->bucket_word = 0;
  self->env_or_pool = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Dict_init(fen_dnn_Dict *self, fen_dnn_DictFactory *pool, int32_t i_set_num_bitsize) {
  fen_dnn_Result ret = fen_dnn_Dict_cleanup(self);
  fen_dnn_Env *env = envOf(self);
  FEN_DNN_CHECK_RETURN(env, 30 <= i_set_num_bitsize, FEN_DNN_ERROR_PARAM);
  // No caller passes a negative exponent; it gets no buckets to index.
  if (i_set_num_bitsize < 0) return ret | FEN_DNN_ERROR_PARAM;
  uint32_t owned = 0;
  if (!pool) {
    pool = FEN_DNN_CREATE_ARRAY(env, DictFactory, 1);
    if (!pool) return ret | FEN_DNN_ERROR_MALLOC;
    owned = FEN_DNN_DICT_POOL_OWNED;
  }
  self->env_or_pool = pool;
  self->bucket_word = FEN_DNN_DICT_POOL_ATTACHED | owned;
  uint32_t n = 1u << i_set_num_bitsize;
  self->buckets = FEN_DNN_CREATE_ARRAY(env, Set, n);
  if (!self->buckets) {
    releaseBuckets(self);
    return ret | FEN_DNN_ERROR_MALLOC;
  }
  self->bucket_word |= n;
  for (uint32_t i = 0; i < n; ++i) {
    self->buckets[i].compare = fen_dnn_Dict_compareEntries;
    ret |= fen_dnn_Set_init(&self->buckets[i], &pool->nodes);
  }
  return ret;
}

fen_dnn_Result fen_dnn_Dict_cleanup(fen_dnn_Dict *self) {
  fen_dnn_Result ret = fen_dnn_Dict_clear(self);
  return ret | releaseBuckets(self);
}

fen_dnn_DictIterator *fen_dnn_Dict_insertP(fen_dnn_Dict *self, uint64_t key, void *value) {
  if (!(self->bucket_word & FEN_DNN_DICT_POOL_ATTACHED) || !self->buckets) {
    if (FEN_DNN_IS_ERROR(fen_dnn_Dict_init(self, poolOf(self), 6))) return nullptr;
  }
  fen_dnn_Set *bucket = bucketOf(self, key);
  Entry probe = {key, nullptr, self};
  Iter *it = fen_dnn_Set_find(bucket, &probe);
  if (it) {
    fen_dnn_DictIterator_entry(it)->value = value;
    return it;
  }
  fen_dnn_Factory *entries = &poolOf(self)->entries;
  Entry *e = (Entry *)fen_dnn_Factory_alloc(entries);
  if (!e) return nullptr;
  *e = {key, value, self};
  it = fen_dnn_Set_insert(bucket, e);
  if (!it) {
    fen_dnn_Factory_free(entries, e);
    return nullptr;
  }
  self->count += 1;
  return it;
}

fen_dnn_DictIterator *fen_dnn_Dict_findP(const fen_dnn_Dict *self, uint64_t key) {
  if (!self || !self->buckets) return nullptr;
  Entry probe = {key, nullptr, nullptr};
  return fen_dnn_Set_find(bucketOf(self, key), &probe);
}

fen_dnn_Result fen_dnn_Dict_erase(fen_dnn_Dict *self, fen_dnn_DictIterator *it) {
  if (!it) return FEN_DNN_OK;
  Entry *e = fen_dnn_DictIterator_entry(it);
  fen_dnn_Result ret = fen_dnn_Set_erase(bucketOf(self, e->key), it);
  ret |= fen_dnn_Factory_free(&poolOf(self)->entries, e);
  self->count -= 1;
  return ret;
}

fen_dnn_DictIterator *fen_dnn_Dict_getFront(const fen_dnn_Dict *self) { return frontFrom(self, 0); }

fen_dnn_DictIterator *fen_dnn_Dict_getBack(const fen_dnn_Dict *self) {
  return backFrom(self, (int64_t)bucketCount(self) - 1);
}

fen_dnn_DictIterator *fen_dnn_DictIterator_getNext(const fen_dnn_DictIterator *it) {
  if (!it) return nullptr;
  Iter *next = fen_dnn_SetIterator_getNext(it);
  if (next) return next;
  const Entry *e = fen_dnn_DictIterator_entry(it);
  return frontFrom(e->dict, (uint32_t)(e->key & (uint64_t)(bucketCount(e->dict) - 1)) + 1);
}

fen_dnn_DictIterator *fen_dnn_DictIterator_getPrev(const fen_dnn_DictIterator *it) {
  if (!it) return nullptr;
  Iter *prev = fen_dnn_SetIterator_getPrev(it);
  if (prev) return prev;
  const Entry *e = fen_dnn_DictIterator_entry(it);
  return backFrom(e->dict, (int64_t)(e->key & (uint64_t)(bucketCount(e->dict) - 1)) - 1);
}

fen_dnn_Result fen_dnn_Dict_clear(fen_dnn_Dict *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (uint32_t i = 0; i < bucketCount(self); ++i) {
    fen_dnn_Set *bucket = &self->buckets[i];
    while (bucket->root) ret |= fen_dnn_Dict_erase(self, fen_dnn_Set_getFront(bucket));
  }
  self->count = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Dict_copy(fen_dnn_Dict *dst, const fen_dnn_Dict *src) {
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Dict_clear(dst);
  dst->hash = src->hash;
  for (Iter *it = fen_dnn_Dict_getFront(src); it; it = fen_dnn_DictIterator_getNext(it)) {
    const Entry *e = fen_dnn_DictIterator_entry(it);
    fen_dnn_DictIterator *ins_iter = fen_dnn_Dict_insertP(dst, e->key, e->value);
    FEN_DNN_CHECK_RETURN(envOf(dst), NULL == ins_iter, FEN_DNN_ERROR_MALLOC);
  }
  return ret;
}

fen_dnn_Result fen_dnn_Dict_setUnion(fen_dnn_Dict *dst, const fen_dnn_Dict *a, const fen_dnn_Dict *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kUnion);
}

fen_dnn_Result fen_dnn_Dict_setIntersection(fen_dnn_Dict *dst, const fen_dnn_Dict *a, const fen_dnn_Dict *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kIntersection);
}

fen_dnn_Result fen_dnn_Dict_setDifference(fen_dnn_Dict *dst, const fen_dnn_Dict *a, const fen_dnn_Dict *b) {
  return runOperation(dst, a, b, fen_dnn_SetOp::kDifference);
}
