// fen_dnn_Dict: a map from 64-bit keys to pointers: 2^n bucket Sets of
// entries, the bucket being key AND (bucket count - 1). Names are identified
// by their hash alone. Iteration: buckets in index order, keys ascending
// (unsigned) within a bucket. Entries and nodes come from a
// fen_dnn_DictFactory that several Dicts may share.
#pragma once

#include "fen_dnn_set.h"

FEN_DNN_EXTERN_C_BEGIN

typedef uint64_t (*fen_dnn_HashTextFn)(const char *text);

typedef struct fen_dnn_DictFactory {
  fen_dnn_Factory entries;             // element size 24
  fen_dnn_SetFactory nodes;            // element size 40
  fen_dnn_Env *env;
} fen_dnn_DictFactory;

// Bits of the bucket word above the bucket count.
#define FEN_DNN_DICT_BUCKET_MASK 0x3FFFFFFFu
#define FEN_DNN_DICT_POOL_ATTACHED 0x40000000u
#define FEN_DNN_DICT_POOL_OWNED 0x80000000u
// Largest bucket exponent plus one.
#define FEN_DNN_DICT_BITS_LIMIT 30

typedef struct fen_dnn_Dict {
  fen_dnn_HashTextFn hash;             // key function users apply to names
  fen_dnn_Set *buckets;                // NULL before init
  int32_t count;
  uint32_t bucket_word;                // bucket count | FEN_DNN_DICT_POOL_*
  void *env_or_pool;                   // the Env without pool, else the DictFactory
} fen_dnn_Dict;

typedef struct fen_dnn_DictEntry {
  uint64_t key;
  void *value;
  fen_dnn_Dict *dict;
} fen_dnn_DictEntry;

// A bucket node; its element is the fen_dnn_DictEntry.
typedef fen_dnn_SetNode fen_dnn_DictIterator;

#define fen_dnn_DictIterator_entry(it) ((fen_dnn_DictEntry *)(it)->element)

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DictFactory(fen_dnn_DictFactory *self, fen_dnn_Env *env);
// Cleans both pools up and gives each n preallocated elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DictFactory_init(fen_dnn_DictFactory *self, int32_t n);
FEN_DNN_API fen_dnn_Result fen_dnn_DictFactory_cleanup(fen_dnn_DictFactory *self);

// siphash64 of the text's bytes without the NUL.
FEN_DNN_API uint64_t fen_dnn_Dict_hashText(const char *text);
// Orders entries by key as unsigned 64-bit numbers.
FEN_DNN_API int32_t fen_dnn_Dict_compareEntries(const void *key, const void *element);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Dict(fen_dnn_Dict *self, fen_dnn_Env *env);
// Cleans up, then 2^n buckets with pool (NULL: an own one).
// FEN_DNN_ERROR_PARAM (reported) for n >= 30 or n < 0; FEN_DNN_ERROR_MALLOC
// when anything cannot be had (the Dict is then cleaned up).
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_init(fen_dnn_Dict *self, fen_dnn_DictFactory *pool, int32_t n);
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_cleanup(fen_dnn_Dict *self);
// Iterator of the entry for key (an existing entry gets the new value);
// NULL when nothing can be had (nothing left half inserted). A Dict
// without pool first gets an own one and 64 buckets.
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_Dict_insertP(fen_dnn_Dict *self, uint64_t key, void *value);
// NULL for a NULL Dict, one without buckets, or a missing key.
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_Dict_findP(const fen_dnn_Dict *self, uint64_t key);
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_erase(fen_dnn_Dict *self, fen_dnn_DictIterator *it);
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_Dict_getFront(const fen_dnn_Dict *self);
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_Dict_getBack(const fen_dnn_Dict *self);
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_DictIterator_getNext(const fen_dnn_DictIterator *it);
FEN_DNN_API fen_dnn_DictIterator *fen_dnn_DictIterator_getPrev(const fen_dnn_DictIterator *it);
// Returns every entry and node; buckets and pool stay.
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_clear(fen_dnn_Dict *self);
// Clears dst, takes the source's hash and copies every (key, value) in
// iteration order; dst keeps its bucket count. FEN_DNN_ERROR_MALLOC
// (reported) at the first failing insert.
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_copy(fen_dnn_Dict *dst, const fen_dnn_Dict *src);
// As the Set operations: dst may be a or b; b's value wins in the union.
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_setUnion(fen_dnn_Dict *dst, const fen_dnn_Dict *a, const fen_dnn_Dict *b);
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_setIntersection(fen_dnn_Dict *dst, const fen_dnn_Dict *a,
                                                       const fen_dnn_Dict *b);
FEN_DNN_API fen_dnn_Result fen_dnn_Dict_setDifference(fen_dnn_Dict *dst, const fen_dnn_Dict *a,
                                                     const fen_dnn_Dict *b);

FEN_DNN_EXTERN_C_END
