// Object pools and scopes of the DNN engine.
//
// fen_dnn_Factory is a pool of fixed-size objects carved out of heap chunks,
// with a free list; objects are never returned to the heap one by one. A
// chunk is {end, next}, its objects, then one in-use bit per object, so that
// a release of something the pool did not hand out is refused.
// fen_dnn_Scope is a last-in-first-out list of things to destroy together;
// a local scope is {NULL, env} set by hand and must be cleared before the
// function returns. Neither locks: the owner serialises.
#pragma once

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_FactoryChunk {
  uint8_t *end;                        // end of the chunk's objects
  struct fen_dnn_FactoryChunk *next;   // older chunk
} fen_dnn_FactoryChunk;

typedef struct fen_dnn_Factory {
  int32_t element_size;                // set by the owner before init; 0 fails every request
  fen_dnn_ConstructFn construct;       // NULL: create zero-fills
  fen_dnn_CleanupFn destruct;          // run by destroy
  fen_dnn_FactoryChunk *chunks;        // newest chunk
  int32_t in_use;
  int32_t capacity;
  void *free_list;                     // a free object holds the next one in its first word
  fen_dnn_Env *env;
} fen_dnn_Factory;

// 0; empty pool, element size 0, no functions.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Factory(fen_dnn_Factory *self, fen_dnn_Env *env);
// With nothing in use: frees every chunk and resets; otherwise
// FEN_DNN_ERROR_STATE and the chunks stay. Then, for n > 0 and a positive
// element size, adds one chunk of exactly n objects (FEN_DNN_ERROR_MALLOC OR-ed
// when it cannot be allocated).
FEN_DNN_API fen_dnn_Result fen_dnn_Factory_init(fen_dnn_Factory *self, int32_t n);
// 0, or the heap results; FEN_DNN_ERROR_STATE while objects are in use
// (nothing freed then).
FEN_DNN_API fen_dnn_Result fen_dnn_Factory_cleanup(fen_dnn_Factory *self);
// A constructed (or zero-filled) object, or NULL (element size 0, heap exhausted).
FEN_DNN_API void *fen_dnn_Factory_create(fen_dnn_Factory *self);
// An object as it lies in the chunk, or NULL.
FEN_DNN_API void *fen_dnn_Factory_alloc(fen_dnn_Factory *self);
// 0; NULL ignored. Runs the destructor, then returns the object to the pool.
// FEN_DNN_ERROR_PARAM, nothing run and the pool unchanged, for an address
// that is not an object the pool handed out (never given, inside an object,
// or returned already).
FEN_DNN_API fen_dnn_Result fen_dnn_Factory_destroy(fen_dnn_Factory *self, void *object);
// 0; NULL ignored. Returns the object without the destructor.
// FEN_DNN_ERROR_PARAM and the pool unchanged as for destroy.
FEN_DNN_API fen_dnn_Result fen_dnn_Factory_free(fen_dnn_Factory *self, void *object);
// 1 when the address lies in the object area of one of the chunks, else 0.
FEN_DNN_API fen_dnn_Bool fen_dnn_Factory_owns(const fen_dnn_Factory *self, const void *address);
// The pool itself (the pool record opens every pool-based record).
FEN_DNN_API fen_dnn_Factory *fen_dnn_Factory_getBase(fen_dnn_Factory *self);

typedef void *(*fen_dnn_ScopeCreateFn)(fen_dnn_Env *env);
typedef fen_dnn_Result (*fen_dnn_ScopeDestroyFn)(fen_dnn_Env *env, void *object);

typedef struct fen_dnn_ScopeEntry {
  void *object;
  union {
    fen_dnn_CleanupFn cleanup;         // element cleanup of an array entry (size > 0)
    fen_dnn_ScopeDestroyFn destroy;    // destroy of a created object (size 0)
  } fn;
  int32_t element_size;
  int32_t count;
  struct fen_dnn_ScopeEntry *next;
} fen_dnn_ScopeEntry;

typedef struct fen_dnn_Scope {
  fen_dnn_ScopeEntry *head;            // newest entry
  fen_dnn_Env *env;
} fen_dnn_Scope;

// An array of n constructed (or zero-filled) elements that lives until the
// entry is erased or the scope cleared; NULL when size or n is not
// positive, the heap is exhausted or a constructor fails (then every
// element is cleaned up and the array freed).
FEN_DNN_API void *fen_dnn_Scope_createArray(fen_dnn_Scope *self, fen_dnn_ConstructFn construct,
                                            fen_dnn_CleanupFn cleanup, int32_t size, int32_t n);
// Zero-filled array without cleanup, or NULL.
FEN_DNN_API void *fen_dnn_Scope_allocArray(fen_dnn_Scope *self, int32_t size, int32_t n);
// create(env) held until erased with destroy(env, object); both required;
// NULL on failure (the object is destroyed again when no entry can be had).
FEN_DNN_API void *fen_dnn_Scope_create(fen_dnn_Scope *self, fen_dnn_ScopeCreateFn create,
                                       fen_dnn_ScopeDestroyFn destroy);
// Unlinks and destroys one entry; OR of the destruction and heap results; 0 for NULL.
FEN_DNN_API fen_dnn_Result fen_dnn_Scope_erase(fen_dnn_Scope *self, fen_dnn_ScopeEntry *entry);
// Erases every entry, newest first (unless reversed); OR of the results.
FEN_DNN_API fen_dnn_Result fen_dnn_Scope_clear(fen_dnn_Scope *self);
// 0; reverses the order of the entries.
FEN_DNN_API fen_dnn_Result fen_dnn_Scope_reverse(fen_dnn_Scope *self);
// The entry holding that object, or NULL.
FEN_DNN_API fen_dnn_ScopeEntry *fen_dnn_Scope_find(fen_dnn_Scope *self, const void *object);

FEN_DNN_EXTERN_C_END
