#include "fen_dnn_env.h"

#include <inttypes.h>
#include <string.h>

#include "fen_dnn_dict.h"
#include "fen_dnn_env_internal.h"
#include "fen_dnn_file_sys.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_heap.h"
#include "fen_dnn_heap_shadow.h"
#include "fen_dnn_thread.h"

namespace {

fen_dnn_Env *g_global_env = nullptr;  // accessed atomically

uint8_t *alignUp8(void *p) { return (uint8_t *)(((uintptr_t)p + 7) & ~(uintptr_t)7); }

// Heap calls take the heap lock's word directly (not recursive): a heap call
// never runs while the same thread holds it.
struct HeapLock {
  uint32_t *word;
  explicit HeapLock(fen_dnn_Env *env) : word(env->heap_lock ? &env->heap_lock->lock : nullptr) {
    if (word) fen_dnn_lockWord(word);
  }
  ~HeapLock() {
    if (word) fen_dnn_unlockWord(word);
  }
};

bool isValid(const fen_dnn_Env *env) { return env && env->valid == 1; }

bool isUnnamed(const char *name) { return !name || !name[0]; }

void *heapMalloc(fen_dnn_Env *env, int64_t size) {
  void *p;
  {
    HeapLock lock(env);
    p = fen_dnn_Heap_malloc(env->heap, size);
  }
  if (!p) fen_dnn_Env_plog(env, "Failed to allocate (size=%" PRId64 ")\n", size);
  return p;
}

fen_dnn_Result heapFree(fen_dnn_Env *env, void *p) {
  HeapLock lock(env);
  return fen_dnn_Heap_free(env->heap, p);
}

// Creates one lock; a lock that cannot be had leaves its part unlocked.
fen_dnn_Spinlock *createLock(fen_dnn_Env *env) {
  fen_dnn_Spinlock *lock = FEN_DNN_CREATE_ARRAY(env, Spinlock, 1);
  if (lock && FEN_DNN_IS_ERROR(fen_dnn_Spinlock_init(lock))) {
    FEN_DNN_DESTROY_ARRAY(env, Spinlock, lock, 1);
    lock = nullptr;
  }
  return lock;
}

// Takes the member pointer before its release, so that nothing runs under a
// lock that is being freed.
template <class T>
fen_dnn_Result releaseMember(fen_dnn_Env *env, T *&member, fen_dnn_CleanupFn cleanup) {
  T *object = member;
  member = nullptr;
  return object ? fen_dnn_Env_destroyArray(env, cleanup, object, (int64_t)sizeof(T), 1) : FEN_DNN_OK;
}

void reportLeak(void *user, void *payload, int64_t size) {
  fen_dnn_Env_plog((fen_dnn_Env *)user, "LEAK: %p +%" PRId64 "\n", payload, size);
}

uint64_t registryKeyOf(const char *name) { return fen_dnn_Env_registryKey(name); }

// The heap block of an aligned allocation sits in the hidden word in front of
// the payload (the sanitizer build hides it with the alignment slack).
FEN_DNN_HEAP_UNCHECKED void setAlignedBase(uint8_t *p, uint8_t *raw) { ((uint8_t **)p)[-1] = raw; }

FEN_DNN_HEAP_UNCHECKED void *alignedBase(void *p) { return ((void **)p)[-1]; }

}  // namespace

uint64_t fen_dnn_Env_registryKey(const char *name) {
  return fen_dnn_hash64(name, name ? (int32_t)strlen(name) : 0);
}

fen_dnn_Env *fen_dnn_genv(void) { return __atomic_load_n(&g_global_env, __ATOMIC_ACQUIRE); }

fen_dnn_Env *fen_dnn_create_Env(void *block, int64_t size) {
  if (!block) return nullptr;
  fen_dnn_Env *env = (fen_dnn_Env *)alignUp8(block);
  int64_t skip = (uint8_t *)env - (uint8_t *)block + (int64_t)sizeof(fen_dnn_Env);
  // A block that cannot hold the record has no environment to return.
  if (size < skip) return nullptr;
  fen_dnn_construct_Env(env, (uint8_t *)env + sizeof(fen_dnn_Env), size - skip);
  return env;
}

fen_dnn_Result fen_dnn_construct_Env(fen_dnn_Env *env, void *block, int64_t size) {
  memset(env, 0, sizeof(*env));
  env->valid = 1;
  env->cpu_num = 1;
  env->block_base = (uint8_t *)block;
  fen_dnn_Result ret = FEN_DNN_OK;
  uint8_t *at = alignUp8(block);
  int64_t left = size - (at - (uint8_t *)block);
  fen_dnn_Spinlock *heap_lock = nullptr;
  fen_dnn_Spinlock *log_lock = nullptr;
  fen_dnn_Spinlock *registry_lock = nullptr;
  fen_dnn_Result mutex_ret = FEN_DNN_OK;

  if (!block || left < (int64_t)sizeof(fen_dnn_Log)) {
    ret = FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  env->boot_log = (fen_dnn_Log *)at;
  ret |= fen_dnn_construct_Log(env->boot_log, env);
  if (FEN_DNN_IS_ERROR(ret)) goto fail;
  at += sizeof(fen_dnn_Log);
  left -= (int64_t)sizeof(fen_dnn_Log);
  if (left < FEN_DNN_ENV_BOOT_TEXT_SIZE) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  env->boot_log_text = at;
  ret |= fen_dnn_Log_init(env->boot_log, 256, env->boot_log_text);
  if (FEN_DNN_IS_ERROR(ret)) goto fail;
  fen_dnn_String_insert(&env->boot_log->prefix, 0, "env: ", -1);
  at += FEN_DNN_ENV_BOOT_TEXT_SIZE;
  left -= FEN_DNN_ENV_BOOT_TEXT_SIZE;

  if (left < (int64_t)sizeof(fen_dnn_Heap)) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  env->heap = (fen_dnn_Heap *)at;
  fen_dnn_construct_Heap(env->heap, at + sizeof(fen_dnn_Heap), left - (int64_t)sizeof(fen_dnn_Heap));

  env->main_log = FEN_DNN_CREATE_ARRAY(env, Log, 1);
  if (!env->main_log) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  ret |= fen_dnn_Log_init(env->main_log, 0, nullptr);
  if (FEN_DNN_IS_ERROR(ret)) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }

  env->registry = FEN_DNN_CREATE_ARRAY(env, Dict, 1);
  if (!env->registry) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  env->registry->hash = registryKeyOf;
  if (FEN_DNN_IS_ERROR(fen_dnn_Dict_init(env->registry, nullptr, 6))) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }

  env->scope = (fen_dnn_Scope *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_Scope));
  if (!env->scope) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  env->scope->head = nullptr;
  env->scope->env = env;

  {
    fen_dnn_CB_Thread *threads =
        (fen_dnn_CB_Thread *)fen_dnn_Env_installAndGetCB(env, "CB_Thread", fen_dnn_installCB_Thread);
    if (!threads) {
      ret |= FEN_DNN_ERROR_MALLOC;
      goto fail;
    }
    env->thread_table = threads;
    env->main_thread_id = threads->getCurrentThreadId();
    env->cpu_num = threads->getCpuNum();
  }

  env->mutex = FEN_DNN_CREATE_ARRAY(env, Mutex, 1);
  if (!env->mutex) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  mutex_ret = fen_dnn_Mutex_init(env->mutex);

  // Each part runs unlocked until its lock exists.
  log_lock = createLock(env);
  heap_lock = createLock(env);
  registry_lock = createLock(env);
  env->log_lock = log_lock;
  env->heap_lock = heap_lock;
  env->registry_lock = registry_lock;

  env->syscall = FEN_DNN_CREATE_ARRAY(env, Syscall, 1);
  if (!env->syscall) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  mutex_ret |= fen_dnn_Syscall_init(env->syscall);
  if (mutex_ret != FEN_DNN_OK) {
    ret |= mutex_ret;
    goto fail;
  }

  env->file_sys = FEN_DNN_CREATE_ARRAY(env, FileSys, 1);
  if (!env->file_sys) {
    ret |= FEN_DNN_ERROR_MALLOC;
    goto fail;
  }
  ret |= fen_dnn_FileSys_init(env->file_sys);
  if (ret != FEN_DNN_OK) goto fail;

  {
    fen_dnn_Env *expected = nullptr;
    __atomic_compare_exchange_n(&g_global_env, &expected, env, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  }
  return FEN_DNN_OK;

fail:
  // What was placed in the block needs no release.
  env->valid = 0;
  return ret;
}

fen_dnn_Result fen_dnn_destruct_Env(fen_dnn_Env *env) {
  if (!env) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  bool valid = env->valid == 1;
  if (valid && env->scope) fen_dnn_Env_logTimeStat(env);
  if (valid) {
    ret |= releaseMember(env, env->file_sys, fen_dnn_cleanupFn(FileSys));
    ret |= releaseMember(env, env->syscall, fen_dnn_cleanupFn(Syscall));
  } else {
    if (env->file_sys) ret |= FEN_DNN_ERROR_STATE;
    if (env->syscall) ret |= FEN_DNN_ERROR_STATE;
    env->file_sys = nullptr;
    env->syscall = nullptr;
  }

  if (valid) {
    ret |= releaseMember(env, env->registry_lock, fen_dnn_cleanupFn(Spinlock));
    ret |= releaseMember(env, env->heap_lock, fen_dnn_cleanupFn(Spinlock));
    ret |= releaseMember(env, env->log_lock, fen_dnn_cleanupFn(Spinlock));
    ret |= releaseMember(env, env->mutex, fen_dnn_cleanupFn(Mutex));

    // The thread table goes with the registry: ownership falls back to the
    // POSIX handle, which is what the default table answered.
    env->thread_table = nullptr;
    if (env->scope) ret |= fen_dnn_Scope_clear(env->scope);
    if (env->registry) ret |= fen_dnn_Dict_clear(env->registry);
    fen_dnn_Scope *scope = env->scope;
    env->scope = nullptr;
    if (scope) ret |= fen_dnn_Env_free(env, scope);
    ret |= releaseMember(env, env->registry, fen_dnn_cleanupFn(Dict));
    ret |= releaseMember(env, env->main_log, fen_dnn_cleanupFn(Log));
  } else {
    env->registry_lock = env->heap_lock = env->log_lock = nullptr;
    env->mutex = nullptr;
    env->scope = nullptr;
    env->registry = nullptr;
    env->main_log = nullptr;
    env->thread_table = nullptr;
  }

  if (env->heap && env->log_level <= FEN_DNN_LOG_INFO) {
    fen_dnn_Heap_forEachAllocated(env->heap, reportLeak, env);
  }
  if (env->heap) ret |= fen_dnn_destruct_Heap(env->heap);
  env->heap = nullptr;
  if (env->boot_log) ret |= fen_dnn_Log_cleanup(env->boot_log);
  env->valid = 0;
  env->boot_log = nullptr;
  env->boot_log_text = nullptr;

  fen_dnn_Env *expected = env;
  __atomic_compare_exchange_n(&g_global_env, &expected, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  return ret;
}

fen_dnn_Result fen_dnn_destroy_Env(fen_dnn_Env *env) { return fen_dnn_destruct_Env(env); }

void *fen_dnn_Env_malloc(fen_dnn_Env *env, int64_t size) {
  if (!isValid(env) || size <= 0) return nullptr;
  return heapMalloc(env, size);
}

void *fen_dnn_Env_mallocp(fen_dnn_Env *env, int64_t size) { return fen_dnn_Env_malloc(env, size); }

fen_dnn_Result fen_dnn_Env_free(fen_dnn_Env *env, void *p) {
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  if (!p) return FEN_DNN_OK;
  return heapFree(env, p);
}

fen_dnn_Result fen_dnn_Env_freep(fen_dnn_Env *env, void *p) { return fen_dnn_Env_free(env, p); }

void *fen_dnn_Env_mallocAlignment(fen_dnn_Env *env, int64_t size, int64_t alignment) {
  if (!isValid(env) || size <= 0) return nullptr;
  int64_t a = 8;
  while (a < alignment && a <= ((int64_t)1 << 29)) a *= 2;
  int64_t total;
  if (alignment > ((int64_t)1 << 30) || __builtin_add_overflow(size, a + 8, &total)) return nullptr;
  uint8_t *raw;
  {
    HeapLock lock(env);
    raw = (uint8_t *)fen_dnn_Heap_malloc(env->heap, total);
  }
  if (!raw) {
    fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, nullptr, __FILE__, __LINE__);
    fen_dnn_Env_endLog(env, "Failed to allocate (size=%" PRId64 ", align=%" PRId64 ")\n", total, alignment);
    return nullptr;
  }
  uint8_t *p = (uint8_t *)(((uintptr_t)raw + (uintptr_t)a) & ~(uintptr_t)(a - 1));
  setAlignedBase(p, raw);
  fen_dnn_heapHide(raw, p - raw);
  fen_dnn_heapHide(p + size, raw + total - (p + size));
  return p;
}

fen_dnn_Result fen_dnn_Env_freeAlignment(fen_dnn_Env *env, void *p) {
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  if (!p) return FEN_DNN_OK;
  return heapFree(env, alignedBase(p));
}

int64_t fen_dnn_Env_getMaxHeapSize(fen_dnn_Env *env) {
  if (!isValid(env)) return -1;
  HeapLock lock(env);
  return env->heap->high_water - env->block_base;
}

void *fen_dnn_Env_createArray(fen_dnn_Env *env, fen_dnn_ConstructFn construct, fen_dnn_CleanupFn cleanup,
                              int64_t size, int64_t count) {
  int64_t bytes;
  if (!isValid(env) || size <= 0 || count <= 0 || __builtin_mul_overflow(size, count, &bytes)) return nullptr;
  uint8_t *block = (uint8_t *)heapMalloc(env, bytes);
  if (!block) return nullptr;
  if (!construct) {
    memset(block, 0, (size_t)bytes);
    return block;
  }
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int64_t i = 0; i < count; ++i) ret |= construct(block + i * size, env);
  if (ret != FEN_DNN_OK) {
    for (int64_t i = 0; cleanup && i < count; ++i) cleanup(block + i * size);
    heapFree(env, block);
    return nullptr;
  }
  return block;
}

fen_dnn_Result fen_dnn_Env_destroyArray(fen_dnn_Env *env, fen_dnn_CleanupFn cleanup, void *block, int64_t size,
                                        int64_t count) {
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  if (!block) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (cleanup && size > 0 && count > 0) {
    for (int64_t i = 0; i < count; ++i) ret |= cleanup((uint8_t *)block + i * size);
  }
  return ret | heapFree(env, block);
}

void *fen_dnn_Env_find(fen_dnn_Env *env, const char *name) {
  if (!isValid(env) || !name) return nullptr;
  fen_dnn_RegistryLock lock(env);
  fen_dnn_DictIterator *it = fen_dnn_Dict_findP(env->registry, fen_dnn_Env_registryKey(name));
  return it ? fen_dnn_DictIterator_entry(it)->value : nullptr;
}

fen_dnn_Result fen_dnn_Env_insert(fen_dnn_Env *env, const char *name, void *object) {
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  if (!name) return FEN_DNN_ERROR_PARAM;
  fen_dnn_RegistryLock lock(env);
  uint64_t key = fen_dnn_Env_registryKey(name);
  if (fen_dnn_Dict_findP(env->registry, key)) return FEN_DNN_ERROR_STATE;
  return fen_dnn_Dict_insertP(env->registry, key, object) ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
}

void *fen_dnn_Env_createAndInsert(fen_dnn_Env *env, const char *name, fen_dnn_ConstructFn construct,
                                  fen_dnn_CleanupFn cleanup, int32_t size, int32_t count) {
  if (!isValid(env)) return nullptr;
  fen_dnn_RegistryLock lock(env);
  bool named = !isUnnamed(name);
  uint64_t key = named ? fen_dnn_Env_registryKey(name) : 0;
  if (named) {
    fen_dnn_DictIterator *it = fen_dnn_Dict_findP(env->registry, key);
    if (it) return fen_dnn_DictIterator_entry(it)->value;
  }
  void *object = fen_dnn_Scope_createArray(env->scope, construct, cleanup, size, count);
  if (object && named && !fen_dnn_Dict_insertP(env->registry, key, object)) {
    fen_dnn_Scope_erase(env->scope, env->scope->head);
    object = nullptr;
  }
  return object;
}

void *fen_dnn_Env_allocAndInsert(fen_dnn_Env *env, const char *name, int32_t size, int32_t count) {
  return fen_dnn_Env_createAndInsert(env, name, nullptr, nullptr, size, count);
}

fen_dnn_Result fen_dnn_Env_erase(fen_dnn_Env *env, const char *name) {
  if (isUnnamed(name)) return FEN_DNN_ERROR_PARAM;
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  fen_dnn_RegistryLock lock(env);
  fen_dnn_DictIterator *it = fen_dnn_Dict_findP(env->registry, fen_dnn_Env_registryKey(name));
  if (!it) return FEN_DNN_OK;
  void *object = fen_dnn_DictIterator_entry(it)->value;
  fen_dnn_Result ret = fen_dnn_Dict_erase(env->registry, it);
  return ret | fen_dnn_Scope_erase(env->scope, fen_dnn_Scope_find(env->scope, object));
}

fen_dnn_Result fen_dnn_Env_clear(fen_dnn_Env *env) {
  if (!isValid(env)) return FEN_DNN_ERROR_STATE;
  fen_dnn_RegistryLock lock(env);
  // The tables the environment's own thread table, mutex and system
  // services work through stay: those objects live as long as the
  // environment and keep pointers to them.
  struct Kept {
    const char *name;
    void *table;
    fen_dnn_ScopeEntry *entry;
  } kept[] = {{"CB_Thread", env->thread_table, nullptr},
              {"CB_Mutex", env->mutex ? (void *)env->mutex->cb : nullptr, nullptr},
              {"CB_Syscall", env->syscall ? (void *)env->syscall->cb : nullptr, nullptr}};
  for (Kept &k : kept) {
    for (fen_dnn_ScopeEntry **link = &env->scope->head; k.table && *link; link = &(*link)->next) {
      if ((*link)->object == k.table) {
        k.entry = *link;
        *link = k.entry->next;
        break;
      }
    }
  }
  fen_dnn_Result ret = fen_dnn_Scope_clear(env->scope) | fen_dnn_Dict_clear(env->registry);
  for (Kept &k : kept) {
    if (!k.entry) continue;
    k.entry->next = env->scope->head;
    env->scope->head = k.entry;
    if (!fen_dnn_Dict_insertP(env->registry, fen_dnn_Env_registryKey(k.name), k.table)) ret |= FEN_DNN_ERROR_MALLOC;
  }
  return ret;
}

void *fen_dnn_Env_installAndGetCB(fen_dnn_Env *env, const char *name, fen_dnn_InstallerFn installer) {
  if (!isValid(env) || !name) return nullptr;
  fen_dnn_RegistryLock lock(env);
  void *table = fen_dnn_Env_find(env, name);
  if (!table && installer) table = installer(env);
  return table;
}
