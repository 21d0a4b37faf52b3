#include "fen_dnn_byte_array.h"

#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

namespace {

bool insideBlock(const fen_dnn_ByteArray *self, const void *p) {
  const uint8_t *b = (const uint8_t *)p;
  return self->data && b >= self->data && b < self->data + self->capacity;
}

// Copies a source lying inside the array's own block out of it; NULL when
// the copy cannot be allocated (reported).
const uint8_t *detach(fen_dnn_ByteArray *self, const void *bytes, int64_t n, uint8_t **owned) {
  *owned = nullptr;
  if (!insideBlock(self, bytes)) return (const uint8_t *)bytes;
  uint8_t *tmp = (uint8_t *)fen_dnn_Env_malloc(self->env, n);
  FEN_DNN_CHECK_RETURN(self->env, !tmp, nullptr);
  memcpy(tmp, bytes, (size_t)n);
  *owned = tmp;
  return tmp;
}

fen_dnn_Result release(fen_dnn_ByteArray *self, uint8_t *owned) {
  return owned ? fen_dnn_Env_free(self->env, owned) : FEN_DNN_OK;
}

// Value of a Base64 character, -1 outside the alphabet.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decodes text into out (NULL: only counts); returns the byte count.
int64_t decodeBase64(const char *text, uint8_t *out) {
  int64_t count = 0;
  const char *p = text;
  for (;;) {
    while (*p == '\r' || *p == '\n') ++p;
    if (!p[0] || !p[1] || !p[2] || !p[3]) break;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = base64Value(p[i]);
    p += 4;
    if (v[0] < 0 || v[1] < 0) break;
    uint8_t bytes[3] = {(uint8_t)(v[0] * 4 + v[1] / 16), 0, 0};
    int n = 1;
    if (v[2] >= 0) {
      bytes[1] = (uint8_t)((v[1] * 16 + v[2] / 4) & 0xFF);
      n = 2;
      if (v[3] >= 0) {
        bytes[2] = (uint8_t)((v[2] * 64 + v[3]) & 0xFF);
        n = 3;
      }
    }
    if (out) memcpy(out + count, bytes, (size_t)n);
    count += n;
  }
  return count;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_ByteArray(fen_dnn_ByteArray *self, fen_dnn_Env *env) {
  self->data = nullptr;
  self->owns = 1;
  self->length = 0;
  self->capacity = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ByteArray_init(fen_dnn_ByteArray *self, int64_t capacity, void *block) {
  fen_dnn_Result ret = fen_dnn_ByteArray_cleanup(self);
  if (block) {
    self->data = (uint8_t *)block;
    self->owns = 0;
    self->capacity = capacity > 0 ? capacity : 0;
    return ret;
  }
  if (capacity <= 0) return ret;
  self->data = (uint8_t *)fen_dnn_Env_malloc(self->env, capacity);
  FEN_DNN_CHECK_RETURN(self->env, !self->data, FEN_DNN_ERROR_MALLOC);
  self->capacity = capacity;
  return ret;
}

fen_dnn_Result fen_dnn_ByteArray_cleanup(fen_dnn_ByteArray *self) {
  fen_dnn_Result ret = self->data && self->owns ? fen_dnn_Env_free(self->env, self->data) : FEN_DNN_OK;
  self->data = nullptr;
  self->owns = 1;
  self->length = 0;
  self->capacity = 0;
  return ret;
}

fen_dnn_Result fen_dnn_ByteArray_borrow(fen_dnn_ByteArray *self, void *block, int64_t n) {
  fen_dnn_Result ret = fen_dnn_ByteArray_init(self, n, block);
  return ret | fen_dnn_ByteArray_resize(self, n);
}

fen_dnn_Result fen_dnn_ByteArray_resize(fen_dnn_ByteArray *self, int64_t n) {
  if (n < 0) n = 0;
  if (n > self->capacity) {
    if (!self->owns) return FEN_DNN_ERROR_STATE;
    int64_t capacity = self->capacity < 4 ? 8 : (self->capacity > INT64_MAX / 2 ? INT64_MAX : self->capacity * 2);
    if (capacity < n) capacity = n;
    uint8_t *new_data = (uint8_t *)fen_dnn_Env_malloc(self->env, capacity);
    FEN_DNN_CHECK_RETURN(self->env, !new_data, FEN_DNN_ERROR_MALLOC);
    if (self->length > 0) memcpy(new_data, self->data, (size_t)self->length);
    fen_dnn_Result ret = self->data ? fen_dnn_Env_free(self->env, self->data) : FEN_DNN_OK;
    self->data = new_data;
    self->capacity = capacity;
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  self->length = n;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ByteArray_insert(fen_dnn_ByteArray *self, int64_t position, const void *bytes, int64_t n) {
  if (n <= 0) return FEN_DNN_OK;
  if (!bytes || n > INT64_MAX - self->length) return FEN_DNN_ERROR_PARAM;
  uint8_t *owned;
  const uint8_t *src = detach(self, bytes, n, &owned);
  if (!src) return FEN_DNN_ERROR_MALLOC;
  int64_t length = self->length;
  fen_dnn_Result ret = fen_dnn_ByteArray_resize(self, length + n);
  if (!FEN_DNN_IS_ERROR(ret)) {
    if (position < 0) position = 0;
    if (position > length) position = length;
    memmove(self->data + position + n, self->data + position, (size_t)(length - position));
    memcpy(self->data + position, src, (size_t)n);
  }
  return ret | release(self, owned);
}

fen_dnn_Result fen_dnn_ByteArray_appendUint8(fen_dnn_ByteArray *self, uint8_t value) {
  return fen_dnn_ByteArray_insert(self, self->length, &value, 1);
}

fen_dnn_Result fen_dnn_ByteArray_overwrite(fen_dnn_ByteArray *self, int64_t position, const void *bytes, int64_t n) {
  if (n < 0) n = 0;
  if (position < 0) position = 0;
  if ((n > 0 && !bytes) || n > INT64_MAX - position) return FEN_DNN_ERROR_PARAM;
  uint8_t *owned = nullptr;
  const uint8_t *src = n > 0 ? detach(self, bytes, n, &owned) : (const uint8_t *)bytes;
  if (n > 0 && !src) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = FEN_DNN_OK;
  int64_t old = self->length;
  if (position + n > old) ret = fen_dnn_ByteArray_resize(self, position + n);
  if (!FEN_DNN_IS_ERROR(ret)) {
    if (position > old) memset(self->data + old, 0, (size_t)(position - old));
    if (n > 0) memcpy(self->data + position, src, (size_t)n);
  }
  return ret | release(self, owned);
}

fen_dnn_Result fen_dnn_ByteArray_remove(fen_dnn_ByteArray *self, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (from > self->length) from = self->length;
  if (to < from) to = from;
  if (to > self->length) to = self->length;
  if (to > from) memmove(self->data + from, self->data + to, (size_t)(self->length - to));
  self->length -= to - from;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_ByteArray_appendBase64Dec(fen_dnn_ByteArray *self, const char *text) {
  if (!text) return FEN_DNN_OK;
  char *tmp = nullptr;
  if (insideBlock(self, text)) {
    size_t n = strlen(text) + 1;
    tmp = (char *)fen_dnn_Env_malloc(self->env, (int64_t)n);
    FEN_DNN_CHECK_RETURN(self->env, !tmp, FEN_DNN_ERROR_MALLOC);
    memcpy(tmp, text, n);
    text = tmp;
  }
  int64_t old = self->length;
  int64_t count = decodeBase64(text, nullptr);
  fen_dnn_Result ret = count > 0 ? fen_dnn_ByteArray_resize(self, old + count) : FEN_DNN_OK;
  if (count > 0 && !FEN_DNN_IS_ERROR(ret)) decodeBase64(text, self->data + old);
  return ret | (tmp ? fen_dnn_Env_free(self->env, tmp) : FEN_DNN_OK);
}

fen_dnn_Result fen_dnn_ByteArray_setBase64Dec(fen_dnn_ByteArray *self, const char *text) {
  int64_t old = self->length;
  fen_dnn_Result ret = fen_dnn_ByteArray_appendBase64Dec(self, text);
  fen_dnn_ByteArray_remove(self, 0, old);
  return ret;
}

fen_dnn_Result fen_dnn_swapEndian(void *data, int32_t element_size, int64_t count) {
  if ((int64_t)element_size * count <= 0 || element_size == 1) return FEN_DNN_OK;
  if (element_size != 2 && element_size != 4 && element_size != 8) return FEN_DNN_ERROR_PARAM;
  uint8_t *p = (uint8_t *)data;
  for (int64_t e = 0; e < count; ++e, p += element_size) {
    for (int32_t i = 0, j = element_size - 1; i < j; ++i, --j) {
      uint8_t t = p[i];
      p[i] = p[j];
      p[j] = t;
    }
  }
  return FEN_DNN_OK;
}
