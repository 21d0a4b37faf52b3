// fen_dnn_Set: an ordered set of pointers in an AVL tree whose nodes come
// from a fen_dnn_SetFactory pool. Iterators are the nodes themselves.
//
// The Set never owns what its elements point to. compare(key, element) is
// negative when key orders before element; without compare, elements are
// ordered by address. Users set `compare` directly before the first insert.
#pragma once

#include "fen_dnn_factory.h"

FEN_DNN_EXTERN_C_BEGIN

typedef int32_t (*fen_dnn_CompareFn)(const void *key, const void *element);

// Flags of Set, List: a node pool is attached; the pool is the container's own.
#define FEN_DNN_POOL_ATTACHED 0x1u
#define FEN_DNN_POOL_OWNED 0x2u

typedef struct fen_dnn_SetNode {
  struct fen_dnn_SetNode *parent;
  struct fen_dnn_SetNode *left;
  struct fen_dnn_SetNode *right;
  void *element;
  int32_t height;                      // 1 for a leaf
} fen_dnn_SetNode;
typedef fen_dnn_SetNode fen_dnn_SetIterator;

// A Factory with element size 40 and no element functions.
typedef fen_dnn_Factory fen_dnn_SetFactory;

typedef struct fen_dnn_Set {
  fen_dnn_CompareFn compare;
  fen_dnn_SetNode *root;
  int32_t count;
  uint8_t flags;                       // FEN_DNN_POOL_*
  void *env_or_pool;                   // the Env without pool, else the SetFactory
} fen_dnn_Set;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_SetFactory(fen_dnn_SetFactory *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_SetFactory_cleanup(fen_dnn_SetFactory *self);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Set(fen_dnn_Set *self, fen_dnn_Env *env);
// Cleans up, then attaches pool, or creates an own one for NULL
// (FEN_DNN_ERROR_MALLOC when it cannot be had). compare is not touched.
FEN_DNN_API fen_dnn_Result fen_dnn_Set_init(fen_dnn_Set *self, fen_dnn_SetFactory *pool);
FEN_DNN_API fen_dnn_Result fen_dnn_Set_cleanup(fen_dnn_Set *self);
// The node holding element (an equal element is replaced); NULL when no
// node can be had (set unchanged). Creates an own pool on first use.
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_insert(fen_dnn_Set *self, void *element);
// 0; NULL ignored. Iterators of other elements stay valid.
FEN_DNN_API fen_dnn_Result fen_dnn_Set_erase(fen_dnn_Set *self, fen_dnn_SetIterator *node);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_find(const fen_dnn_Set *self, const void *key);
// First element not ordered before key / first ordered after key; NULL when none.
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_lowerBound(const fen_dnn_Set *self, const void *key);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_upperBound(const fen_dnn_Set *self, const void *key);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_getFront(const fen_dnn_Set *self);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_Set_getBack(const fen_dnn_Set *self);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_SetIterator_getNext(const fen_dnn_SetIterator *node);
FEN_DNN_API fen_dnn_SetIterator *fen_dnn_SetIterator_getPrev(const fen_dnn_SetIterator *node);
// Erases every node in ascending order; the pool stays attached.
FEN_DNN_API fen_dnn_Result fen_dnn_Set_clear(fen_dnn_Set *self);
// The destination takes the source's compare and receives its elements;
// FEN_DNN_ERROR_MALLOC (reported) at the first failing insert, the
// destination keeping what was copied.
FEN_DNN_API fen_dnn_Result fen_dnn_Set_copy(fen_dnn_Set *dst, const fen_dnn_Set *src);
// dst may be a or b. FEN_DNN_ERROR_PARAM for a NULL operand;
// FEN_DNN_ERROR_MALLOC at the first failing insert or when the copy of an
// operand that is also dst cannot be made (dst then unchanged).
FEN_DNN_API fen_dnn_Result fen_dnn_Set_setUnion(fen_dnn_Set *dst, const fen_dnn_Set *a, const fen_dnn_Set *b);
FEN_DNN_API fen_dnn_Result fen_dnn_Set_setIntersection(fen_dnn_Set *dst, const fen_dnn_Set *a,
                                                      const fen_dnn_Set *b);
FEN_DNN_API fen_dnn_Result fen_dnn_Set_setDifference(fen_dnn_Set *dst, const fen_dnn_Set *a,
                                                    const fen_dnn_Set *b);

FEN_DNN_EXTERN_C_END
