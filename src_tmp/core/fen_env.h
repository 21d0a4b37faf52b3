// fen_Env: the per-engine environment over the caller's work buffer.
//
// An engine places its private state at the start of the work buffer with a
// fen_Env as its first member and builds the environment over the rest.
// Every object of the engine is allocated from the environment's arena. The
// environment also keeps a registry of up to 16 named values (in the builds
// that carry it; FEN_BUILD_ENV_REGISTRY) and the library's tick clock. The
// JPEG build keeps the caller's callback table in the registry's place:
// every stream and helper of the codec finds it there. The environment must
// stay where it was constructed.
#pragma once

#include "fen_heap2.h"
#include "interface/fennic_pressjet_callbacks.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_EnvDictent {
  struct fen_EnvDictent *left;  // also the next link on the free list
  struct fen_EnvDictent *right;
  fen_UintPtr parent;           // parent address | AVL balance in the two low bits
  fen_Int32 hash;               // djb2 (XOR form) of the key
  const char *key;              // caller's text, not copied
  void *value;
} fen_EnvDictent;

#define FEN_ENV_DICT_CAPACITY 16

typedef struct fen_EnvRegistry {
  fen_EnvDictent dictents[FEN_ENV_DICT_CAPACITY];
  fen_EnvDictent *free_dictents;
  fen_EnvDictent *dict_root;
} fen_EnvRegistry;

typedef struct fen_Env {
  fen_Heap2 heap;  // first: an environment pointer is also an arena pointer
  union {
    fen_EnvRegistry registry;            // the builds with the registry
    fennic_PressjetCallbacks callbacks;  // the JPEG build: the caller's table
  };
} fen_Env;

// Clears the record (every callback slot null), builds the arena over
// heap_size bytes from heap_beg and, in the builds with the registry, links
// its 16 entries into the free list. Returns the arena's result: FEN_OK, or
// FEN_ERROR_PARAM for a NULL env or a region that cannot hold the arena (the
// registry is then not set up).
FEN_API fen_Result fen_construct_Env(fen_Env *env, void *heap_beg, fen_Uint32 heap_size);

// The arena's destruct result: FEN_ERROR_STATE when blocks were left in use.
FEN_API fen_Result fen_destruct_Env(fen_Env *env);

// Exchanges the two records byte for byte; no link inside is rewritten.
FEN_API void fen_swap_Env(fen_Env *a, fen_Env *b);

// Nanoseconds on CLOCK_MONOTONIC_RAW; 0 when the clock cannot be read.
FEN_API fen_Int64 fen_Env_getTick(fen_Env *env);

// Registry (not carried by every build).
// The value under key, or default_value for a NULL or absent key.
FEN_API void *fen_Env_get(fen_Env *env, const char *key, void *default_value);
// Stores or overwrites. FEN_OK; FEN_ERROR_PARAM for a NULL key;
// FEN_ERROR_STATE when the key is new and all 16 entries are in use.
FEN_API fen_Result fen_Env_set(fen_Env *env, const char *key, void *value);
// Removes the key if present. FEN_OK either way; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Env_unset(fen_Env *env, const char *key);

// The allocation forms every module writes: the arena's malloc and free.
FEN_API void *fen_Env_malloc(fen_Env *env, fen_Uint32 size);
FEN_API fen_Result fen_Env_free(fen_Env *env, void *ptr);
FEN_API void *fen_malloc(fen_Env *env, fen_Uint32 size);
FEN_API fen_Result fen_free(fen_Env *env, void *ptr);

FEN_EXTERN_C_END
