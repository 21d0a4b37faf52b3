#include "fen_dnn_string.h"

#include <stdio.h>
#include <string.h>

#include "fen_dnn_env.h"

namespace {

bool isOwned(const fen_dnn_String *s) { return (s->length_owns & 1u) != 0; }

void setLength(fen_dnn_String *s, int32_t length) {
  s->length_owns = (uint32_t)length << 1 | (s->length_owns & 1u);
  if (s->buffer) s->buffer[length] = '\0';
}

int32_t floorPow2(int32_t v) {
  int32_t p = 1;
  while (p <= v / 2) p *= 2;
  return p;
}

// A text that may lie in the String's own buffer, copied out of it first.
struct SafeText {
  const fen_dnn_String *owner;
  char *copy;
  const char *text;
  size_t length;  // bytes before the NUL, at most the count
  bool failed;
  // n >= 0: no byte past the first n is read, so text need not be terminated.
  SafeText(const fen_dnn_String *s, const char *t, int32_t n)
      : owner(s), copy(nullptr), text(t ? t : ""), length(0), failed(false) {
    length = n >= 0 ? strnlen(text, (size_t)n) : strlen(text);
    if (!fen_dnn_String_ownsBytes(s, text, (int64_t)length + 1)) return;
    copy = (char *)fen_dnn_Env_malloc(s->env, (int64_t)length + 1);
    failed = copy == nullptr;
    if (copy) {
      memcpy(copy, text, length);
      copy[length] = '\0';
    }
    text = copy ? copy : "";
  }
  ~SafeText() {
    if (copy) fen_dnn_Env_free(owner->env, copy);
  }
};

enum class CaseOp { kUpper, kLower, kCapitalize };

fen_dnn_Result replaceWithCase(fen_dnn_String *self, const char *text, CaseOp op) {
  SafeText src(self, text, -1);
  if (src.failed) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_String_erase(self, 0, fen_dnn_String_getLength(self));
  ret |= fen_dnn_String_insert(self, 0, src.text, -1);
  int32_t length = fen_dnn_String_getLength(self);
  for (int32_t i = 0; i < length; ++i) {
    char &c = self->buffer[i];
    if ((op == CaseOp::kUpper || (op == CaseOp::kCapitalize && i == 0)) && c >= 'a' && c <= 'z') c = (char)(c - 32);
    if (op == CaseOp::kLower && c >= 'A' && c <= 'Z') c = (char)(c + 32);
  }
  return ret;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_String(fen_dnn_String *self, fen_dnn_Env *env) {
  self->buffer = nullptr;
  self->length_owns = 0;
  self->capacity = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_String_init(fen_dnn_String *self, int32_t capacity, char *buffer) {
  fen_dnn_Result ret = fen_dnn_String_cleanup(self);
  if (capacity <= 0) return ret;
  if (buffer) {
    self->buffer = buffer;
    self->capacity = capacity;
    return ret;
  }
  return ret | fen_dnn_String_alloc(self, capacity);
}

fen_dnn_Result fen_dnn_String_cleanup(fen_dnn_String *self) {
  fen_dnn_Result ret = self->buffer && isOwned(self) ? fen_dnn_Env_free(self->env, self->buffer) : FEN_DNN_OK;
  self->buffer = nullptr;
  self->length_owns = 0;
  self->capacity = 0;
  return ret;
}

fen_dnn_Result fen_dnn_String_alloc(fen_dnn_String *self, int32_t n) {
  if (self->capacity >= n) return FEN_DNN_OK;
  if (self->buffer && !isOwned(self)) return FEN_DNN_ERROR_STATE;
  int32_t unit = 8;
  while (unit < self->capacity / 2 && unit <= 127) unit *= 2;
  if (n > INT32_MAX - unit) return FEN_DNN_ERROR_MALLOC;
  int32_t capacity = (n + unit - 1) / unit * unit;
  char *block = (char *)fen_dnn_Env_malloc(self->env, capacity);
  if (!block) return FEN_DNN_ERROR_MALLOC;
  memset(block, 0, (size_t)capacity);
  int32_t length = fen_dnn_String_getLength(self);
  if (self->buffer) memcpy(block, self->buffer, (size_t)length + 1);
  fen_dnn_Result ret = self->buffer ? fen_dnn_Env_free(self->env, self->buffer) : FEN_DNN_OK;
  self->buffer = block;
  self->capacity = capacity;
  self->length_owns |= 1u;
  return ret;
}

fen_dnn_Result fen_dnn_String_swap(fen_dnn_String *a, fen_dnn_String *b) {
  fen_dnn_String t = *a;
  *a = *b;
  *b = t;
  return FEN_DNN_OK;
}

fen_dnn_Bool fen_dnn_String_owns(const fen_dnn_String *self, const char *text) {
  if (!text || !self->buffer) return FEN_DNN_FALSE;
  const char *end = self->buffer + self->capacity;
  if (text >= end) return FEN_DNN_FALSE;
  if (text >= self->buffer) return FEN_DNN_TRUE;
  // A text starting before the buffer overlaps it when its NUL lies at or after the start.
  size_t before = (size_t)(self->buffer - text);
  return strnlen(text, before) == before ? FEN_DNN_TRUE : FEN_DNN_FALSE;
}

fen_dnn_Bool fen_dnn_String_ownsBytes(const fen_dnn_String *self, const void *bytes, int64_t n) {
  if (!bytes || n <= 0 || !self->buffer) return FEN_DNN_FALSE;
  const uintptr_t from = (uintptr_t)bytes, start = (uintptr_t)self->buffer;
  if (from >= start + (uintptr_t)self->capacity) return FEN_DNN_FALSE;
  return from >= start || start - from < (uint64_t)n ? FEN_DNN_TRUE : FEN_DNN_FALSE;
}

char *fen_dnn_String_dupIfOwns(const fen_dnn_String *self, const char *text) {
  if (!fen_dnn_String_owns(self, text)) return nullptr;
  size_t n = strlen(text);
  char *copy = (char *)fen_dnn_Env_malloc(self->env, (int64_t)n + 1);
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

fen_dnn_Result fen_dnn_String_insert(fen_dnn_String *self, int32_t position, const char *text, int32_t n) {
  SafeText src(self, text, n);
  if (src.failed) return FEN_DNN_ERROR_MALLOC;
  size_t available = src.length;
  if (n < 0 || (size_t)n > available) {
    if (available > (size_t)INT32_MAX / 2) return FEN_DNN_ERROR_MALLOC;
    n = (int32_t)available;
  }
  int32_t length = fen_dnn_String_getLength(self);
  if (n > INT32_MAX / 2 - length - 1) return FEN_DNN_ERROR_MALLOC;
  if (length + n >= self->capacity) {
    int32_t step = self->capacity < 4 ? 1 : floorPow2(self->capacity / 2);
    if (step < 8) step = 8;
    int32_t want = self->capacity + step;
    if (want < length + n + 1) want = length + n + 1;
    if (FEN_DNN_IS_ERROR(fen_dnn_String_alloc(self, want))) return FEN_DNN_ERROR_MALLOC;
  }
  if (position < 0) position = 0;
  if (position > length) position = length;
  memmove(self->buffer + position + n, self->buffer + position, (size_t)(length - position));
  memcpy(self->buffer + position, src.text, (size_t)n);
  setLength(self, length + n);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_String_insertChar(fen_dnn_String *self, int32_t position, char c) {
  char text[2] = {c, '\0'};
  return c ? fen_dnn_String_insert(self, position, text, 1) : FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_String_setN(fen_dnn_String *self, const char *text, int32_t n) {
  int32_t old = fen_dnn_String_getLength(self);
  fen_dnn_Result ret = fen_dnn_String_insert(self, old, text, n);
  return ret | fen_dnn_String_erase(self, 0, old);
}

fen_dnn_Result fen_dnn_String_erase(fen_dnn_String *self, int32_t from, int32_t to) {
  if (!self->buffer) return FEN_DNN_OK;
  int32_t length = fen_dnn_String_getLength(self);
  if (from < 0) from = 0;
  if (from > length) from = length;
  if (to < from) to = from;
  if (to > length) to = length;
  memmove(self->buffer + from, self->buffer + to, (size_t)(length - to));
  setLength(self, length - (to - from));
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_String_strip(fen_dnn_String *self, const char *characters) {
  const char *set = characters ? characters : " \t\r\n\f\v";
  int32_t length = fen_dnn_String_getLength(self);
  int32_t end = length;
  while (end > 0 && strchr(set, self->buffer[end - 1]) && self->buffer[end - 1]) --end;
  int32_t start = 0;
  while (start < end && strchr(set, self->buffer[start]) && self->buffer[start]) ++start;
  fen_dnn_Result ret = fen_dnn_String_erase(self, end, length);
  return ret | fen_dnn_String_erase(self, 0, start);
}

fen_dnn_Result fen_dnn_String_toUpper(fen_dnn_String *self, const char *text) {
  return replaceWithCase(self, text, CaseOp::kUpper);
}

fen_dnn_Result fen_dnn_String_toLower(fen_dnn_String *self, const char *text) {
  return replaceWithCase(self, text, CaseOp::kLower);
}

fen_dnn_Result fen_dnn_String_capitalize(fen_dnn_String *self, const char *text) {
  return replaceWithCase(self, text, CaseOp::kCapitalize);
}

fen_dnn_Result fen_dnn_String_vappendf(fen_dnn_String *self, const char *format, va_list args) {
  int32_t length = fen_dnn_String_getLength(self);
  if (self->buffer && !isOwned(self)) {
    int32_t room = self->capacity - length;
    if (room <= 0) return FEN_DNN_OK;
    int written = vsnprintf(self->buffer + length, (size_t)room, format, args);
    if (written < 0) written = 0;
    setLength(self, written < room ? length + written : self->capacity - 1);
    return FEN_DNN_OK;
  }
  fen_dnn_String *tmp = FEN_DNN_CREATE_ARRAY(self->env, String, 1);
  if (!tmp) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_String_alloc(tmp, 8);
  while (!FEN_DNN_IS_ERROR(ret)) {
    va_list copy;
    va_copy(copy, args);
    int written = vsnprintf(tmp->buffer, (size_t)tmp->capacity, format, copy);
    va_end(copy);
    if (written < 0) {
      tmp->buffer[0] = '\0';
      written = 0;
    }
    if (written < tmp->capacity) {
      setLength(tmp, written);
      break;
    }
    ret |= fen_dnn_String_alloc(tmp, written + 1);
  }
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_String_insert(self, length, tmp->buffer, fen_dnn_String_getLength(tmp));
  return ret | FEN_DNN_DESTROY_ARRAY(self->env, String, tmp, 1);
}

fen_dnn_Result fen_dnn_String_appendf(fen_dnn_String *self, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_Result ret = fen_dnn_String_vappendf(self, format, args);
  va_end(args);
  return ret;
}

fen_dnn_Result fen_dnn_String_vsprintf(fen_dnn_String *self, const char *format, va_list args) {
  int32_t old = fen_dnn_String_getLength(self);
  fen_dnn_Result ret = fen_dnn_String_vappendf(self, format, args);
  return ret | fen_dnn_String_erase(self, 0, old);
}

fen_dnn_Result fen_dnn_String_sprintf(fen_dnn_String *self, const char *format, ...) {
  va_list args;
  va_start(args, format);
  fen_dnn_Result ret = fen_dnn_String_vsprintf(self, format, args);
  va_end(args);
  return ret;
}

const char *fen_dnn_String__sprintfAndGet(fen_dnn_Scope *scope, const char *format, ...) {
  fen_dnn_String *s = (fen_dnn_String *)fen_dnn_Scope_createArray(scope, fen_dnn_constructFn(String),
                                                                  fen_dnn_cleanupFn(String),
                                                                  (int32_t)sizeof(fen_dnn_String), 1);
  if (!s) return "";
  va_list args;
  va_start(args, format);
  fen_dnn_String_vappendf(s, format, args);
  va_end(args);
  return fen_dnn_String_getText(s);
}
