// Default callback tables over POSIX threads, Linux system calls, the C
// library's files and directories and the dynamic loader.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <device_paths.h>
#include <sys/system_properties.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_platform.h"

namespace {

struct ThreadP {
  pthread_t handle;                    // 0 when no thread is started
  int32_t kernel_id;                   // written once by the new thread
  fen_dnn_ThreadEntryFn entry;
  void *argument;
};

struct DirP {
  DIR *stream;
};

struct DllP {
  void *handle;
  fen_dnn_Env *env;
};

struct FileP {
  FILE *file;
  int64_t position;                    // where the handle is
  fen_dnn_Env *env;
};

struct PlatformP {
  fen_dnn_Env *env;
};

// Allocates and fills one table under its name.
template <class Table>
void *install(fen_dnn_Env *env, const char *name, const Table &slots) {
  Table *table = (Table *)fen_dnn_Env_allocAndInsert(env, name, (int32_t)sizeof(Table), 1);
  if (table) *table = slots;
  return table;
}

template <class T>
void *createZeroed(fen_dnn_Env *env) {
  T *object = (T *)fen_dnn_Env_malloc(env, sizeof(T));
  if (object) memset(object, 0, sizeof(T));
  return object;
}

fen_dnn_Result ioResult(int rc) { return rc == 0 ? FEN_DNN_OK : FEN_DNN_ERROR_IO; }
fen_dnn_Result stateResult(int rc) { return rc == 0 ? FEN_DNN_OK : FEN_DNN_ERROR_STATE; }

void *threadMain(void *p) {
  ThreadP *t = (ThreadP *)p;
  int32_t id = (int32_t)syscall(SYS_gettid);
  __atomic_store_n(&t->kernel_id, id, __ATOMIC_RELEASE);
  return t->entry(t->argument);
}

// The kernel id of the thread object (0: the calling thread); -1 when the
// object holds no started thread.
pid_t affinityTarget(void *thread) {
  if (!thread) return 0;
  ThreadP *t = (ThreadP *)thread;
  return t->handle ? (pid_t)__atomic_load_n(&t->kernel_id, __ATOMIC_ACQUIRE) : (pid_t)-1;
}

constexpr int kCpuSetBytes = 128;

fen_dnn_Result fileInfoOf(fen_dnn_FileInfo *out, const char *path) {
  memset(out, 0, sizeof(*out));
  struct stat st;
  if (!path || lstat(path, &st) != 0) return FEN_DNN_OK;
  if (S_ISLNK(st.st_mode)) {
    out->type = FEN_DNN_FILE_TYPE_LINK;
    if (stat(path, &st) != 0) return FEN_DNN_OK;
  }
  out->type |= S_ISREG(st.st_mode) ? FEN_DNN_FILE_TYPE_FILE
               : S_ISDIR(st.st_mode) ? FEN_DNN_FILE_TYPE_DIR
                                     : FEN_DNN_FILE_TYPE_OTHER;
  out->size = (uint32_t)st.st_size;
  out->allocated_size = (uint32_t)((uint64_t)st.st_blocks * 512u);
  out->modified_time = (int64_t)st.st_mtime;
  out->changed_time = (int64_t)st.st_ctime;
  out->accessed_time = (int64_t)st.st_atime;
  out->created_time = out->modified_time < out->changed_time ? out->modified_time : out->changed_time;
  return FEN_DNN_OK;
}

// A system property, FEN_DNN_ERROR_PARAM when it is not set.
fen_dnn_Result propertyText(const char *name, char value[PROP_VALUE_MAX]) {
  value[0] = '\0';
  return __system_property_get(name, value) > 0 ? FEN_DNN_OK : FEN_DNN_ERROR_PARAM;
}

fen_dnn_Result propertyToString(fen_dnn_String *out, const char *format, const char *name) {
  char value[PROP_VALUE_MAX];
  fen_dnn_Result ret = propertyText(name, value);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  return fen_dnn_String_sprintf(out, format, value);
}

fen_dnn_Result getManufacturer(void *, fen_dnn_String *out) {
  return propertyToString(out, "%s", "ro.product.manufacturer");
}
fen_dnn_Result getModel(void *, fen_dnn_String *out) { return propertyToString(out, "%s", "ro.product.model"); }
fen_dnn_Result getOsVersion(void *, fen_dnn_String *out) {
  return propertyToString(out, "Android %s", "ro.build.version.release");
}
fen_dnn_Result getSerialNo(void *, uint8_t out[16]) {
  char value[PROP_VALUE_MAX];
  fen_dnn_Result ret = propertyText("ro.serialno", value);
  if (FEN_DNN_IS_ERROR(ret) || !value[0]) ret = propertyText("ro.boot.serialno", value);
  memset(out, 0, 16);
  size_t n = strlen(value);
  if (n > 16) n = 16;
  memcpy(out + 16 - n, value, n);
  return ret;
}

}  // namespace

// Mutex and condition.

void *fen_dnn_create_MutexP(fen_dnn_Env *env) {
  pthread_mutex_t *m = (pthread_mutex_t *)fen_dnn_Env_malloc(env, sizeof(pthread_mutex_t));
  if (m && pthread_mutex_init(m, nullptr) != 0) {
    fen_dnn_Env_free(env, m);
    m = nullptr;
  }
  return m;
}

fen_dnn_Result fen_dnn_destroy_MutexP(fen_dnn_Env *env, void *mutex) {
  if (!mutex) return FEN_DNN_OK;
  pthread_mutex_destroy((pthread_mutex_t *)mutex);
  return fen_dnn_Env_free(env, mutex);
}

fen_dnn_Result fen_dnn_MutexP_lock(void *mutex) { return stateResult(pthread_mutex_lock((pthread_mutex_t *)mutex)); }
fen_dnn_Result fen_dnn_MutexP_trylock(void *mutex) {
  return stateResult(pthread_mutex_trylock((pthread_mutex_t *)mutex));
}
fen_dnn_Result fen_dnn_MutexP_unlock(void *mutex) {
  return stateResult(pthread_mutex_unlock((pthread_mutex_t *)mutex));
}

void *fen_dnn_create_CondP(fen_dnn_Env *env) {
  pthread_cond_t *c = (pthread_cond_t *)fen_dnn_Env_malloc(env, sizeof(pthread_cond_t));
  if (c && pthread_cond_init(c, nullptr) != 0) {
    fen_dnn_Env_free(env, c);
    c = nullptr;
  }
  return c;
}

fen_dnn_Result fen_dnn_destroy_CondP(fen_dnn_Env *env, void *cond) {
  if (!cond) return FEN_DNN_OK;
  pthread_cond_destroy((pthread_cond_t *)cond);
  return fen_dnn_Env_free(env, cond);
}

fen_dnn_Result fen_dnn_CondP_wait(void *cond, void *mutex) {
  return stateResult(pthread_cond_wait((pthread_cond_t *)cond, (pthread_mutex_t *)mutex));
}

fen_dnn_Result fen_dnn_CondP_timedwait(void *cond, void *mutex, uint32_t usec) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timespec deadline;
  int64_t nsec = ((int64_t)now.tv_usec + usec % 1000000u) * 1000;
  deadline.tv_sec = now.tv_sec + (time_t)(usec / 1000000u) + (time_t)(nsec / 1000000000);
  deadline.tv_nsec = (long)(nsec % 1000000000);
  int rc = pthread_cond_timedwait((pthread_cond_t *)cond, (pthread_mutex_t *)mutex, &deadline);
  return rc == ETIMEDOUT ? 1u : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_CondP_signal(void *cond) { return stateResult(pthread_cond_signal((pthread_cond_t *)cond)); }
fen_dnn_Result fen_dnn_CondP_broadcast(void *cond) {
  return stateResult(pthread_cond_broadcast((pthread_cond_t *)cond));
}

// Threads.

void *fen_dnn_create_ThreadP(fen_dnn_Env *env) { return createZeroed<ThreadP>(env); }

fen_dnn_Result fen_dnn_destroy_ThreadP(fen_dnn_Env *env, void *thread) { return fen_dnn_Env_free(env, thread); }

fen_dnn_Result fen_dnn_ThreadP_start(void *thread, uint64_t *handle, fen_dnn_ThreadEntryFn entry, void *argument) {
  ThreadP *t = (ThreadP *)thread;
  t->handle = 0;
  __atomic_store_n(&t->kernel_id, 0, __ATOMIC_RELAXED);
  t->entry = entry;
  t->argument = argument;
  pthread_t created;
  if (pthread_create(&created, nullptr, threadMain, t) != 0) return FEN_DNN_ERROR_STATE;
  t->handle = created;
  if (handle) *handle = (uint64_t)created;
  // The kernel id must be valid for setAffinityMask once start returns.
  while (__atomic_load_n(&t->kernel_id, __ATOMIC_ACQUIRE) == 0) sched_yield();
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ThreadP_join(void *thread, void **exit_value) {
  ThreadP *t = (ThreadP *)thread;
  if (!t->handle) return FEN_DNN_ERROR_STATE;
  void *value = nullptr;
  pthread_join(t->handle, &value);
  if (exit_value) *exit_value = value;
  memset(t, 0, sizeof(*t));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ThreadP_setAffinityMask(void *thread, const fen_dnn_AffinityMask *mask) {
  pid_t id = affinityTarget(thread);
  if (id < 0) return FEN_DNN_ERROR_STATE;
  int32_t n = fen_dnn_ThreadP_getCpuNum();
  uint8_t set[kCpuSetBytes] = {};
  for (int32_t i = 0; i < n && i < mask->bit_count && i < 256; ++i) {
    if (mask->bits[i / 8] & (1u << (i % 8))) set[i / 8] |= (uint8_t)(1u << (i % 8));
  }
  syscall(SYS_sched_setaffinity, id, sizeof(set), set);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ThreadP_getAffinityMask(void *thread, fen_dnn_AffinityMask *mask) {
  pid_t id = affinityTarget(thread);
  if (id < 0) return FEN_DNN_ERROR_STATE;
  int32_t n = fen_dnn_ThreadP_getCpuNum();
  uint8_t set[kCpuSetBytes] = {};
  syscall(SYS_sched_getaffinity, id, sizeof(set), set);
  memset(mask, 0, sizeof(*mask));
  for (int32_t i = 0; i < n && i < 256; ++i) {
    if (set[i / 8] & (1u << (i % 8))) {
      mask->bits[i / 8] |= (uint8_t)(1u << (i % 8));
      mask->bit_count = i + 1;
    }
  }
  return FEN_DNN_OK;
}

int64_t fen_dnn_ThreadP_getCurrentThreadId(void) { return (int64_t)(uintptr_t)pthread_self(); }

fen_dnn_Result fen_dnn_ThreadP_switchThread(void) {
  sched_yield();
  return FEN_DNN_OK;
}

int32_t fen_dnn_ThreadP_getCpuNum(void) { return (int32_t)sysconf(_SC_NPROCESSORS_CONF); }

// System services.

int64_t fen_dnn_SyscallP_getMaxHeapSize(void *) {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return (int64_t)usage.ru_maxrss * 1024;
}

int64_t fen_dnn_SyscallP_getUnixTime(void *) { return (int64_t)time(nullptr); }

fen_dnn_Result fen_dnn_SyscallP_toLocalTime(void *, fen_dnn_LocalTime *out, int64_t seconds) {
  time_t t = (time_t)seconds;
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  localtime_r(&t, &tm);
  out->year = tm.tm_year + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  return FEN_DNN_OK;
}

int64_t fen_dnn_SyscallP_fromLocalTime(void *, const fen_dnn_LocalTime *time) {
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  tm.tm_year = time->year - 1900;
  tm.tm_mon = time->month - 1;
  tm.tm_mday = time->day;
  tm.tm_hour = time->hour;
  tm.tm_min = time->minute;
  tm.tm_sec = time->second;
  tm.tm_isdst = -1;
  return (int64_t)mktime(&tm);
}

int64_t fen_dnn_SyscallP_getUsec(void *) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000 + (int64_t)ts.tv_nsec / 1000;
}

fen_dnn_Result fen_dnn_SyscallP_getUser(void *, fen_dnn_String *out) {
  struct passwd entry;
  struct passwd *found = nullptr;
  char buffer[1024];
  // A user without an entry in the user database is named by its number.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) != 0 || !found) {
    return fen_dnn_String_sprintf(out, "%u", (unsigned)geteuid());
  }
  return fen_dnn_String_sprintf(out, "%s", found->pw_name);
}

fen_dnn_Result fen_dnn_SyscallP_getHome(void *, fen_dnn_String *out) {
  const char *home = getenv("HOME");
  std::string fallback;
  if (!home || !home[0]) {
    fallback = device_paths::resolve("/data/local/tmp");
    home = fallback.c_str();
  }
  struct stat st;
  if (stat(home, &st) != 0) mkdir(home, 0700);
  return fen_dnn_String_sprintf(out, "%s", home);
}

fen_dnn_Result fen_dnn_SyscallP_getEnviron(void *, fen_dnn_String *out, const char *name) {
  const char *value = name ? getenv(name) : nullptr;
  if (!value) return FEN_DNN_ERROR_PARAM;
  return fen_dnn_String_sprintf(out, "%s", value);
}

fen_dnn_Result fen_dnn_SyscallP_getWorkDir(void *, fen_dnn_String *out) {
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer))) return FEN_DNN_OK;
  return fen_dnn_String_sprintf(out, "%s", buffer);
}

fen_dnn_Result fen_dnn_SyscallP_setWorkDir(void *, const char *path) { return ioResult(chdir(path)); }
fen_dnn_Result fen_dnn_SyscallP_removeFile(void *, const char *path) { return ioResult(remove(path)); }
fen_dnn_Result fen_dnn_SyscallP_makeDir(void *, const char *path) { return ioResult(mkdir(path, 0777)); }
fen_dnn_Result fen_dnn_SyscallP_renameFile(void *, const char *from, const char *to) {
  return ioResult(rename(from, to));
}
fen_dnn_Result fen_dnn_SyscallP_getFileInfo(void *, fen_dnn_FileInfo *out, const char *path) {
  return fileInfoOf(out, path);
}
fen_dnn_Result fen_dnn_SyscallP_setFileModifiedTime(void *, const char *path, int64_t seconds) {
  struct utimbuf times;
  times.actime = (time_t)seconds;
  times.modtime = (time_t)seconds;
  return ioResult(utime(path, &times));
}

// Directories.

void *fen_dnn_create_DirP(fen_dnn_Env *env) { return createZeroed<DirP>(env); }
fen_dnn_Result fen_dnn_destroy_DirP(fen_dnn_Env *env, void *dir) { return fen_dnn_Env_free(env, dir); }

fen_dnn_Result fen_dnn_DirP_open(void *dir, const char *path) {
  DirP *d = (DirP *)dir;
  d->stream = path ? opendir(path) : nullptr;
  return d->stream ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
}

fen_dnn_Result fen_dnn_DirP_close(void *dir) {
  DirP *d = (DirP *)dir;
  if (!d->stream) return FEN_DNN_ERROR_IO;
  int rc = closedir(d->stream);
  d->stream = nullptr;
  return ioResult(rc);
}

fen_dnn_Result fen_dnn_DirP_read(void *dir, fen_dnn_String *name) {
  DirP *d = (DirP *)dir;
  if (!d->stream) return 0;
  for (struct dirent *e; (e = readdir(d->stream)) != nullptr;) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    return 1u | fen_dnn_String_sprintf(name, "%s", e->d_name);
  }
  return 0;
}

// Dynamic libraries.

void *fen_dnn_create_DllP(fen_dnn_Env *env) {
  DllP *d = (DllP *)createZeroed<DllP>(env);
  FEN_DNN_CHECK_RETURN(env, NULL == d, NULL);
  d->env = env;
  return d;
}

fen_dnn_Result fen_dnn_destroy_DllP(fen_dnn_Env *env, void *dll) {
  if (!dll) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_DllP_close(dll);
  return ret | fen_dnn_Env_free(env, dll);
}

fen_dnn_Result fen_dnn_DllP_open(void *dll, const char *path) {
  DllP *d = (DllP *)dll;
  d->handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (d->handle) return FEN_DNN_OK;
  const char *error = dlerror();
  fen_dnn_Env_beginLog(d->env, FEN_DNN_LOG_ERROR, nullptr, __FILE__, __LINE__);
  fen_dnn_Env_endLog(d->env, "%s\n", error ? error : "dlopen failed");
  return FEN_DNN_ERROR_IO;
}

const char *fen_dnn_DllP_getExt(void) { return ".so"; }

void *fen_dnn_DllP_find(void *dll, const char *symbol) {
  DllP *d = (DllP *)dll;
  return d->handle && symbol ? dlsym(d->handle, symbol) : nullptr;
}

fen_dnn_Result fen_dnn_DllP_close(void *dll) {
  DllP *d = (DllP *)dll;
  if (!d->handle) return FEN_DNN_OK;
  int rc = dlclose(d->handle);
  d->handle = nullptr;
  return ioResult(rc);
}

// Files.

void *fen_dnn_create_IStreamFileP(fen_dnn_Env *env) {
  FileP *f = (FileP *)createZeroed<FileP>(env);
  if (f) f->env = env;
  return f;
}
fen_dnn_Result fen_dnn_destroy_IStreamFileP(fen_dnn_Env *env, void *file) { return fen_dnn_Env_free(env, file); }

fen_dnn_Result fen_dnn_IStreamFileP_open(void *file, const char *path) {
  FileP *f = (FileP *)file;
  f->file = path ? fopen(path, "rb") : nullptr;
  f->position = 0;
  return f->file ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
}

fen_dnn_Result fen_dnn_IStreamFileP_close(void *file) {
  FileP *f = (FileP *)file;
  if (!f->file) return FEN_DNN_OK;
  int rc = fclose(f->file);
  f->file = nullptr;
  return ioResult(rc);
}

int32_t fen_dnn_IStreamFileP_read(void *file, void *buffer, int64_t position, int32_t count) {
  FileP *f = (FileP *)file;
  if (!f->file || count <= 0) return 0;
  if (f->position != position) {
    if (fseeko(f->file, (off_t)position, SEEK_SET) != 0) return -1;
    f->position = position;
  }
  size_t n = fread(buffer, 1, (size_t)count, f->file);
  f->position += (int64_t)n;
  return (int32_t)n;
}

void *fen_dnn_create_OStreamFileP(fen_dnn_Env *env) { return fen_dnn_create_IStreamFileP(env); }
fen_dnn_Result fen_dnn_destroy_OStreamFileP(fen_dnn_Env *env, void *file) { return fen_dnn_Env_free(env, file); }

fen_dnn_Result fen_dnn_OStreamFileP_open(void *file, const char *path) {
  FileP *f = (FileP *)file;
  f->file = path ? fopen(path, "wb") : nullptr;
  f->position = 0;
  return f->file ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
}

fen_dnn_Result fen_dnn_OStreamFileP_close(void *file) {
  FileP *f = (FileP *)file;
  if (!f->file) return FEN_DNN_ERROR_IO;
  int rc = fclose(f->file);
  f->file = nullptr;
  return ioResult(rc);
}

fen_dnn_Result fen_dnn_OStreamFileP_write(void *file, const void *bytes, int64_t position, int32_t count) {
  FileP *f = (FileP *)file;
  if (!f->file) return FEN_DNN_ERROR_IO;
  if (f->position != position) {
    if (fseeko(f->file, (off_t)position, SEEK_SET) != 0) return FEN_DNN_ERROR_IO;
    f->position = position;
  }
  if (count <= 0) return FEN_DNN_OK;
  size_t n = fwrite(bytes, 1, (size_t)count, f->file);
  f->position += (int64_t)n;
  return n == (size_t)count ? FEN_DNN_OK : FEN_DNN_ERROR_IO;
}

// Device identity.

void *fen_dnn_create_PlatformP(fen_dnn_Env *env) {
  PlatformP *p = (PlatformP *)createZeroed<PlatformP>(env);
  if (p) p->env = env;
  return p;
}
fen_dnn_Result fen_dnn_destroy_PlatformP(fen_dnn_Env *env, void *self) { return fen_dnn_Env_free(env, self); }

// Installers.

void *fen_dnn_installCB_Mutex(fen_dnn_Env *env) {
  return install(env, "CB_Mutex",
                 fen_dnn_CB_Mutex{fen_dnn_create_MutexP, fen_dnn_destroy_MutexP, fen_dnn_MutexP_lock,
                                  fen_dnn_MutexP_trylock, fen_dnn_MutexP_unlock});
}

void *fen_dnn_installCB_Cond(fen_dnn_Env *env) {
  return install(env, "CB_Cond",
                 fen_dnn_CB_Cond{fen_dnn_create_CondP, fen_dnn_destroy_CondP, fen_dnn_CondP_wait,
                                 fen_dnn_CondP_timedwait, fen_dnn_CondP_signal, fen_dnn_CondP_broadcast});
}

void *fen_dnn_installCB_Thread(fen_dnn_Env *env) {
  return install(env, "CB_Thread",
                 fen_dnn_CB_Thread{fen_dnn_create_ThreadP, fen_dnn_destroy_ThreadP, fen_dnn_ThreadP_start,
                                   fen_dnn_ThreadP_join, fen_dnn_ThreadP_setAffinityMask,
                                   fen_dnn_ThreadP_getAffinityMask, fen_dnn_ThreadP_getCurrentThreadId,
                                   fen_dnn_ThreadP_switchThread, fen_dnn_ThreadP_getCpuNum});
}

void *fen_dnn_installCB_Syscall(fen_dnn_Env *env) {
  return install(env, "CB_Syscall",
                 fen_dnn_CB_Syscall{nullptr, nullptr, fen_dnn_SyscallP_getMaxHeapSize, fen_dnn_SyscallP_getUnixTime,
                                    fen_dnn_SyscallP_toLocalTime, fen_dnn_SyscallP_fromLocalTime,
                                    fen_dnn_SyscallP_getUsec, fen_dnn_SyscallP_getUser, fen_dnn_SyscallP_getHome,
                                    fen_dnn_SyscallP_getEnviron, fen_dnn_SyscallP_getWorkDir,
                                    fen_dnn_SyscallP_setWorkDir, fen_dnn_SyscallP_removeFile,
                                    fen_dnn_SyscallP_makeDir, fen_dnn_SyscallP_renameFile,
                                    fen_dnn_SyscallP_getFileInfo, fen_dnn_SyscallP_setFileModifiedTime});
}

void *fen_dnn_installCB_Dir(fen_dnn_Env *env) {
  return install(env, "CB_Dir",
                 fen_dnn_CB_Dir{fen_dnn_create_DirP, fen_dnn_destroy_DirP, fen_dnn_DirP_open, fen_dnn_DirP_close,
                                fen_dnn_DirP_read});
}

void *fen_dnn_installCB_Dll(fen_dnn_Env *env) {
  return install(env, "CB_Dll",
                 fen_dnn_CB_Dll{fen_dnn_create_DllP, fen_dnn_destroy_DllP, fen_dnn_DllP_open, fen_dnn_DllP_getExt,
                                fen_dnn_DllP_find, fen_dnn_DllP_close});
}

void *fen_dnn_installCB_IStreamFile(fen_dnn_Env *env) {
  return install(env, "CB_IStreamFile",
                 fen_dnn_CB_IStreamFile{fen_dnn_create_IStreamFileP, fen_dnn_destroy_IStreamFileP,
                                        fen_dnn_IStreamFileP_open, fen_dnn_IStreamFileP_close,
                                        fen_dnn_IStreamFileP_read});
}

void *fen_dnn_installCB_OStreamFile(fen_dnn_Env *env) {
  return install(env, "CB_OStreamFile",
                 fen_dnn_CB_OStreamFile{fen_dnn_create_OStreamFileP, fen_dnn_destroy_OStreamFileP,
                                        fen_dnn_OStreamFileP_open, fen_dnn_OStreamFileP_close,
                                        fen_dnn_OStreamFileP_write});
}

void *fen_dnn_installCB_Platform(fen_dnn_Env *env) {
  return install(env, "CB_Platform",
                 fen_dnn_CB_Platform{fen_dnn_create_PlatformP, fen_dnn_destroy_PlatformP, getManufacturer, getModel,
                                     getSerialNo, getOsVersion});
}
