// Platform callback tables of the DNN engine.
//
// The engine reaches the operating system (and two primitives a platform
// may accelerate: AES and XXH64) only through tables of routines
// registered in the Env's registry under "CB_Mutex", "CB_Cond",
// "CB_Thread", "CB_Syscall", "CB_Dir", "CB_Dll", "CB_IStreamFile",
// "CB_OStreamFile", "CB_Xxh64", "CB_Aes" and "CB_Platform". A wrapper
// fetches its table on first use with fen_dnn_Env_installAndGetCB, so a
// host that inserts its own table under a name before that replaces the
// default for that Env (CB_Thread, CB_Mutex and CB_Syscall are fetched by
// the Env's own construction and always keep the defaults).
//
// Every table opens with create(env), which allocates the platform object
// from the Env heap (NULL when exhausted), and destroy(env, object); the
// further slots take that object first. CB_Syscall has no object (its
// create and destroy are NULL; its slots ignore the first argument).
//
// Results: 0 success; FEN_DNN_ERROR_STATE for failing mutex, condition and
// thread calls; FEN_DNN_ERROR_IO for file, directory, library and
// work-directory calls; FEN_DNN_ERROR_PARAM for an unset environment variable.
#pragma once

#include "fen_dnn_hash.h"
#include "fen_dnn_string.h"
#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

// A set of up to 256 CPUs: CPU i is bit i % 8 of bits[i / 8]; bit_count is
// the highest set bit + 1 (0 for an empty set).
typedef struct fen_dnn_AffinityMask {
  uint8_t bits[32];
  int32_t bit_count;
} fen_dnn_AffinityMask;

#define FEN_DNN_FILE_TYPE_FILE 1u
#define FEN_DNN_FILE_TYPE_DIR 2u
#define FEN_DNN_FILE_TYPE_LINK 4u
#define FEN_DNN_FILE_TYPE_OTHER 0x80000000u

typedef struct fen_dnn_FileInfo {
  uint32_t type;                       // FEN_DNN_FILE_TYPE_* bits; 0: missing
  uint32_t size;                       // low 32 bits
  uint32_t allocated_size;             // 512-byte blocks x 512, low 32 bits
  int64_t created_time;                // earlier of modified and changed
  int64_t modified_time;
  int64_t changed_time;
  int64_t accessed_time;
} fen_dnn_FileInfo;

typedef struct fen_dnn_LocalTime {
  int32_t year, month, day, hour, minute, second;
} fen_dnn_LocalTime;

typedef void *(*fen_dnn_CBCreateFn)(fen_dnn_Env *env);
typedef fen_dnn_Result (*fen_dnn_CBDestroyFn)(fen_dnn_Env *env, void *object);
typedef void *(*fen_dnn_ThreadEntryFn)(void *argument);

typedef struct fen_dnn_CB_Mutex {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*lock)(void *mutex);
  fen_dnn_Result (*trylock)(void *mutex);
  fen_dnn_Result (*unlock)(void *mutex);
} fen_dnn_CB_Mutex;

typedef struct fen_dnn_CB_Cond {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*wait)(void *cond, void *mutex);
  // 1 when the time ran out, else 0.
  fen_dnn_Result (*timedwait)(void *cond, void *mutex, uint32_t usec);
  fen_dnn_Result (*signal)(void *cond);
  fen_dnn_Result (*broadcast)(void *cond);
} fen_dnn_CB_Cond;

typedef struct fen_dnn_CB_Thread {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*start)(void *thread, uint64_t *handle, fen_dnn_ThreadEntryFn entry, void *argument);
  fen_dnn_Result (*join)(void *thread, void **exit_value);
  fen_dnn_Result (*setAffinityMask)(void *thread, const fen_dnn_AffinityMask *mask);
  fen_dnn_Result (*getAffinityMask)(void *thread, fen_dnn_AffinityMask *mask);
  int64_t (*getCurrentThreadId)(void);
  fen_dnn_Result (*switchThread)(void);
  int32_t (*getCpuNum)(void);
} fen_dnn_CB_Thread;

typedef struct fen_dnn_CB_Syscall {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  int64_t (*getMaxHeapSize)(void *self);
  int64_t (*getUnixTime)(void *self);
  fen_dnn_Result (*toLocalTime)(void *self, fen_dnn_LocalTime *out, int64_t seconds);
  int64_t (*fromLocalTime)(void *self, const fen_dnn_LocalTime *time);
  int64_t (*getUsec)(void *self);
  fen_dnn_Result (*getUser)(void *self, fen_dnn_String *out);
  fen_dnn_Result (*getHome)(void *self, fen_dnn_String *out);
  fen_dnn_Result (*getEnviron)(void *self, fen_dnn_String *out, const char *name);
  fen_dnn_Result (*getWorkDir)(void *self, fen_dnn_String *out);
  fen_dnn_Result (*setWorkDir)(void *self, const char *path);
  fen_dnn_Result (*removeFile)(void *self, const char *path);
  fen_dnn_Result (*makeDir)(void *self, const char *path);
  fen_dnn_Result (*renameFile)(void *self, const char *from, const char *to);
  fen_dnn_Result (*getFileInfo)(void *self, fen_dnn_FileInfo *out, const char *path);
  fen_dnn_Result (*setFileModifiedTime)(void *self, const char *path, int64_t seconds);
} fen_dnn_CB_Syscall;

typedef struct fen_dnn_CB_Dir {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*open)(void *dir, const char *path);
  fen_dnn_Result (*close)(void *dir);
  // 1 (OR the String result) with the next name; 0 at the end.
  fen_dnn_Result (*read)(void *dir, fen_dnn_String *name);
} fen_dnn_CB_Dir;

typedef struct fen_dnn_CB_Dll {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*open)(void *dll, const char *path);
  const char *(*getExt)(void);
  void *(*find)(void *dll, const char *symbol);
  fen_dnn_Result (*close)(void *dll);
} fen_dnn_CB_Dll;

typedef struct fen_dnn_CB_IStreamFile {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*open)(void *file, const char *path);
  fen_dnn_Result (*close)(void *file);
  // Bytes read (0 at the end or with no file open); -1 when seeking fails.
  int32_t (*read)(void *file, void *buffer, int64_t position, int32_t count);
} fen_dnn_CB_IStreamFile;

typedef struct fen_dnn_CB_OStreamFile {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*open)(void *file, const char *path);
  fen_dnn_Result (*close)(void *file);
  fen_dnn_Result (*write)(void *file, const void *bytes, int64_t position, int32_t count);
} fen_dnn_CB_OStreamFile;

// Key size codes of CB_Aes: 0, 1, 2 for 128-, 192-, 256-bit keys.
typedef fen_dnn_Result (*fen_dnn_AesBlocksFn)(void *aes, void *out, const void *in, int32_t count);
typedef struct fen_dnn_CB_Aes {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*setKey)(void *aes, const void *key, int32_t key_size_code);
  // encrypt[code], decrypt[code]: count / 16 independent blocks (ECB); out
  // may equal in.
  fen_dnn_AesBlocksFn encrypt[3];
  fen_dnn_AesBlocksFn decrypt[3];
} fen_dnn_CB_Aes;

typedef struct fen_dnn_CB_Platform {
  fen_dnn_CBCreateFn create;
  fen_dnn_CBDestroyFn destroy;
  fen_dnn_Result (*getManufacturer)(void *self, fen_dnn_String *out);
  fen_dnn_Result (*getModel)(void *self, fen_dnn_String *out);
  fen_dnn_Result (*getSerialNo)(void *self, uint8_t out[16]);
  fen_dnn_Result (*getOsVersion)(void *self, fen_dnn_String *out);
} fen_dnn_CB_Platform;

// Default installers: allocate the table with fen_dnn_Env_allocAndInsert
// under its name, fill it and return it; NULL when it cannot be allocated.
FEN_DNN_API void *fen_dnn_installCB_Mutex(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Cond(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Thread(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Syscall(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Dir(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Dll(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_IStreamFile(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_OStreamFile(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Aes(fen_dnn_Env *env);
FEN_DNN_API void *fen_dnn_installCB_Platform(fen_dnn_Env *env);

// Default slots (POSIX and Linux).
FEN_DNN_API void *fen_dnn_create_MutexP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_MutexP(fen_dnn_Env *env, void *mutex);
FEN_DNN_API fen_dnn_Result fen_dnn_MutexP_lock(void *mutex);
FEN_DNN_API fen_dnn_Result fen_dnn_MutexP_trylock(void *mutex);
FEN_DNN_API fen_dnn_Result fen_dnn_MutexP_unlock(void *mutex);

FEN_DNN_API void *fen_dnn_create_CondP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_CondP(fen_dnn_Env *env, void *cond);
FEN_DNN_API fen_dnn_Result fen_dnn_CondP_wait(void *cond, void *mutex);
FEN_DNN_API fen_dnn_Result fen_dnn_CondP_timedwait(void *cond, void *mutex, uint32_t usec);
FEN_DNN_API fen_dnn_Result fen_dnn_CondP_signal(void *cond);
FEN_DNN_API fen_dnn_Result fen_dnn_CondP_broadcast(void *cond);

FEN_DNN_API void *fen_dnn_create_ThreadP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_ThreadP(fen_dnn_Env *env, void *thread);
FEN_DNN_API fen_dnn_Result fen_dnn_ThreadP_start(void *thread, uint64_t *handle, fen_dnn_ThreadEntryFn entry,
                                                 void *argument);
FEN_DNN_API fen_dnn_Result fen_dnn_ThreadP_join(void *thread, void **exit_value);
FEN_DNN_API fen_dnn_Result fen_dnn_ThreadP_setAffinityMask(void *thread, const fen_dnn_AffinityMask *mask);
FEN_DNN_API fen_dnn_Result fen_dnn_ThreadP_getAffinityMask(void *thread, fen_dnn_AffinityMask *mask);
FEN_DNN_API int64_t fen_dnn_ThreadP_getCurrentThreadId(void);
FEN_DNN_API fen_dnn_Result fen_dnn_ThreadP_switchThread(void);
FEN_DNN_API int32_t fen_dnn_ThreadP_getCpuNum(void);

FEN_DNN_API int64_t fen_dnn_SyscallP_getMaxHeapSize(void *self);
FEN_DNN_API int64_t fen_dnn_SyscallP_getUnixTime(void *self);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_toLocalTime(void *self, fen_dnn_LocalTime *out, int64_t seconds);
FEN_DNN_API int64_t fen_dnn_SyscallP_fromLocalTime(void *self, const fen_dnn_LocalTime *time);
FEN_DNN_API int64_t fen_dnn_SyscallP_getUsec(void *self);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_getUser(void *self, fen_dnn_String *out);
// The HOME environment variable when set, else the device's
// "/data/local/tmp"; a missing home directory is created owner-only (0700).
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_getHome(void *self, fen_dnn_String *out);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_getEnviron(void *self, fen_dnn_String *out, const char *name);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_getWorkDir(void *self, fen_dnn_String *out);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_setWorkDir(void *self, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_removeFile(void *self, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_makeDir(void *self, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_renameFile(void *self, const char *from, const char *to);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_getFileInfo(void *self, fen_dnn_FileInfo *out, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_SyscallP_setFileModifiedTime(void *self, const char *path, int64_t seconds);

FEN_DNN_API void *fen_dnn_create_DirP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DirP(fen_dnn_Env *env, void *dir);
FEN_DNN_API fen_dnn_Result fen_dnn_DirP_open(void *dir, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_DirP_close(void *dir);
FEN_DNN_API fen_dnn_Result fen_dnn_DirP_read(void *dir, fen_dnn_String *name);

FEN_DNN_API void *fen_dnn_create_DllP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DllP(fen_dnn_Env *env, void *dll);
FEN_DNN_API fen_dnn_Result fen_dnn_DllP_open(void *dll, const char *path);
FEN_DNN_API const char *fen_dnn_DllP_getExt(void);
FEN_DNN_API void *fen_dnn_DllP_find(void *dll, const char *symbol);
FEN_DNN_API fen_dnn_Result fen_dnn_DllP_close(void *dll);

FEN_DNN_API void *fen_dnn_create_IStreamFileP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_IStreamFileP(fen_dnn_Env *env, void *file);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFileP_open(void *file, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_IStreamFileP_close(void *file);
FEN_DNN_API int32_t fen_dnn_IStreamFileP_read(void *file, void *buffer, int64_t position, int32_t count);

FEN_DNN_API void *fen_dnn_create_OStreamFileP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_OStreamFileP(fen_dnn_Env *env, void *file);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFileP_open(void *file, const char *path);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFileP_close(void *file);
FEN_DNN_API fen_dnn_Result fen_dnn_OStreamFileP_write(void *file, const void *bytes, int64_t position, int32_t count);

// The standard AES S-box, used by the key expansion.
FEN_DNN_API extern const uint8_t fen_dnn_aesp_esbox[256];
FEN_DNN_API void *fen_dnn_create_AesP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_AesP(fen_dnn_Env *env, void *aes);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_setKey(void *aes, const void *key, int32_t key_size_code);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_encrypt128(void *aes, void *out, const void *in, int32_t count);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_encrypt192(void *aes, void *out, const void *in, int32_t count);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_encrypt256(void *aes, void *out, const void *in, int32_t count);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_decrypt128(void *aes, void *out, const void *in, int32_t count);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_decrypt192(void *aes, void *out, const void *in, int32_t count);
FEN_DNN_API fen_dnn_Result fen_dnn_AesP_decrypt256(void *aes, void *out, const void *in, int32_t count);

FEN_DNN_API void *fen_dnn_create_PlatformP(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_PlatformP(fen_dnn_Env *env, void *self);

FEN_DNN_EXTERN_C_END
