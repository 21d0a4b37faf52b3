// fen_dnn_Env: the root object of the DNN engine.
//
// A caller hands it one memory block: the environment places its own
// bookkeeping at the start (boot log record, a 512-byte boot-log text area,
// the heap control record) and the rest becomes the arena of fen_dnn_Heap.
// Every object of the engine is created through it. It keeps a registry of
// named objects keyed by the MurmurHash64B of the name (seed 0x12345678;
// names themselves are not stored) and a scope that owns what it created for
// the registry. On destruction it lists every block still allocated. The
// first environment constructed is the global one, which all log output
// goes to.
//
// Locks: the heap lock (a bare test-and-set word, never held across another
// call), the registry lock (recursive; installers run under it) and the log
// lock. Registry lock before heap lock; the log lock may be taken while
// either is held. A lock that could not be created leaves its part
// unlocked. Construction and destruction must not run concurrently with
// any other call on the same environment.
#pragma once

#include "fen_dnn_factory.h"
#include "fen_dnn_log.h"
#include "fen_dnn_spinlock.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_Heap fen_dnn_Heap;
typedef struct fen_dnn_Dict fen_dnn_Dict;
typedef struct fen_dnn_Mutex fen_dnn_Mutex;
typedef struct fen_dnn_Syscall fen_dnn_Syscall;
typedef struct fen_dnn_FileSys fen_dnn_FileSys;

// Bytes of the boot-log text area that follows the boot log record.
#define FEN_DNN_ENV_BOOT_TEXT_SIZE 512

struct fen_dnn_Env {
  uint8_t *block_base;                 // reference of fen_dnn_Env_getMaxHeapSize
  fen_dnn_Log *boot_log;               // in the block; failure messages and leak report
  uint8_t *boot_log_text;              // the 512-byte area after the boot log record
  fen_dnn_Heap *heap;                  // in the block
  fen_dnn_Spinlock *heap_lock;         // NULL: unlocked
  uint32_t log_level;                  // records below this level are dropped
  fen_dnn_Log *main_log;
  fen_dnn_LogSinkFn line_sink;         // levels 0 to 3 and the boot log
  void *line_sink_user;
  fen_dnn_LogSinkFn message_sink;      // level 4
  void *message_sink_user;
  fen_dnn_LogFlushFn flush;            // after an explicit flush of level-4 output
  fen_dnn_Spinlock *log_lock;
  int32_t line_open;                   // 1 while a log line is started but not complete
  fen_dnn_Dict *registry;              // name key -> object
  fen_dnn_Scope *scope;                // owns what was created for the registry
  fen_dnn_Spinlock *registry_lock;
  void *thread_table;                  // CB_Thread; NULL until the platform tables are installed
  int64_t main_thread_id;
  int32_t cpu_num;                     // 1 until known
  fen_dnn_Mutex *mutex;                // for upper layers' one-time set-ups
  fen_dnn_Syscall *syscall;
  fen_dnn_FileSys *file_sys;
  int32_t valid;                       // 1 between construction and destruction
};

// Life cycle.

// The environment at the block start rounded up to 8, constructed over the
// bytes after it; NULL for a NULL block or one too small for the record
// itself. A failed construction leaves it invalid (every later call refuses).
FEN_DNN_API fen_dnn_Env *fen_dnn_create_Env(void *block, int64_t size);
// 0, or FEN_DNN_ERROR_MALLOC (block too small for the bookkeeping, or the
// arena too small for the environment's own objects); the environment is
// then invalid and nothing placed in the block needs releasing.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Env(fen_dnn_Env *env, void *block, int64_t size);
// OR of all clean-up results; lists every block still allocated ("LEAK: %p
// +%lld" lines on the line sink) when the log level is at most 1. The
// caller owns the block again afterwards.
FEN_DNN_API fen_dnn_Result fen_dnn_destruct_Env(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_Env(fen_dnn_Env *env);
// The global environment or NULL.
FEN_DNN_API fen_dnn_Env *fen_dnn_genv(void);

// Memory (all under the heap lock).

// 8-aligned payload; NULL for size <= 0, an invalid environment or an
// exhausted heap (then the boot log gets "Failed to allocate (size=...)").
FEN_DNN_API void *fen_dnn_Env_malloc(fen_dnn_Env *env, int64_t size);
FEN_DNN_API void *fen_dnn_Env_mallocp(fen_dnn_Env *env, int64_t size);
// 0 (NULL ignored); FEN_DNN_ERROR_STATE when invalid; FEN_DNN_ERROR for an
// address the heap never handed out.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_free(fen_dnn_Env *env, void *p);
FEN_DNN_API fen_dnn_Result fen_dnn_Env_freep(fen_dnn_Env *env, void *p);
// Address aligned to A = the smallest power of two >= alignment and >= 8,
// taking size + A + 8 bytes; NULL for size <= 0, an alignment above 2^30,
// an invalid environment or an exhausted heap (an Error record is logged).
FEN_DNN_API void *fen_dnn_Env_mallocAlignment(fen_dnn_Env *env, int64_t size, int64_t alignment);
// Frees a block of fen_dnn_Env_mallocAlignment; 0 (NULL ignored);
// FEN_DNN_ERROR_STATE when invalid.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_freeAlignment(fen_dnn_Env *env, void *p);
// High-water mark of the heap minus the block base; -1 when invalid.
FEN_DNN_API int64_t fen_dnn_Env_getMaxHeapSize(fen_dnn_Env *env);

// Arrays of objects.

// count elements of size bytes, each constructed (construct NULL:
// zero-filled); NULL when invalid, size x count is not positive, the heap
// is exhausted or a constructor failed (then every element is cleaned up
// and the block freed).
FEN_DNN_API void *fen_dnn_Env_createArray(fen_dnn_Env *env, fen_dnn_ConstructFn construct,
                                          fen_dnn_CleanupFn cleanup, int64_t size, int64_t count);
// OR of the cleanup results and the release; 0 for a NULL block;
// FEN_DNN_ERROR_STATE when invalid.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_destroyArray(fen_dnn_Env *env, fen_dnn_CleanupFn cleanup,
                                                   void *block, int64_t size, int64_t count);

// Registry (under the recursive registry lock). Names are non-NULL unless
// a row says otherwise.

// The object registered under name, or NULL (also when invalid).
FEN_DNN_API void *fen_dnn_Env_find(fen_dnn_Env *env, const char *name);
// 0; FEN_DNN_ERROR_STATE when the name is taken (the first object stays) or
// the environment is invalid; FEN_DNN_ERROR_MALLOC when the registry cannot grow.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_insert(fen_dnn_Env *env, const char *name, void *object);
// The registered object, existing (other arguments ignored) or new; a NULL
// or empty name creates a new unregistered object each time. New objects
// live in the environment's scope. NULL on failure.
FEN_DNN_API void *fen_dnn_Env_createAndInsert(fen_dnn_Env *env, const char *name,
                                              fen_dnn_ConstructFn construct, fen_dnn_CleanupFn cleanup,
                                              int32_t size, int32_t count);
// As createAndInsert with zero-filled bytes.
FEN_DNN_API void *fen_dnn_Env_allocAndInsert(fen_dnn_Env *env, const char *name, int32_t size,
                                             int32_t count);
// Unregisters the name and destroys the object when the scope holds it; 0
// when the name is not registered; FEN_DNN_ERROR_PARAM for a NULL or empty
// name; FEN_DNN_ERROR_STATE when invalid.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_erase(fen_dnn_Env *env, const char *name);
// Destroys every object of the scope (newest first) and empties the
// registry; FEN_DNN_ERROR_STATE when invalid.
FEN_DNN_API fen_dnn_Result fen_dnn_Env_clear(fen_dnn_Env *env);
// The table registered under name, installing it with installer(env) first
// when absent (under the registry lock, so once); NULL when invalid or when
// the installer fails.
typedef void *(*fen_dnn_InstallerFn)(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_Env_installAndGetCB(fen_dnn_Env *env, const char *name, fen_dnn_InstallerFn installer);

// The registry key of a name: fen_dnn_hash64 (MurmurHash64B with the seed
// FEN_DNN_MURMUR_SEED) over its bytes without the NUL.
FEN_DNN_API uint64_t fen_dnn_Env_registryKey(const char *name);

FEN_DNN_EXTERN_C_END

// FEN_DNN_CREATE_ARRAY(env, X, n): n objects of class X, each constructed by
// fen_dnn_construct_X; NULL (everything cleaned up) when one fails.
#define FEN_DNN_CREATE_ARRAY(env, X, n)                                                         \
  ((fen_dnn_##X *)fen_dnn_Env_createArray((env), fen_dnn_constructFn(X), fen_dnn_cleanupFn(X), \
                                          (int64_t)sizeof(fen_dnn_##X), (n)))
#define FEN_DNN_DESTROY_ARRAY(env, X, block, n) \
  fen_dnn_Env_destroyArray((env), fen_dnn_cleanupFn(X), (block), (int64_t)sizeof(fen_dnn_##X), (n))
