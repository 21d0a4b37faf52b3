// Parameter sets and their dictionary text.
//
// Grammar of the text (blanks allowed between tokens):
//   set    := '{' [ entry { ',' entry } [ ',' ] ] '}'
//   entry  := text ':' value
//   value  := bool | real | text | list | set
//   list   := '[' [ scalar { ',' scalar } [ ',' ] ] ']'   (one kind per list)
//   bool   := true | True | TRUE | false | False | FALSE
//   real   := C decimal number, optionally with an 'f' suffix ("0.5f", "0.f", "1e-4")
//   text   := '...' or "..." with backslash escapes of the quote and backslash
// An empty list holds reals.
#include "fen_dnn_params.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_env.h"

#define FEN_DNN_PARAMS_SOURCE "src_dnn/dnn4/fen_dnn_params"
// Nesting deeper than this is refused, so the recursive reader and writer
// keep to a small stack.
#define FEN_DNN_PARAMS_MAX_DEPTH 64

namespace {

char *dupText(fen_dnn_Env *env, const char *text, size_t n) {
  char *p = (char *)fen_dnn_Env_malloc(env, (int64_t)n + 1);
  if (!p) return NULL;
  memcpy(p, text, n);
  p[n] = 0;
  return p;
}

void clearValues(fen_dnn_Param *p) {
  if (p->texts) {
    for (int32_t i = 0; i < p->count; ++i) fen_dnn_Env_free(p->env, p->texts[i]);
    fen_dnn_Env_free(p->env, p->texts);
  }
  if (p->reals) fen_dnn_Env_free(p->env, p->reals);
  if (p->params) fen_dnn_destroy_Params(p->env, p->params);
  p->texts = NULL;
  p->reals = NULL;
  p->params = NULL;
  p->count = p->capacity = 0;
  p->type = FEN_DNN_PARAM_NONE;
}

void destroyParam(fen_dnn_Param *p) {
  clearValues(p);
  fen_dnn_Env_free(p->env, p->name);
  fen_dnn_Env_free(p->env, p);
}

bool isTextType(int32_t t) { return t == FEN_DNN_PARAM_TEXT || t == FEN_DNN_PARAM_TEXTS; }
bool isNumberType(int32_t t) { return t >= FEN_DNN_PARAM_BOOL && t <= FEN_DNN_PARAM_REALS; }
// bool/bools, real/reals, text/texts and params are the four kinds that
// normalisation compares: a list and a scalar of one kind are the same.
int32_t kindOf(int32_t t) { return t == FEN_DNN_PARAM_NONE ? 0 : (t + 1) / 2; }

// Room for one more value; the arrays grow by doubling.
fen_dnn_Result reserve(fen_dnn_Param *p, int32_t need) {
  if (need <= p->capacity) return FEN_DNN_OK;
  if (need > (1 << 24)) return FEN_DNN_ERROR_PARAM;
  int32_t cap = p->capacity ? p->capacity : 4;
  while (cap < need) cap *= 2;
  if (isTextType(p->type)) {
    char **t = (char **)fen_dnn_Env_malloc(p->env, (int64_t)cap * (int64_t)sizeof(char *));
    if (!t) return FEN_DNN_ERROR_MALLOC;
    if (p->count) memcpy(t, p->texts, (size_t)p->count * sizeof(char *));
    fen_dnn_Env_free(p->env, p->texts);
    p->texts = t;
  } else {
    double *r = (double *)fen_dnn_Env_malloc(p->env, (int64_t)cap * (int64_t)sizeof(double));
    if (!r) return FEN_DNN_ERROR_MALLOC;
    if (p->count) memcpy(r, p->reals, (size_t)p->count * sizeof(double));
    fen_dnn_Env_free(p->env, p->reals);
    p->reals = r;
  }
  p->capacity = cap;
  return FEN_DNN_OK;
}

fen_dnn_Param *newParam(fen_dnn_Params *self, const char *name, size_t n) {
  if (self->count == self->capacity) {
    int32_t cap = self->capacity ? self->capacity * 2 : 8;
    fen_dnn_Param **e = (fen_dnn_Param **)fen_dnn_Env_malloc(self->env, (int64_t)cap * (int64_t)sizeof(void *));
    if (!e) return NULL;
    if (self->count) memcpy(e, self->entries, (size_t)self->count * sizeof(void *));
    fen_dnn_Env_free(self->env, self->entries);
    self->entries = e;
    self->capacity = cap;
  }
  fen_dnn_Param *p = (fen_dnn_Param *)fen_dnn_Env_malloc(self->env, sizeof(fen_dnn_Param));
  if (!p) return NULL;
  memset(p, 0, sizeof(*p));
  p->env = self->env;
  p->name = dupText(self->env, name, n);
  if (!p->name) {
    fen_dnn_Env_free(self->env, p);
    return NULL;
  }
  self->entries[self->count++] = p;
  return p;
}

fen_dnn_Param *findN(const fen_dnn_Params *self, const char *name, size_t n) {
  if (!self || !name) return NULL;
  for (int32_t i = 0; i < self->count; ++i) {
    const char *k = self->entries[i]->name;
    if (strncmp(k, name, n) == 0 && k[n] == 0) return self->entries[i];
  }
  return NULL;
}

// The named entry ready for values of type scalar (or its list type);
// created when missing. NULL with *ret set on failure.
fen_dnn_Param *entryFor(fen_dnn_Params *self, const char *name, int32_t scalar, fen_dnn_Result *ret) {
  if (!self || !name) {
    *ret = FEN_DNN_ERROR_PARAM;
    return NULL;
  }
  fen_dnn_Param *p = fen_dnn_Params_find(self, name);
  if (!p) {
    p = newParam(self, name, strlen(name));
    if (!p) {
      *ret = FEN_DNN_ERROR_MALLOC;
      return NULL;
    }
  }
  if (p->type == FEN_DNN_PARAM_NONE) {
    clearValues(p);
    p->type = scalar;
  } else if (kindOf(p->type) != kindOf(scalar)) {
    *ret = FEN_DNN_ERROR_STATE;
    return NULL;
  }
  return p;
}

fen_dnn_Result pushReal(fen_dnn_Param *p, double v) {
  fen_dnn_Result r = reserve(p, p->count + 1);
  if (r) return r;
  p->reals[p->count++] = v;
  if (p->count > 1 && (p->type & 1)) p->type += 1;  // scalar becomes list
  return FEN_DNN_OK;
}

fen_dnn_Result pushText(fen_dnn_Param *p, const char *text, size_t n) {
  fen_dnn_Result r = reserve(p, p->count + 1);
  if (r) return r;
  char *t = dupText(p->env, text, n);
  if (!t) return FEN_DNN_ERROR_MALLOC;
  p->texts[p->count++] = t;
  if (p->count > 1 && p->type == FEN_DNN_PARAM_TEXT) p->type = FEN_DNN_PARAM_TEXTS;
  return FEN_DNN_OK;
}

fen_dnn_Result copyParam(fen_dnn_Params *dst, const fen_dnn_Param *src) {
  fen_dnn_Param *p = newParam(dst, src->name, strlen(src->name));
  if (!p) return FEN_DNN_ERROR_MALLOC;
  p->type = src->type;
  fen_dnn_Result ret = reserve(p, src->count);
  if (ret) return ret;
  if (isTextType(src->type)) {
    for (int32_t i = 0; i < src->count && !ret; ++i) {
      char *t = dupText(p->env, src->texts[i], strlen(src->texts[i]));
      if (!t) return FEN_DNN_ERROR_MALLOC;
      p->texts[p->count++] = t;
    }
  } else if (src->type == FEN_DNN_PARAM_PARAMS) {
    p->params = fen_dnn_create_Params(p->env);
    if (!p->params) return FEN_DNN_ERROR_MALLOC;
    p->count = 1;
    ret = fen_dnn_Params_copy(p->params, src->params);
  } else {
    if (src->count) memcpy(p->reals, src->reals, (size_t)src->count * sizeof(double));
    p->count = src->count;
  }
  return ret;
}

// Reader of the dictionary text.
struct Reader {
  const char *text;
  const char *s;
  const char *error;
  fen_dnn_Result ret;

  void skip() {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  }
  bool fail(const char *why, fen_dnn_Result r = FEN_DNN_ERROR_PARAM) {
    if (!error) {
      error = why;
      ret = r;
    }
    return false;
  }
  bool expect(char c, const char *why) {
    skip();
    if (*s != c) return fail(why);
    ++s;
    return true;
  }

  // A quoted text, unescaped into a heap block of env.
  bool readText(fen_dnn_Env *env, char **out, size_t *len) {
    skip();
    char q = *s;
    if (q != '\'' && q != '"') return fail("text expected");
    const char *start = ++s;
    size_t n = 0;
    for (const char *t = start;; ++t) {
      if (!*t) return fail("unterminated text");
      if (*t == q) break;
      if (*t == '\\' && t[1]) ++t;
      ++n;
    }
    char *buf = (char *)fen_dnn_Env_malloc(env, (int64_t)n + 1);
    if (!buf) return fail("out of memory", FEN_DNN_ERROR_MALLOC);
    size_t k = 0;
    while (*s != q) {
      if (*s == '\\' && s[1]) ++s;
      buf[k++] = *s++;
    }
    buf[k] = 0;
    ++s;
    *out = buf;
    *len = k;
    return true;
  }

  // One scalar: sets *type to BOOL, REAL or TEXT.
  bool readScalar(fen_dnn_Param *p, int32_t *type) {
    skip();
    static const struct {
      const char *word;
      double value;
    } kBools[] = {{"true", 1}, {"True", 1}, {"TRUE", 1}, {"false", 0}, {"False", 0}, {"FALSE", 0}};
    for (const auto &b : kBools) {
      size_t n = strlen(b.word);
      if (strncmp(s, b.word, n) == 0 && !isalnumOr_(s[n])) {
        s += n;
        *type = FEN_DNN_PARAM_BOOL;
        if (!kindMatches(p, *type)) return false;
        fen_dnn_Result r = pushReal(p, b.value);
        return r ? fail("out of memory", r) : true;
      }
    }
    if (*s == '\'' || *s == '"') {
      char *t = NULL;
      size_t n = 0;
      *type = FEN_DNN_PARAM_TEXT;
      if (!kindMatches(p, *type)) return false;
      if (!readText(p->env, &t, &n)) return false;
      fen_dnn_Result r = reserve(p, p->count + 1);
      if (r) {
        fen_dnn_Env_free(p->env, t);
        return fail("out of memory", r);
      }
      p->texts[p->count++] = t;
      return true;
    }
    // A number must start with a sign, a digit or a point; strtod would
    // otherwise also take "inf", "nan" and hexadecimal forms.
    const char *t = s;
    if (*t == '+' || *t == '-') ++t;
    if (!((*t >= '0' && *t <= '9') || (*t == '.' && t[1] >= '0' && t[1] <= '9'))) return fail("value expected");
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return fail("value expected");
    char *end = NULL;
    double v = strtod(s, &end);
    if (end == s) return fail("value expected");
    if (isinf(v)) return fail("number out of range");
    s = end;
    if (*s == 'f' || *s == 'F') ++s;
    if (isalnumOr_(*s) || *s == '.') return fail("malformed number");
    *type = FEN_DNN_PARAM_REAL;
    if (!kindMatches(p, *type)) return false;
    fen_dnn_Result r = pushReal(p, v);
    return r ? fail("out of memory", r) : true;
  }
  static bool isalnumOr_(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  bool kindMatches(fen_dnn_Param *p, int32_t type) {
    if (p->type == FEN_DNN_PARAM_NONE || (p->type == FEN_DNN_PARAM_REALS && p->count == 0)) {
      p->type = p->type == FEN_DNN_PARAM_REALS ? type + 1 : type;
      return true;
    }
    if (kindOf(p->type) != kindOf(type)) return fail("mixed list");
    return true;
  }

  bool readValue(fen_dnn_Param *p, int depth) {
    skip();
    if (*s == '{') {
      p->type = FEN_DNN_PARAM_PARAMS;
      p->params = fen_dnn_create_Params(p->env);
      if (!p->params) return fail("out of memory", FEN_DNN_ERROR_MALLOC);
      p->count = 1;
      return readSet(p->params, depth + 1);
    }
    if (*s == '[') {
      ++s;
      p->type = FEN_DNN_PARAM_REALS;  // an empty list holds reals
      for (;;) {
        skip();
        if (*s == ']') break;
        int32_t t = 0;
        if (*s == '[' || *s == '{') return fail("nested list");
        if (!readScalar(p, &t)) return false;
        skip();
        if (*s == ',') {
          ++s;
          continue;
        }
        if (*s != ']') return fail("',' or ']' expected");
      }
      ++s;
      return true;
    }
    int32_t t = 0;
    return readScalar(p, &t);
  }

  bool readSet(fen_dnn_Params *set, int depth) {
    if (depth > FEN_DNN_PARAMS_MAX_DEPTH) return fail("too deeply nested");
    if (!expect('{', "'{' expected")) return false;
    for (;;) {
      skip();
      if (*s == '}') break;
      char *name = NULL;
      size_t n = 0;
      if (!readText(set->env, &name, &n)) return false;
      if (findN(set, name, n)) {
        fen_dnn_Env_free(set->env, name);
        return fail("repeated name");
      }
      fen_dnn_Param *p = newParam(set, name, n);
      fen_dnn_Env_free(set->env, name);
      if (!p) return fail("out of memory", FEN_DNN_ERROR_MALLOC);
      if (!expect(':', "':' expected")) return false;
      if (!readValue(p, depth)) return false;
      skip();
      if (*s == ',') {
        ++s;
        continue;
      }
      if (*s != '}') return fail("',' or '}' expected");
    }
    ++s;
    return true;
  }
};

fen_dnn_Result appendText(fen_dnn_String *out, const char *t) {
  fen_dnn_Result ret = fen_dnn_String_appendf(out, "'");
  for (; *t && !ret; ++t) {
    ret |= (*t == '\'' || *t == '\\') ? fen_dnn_String_appendf(out, "\\%c", *t) : fen_dnn_String_appendf(out, "%c", *t);
  }
  return ret | fen_dnn_String_appendf(out, "'");
}

// Fewest digits that read back the same double.
fen_dnn_Result appendReal(fen_dnn_String *out, double v) {
  char buf[40];
  for (int digits = 1; digits <= 17; ++digits) {
    snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (strtod(buf, NULL) == v) break;
  }
  // inf and nan have no number form in the grammar; they cannot come from
  // the reader, only from addReal, and are written as the largest finite
  // magnitude or 0 so that the text still reads back.
  if (isnan(v)) snprintf(buf, sizeof buf, "0");
  else if (isinf(v)) snprintf(buf, sizeof buf, "%s1.7976931348623157e308", v < 0 ? "-" : "");
  return fen_dnn_String_appendf(out, "%s", buf);
}

}  // namespace

int32_t fen_dnn_Param_getType(const fen_dnn_Param *param) { return param ? param->type : FEN_DNN_PARAM_NONE; }

fen_dnn_Bool fen_dnn_Param_getBool(const fen_dnn_Param *param) { return fen_dnn_Param_getReal(param) != 0.0; }

double fen_dnn_Param_getReal(const fen_dnn_Param *param) {
  return (param && isNumberType(param->type) && param->count > 0) ? param->reals[0] : 0.0;
}

int32_t fen_dnn_Param_getInt32(const fen_dnn_Param *param) { return fen_dnn_truncateToInt32(fen_dnn_Param_getReal(param)); }

const char *fen_dnn_Param_getText(const fen_dnn_Param *param) {
  return (param && isTextType(param->type) && param->count > 0) ? param->texts[0] : NULL;
}

fen_dnn_Result fen_dnn_construct_Params(fen_dnn_Params *self, fen_dnn_Env *env) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  memset(self, 0, sizeof(*self));
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_clear(fen_dnn_Params *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < self->count; ++i) destroyParam(self->entries[i]);
  self->count = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_cleanup(fen_dnn_Params *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Params_clear(self);
  if (self->entries) fen_dnn_Env_free(self->env, self->entries);
  self->entries = NULL;
  self->capacity = 0;
  return FEN_DNN_OK;
}

fen_dnn_Params *fen_dnn_create_Params(fen_dnn_Env *env) {
  fen_dnn_Params *self = (fen_dnn_Params *)fen_dnn_Env_malloc(env, sizeof(fen_dnn_Params));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  fen_dnn_construct_Params(self, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_Params(fen_dnn_Env *env, fen_dnn_Params *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Params_cleanup(self);
  return fen_dnn_Env_free(env, self);
}

fen_dnn_Result fen_dnn_Params_fromText(fen_dnn_Params *self, const char *text) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Params_clear(self);
  if (!text) return FEN_DNN_OK;
  Reader r{text, text, NULL, FEN_DNN_OK};
  r.skip();
  if (!*r.s) return FEN_DNN_OK;
  if (r.readSet(self, 0)) {
    r.skip();
    if (*r.s) r.fail("text after the closing '}'");
  }
  if (!r.error) return FEN_DNN_OK;
  fen_dnn_Params_clear(self);
  fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, FEN_DNN_PARAMS_SOURCE, __LINE__);
  fen_dnn_Env_endLog(self->env, "Failed to parse parameters at %d: %s (%s).\n", (int)(r.s - text), r.error, text);
  return r.ret;
}

fen_dnn_Result fen_dnn_Params_appendToString(const fen_dnn_Params *self, fen_dnn_String *out) {
  if (!self || !out) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_String_appendf(out, "{");
  for (int32_t i = 0; i < self->count && !FEN_DNN_IS_ERROR(ret); ++i) {
    const fen_dnn_Param *p = self->entries[i];
    if (i) ret |= fen_dnn_String_appendf(out, ", ");
    ret |= appendText(out, p->name);
    ret |= fen_dnn_String_appendf(out, ": ");
    bool list = p->type == FEN_DNN_PARAM_BOOLS || p->type == FEN_DNN_PARAM_REALS || p->type == FEN_DNN_PARAM_TEXTS;
    if (p->type == FEN_DNN_PARAM_PARAMS) {
      ret |= fen_dnn_Params_appendToString(p->params, out);
      continue;
    }
    if (list) ret |= fen_dnn_String_appendf(out, "[");
    for (int32_t k = 0; k < p->count; ++k) {
      if (k) ret |= fen_dnn_String_appendf(out, ", ");
      if (isTextType(p->type)) ret |= appendText(out, p->texts[k]);
      else if (p->type <= FEN_DNN_PARAM_BOOLS) ret |= fen_dnn_String_appendf(out, p->reals[k] != 0 ? "true" : "false");
      else ret |= appendReal(out, p->reals[k]);
    }
    if (list) ret |= fen_dnn_String_appendf(out, "]");
  }
  return ret | fen_dnn_String_appendf(out, "}");
}

fen_dnn_Bool fen_dnn_Params_equals(const fen_dnn_Params *a, const fen_dnn_Params *b) {
  if (!a || !b) return a == b;
  if (a->count != b->count) return FEN_DNN_FALSE;
  for (int32_t i = 0; i < a->count; ++i) {
    const fen_dnn_Param *p = a->entries[i], *q = b->entries[i];
    if (strcmp(p->name, q->name) || p->type != q->type || p->count != q->count) return FEN_DNN_FALSE;
    if (p->type == FEN_DNN_PARAM_PARAMS) {
      if (!fen_dnn_Params_equals(p->params, q->params)) return FEN_DNN_FALSE;
      continue;
    }
    for (int32_t k = 0; k < p->count; ++k) {
      if (isTextType(p->type) ? strcmp(p->texts[k], q->texts[k]) != 0 : p->reals[k] != q->reals[k]) return FEN_DNN_FALSE;
    }
  }
  return FEN_DNN_TRUE;
}

fen_dnn_Param *fen_dnn_Params_find(const fen_dnn_Params *self, const char *name) {
  return name ? findN(self, name, strlen(name)) : NULL;
}

fen_dnn_Result fen_dnn_Params_copy(fen_dnn_Params *dst, const fen_dnn_Params *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Params_clear(dst);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < src->count && !ret; ++i) ret = copyParam(dst, src->entries[i]);
  return ret;
}

fen_dnn_Result fen_dnn_Params_erase(fen_dnn_Params *self, const char *name) {
  if (!self || !name) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < self->count; ++i) {
    if (strcmp(self->entries[i]->name, name) == 0) {
      destroyParam(self->entries[i]);
      memmove(self->entries + i, self->entries + i + 1, (size_t)(self->count - i - 1) * sizeof(void *));
      --self->count;
      break;
    }
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_addBool(fen_dnn_Params *self, const char *name, fen_dnn_Bool value) {
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Param *p = entryFor(self, name, FEN_DNN_PARAM_BOOL, &ret);
  return p ? pushReal(p, value ? 1.0 : 0.0) : ret;
}

fen_dnn_Result fen_dnn_Params_addReal(fen_dnn_Params *self, const char *name, double value) {
  return fen_dnn_Params_addReals(self, name, 1, &value);
}

fen_dnn_Result fen_dnn_Params_addReals(fen_dnn_Params *self, const char *name, int32_t n, const double *values) {
  if (n < 0 || (n > 0 && !values)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Param *p = entryFor(self, name, n == 1 ? FEN_DNN_PARAM_REAL : FEN_DNN_PARAM_REALS, &ret);
  for (int32_t i = 0; p && i < n && !ret; ++i) ret = pushReal(p, values[i]);
  if (p && n > 1 && p->type == FEN_DNN_PARAM_REAL) p->type = FEN_DNN_PARAM_REALS;
  return ret;
}

fen_dnn_Result fen_dnn_Params_addInt32s(fen_dnn_Params *self, const char *name, int32_t n, const int32_t *values) {
  if (n < 0 || (n > 0 && !values)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Param *p = entryFor(self, name, n == 1 ? FEN_DNN_PARAM_REAL : FEN_DNN_PARAM_REALS, &ret);
  for (int32_t i = 0; p && i < n && !ret; ++i) ret = pushReal(p, (double)values[i]);
  return ret;
}

fen_dnn_Result fen_dnn_Params_addText(fen_dnn_Params *self, const char *name, const char *value) {
  if (!value) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Param *p = entryFor(self, name, FEN_DNN_PARAM_TEXT, &ret);
  return p ? pushText(p, value, strlen(value)) : ret;
}

fen_dnn_Params *fen_dnn_Params_addParams(fen_dnn_Params *self, const char *name) {
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_Param *p = entryFor(self, name, FEN_DNN_PARAM_PARAMS, &ret);
  if (!p) return NULL;
  if (!p->params) {
    p->params = fen_dnn_create_Params(p->env);
    p->count = p->params ? 1 : 0;
  }
  return p->params;
}

fen_dnn_Result fen_dnn_Params_setReals(fen_dnn_Params *self, const char *name, int32_t n, const double *values) {
  if (!self || !name || n < 0 || (n > 0 && !values)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Param *p = fen_dnn_Params_find(self, name);
  if (p) clearValues(p);
  fen_dnn_Result ret = FEN_DNN_OK;
  p = entryFor(self, name, FEN_DNN_PARAM_REALS, &ret);
  if (!p) return ret;
  for (int32_t i = 0; i < n && !ret; ++i) ret = pushReal(p, values[i]);
  p->type = FEN_DNN_PARAM_REALS;
  return ret;
}

namespace {
// The numeric values of a named entry, or NULL after logging the failed check.
const fen_dnn_Param *numbers(const fen_dnn_Params *self, const char *name) {
  const fen_dnn_Param *p = fen_dnn_Params_find(self, name);
  if (!p || !isNumberType(p->type) || p->count <= 0) {
    if (self) FEN_DNN_REPORT(self->env, "!param || param->count <= 0", "return FEN_DNN_ERROR_PARAM");
    return NULL;
  }
  return p;
}
}  // namespace

fen_dnn_Result fen_dnn_Params_parseFloat32s(const fen_dnn_Params *self, float *out, int32_t n, const char *name) {
  const fen_dnn_Param *p = numbers(self, name);
  if (!p || !out || n < 0) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n; ++i) out[i] = (float)p->reals[i < p->count ? i : p->count - 1];
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_parseInt32s(const fen_dnn_Params *self, int32_t *out, int32_t n, const char *name) {
  const fen_dnn_Param *p = numbers(self, name);
  if (!p || !out || n < 0) return FEN_DNN_ERROR_PARAM;
  for (int32_t i = 0; i < n; ++i) out[i] = fen_dnn_truncateToInt32(p->reals[i < p->count ? i : p->count - 1]);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_parsePads(const fen_dnn_Params *self, int32_t *pads, int32_t n, const char *name) {
  const fen_dnn_Param *p = numbers(self, name);
  if (!p || !pads || n < 0) return FEN_DNN_ERROR_PARAM;
  int32_t half = n / 2;
  for (int32_t i = 0; i < n; ++i) {
    int32_t k = p->count >= n ? i : p->count < half ? 0 : (half ? i % half : 0);
    pads[i] = fen_dnn_truncateToInt32(p->reals[k]);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Params_parseVarInt32s(const fen_dnn_Params *self, int32_t *count, int32_t *values, int32_t max,
                                             const char *name) {
  const fen_dnn_Param *p = numbers(self, name);
  if (!p || !count || !values || max < 0) return FEN_DNN_ERROR_PARAM;
  *count = p->count < max ? p->count : max;
  for (int32_t i = 0; i < *count; ++i) values[i] = fen_dnn_truncateToInt32(p->reals[i]);
  return FEN_DNN_OK;
}

namespace {

// The effective default of a name: a nested set with a 'default' entry
// stands for that entry.
const fen_dnn_Param *effectiveDefault(const fen_dnn_Param *d) {
  if (d->type == FEN_DNN_PARAM_PARAMS) {
    const fen_dnn_Param *inner = fen_dnn_Params_find(d->params, "default");
    if (inner) return inner;
  }
  return d;
}

// An entry of a default's description set ('type', 'alias'), or NULL for
// a plain default.
const fen_dnn_Param *describedBy(const fen_dnn_Param *d, const char *key) {
  return d->type == FEN_DNN_PARAM_PARAMS && fen_dnn_Params_find(d->params, "default") ? fen_dnn_Params_find(d->params, key)
                                                                                       : NULL;
}

// The kind a default's 'type' word admits besides the default's own:
// 'number' reals, 'bool' booleans, 'text' texts. 0 without a 'type';
// -1 for a word that names no kind (the defaults are malformed).
int32_t declaredKind(const fen_dnn_Param *d) {
  const fen_dnn_Param *type = describedBy(d, "type");
  if (!type) return 0;
  const char *word = fen_dnn_Param_getText(type);
  const struct {
    const char *word;
    int32_t type;
  } kWords[] = {{"number", FEN_DNN_PARAM_REAL}, {"bool", FEN_DNN_PARAM_BOOL}, {"text", FEN_DNN_PARAM_TEXT}};
  for (const auto &w : kWords) {
    if (word && strcmp(word, w.word) == 0) return kindOf(w.type);
  }
  return -1;
}

// A missing entry given under one of the default's alias names takes the
// default's name (the first alias present wins).
fen_dnn_Result applyAlias(fen_dnn_Params *self, const fen_dnn_Param *d) {
  const fen_dnn_Param *alias = describedBy(d, "alias");
  if (!alias || fen_dnn_Params_find(self, d->name)) return FEN_DNN_OK;
  for (int32_t k = 0; k < alias->count; ++k) {
    fen_dnn_Param *given = fen_dnn_Params_find(self, alias->texts[k]);
    if (!given) continue;
    char *n = dupText(self->env, d->name, strlen(d->name));
    if (!n) return FEN_DNN_ERROR_MALLOC;
    fen_dnn_Env_free(self->env, given->name);
    given->name = n;
    return FEN_DNN_OK;
  }
  return FEN_DNN_OK;
}

}  // namespace

fen_dnn_Result fen_dnn_Params_normalize(fen_dnn_Params *self, const fen_dnn_Params *defaults) {
  if (!self || !defaults) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < defaults->count; ++i) {
    const fen_dnn_Param *alias = describedBy(defaults->entries[i], "alias");
    if (declaredKind(defaults->entries[i]) < 0 || (alias && !isTextType(alias->type))) return FEN_DNN_ERROR_PARAM;
  }
  for (int32_t i = 0; i < defaults->count && !ret; ++i) ret = applyAlias(self, defaults->entries[i]);
  for (int32_t i = 0; i < self->count && !ret;) {
    const fen_dnn_Param *d = fen_dnn_Params_find(defaults, self->entries[i]->name);
    int32_t kind = kindOf(self->entries[i]->type);
    if (!d || (kind != kindOf(effectiveDefault(d)->type) && kind != declaredKind(d))) {
      fen_dnn_Params_erase(self, self->entries[i]->name);
      continue;
    }
    ++i;
  }
  for (int32_t i = 0; i < defaults->count && !ret; ++i) {
    const fen_dnn_Param *d = defaults->entries[i];
    if (fen_dnn_Params_find(self, d->name)) continue;
    const fen_dnn_Param *e = effectiveDefault(d);
    ret = copyParam(self, e);
    if (!ret && e != d) {
      fen_dnn_Param *added = self->entries[self->count - 1];
      char *n = dupText(self->env, d->name, strlen(d->name));
      if (!n) return FEN_DNN_ERROR_MALLOC;
      fen_dnn_Env_free(self->env, added->name);
      added->name = n;
    }
  }
  return ret;
}

fen_dnn_Result fen_dnn_Params_setDefaultFromRecipe(fen_dnn_Params *self, const fen_dnn_Params *recipe) {
  if (!self || !recipe || self == recipe) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Params_clear(self);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < recipe->count && !ret; ++i) {
    const fen_dnn_Param *r = recipe->entries[i];
    ret = copyParam(self, r);
    fen_dnn_Param *p = self->entries[self->count - 1];
    if (!ret && (r->type == FEN_DNN_PARAM_BOOLS || r->type == FEN_DNN_PARAM_REALS || r->type == FEN_DNN_PARAM_TEXTS)) {
      if (p->count == 0) {
        fen_dnn_Params_erase(self, p->name);
        continue;
      }
      if (isTextType(p->type)) {
        for (int32_t k = 1; k < p->count; ++k) fen_dnn_Env_free(p->env, p->texts[k]);
      }
      p->count = 1;
      p->type -= 1;
    }
  }
  return ret;
}
