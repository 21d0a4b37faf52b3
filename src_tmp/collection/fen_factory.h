// fen_Factory: a pool of fixed-size objects carved from arena chunks, with an
// intrusive free list (a free object's first pointer-sized word links to the
// next). A growable pool adds a chunk of 8 objects while it holds at most 8,
// then doubles; freed objects are reused first.
//
// fen_Container: a counted reference to a pool, either owned (created by the
// container itself) or borrowed from elsewhere (fen_Container_setFactory). The
// node-based containers (fen_List, fen_Set) start with one.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Factory {
  fen_Int32 growable;     // 0: never allocates beyond the preallocation
  fen_Int32 object_size;  // a multiple of 8
  void *chunks;           // most recent chunk: {first object, next chunk}, then the objects
  fen_Int32 in_use;
  fen_Int32 total;
  void *free_list;
  fen_Int32 ref_count;    // containers sharing the pool
  fen_Env *env;
  fen_Int32 orphaned;     // its owning container let go: freed with the last reference
} fen_Factory;

// Every member 0 or NULL but env. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Factory(fen_Factory *self, fen_Env *env);

// Frees all chunks and sets the pool up anew: object_size rounded up to a
// multiple of 8, and one chunk of `count` objects on the free list when count
// is not 0. FEN_OK; FEN_ERROR_STATE while objects are handed out (nothing
// changes); FEN_ERROR_PARAM for an object size below 1 or a negative count;
// FEN_ERROR_MALLOC when the chunk cannot be had (the pool is then empty).
FEN_API fen_Result fen_Factory_init(fen_Factory *self, fen_Int32 growable, fen_Int32 object_size, fen_Int32 count);

// An object (contents not cleared), or NULL when none is free and the pool
// may not or cannot grow.
FEN_API void *fen_Factory_alloc(fen_Factory *self);

// Puts an object back on the free list. FEN_OK (NULL is ignored);
// FEN_ERROR_PARAM for an address that is no object of this pool.
FEN_API fen_Result fen_Factory_free(fen_Factory *self, void *object);

// Frees all chunks. FEN_OK; FEN_ERROR_STATE while containers still refer to
// the pool (nothing changes).
FEN_API fen_Result fen_destruct_Factory(fen_Factory *self);

typedef struct fen_Container {
  fen_Factory *pool;  // NULL for none
  fen_Int32 owned;    // 1 when the container created the pool itself
  fen_Env *env;
} fen_Container;

// No pool. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Container(fen_Container *self, fen_Env *env);

// Releases the current pool; then, when growable is not 0 or both
// object_size and count are not 0, creates an owned pool and initialises it
// with the three values. The result of fen_Factory_init (the pool stays
// attached, empty, on FEN_ERROR_MALLOC), FEN_ERROR_MALLOC when the pool
// record cannot be had (no pool attached), FEN_OK when no pool was wanted.
FEN_API fen_Result fen_Container_init(fen_Container *self, fen_Int32 growable, fen_Int32 object_size, fen_Int32 count);

// Releases the current pool and borrows the given one (NULL: no pool). The
// pool must outlive the containers that borrow it. FEN_OK.
FEN_API fen_Result fen_Container_setFactory(fen_Container *self, fen_Factory *pool);

// Releases the pool. FEN_OK.
FEN_API fen_Result fen_Container_recycle(fen_Container *self);

// Releases the pool and clears every member. FEN_OK.
FEN_API fen_Result fen_destruct_Container(fen_Container *self);

FEN_EXTERN_C_END
