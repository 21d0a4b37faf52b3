#include "fen_dnn_thread.h"

#include <string.h>
#include <time.h>

#include "fen_dnn_env_internal.h"

namespace {

// Lazy creation shared by every platform-backed object: destroy what is
// still held, fetch the table by name, create the platform object when
// the table has a create entry.
template <class T, class Table>
fen_dnn_Result initPlatform(T *self, const char *name, fen_dnn_InstallerFn installer) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->obj && self->cb && self->cb->destroy) {
    ret = self->cb->destroy(self->env, self->obj);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->obj = nullptr;
  self->initialised = 0;
  self->cb = (Table *)fen_dnn_Env_installAndGetCB(self->env, name, installer);
  if (!self->cb) return ret | FEN_DNN_ERROR_MALLOC;
  if (self->cb->create) {
    self->obj = self->cb->create(self->env);
    if (!self->obj) return ret | FEN_DNN_ERROR_MALLOC;
  }
  return ret;
}

template <class T>
fen_dnn_Result cleanupPlatform(T *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->obj && self->cb && self->cb->destroy) {
    ret = self->cb->destroy(self->env, self->obj);
    if (FEN_DNN_IS_ERROR(ret)) return ret;  // the platform object is kept
  }
  self->obj = nullptr;
  self->initialised = 0;
  return ret;
}

#define FEN_DNN_ENSURE_INIT(self, init)                 \
  do {                                                  \
    if (!(self)->initialised) {                         \
      fen_dnn_Result init_ret = init(self);             \
      if (FEN_DNN_IS_ERROR(init_ret)) return init_ret;  \
    }                                                   \
  } while (0)

// Owner and depth of a mutex are read by threads that do not hold it.
template <class T>
T relaxedLoad(const T *p) {
  return __atomic_load_n(p, __ATOMIC_RELAXED);
}
template <class T>
void relaxedStore(T *p, T v) {
  __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

void normalise(fen_dnn_AffinityMask *m) {
  m->bit_count = 0;
  for (int32_t i = 255; i >= 0; --i) {
    if (m->bits[i / 8] & (1u << (i % 8))) {
      m->bit_count = i + 1;
      break;
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Waits on the platform condition with the recursive mutex released
// completely, then restores its owner and depth.
template <class Wait>
fen_dnn_Result waitReleased(fen_dnn_Cond *self, fen_dnn_Mutex *mutex, Wait wait) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Cond_init);
  if (!mutex || !mutex->obj) return FEN_DNN_ERROR_PARAM;
  int64_t owner = relaxedLoad(&mutex->owner);
  int32_t count = relaxedLoad(&mutex->count);
  relaxedStore(&mutex->owner, (int64_t)0);
  relaxedStore(&mutex->count, 0);
  fen_dnn_Result ret = wait(mutex->obj);
  relaxedStore(&mutex->owner, owner);
  relaxedStore(&mutex->count, count);
  return ret;
}

struct SyscallLock {
  fen_dnn_Mutex *m;
  fen_dnn_Result ret;
  explicit SyscallLock(fen_dnn_Syscall *s) : m(&s->mutex), ret(fen_dnn_Mutex_lock(m)) {}
  ~SyscallLock() {
    if (!FEN_DNN_IS_ERROR(ret)) fen_dnn_Mutex_unlock(m);
  }
};

char *heapCopy(fen_dnn_Env *env, const char *text) {
  size_t n = strlen(text);
  char *copy = (char *)fen_dnn_Env_malloc(env, (int64_t)n + 1);
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

}  // namespace

// Mutex.

fen_dnn_Result fen_dnn_construct_Mutex(fen_dnn_Mutex *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Mutex_init(fen_dnn_Mutex *self) {
  fen_dnn_Result ret = initPlatform<fen_dnn_Mutex, fen_dnn_CB_Mutex>(self, "CB_Mutex", fen_dnn_installCB_Mutex);
  relaxedStore(&self->owner, (int64_t)0);
  relaxedStore(&self->count, 0);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Mutex_cleanup(fen_dnn_Mutex *self) {
  fen_dnn_Result ret = cleanupPlatform(self);
  if (!FEN_DNN_IS_ERROR(ret)) relaxedStore(&self->owner, (int64_t)0), relaxedStore(&self->count, 0);
  return ret;
}

static fen_dnn_Result lockWith(fen_dnn_Mutex *self, bool try_only) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Mutex_init);
  int64_t id = fen_dnn_Env_currentThreadId(self->env);
  // Only the holder finds its own id as the owner.
  if (relaxedLoad(&self->owner) == id && relaxedLoad(&self->count) > 0) {
    relaxedStore(&self->count, self->count + 1);
    return FEN_DNN_OK;
  }
  fen_dnn_Result ret = try_only ? self->cb->trylock(self->obj) : self->cb->lock(self->obj);
  if (FEN_DNN_IS_ERROR(ret)) return try_only ? FEN_DNN_ERROR_STATE : ret;
  relaxedStore(&self->count, 1);
  relaxedStore(&self->owner, id);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Mutex_lock(fen_dnn_Mutex *self) { return lockWith(self, false); }
fen_dnn_Result fen_dnn_Mutex_tryLock(fen_dnn_Mutex *self) { return lockWith(self, true); }

fen_dnn_Result fen_dnn_Mutex_unlock(fen_dnn_Mutex *self) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Mutex_init);
  if (relaxedLoad(&self->owner) == fen_dnn_Env_currentThreadId(self->env)) {
    relaxedStore(&self->count, self->count - 1);
    if (self->count > 0) return FEN_DNN_OK;
  }
  relaxedStore(&self->count, 0);
  relaxedStore(&self->owner, (int64_t)0);
  return self->cb->unlock(self->obj);
}

// Condition.

fen_dnn_Result fen_dnn_construct_Cond(fen_dnn_Cond *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Cond_init(fen_dnn_Cond *self) {
  fen_dnn_Result ret = initPlatform<fen_dnn_Cond, fen_dnn_CB_Cond>(self, "CB_Cond", fen_dnn_installCB_Cond);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Cond_cleanup(fen_dnn_Cond *self) { return cleanupPlatform(self); }

fen_dnn_Result fen_dnn_Cond_wait(fen_dnn_Cond *self, fen_dnn_Mutex *mutex) {
  return waitReleased(self, mutex, [self](void *m) { return self->cb->wait(self->obj, m); });
}

fen_dnn_Result fen_dnn_Cond_timedwait(fen_dnn_Cond *self, fen_dnn_Mutex *mutex, uint32_t usec) {
  return waitReleased(self, mutex, [self, usec](void *m) { return self->cb->timedwait(self->obj, m, usec); });
}

fen_dnn_Result fen_dnn_Cond_signal(fen_dnn_Cond *self) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Cond_init);
  return self->cb->signal(self->obj);
}

fen_dnn_Result fen_dnn_Cond_broadcast(fen_dnn_Cond *self) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Cond_init);
  return self->cb->broadcast(self->obj);
}

// Thread.

fen_dnn_Result fen_dnn_construct_Thread(fen_dnn_Thread *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Thread_init(fen_dnn_Thread *self) {
  fen_dnn_Result ret = self->started ? fen_dnn_Thread_join(self, nullptr) : FEN_DNN_OK;
  ret |= initPlatform<fen_dnn_Thread, fen_dnn_CB_Thread>(self, "CB_Thread", fen_dnn_installCB_Thread);
  self->entry = nullptr;
  self->argument = nullptr;
  self->started = 0;
  self->thread_id = 0;
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Thread_cleanup(fen_dnn_Thread *self) {
  fen_dnn_Result ret = self->started ? fen_dnn_Thread_join(self, nullptr) : FEN_DNN_OK;
  ret |= cleanupPlatform(self);
  self->entry = nullptr;
  self->argument = nullptr;
  self->thread_id = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Thread_start(fen_dnn_Thread *self, fen_dnn_ThreadEntryFn entry, void *argument) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Thread_init);
  fen_dnn_Result ret = self->started ? fen_dnn_Thread_join(self, nullptr) : FEN_DNN_OK;
  self->entry = entry;
  self->argument = argument;
  ret |= self->cb->start(self->obj, &self->thread_id, entry, argument);
  if (!FEN_DNN_IS_ERROR(ret)) self->started = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Thread_join(fen_dnn_Thread *self, void **exit_value) {
  if (!self->started) return FEN_DNN_OK;
  fen_dnn_Result ret = self->cb->join(self->obj, exit_value);
  if (!FEN_DNN_IS_ERROR(ret)) self->started = 0;
  return ret;
}

// CPU sets.

fen_dnn_Result fen_dnn_AffinityMask_clear(fen_dnn_AffinityMask *self) {
  memset(self, 0, sizeof(*self));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_AffinityMask_copy(fen_dnn_AffinityMask *self, const fen_dnn_AffinityMask *src) {
  memmove(self, src, sizeof(*self));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_AffinityMask_setEnabled(fen_dnn_AffinityMask *self, int32_t cpu, fen_dnn_Bool on) {
  if (cpu < 0 || cpu >= 256) return FEN_DNN_ERROR_PARAM;
  if (on) {
    self->bits[cpu / 8] |= (uint8_t)(1u << (cpu % 8));
  } else {
    self->bits[cpu / 8] &= (uint8_t)~(1u << (cpu % 8));
  }
  normalise(self);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_AffinityMask_fromText(fen_dnn_AffinityMask *self, const char *text) {
  memset(self, 0, sizeof(*self));
  if (!text) text = "";
  size_t n = strlen(text);
  if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Rightmost 64 digits, two per byte.
    const char *digits = text + 2;
    size_t count = n - 2 > 64 ? 64 : n - 2;
    for (size_t k = 0; k < count; ++k) {
      int v = hexValue(digits[n - 3 - k]);
      self->bits[k / 2] |= (uint8_t)(v << (4 * (k % 2)));
    }
  } else if (n >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    const char *digits = text + 2;
    size_t count = n - 2 > 256 ? 256 : n - 2;
    for (size_t k = 0; k < count; ++k) {
      if (digits[n - 3 - k] == '1') self->bits[k / 8] |= (uint8_t)(1u << (k % 8));
    }
  } else {
    // Base-100 limbs of the rightmost 78 digits, most significant first,
    // divided by 256 repeatedly.
    size_t count = n > 78 ? 78 : n;
    int limbs[39] = {};
    int limb_count = (int)((count + 1) / 2);
    for (size_t k = 0; k < count; ++k) {
      char c = text[n - 1 - k];
      int v = c >= '0' && c <= '9' ? c - '0' : 0;
      limbs[limb_count - 1 - (int)(k / 2)] += k % 2 ? v * 10 : v;
    }
    for (int byte = 0; byte < 32; ++byte) {
      int remainder = 0;
      for (int i = 0; i < limb_count; ++i) {
        int value = remainder * 100 + limbs[i];
        limbs[i] = value / 256;
        remainder = value % 256;
      }
      self->bits[byte] = (uint8_t)remainder;
    }
  }
  normalise(self);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_AffinityMask_appendToString(const fen_dnn_AffinityMask *self, fen_dnn_String *out) {
  char text[2 + 64 + 1];
  int at = 0;
  text[at++] = '0';
  text[at++] = 'x';
  bool leading = true;
  int32_t bits = self->bit_count > 256 ? 256 : self->bit_count;
  for (int32_t nibble = (bits + 3) / 4 - 1; nibble >= 0; --nibble) {
    int v = (self->bits[nibble / 2] >> (4 * (nibble % 2))) & 0xF;
    if (leading && v == 0) continue;
    leading = false;
    text[at++] = "0123456789abcdef"[v];
  }
  if (leading) text[at++] = '0';
  text[at] = '\0';
  return fen_dnn_String_insert(out, fen_dnn_String_getLength(out), text, -1);
}

fen_dnn_Result fen_dnn_msleep(int32_t msec) {
  if (msec <= 0) return FEN_DNN_OK;
  struct timespec ts;
  ts.tv_sec = msec / 1000;
  ts.tv_nsec = (long)(msec % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
  return FEN_DNN_OK;
}

// System services.

fen_dnn_Result fen_dnn_construct_Syscall(fen_dnn_Syscall *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->env = env;
  fen_dnn_Result ret = fen_dnn_construct_Dict(&self->environ_cache, env);
  ret |= fen_dnn_construct_String(&self->scratch, env);
  ret |= fen_dnn_construct_Mutex(&self->mutex, env);
  return ret;
}

fen_dnn_Result fen_dnn_Syscall_init(fen_dnn_Syscall *self) {
  fen_dnn_Result ret = fen_dnn_Syscall_cleanup(self);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret = initPlatform<fen_dnn_Syscall, fen_dnn_CB_Syscall>(self, "CB_Syscall", fen_dnn_installCB_Syscall);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  ret |= fen_dnn_Dict_init(&self->environ_cache, nullptr, 0);
  ret |= fen_dnn_String_init(&self->scratch, 0, nullptr);
  ret |= fen_dnn_Mutex_init(&self->mutex);
  if (!FEN_DNN_IS_ERROR(ret)) self->initialised = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Syscall_cleanup(fen_dnn_Syscall *self) {
  fen_dnn_Result ret = cleanupPlatform(self);
  for (char *&text : self->info) {
    if (text) ret |= fen_dnn_Env_free(self->env, text);
    text = nullptr;
  }
  for (fen_dnn_DictIterator *it = fen_dnn_Dict_getFront(&self->environ_cache); it;
       it = fen_dnn_DictIterator_getNext(it)) {
    ret |= fen_dnn_Env_free(self->env, fen_dnn_DictIterator_entry(it)->value);
  }
  ret |= fen_dnn_Dict_cleanup(&self->environ_cache);
  ret |= fen_dnn_String_cleanup(&self->scratch);
  ret |= fen_dnn_Mutex_cleanup(&self->mutex);
  self->initialised = 0;
  return ret;
}

const char *fen_dnn_Syscall_initInfo(fen_dnn_Syscall *self, int32_t slot, fen_dnn_SyscallQueryFn query) {
  if (!self->initialised && FEN_DNN_IS_ERROR(fen_dnn_Syscall_init(self))) return "";
  if (slot < 0 || slot > 1) return "";
  SyscallLock lock(self);
  fen_dnn_String_erase(&self->scratch, 0, fen_dnn_String_getLength(&self->scratch));
  if (query && query(self->obj, &self->scratch) != FEN_DNN_OK) return "";
  char *copy = heapCopy(self->env, fen_dnn_String_getText(&self->scratch));
  if (!copy) return "";
  if (self->info[slot]) fen_dnn_Env_free(self->env, self->info[slot]);
  self->info[slot] = copy;
  return copy;
}

const char *fen_dnn_Syscall_getEnviron(fen_dnn_Syscall *self, const char *name) {
  if (!name) return nullptr;
  if (!self->initialised && FEN_DNN_IS_ERROR(fen_dnn_Syscall_init(self))) return nullptr;
  SyscallLock lock(self);
  fen_dnn_String_erase(&self->scratch, 0, fen_dnn_String_getLength(&self->scratch));
  uint64_t key = fen_dnn_Dict_hashText(name);
  fen_dnn_DictIterator *it = fen_dnn_Dict_findP(&self->environ_cache, key);
  if (it) return (const char *)fen_dnn_DictIterator_entry(it)->value;
  if (self->cb->getEnviron(self->obj, &self->scratch, name) != FEN_DNN_OK) return nullptr;
  char *copy = heapCopy(self->env, fen_dnn_String_getText(&self->scratch));
  if (!copy) return nullptr;
  if (!fen_dnn_Dict_insertP(&self->environ_cache, key, copy)) {
    fen_dnn_Env_free(self->env, copy);
    return nullptr;
  }
  return copy;
}

fen_dnn_Result fen_dnn_Syscall_getWorkDir(fen_dnn_Syscall *self, fen_dnn_String *out) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Syscall_init);
  SyscallLock lock(self);
  return self->cb->getWorkDir(self->obj, out);
}

fen_dnn_Result fen_dnn_Syscall_setWorkDir(fen_dnn_Syscall *self, const char *path) {
  FEN_DNN_ENSURE_INIT(self, fen_dnn_Syscall_init);
  SyscallLock lock(self);
  return self->cb->setWorkDir(self->obj, path);
}

int64_t fen_dnn_Syscall_getUsec(fen_dnn_Syscall *self) {
  if (!self->initialised && FEN_DNN_IS_ERROR(fen_dnn_Syscall_init(self))) return 0;
  return self->cb->getUsec(self->obj);
}
