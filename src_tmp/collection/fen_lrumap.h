// fen_LruMap: a fixed-capacity cache from 64-bit keys to pointer-sized
// values. A miss creates the value through the caller's `create` callback,
// first destroying the least recently used entry when every slot is taken.
//
// Storage is one arena block of capacity + 1 slots: the keys array (sorted
// ascending, empty slots, key 0, first) directly followed by the nodes array.
// The nodes of slots 0 to capacity - 1 form one circular recency ring; `head`
// is the most recently used slot and its `next` the next to be evicted. Slot
// `capacity` is a spare that holds an entry only while it moves.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

// Fills *value for key; any non-zero result is a failure.
typedef fen_Result (*fen_LruMapCreateFunc)(void *callback_arg, fen_Uint64 key, void **value);
// Releases the value created for key; any non-zero result is a failure.
typedef fen_Result (*fen_LruMapDestroyFunc)(void *callback_arg, fen_Uint64 key, void *value);

typedef struct fen_LruMapCallbacks {
  fen_LruMapCreateFunc create;
  fen_LruMapDestroyFunc destroy;
  void *callback_arg;  // handed first to both
} fen_LruMapCallbacks;

typedef struct fen_LruMapNode {
  void *value;
  fen_Uint16 prev;
  fen_Uint16 next;
  fen_Uint32 reserved;  // keeps a node at 16 bytes
} fen_LruMapNode;

typedef struct fen_LruMap {
  fen_Env *env;
  fen_Uint64 *keys;     // capacity + 1 keys, then capacity + 1 nodes; NULL without storage
  fen_Int32 capacity;   // 1 to 65535
  fen_Int32 head;       // most recently used slot
  fen_LruMapCallbacks callbacks[1];
} fen_LruMap;

// Arena bytes the storage of a map of `capacity` slots takes, the arena's
// per-block tags included (24 + 24 x capacity bytes of keys and nodes, rounded
// to the arena's block size); 0 for a capacity outside 1 to 65535.
FEN_API fen_Uint32 fen_LruMap_getBufferSize(fen_Int32 capacity);

// Every member 0 or NULL but env. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_LruMap(fen_LruMap *self, fen_Env *env);

// Allocates and clears the storage and builds the ring so that eviction
// begins at slot 0 and proceeds in slot order. A map that still holds
// storage is recycled first. FEN_OK; FEN_ERROR_PARAM for a capacity below 1
// or a NULL callback; FEN_ERROR_UNSUPPORTED for a capacity above 65535;
// FEN_ERROR_MALLOC. On failure the map is recycled (result OR-ed) and holds
// no storage.
FEN_API fen_Result fen_LruMap_init(fen_LruMap *self, fen_Int32 capacity, fen_LruMapCreateFunc create,
                                   fen_LruMapDestroyFunc destroy, void *callback_arg);

// The value stored under key, created on a miss (the entry becomes the most
// recently used one). NULL, with the map unchanged, for key 0, for a map
// without storage, and when destroying the evicted value fails. When
// `create` fails, NULL as well; a value it left behind is destroyed, and the
// slot whose value was evicted for it is left empty.
FEN_API void *fen_LruMap_get(fen_LruMap *self, fen_Uint64 key);

// Destroys every entry in slot order and frees the storage. FEN_OK; a failing
// `destroy` stops at once and is returned (the slots before it are empty,
// the rest and the storage stay).
FEN_API fen_Result fen_LruMap_recycle(fen_LruMap *self);

// Recycles, then clears every member. The recycle result; on failure the map
// is left as recycle left it.
FEN_API fen_Result fen_destruct_LruMap(fen_LruMap *self);

FEN_EXTERN_C_END
