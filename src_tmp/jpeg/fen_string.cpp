// The growable text.
#include "jpeg/fen_string.h"

#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_stream_internal.h"

namespace {

// Makes room for n bytes, keeping the text.
fen_Result reserve(fen_String *s, int64_t n) {
  if (s->capacity >= n) return FEN_OK;
  if (s->borrowed != 0) return FEN_ERROR_STATE;
  if (n > INT32_MAX) return FEN_ERROR_MALLOC;
  char *fresh = static_cast<char *>(fen_Env_malloc(s->env, fen_Uint32(n)));
  if (fresh == nullptr) return FEN_ERROR_MALLOC;
  fresh[0] = '\0';
  if (s->text != nullptr) memcpy(fresh, s->text, strlen(s->text) + 1);
  const fen_Result ret = fen_jpeg_io::freeBlock(s->env, &s->text);
  s->text = fresh;
  s->capacity = fen_Int32(n);
  return ret;
}

size_t lengthOf(const fen_String *s) { return s->text != nullptr ? strlen(s->text) : 0; }

}  // namespace

extern "C" {

fen_Result fen_construct_String(fen_String *s, fen_Env *env) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  *s = fen_String{};
  s->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_String(fen_String *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  if (s->borrowed != 0) return FEN_OK;
  const fen_Result ret = fen_jpeg_io::freeBlock(s->env, &s->text);
  s->capacity = 0;
  return ret;
}

fen_Result fen_String_init(fen_String *s, char *buffer, fen_Int32 capacity) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && capacity >= 0, FEN_ERROR_PARAM);
  if (s->borrowed == 0) ret |= fen_jpeg_io::freeBlock(s->env, &s->text);
  s->text = nullptr;
  s->capacity = 0;
  s->borrowed = 0;
  if (buffer != nullptr) {
    s->text = buffer;
    s->capacity = capacity;
    s->borrowed = 1;
    if (capacity > 0) buffer[0] = '\0';
  } else if (capacity > 0) {
    FEN_CHECK_VALUE(ret, (s->text = static_cast<char *>(fen_Env_malloc(s->env, fen_Uint32(capacity)))) != nullptr,
                    FEN_ERROR_MALLOC, L_end);
    s->text[0] = '\0';
    s->capacity = capacity;
  }
L_end:
  return ret;
}

fen_Result fen_String_clear(fen_String *s) {
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  if (s->text != nullptr && s->capacity > 0) s->text[0] = '\0';
  return FEN_OK;
}

fen_Result fen_String_setN(fen_String *s, const char *text, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr && text != nullptr && n >= 0, FEN_ERROR_PARAM);
  const size_t len = strnlen(text, size_t(n));
  // A text inside the buffer always fits it, so the buffer is not replaced
  // under it.
  FEN_CHECK(ret, reserve(s, int64_t(len) + 1), L_end);
  memmove(s->text, text, len);
  s->text[len] = '\0';
L_end:
  return ret;
}

fen_Result fen_String_set(fen_String *s, const char *text) {
  FEN_REQUIRE(text != nullptr, FEN_ERROR_PARAM);
  return fen_String_setN(s, text, INT32_MAX);
}

fen_Result fen_String_add(fen_String *s, char c) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  const size_t len = lengthOf(s);
  FEN_CHECK(ret, reserve(s, int64_t(len) + 2), L_end);
  s->text[len] = c;
  s->text[len + 1] = '\0';
L_end:
  return ret;
}

fen_Result fen_String_swap(fen_String *a, fen_String *b) {
  FEN_REQUIRE(a != nullptr && b != nullptr, FEN_ERROR_PARAM);
  const fen_String t = *a;
  *a = *b;
  *b = t;
  return FEN_OK;
}

fen_Result fen_String_safe_append(fen_String *s, const char *first, const char *second) {
  fen_Result ret = FEN_OK;
  fen_String tmp;
  FEN_REQUIRE(s != nullptr && first != nullptr && second != nullptr, FEN_ERROR_PARAM);
  fen_construct_String(&tmp, s->env);
  const size_t a = strlen(first), b = strlen(second);
  FEN_CHECK(ret, reserve(&tmp, int64_t(a) + int64_t(b) + 1), L_end);
  memcpy(tmp.text, first, a);
  memcpy(tmp.text + a, second, b + 1);
  FEN_CHECK(ret, fen_String_set(s, tmp.text), L_end);
L_end:
  ret |= fen_destruct_String(&tmp);
  return ret;
}

fen_Result fen_String_append(fen_String *s, const char *first, const char *second) {
  return fen_String_safe_append(s, first, second);
}

}  // extern "C"
