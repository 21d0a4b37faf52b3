#include "fen_dnn_crypto_stream.h"

#include <string.h>

#include <initializer_list>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

// Chosen once for the stream format; changing it makes every stored
// enciphered file unreadable.
const uint8_t fen_dnn_cryptoCounterMask[16] = {0x5a, 0x3c, 0x96, 0x0f, 0xe1, 0x27, 0x4b, 0xd8,
                                               0x72, 0x1e, 0xa5, 0x69, 0xc3, 0x8d, 0x34, 0xb0};

namespace {

constexpr int32_t kCapacity = FEN_DNN_STREAM_BUFFER_SIZE;
constexpr int32_t kWorkBytes = kCapacity + 16;
constexpr int32_t kAes256 = 2;

// Enciphers the counter blocks first_block.. for bytes bytes into the
// keystream and XORs it into data.
fen_dnn_Result applyKeystream(fen_dnn_Aes *aes, uint8_t *keystream, uint8_t *data, int64_t first_block,
                              int32_t bytes) {
  for (int32_t k = 0; k * 16 < bytes; ++k) {
    uint64_t index = (uint64_t)(first_block + k);
    uint8_t *block = keystream + 16 * k;
    for (int b = 0; b < 16; ++b) {
      uint8_t counter = b < 8 ? (uint8_t)(index >> (8 * b)) : 0;
      block[b] = (uint8_t)(counter ^ fen_dnn_cryptoCounterMask[b]);
    }
  }
  fen_dnn_Result ret = aes->cb->encrypt[aes->key_size_code](aes->obj, keystream, keystream, bytes);
  for (int32_t i = 0; i < bytes; ++i) data[i] ^= keystream[i];
  return ret;
}

int32_t decipherFill(void *user, void *destination, int64_t q, int32_t count) {
  fen_dnn_IStreamCrypto *self = (fen_dnn_IStreamCrypto *)user;
  if (!self->from) {
    FEN_DNN_REPORT(self->env, "NULL == self->from", "return FEN_DNN_ERROR_STATE");
    return (int32_t)FEN_DNN_ERROR_STATE;
  }
  if (q < 0 || count <= 0) return q < 0 ? -1 : 0;
  if (count > kCapacity) count = kCapacity;
  int64_t c = q & ~(int64_t)15;
  if (FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(self->from, c))) return -1;
  int64_t n = fen_dnn_IStream_readP(self->from, self->data, 1, (q - c) + count, 0);
  if (n == 0) return 0;
  int64_t e = c + n;
  int32_t bytes = (int32_t)(((e + 15) & ~(int64_t)15) - c);
  if (FEN_DNN_IS_ERROR(applyKeystream(&self->aes, self->keystream, self->data, c / 16, bytes))) return -1;
  if (e < q) return -1;
  memcpy(destination, self->data + (q - c), (size_t)(e - q));
  return (int32_t)(e - q);
}

int32_t sourceThreadSafe(void *user) {
  fen_dnn_IStreamCrypto *self = (fen_dnn_IStreamCrypto *)user;
  return self->from && self->from->is_thread_safe ? self->from->is_thread_safe(self->from->user) : 0;
}

fen_dnn_Result encipherFlush(void *user, const void *bytes, int64_t q, int32_t count) {
  fen_dnn_OStreamCrypto *self = (fen_dnn_OStreamCrypto *)user;
  if (!self->to) {
    FEN_DNN_REPORT(self->env, "!self->to", "return FEN_DNN_ERROR_STATE");
    return FEN_DNN_ERROR_STATE;
  }
  if (count <= 0) return FEN_DNN_OK;
  int64_t c = q & ~(int64_t)15;
  int32_t offset = (int32_t)(q - c);
  if (offset + count > kWorkBytes) return FEN_DNN_ERROR_PARAM;
  memcpy(self->data + offset, bytes, (size_t)count);
  int32_t span = (int32_t)(((q + count + 15) & ~(int64_t)15) - c);
  fen_dnn_Result ret = applyKeystream(&self->aes, self->keystream, self->data, c / 16, span);
  ret |= fen_dnn_OStream_setPos(self->to, q);
  ret |= fen_dnn_OStream_writeP(self->to, self->data + offset, 1, count, 0);
  return ret;
}

template <class View>
fen_dnn_Result allocWork(View *self) {
  self->keystream = (uint8_t *)fen_dnn_Env_mallocAlignment(self->env, kWorkBytes, 16);
  self->data = (uint8_t *)fen_dnn_Env_mallocAlignment(self->env, kWorkBytes, 16);
  return self->keystream && self->data ? FEN_DNN_OK : FEN_DNN_ERROR_MALLOC;
}

template <class View>
fen_dnn_Result freeWork(View *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (uint8_t **p : {&self->keystream, &self->data}) {
    if (*p) {
      memset(*p, 0, kWorkBytes);  // no plaintext or keystream left in the heap
      ret |= fen_dnn_Env_freeAlignment(self->env, *p);
    }
    *p = nullptr;
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_IStreamCrypto(fen_dnn_IStreamCrypto *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_IStream(&self->base, env);
  self->base.fill = decipherFill;
  self->base.is_thread_safe = sourceThreadSafe;
  self->base.user = self;
  self->from = nullptr;
  ret |= fen_dnn_construct_Aes(&self->aes, env);
  self->keystream = self->data = nullptr;
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_IStreamCrypto_cleanup(fen_dnn_IStreamCrypto *self) {
  fen_dnn_Result ret = fen_dnn_IStreamCrypto_end(self);
  ret |= fen_dnn_IStream_cleanup(&self->base);
  ret |= fen_dnn_Aes_cleanup(&self->aes);
  ret |= freeWork(self);
  self->initialised = 0;
  return ret;
}

fen_dnn_Result fen_dnn_IStreamCrypto_init(fen_dnn_IStreamCrypto *self) {
  fen_dnn_Result ret = fen_dnn_IStreamCrypto_cleanup(self);
  ret |= fen_dnn_IStream_init(&self->base, kCapacity, nullptr);
  ret |= fen_dnn_Aes_init(&self->aes);
  ret |= allocWork(self);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_IStreamCrypto_clear(fen_dnn_IStreamCrypto *self) {
  self->from = nullptr;
  self->base.read = self->base.data_end = self->base.begin;
  self->base.position = 0;
  self->base.size = -1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_IStreamCrypto_end(fen_dnn_IStreamCrypto *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->from && FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(self->from, fen_dnn_IStream_tell(&self->base)))) {
    ret = FEN_DNN_ERROR;
  }
  return ret | fen_dnn_IStreamCrypto_clear(self);
}

fen_dnn_Result fen_dnn_IStreamCrypto_begin(fen_dnn_IStreamCrypto *self, fen_dnn_IStream *from, const uint8_t key[32]) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->initialised) {
    ret = fen_dnn_IStreamCrypto_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  if (self->from) ret |= fen_dnn_IStreamCrypto_end(self);
  if (!from) {
    FEN_DNN_REPORT(self->env, "!i_from", "return FEN_DNN_ERROR_PARAM");
    return ret | FEN_DNN_ERROR_PARAM;
  }
  self->from = from;
  ret |= fen_dnn_Aes_setKey(&self->aes, key, kAes256);
  if (FEN_DNN_IS_ERROR(fen_dnn_IStream_seek(&self->base, fen_dnn_IStream_tell(from)))) ret |= FEN_DNN_ERROR;
  return ret;
}

fen_dnn_Result fen_dnn_construct_OStreamCrypto(fen_dnn_OStreamCrypto *self, fen_dnn_Env *env) {
  fen_dnn_Result ret = fen_dnn_construct_OStream(&self->base, env);
  self->base.flush = encipherFlush;
  self->base.user = self;
  self->to = nullptr;
  ret |= fen_dnn_construct_Aes(&self->aes, env);
  self->keystream = self->data = nullptr;
  self->initialised = 0;
  self->env = env;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamCrypto_cleanup(fen_dnn_OStreamCrypto *self) {
  fen_dnn_Result ret = fen_dnn_OStreamCrypto_end(self);
  ret |= fen_dnn_OStream_cleanup(&self->base);
  ret |= fen_dnn_Aes_cleanup(&self->aes);
  ret |= freeWork(self);
  self->initialised = 0;
  return ret;
}

fen_dnn_Result fen_dnn_OStreamCrypto_init(fen_dnn_OStreamCrypto *self) {
  fen_dnn_Result ret = fen_dnn_OStreamCrypto_cleanup(self);
  ret |= fen_dnn_OStream_init(&self->base, kCapacity, nullptr);
  ret |= fen_dnn_Aes_init(&self->aes);
  ret |= allocWork(self);
  self->initialised = !FEN_DNN_IS_ERROR(ret);
  return ret;
}

fen_dnn_Result fen_dnn_OStreamCrypto_clear(fen_dnn_OStreamCrypto *self) {
  self->to = nullptr;
  self->base.write = self->base.high_water = self->base.begin;
  self->base.position = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_OStreamCrypto_end(fen_dnn_OStreamCrypto *self) {
  if (!self->to) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_OStream_flush(&self->base);
  ret |= fen_dnn_OStream_setPos(self->to, fen_dnn_OStream_tell(&self->base));
  return ret | fen_dnn_OStreamCrypto_clear(self);
}

fen_dnn_Result fen_dnn_OStreamCrypto_begin(fen_dnn_OStreamCrypto *self, fen_dnn_OStream *to, const uint8_t key[32]) {
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!self->initialised) {
    ret = fen_dnn_OStreamCrypto_init(self);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  ret |= fen_dnn_OStreamCrypto_end(self);
  if (!to) {
    FEN_DNN_REPORT(self->env, "NULL==o_to", "return FEN_DNN_ERROR_PARAM");
    return ret | FEN_DNN_ERROR_PARAM;
  }
  self->to = to;
  ret |= fen_dnn_OStream_flush(to);
  ret |= fen_dnn_Aes_setKey(&self->aes, key, kAes256);
  ret |= fen_dnn_OStream_setPos(&self->base, fen_dnn_OStream_tell(to));
  return ret;
}
