// The directory record.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_file_info.h"
#include "jpeg/fen_file_name.h"
#include "jpeg/fen_stream_internal.h"

namespace {

constexpr fen_Int32 kFirstCapacity = 8;

// An array of n constructed, empty strings; NULL when it cannot be had.
fen_String *newNames(fen_Env *env, fen_Int32 n) {
  if (n <= 0 || uint64_t(n) * sizeof(fen_String) > UINT32_MAX) return nullptr;
  fen_String *names = static_cast<fen_String *>(fen_Env_malloc(env, fen_Uint32(n * sizeof(fen_String))));
  if (names != nullptr)
    for (fen_Int32 i = 0; i < n; ++i) fen_construct_String(&names[i], env);
  return names;
}

// Destructs the strings of the array and frees it.
fen_Result releaseNames(fen_DirInfo *d) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; d->names != nullptr && i < d->capacity; ++i) ret |= fen_destruct_String(&d->names[i]);
  ret |= fen_jpeg_io::freeBlock(d->env, &d->names);
  d->count = d->capacity = 0;
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_DirInfo(fen_DirInfo *d, fen_Env *env) {
  FEN_REQUIRE(d != nullptr, FEN_ERROR_PARAM);
  *d = fen_DirInfo{};
  d->env = env;
  return fen_construct_String(&d->path, env);
}

fen_Result fen_DirInfo_init(fen_DirInfo *d, fen_Int32 mode, fen_Int32 count, fen_Int32 path_capacity,
                            fen_Int32 name_capacity) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(d != nullptr && count >= 0 && path_capacity >= 0 && name_capacity >= 0, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_String_init(&d->path, nullptr, 0), L_end);
  FEN_CHECK(ret, releaseNames(d), L_end);
  d->mode = mode;
  if (mode == 0) goto L_end;
  FEN_CHECK(ret, fen_String_init(&d->path, nullptr, path_capacity), L_end);
  if (count == 0) goto L_end;
  FEN_CHECK_VALUE(ret, (d->names = newNames(d->env, count)) != nullptr, FEN_ERROR_MALLOC, L_end);
  d->capacity = count;
  for (fen_Int32 i = 0; i < count; ++i) FEN_CHECK(ret, fen_String_init(&d->names[i], nullptr, name_capacity), L_end);
L_end:
  return ret;
}

fen_Result fen_destruct_DirInfo(fen_DirInfo *d) {
  FEN_REQUIRE(d != nullptr, FEN_ERROR_PARAM);
  return fen_DirInfo_init(d, 0, 0, 0, 0) | fen_destruct_String(&d->path);
}

fen_Result fen_DirInfo_clear(fen_DirInfo *d) {
  FEN_REQUIRE(d != nullptr, FEN_ERROR_PARAM);
  d->count = 0;
  return fen_String_clear(&d->path);
}

fen_Result fen_DirInfo_setWildcard(fen_DirInfo *d, const char *wildcard, const char *) {
  fen_Result ret = FEN_OK;
  fen_String text;
  size_t len = 0;
  FEN_REQUIRE(d != nullptr && wildcard != nullptr, FEN_ERROR_PARAM);
  fen_construct_String(&text, d->env);
  FEN_CHECK(ret, fen_DirInfo_clear(d), L_end);
  FEN_CHECK(ret, fen_FileName_normalize(&text, wildcard), L_end);
  len = strlen(text.text);
  FEN_CHECK_COND(ret, d->mode != 1 || int64_t(len) + 1 <= d->path.capacity, FEN_DIRINFO_ERROR_TOO_LONG, L_end);
  FEN_CHECK(ret, fen_String_set(&d->path, text.text), L_end);
  if (len > 0 && text.text[len - 1] != '/') FEN_CHECK(ret, fen_String_add(&d->path, '/'), L_end);
L_end:
  ret |= fen_destruct_String(&text);
  return ret;
}

fen_Result fen_DirInfo_set(fen_DirInfo *d, const char *wildcard) { return fen_DirInfo_setWildcard(d, wildcard, "*"); }

fen_Result fen_DirInfo_autoAlloc(fen_DirInfo *d) {
  fen_Result ret = FEN_OK;
  fen_String *grown = nullptr;
  fen_Int32 n = 0, count = 0;
  FEN_REQUIRE(d != nullptr, FEN_ERROR_PARAM);
  if (d->mode != 0 || d->count < d->capacity) return FEN_OK;
  FEN_CHECK_COND(ret, d->capacity <= INT32_MAX / 2, FEN_ERROR_MALLOC, L_end);
  n = d->capacity < kFirstCapacity / 2 ? kFirstCapacity : 2 * d->capacity;
  FEN_CHECK_VALUE(ret, (grown = newNames(d->env, n)) != nullptr, FEN_ERROR_MALLOC, L_end);
  for (fen_Int32 i = 0; i < d->capacity; ++i) fen_String_swap(&grown[i], &d->names[i]);
  count = d->count;
  ret |= releaseNames(d);  // the old strings are empty now
  d->names = grown;
  d->count = count;
  d->capacity = n;
L_end:
  return ret;
}

}  // extern "C"
