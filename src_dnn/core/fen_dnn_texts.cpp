#include <string.h>
#include <strings.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_string.h"

namespace {

const char *orEmpty(const char *text) { return text ? text : ""; }

char *copyText(fen_dnn_Env *env, const char *source, int32_t n) {
  source = orEmpty(source);
  size_t available = strlen(source);
  size_t len = n < 0 || (size_t)n > available ? available : (size_t)n;
  char *text = (char *)fen_dnn_Env_malloc(env, (int64_t)len + 1);
  if (text) {
    memcpy(text, source, len);
    text[len] = '\0';
  }
  return text;
}

fen_dnn_Result freeTexts(fen_dnn_Texts *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->length; ++i) ret |= fen_dnn_Env_free(self->env, self->items[i]);
  return ret | fen_dnn_Array_clear(self);
}

// Length of the longest run of bytes found in both texts.
int32_t commonRun(const char *a, const char *b) {
  int32_t best = 0;
  for (const char *p = a; *p; ++p) {
    for (const char *q = b; *q; ++q) {
      int32_t run = 0;
      while (p[run] && p[run] == q[run]) ++run;
      if (run > best) best = run;
    }
  }
  return best;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Texts(fen_dnn_Texts *self, fen_dnn_Env *env) { return fen_dnn_construct_Array(self, env); }

fen_dnn_Result fen_dnn_Texts_init(fen_dnn_Texts *self) { return freeTexts(self) | fen_dnn_Array_init(self); }

fen_dnn_Result fen_dnn_Texts_cleanup(fen_dnn_Texts *self) { return fen_dnn_Texts_init(self); }

fen_dnn_Result fen_dnn_Texts_clear(fen_dnn_Texts *self) { return freeTexts(self); }

fen_dnn_Result fen_dnn_Texts_insertN(fen_dnn_Texts *self, const char *source, int32_t n, int32_t index) {
  char *text = copyText(self->env, source, n);
  FEN_DNN_CHECK_RETURN(self->env, NULL == text, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_Array_insert(self, text, index);
  if (FEN_DNN_IS_ERROR(ret)) fen_dnn_Env_free(self->env, text);
  return ret;
}

fen_dnn_Result fen_dnn_Texts_pushBackf(fen_dnn_Texts *self, const char *format, ...) {
  fen_dnn_String line;
  fen_dnn_construct_String(&line, self->env);
  va_list args;
  va_start(args, format);
  fen_dnn_Result ret = fen_dnn_String_vappendf(&line, format, args);
  va_end(args);
  if (!FEN_DNN_IS_ERROR(ret)) {
    ret |= fen_dnn_Texts_insertN(self, fen_dnn_String_getText(&line), fen_dnn_String_getLength(&line), self->length);
  }
  return ret | fen_dnn_String_cleanup(&line);
}

fen_dnn_Result fen_dnn_Texts_erase(fen_dnn_Texts *self, int32_t index) {
  if (index < 0 || index >= self->length) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->items[index]);
  return ret | fen_dnn_Array_erase(self, index);
}

fen_dnn_Result fen_dnn_Texts_set(fen_dnn_Texts *self, int32_t i_index, const char *value) {
  FEN_DNN_CHECK_RETURN(self->env, i_index < 0 || fen_dnn_Texts_getNum(self) <= i_index, FEN_DNN_ERROR_PARAM);
  char *text = copyText(self->env, value, -1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == text, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->items[i_index]);
  self->items[i_index] = text;
  return ret;
}

fen_dnn_Result fen_dnn_Texts_copy(fen_dnn_Texts *dst, const fen_dnn_Texts *src) {
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Result ret = freeTexts(dst);
  for (int32_t i = 0; i < src->length; ++i) ret |= fen_dnn_Texts_insertN(dst, (const char *)src->items[i], -1, dst->length);
  return ret;
}

int32_t fen_dnn_Texts_find(const fen_dnn_Texts *self, const char *text) {
  for (int32_t i = 0; i < self->length; ++i) {
    if (strcmp((const char *)self->items[i], orEmpty(text)) == 0) return i;
  }
  return -1;
}

int32_t fen_dnn_Texts_findBestMatch(const fen_dnn_Texts *self, const char *text, fen_dnn_Bool allow_ties) {
  int32_t result = -1;
  int32_t best = 0;
  for (int32_t i = 0; i < self->length; ++i) {
    const char *candidate = (const char *)self->items[i];
    int32_t score = text && candidate ? commonRun(text, candidate) : 0;
    if (score > best) {
      best = score;
      result = i;
    } else if (score == best && score > 0 && !allow_ties) {
      result = -1;
    }
  }
  return result;
}

fen_dnn_Result fen_dnn_Texts_join(const fen_dnn_Texts *self, fen_dnn_String *out, const char *separator) {
  fen_dnn_Result ret = fen_dnn_String_erase(out, 0, fen_dnn_String_getLength(out));
  for (int32_t i = 0; i < self->length; ++i) {
    ret |= fen_dnn_String_appendf(out, "%s%s", i > 0 ? orEmpty(separator) : "", (const char *)self->items[i]);
  }
  return ret;
}

int32_t fen_dnn_Texts_calcLenMax(const fen_dnn_Texts *self) {
  size_t longest = 0;
  for (int32_t i = 0; i < self->length; ++i) {
    size_t n = strlen((const char *)self->items[i]);
    if (n > longest) longest = n;
  }
  return (int32_t)longest;
}

int32_t fen_dnn_Texts__cmp(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }
