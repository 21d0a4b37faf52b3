// Stream input into Strings: plain, from a file, and deciphered.
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_crypto_stream.h"
#include "fen_dnn_env.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_stream.h"
#include "fen_dnn_string_internal.h"

namespace {

void logFailure(fen_dnn_Env *env, int line, const char *cond, const char *action) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, nullptr, "fen_dnn_string_io", line);
  fen_dnn_Env_endLog(env, "'%s' causes '%s'.\n", cond, action);
}

}  // namespace

fen_dnn_Result fen_dnn_String_insertRead(fen_dnn_String *self, int32_t position, fen_dnn_IStream *stream, int32_t n) {
  if (n == 0) return FEN_DNN_OK;
  if (!stream) return FEN_DNN_ERROR_PARAM;
  if (n < 0) {
    int64_t rest = fen_dnn_IStream_getSize(stream) - fen_dnn_IStream_tell(stream);
    if (rest <= 0) return FEN_DNN_OK;
    if (rest > INT32_MAX / 2) return FEN_DNN_ERROR_MALLOC;
    n = (int32_t)rest;
  }
  int32_t length = fen_dnn_String_getLength(self);
  if (n > INT32_MAX / 2 - length - 8) return FEN_DNN_ERROR_MALLOC;
  int32_t need = length + n + 1 < 8 ? 8 : length + n + 1;
  if (FEN_DNN_IS_ERROR(fen_dnn_String_alloc(self, need))) return FEN_DNN_ERROR_MALLOC;
  if (position < 0) position = 0;
  if (position > length) position = length;
  char *gap = self->buffer + position;
  memmove(gap + n, gap, (size_t)(length - position));
  int64_t got = fen_dnn_IStream_readP(stream, gap, 1, n, 0);
  if (got < n) memset(gap + got, 0, (size_t)(n - got));  // no stale bytes in the text
  fen_dnn_String_setLengthP(self, length + n);
  return got < n ? FEN_DNN_ERROR_IO : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_String_insertLoad(fen_dnn_String *self, int32_t position, const char *path, int64_t offset,
                                        int32_t n) {
  fen_dnn_Env *env = self->env;
  fen_dnn_IStreamFile *fin = (fen_dnn_IStreamFile *)fen_dnn_Env_createArray(
      env, fen_dnn_constructFn(IStreamFile), fen_dnn_cleanupFn(IStreamFile), sizeof(fen_dnn_IStreamFile), 1);
  if (!fin) {
    logFailure(env, __LINE__, "!fin", "FEN_DNN_BREAK(ret |= FEN_DNN_ERROR_MALLOC)");
    return FEN_DNN_ERROR_MALLOC;
  }
  fen_dnn_Result ret = fen_dnn_IStreamFile_open(fin, path);
  if (!FEN_DNN_IS_ERROR(ret)) {
    if (FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(&fin->base, offset))) {
      ret = FEN_DNN_ERROR;
    } else {
      ret |= fen_dnn_String_insertRead(self, position, &fin->base, n);
    }
  }
  return ret | fen_dnn_Env_destroyArray(env, fen_dnn_cleanupFn(IStreamFile), fin, sizeof(fen_dnn_IStreamFile), 1);
}

fen_dnn_Result fen_dnn_String_insertReadCrypto(fen_dnn_String *self, int32_t position, fen_dnn_IStream *stream,
                                              int32_t n, const char *key, int32_t key_length) {
  if (!key || key_length <= 0) return fen_dnn_String_insertRead(self, position, stream, n);
  if (!stream) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = self->env;
  uint8_t digest[32];
  fen_dnn_Sha256 sha;
  fen_dnn_construct_Sha256(&sha, env);
  fen_dnn_Result ret = fen_dnn_Sha256_hash(&sha, digest, key, (uint32_t)key_length);
  ret |= fen_dnn_Sha256_cleanup(&sha);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  fen_dnn_IStreamCrypto *view = (fen_dnn_IStreamCrypto *)fen_dnn_Env_createArray(
      env, fen_dnn_constructFn(IStreamCrypto), fen_dnn_cleanupFn(IStreamCrypto), sizeof(fen_dnn_IStreamCrypto), 1);
  if (!view) return FEN_DNN_ERROR_MALLOC;
  ret |= fen_dnn_IStreamCrypto_begin(view, stream, digest);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_String_insertRead(self, position, &view->base, n);
  ret |= fen_dnn_IStreamCrypto_end(view);
  memset(digest, 0, sizeof(digest));
  return ret | fen_dnn_Env_destroyArray(env, fen_dnn_cleanupFn(IStreamCrypto), view, sizeof(fen_dnn_IStreamCrypto), 1);
}

fen_dnn_Result fen_dnn_String_insertDecrypt(fen_dnn_String *self, int32_t position, const void *bytes, int32_t n,
                                           const char *key, int32_t key_length) {
  if (n <= 0) return FEN_DNN_OK;
  if (!bytes) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = self->env;
  fen_dnn_ByteArray array;
  fen_dnn_construct_ByteArray(&array, env);
  fen_dnn_Result ret = fen_dnn_ByteArray_borrow(&array, (void *)bytes, n);
  fen_dnn_IStreamByteArray *in = (fen_dnn_IStreamByteArray *)fen_dnn_Env_createArray(
      env, fen_dnn_constructFn(IStreamByteArray), fen_dnn_cleanupFn(IStreamByteArray), sizeof(fen_dnn_IStreamByteArray),
      1);
  if (!in) return ret | FEN_DNN_ERROR_MALLOC | fen_dnn_ByteArray_cleanup(&array);
  ret |= fen_dnn_IStreamByteArray_open(in, &array);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_String_insertReadCrypto(self, position, &in->base, n, key, key_length);
  ret |= fen_dnn_Env_destroyArray(env, fen_dnn_cleanupFn(IStreamByteArray), in, sizeof(fen_dnn_IStreamByteArray), 1);
  return ret | fen_dnn_ByteArray_cleanup(&array);
}
